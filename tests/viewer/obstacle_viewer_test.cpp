// The obstacle viewer Barrowin driven in-process on the synthetic camera:
// its form, obstacle detection started at open with and without the IMU,
// the obstacle views and the stixel-coloured cloud, the spin boxes, "Using
// IMU", re-application after a work-mode change, the failures of an IMU that
// does not start, Stop, and the Tutorials box.
#include "kav_test/seeded_ransac.h"
#include "viewer_test_support.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <kav/qwidget/camera_control_qopengl_widget.h>
#include <kav/qwidget/mouse_qopengl_widget.h>
#include <kav/qwidget/qxt_span_slider.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace viewertest;
using namespace kav;
using namespace kav::tovi;

constexpr const char* kGroup = "obstacleviewer";
constexpr float kDegree = 3.14159265f / 180.0f;

class Barrowin : public WindowFixture {
 protected:
    std::string synthetic() const override { return "clock=virtual;motion=still;imu=off"; }
    const char* artifactGroup() const override { return kGroup; }

    // SD400 needs "Ground Min Area" 2: its floor gives fewer line points than 4 asks.
    void startSmall() {
        chooseResolution("SD400_90FPS");
        spin("spinBoxObsPara2")->setValue(2);
        start();
    }
    QSpinBox* spin(const char* name) { return child<QSpinBox>(*window, name); }
    QCheckBox* imuBox() { return child<QCheckBox>(*window, "checkBoxObstacleDetectionUsingIMU"); }

    void chooseView(const char* combo, int row) {
        auto* list = child<QComboBox>(*window, combo);
        list->setCurrentIndex(row);
        emit list->activated(row);
    }

    ObstacleDetectionParameters parameters() {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        return access().camera().getObstacleDetectionParameters();
    }
    ObstacleDetectionResult result() {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        return access().camera().retrieveObstacleDetectionResult();
    }
};

void expectParameters(const ObstacleDetectionParameters& p, uint32_t lines, int vDisparity, float a, float b) {
    EXPECT_EQ(lines, p.line_point_number_threshold);
    EXPECT_EQ(vDisparity, (int)p.v_disparity_threshold);
    EXPECT_EQ(a, p.groundmap_a);
    EXPECT_EQ(b, p.groundmap_b);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), p.object_max_height_to_ground);
    EXPECT_EQ(20.0f, p.object_min_width);
    EXPECT_EQ(50.0f, p.object_max_step);
}

// The far edge of the ground in a ground map: per column the first row from
// the top that starts 6 rows of ground; the angle of the line through the
// medians of two column bands at the sides (the boxes stand in between).
double groundEdgeDegrees(const Mat<unsigned char>& map) {
    auto edge = [&](int x) {
        for (int y = 0; y + 6 < map.height; ++y) {
            bool ground = true;
            for (int k = 0; k < 6 && ground; ++k) ground = map.data[(size_t)(y + k) * map.width + x] == 255;
            if (ground) return y;
        }
        return -1;
    };
    auto band = [&](int x0, int x1) {
        std::vector<int> rows;
        for (int x = x0; x < x1; ++x)
            if (int y = edge(x); y >= 0) rows.push_back(y);
        if (rows.empty()) return -1.0;
        std::nth_element(rows.begin(), rows.begin() + rows.size() / 2, rows.end());
        return (double)rows[rows.size() / 2];
    };
    const int w = map.width;
    const double left = band(w / 64, w * 3 / 32), right = band(w * 27 / 32, w - w / 64);
    if (left < 0 || right < 0) return 90.0;
    const double dx = (w - w / 64 + w * 27 / 32) / 2.0 - (w / 64 + w * 3 / 32) / 2.0;
    return std::atan2(right - left, dx) * 180.0 / 3.14159265358979;
}

