// The live viewer's window driven in-process (the CPU build, or the GPU
// build on the emulation when KAV_VIEWER_GPU is set): form, start-up, Start
// and Stop on the synthetic camera and on a fixture recording, the views'
// pictures and copies, the read-out against the scene's ground truth, the
// controls and replay, and closing while the frame thread runs.
#include "viewer_test_support.h"

#include "camera_test_support.h"

#if defined(KAV_VIEWER_GPU) && defined(KAV_GPU_EMULATION)
#include <cuda_emulation/control.h>
#endif

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

#include <kav/qwidget/camera_control_qopengl_widget.h>
#include <kav/qwidget/mouse_qopengl_widget.h>
#include <kav/qwidget/qxt_span_slider.h>

#include <opencv2/core/utility.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace viewertest;
using namespace kav;
using namespace kav::tovi;

#ifdef KAV_VIEWER_GPU
using ImageView = kav::qwidget::CUDAMouseQOpenGLWidget;
using CloudView = kav::qwidget::CUDAPointCloudQOpenGLWidget;
const char* const kTitle = "Quenvale Sondrel GPU";
const char* const kGroup = "viewer_gpu";
#else
using ImageView = kav::qwidget::CPUMouseQOpenGLWidget;
using CloudView = kav::qwidget::PointCloudQOpenGLWidget;
const char* const kTitle = "Quenvale Sondrel";
const char* const kGroup = "viewer";
#endif

class Viewer : public WindowFixture {
 protected:
    const char* artifactGroup() const override { return kGroup; }

    // The image views are mostly picture; the cloud's ground lies below the
    // screen centre.
    void expectPictures() {
        EXPECT_GT(shareOffClear(picture("oglWImage")), 0.5);
        EXPECT_GT(shareOffClear(picture("oglWDepth")), 0.5);
        const QImage cloud = picture("oglWPointCloud");
        EXPECT_GT(shareOffClear(cloud), 0.1);
        EXPECT_GT(shareOffClear(cloud.copy(0, cloud.height() / 2, cloud.width(), cloud.height() / 2)), 0.05);
    }
};

