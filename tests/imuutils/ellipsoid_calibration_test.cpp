// Ellipsoid calibration on synthetic accelerometer and magnetometer sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kav/imu_utils.h"
#include "kav_test/seeded_ransac.h"

namespace kav::imu {
namespace {

using Points = std::vector<Size3_<float>>;
constexpr double kPi = 3.14159265358979323846;

// Row-major 3x3 matrix. operator* multiplies it by a column vector, with row i using elements 3i
// to 3i+2.
struct Mat3 {
    double m[9];
    std::array<double, 3> operator*(const std::array<double, 3>& v) const {
        return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    }
};

// E = R diag(axes) Rt for a rotation R about a generic axis.
Mat3 ellipsoidMatrix(double a, double b, double c) {
    // The axis (0.3, -0.5, 0.81) is divided by its length. The length is the square root of the
    // sum of its squared components, 0.09 + 0.25 + 0.6561.
    const double ax[3] = {0.3, -0.5, 0.81}, len = std::sqrt(0.09 + 0.25 + 0.6561);
    const double x = ax[0] / len, y = ax[1] / len, z = ax[2] / len, t = 0.9;
    const double ct = std::cos(t), st = std::sin(t), vt = 1 - ct;
    // Row-major rotation by t = 0.9 rad about the unit axis (x, y, z), in Rodrigues form with vt =
    // 1 - cos t.
    const double r[9] = {ct + x * x * vt,     x * y * vt - z * st, x * z * vt + y * st,
                         y * x * vt + z * st, ct + y * y * vt,     y * z * vt - x * st,
                         z * x * vt - y * st, z * y * vt + x * st, ct + z * z * vt};
    const double d[3] = {a, b, c};
    Mat3 e{};
    // Mat3 e{} starts at zero, so the loops build e[i][j] = sum over k of R[i][k] d[k] R[j][k].
    // The result is symmetric, with eigenvalues a, b and c.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) e.m[i * 3 + j] += r[i * 3 + k] * d[k] * r[j * 3 + k];
    return e;
}

// Points x = E u + c, u spread over the unit sphere (a Fibonacci lattice, not
// symmetric), with uniform noise and every outlierEvery-th point pushed out.
Points ellipsoidPoints(const Mat3& e, std::array<double, 3> c, int n, double noise, int outlierEvery,
                      unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-noise, noise);
    Points pts;
    for (int i = 0; i < n; ++i) {
        // zz runs from 1 - 1/n down to -1 + 1/n in steps of 2/n, and rr is the radius of that
        // latitude circle. phi advances by a fixed angle per point, so the unit vectors cover the
        // sphere roughly evenly.
        const double zz = 1.0 - 2.0 * (i + 0.5) / n, rr = std::sqrt(1 - zz * zz), phi = i * 2.399963229728653;
        std::array<double, 3> p = e * std::array<double, 3>{rr * std::cos(phi), rr * std::sin(phi), zz};
        // With outlierEvery 25 and n = 700, the pushed points are i = 24, 49, ..., 699. Scaling
        // before the centre is added moves each one radially outward by half its distance from the
        // centre.
        if (outlierEvery > 0 && i % outlierEvery == outlierEvery - 1)
            for (double& v : p) v *= 1.5;
        pts.push_back({static_cast<float>(p[0] + c[0] + u(rng)), static_cast<float>(p[1] + c[1] + u(rng)),
                       static_cast<float>(p[2] + c[2] + u(rng))});
    }
    return pts;
}

// A latitude-longitude grid: mirror-symmetric in x, y and z about c.
Points gridPoints(double a, double b, double c3, std::array<double, 3> c) {
    Points pts;
    // Latitudes i = 1..7 times 16 longitudes give 112 points. The poles stay out of the loop,
    // where every longitude would repeat them, and are added once each below, for 114 in all.
    for (int i = 1; i < 8; ++i)
        for (int j = 0; j < 16; ++j) {
            const double th = i * kPi / 8, ph = j * kPi / 8;
            pts.push_back({static_cast<float>(a * std::sin(th) * std::cos(ph) + c[0]),
                           static_cast<float>(b * std::sin(th) * std::sin(ph) + c[1]),
                           static_cast<float>(c3 * std::cos(th) + c[2])});
        }
    pts.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c3 + c[2])});
    pts.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(-c3 + c[2])});
    return pts;
}

