// Rectification set-up and Q of the calibration library stand-in: Q's layout
// and its invalid form, the rectified block and maps against OpenCV's own
// rectification, and the results for calibrations that cannot be rectified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "kav/pre_calibration.h"
#include "precalibration/made_up_calibration.h"

namespace {

using kav::tovi::LENS_TYPE;
using kav::tovi::LENS_TYPE_FISHEYE;
using kav::tovi::LENS_TYPE_NORMAL;
using kav::tovi::PreCalibration;
using kav::tovi::StereoParameters;
using test_calibration::madeUpCalibration;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Q of a block that measures nothing: every disparity lies at infinity.
const float kInvalidQ[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

// Both eyes share one focal length (fx and fy), one centre and no distortion, and differ only by
// tx. Everything else stays 0 from p{}.
StereoParameters rectifiedBlock(float fx, float cx, float cy, float tx, float unit) {
    StereoParameters p{};
    p.left_fx = p.left_fy = p.right_fx = p.right_fy = fx;
    p.left_cx = p.right_cx = cx;
    p.left_cy = p.right_cy = cy;
    p.tx = tx;
    p.unit = unit;
    return p;
}

void expectQ(const float* q, const float* expected) {
    // Compared exactly, element by element, so a sign or a rounding difference fails.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], expected[i]) << "Q[" << i << "]";
}

struct QCase {
    float tx, unit;
    float disparity, distance;  // Z = Q[11] / (d Q[14])
};

TEST(ReprojectCoefficients, LayoutUnitAndDistance) {
    // fx 600, baseline 60 mm: a disparity of 30 lies 1200 mm away, 1.2 m
    // with the unit 1000; the sign of tx does not matter.
    const QCase cases[] = {{-60.0f, 1.0f, 30.0f, 1200.0f},
                           {60.0f, 1.0f, 30.0f, 1200.0f},
                           {-60.0f, 1000.0f, 30.0f, 1.2f},
                           {-120.0f, 1.0f, 60.0f, 1200.0f}};
    for (const QCase& c : cases) {
        float q[16];
        // Every byte of q is set to 0x7f beforehand, so the exact comparison below catches any
        // element left unwritten.
        std::memset(q, 0x7f, sizeof(q));
        ASSERT_EQ(PreCalibration::getReprojectImageTo3DCoefficients(q, rectifiedBlock(600.0f, 320.5f, 200.25f, c.tx, c.unit)),
                  0);
        // Q[3] and Q[7] are minus the centre, Q[11] is fx, and Q[14] is unit over |tx|. For tx -60
        // and unit 1, Q[14] is 1/60, and a disparity of 30 gives Z = 600 / (30 / 60) = 1200. With
        // unit 1000, Q[14] is 1000/60 and Z is 1.2.
        const float expected[16] = {1, 0, 0, -320.5f, 0, 1, 0, -200.25f, 0, 0, 0, 600.0f,
                                    0, 0, c.unit / std::fabs(c.tx), 0};
        SCOPED_TRACE(testing::Message() << "tx " << c.tx << ", unit " << c.unit);
        expectQ(q, expected);
        EXPECT_FLOAT_EQ(q[11] / (c.disparity * q[14]), c.distance);
    }
}

TEST(ReprojectCoefficients, BlocksThatMeasureNothingGiveTheInvalidQ) {
    struct Case {
        const char* what;
        float fx, tx, unit;
    };
    const Case cases[] = {
        {"fx 0", 0.0f, -60.0f, 1.0f},       {"fx negative", -600.0f, -60.0f, 1.0f},
        {"fx NaN", kNaN, -60.0f, 1.0f},      {"fx infinite", kInf, -60.0f, 1.0f},
        {"tx 0", 600.0f, 0.0f, 1.0f},        {"tx NaN", 600.0f, kNaN, 1.0f},
        {"tx infinite", 600.0f, -kInf, 1.0f}, {"unit 0", 600.0f, -60.0f, 0.0f},
        {"unit negative", 600.0f, -60.0f, -1.0f}, {"unit NaN", 600.0f, -60.0f, kNaN},
        {"unit infinite", 600.0f, -60.0f, kInf}, {"unit / |tx| overflows", 600.0f, -1e-38f, 1000.0f},
    };
    for (const Case& c : cases) {
        float q[16];
        std::memset(q, 0x7f, sizeof(q));
        EXPECT_EQ(PreCalibration::getReprojectImageTo3DCoefficients(q, rectifiedBlock(c.fx, 320.0f, 200.0f, c.tx, c.unit)),
                  -1)
            << c.what;
        SCOPED_TRACE(c.what);
        // The invalid Q must be written even though the call fails.
        expectQ(q, kInvalidQ);
    }
    // A null Q buffer gives -1.
    EXPECT_EQ(PreCalibration::getReprojectImageTo3DCoefficients(nullptr, rectifiedBlock(600, 320, 200, -60, 1)), -1);
}

// Caller's buffers for one rectification, filled with a sentinel.
struct Outputs {
    // width and height are public so that a case can pass a size other than the size the buffers
    // were made with.
    int width, height;
    std::vector<float> maps[4];
    float q[16];
    StereoParameters block;

    Outputs(int w, int h) : width(w), height(h) {
        // Four maps of w * h floats, in this order: left x, left y, right x, right y.
        for (auto& m : maps) m.assign(static_cast<size_t>(w) * h, -7.0f);
        std::fill(q, q + 16, -7.0f);
        // The block is filled byte by byte with 0x55, so a test can tell which fields were
        // written.
        std::memset(&block, 0x55, sizeof(block));
    }
    int run(const StereoParameters& raw, LENS_TYPE lens) {
        return PreCalibration::preCalibrationFromStereoParameter(&block, maps[0].data(), maps[1].data(), maps[2].data(),
                                                                 maps[3].data(), q, width, height, raw, lens);
    }
};

// OpenCV's own rectification of the same (float) calibration in double.
struct OpenCvRectification {
    cv::Mat P1, P2, maps[4];
    // The float calibration fields are widened to double, the rotation vector becomes a matrix
    // through cv::Rodrigues, and both rectifications use CALIB_ZERO_DISPARITY and the raw image
    // size as the new size.
    OpenCvRectification(const StereoParameters& p, LENS_TYPE lens, int w, int h) {
        const cv::Matx33d K1(p.left_fx, 0, p.left_cx, 0, p.left_fy, p.left_cy, 0, 0, 1);
        const cv::Matx33d K2(p.right_fx, 0, p.right_cx, 0, p.right_fy, p.right_cy, 0, 0, 1);
        cv::Matx33d R;
        cv::Rodrigues(cv::Vec3d(p.rx, p.ry, p.rz), R);
        const cv::Vec3d T(p.tx, p.ty, p.tz);
        const cv::Size size(w, h);
        cv::Mat R1, R2, Q;
        if (lens == LENS_TYPE_NORMAL) {
            const cv::Mat D1 = (cv::Mat_<double>(1, 5) << p.left_d1, p.left_d2, p.left_d3, p.left_d4, p.left_d5);
            const cv::Mat D2 = (cv::Mat_<double>(1, 5) << p.right_d1, p.right_d2, p.right_d3, p.right_d4, p.right_d5);
            // alpha 0.0 for the NORMAL model.
            cv::stereoRectify(K1, D1, K2, D2, size, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, 0.0, size);
            cv::initUndistortRectifyMap(K1, D1, R1, P1, size, CV_32FC1, maps[0], maps[1]);
            cv::initUndistortRectifyMap(K2, D2, R2, P2, size, CV_32FC1, maps[2], maps[3]);
        } else {
            const cv::Mat D1 = (cv::Mat_<double>(4, 1) << p.left_d1, p.left_d2, p.left_d3, p.left_d4);
            const cv::Mat D2 = (cv::Mat_<double>(4, 1) << p.right_d1, p.right_d2, p.right_d3, p.right_d4);
            // Balance 0.0 and fov scale 1.0 for the fisheye model.
            cv::fisheye::stereoRectify(K1, D1, K2, D2, size, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, size,
                                       0.0, 1.0);
            cv::fisheye::initUndistortRectifyMap(K1, D1, R1, P1, size, CV_32FC1, maps[0], maps[1]);
            cv::fisheye::initUndistortRectifyMap(K2, D2, R2, P2, size, CV_32FC1, maps[2], maps[3]);
        }
    }
};

class Rectification : public testing::TestWithParam<LENS_TYPE> {};

TEST_P(Rectification, BlockMapsAndQAreOpenCvsRectification) {
    const LENS_TYPE lens = GetParam();
    const int w = 320, h = 200;
    // Unit 1000, which the rectified block must carry through unchanged.
    const StereoParameters raw = madeUpCalibration(w, h, lens, 1000.0f);
    Outputs out(w, h);
    ASSERT_EQ(out.run(raw, lens), 0);
    const OpenCvRectification cv(raw, lens, w, h);

    // The rectified block's intrinsics are the focal lengths and centres of OpenCV's P1 and P2,
    // rounded to float.
    EXPECT_EQ(out.block.left_fx, static_cast<float>(cv.P1.at<double>(0, 0)));
    EXPECT_EQ(out.block.left_fy, static_cast<float>(cv.P1.at<double>(1, 1)));
    EXPECT_EQ(out.block.left_cx, static_cast<float>(cv.P1.at<double>(0, 2)));
    EXPECT_EQ(out.block.left_cy, static_cast<float>(cv.P1.at<double>(1, 2)));
    EXPECT_EQ(out.block.right_fx, static_cast<float>(cv.P2.at<double>(0, 0)));
    EXPECT_EQ(out.block.right_fy, static_cast<float>(cv.P2.at<double>(1, 1)));
    EXPECT_EQ(out.block.right_cx, static_cast<float>(cv.P2.at<double>(0, 2)));
    EXPECT_EQ(out.block.right_cy, static_cast<float>(cv.P2.at<double>(1, 2)));
    // A right eye on the right: negative, about the 60 mm baseline.
    EXPECT_EQ(out.block.tx, static_cast<float>(cv.P2.at<double>(0, 3) / cv.P2.at<double>(0, 0)));
    EXPECT_NEAR(out.block.tx, -60.0f, 0.5f);
    // After rectification no distortion, no rotation and no y or z baseline remain, so all fifteen
    // of these fields must be 0.
    const float* rest = &out.block.left_d1;
    for (float v : {rest[0], rest[1], rest[2], rest[3], rest[4], out.block.right_d1, out.block.right_d2,
                    out.block.right_d3, out.block.right_d4, out.block.right_d5, out.block.ty, out.block.tz,
                    out.block.rx, out.block.ry, out.block.rz})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(out.block.unit, 1000.0f);

    // Each map must lie within 1e-3 pixel of OpenCV's at every pixel.
    for (int m = 0; m < 4; ++m) {
        double worst = 0.0;
        for (int i = 0; i < w * h; ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(out.maps[m][i]) - cv.maps[m].at<float>(i)));
        EXPECT_LE(worst, 1e-3) << "map " << m;
    }

    // Q is the Q function's of the block, bit for bit.
    float q[16];
    ASSERT_EQ(PreCalibration::getReprojectImageTo3DCoefficients(q, out.block), 0);
    EXPECT_EQ(std::memcmp(q, out.q, sizeof(q)), 0);
    // With unit 1000 and a baseline near -60, Q[14] is about 16.7.
    EXPECT_EQ(out.q[14], 1000.0f / std::fabs(out.block.tx));
}

INSTANTIATE_TEST_SUITE_P(BothLensModels, Rectification, testing::Values(LENS_TYPE_NORMAL, LENS_TYPE_FISHEYE));

TEST(Rectification, UnitOnlyInvalidatesQ) {
    // Unit 0 is a calibration that can be rectified but whose Q cannot be built.
    const StereoParameters raw = madeUpCalibration(64, 40, LENS_TYPE_NORMAL, 0.0f);
    Outputs out(64, 40);
    // -1 even though the block and maps are written.
    EXPECT_EQ(out.run(raw, LENS_TYPE_NORMAL), -1);
    EXPECT_NEAR(out.block.tx, -60.0f, 0.5f);  // rectified all the same
    expectQ(out.q, kInvalidQ);
}

// The x map of each eye must hold the pixel's column and the y map its row, so each pixel maps to
// itself. ASSERT stops at the first pixel that differs.
void expectIdentity(const Outputs& out) {
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const size_t i = static_cast<size_t>(y) * out.width + x;
            for (int eye = 0; eye < 2; ++eye) {
                ASSERT_EQ(out.maps[2 * eye][i], static_cast<float>(x)) << "eye " << eye << " at " << x << "," << y;
                ASSERT_EQ(out.maps[2 * eye + 1][i], static_cast<float>(y)) << "eye " << eye << " at " << x << "," << y;
            }
        }
}