TEST_F(Viewer, FormAndStartUp) {
    MainWindow& w = make();
    EXPECT_EQ(kTitle, w.windowTitle());
    EXPECT_EQ(QSize(1745, 977), w.size());  // the 2500 x 1400 form on 1920 x 1080
    for (const char* name : {"gridLayoutWidget", "oglWPointCloud", "oglWImage", "oglWDepth", "indicatorDistance", "labelFps",
                             "labelInfo", "labelSN", "labelHW", "labelVersion", "horizontalSliderDistanceRange"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_NE(w.findChild<QVBoxLayout*>("verticallLayoutMaxDistance"), nullptr);
    EXPECT_NE(w.findChild<ImageView*>("oglWImage"), nullptr);
    EXPECT_NE(w.findChild<CloudView*>("oglWPointCloud"), nullptr);
    EXPECT_EQ("DepthMode", child<QGroupBox>(w, "groupBoxDepthMode")->title());
    EXPECT_EQ("Confidence 100%", text(w, "labelConfidence"));
    EXPECT_EQ("Distance Range", text(w, "labelMaxDistance"));
    EXPECT_EQ("v 1.6.0", text(w, "labelVersion"));

    auto* cameras = child<QComboBox>(w, "comboBoxCamera");
    ASSERT_EQ(2, cameras->count());
    EXPECT_EQ("Vistrel P1", cameras->itemText(0));
    EXPECT_EQ("select .kav file", cameras->itemText(1));
    auto* resolutions = child<QComboBox>(w, "comboBoxResolution");
    EXPECT_EQ(18, resolutions->count());
    EXPECT_EQ(3, resolutions->currentIndex());
    EXPECT_EQ("HD800_50FPS", resolutions->currentText());
    EXPECT_EQ(7, child<QComboBox>(w, "comboBoxImageType")->count());
    EXPECT_EQ(3, child<QComboBox>(w, "comboBoxDepthType")->count());

    EXPECT_TRUE(child<QPushButton>(w, "btnStart")->isVisible());
    EXPECT_FALSE(child<QPushButton>(w, "btnStop")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(w, "groupBoxExposure")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(w, "groupBoxKavReplay")->isVisible());
    EXPECT_FALSE(child<QCheckBox>(w, "checkBoxKeepRatio")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "horizontalSliderDistanceRange")->isEnabled());
}

class ViewerModel100 : public Viewer {
    std::string synthetic() const override { return "clock=virtual;motion=still;cameras=100"; }
};

TEST_F(ViewerModel100, ElevenModesWithTheDefaultInRowOne) {
    MainWindow& w = make();
    EXPECT_EQ("Vistrel Q0", child<QComboBox>(w, "comboBoxCamera")->itemText(0));
    auto* resolutions = child<QComboBox>(w, "comboBoxResolution");
    EXPECT_EQ(11, resolutions->count());
    EXPECT_EQ(1, resolutions->currentIndex());
    EXPECT_EQ("HD800_50FPS", resolutions->currentText());
}

class ViewerNoCamera : public Viewer {
    std::string synthetic() const override { return "clock=virtual;cameras="; }
};

TEST_F(ViewerNoCamera, OnlyTheRecordingRowAndStartDisabled) {
    MainWindow& w = make();
    auto* cameras = child<QComboBox>(w, "comboBoxCamera");
    ASSERT_EQ(1, cameras->count());
    EXPECT_EQ("select .kav file", cameras->itemText(0));
    EXPECT_FALSE(child<QPushButton>(w, "btnStart")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(w, "comboBoxResolution")->isEnabled());
}

TEST_F(Viewer, RecordingRowCancelAndSelectFirst) {
    MainWindow& w = make();
    chooseRecording(w, QString());  // cancelled
    QString seen;
    answerMessage(&seen);
    start();
    EXPECT_EQ("Select a .kav file first", seen);
    EXPECT_FALSE(access().running());
    EXPECT_TRUE(child<QPushButton>(w, "btnStart")->isVisible());

    // Choosing twice keeps one file row.
    const QString path = QString::fromStdString(fixtureRecording());
    RawCameraTesting::setSynthetic(synthetic());
    chooseRecording(w, path);
    chooseRecording(w, path);
    auto* cameras = child<QComboBox>(w, "comboBoxCamera");
    ASSERT_EQ(3, cameras->count());
    EXPECT_EQ("fixture.kav", cameras->itemText(1));
    EXPECT_EQ(1, cameras->currentIndex());
}

TEST_F(Viewer, StartLiveShowsFramesAndStopReturnsToIdle) {
    MainWindow& w = make();
    chooseResolution("SD400_30FPS");
    start();
    ASSERT_TRUE(access().running());
    ASSERT_TRUE(waitForFrames(w, 3));
    EXPECT_FALSE(child<QPushButton>(w, "btnStart")->isVisible());
    EXPECT_TRUE(child<QPushButton>(w, "btnStop")->isVisible());
    EXPECT_TRUE(child<QGroupBox>(w, "groupBoxExposure")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(w, "groupBoxKavReplay")->isVisible());
    EXPECT_FALSE(child<QComboBox>(w, "comboBoxCamera")->isEnabled());
    EXPECT_EQ("SN 10001", text(w, "labelSN"));
    EXPECT_EQ("HW 3.0.0", text(w, "labelHW"));
    EXPECT_TRUE(text(w, "labelFps").startsWith("Calculation time: "));
    EXPECT_TRUE(text(w, "labelFps").endsWith(" ms"));
    EXPECT_TRUE(text(w, "labelMaxDistance").startsWith("Distance Range  ("));
    EXPECT_EQ("Confidence 100 %", text(w, "labelConfidence"));
    EXPECT_EQ(100, child<QSlider>(w, "horizontalSliderConfidence")->value());
    auto* span = child<kav::qwidget::QxtSpanSlider>(w, "horizontalSliderDistanceRange");
    EXPECT_TRUE(span->isEnabled());
    EXPECT_GT(span->maximum(), 0);
    EXPECT_EQ(span->maximum(), span->upperValue());  // maximum set before the values

    expectPictures();

    stop();
    EXPECT_FALSE(access().running());
    EXPECT_TRUE(access().finished());
    EXPECT_TRUE(child<QPushButton>(w, "btnStart")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(w, "groupBoxExposure")->isVisible());
    EXPECT_TRUE(child<QComboBox>(w, "comboBoxCamera")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(w, "comboBoxResolution")->isEnabled());
    EXPECT_EQ("", text(w, "labelSN"));
    EXPECT_EQ(nullptr, access().xyz().data);  // no view into closed buffers
}

// A press and release on the depth view at the view position of image pixel
// (x, y); returns the pixel the window chose.
Size2_<int> clickDepth(MainWindow& w, MainWindowTestAccess a, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QWidget* depth = w.findChild<QWidget*>("oglWDepth");
    const QPoint at((int)std::ceil((x + 1) * a.ratioX() - 1.0f), (int)std::ceil((y + 1) * a.ratioY() - 1.0f));
    QTest::mouseClick(depth, button, Qt::NoModifier, at);
    QApplication::processEvents();
    return a.released();
}

TEST_F(Viewer, ReadOutAgainstGroundTruth) {
    MainWindow& w = make();
    chooseResolution("SD400_30FPS");
    // A click before any Start reads nothing.
    QTest::mouseClick(w.findChild<QWidget*>("oglWDepth"), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(-1, access().released().x);
    EXPECT_EQ("", text(w, "labelInfo"));

    start();
    ASSERT_TRUE(waitForFrames(w, 3));
    GroundTruth truth;
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        RawCamera raw;
        ASSERT_EQ(0, raw.open(SD400_30FPS, 0, true));
        ASSERT_EQ(0, raw.grab(false));
        ASSERT_TRUE(RawCameraTesting::groundTruth(raw, &truth));
    }
    // The first press of a run, before any release: nothing shown.
    {
        QWidget* depth = w.findChild<QWidget*>("oglWDepth");
        QTest::mousePress(depth, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        EXPECT_EQ("", text(w, "labelInfo"));
        QTest::mouseRelease(depth, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    }

    // Points on the floor and on the box faces within 2 m (where half a pixel
    // of disparity is about 3 %), away from depth edges.
    const std::vector<uint8_t> keep = cameratest::awayFromEdges(truth, 10);
    // The engine's per-pixel bound in this mode is one pixel of disparity
    // (the camera pipeline's accuracy test), about 3 to 5 % here: of five
    // points per surface, four must be within the distance error that bound
    // implies, and every one within twice that.
    int checked = 0, within = 0;
    for (int surface : {SURFACE_FLOOR, SURFACE_BOX0, SURFACE_BOX1, SURFACE_BOX2}) {
        std::vector<size_t> candidates;
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i] && truth.surface[i] == surface && truth.distance[i] < 2000.0f) candidates.push_back(i);
        if (candidates.size() < 5) continue;
        for (int k = 1; k <= 5; ++k) {
            const size_t target = candidates[candidates.size() * (size_t)k / 6];
            const Size2_<int> p = clickDepth(w, access(), (int)(target % truth.width), (int)(target / truth.width));
            ASSERT_GE(p.x, 0);
            const size_t i = (size_t)p.y * truth.width + p.x;
            const QString info = text(w, "labelInfo");
            SCOPED_TRACE(info.toStdString());
            ASSERT_TRUE(info.startsWith(QString("Distance [x,y,z] at (%1, %2) = [").arg(p.x).arg(p.y)));
            ASSERT_TRUE(info.endsWith("] mm"));
            const QStringList xyz = info.mid(info.indexOf(") = [") + 5).chopped(4).split(", ");
            ASSERT_EQ(3, xyz.size());
            const double X = xyz[0].toDouble(), Y = xyz[1].toDouble(), Z = xyz[2].toDouble();
            const double error = std::max(std::fabs(truth.depth[i] - Z), std::fabs(truth.distance[i] - std::sqrt(X * X + Y * Y + Z * Z)));
            const double allowed = truth.distance[i] * 1.0 / (truth.disparity[i] - 1.0) + 1.0;
            EXPECT_LT(error, 2.0 * allowed);
            within += error < allowed;
            ++checked;
        }
    }
    EXPECT_GE(checked, 10);  // the floor and at least one box
    EXPECT_GE(within, checked * 4 / 5);

    // A drag between two floor points: D within 3 % of the true distance.
    {
        QWidget* depth = w.findChild<QWidget*>("oglWDepth");
        MainWindowTestAccess a = access();
        auto viewAt = [&](int x, int y) {
            return QPoint((int)std::ceil((x + 1) * a.ratioX() - 1.0f), (int)std::ceil((y + 1) * a.ratioY() - 1.0f));
        };
        // Two floor pixels of one row, away from edges, far apart.
        int row = -1, x0 = -1, x1 = -1;
        for (int y = truth.height - 30; y > truth.height / 2 && row < 0; y -= 5) {
            int first = -1, last = -1;
            for (int x = truth.width / 5; x < truth.width * 4 / 5; ++x) {
                const size_t i = (size_t)y * truth.width + x;
                if (keep[i] && truth.surface[i] == SURFACE_FLOOR && truth.distance[i] < 2000.0f) {
                    if (first < 0) first = x;
                    last = x;
                }
            }
            if (first >= 0 && last - first > truth.width / 4) row = y, x0 = first + 5, x1 = last - 5;
        }
        ASSERT_GE(row, 0);
        QTest::mousePress(depth, Qt::LeftButton, Qt::NoModifier, viewAt(x0, row));
        QMouseEvent move(QEvent::MouseMove, viewAt(x1, row), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(depth, &move);
        QTest::mouseRelease(depth, Qt::LeftButton, Qt::NoModifier, viewAt(x1, row));
        QApplication::processEvents();
        const Size2_<int> p = a.pressed(), r = a.released();
        const QString info = text(w, "labelInfo");
        ASSERT_TRUE(info.startsWith(QString("Distance between (%1, %2), (%3, %4) : ").arg(p.x).arg(p.y).arg(r.x).arg(r.y)))
            << info.toStdString();
        const double d = info.section(" : ", 1).chopped(3).toDouble();
        // The truth: both points' rays scaled by their distances.
        auto point = [&](Size2_<int> q) {
            const size_t i = (size_t)q.y * truth.width + q.x;
            const StereoParameters s = a.camera().getStereoParameters(true);
            const double z = truth.depth[i];
            return std::array<double, 3>{(q.x - s.left_cx) * z / s.left_fx, (q.y - s.left_cy) * z / s.left_fy, z};
        };
        std::array<double, 3> P, R;
        {
            std::lock_guard<std::mutex> lock(a.frameMutex());
            P = point(p);
            R = point(r);
        }
        const double D = std::sqrt((P[0] - R[0]) * (P[0] - R[0]) + (P[1] - R[1]) * (P[1] - R[1]) + (P[2] - R[2]) * (P[2] - R[2]));
        EXPECT_NEAR(D, d, 0.05 * D) << info.toStdString();
    }

    // A right click: (-1, -1) from the view, the read-out empties.
    clickDepth(w, access(), 300, 300, Qt::RightButton);
    EXPECT_EQ(-1, access().released().x);
    EXPECT_EQ("", text(w, "labelInfo"));

    // A drag leaving the view marks the edge pixel.
    {
        QWidget* depth = w.findChild<QWidget*>("oglWDepth");
        QTest::mousePress(depth, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QMouseEvent move(QEvent::MouseMove, QPoint(depth->width() + 50, 20), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(depth, &move);
        QApplication::processEvents();
        EXPECT_EQ(access().imageWidth() - 1, access().released().x);
        QTest::mouseRelease(depth, Qt::LeftButton, Qt::NoModifier, QPoint(depth->width() - 1, 20));
    }
    stop();
}

// The frames go on while points are chosen: each frame's show refreshes the
// time and keeps the read-out of the chosen points, also the shows that come
// while the frame thread is already in its next grab (most of them on a
// busy machine). The scene is still, so the values stay near the first.
TEST_F(Viewer, ReadOutAndTimeFollowTheFrames) {
    MainWindow& w = make();
    chooseResolution("SD400_30FPS");
    start();
    ASSERT_TRUE(waitForFrames(w, 3));
    const int width = access().imageWidth(), height = access().imageHeight();
    auto afterFrames = [&](const QString& prefix, auto check) {
        QSet<QString> times;
        for (int frame = 0; frame < 10; ++frame) {
            ASSERT_TRUE(waitForFrames(w, 1));
            times.insert(text(w, "labelFps"));
            const QString info = text(w, "labelInfo");
            ASSERT_TRUE(info.startsWith(prefix)) << info.toStdString();
            check(info);
        }
        EXPECT_GT(times.size(), 1);
    };

    // One point on the floor.
    const Size2_<int> p = clickDepth(w, access(), width / 2, height * 7 / 8);
    const QString point = QString("Distance [x,y,z] at (%1, %2) = [").arg(p.x).arg(p.y);
    auto xyz = [](const QString& info) {
        const QStringList v = info.mid(info.indexOf(") = [") + 5).chopped(4).split(", ");
        return std::array<double, 3>{v.value(0).toDouble(), v.value(1).toDouble(), v.value(2).toDouble()};
    };
    const QString first = text(w, "labelInfo");
    ASSERT_TRUE(first.startsWith(point)) << first.toStdString();
    const std::array<double, 3> at = xyz(first);
    ASSERT_GT(at[2], 0.0);
    afterFrames(point, [&](const QString& info) {
        const std::array<double, 3> now = xyz(info);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], now[k], 0.03 * at[2] + 1.0) << info.toStdString();
    });

    // A segment between two floor points.
    QWidget* depth = w.findChild<QWidget*>("oglWDepth");
    MainWindowTestAccess a = access();
    auto viewAt = [&](int x, int y) {
        return QPoint((int)std::ceil((x + 1) * a.ratioX() - 1.0f), (int)std::ceil((y + 1) * a.ratioY() - 1.0f));
    };
    QTest::mousePress(depth, Qt::LeftButton, Qt::NoModifier, viewAt(width / 3, height * 7 / 8));
    QTest::mouseRelease(depth, Qt::LeftButton, Qt::NoModifier, viewAt(width * 2 / 3, height * 7 / 8));
    QApplication::processEvents();
    const Size2_<int> from = a.pressed(), to = a.released();
    const QString segment = QString("Distance between (%1, %2), (%3, %4) : ").arg(from.x).arg(from.y).arg(to.x).arg(to.y);
    const QString drawn = text(w, "labelInfo");
    ASSERT_TRUE(drawn.startsWith(segment)) << drawn.toStdString();
    const double d = drawn.section(" : ", 1).chopped(3).toDouble();
    ASSERT_GT(d, 0.0);
    afterFrames(segment, [&](const QString& info) {
        EXPECT_NEAR(d, info.section(" : ", 1).chopped(3).toDouble(), 0.03 * d) << info.toStdString();
    });
    stop();
}

TEST_F(Viewer, ControlsReachTheCamera) {
    MainWindow& w = make();
    chooseResolution("SD400_30FPS");
    start();
    ASSERT_TRUE(waitForFrames(w, 2));
    auto* confidence = child<QSlider>(w, "horizontalSliderConfidence");
    confidence->setValue(1);
    EXPECT_EQ("Confidence 1 %", text(w, "labelConfidence"));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_FLOAT_EQ(0.99f, access().camera().getConfidenceThreshold());
    }
    confidence->setValue(100);
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_FLOAT_EQ(0.0f, access().camera().getConfidenceThreshold());
    }

    // Depth types: legend texts and the depth view's channels.
    auto* depthTypes = child<QComboBox>(w, "comboBoxDepthType");
    struct DepthCase { int row; const char* nearText; const char* farText; };
    for (const DepthCase& c : {DepthCase{2, "100%", "0%"}, DepthCase{1, "Near", "Far"}, DepthCase{0, "Near", "Far"}}) {
        depthTypes->setCurrentIndex(c.row);
        emit depthTypes->activated(c.row);
        EXPECT_EQ(c.nearText, text(w, "labelNear"));
        EXPECT_EQ(c.farText, text(w, "labelFar"));
    }

    // View type SBS: the copy is twice as wide.
    auto* imageTypes = child<QComboBox>(w, "comboBoxImageType");
    imageTypes->setCurrentIndex(2);
    emit imageTypes->activated(2);
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_EQ(2 * access().imageWidth(), access().view().width);
    }
    imageTypes->setCurrentIndex(0);
    emit imageTypes->activated(0);

    // Depth mode Fill reaches the grab parameters and fills holes.