TEST_F(Barrowin, Form) {
    MainWindow& w = make();
    EXPECT_EQ("Quenvale Barrowin", w.windowTitle());
    EXPECT_EQ("Up", text(w, "labelImageType"));
    EXPECT_EQ("Down", text(w, "labelDepthType"));
    EXPECT_EQ("Obstacle Min Height", text(w, "labelPara1"));
    EXPECT_EQ("Ground Min Area", text(w, "labelPara2"));
    for (const auto& [name, value] : {std::pair{"spinBoxObsPara1", 2}, std::pair{"spinBoxObsPara2", 4}}) {
        EXPECT_EQ(0, spin(name)->minimum());
        EXPECT_EQ(10, spin(name)->maximum());
        EXPECT_EQ(value, spin(name)->value());
    }
    EXPECT_EQ("Using IMU", imuBox()->text());
    EXPECT_FALSE(imuBox()->isEnabled());
    EXPECT_FALSE(imuBox()->isChecked());
    EXPECT_EQ("Tutorials", child<QPushButton>(w, "btnTutorials")->text());
    ASSERT_NE(w.findChild<QVBoxLayout*>("verticalLayout"), nullptr);
    ASSERT_NE(w.findChild<QVBoxLayout*>("verticalLayoutTopRight"), nullptr);
    EXPECT_EQ(QMargins(20, -1, -1, -1).left(), w.findChild<QVBoxLayout*>("verticalLayoutTopRight")->contentsMargins().left());

    auto* grid = w.findChild<QGridLayout*>("gridLayout");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(11, grid->columnCount());
    EXPECT_EQ(4, grid->columnStretch(5));
    EXPECT_EQ(1, grid->columnStretch(10));
    EXPECT_EQ(250, grid->columnMinimumWidth(6));
    EXPECT_EQ(50, grid->columnMinimumWidth(10));
    auto cell = [&](QLayoutItem* item) {
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(item), &r, &c, &rs, &cs);
        return std::vector<int>{r, c, rs, cs};
    };
    auto widgetCell = [&](const char* name) { return cell(grid->itemAt(grid->indexOf(w.findChild<QWidget*>(name)))); };
    auto layoutCell = [&](const char* name) { return cell(w.findChild<QLayout*>(name)); };
    EXPECT_EQ((std::vector<int>{0, 8, 1, 1}), layoutCell("verticalLayout"));
    EXPECT_EQ((std::vector<int>{0, 9, 1, 1}), layoutCell("verticalLayoutTopLeft"));
    EXPECT_EQ((std::vector<int>{0, 10, 1, 1}), layoutCell("verticalLayoutTopRight"));
    EXPECT_EQ((std::vector<int>{1, 5, 3, 6}), widgetCell("oglWPointCloud"));
    EXPECT_EQ((std::vector<int>{4, 6, 1, 5}), layoutCell("horizontalLayoutLastTwoRow2"));
    EXPECT_EQ((std::vector<int>{5, 9, 1, 1}), layoutCell("horizontalLayoutSNHW"));
    EXPECT_EQ((std::vector<int>{5, 10, 1, 1}), layoutCell("horizontalLayoutVersion"));

    const QStringList names = {"Image With Obstacle", "Image With Ground", "Top View", "Ground Map", "Image With Stixels", "Stixels"};
    for (const char* combo : {"comboBoxImageType", "comboBoxDepthType"}) {
        auto* list = child<QComboBox>(w, combo);
        ASSERT_EQ(6, list->count());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(names[i], list->itemText(i));
    }
    EXPECT_EQ(1, child<QComboBox>(w, "comboBoxImageType")->currentIndex());
    EXPECT_EQ(4, child<QComboBox>(w, "comboBoxDepthType")->currentIndex());
    EXPECT_EQ(1, access().imageType());
    EXPECT_EQ(4, access().depthType());
    EXPECT_EQ("Far", text(w, "labelFar"));
    EXPECT_EQ("Near", text(w, "labelNear"));
}