TEST(Rectification, CalibrationsThatCannotBeRectified) {
    struct Case {
        const char* what;
        void (*change)(StereoParameters&);
        LENS_TYPE lens;
    };
    // Each case spoils one thing: a non-finite value, a focal length that is zero or negative, a
    // baseline that is missing or not mainly along x, a fisheye projection that overflows, or a
    // lens type that is not a model.
    const Case cases[] = {
        {"NaN distortion", [](StereoParameters& p) { p.left_d3 = kNaN; }, LENS_TYPE_NORMAL},
        {"infinite rotation", [](StereoParameters& p) { p.rz = kInf; }, LENS_TYPE_FISHEYE},
        {"NaN centre", [](StereoParameters& p) { p.right_cx = kNaN; }, LENS_TYPE_NORMAL},
        {"left fx 0", [](StereoParameters& p) { p.left_fx = 0.0f; }, LENS_TYPE_NORMAL},
        {"right fy negative", [](StereoParameters& p) { p.right_fy = -500.0f; }, LENS_TYPE_FISHEYE},
        {"no baseline", [](StereoParameters& p) { p.tx = p.ty = p.tz = 0.0f; }, LENS_TYPE_NORMAL},
        {"vertical pair", [](StereoParameters& p) { p.ty = p.tx; p.tx = 1.0f; }, LENS_TYPE_NORMAL},
        {"|tx| = |ty|", [](StereoParameters& p) { p.ty = -p.tx; }, LENS_TYPE_FISHEYE},
        {"OpenCV's fisheye projection not finite",
         [](StereoParameters& p) { p.left_fx = p.left_fy = p.right_fx = p.right_fy = 1e30f; }, LENS_TYPE_FISHEYE},
        {"lens type KEEP", [](StereoParameters&) {}, kav::tovi::LENS_TYPE_KEEP},
        {"lens type -1", [](StereoParameters&) {}, static_cast<LENS_TYPE>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The raw calibration is always made for NORMAL, whatever lens type the case passes.
        StereoParameters raw = madeUpCalibration(33, 17, LENS_TYPE_NORMAL, 1000.0f);
        c.change(raw);
        Outputs out(33, 17);
        EXPECT_EQ(out.run(raw, c.lens), -1);
        expectIdentity(out);
        // On failure the block holds the raw focal lengths and centres of both eyes, with
        // non-finite ones replaced by 0, and unit; every other field, padding included, must be
        // zero.
        StereoParameters expected{};
        // Only left_fx and right_cx are passed through isfinite, because they are the only two of
        // these fields that a case makes non-finite; "left fx 0" leaves left_fx at 0.
        expected.left_fx = std::isfinite(raw.left_fx) ? raw.left_fx : 0.0f;
        expected.left_fy = raw.left_fy;
        expected.left_cx = raw.left_cx;
        expected.left_cy = raw.left_cy;
        expected.right_fx = raw.right_fx;
        expected.right_fy = raw.right_fy;
        expected.right_cx = std::isfinite(raw.right_cx) ? raw.right_cx : 0.0f;
        expected.right_cy = raw.right_cy;
        expected.unit = 1000.0f;
        EXPECT_EQ(std::memcmp(&out.block, &expected, sizeof(expected)), 0);
        expectQ(out.q, kInvalidQ);
    }
}

TEST(Rectification, NullBuffersAndEmptySizesWriteNothing) {
    const StereoParameters raw = madeUpCalibration(8, 6, LENS_TYPE_NORMAL, 1.0f);
    // Values 0 to 3 null one map in turn, 4 nulls Q and 5 nulls the block.
    for (int missing = 0; missing < 6; ++missing) {
        Outputs out(8, 6);
        float* maps[4] = {out.maps[0].data(), out.maps[1].data(), out.maps[2].data(), out.maps[3].data()};
        float* q = out.q;
        StereoParameters* block = &out.block;
        if (missing < 4) maps[missing] = nullptr;
        if (missing == 4) q = nullptr;
        if (missing == 5) block = nullptr;
        EXPECT_EQ(PreCalibration::preCalibrationFromStereoParameter(block, maps[0], maps[1], maps[2], maps[3], q, 8, 6,
                                                                    raw, LENS_TYPE_NORMAL),
                  -1);
        // A fresh Outputs holds the untouched sentinels to compare against.
        const Outputs untouched(8, 6);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(out.maps[m], untouched.maps[m]);
        EXPECT_EQ(std::memcmp(out.q, untouched.q, sizeof(out.q)), 0);
        EXPECT_EQ(std::memcmp(&out.block, &untouched.block, sizeof(out.block)), 0);
    }
    // Zero or negative sizes, while the buffers stay 8 x 6. Only the maps and Q are compared for
    // these.
    for (auto size : {std::pair<int, int>{0, 6}, {8, 0}, {-8, 6}, {8, -1}}) {
        Outputs out(8, 6);
        out.width = size.first;
        out.height = size.second;
        EXPECT_EQ(out.run(raw, LENS_TYPE_NORMAL), -1);
        const Outputs untouched(8, 6);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(out.maps[m], untouched.maps[m]);
        EXPECT_EQ(std::memcmp(out.q, untouched.q, sizeof(out.q)), 0);
    }
}

}  // namespace

