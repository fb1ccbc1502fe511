// The obstacle stage's shared rules: the roll of a quaternion, the canvas
// geometry, the IMU sample a frame uses and the result moved into the
// returned window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Camera/camera_obstacle_rules.h"

namespace kav {
namespace tovi {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.14159265358979323846;

struct Quaternion {
    double x, y, z, w;
};

Quaternion about(int axis, double angle) {
    Quaternion q{0, 0, 0, std::cos(angle / 2)};
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(angle / 2);
    return q;
}

Quaternion operator*(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

double rollOf(const Quaternion& q) {
    const float f[4] = {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
                        static_cast<float>(q.w)};
    return camera::rollFromQuaternion(f);
}

TEST(CameraObstacleRules, RollOfWorkedQuaternions) {
    const float identity[4] = {0, 0, 0, 1};
    EXPECT_EQ(0.0, camera::rollFromQuaternion(identity));
    const float zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(0.0, camera::rollFromQuaternion(zero));
    EXPECT_NEAR(0.3, rollOf(about(2, 0.3)), 1e-6);
    EXPECT_NEAR(-0.3, rollOf(about(2, -0.3)), 1e-6);
    EXPECT_NEAR(2.0 - kPi, rollOf(about(2, 2.0)), 1e-6);
}

// The roll of Ry(a) Rx(b) Rz(c) is c, whatever the heading a and for pitches
// b within 60 degrees.
TEST(CameraObstacleRules, RollIsTheThirdEulerAngle) {
    const double degree = kPi / 180;
    for (double a : {-150.0, -30.0, 0.0, 20.0, 170.0})
        for (double b : {-60.0, -10.0, 0.0, 45.0, 60.0})
            for (double c : {-80.0, -10.0, 0.0, 10.0, 85.0}) {
                const Quaternion q = about(1, a * degree) * about(0, b * degree) * about(2, c * degree);
                EXPECT_NEAR(c * degree, rollOf(q), 1e-5) << a << " " << b << " " << c;
            }
}

TEST(CameraObstacleRules, CanvasGeometry) {
    struct Case {
        int w, h, side, x, y;
    };
    for (const Case& k : {Case{1280, 720, 1468, 94, 374}, Case{640, 400, 754, 57, 177}, Case{1280, 800, 1509, 114, 354}}) {
        EXPECT_EQ(k.side, camera::canvasSide(k.w, k.h));
        EXPECT_EQ(k.x, camera::windowX(k.side, k.w));
        EXPECT_EQ(k.y, camera::windowY(k.side, k.h));
    }
    // The transform keeps the half pixel; the window starts at the integer.
    const camera::CanvasTransform t = camera::canvasTransform(1280, 800, 1509, 0.25);
    EXPECT_EQ(114.5, t.shiftX);
    EXPECT_EQ(354.5, t.shiftY);
    EXPECT_EQ(-0.25, t.angle);
    EXPECT_EQ(640.0, t.centerX);
    EXPECT_EQ(400.0, t.centerY);
}

TEST(CameraObstacleRules, CanvasBlockMovesPrincipalPoints) {
    StereoParameters p{};
    p.left_cx = 640.5f;
    p.left_cy = 360.25f;
    p.right_cx = 630.0f;
    p.right_cy = 361.0f;
    p.left_fx = 700.0f;
    const StereoParameters c = camera::canvasBlock(p, 1280, 720, 1468);
    EXPECT_EQ(640.5f - 640.0f + 734.0f, c.left_cx);
    EXPECT_EQ(360.25f - 360.0f + 734.0f, c.left_cy);
    EXPECT_EQ(630.0f + 94.0f, c.right_cx);
    EXPECT_EQ(361.0f + 374.0f, c.right_cy);
    EXPECT_EQ(700.0f, c.left_fx);
}

imu::IMUData sample(float t, float six, float nine) {
    imu::IMUData s{};
    s.timestamp = t;
    for (int i = 0; i < 4; ++i) {
        s.quaternion[i] = six + i;
        s.quaternion_9axis[i] = nine + i;
    }
    return s;
}

TEST(CameraObstacleRules, ImuSampleOfAFrame) {
    const std::vector<imu::IMUData> samples = {sample(1.0f, 10, 20), sample(2.0f, 30, 40), sample(3.0f, 50, 60)};
    float q[4] = {7, 7, 7, 7};
    // The newest sample not later than the frame; six- or nine-axis.
    ASSERT_TRUE(camera::chooseQuaternion(samples, 2.5f, false, q));
    EXPECT_EQ(30.0f, q[0]);
    EXPECT_EQ(33.0f, q[3]);
    ASSERT_TRUE(camera::chooseQuaternion(samples, 2.0f, true, q));
    EXPECT_EQ(40.0f, q[0]);
    // All later, or none: the previous quaternion stays.
    EXPECT_FALSE(camera::chooseQuaternion(samples, 0.5f, true, q));
    EXPECT_EQ(40.0f, q[0]);
    EXPECT_FALSE(camera::chooseQuaternion({}, 5.0f, true, q));
    EXPECT_EQ(43.0f, q[3]);
}

// A damaged sample (a recording replays what it holds) would give a NaN roll
// and NaN warp coefficients: it does not qualify, an older one does.
TEST(CameraObstacleRules, NonFiniteQuaternionDoesNotQualify) {
    std::vector<imu::IMUData> samples = {sample(1.0f, 10, 20), sample(2.0f, 30, 40)};
    samples[1].quaternion_9axis[2] = std::numeric_limits<float>::quiet_NaN();
    samples[1].quaternion[3] = kInf;
    float q[4] = {};
    ASSERT_TRUE(camera::chooseQuaternion(samples, 2.0f, true, q));
    EXPECT_EQ(20.0f, q[0]);
    ASSERT_TRUE(camera::chooseQuaternion(samples, 2.0f, false, q));
    EXPECT_EQ(10.0f, q[0]);
    samples.resize(1);
    samples[0].quaternion[0] = std::numeric_limits<float>::quiet_NaN();
    q[0] = 5.0f;
    EXPECT_FALSE(camera::chooseQuaternion(samples, 2.0f, false, q));
    EXPECT_EQ(5.0f, q[0]);
}

// 1280 x 720 on a 1468 canvas: window at (94, 374).
TEST(CameraObstacleRules, ResultMovedIntoTheWindow) {
    ObstacleDetectionResult r = camera::initialResult();
    r.horizontal_point = 500.0f;
    r.obstacle_2d = {{100, 400}, {90, 400}, {1373, 1093}, {1374, 500}, {500, 373}};
    r.obstacle_3d = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};
    std::vector<Size2_<int>> columns(1280, Size2_<int>{0, 700});
    columns[0] = {94, 374};
    columns[1] = {95, 1467};
    columns[2] = {96, 10};
    columns[3] = {97, 1093};
    camera::moveResultToWindow(r, columns.data(), 94, 374, 1280, 720);
    ASSERT_EQ(2u, r.obstacle_2d.size());
    EXPECT_EQ(6, r.obstacle_2d[0].x);
    EXPECT_EQ(26, r.obstacle_2d[0].y);
    EXPECT_EQ(1279, r.obstacle_2d[1].x);
    EXPECT_EQ(719, r.obstacle_2d[1].y);
    ASSERT_EQ(2u, r.obstacle_3d.size());
    EXPECT_EQ(1.0f, r.obstacle_3d[0].x);
    EXPECT_EQ(3.0f, r.obstacle_3d[1].z);
    // Rows below the window: the bottom row (no obstacle); above it: row 0.
    EXPECT_EQ(0, columns[0].x);
    EXPECT_EQ(0, columns[0].y);
    EXPECT_EQ(719, columns[1].y);
    EXPECT_EQ(0, columns[2].y);
    EXPECT_EQ(719, columns[3].y);
    // The horizon is a row of the returned window too.
    EXPECT_EQ(126.0f, r.horizontal_point);
    r.horizontal_point = kInf;
    camera::moveResultToWindow(r, nullptr, 94, 374, 1280, 720);
    EXPECT_EQ(kInf, r.horizontal_point);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