#ifndef KAV_VIEWER_GPU
    auto validShare = [&] {
        const int start = w.framesShown();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.framesShown() >= start + 2; }, 30000));
        std::lock_guard<std::mutex> lock(access().frameMutex());
        const Mat<float> xyz = access().xyz();
        size_t valid = 0, n = (size_t)xyz.width * xyz.height;
        for (size_t i = 0; i < n; ++i) valid += std::isfinite(xyz.data[i * 3 + 2]);
        return n ? (double)valid / (double)n : 0.0;
    };
    const double standardShare = validShare();
#endif
    child<QRadioButton>(w, "radioButtonFill")->click();
    EXPECT_EQ(DEPTH_MODE_FILL, access().grabParameters().depth_mode);
#ifndef KAV_VIEWER_GPU
    EXPECT_GT(validShare(), standardShare);
#endif
    child<QRadioButton>(w, "radioButtonStandard")->click();
    EXPECT_EQ(DEPTH_MODE_STANDARD, access().grabParameters().depth_mode);

    // Flip reaches the camera object.
    child<QCheckBox>(w, "checkBoxFlip")->setChecked(true);
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_TRUE(access().camera().getFlip());
    }
    child<QCheckBox>(w, "checkBoxFlip")->setChecked(false);

    // Work mode: range and confidence reset.
    confidence->setValue(40);
    child<QRadioButton>(w, "radioButtonMedium")->click();
    EXPECT_EQ(100, confidence->value());
    EXPECT_EQ("Confidence 100 %", text(w, "labelConfidence"));

    // Exposure off auto: 1000 of 2000 asks for half the maximum.
    child<QCheckBox>(w, "checkBoxAutoExposure")->setChecked(false);
    auto* exposure = child<QSlider>(w, "horizontalSliderExposure");
    EXPECT_TRUE(exposure->isVisible());
    exposure->setValue(1000);
    float taken, maximum;
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        taken = access().camera().getExposureTime();
        maximum = access().camera().getMaxExposureTime();
    }
    EXPECT_NEAR(maximum / 2, taken, maximum / 100);
    EXPECT_EQ((int)(2000 * taken / maximum + 0.5f), exposure->value());
    EXPECT_EQ(QString::number(taken, 'f', 2) + " ms", text(w, "labelExposureMS"));

    // A raised minimum distance reaches the camera at the next Start.
    auto* span = child<kav::qwidget::QxtSpanSlider>(w, "horizontalSliderDistanceRange");
    span->setLowerValue(1000);
    EXPECT_FLOAT_EQ(1000.0f, access().distanceMin());
    stop();
    chooseResolution("SD400_15FPS");
    start();
    ASSERT_TRUE(waitForFrames(w, 1));
    {
        std::lock_guard<std::mutex> lock(access().frameMutex());
        EXPECT_FLOAT_EQ(1000.0f, access().camera().getDistanceMinValue());
    }
    EXPECT_TRUE(text(w, "labelMaxDistance").startsWith("Distance Range  (1000 "));
    stop();
}