// Without an IMU: the box stays off, detection runs without it, the spin
// boxes' values and the stixel parameters reach the camera object, and the
// views, the cloud and its colour copy (view 4 of the same frame) are there.
TEST_F(Barrowin, StartWithoutImuAppliesTheParametersAndShowsTheViews) {
    MainWindow& w = make();
    start();
    ASSERT_TRUE(access().running());
    ASSERT_TRUE(waitForFrames(w, 2));
    EXPECT_FALSE(imuBox()->isChecked());
    EXPECT_FALSE(imuBox()->isEnabled());
    EXPECT_FALSE(access().usingImu());
    expectParameters(parameters(), 25, 37, 0.0036f, 0.0014f);
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        const ObstacleDetectionStixelsParameters s = access().camera().getObstacleDetectionStixelsParameters();
        EXPECT_EQ(10, s.unit_width);
        EXPECT_EQ(10, s.unit_min_height);
        EXPECT_EQ(0, s.margin1);
        EXPECT_EQ(0, s.margin2);
        EXPECT_EQ(10, s.color_step);

        const Mat<unsigned char> left = access().left();
        ASSERT_NE(nullptr, left.data);
        ASSERT_EQ(1280, left.width);
        ASSERT_EQ(800, left.height);
        ASSERT_EQ(4, left.channels);
        auto* cloud = child<kav::qwidget::PointCloudQOpenGLWidget>(w, "oglWPointCloud");
        EXPECT_EQ(0, std::memcmp(cloud->getImagePointer(), left.data, (size_t)left.width * left.height * 4));
        const Mat<unsigned char> up = access().view();
        auto* upper = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWImage");
        EXPECT_EQ(0, std::memcmp(upper->getImagePointer(), up.data, (size_t)up.width * up.height * 4));
    }
    EXPECT_GT(shareOffClear(picture("oglWImage")), 0.5);
    EXPECT_GT(shareOffClear(picture("oglWDepth")), 0.5);
    EXPECT_GT(shareOffClear(picture("oglWPointCloud")), 0.1);
    stop();
}

// Every view type in either combo box: the top view takes its own size, the
// ground map one channel, the other widget keeps the image size.
TEST_F(Barrowin, EveryViewTypeInEitherComboBox) {
    MainWindow& w = make();
    startSmall();
    ASSERT_TRUE(waitForFrames(w, 1));
    for (const char* combo : {"comboBoxImageType", "comboBoxDepthType"}) {
        const bool upper = std::strcmp(combo, "comboBoxImageType") == 0;
        for (int type = 0; type < 6; ++type) {
            SCOPED_TRACE(std::string(combo) + " " + std::to_string(type));
            chooseView(combo, type);
            ASSERT_TRUE(waitForFrames(w, 1));
            const Size3_<int> shape = upper ? access().imageViewShape() : access().depthViewShape();
            const Size3_<int> other = upper ? access().depthViewShape() : access().imageViewShape();
            if (type == OBSTACLE_VIEW_TYPE_TOP_VIEW) {
                EXPECT_EQ(400, shape.x);
                EXPECT_EQ(500, shape.y);
            } else {
                EXPECT_EQ(640, shape.x);
                EXPECT_EQ(400, shape.y);
            }
            EXPECT_EQ(type == OBSTACLE_VIEW_TYPE_GROUND_MAP ? 1 : 4, shape.z);
            EXPECT_EQ(640, other.x);
            std::lock_guard<std::mutex> lock(access().frameMutex());
            const Mat<unsigned char> mat = upper ? access().view() : access().depthView();
            EXPECT_EQ(shape.x, mat.width);
            EXPECT_EQ(shape.y, mat.height);
            EXPECT_EQ(shape.z, mat.channels);
        }
    }
    // Both on the ground map: both widgets hold the same picture.
    chooseView("comboBoxImageType", OBSTACLE_VIEW_TYPE_GROUND_MAP);
    chooseView("comboBoxDepthType", OBSTACLE_VIEW_TYPE_GROUND_MAP);
    ASSERT_TRUE(waitForFrames(w, 1));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        auto* a = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWImage");
        auto* b = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWDepth");
        EXPECT_EQ(0, std::memcmp(a->getImagePointer(), b->getImagePointer(), 640 * 400));
    }
    picture("oglWImage");
    chooseView("comboBoxImageType", OBSTACLE_VIEW_TYPE_TOP_VIEW);
    ASSERT_TRUE(waitForFrames(w, 1));
    picture("oglWImage");
    stop();
}