// Length of matrix * (p - offset), with matrix read row-major. After a good calibration this is
// the same for every point of the set.
double radius(const float* offset, const float* matrix, const Size3_<float>& p) {
    const double d[3] = {p.x - offset[0], p.y - offset[1], p.z - offset[2]};
    double s = 0.0;
    for (int j = 0; j < 3; ++j) {
        const double c = matrix[3 * j] * d[0] + matrix[3 * j + 1] * d[1] + matrix[3 * j + 2] * d[2];
        s += c * c;
    }
    return std::sqrt(s);
}

double det3(const float* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

TEST(EllipsoidCalibration, GenericEllipsoidMapsToOneRadius) {
    // Three distinct axes, and two equal ones (a repeated eigenvalue).
    struct Case {
        std::array<double, 3> axes;
        float divisor;
    };
    // The divisor scales the whole correction, so det(matrix) must be 1 / divisor^3, for example
    // 0.064 for 2.5.
    const Case cases[] = {{{30, 45, 60}, 1.f}, {{30, 45, 60}, 2.5f}, {{40, 40, 55}, 1.f}};
    const std::array<double, 3> c{12, -7, 25};
    IMUUtils imu;
    for (const auto& k : cases) {
        const Points pts = ellipsoidPoints(ellipsoidMatrix(k.axes[0], k.axes[1], k.axes[2]), c, 800, 0.05, 0, 3);
        float offset[3], matrix[9];
        imu.calibrate_ellipsoid(pts, offset, matrix, k.divisor);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], c[static_cast<std::size_t>(i)], 0.05);
        EXPECT_NEAR(det3(matrix), 1.0 / (k.divisor * k.divisor * k.divisor), 1e-4);
        // Symmetric, and every point at the same radius (a b c)^(1/3) / divisor.
        EXPECT_NEAR(matrix[1], matrix[3], 1e-5);
        // The correction keeps det(matrix) at 1 / divisor^3, so the sphere's radius is cbrt(a b c)
        // / divisor. For 30, 45, 60 that is cbrt(81000), about 43.27, or about 17.31 with divisor
        // 2.5.
        const double expected = std::cbrt(k.axes[0] * k.axes[1] * k.axes[2]) / k.divisor;
        // ASSERT stops at the first point outside 0.5 % of the expected radius instead of logging
        // all 800.
        for (const auto& p : pts) ASSERT_NEAR(radius(offset, matrix, p), expected, 0.005 * expected);
    }
}