class ViewerReplay : public Viewer {
 protected:
    void openFixture() {
        const QString path = QString::fromStdString(fixtureRecording());
        RawCameraTesting::setSynthetic(synthetic());
        make();
        chooseRecording(*window, path);
        start();
        ASSERT_TRUE(access().running());
    }
    int frameLabel() { return text(*window, "labelCurrentFrameIndex").toInt(); }
    // Delivers what the frame thread has posted so far. It grabs, ends a
    // replay and posts the replay state and the shows all under the frame
    // mutex, so once that mutex is free every post is in the queue.
    void drain() {
        { std::lock_guard<std::mutex> lock(access().frameMutex()); }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(ViewerReplay, PlaysToTheEndAndPauses) {
    openFixture();
    MainWindow& w = *window;
    EXPECT_TRUE(child<QGroupBox>(w, "groupBoxKavReplay")->isVisible());
    EXPECT_EQ("SD400_30FPS", child<QComboBox>(w, "comboBoxResolution")->itemText(0));
    EXPECT_EQ(kFixtureFrames - 1, child<QSlider>(w, "horizontalSliderKavFileReplay")->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access().playing(); }, kReplayTimeoutMs));
    drain();
    EXPECT_EQ(kFixtureFrames - 1, frameLabel());
    EXPECT_EQ(kFixtureFrames - 1, child<QSlider>(w, "horizontalSliderKavFileReplay")->value());
    EXPECT_EQ("Play", child<QPushButton>(w, "btnKavFilePlayPause")->text());
    EXPECT_TRUE(child<QPushButton>(w, "btnKavFilePlayOneFrame")->isEnabled());
    expectPictures();
#ifndef KAV_VIEWER_GPU
    // The display view shows its own copy: 16 x 16 block means of the picture
    // against the same areas of the copy (grey, so channel order does not
    // matter), within a tolerance for linear filtering.
    {
        auto* view = w.findChild<ImageView*>("oglWImage");
        const QImage shown = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const int cw = access().imageWidth(), ch = access().imageHeight();
        const unsigned char* copy = view->getImagePointer();
        ASSERT_NE(copy, nullptr);
        int blocks = 0, close = 0;
        for (int by = 0; by + 16 <= shown.height(); by += 16) {
            for (int bx = 0; bx + 16 <= shown.width(); bx += 16) {
                double a = 0, b = 0;
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const QRgb p = shown.pixel(x, y);
                        a += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
                    }
                const int x0 = bx * cw / shown.width(), x1 = (bx + 16) * cw / shown.width();
                const int y0 = by * ch / shown.height(), y1 = (by + 16) * ch / shown.height();
                int n = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x, ++n) {
                        const unsigned char* q = copy + ((size_t)y * cw + x) * 4;
                        b += (q[0] + q[1] + q[2]) / 3.0;
                    }
                if (n == 0) continue;
                ++blocks;
                close += std::fabs(a / 256.0 - b / n) < 12.0;
            }
        }
        EXPECT_GT(blocks, 100);
        EXPECT_GE(close, blocks * 9 / 10);
    }