// The spin boxes against the mapping: moved before Start (applied there)
// and while running.
TEST_F(Barrowin, SpinBoxesBeforeStartAndWhileRunning) {
    MainWindow& w = make();
    spin("spinBoxObsPara1")->setValue(10);
    spin("spinBoxObsPara2")->setValue(0);
    chooseResolution("SD400_90FPS");
    start();
    ASSERT_TRUE(waitForFrames(w, 1));
    expectParameters(parameters(), 5, 5, 0.01f, 0.005f);
    spin("spinBoxObsPara1")->setValue(0);
    spin("spinBoxObsPara2")->setValue(10);
    expectParameters(parameters(), 55, 85, 0.002f, 0.0005f);
    spin("spinBoxObsPara1")->setValue(2);
    spin("spinBoxObsPara2")->setValue(4);
    expectParameters(parameters(), 25, 37, 0.0036f, 0.0014f);
    ASSERT_TRUE(waitForFrames(w, 1));
    stop();
}

// A work-mode change makes a new detector with its defaults; the window
// hands the spin boxes and the stixel parameters over again.
TEST_F(Barrowin, WorkModeChangeReappliesTheParameters) {
    MainWindow& w = make();
    spin("spinBoxObsPara1")->setValue(5);
    startSmall();
    ASSERT_TRUE(waitForFrames(w, 1));
    child<QRadioButton>(w, "radioButtonMedium")->click();
    ASSERT_TRUE(waitForFrames(w, 1));
    expectParameters(parameters(), 15, 21, (float)(0.002 + 0.0008 * 5), (float)(0.0005 + 0.00045 * 5));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(0, access().camera().getObstacleDetectionStixelsParameters().margin1);
    }
    stop();
}

// The scene in the views at the default mode: the ground map marks the true
// floor as ground and the boxes not; the obstacle points of each box's image
// columns lie on that box; the top view has its grey range lines and points
// near each box's true front face; a narrowed distance range changes the
// stixel view.
TEST_F(Barrowin, SceneInTheViews) {
    MainWindow& w = make();
    start();
    ASSERT_TRUE(waitForFrames(w, 1));
    chooseView("comboBoxImageType", OBSTACLE_VIEW_TYPE_TOP_VIEW);
    chooseView("comboBoxDepthType", OBSTACLE_VIEW_TYPE_GROUND_MAP);
    ASSERT_TRUE(waitForFrames(w, 1));
    std::unique_lock<std::mutex> lock(access().frameMutex());
    GroundTruth truth;
    {
        RawCamera raw;
        ASSERT_EQ(0, raw.open(HD800_50FPS, 0, true));
        ASSERT_EQ(0, raw.grab(false));
        ASSERT_TRUE(RawCameraTesting::groundTruth(raw, &truth));
    }
    const Mat<unsigned char> ground = access().depthView();
    ASSERT_EQ(truth.width, ground.width);
    ASSERT_EQ(truth.height, ground.height);
    ASSERT_EQ(1, ground.channels);
    long floor = 0, floorGround = 0, box = 0, boxGround = 0;
    for (size_t i = 0; i < truth.surface.size(); ++i) {
        const bool isGround = ground.data[i] == 255;
        if (truth.surface[i] == SURFACE_FLOOR) ++floor, floorGround += isGround;
        if (truth.surface[i] >= SURFACE_BOX0) ++box, boxGround += isGround;
    }
    EXPECT_GT((double)floorGround / (double)floor, 0.7);
    EXPECT_LT((double)boxGround / (double)box, 0.3);

    // Obstacle points: in the columns where a box fills at least 40 rows, most
    // points lie on that box.
    const ObstacleDetectionResult r = access().camera().retrieveObstacleDetectionResult();
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        int columns = 0, onBox = 0;
        for (const Size2_<int>& p : r.obstacle_2d) {
            if (p.x < 0 || p.y < 0 || p.x >= truth.width || p.y >= truth.height) continue;
            int rows = 0;
            for (int y = 0; y < truth.height; ++y) rows += truth.surface[(size_t)y * truth.width + p.x] == SURFACE_BOX0 + b;
            if (rows < 40) continue;
            ++columns;
            onBox += truth.surface[(size_t)p.y * truth.width + p.x] == SURFACE_BOX0 + b;
        }
        EXPECT_GT(columns, 20);
        EXPECT_GT(onBox, columns * 3 / 4);
    }

    // The top view: 400 x 500, x = (X + 2000) / 10, y = (5000 - Z) / 10.
    const Mat<unsigned char> top = access().view();
    ASSERT_EQ(400, top.width);
    ASSERT_EQ(500, top.height);
    auto at = [&](int x, int y) { return top.data + ((size_t)y * top.width + x) * 4; };
    auto grey = [](const unsigned char* p) { return p[0] != 0 && p[0] == p[1] && p[1] == p[2]; };
    for (int y : {200, 350, 450}) EXPECT_TRUE(grey(at(20, y))) << y;
    for (int x : {100, 300}) EXPECT_TRUE(grey(at(x, 20))) << x;
    const SceneLayout scene = RawCameraTesting::sceneLayout();
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const float front = scene.boxCentre[b][2] - 0.5f * scene.boxSize[b][2];
        const int row = (int)((5000.0f - front) / 10.0f);
        const int x0 = (int)((scene.boxCentre[b][0] - 0.5f * scene.boxSize[b][0] + 2000.0f) / 10.0f);
        const int x1 = (int)((scene.boxCentre[b][0] + 0.5f * scene.boxSize[b][0] + 2000.0f) / 10.0f);
        int points = 0;
        for (int y = std::max(row - 15, 0); y <= std::min(row + 5, 499); ++y)
            for (int x = std::max(x0 - 5, 0); x <= std::min(x1 + 5, 399); ++x) {
                const unsigned char* p = at(x, y);
                points += (p[0] | p[1] | p[2]) != 0 && !grey(p);
            }
        EXPECT_GE(points, 10);
    }

    // The distance range reaches the stixel map.
    const Mat<unsigned char> stixels = access().left();
    const std::vector<unsigned char> before(stixels.data, stixels.data + (size_t)stixels.width * stixels.height * 4);
    lock.unlock();
    child<kav::qwidget::QxtSpanSlider>(w, "horizontalSliderDistanceRange")->setUpperValue(1500);
    const bool shown = waitForFrames(w, 2);
    lock.lock();
    ASSERT_TRUE(shown);
    EXPECT_EQ(1500.0f, access().camera().getDistanceMaxValue());
    const Mat<unsigned char> narrowed = access().left();
    EXPECT_NE(0, std::memcmp(before.data(), narrowed.data, before.size()));
}

