// Obstacle detection inside both camera objects on the synthetic camera:
// start and stop, the stage grab runs with and without the IMU, the result
// record, the parameter records and the hooks of the other operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Camera/camera_obstacle_rules.h"
#include "camera_test_support.h"
#include "kav/cuda_functions.h"
#include "kav/imu_writer.h"
#include "kav/stixels.h"
#include "kav_test/seeded_ransac.h"
#include "npp_reference/geometry.h"

namespace cameratest {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDegree = 3.14159265f / 180.0f;

Mat<unsigned char> obstacleView(Cpu& c, int view) {
    return c.cam.retrieveObstacleDetectionView(static_cast<OBSTACLE_VIEW_TYPE>(view));
}
Mat<unsigned char> obstacleView(Gpu& c, int view) {
    return c.cam.retrieveObstacleDetectionView(static_cast<OBSTACLE_VIEW_TYPE>(view), MAT_TYPE_CPU);
}
Mat<float> obstacleDepth(Cpu& c, int type) {
    return c.cam.retrieveDepthForObstacleDetection(static_cast<DEPTH_TYPE>(type));
}
Mat<float> obstacleDepth(Gpu& c, int type) {
    return c.cam.retrieveDepthForObstacleDetection(static_cast<DEPTH_TYPE>(type), MAT_TYPE_CPU);
}

RESULT_CODE startImu(StereoCamera& cam) { return cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS); }
RESULT_CODE startImu(DepthCamera& cam) { return cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS); }

template <typename T>
bool sameBytes(const Mat<T>& a, const std::vector<T>& b) {
    const std::vector<T> ca = copyOf(a);
    return ca.size() == b.size() && std::memcmp(ca.data(), b.data(), b.size() * sizeof(T)) == 0;
}

template <typename Camera>
class CameraObstacle : public testing::Test {
protected:
    void SetUp() override { useStillSyntheticCamera(); }
    void TearDown() override { RawCameraTesting::setSynthetic(""); }
    Camera c;
};

using Cameras = testing::Types<Cpu, Gpu>;
TYPED_TEST_SUITE(CameraObstacle, Cameras);

// Every call before a start: the message and the empty Mat, the stored
// result, the engines' defaults; setters set nothing.
TYPED_TEST(CameraObstacle, WithoutDetector) {
    auto& cam = this->c.cam;
    StderrCapture err;
    EXPECT_TRUE(isEmpty(obstacleView(this->c, 0)));
    EXPECT_TRUE(isEmpty(obstacleDepth(this->c, 8)));
    const ObstacleDetectionResult r = cam.retrieveObstacleDetectionResult();
    EXPECT_EQ(kInf, r.camera_pitch);
    EXPECT_EQ(kInf, r.camera_height);
    EXPECT_EQ(kInf, r.horizontal_point);
    EXPECT_EQ(0.0f, r.roll);
    EXPECT_TRUE(r.obstacle_2d.empty());
    EXPECT_EQ(nullptr, r.obstacle_2d_raw);
    EXPECT_EQ(nullptr, r.obstacle_3d_raw);
    ObstacleDetectionTopViewParameters top;
    top.side_range = 1.0f;
    cam.setObstacleDetectionTopViewParameters(top);
    top = cam.getObstacleDetectionTopViewParameters();
    const float expected[8] = {1000, 2000, 0, 5000, 0.1f, 500, 1500, 3000};
    const float got[8] = {top.side_range, top.top_view_half_width, top.top_view_min_distance,
                          top.top_view_max_distance, top.top_view_scale, top.color_near, top.color_mid,
                          top.color_far};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], got[i]) << i;
    EXPECT_EQ(30u, cam.getObstacleDetectionParameters().line_point_number_threshold);
    EXPECT_EQ(10, cam.getObstacleDetectionStixelsParameters().unit_width);
    std::string expectedText;
    for (int i = 0; i < 7; ++i) expectedText += "call startObstacleDetection() first\n";
    EXPECT_EQ(expectedText, err.text());
}

// A start on a closed camera would read the distance limits of a depth
// generator that does not exist: 3, nothing created.
TYPED_TEST(CameraObstacle, StartOnClosedCameraIsRefused) {
    StderrCapture err;
    EXPECT_EQ(RESULT_CODE_CAMERA_NOT_OPEN, this->c.cam.startObstacleDetection(false, true));
    EXPECT_EQ("camera is not opened...\n", err.text());
    StderrCapture again;
    EXPECT_TRUE(isEmpty(obstacleView(this->c, 0)));
    EXPECT_EQ("call startObstacleDetection() first\n", again.text());
}

TYPED_TEST(CameraObstacle, ImuAskedWhileImuIsOff) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    StderrCapture err;
    // A running detection stops too.
    EXPECT_EQ(RESULT_CODE_INVALID_IMU, cam.startObstacleDetection(true, true));
    EXPECT_EQ("if want to use IMU in obstacle detection, call startRetrieveIMU() first\n", err.text());
    StderrCapture after;
    EXPECT_TRUE(isEmpty(obstacleView(this->c, 0)));
    EXPECT_EQ("call startObstacleDetection() first\n", after.text());
}

// Unlevelled: view 1 the stixel map's, view 3 the detector's ground map;
// unsupported views (also below 0) and depth types refused.
TYPED_TEST(CameraObstacle, ViewsWithoutImu) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab(10, 10, 100, 100)));
    const Mat<unsigned char> stixels = obstacleView(this->c, 1);
    EXPECT_EQ(640, stixels.width);
    EXPECT_EQ(400, stixels.height);
    EXPECT_EQ(4, stixels.channels);
    const Mat<unsigned char> ground = obstacleView(this->c, 3);
    EXPECT_EQ(640, ground.width);
    EXPECT_EQ(1, ground.channels);
    // The whole image was matched although a region was asked for.
    const Mat<float> disparity = this->c.depth(DEPTH_TYPE_DISPARITY);
    int valid = 0;
    for (int y = 300; y < 400; ++y)
        for (int x = 300; x < 640; ++x) valid += disparity.data[y * 640 + x] > 0;
    EXPECT_GT(valid, 1000);
    StderrCapture err;
    EXPECT_TRUE(isEmpty(obstacleView(this->c, -1)));
    EXPECT_TRUE(isEmpty(obstacleView(this->c, 6)));
    EXPECT_TRUE(isEmpty(obstacleDepth(this->c, 2)));
    EXPECT_TRUE(isEmpty(obstacleDepth(this->c, 50)));
    EXPECT_EQ(
        "Do not support this OBSTACLE_VIEW_TYPE\nDo not support this OBSTACLE_VIEW_TYPE\n"
        "do not support this depth_type: Confidence\ndo not support this depth_type: \n",
        err.text());
}