#endif
    // One frame on the last does nothing.
    child<QPushButton>(w, "btnKavFilePlayOneFrame")->click();
    EXPECT_EQ(kFixtureFrames - 1, frameLabel());
}

TEST_F(ViewerReplay, SeekStepAndTheCopiesMatchThePipeline) {
    openFixture();
    MainWindow& w = *window;
    ASSERT_TRUE(waitForFrames(w, 1));
    auto* slider = child<QSlider>(w, "horizontalSliderKavFileReplay");
    slider->setValue(10);  // a seek while playing pauses
    EXPECT_FALSE(access().playing());
    drain();
    EXPECT_EQ(10, frameLabel());
    EXPECT_EQ(10, slider->value());
    EXPECT_EQ("Play", child<QPushButton>(w, "btnKavFilePlayPause")->text());
    child<QPushButton>(w, "btnKavFilePlayOneFrame")->click();
    drain();
    EXPECT_EQ(11, frameLabel());

#ifndef KAV_VIEWER_GPU
    // The views' copies are the pipeline's own outputs of frame 11.
    StereoCamera peer;
    ASSERT_EQ(RESULT_CODE_OK, peer.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    ASSERT_EQ(0, peer.setTargetKavPosition(11));
    ASSERT_EQ(RESULT_CODE_OK, peer.grab(GrabParameters{true, DEPTH_MODE_STANDARD, true, true, 0, 0, 0, 0}));
    const Mat<unsigned char> left = peer.retrieveView(VIEW_TYPE_LEFT);
    const Mat<unsigned char> depth = peer.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, 255, 0);
    auto* image = w.findChild<ImageView*>("oglWImage");
    auto* depthView = w.findChild<ImageView*>("oglWDepth");
    ASSERT_NE(image->getImagePointer(), nullptr);
    EXPECT_EQ(0, std::memcmp(image->getImagePointer(), left.data, (size_t)left.width * left.height * left.channels));
    EXPECT_EQ(0, std::memcmp(depthView->getImagePointer(), depth.data, (size_t)depth.width * depth.height * depth.channels));
#endif

    // Play goes on from the stepped frame. Looping: the click processes
    // pending events while the frame thread grabs, and without the loop a
    // slow GUI thread can find the replay already through the last frames
    // and paused at the end before it reads the state the click made.
    child<QCheckBox>(w, "checkBoxLoop")->setChecked(true);
    child<QPushButton>(w, "btnKavFilePlayPause")->click();
    EXPECT_TRUE(access().playing());
    EXPECT_EQ("Pause", child<QPushButton>(w, "btnKavFilePlayPause")->text());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameLabel() != 11; }, 30000));

    // Stop while playing: once the queue is drained the controls match.
    stop();
    drain();
    EXPECT_EQ(0, slider->value());
    EXPECT_EQ("Pause", child<QPushButton>(w, "btnKavFilePlayPause")->text());
    EXPECT_FALSE(child<QGroupBox>(w, "groupBoxKavReplay")->isVisible());
    EXPECT_EQ(0, child<QComboBox>(w, "comboBoxResolution")->count());

    // Start again on the same recording.
    start();
    ASSERT_TRUE(waitForFrames(w, 1));
    stop();
}