// A top view whose size changes after its widget was prepared is not handed
// to that widget (its copy would run past the view); preparing it again (a
// new choice of view type) takes the new size.
TEST_F(Barrowin, TopViewOfAnotherSizeIsNotHandedOver) {
    MainWindow& w = make();
    startSmall();
    chooseView("comboBoxImageType", OBSTACLE_VIEW_TYPE_TOP_VIEW);
    ASSERT_TRUE(waitForFrames(w, 1));
    std::vector<unsigned char> shown;
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        ObstacleDetectionTopViewParameters t = access().camera().getObstacleDetectionTopViewParameters();
        t.top_view_half_width = 1499.0f;  // 299.8 wide: 300 as the detector rounds
        access().camera().setObstacleDetectionTopViewParameters(t);
        auto* upper = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWImage");
        shown.assign(upper->getImagePointer(), upper->getImagePointer() + 400 * 500 * 4);
    }
    ASSERT_TRUE(waitForFrames(w, 2));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(300, access().view().width);
        EXPECT_EQ(400, access().imageViewShape().x);
        auto* upper = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWImage");
        EXPECT_EQ(0, std::memcmp(shown.data(), upper->getImagePointer(), shown.size()));  // the last picture stays
    }
    chooseView("comboBoxImageType", OBSTACLE_VIEW_TYPE_TOP_VIEW);
    ASSERT_TRUE(waitForFrames(w, 1));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(300, access().imageViewShape().x);
        EXPECT_EQ(500, access().imageViewShape().y);
        const Mat<unsigned char> top = access().view();
        auto* upper = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWImage");
        EXPECT_EQ(0, std::memcmp(top.data, upper->getImagePointer(), 300 * 500 * 4));
    }
    stop();
}

class BarrowinImu : public Barrowin {
    std::string synthetic() const override { return "clock=virtual;motion=still;roll=10"; }
};