// Before a frame with distance the result holds the detector's values
// before a frame: horizon -1, pitch and height 0, every column at its
// bottom row without a point.
TYPED_TEST(CameraObstacle, ResultBeforeTheFirstFrame) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    const ObstacleDetectionResult r = cam.retrieveObstacleDetectionResult();
    EXPECT_EQ(-1.0f, r.horizontal_point);
    EXPECT_EQ(0.0f, r.camera_pitch);
    EXPECT_EQ(0.0f, r.camera_height);
    EXPECT_TRUE(r.obstacle_2d.empty());
    ASSERT_NE(nullptr, r.obstacle_2d_raw);
    ASSERT_NE(nullptr, r.obstacle_3d_raw);
    for (int x = 0; x < 640; ++x) {
        EXPECT_EQ(x, r.obstacle_2d_raw[x].x);
        EXPECT_EQ(399, r.obstacle_2d_raw[x].y);
        EXPECT_EQ(kInf, r.obstacle_3d_raw[x].z);
        EXPECT_EQ(kInf, r.obstacle_3d_raw[x].x);
    }
}

// A frame without distance while detection runs: the region asked for is
// matched (128 x 96 depth), the obstacle stage does not run (a line point
// threshold no ground line can reach, set before, would change the ground
// map to 119 everywhere) and the last stage's views and result stay.
TYPED_TEST(CameraObstacle, GrabWithoutDistanceKeepsTheRegion) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = 15;  // finds the ground of this scene
    cam.setObstacleDetectionParameters(p);
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const std::vector<unsigned char> stixels = copyOf(obstacleView(this->c, 5));
    const std::vector<unsigned char> ground = copyOf(obstacleView(this->c, 3));
    const std::vector<unsigned char> noGround(640 * 400, 119);
    ASSERT_NE(noGround, ground);
    const ObstacleDetectionResult before = cam.retrieveObstacleDetectionResult();
    ASSERT_NE(nullptr, before.obstacle_2d_raw);
    const std::vector<Size2_<int>> columns(before.obstacle_2d_raw, before.obstacle_2d_raw + 640);
    ASSERT_EQ(640u * 400u * 4u, stixels.size());
    p.line_point_number_threshold = 1000000;
    cam.setObstacleDetectionParameters(p);

    GrabParameters noDistance = viewerGrab(16, 16, 128, 96);
    noDistance.calc_distance = false;
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(noDistance));
    const Mat<float> disparity = this->c.depth(DEPTH_TYPE_DISPARITY);
    EXPECT_EQ(128, disparity.width);
    EXPECT_EQ(96, disparity.height);
    EXPECT_EQ(stixels, copyOf(obstacleView(this->c, 5)));
    EXPECT_EQ(ground, copyOf(obstacleView(this->c, 3)));
    const ObstacleDetectionResult after = cam.retrieveObstacleDetectionResult();
    EXPECT_EQ(before.horizontal_point, after.horizontal_point);
    EXPECT_EQ(before.camera_height, after.camera_height);
    ASSERT_EQ(before.obstacle_2d.size(), after.obstacle_2d.size());
    ASSERT_NE(nullptr, after.obstacle_2d_raw);
    for (int x = 0; x < 640; ++x) {
        EXPECT_EQ(columns[x].x, after.obstacle_2d_raw[x].x) << x;
        EXPECT_EQ(columns[x].y, after.obstacle_2d_raw[x].y) << x;
    }
    // With distance the region is ignored again and the stage runs, now
    // without a ground line.
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab(16, 16, 128, 96)));
    EXPECT_EQ(640, this->c.depth(DEPTH_TYPE_DISPARITY).width);
    EXPECT_EQ(noGround, copyOf(obstacleView(this->c, 3)));
}

// The result retrieved twice is the same; its per-column buffers go with the
// stop; parameter records reach the engines and come back from them.
TYPED_TEST(CameraObstacle, ResultAndParameters) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = 15;
    p.v_disparity_threshold = 30;
    p.groundmap_a = 0.01f;
    p.object_min_width = 25.0f;
    p.object_max_height_to_ground = 900.0f;
    cam.setObstacleDetectionParameters(p);
    const ObstacleDetectionParameters q = cam.getObstacleDetectionParameters();
    EXPECT_EQ(15u, q.line_point_number_threshold);
    EXPECT_EQ(30, q.v_disparity_threshold);
    EXPECT_EQ(0.01f, q.groundmap_a);
    EXPECT_EQ(25.0f, q.object_min_width);
    EXPECT_EQ(900.0f, q.object_max_height_to_ground);
    ObstacleDetectionTopViewParameters top;
    top.top_view_max_distance = 4000.0f;
    top.color_near = 400.0f;
    cam.setObstacleDetectionTopViewParameters(top);
    EXPECT_EQ(4000.0f, cam.getObstacleDetectionTopViewParameters().top_view_max_distance);
    EXPECT_EQ(400.0f, cam.getObstacleDetectionTopViewParameters().color_near);
    ObstacleDetectionStixelsParameters s;
    s.unit_width = 8;
    s.color_step = 5;
    cam.setObstacleDetectionStixelsParameters(s);
    EXPECT_EQ(8, cam.getObstacleDetectionStixelsParameters().unit_width);
    EXPECT_EQ(5, cam.getObstacleDetectionStixelsParameters().color_step);
    s.unit_width = 0;  // refused by the stixel map, which keeps its own
    {
        StderrCapture err;
        cam.setObstacleDetectionStixelsParameters(s);
    }
    EXPECT_EQ(8, cam.getObstacleDetectionStixelsParameters().unit_width);

    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const ObstacleDetectionResult a = cam.retrieveObstacleDetectionResult();
    const ObstacleDetectionResult b = cam.retrieveObstacleDetectionResult();
    ASSERT_NE(nullptr, a.obstacle_2d_raw);
    EXPECT_EQ(a.obstacle_2d_raw, b.obstacle_2d_raw);
    ASSERT_EQ(a.obstacle_2d.size(), b.obstacle_2d.size());
    for (size_t i = 0; i < a.obstacle_2d.size(); ++i) EXPECT_EQ(a.obstacle_2d[i].y, b.obstacle_2d[i].y);
    EXPECT_TRUE(std::isfinite(a.camera_height));
    EXPECT_EQ(0.0f, a.roll);
    cam.stopObstacleDetection();
    StderrCapture err;
    const ObstacleDetectionResult c = cam.retrieveObstacleDetectionResult();
    EXPECT_EQ(nullptr, c.obstacle_2d_raw);
    EXPECT_EQ(nullptr, c.obstacle_3d_raw);
    EXPECT_EQ(a.camera_height, c.camera_height);
}