TEST_F(ViewerReplay, LoopWrapsOnlyWhilePlaying) {
    openFixture();
    MainWindow& w = *window;
    child<QCheckBox>(w, "checkBoxLoop")->setChecked(true);
    // Past the end and back: the label goes down again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameLabel() >= kFixtureFrames - 3; }, kReplayTimeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameLabel() < kFixtureFrames - 3; }, kReplayTimeoutMs));
    EXPECT_TRUE(access().playing());
}

TEST_F(ViewerReplay, CloseWhilePlayingEndsTheThread) {
    openFixture();
    ASSERT_TRUE(waitForFrames(*window, 1));
    MainWindowTestAccess a = access();
    window->close();
    EXPECT_FALSE(a.running());
    EXPECT_TRUE(a.finished());
}

// A replay session touching every path between the two threads (also run
// under ThreadSanitizer by CI): play, seek, step, loop, type and confidence
// changes, measuring, Stop, Start, close while playing.
TEST_F(ViewerReplay, ScriptedSession) {
#if defined(__SANITIZE_THREAD__)
    // OpenCV's pool (TBB) is not instrumented; the race under test is
    // between the frame thread and the GUI thread.
    cv::setNumThreads(1);
#endif
    openFixture();
    MainWindow& w = *window;
    ASSERT_TRUE(waitForFrames(w, 2));
    auto* slider = child<QSlider>(w, "horizontalSliderKavFileReplay");
    auto* imageTypes = child<QComboBox>(w, "comboBoxImageType");
    auto* depthTypes = child<QComboBox>(w, "comboBoxDepthType");
    QWidget* depth = w.findChild<QWidget*>("oglWDepth");
    for (int round = 0; round < 2; ++round) {
        slider->setValue(5 + round);
        child<QPushButton>(w, "btnKavFilePlayOneFrame")->click();
        child<QCheckBox>(w, "checkBoxLoop")->setChecked(round == 0);
        child<QPushButton>(w, "btnKavFilePlayPause")->click();  // play
        for (int row : {2, 5, 0}) {
            imageTypes->setCurrentIndex(row);
            emit imageTypes->activated(row);
        }
        for (int row : {1, 2, 0}) {
            depthTypes->setCurrentIndex(row);
            emit depthTypes->activated(row);
        }
        child<QSlider>(w, "horizontalSliderConfidence")->setValue(60);
        QTest::mouseClick(depth, Qt::LeftButton, Qt::NoModifier, QPoint(depth->width() / 2, depth->height() * 3 / 4));
        QTest::mousePress(depth, Qt::LeftButton, Qt::NoModifier, QPoint(depth->width() / 3, depth->height() * 3 / 4));
        QTest::mouseRelease(depth, Qt::LeftButton, Qt::NoModifier, QPoint(depth->width() * 2 / 3, depth->height() * 3 / 4));
        // The read-out follows with the next frame shown.
        EXPECT_TRUE(QTest::qWaitFor([&] { return text(w, "labelInfo").startsWith("Distance between ("); },
                                    kReplayTimeoutMs));
        stop();
        start();
        ASSERT_TRUE(waitForFrames(w, 1));
    }
    MainWindowTestAccess a = access();
    window->close();
    EXPECT_TRUE(a.finished());
}