// A rolled camera with its IMU: the box is checked and enabled, the IMU
// stream runs, and after two seconds of virtual time the result's roll is
// the camera's. Unchecking restarts without levelling (roll 0) and keeps
// the stream; checking again levels again. Stop resets the box.
TEST_F(BarrowinImu, LevellingAndTheToggle) {
    MainWindow& w = make();
    startSmall();
    ASSERT_TRUE(access().running());
    EXPECT_TRUE(imuBox()->isChecked());
    EXPECT_TRUE(imuBox()->isEnabled());
    EXPECT_TRUE(access().usingImu());
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_TRUE(access().camera().isRetrievingIMU());
    }
    ASSERT_TRUE(waitForFrames(w, 1));
    auto waitForRoll = [&](auto near) {
        return QTest::qWaitFor([&] { return near(result().roll); }, 120000);
    };
    // 180 frames at 90 per second of virtual time.
    EXPECT_TRUE(waitForRoll([](float roll) { return std::fabs(std::fabs(roll) - 10.0f * kDegree) < 0.02f; }));
    EXPECT_EQ(640, access().imageViewShape().x);
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(640, access().view().width);
        EXPECT_EQ(400, access().view().height);
    }
    picture("oglWImage");
    chooseView("comboBoxDepthType", OBSTACLE_VIEW_TYPE_GROUND_MAP);
    ASSERT_TRUE(waitForFrames(w, 1));
    auto edgeDegrees = [&] {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        return groundEdgeDegrees(access().depthView());
    };
    // The ground model settles over a few frames after the roll.
    auto levelled = [&] { return QTest::qWaitFor([&] { return std::fabs(edgeDegrees()) < 1.5; }, 60000); };
    EXPECT_TRUE(levelled()) << edgeDegrees();
    picture("oglWDepth");

    imuBox()->setChecked(false);
    EXPECT_FALSE(access().usingImu());
    ASSERT_TRUE(waitForFrames(w, 1));
    EXPECT_EQ(0.0f, result().roll);
    EXPECT_GT(std::fabs(edgeDegrees()), 5.0);  // tilted by the roll
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_TRUE(access().camera().isRetrievingIMU());
    }
    expectParameters(parameters(), 15, 21, 0.0036f, 0.0014f);

    imuBox()->setChecked(true);
    EXPECT_TRUE(access().usingImu());
    EXPECT_TRUE(waitForRoll([](float roll) { return std::fabs(std::fabs(roll) - 10.0f * kDegree) < 0.02f; }));
    EXPECT_TRUE(levelled()) << edgeDegrees();

    stop();
    EXPECT_FALSE(imuBox()->isChecked());
    EXPECT_FALSE(imuBox()->isEnabled());
    EXPECT_FALSE(access().usingImu());
}

// An IMU that does not start: at Start the error box, then an idle window
// with the camera closed and the box reset; a later Start works.
TEST_F(BarrowinImu, FailedStartAtOpenLeavesAnIdleWindow) {
    MainWindow& w = make();
    chooseResolution("SD400_90FPS");
    RawCameraTesting::setFaults("imu_start_failures=1");
    QString seen;
    answerMessage(&seen);
    start();
    EXPECT_EQ("Start obstacle detection failed: \r\nIMU is invalid", seen);
    EXPECT_FALSE(access().running());
    EXPECT_TRUE(child<QPushButton>(w, "btnStart")->isVisible());
    EXPECT_FALSE(imuBox()->isChecked());
    EXPECT_FALSE(imuBox()->isEnabled());
    EXPECT_FALSE(access().usingImu());
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_FALSE(access().camera().isRetrievingIMU());  // closed
    }
    start();
    ASSERT_TRUE(access().running());
    ASSERT_TRUE(waitForFrames(w, 1));
    EXPECT_TRUE(imuBox()->isChecked());
    stop();
}