// The unit reaches the detector: the camera height comes out in metres.
TYPED_TEST(CameraObstacle, MeasureUnitAndWorkMode) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = 15;
    cam.setObstacleDetectionParameters(p);
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const float millimetres = cam.retrieveObstacleDetectionResult().camera_height;
    // Single 640 x 400 frames of the matcher's depth put the height within
    // about 20 % of the scene's (the RANSAC fit varies from frame to frame):
    // a band of a factor 1.5 either way still tells the units apart by far.
    const float height = RawCameraTesting::sceneLayout().cameraHeight;
    EXPECT_GT(millimetres, height / 1.5f);
    EXPECT_LT(millimetres, height * 1.5f);
    cam.setMeasureUnit(MEASURE_UNIT_METER);
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const float metres = cam.retrieveObstacleDetectionResult().camera_height;
    EXPECT_GT(metres, height / 1000.0f / 1.5f);
    EXPECT_LT(metres, height / 1000.0f * 1.5f);
    // A new work mode restarts detection with the same settings.
    ASSERT_EQ(RESULT_CODE_OK, cam.changeWorkMode(WORK_MODE_MEDIUM));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const Mat<unsigned char> ground = obstacleView(this->c, 3);
    EXPECT_EQ(640, ground.width);
    EXPECT_EQ(400, ground.height);
    EXPECT_EQ(30u, cam.getObstacleDetectionParameters().line_point_number_threshold);
}

// Levelled with an IMU that delivers nothing: the quaternion stays zero,
// the roll 0, and the crops of the canvas equal the unlevelled outputs.
TYPED_TEST(CameraObstacle, LevelledAtRollZeroEqualsPlain) {
    auto& cam = this->c.cam;
    for (RESOLUTION_FPS_MODE mode : {SD400_90FPS, HD800_30FPS}) {
        SCOPED_TRACE(static_cast<int>(mode));
        RawCameraTesting::setSynthetic("clock=virtual;motion=still;imu=silent");
        ASSERT_EQ(RESULT_CODE_OK, this->c.open(mode, WORK_MODE_FAST));
        ASSERT_EQ(RESULT_CODE_OK, startImu(cam));
        ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(true, true));
        ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        for (int type : {0, 8, 10}) {
            const std::vector<float> plain = copyOf(this->c.depth(static_cast<DEPTH_TYPE>(type)));
            EXPECT_TRUE(sameBytes(obstacleDepth(this->c, type), plain)) << type;
        }
        EXPECT_EQ(0.0f, cam.retrieveObstacleDetectionResult().roll);
        cam.close();
    }
}