// ---- synthetic scenes of both lens models ---------------------------------------------

// Bilinear value of a w-wide map at (u, v).
double bilinear(const std::vector<float>& m, int w, double u, double v) {
    // The four entries at (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1) are read with no
    // bounds check, so the caller must keep them inside the map. For example, u 2.25 gives x 2,
    // weighting column 2 by 0.75 and column 3 by 0.25.
    const int x = static_cast<int>(std::floor(u)), y = static_cast<int>(std::floor(v));
    const double fx = u - x, fy = v - y;
    const size_t i = static_cast<size_t>(y) * w + x;
    return (1 - fy) * ((1 - fx) * m[i] + fx * m[i + 1]) + fy * ((1 - fx) * m[i + w] + fx * m[i + w + 1]);
}

// The rectified position whose map entries point at the raw position p:
// the nearest entry (a coarse grid, then its neighbourhood), then Newton
// steps on the bilinear maps. False when it leaves the image.
bool invertMaps(const std::vector<float>& mx, const std::vector<float>& my, int w, int h, cv::Point2d p,
                cv::Point2d* out) {
    // Squared distance from the raw position p to where the map entry at (x, y) points.
    auto dist2 = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * w + x;
        return (mx[i] - p.x) * (mx[i] - p.x) + (my[i] - p.y) * (my[i] - p.y);
    };
    int bx = 0, by = 0;
    double best = 1e300;
    // Every eighth pixel in each direction is searched first.
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8)
            if (dist2(x, y) < best) best = dist2(x, y), bx = x, by = y;
    const int cx = bx, cy = by;
    // Then every pixel within 8 of the best coarse pixel is searched, clamped to the image, to
    // give the starting point.
    for (int y = std::max(0, cy - 8); y <= std::min(h - 1, cy + 8); ++y)
        for (int x = std::max(0, cx - 8); x <= std::min(w - 1, cx + 8); ++x)
            if (dist2(x, y) < best) best = dist2(x, y), bx = x, by = y;
    double u = bx, v = by;
    // Twenty Newton steps. The Jacobian [a b; c d] of the two maps comes from central differences
    // with step 1e-3, and each step subtracts its inverse times the error (ex, ey).
    for (int step = 0; step < 20; ++step) {
        // Leaving the range where bilinear's four entries exist means the point is outside the
        // rectified view.
        if (u < 0 || v < 0 || u > w - 2 || v > h - 2) return false;
        const double ex = bilinear(mx, w, u, v) - p.x, ey = bilinear(my, w, u, v) - p.y;
        const double e = 1e-3;
        const double a = (bilinear(mx, w, u + e, v) - bilinear(mx, w, u - e, v)) / (2 * e);
        const double b = (bilinear(mx, w, u, v + e) - bilinear(mx, w, u, v - e)) / (2 * e);
        const double c = (bilinear(my, w, u + e, v) - bilinear(my, w, u - e, v)) / (2 * e);
        const double d = (bilinear(my, w, u, v + e) - bilinear(my, w, u, v - e)) / (2 * e);
        const double det = a * d - b * c;
        u -= (d * ex - b * ey) / det;
        v -= (a * ey - c * ex) / det;
    }
    *out = cv::Point2d(u, v);
    // The result counts only if it still lies in that range after the last step.
    return u >= 0 && v >= 0 && u <= w - 2 && v <= h - 2;
}