TEST(EllipsoidCalibration, SymmetricSetsGiveTheKnownAnswers) {
    // Sets mirror-symmetric about the centre leave zero columns in the
    // reduction to Hessenberg form.
    IMUUtils imu;
    float offset[3], matrix[9];
    // Semi-axes 1, 1.25, 1.5: corrected radius (1 * 1.25 * 1.5)^(1/3).
    imu.calibrate_ellipsoid(gridPoints(1, 1.25, 1.5, {0, 0, 0}), offset, matrix, 1.f);
    // k = cbrt(1 * 1.25 * 1.5) is about 1.233. The diagonal gains k, k / 1.25 and k / 1.5 bring
    // each semi-axis to length k.
    const double k = std::cbrt(1.875);
    const double diag[9] = {k, 0, 0, 0, k / 1.25, 0, 0, 0, k / 1.5};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], 0.f, 1e-4f);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(matrix[i], diag[i], 1e-4) << i;

    // Semi-axes 1, 2, 4 are too elongated for the ellipsoid-specific
    // constraint (4J > I^2 fails for the exact quadric), so the fit returns a
    // nearby ellipsoid; it must still be a finite, centred, axis-aligned one.
    imu.calibrate_ellipsoid(gridPoints(1, 2, 4, {0, 0, 0}), offset, matrix, 1.f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], 0.f, 1e-4f);
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(std::isfinite(matrix[i]));
        // i % 4 is nonzero exactly for the off-diagonal indices 1, 2, 3, 5, 6 and 7 of a row-major
        // 3x3 matrix.
        if (i % 4) {
            EXPECT_NEAR(matrix[i], 0.f, 1e-5f) << i;
        }
    }
    // The shortest semi-axis (x) needs the largest gain and the longest (z) the smallest.
    EXPECT_GT(matrix[0], matrix[4]);
    EXPECT_GT(matrix[4], matrix[8]);
    EXPECT_NEAR(det3(matrix), 1.0, 1e-4);

    // A sphere needs no shape correction, so with divisor 2 the matrix must be 0.5 times the
    // identity. The offset tolerance is relative, 1e-3 * rho.
    for (auto [rho, c] : {std::pair{5.0, std::array<double, 3>{0, 0, 0}},
                          std::pair{40.0, std::array<double, 3>{3, -9, 17}}}) {
        imu.calibrate_ellipsoid(gridPoints(rho, rho, rho, c), offset, matrix, 2.f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], c[static_cast<std::size_t>(i)], 1e-3 * rho);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(matrix[i], i % 4 == 0 ? 0.5f : 0.f, 1e-4f) << i;
    }
}

TEST(EllipsoidCalibration, SphereKeepsEveryPointWithEitherFlag) {
    const Points pts = gridPoints(5, 5, 5, {1, 2, 3});
    for (bool flag : {false, true}) {
        // A fresh IMUUtils for each flag, so nothing from the first pass can reach the second.
        IMUUtils imu;
        float offset[3], matrix[9], r = 0.f;
        testing::internal::CaptureStdout();
        const Points kept = imu.calibrate_ellipsoid_remove_error(pts, offset, matrix, 0.1f, &r, flag);
        // The progress line on stdout is checked too: all 114 points survive and the radius prints
        // as 5.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "after noise check, size: 114, radius: 5\n");
        EXPECT_EQ(kept.size(), pts.size());
        EXPECT_NEAR(r, 5.f, 1e-4f);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(matrix[i], i % 4 == 0 ? 1.f : 0.f, 1e-4f);
    }
}