// At a roll of 10 degrees the corners of the returned window lie outside
// the turned image: no point there (+infinity), no disparity (0); the
// result's roll is the camera's.
TYPED_TEST(CameraObstacle, LevelledCornersHoldNoPoint) {
    auto& cam = this->c.cam;
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;roll=10");
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, startImu(cam));
    // Two seconds of virtual time for the attitude filter.
    GrabParameters viewsOnly = viewerGrab();
    viewsOnly.calc_depth = false;
    for (int i = 0; i < 180; ++i) ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewsOnly));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(true, false));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const ObstacleDetectionResult r = cam.retrieveObstacleDetectionResult();
    EXPECT_NEAR(10.0f * kDegree, std::fabs(r.roll), 0.02f);
    const Mat<float> distance = obstacleDepth(this->c, 0);
    const Mat<float> xyz = obstacleDepth(this->c, 10);
    const Mat<float> disparity = obstacleDepth(this->c, 8);
    ASSERT_EQ(640, distance.width);
    ASSERT_EQ(400, xyz.height);
    for (int corner : {0, 639, 399 * 640, 399 * 640 + 639}) {
        EXPECT_EQ(kInf, distance.data[corner]) << corner;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(kInf, xyz.data[corner * 3 + c]) << corner;
        EXPECT_EQ(0.0f, disparity.data[corner]) << corner;
    }
    // A later start without the IMU reports no roll.
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    EXPECT_EQ(0.0f, cam.retrieveObstacleDetectionResult().roll);
}

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// A camera rolled by 10 degrees, its IMU running for two seconds of virtual
// time, then one frame through levelled obstacle detection (nine-axis or
// six-axis quaternion).
template <typename Camera>
void levelledFrame(Camera& c, RESOLUTION_FPS_MODE mode, bool nineAxis, unsigned int linePoints) {
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;roll=10");
    ASSERT_EQ(RESULT_CODE_OK, c.open(mode, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, startImu(c.cam));
    GrabParameters viewsOnly = viewerGrab();
    viewsOnly.calc_depth = false;
    for (int i = 0; i < 180; ++i) ASSERT_EQ(RESULT_CODE_OK, c.cam.grab(viewsOnly));
    ASSERT_EQ(RESULT_CODE_OK, c.cam.startObstacleDetection(true, nineAxis));
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = linePoints;
    c.cam.setObstacleDetectionParameters(p);
    ASSERT_EQ(RESULT_CODE_OK, c.cam.grab(viewerGrab()));
}

// Slope (rows per column) of the floor's far edges in a ground map: per
// column the first ground row (255) of a run of eight; the median slope
// between columns 16 apart. The boxes cut the edge into pieces at other
// rows, each piece with the floor's slope, so the median ignores the steps.
double floorEdgeSlope(const Mat<unsigned char>& ground) {
    std::vector<int> edge(ground.width, -1);
    for (int x = 0; x < ground.width; ++x)
        for (int y = 0; y + 8 < ground.height; ++y) {
            bool run = true;
            for (int k = 0; k < 8 && run; ++k) run = ground.data[(y + k) * ground.width + x] == 255;
            if (run) {
                edge[x] = y;
                break;
            }
        }
    std::vector<double> slopes;
    for (int x = 0; x + 16 < ground.width; ++x)
        if (edge[x] >= 0 && edge[x + 16] >= 0) slopes.push_back((edge[x + 16] - edge[x]) / 16.0);
    if (slopes.size() < 100) return 1e9;
    std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
    return slopes[slopes.size() / 2];
}

TYPED_TEST(CameraObstacle, LevelledDepthIsTheTurnedPlainDepth) {
    levelledFrame(this->c, SD400_90FPS, true, 15);
    const int w = 640, h = 400, side = 754;
    const double roll = this->c.cam.retrieveObstacleDetectionResult().roll;
    double coeffs[2][3];
    CudaFunctions::getAffineTransformCoefficients(coeffs, w * 0.5, h * 0.5, -roll, 1.0, (side - w) / 2.0,
                                                  (side - h) / 2.0);
    for (int type : {0, 8, 10}) {
        SCOPED_TRACE(type);
        const int ch = type == 10 ? 3 : 1;
        const std::vector<float> plain = copyOf(this->c.depth(static_cast<DEPTH_TYPE>(type)));
        std::vector<float> canvas(size_t(side) * side * ch, type == 8 ? 0.0f : kInf);
        npp_reference::warpAffine(plain.data(), w, h, ch, canvas.data(), side, side, coeffs, 1);
        const std::vector<float> levelled = copyOf(obstacleDepth(this->c, type));
        ASSERT_EQ(size_t(w) * h * ch, levelled.size());
        // The result's roll is a float: a pixel whose source lies within its
        // rounding of a half may take the neighbour.
        size_t differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * ch; ++x) {
                const float want = canvas[(size_t(y) + 177) * side * ch + 57 * ch + x];
                const float got = levelled[size_t(y) * w * ch + x];
                differ += std::memcmp(&want, &got, sizeof(float)) != 0;
            }
        EXPECT_LE(differ, size_t(w) * h * ch / 10000);
    }
}

// Share of the floor that a ground map marks as ground (255): over the
// pixels of the still scene's floor (the rectified left image), carried
// onto the map's grid by the canvas transform c and the window at (x0, y0)
// when the map is levelled (nearest pixels, as the camera turns its
// images).
double floorRecall(const Mat<unsigned char>& ground, const GroundTruth& truth, const double c[2][3], int side, int x0,
                   int y0) {
    const int w = truth.width, h = truth.height;
    std::vector<unsigned char> floor(size_t(w) * h);
    for (size_t i = 0; i < floor.size(); ++i) floor[i] = truth.surface[i] == SURFACE_FLOOR ? 1 : 0;
    std::vector<unsigned char> canvas(size_t(side) * side, 2);  // 2: nothing of the image
    npp_reference::warpAffine(floor.data(), w, h, 1, canvas.data(), side, side, c, 1);
    size_t pixels = 0, marked = 0;
    for (int y = 0; y < ground.height; ++y)
        for (int x = 0; x < ground.width; ++x) {
            if (canvas[size_t(y + y0) * side + x + x0] != 1) continue;
            ++pixels;
            marked += ground.data[size_t(y) * ground.width + x] == 255;
        }
    return pixels > 0 ? double(marked) / pixels : 0.0;
}