TEST_P(Rectification, SyntheticScenePointsLieOnOneRowAndKeepTheirDistances) {
    const LENS_TYPE lens = GetParam();
    const int w = 1280, h = 800;
    // Unit 1, so Q gives distances in the same units as the scene points.
    const StereoParameters raw = madeUpCalibration(w, h, lens, 1.0f);
    Outputs out(w, h);
    ASSERT_EQ(out.run(raw, lens), 0);

    // Maps at full size equal OpenCV's.
    const OpenCvRectification cv(raw, lens, w, h);
    for (int m = 0; m < 4; ++m) {
        double worst = 0.0;
        for (int i = 0; i < w * h; ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(out.maps[m][i]) - cv.maps[m].at<float>(i)));
        EXPECT_LE(worst, 1e-3) << "map " << m;
    }

    // Points 0.5 to 5 m in front of the left camera, projected into both
    // raw eyes through each lens model.
    std::mt19937 rng(11);
    std::vector<cv::Point3d> points;
    while (points.size() < 60) {
        // Depths from 500 to 5000, with x within 0.4 z and y within 0.3 z of the left camera's
        // axis, so the points lie roughly in view.
        const double z = std::uniform_real_distribution<double>(500.0, 5000.0)(rng);
        const double x = std::uniform_real_distribution<double>(-0.4, 0.4)(rng) * z;
        const double y = std::uniform_real_distribution<double>(-0.3, 0.3)(rng) * z;
        points.emplace_back(x, y, z);
    }
    const cv::Matx33d K1(raw.left_fx, 0, raw.left_cx, 0, raw.left_fy, raw.left_cy, 0, 0, 1);
    const cv::Matx33d K2(raw.right_fx, 0, raw.right_cx, 0, raw.right_fy, raw.right_cy, 0, 0, 1);
    // The left camera is the origin. The raw rotation and translation take points from the left
    // camera into the right one, and the right projection uses them as its pose.
    const cv::Vec3d rvec(raw.rx, raw.ry, raw.rz), T(raw.tx, raw.ty, raw.tz), zero(0, 0, 0);
    std::vector<cv::Point2d> left, right;
    if (lens == LENS_TYPE_NORMAL) {
        const cv::Vec<double, 5> D1(raw.left_d1, raw.left_d2, raw.left_d3, raw.left_d4, raw.left_d5);
        const cv::Vec<double, 5> D2(raw.right_d1, raw.right_d2, raw.right_d3, raw.right_d4, raw.right_d5);
        cv::projectPoints(points, zero, zero, K1, D1, left);
        cv::projectPoints(points, rvec, T, K2, D2, right);
    } else {
        const cv::Vec4d D1(raw.left_d1, raw.left_d2, raw.left_d3, raw.left_d4);
        const cv::Vec4d D2(raw.right_d1, raw.right_d2, raw.right_d3, raw.right_d4);
        cv::fisheye::projectPoints(points, left, zero, zero, K1, D1);
        cv::fisheye::projectPoints(points, right, rvec, T, K2, D2);
    }

    std::vector<cv::Point3d> scene, reprojected;
    for (size_t k = 0; k < points.size(); ++k) {
        cv::Point2d l, r;
        // A point whose rectified position cannot be found in either eye is skipped.
        if (!invertMaps(out.maps[0], out.maps[1], w, h, left[k], &l) ||
            !invertMaps(out.maps[2], out.maps[3], w, h, right[k], &r))
            continue;  // outside the rectified view
        // After rectification a scene point must fall on the same row in both eyes, within 0.01
        // pixel.
        EXPECT_NEAR(l.y, r.y, 0.01) << "point " << k;
        // k = 1 / (d Q[14]), X = (x + Q[3]) k, Y = (y + Q[7]) k, Z = Q[11] k.
        const double s = 1.0 / ((l.x - r.x) * out.q[14]);
        reprojected.emplace_back((l.x + out.q[3]) * s, (l.y + out.q[7]) * s, out.q[11] * s);
        scene.push_back(points[k]);
    }
    // At least half of the sixty points must fall inside the rectified view.
    ASSERT_GE(scene.size(), 30u);
    double worst = 0.0;
    // Pairwise distances are compared rather than positions, because the rectified frame is
    // rotated from the left camera's frame and a rotation keeps distances. The worst relative
    // error over all pairs must be at most 1e-3.
    for (size_t i = 0; i < scene.size(); ++i)
        for (size_t j = i + 1; j < scene.size(); ++j) {
            const double truth = cv::norm(scene[i] - scene[j]);
            worst = std::max(worst, std::fabs(cv::norm(reprojected[i] - reprojected[j]) - truth) / truth);
        }
    EXPECT_LE(worst, 1e-3);
}