#if defined(KAV_VIEWER_GPU) && defined(KAV_GPU_EMULATION)
// An emulated device with memory for the open but not for the Slow work
// mode: the box names the failure, the window goes on running.
TEST_F(ViewerReplay, WorkModeThatDoesNotFitShowsTheBox) {
    kav::emu::DeviceSpec device;
    device.name = "Small";
    device.major = 6;
    device.minor = 2;
    device.multiProcessors = 2;
    device.memoryBytes = size_t(80) << 20;
    kav::emu::setDevices({device});
    openFixture();
    ASSERT_TRUE(waitForFrames(*window, 1));
    QString seen;
    answerMessage(&seen);
    child<QRadioButton>(*window, "radioButtonSlow")->click();
    EXPECT_EQ(QString("Change work mode failed: \r\n") + QString::fromStdString(result_code2str(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH)), seen);
    EXPECT_TRUE(access().running());
    EXPECT_EQ(100, child<QSlider>(*window, "horizontalSliderConfidence")->value());
    stop();
    window.reset();
    kav::emu::reset();
}
#endif

TEST_F(Viewer, CloseWhileLiveAndDeleteWithoutClose) {
    make();
    chooseResolution("SD400_30FPS");
    start();
    ASSERT_TRUE(waitForFrames(*window, 1));
    MainWindowTestAccess a = access();
    window->close();
    EXPECT_TRUE(a.finished());

    // A window deleted while its thread runs stops the thread first.
    window.reset();
    make();
    chooseResolution("SD400_30FPS");
    start();
    ASSERT_TRUE(waitForFrames(*window, 1));
    window.reset();
}

}  // namespace