// The far edge of the floor is level in the levelled ground map: the roll's
// sign turns the picture the right way (the other sign would tilt it by
// twice the roll). The row-wise ground model finds the rolled floor only in
// part: levelled it marks most of the floor as ground, unlevelled (roll 0
// in the result) clearly less. The edge alone does not tell the two apart:
// where the model's expected disparity meets the far wall's, its map runs
// along a row whatever the roll.
TYPED_TEST(CameraObstacle, LevelledFloorEdgeIsLevel) {
    levelledFrame(this->c, SD400_90FPS, false, 15);
    const int w = 640, h = 400, side = 754;
    const ObstacleDetectionResult r = this->c.cam.retrieveObstacleDetectionResult();
    EXPECT_NEAR(10.0f * kDegree, std::fabs(r.roll), 0.02f);
    const float height = RawCameraTesting::sceneLayout().cameraHeight;
    EXPECT_NEAR(height, r.camera_height, 0.15f * height);
    const double levelled = floorEdgeSlope(obstacleView(this->c, 3));
    EXPECT_LT(std::fabs(std::atan(levelled)), 1.5 * kDegree) << levelled;
    const GroundTruth truth = stillSceneTruth(SD400_90FPS);
    double turn[2][3];
    CudaFunctions::getAffineTransformCoefficients(turn, w * 0.5, h * 0.5, -r.roll, 1.0, (side - w) / 2.0,
                                                  (side - h) / 2.0);
    const double levelledRecall =
        floorRecall(obstacleView(this->c, 3), truth, turn, side, (side - w) / 2, (side - h) / 2);
    ASSERT_EQ(RESULT_CODE_OK, this->c.cam.startObstacleDetection(false, true));
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = 15;
    this->c.cam.setObstacleDetectionParameters(p);
    ASSERT_EQ(RESULT_CODE_OK, this->c.cam.grab(viewerGrab()));
    const double rolled = floorEdgeSlope(obstacleView(this->c, 3));
    const double identity[2][3] = {{1, 0, 0}, {0, 1, 0}};
    const double rolledRecall = floorRecall(obstacleView(this->c, 3), truth, identity, w, 0, 0);
    EXPECT_EQ(0.0f, this->c.cam.retrieveObstacleDetectionResult().roll);
    EXPECT_GT(levelledRecall, 0.8);
    EXPECT_LT(rolledRecall, levelledRecall - 0.1)
        << "floor edge: levelled " << std::atan(levelled) / kDegree << " deg, unlevelled "
        << std::atan(rolled) / kDegree << " deg";
}

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// 1280 x 720, level without the IMU, and rolled by 10 degrees, levelled with
// the IMU: the roll (0, or near the truth), height and pitch within the
// detector's bounds on the matcher's depth, the horizon on the line drawn in
// view 0, and the obstacle points, taken back through the inverse canvas
// transform when levelled, on the boxes of the unlevelled image.
TYPED_TEST(CameraObstacle, EndToEnd1280x720) {
    for (bool levelled : {false, true}) {
        SCOPED_TRACE(levelled);
        if (levelled) {
            levelledFrame(this->c, HD720_60FPS, true, 30);
        } else {
            ASSERT_EQ(RESULT_CODE_OK, this->c.open(HD720_60FPS, WORK_MODE_FAST));
            ASSERT_EQ(RESULT_CODE_OK, this->c.cam.startObstacleDetection(false, true));
            // The 720 rows of the unlevelled image give the CPU matcher's
            // depth fewer line points than the 30 of the default (the
            // canvas's 1468 rows give enough).
            ObstacleDetectionParameters p;
            p.line_point_number_threshold = 15;
            this->c.cam.setObstacleDetectionParameters(p);
            ASSERT_EQ(RESULT_CODE_OK, this->c.cam.grab(viewerGrab()));
        }
        const GroundTruth truth = stillSceneTruth(HD720_60FPS);
        const SceneLayout layout = RawCameraTesting::sceneLayout();
        const ObstacleDetectionResult r = this->c.cam.retrieveObstacleDetectionResult();
        const int w = 1280, h = 720, side = 1468;
        if (levelled)
            EXPECT_NEAR(10.0f * kDegree, std::fabs(r.roll), 0.02f);
        else
            EXPECT_EQ(0.0f, r.roll);
        EXPECT_NEAR(layout.cameraHeight, r.camera_height, 0.10f * layout.cameraHeight);
        EXPECT_NEAR(-layout.cameraPitch, r.camera_pitch, 2.0f * kDegree);

        const Mat<unsigned char> view = obstacleView(this->c, 0);
        ASSERT_TRUE(std::isfinite(r.horizontal_point));
        const int row = static_cast<int>(r.horizontal_point);
        ASSERT_GE(row, 0);
        ASSERT_LT(row, h);
        int onLine = 0;
        for (int x = 0; x < w; ++x) onLine += view.data[(size_t(row) * w + x) * 4 + 1] == 200;
        EXPECT_GT(onLine, w * 9 / 10) << "row " << row;

        // Unlevelled, the transform is the identity.
        double c[2][3] = {{1, 0, 0}, {0, 1, 0}};
        if (levelled)
            CudaFunctions::getAffineTransformCoefficients(c, w * 0.5, h * 0.5, -r.roll, 1.0, (side - w) / 2.0,
                                                          (side - h) / 2.0);
        const int x0 = levelled ? 94 : 0, y0 = levelled ? 374 : 0;
        const double det = c[0][0] * c[1][1] - c[0][1] * c[1][0];
        int onBox[3] = {}, elsewhere = 0;
        for (const Size2_<int>& p : r.obstacle_2d) {
            const double qx = p.x + x0 - c[0][2], qy = p.y + y0 - c[1][2];
            const int u = static_cast<int>(std::lround((c[1][1] * qx - c[0][1] * qy) / det));
            const int v = static_cast<int>(std::lround((-c[1][0] * qx + c[0][0] * qy) / det));
            int box = -1;
            for (int dy = -2; dy <= 2 && box < 0; ++dy)
                for (int dx = -2; dx <= 2 && box < 0; ++dx) {
                    const int x = u + dx, y = v + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const int s = truth.surface[size_t(y) * w + x];
                    if (s >= SURFACE_BOX0 && s <= SURFACE_BOX2) box = s - SURFACE_BOX0;
                }
            if (box >= 0)
                ++onBox[box];
            else
                ++elsewhere;
        }
        std::printf("%s 1280 x 720: roll %.4f, height %.1f, pitch %.2f deg, points on boxes %d %d %d, elsewhere %d\n",
                    levelled ? "levelled" : "level", r.roll, r.camera_height, r.camera_pitch / kDegree, onBox[0],
                    onBox[1], onBox[2], elsewhere);
        for (int b = 0; b < 3; ++b) EXPECT_GT(onBox[b], 20) << "box " << b;
        this->c.cam.close();
    }
}

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// The nine-axis setting chooses the attitude the camera library computes
// (nine-axis quaternion for true, six-axis for false) and the one the frame's
// roll comes from: that of the newest sample not later than the frame.
TYPED_TEST(CameraObstacle, NineAxisSettingChoosesTheQuaternion) {
    auto& cam = this->c.cam;
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;roll=10");
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, startImu(cam));
    for (bool nineAxis : {true, false, true}) {
        SCOPED_TRACE(nineAxis);
        ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(true, nineAxis));
        cam.retrieveIMUData();  // samples fused before this start
        for (int i = 0; i < 3; ++i) ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        const std::vector<imu::IMUData> samples = cam.retrieveIMUData();
        const float frameTime = cam.getCurrentFrameTimeCode();
        const imu::IMUData* used = nullptr;
        for (const imu::IMUData& s : samples)
            if (s.timestamp <= frameTime) used = &s;
        ASSERT_NE(nullptr, used);
        const float* chosen = nineAxis ? used->quaternion_9axis : used->quaternion;
        const float* other = nineAxis ? used->quaternion : used->quaternion_9axis;
        double norm = 0;
        for (int i = 0; i < 4; ++i) {
            norm += double(chosen[i]) * chosen[i];
            EXPECT_EQ(0.0f, other[i]) << i;
        }
        EXPECT_NEAR(1.0, norm, 1e-3);
        const ObstacleDetectionResult r = cam.retrieveObstacleDetectionResult();
        EXPECT_EQ(static_cast<float>(camera::rollFromQuaternion(chosen)), r.roll);
        EXPECT_NEAR(10.0f * kDegree, std::fabs(r.roll), 0.02f);
    }
}