// A restart from the box whose IMU start fails: the error box, detection
// stays stopped, frames go on, the pictures stay and a click reads nothing.
// A work-mode change then restarts nothing and re-applies nothing.
TEST_F(BarrowinImu, FailedRestartFromTheBox) {
    MainWindow& w = make();
    startSmall();
    ASSERT_TRUE(waitForFrames(w, 1));
    imuBox()->setChecked(false);
    ASSERT_TRUE(waitForFrames(w, 1));
    RawCameraTesting::setFaults("imu_start_failures=1");
    // The stand-in's stream is running: stop it so the restart starts it anew.
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        access().camera().stopRetrieveIMU();
    }
    QString seen;
    answerMessage(&seen);
    imuBox()->setChecked(true);
    EXPECT_EQ("Start obstacle detection failed: \r\nIMU is invalid", seen);
    ASSERT_TRUE(waitForFrames(w, 3));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(nullptr, access().xyz().data);
        auto* upper = child<kav::qwidget::CPUMouseQOpenGLWidget>(w, "oglWImage");
        const unsigned char* copy = upper->getImagePointer();
        EXPECT_TRUE(std::any_of(copy, copy + 640 * 400 * 4, [](unsigned char v) { return v != 0; }));  // the last picture
    }
    QTest::mouseClick(w.findChild<QWidget*>("oglWDepth"), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QApplication::processEvents();
    EXPECT_EQ("", text(w, "labelInfo"));
    stop();
}

// A work-mode change whose restart fails shows the work-mode box with the
// reason and re-applies nothing.
TEST_F(BarrowinImu, FailedWorkModeChange) {
    MainWindow& w = make();
    startSmall();
    ASSERT_TRUE(waitForFrames(w, 1));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        access().camera().stopRetrieveIMU();
    }
    QString seen;
    answerMessage(&seen);
    child<QRadioButton>(w, "radioButtonSlow")->click();
    EXPECT_EQ("Change work mode failed: \r\nIMU is invalid", seen);
    ASSERT_TRUE(waitForFrames(w, 2));
    EXPECT_EQ(nullptr, access().xyz().data);
    stop();
}

// A session touching every path between the two threads with the IMU on
// (also run under ThreadSanitizer by CI): spin boxes, the IMU toggle, view
// types, a work-mode change, Stop, Start, and close while running.
TEST_F(BarrowinImu, ScriptedSession) {
#if defined(__SANITIZE_THREAD__)
    // OpenCV's pool is not instrumented; the race under test is between the
    // frame thread, the IMU feed and the GUI thread.
    cv::setNumThreads(1);
#endif
    MainWindow& w = make();
    startSmall();
    ASSERT_TRUE(waitForFrames(w, 1));
    for (int round = 0; round < 2; ++round) {
        spin("spinBoxObsPara1")->setValue(3 + round);
        spin("spinBoxObsPara2")->setValue(1 + round);
        imuBox()->setChecked(false);
        ASSERT_TRUE(waitForFrames(w, 1));
        imuBox()->setChecked(true);
        chooseView("comboBoxImageType", OBSTACLE_VIEW_TYPE_TOP_VIEW);
        chooseView("comboBoxDepthType", OBSTACLE_VIEW_TYPE_GROUND_MAP);
        child<QRadioButton>(w, round == 0 ? "radioButtonMedium" : "radioButtonFast")->click();
        ASSERT_TRUE(waitForFrames(w, 1));
        QWidget* image = w.findChild<QWidget*>("oglWImage");
        QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(image->width() / 2, image->height() * 3 / 4));
        stop();
        EXPECT_FALSE(imuBox()->isEnabled());
        start();
        ASSERT_TRUE(access().running());
        EXPECT_TRUE(imuBox()->isChecked());
        ASSERT_TRUE(waitForFrames(w, 1));
    }
    MainWindowTestAccess a = access();
    window->close();
    EXPECT_TRUE(a.finished());
}

class BarrowinRecording : public Barrowin {
protected:
    std::string synthetic() const override { return "clock=virtual;motion=still"; }

    // Outlives the window, which TearDown closes.
    const kav_test::ScopedTempDir scratch{"kav_viewer_barrowin"};

    // A rolled synthetic recording of `frames` frames, with its sidecar .imu
    // when `imu`.
    static void record(const std::string& path, bool imu, int frames) {
        RawCameraTesting::setSynthetic("clock=virtual;motion=still;roll=10");
        RawCamera camera;
        ASSERT_EQ(0, camera.open(SD400_90FPS, 0, true));
        if (imu) {
            ASSERT_EQ(0, camera.startRetrieveIMU(imu::IMU_ACCEL_RANGE_16G, imu::IMU_GYRO_RANGE_2000DPS));
        }
        ASSERT_EQ(0, camera.initRecording(path.c_str(), imu, COMPRESS_ALGORITHM_ZSTD, -1));
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(0, camera.grab(false));
            ASSERT_EQ(0, camera.record());
        }
        ASSERT_EQ(0, camera.endRecording());
    }
};