TEST(EllipsoidCalibration, NoiseFilterDropsTheOutliers) {
    struct Case {
        double scale, noise;
        float threshold;
        bool flag;
        double expectedRadius;
    };
    // Magnetometer-like (threshold 6, radius out) and accelerometer-like
    // (threshold 0.1, matrix divided by the radius).
    const double magnetRadius = std::cbrt(30.0 * 45 * 60);
    // The second case shrinks the ellipsoid by 1 / magnetRadius so its equal-volume radius is 1,
    // with much smaller noise.
    const Case cases[] = {{1.0, 0.2, 6.f, false, magnetRadius}, {1.0 / magnetRadius, 0.002, 0.1f, true, 1.0}};
    for (const auto& c : cases) {
        const Mat3 e = ellipsoidMatrix(30 * c.scale, 45 * c.scale, 60 * c.scale);
        const std::array<double, 3> centre{5 * c.scale, -3 * c.scale, 8 * c.scale};
        const Points pts = ellipsoidPoints(e, centre, 700, c.noise, 25, 9);
        IMUUtils imu;
        float offset[3], matrix[9], r = -1.f;
        testing::internal::CaptureStdout();
        const Points kept = imu.calibrate_ellipsoid_remove_error(pts, offset, matrix, c.threshold, &r, c.flag);
        testing::internal::GetCapturedStdout();
        // 700 / 25 = 28 outliers at indices 24, 49, ..., 699, so 672 points must remain.
        EXPECT_EQ(kept.size(), 700u - 28u);
        // k walks the kept points while i skips the outlier indices (i % 25 == 24). Comparing x
        // shows order and values match.
        for (std::size_t i = 0, k = 0; i < pts.size(); ++i) {
            if (i % 25 == 24) continue;
            ASSERT_EQ(kept[k].x, pts[i].x);  // kept in order, unchanged
            ++k;
        }
        // The tolerance 0.01 * scale * 30 is 0.3 in the first case and about 0.0069 in the second.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], centre[static_cast<std::size_t>(i)], 0.01 * c.scale * 30);
        // Every kept point lies on one corrected radius; the reported radius
        // is the RANSAC line's, within the threshold of it. With the flag the
        // last pass divides by the first pass's radius, so the radii are near
        // 1 rather than at it.
        double lo = 1e9, hi = 0.0;
        for (const auto& p : kept) {
            const double ri = radius(offset, matrix, p);
            lo = std::min(lo, ri);
            hi = std::max(hi, ri);
        }
        EXPECT_LT(hi - lo, 0.02 * hi);
        EXPECT_LT(std::fabs(r - 0.5 * (lo + hi)), c.threshold);
        EXPECT_NEAR(0.5 * (lo + hi), c.expectedRadius, (c.flag ? 0.05 : 0.005) * c.expectedRadius);
    }
}

bool allNaN(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isnan(v[i])) return false;
    return true;
}

TEST(EllipsoidCalibration, SetsWithoutAnEllipsoidFailRecognisably) {
    // The sets are 40 points on an ellipse in the plane z = 1, 40 collinear points, the first 9
    // plane points, and 20 copies of one point.
    Points plane, line, few;
    for (int i = 0; i < 40; ++i) {
        plane.push_back({static_cast<float>(std::cos(i * 0.3) * 3), static_cast<float>(std::sin(i * 0.3) * 2), 1.f});
        line.push_back({static_cast<float>(i), static_cast<float>(2 * i), 0.5f});
    }
    for (int i = 0; i < 9; ++i) few.push_back(plane[static_cast<std::size_t>(i)]);
    const Points same(20, Size3_<float>{1.f, 2.f, 3.f});
    IMUUtils imu;
    for (const Points* pts : std::vector<const Points*>{&plane, &line, &few, &same}) {
        // Outputs start at zero, so NaN in them afterwards shows the failure path wrote them.
        float offset[3] = {0, 0, 0}, matrix[9] = {0};
        testing::internal::CaptureStderr();
        imu.calibrate_ellipsoid(*pts, offset, matrix, 1.f);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ellipsoid fit failed"), std::string::npos);
        EXPECT_TRUE(allNaN(offset, 3));
        EXPECT_TRUE(allNaN(matrix, 9));
    }
    // Null outputs are allowed.
    testing::internal::CaptureStderr();
    // With null output pointers the call must still return; its message is discarded.
    imu.calibrate_ellipsoid(plane, nullptr, nullptr, 1.f);
    testing::internal::GetCapturedStderr();
}

TEST(EllipsoidCalibration, NoiseFilterReportsAFailedFit) {
    const Points two{{1, 2, 3}, {4, 5, 6}};
    IMUUtils imu;
    float offset[3], matrix[9], r = 7.f;
    testing::internal::CaptureStderr();
    // Two points cannot give an ellipsoid. The filter must return the input unchanged, set the
    // radius from 7 to 0 and fill both outputs with NaN.
    const Points kept = imu.calibrate_ellipsoid_remove_error(two, offset, matrix, 0.1f, &r, true);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].z, 6.f);
    EXPECT_EQ(r, 0.f);
    EXPECT_TRUE(allNaN(offset, 3));
    EXPECT_TRUE(allNaN(matrix, 9));
}

}  // namespace
}  // namespace kav::imu