// A recording of the still scene as a camera turned by 180 degrees takes it:
// each eye the other eye's rectified view of the synthetic camera, turned,
// with the flipped rectified block (no distortion, no turn between the eyes),
// and an IMU sidecar at the level attitude (roll 0). With flip set, the
// camera objects see the scene upright again, ground included.
const std::string& upsideDownRecording() {
    static std::string path;
    if (!path.empty()) return path;
    const int w = 640, h = 400, frames = 3;
    useStillSyntheticCamera();
    StereoCamera source;
    EXPECT_EQ(RESULT_CODE_OK, source.open(SD400_90FPS, 0, WORK_MODE_FAST, true));
    EXPECT_EQ(RESULT_CODE_OK, source.grab(viewerGrab()));
    const Mat<unsigned char> leftView = source.retrieveView(VIEW_TYPE_LEFT);
    const std::vector<unsigned char> left = copyOf(leftView);
    const std::vector<unsigned char> right = copyOf(source.retrieveView(VIEW_TYPE_RIGHT));
    const int c = leftView.channels;
    EXPECT_GE(c, 3);
    StereoParameters p = camera::flippedBlock(source.getStereoParameters(true), w, h);
    p.unit = 1.0f;
    source.close();
    package::CalibrationData data{};
    stereoParametersToCalibrationData(&data, p, 1, 26, 1, 1, 0.0f);
    static const kav_test::ScopedTempDir dir("kav_camera_upside_down");  // the process keeps the recording
    const std::string kav = dir.file("upside_down.kav");
    unsigned char hardware[4] = {1, 0, 0, 0};
    KavWriter writer(0, PRODUCT_NAME_VISTREL_P1, hardware, 1234);
    EXPECT_EQ(0, writer.init(kav.c_str(), w, h, 3, SIDE_BOTH, 30.0f, LENS_TYPE_NORMAL, data,
                             COMPRESS_ALGORITHM_ZSTD, -1));
    std::vector<unsigned char> frame(size_t(2) * w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w; ++x) {
            const std::vector<unsigned char>& eye = x < w ? right : left;
            const size_t from = (size_t(h - 1 - y) * w + (w - 1 - x % w)) * c;
            std::memcpy(&frame[(size_t(y) * 2 * w + x) * 3], &eye[from], 3);
        }
    imu::IMUWriter imuWriter(1234, PRODUCT_NAME_VISTREL_P1, hardware, imu::IMUParameters{});
    EXPECT_EQ(0, imuWriter.init((kav.substr(0, kav.size() - 4) + ".imu").c_str()));
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(0, writer.record(frame.data(), f, f / 30.0f, 10.0f));
        imu::IMUData level{};
        level.timestamp = f / 30.0f;
        level.quaternion[3] = level.quaternion_9axis[3] = 1.0f;
        EXPECT_EQ(0, imuWriter.record(std::vector<imu::IMUData>{level}, f));
    }
    EXPECT_EQ(0, writer.end());
    EXPECT_EQ(0, imuWriter.end());
    path = kav;
    return path;
}

// The detector's block shows in the pitch it reports, -atan((cy - horizon) /
// fy) with the horizon as a row of the detector's image. On the turned
// camera's recording with flip set, a flip change, and a unit change with the
// flip set, while running hand the detector the flipped block: levelled, the
// rectified flipped block moved onto the canvas; else the rectified flipped
// block itself. Metres give the camera height in metres.
TYPED_TEST(CameraObstacle, FlipAndUnitChangesHandTheFlippedBlock) {
    auto& cam = this->c.cam;
    const std::string path = upsideDownRecording();
    const int h = 400, side = 754, y0 = 177;
    for (bool levelled : {false, true}) {
        SCOPED_TRACE(levelled);
        ASSERT_EQ(RESULT_CODE_OK, this->c.open(path.c_str(), WORK_MODE_FAST));
        ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(levelled, true));
        ObstacleDetectionParameters p;
        p.line_point_number_threshold = 15;
        cam.setObstacleDetectionParameters(p);
        const StereoParameters plain = cam.getStereoParameters(true);
        cam.setFlip(true);
        const StereoParameters flipped = cam.getStereoParameters(true);
        const float shift = levelled ? -h * 0.5f + side * 0.5f : 0.0f;
        const float cy = flipped.left_cy + shift;
        // The pitch tells the blocks apart: their principal points differ.
        ASSERT_GT(std::fabs(cy - (plain.left_cy + shift)), 0.1f);
        float height[2] = {};
        for (MEASURE_UNIT unit : {MEASURE_UNIT_MILLIMETER, MEASURE_UNIT_METER}) {
            SCOPED_TRACE(static_cast<int>(unit));
            if (unit == MEASURE_UNIT_METER) cam.setMeasureUnit(unit);
            ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
            const ObstacleDetectionResult r = cam.retrieveObstacleDetectionResult();
            ASSERT_TRUE(std::isfinite(r.horizontal_point));
            const float row = r.horizontal_point + (levelled ? y0 : 0);
            EXPECT_NEAR(-std::atan((cy - row) / flipped.left_fy), r.camera_pitch, 1e-5f)
                << "cy " << cy << " horizon " << row;
            height[unit == MEASURE_UNIT_METER] = r.camera_height;
        }
        // Frames differ a little (the ground fit samples at random): a factor
        // 1.5 either way still tells the units apart by far.
        const float truth = RawCameraTesting::sceneLayout().cameraHeight;
        EXPECT_NEAR(truth, height[0], 0.2f * truth);
        EXPECT_GT(height[1], height[0] / 1000.0f / 1.5f);
        EXPECT_LT(height[1], height[0] / 1000.0f * 1.5f);
        cam.setMeasureUnit(MEASURE_UNIT_MILLIMETER);
        cam.setFlip(false);
        cam.close();
    }
}