// A recording: with its sidecar .imu the box is checked and detection asked
// for with the IMU; without one the box stays off.
TEST_F(BarrowinRecording, ImuDecidedByTheSidecar) {
    const std::string withImu = scratch.file("with.kav"), without = scratch.file("without.kav");
    ASSERT_NO_FATAL_FAILURE(record(withImu, true, 30));
    ASSERT_NO_FATAL_FAILURE(record(without, false, 10));
    MainWindow& w = make();
    spin("spinBoxObsPara2")->setValue(2);
    for (bool imu : {true, false}) {
        SCOPED_TRACE(imu);
        chooseRecording(w, QString::fromStdString(imu ? withImu : without));
        start();
        ASSERT_TRUE(access().running());
        EXPECT_EQ(imu, imuBox()->isChecked());
        EXPECT_EQ(imu, imuBox()->isEnabled());
        EXPECT_EQ(imu, access().usingImu());
        ASSERT_TRUE(waitForFrames(w, 1));
        // Levelled by the recorded IMU, or not levelled.
        if (imu) {
            EXPECT_GT(std::fabs(result().roll), 5.0f * kDegree);
        } else {
            EXPECT_EQ(0.0f, result().roll);
        }
        stop();
    }
}

// The IMU toggle restarts detection, which frees the buffers the last frame's
// views point into: a measurement refreshed before the next frame (a paused
// replay has none) reads nothing from them.
TEST_F(BarrowinRecording, ToggleWhilePausedDropsTheOldFrame) {
    const std::string path = scratch.file("with.kav");
    ASSERT_NO_FATAL_FAILURE(record(path, true, 10));
    MainWindow& w = make();
    chooseRecording(w, QString::fromStdString(path));
    start();
    ASSERT_TRUE(access().running());
    ASSERT_TRUE(imuBox()->isEnabled());
    ASSERT_TRUE(waitForFrames(w, 1));
    child<QSlider>(w, "horizontalSliderKavFileReplay")->setValue(2);  // pauses on frame 2, shown at once
    ASSERT_FALSE(access().playing());
    QWidget* image = w.findChild<QWidget*>("oglWImage");
    const QPoint ground(image->width() / 2, image->height() * 7 / 8);
    QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, ground);
    QApplication::processEvents();
    ASSERT_NE("", text(w, "labelInfo"));  // measured on the frame shown

    imuBox()->setChecked(false);
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(nullptr, access().xyz().data);
    }
    QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, ground);
    QApplication::processEvents();
    EXPECT_EQ("", text(w, "labelInfo"));
    stop();
}

// The Tutorials box: title, the seven pieces with a blank line between
// them, Ok only and its style; frames keep arriving while it is open.
TEST_F(Barrowin, TutorialsWhileFramesArrive) {
    MainWindow& w = make();
    startSmall();
    ASSERT_TRUE(waitForFrames(w, 1));
    QString title, body, style;
    int framesWhileOpen = 0;
    QMessageBox::StandardButtons buttons;
    answerBox([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        body = box->text();
        style = box->styleSheet();
        buttons = box->standardButtons();
        const int before = w.framesShown();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.framesShown() >= before + 2; }, 60000));
        framesWhileOpen = w.framesShown() - before;
        box->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>(w, "btnTutorials")->click();
    EXPECT_EQ("Tutorials", title);
    EXPECT_EQ("QLabel{min-width: 800px;}", style);
    EXPECT_EQ(QMessageBox::StandardButtons(QMessageBox::Ok), buttons);
    EXPECT_GE(framesWhileOpen, 2);
    EXPECT_TRUE(body.startsWith("When IMU is not being used, the camera should be almost parallel"));
    EXPECT_TRUE(body.endsWith("\r\n\r\nStixels: Draw stixels only.\r\n"));
    EXPECT_EQ(6, body.count("\r\n\r\n"));
    EXPECT_TRUE(body.contains("255: ground\r\n\r\nImage With Stixels: Draw stixels on the image.\r\n"));
    stop();
}

}  // namespace