// A distance setter that succeeds while detection runs hands the stixel map
// the depth generator's new range; a refused one leaves the stixel map's
// range as it was. The camera's stixel views equal those of a stixel map with
// the expected range run on the same frame's left view, distance and ground
// map.
TYPED_TEST(CameraObstacle, DistanceSettersReachTheStixelMap) {
    auto& cam = this->c.cam;
    const int w = 640, h = 400;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    const float min0 = cam.getDistanceMinValue(), max0 = cam.getDistanceMaxValue();
    struct Case {
        const char* name;
        bool maximum;  // which setter
        float value;
        bool accepted;
    };
    const Case cases[] = {
        {"maximum lowered", true, min0 + 0.3f * (max0 - min0), true},
        {"minimum raised", false, min0 + 0.2f * (max0 - min0), true},
        {"minimum above the maximum", false, max0 + 1.0f, false},
        {"maximum below the minimum", true, min0 - 1.0f, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
        ObstacleDetectionParameters p;
        p.line_point_number_threshold = 15;
        cam.setObstacleDetectionParameters(p);
        {
            StderrCapture err;
            EXPECT_EQ(k.accepted, k.maximum ? cam.setDistanceMaxValue(k.value) : cam.setDistanceMinValue(k.value));
        }
        ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        std::vector<unsigned char> left = copyOf(this->c.view(VIEW_TYPE_LEFT));
        std::vector<float> distance = copyOf(this->c.depth(DEPTH_TYPE_DISTANCE_Z));
        std::vector<unsigned char> ground = copyOf(obstacleView(this->c, 3));
        ASSERT_EQ(size_t(w) * h * 4, left.size());
        ASSERT_EQ(size_t(w) * h, ground.size());
        auto stixelViews = [&](float lo, float hi) {
            Stixels reference(w, h, lo, hi);
            reference.init();
            reference.execute(Mat<unsigned char>{left.data(), w, h, 4, MAT_TYPE_CPU},
                              Mat<float>{distance.data(), w, h, 1, MAT_TYPE_CPU},
                              Mat<unsigned char>{ground.data(), w, h, 1, MAT_TYPE_CPU});
            return std::vector<std::vector<unsigned char>>{
                copyOf(reference.retrieveStixelsView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS)),
                copyOf(reference.retrieveStixelsView(OBSTACLE_VIEW_TYPE_STIXELS))};
        };
        const float lo = !k.accepted || k.maximum ? min0 : k.value;
        const float hi = k.accepted && k.maximum ? k.value : max0;
        const auto expected = stixelViews(lo, hi);
        // The range shows in the views.
        if (k.accepted) {
            ASSERT_TRUE(stixelViews(min0, max0)[1] != expected[1]) << min0 << " " << max0;
        }
        EXPECT_TRUE(sameBytes(obstacleView(this->c, 4), expected[0]));
        EXPECT_TRUE(sameBytes(obstacleView(this->c, 5), expected[1]));
        ASSERT_TRUE(cam.setDistanceMaxValue(max0));
        ASSERT_TRUE(cam.setDistanceMinValue(min0));
    }
}

// Levelled at 1280 x 720 (roll 0, the IMU delivering nothing): views 0, 1, 3,
// 4 and 5 are 1280 x 720 windows of the canvas, the top view keeps the
// detector's size. The window starts at column 94 and row 374: there the
// left canvas holds the unlevelled left view, so view 1 (the left image over
// the ground colour) equals a stixel map's view 1 from the unlevelled left
// view and the returned ground map and distance.
TYPED_TEST(CameraObstacle, LevelledViewsAreCanvasWindows) {
    auto& cam = this->c.cam;
    const int w = 1280, h = 720;
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;imu=silent");
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(HD720_60FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, startImu(cam));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const Mat<unsigned char> plainTop = obstacleView(this->c, 2);
    const int topWidth = plainTop.width, topHeight = plainTop.height;
    ASSERT_GT(topWidth, 0);
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(true, true));
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = 15;
    cam.setObstacleDetectionParameters(p);
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    for (int view : {0, 1, 3, 4, 5}) {
        const Mat<unsigned char> m = obstacleView(this->c, view);
        EXPECT_EQ(w, m.width) << view;
        EXPECT_EQ(h, m.height) << view;
        EXPECT_EQ(view == 3 ? 1 : 4, m.channels) << view;
    }
    const Mat<unsigned char> top = obstacleView(this->c, 2);
    EXPECT_EQ(topWidth, top.width);
    EXPECT_EQ(topHeight, top.height);

    std::vector<unsigned char> left = copyOf(this->c.view(VIEW_TYPE_LEFT));
    std::vector<float> distance = copyOf(obstacleDepth(this->c, 0));
    std::vector<unsigned char> ground = copyOf(obstacleView(this->c, 3));
    ASSERT_EQ(size_t(w) * h * 4, left.size());
    size_t groundPixels = 0;
    for (unsigned char g : ground) groundPixels += g == 255;
    ASSERT_GT(groundPixels, size_t(w) * h / 10);
    Stixels reference(w, h, cam.getDistanceMinValue(), cam.getDistanceMaxValue());
    reference.init();
    reference.execute(Mat<unsigned char>{left.data(), w, h, 4, MAT_TYPE_CPU},
                      Mat<float>{distance.data(), w, h, 1, MAT_TYPE_CPU},
                      Mat<unsigned char>{ground.data(), w, h, 1, MAT_TYPE_CPU});
    EXPECT_TRUE(sameBytes(obstacleView(this->c, 1),
                          copyOf(reference.retrieveStixelsView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND))));
}

// Every field of the three parameter records reaches its engine argument
// for argument and comes back from it: records whose fields all differ from
// each other and from the defaults, so that no two arguments can change
// places unnoticed.
TYPED_TEST(CameraObstacle, ParameterRecordsRoundTrip) {
    auto& cam = this->c.cam;
    ASSERT_EQ(RESULT_CODE_OK, this->c.open(SD400_90FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    ObstacleDetectionParameters d;
    d.line_point_number_threshold = 15;
    d.v_disparity_threshold = 33;
    d.groundmap_a = 0.007f;
    d.groundmap_b = 0.002f;
    d.object_max_height_to_ground = 1200.0f;
    d.object_min_width = 35.0f;
    d.object_max_step = 45.0f;
    cam.setObstacleDetectionParameters(d);
    const ObstacleDetectionParameters gd = cam.getObstacleDetectionParameters();
    EXPECT_EQ(15u, gd.line_point_number_threshold);
    EXPECT_EQ(33, gd.v_disparity_threshold);
    const float detection[5] = {gd.groundmap_a, gd.groundmap_b, gd.object_max_height_to_ground,
                                gd.object_min_width, gd.object_max_step};
    const float wantDetection[5] = {0.007f, 0.002f, 1200.0f, 35.0f, 45.0f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wantDetection[i], detection[i]) << i;

    ObstacleDetectionTopViewParameters t;
    t.side_range = 800.0f;
    t.top_view_half_width = 1500.0f;
    t.top_view_min_distance = 300.0f;
    t.top_view_max_distance = 4500.0f;
    t.top_view_scale = 0.2f;
    t.color_near = 600.0f;
    t.color_mid = 1200.0f;
    t.color_far = 2800.0f;
    cam.setObstacleDetectionTopViewParameters(t);
    const ObstacleDetectionTopViewParameters gt = cam.getObstacleDetectionTopViewParameters();
    const float top[8] = {gt.side_range,    gt.top_view_half_width, gt.top_view_min_distance, gt.top_view_max_distance,
                          gt.top_view_scale, gt.color_near,         gt.color_mid,             gt.color_far};
    const float wantTop[8] = {800.0f, 1500.0f, 300.0f, 4500.0f, 0.2f, 600.0f, 1200.0f, 2800.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(wantTop[i], top[i]) << i;

    ObstacleDetectionStixelsParameters x;
    x.unit_width = 6;
    x.unit_min_height = 7;
    x.margin1 = 2;
    x.margin2 = 3;
    x.color_step = 8;
    cam.setObstacleDetectionStixelsParameters(x);
    const ObstacleDetectionStixelsParameters gx = cam.getObstacleDetectionStixelsParameters();
    const int stixels[5] = {gx.unit_width, gx.unit_min_height, gx.margin1, gx.margin2, gx.color_step};
    const int wantStixels[5] = {6, 7, 2, 3, 8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wantStixels[i], stixels[i]) << i;

    // The records work the next frame. The top view has the record's size
    // (2 x 1500 x 0.2 by (4500 - 300) x 0.2), grey rows at the three colour
    // distances (840 - (distance - 300) x 0.2: 340, 660, 780) and grey
    // columns at the side range (300 -/+ 800 x 0.2); the stixel map draws as
    // one given the same record and the frame's left view, distance and
    // ground map.
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const Mat<unsigned char> topView = obstacleView(this->c, 2);
    ASSERT_EQ(600, topView.width);
    ASSERT_EQ(840, topView.height);
    ASSERT_EQ(4, topView.channels);
    auto grey = [&](int x, int y) {
        const unsigned char* q = topView.data + (size_t(y) * topView.width + x) * 4;
        return q[0] == 128 && q[1] == 128 && q[2] == 128 && q[3] == 255;
    };
    for (int row : {340, 660, 780}) {
        int n = 0;
        for (int x = 0; x < topView.width; ++x) n += grey(x, row);
        EXPECT_GT(n, topView.width / 2) << "row " << row;
    }
    for (int column : {140, 460}) {
        int n = 0;
        for (int y = 0; y < topView.height; ++y) n += grey(column, y);
        EXPECT_GT(n, topView.height / 2) << "column " << column;
    }
    const int w = 640, h = 400;
    std::vector<unsigned char> left = copyOf(this->c.view(VIEW_TYPE_LEFT));
    std::vector<float> distance = copyOf(obstacleDepth(this->c, 0));
    std::vector<unsigned char> ground = copyOf(obstacleView(this->c, 3));
    ASSERT_EQ(size_t(w) * h * 4, left.size());
    // Obstacle pixels, so that the stixels show.
    ASSERT_GT(std::count(ground.begin(), ground.end(), 0), w * h / 10);
    Stixels reference(w, h, cam.getDistanceMinValue(), cam.getDistanceMaxValue());
    reference.init();
    reference.set_unit_width(6);
    reference.set_unit_min_height(7);
    reference.set_margin(2, 3);
    reference.set_color_step(8);
    reference.execute(Mat<unsigned char>{left.data(), w, h, 4, MAT_TYPE_CPU},
                      Mat<float>{distance.data(), w, h, 1, MAT_TYPE_CPU},
                      Mat<unsigned char>{ground.data(), w, h, 1, MAT_TYPE_CPU});
    for (int view : {1, 4, 5})
        EXPECT_TRUE(sameBytes(obstacleView(this->c, view),
                              copyOf(reference.retrieveStixelsView(static_cast<OBSTACLE_VIEW_TYPE>(view)))))
            << view;
}

}  // namespace
}  // namespace cameratest
