// The line and plane fits and their models.
#include "kav/ransac_fits.h"

#include <omp.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kav/ransac_testing.h"
#include "ransac_models.h"

namespace kav {
namespace {

// The exact text the engine writes to stderr when it refuses a point set; the refusal tests
// compare the captured stderr with it byte for byte, trailing newline included.
const char* const kWarning = "[ WARN ]: RANSAC - Number of data points is too less. Not doing anything.\n";

// Points on y = 2x + 1 with a little noise, plus far outliers.
std::vector<Size2_<float>> noisyLine(int inliers, int outliers, unsigned seed) {
    // Seeding the generator from the argument makes the point set depend only on the seed, so
    // every run of a test fits the same points.
    std::mt19937 rng(seed);
    // The vertical noise of ±0.3 puts every inlier at most 0.3 / sqrt(5), about 0.134, from the
    // line, well inside the 1.5 threshold used below. Outliers share the x range but take y from
    // ±400, so most lie far off the line.
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f), x(-50.f, 50.f), far(-400.f, 400.f);
    std::vector<Size2_<float>> pts;
    for (int i = 0; i < inliers; ++i) {
        const float px = x(rng);
        pts.push_back({px, 2.f * px + 1.f + noise(rng)});
    }
    for (int i = 0; i < outliers; ++i) pts.push_back({x(rng), far(rng)});
    // Shuffling mixes the outliers in among the inliers, so inliers do not all come first in the
    // list.
    std::shuffle(pts.begin(), pts.end(), rng);
    return pts;
}

double lineResidual(float x, float y) {
    // Distance of (x, y) from y = 2x + 1.
    return std::fabs(2.0 * x + 1.0 - y) / std::sqrt(5.0);
}

// Fitted values are checked on seeded draws, so that a run checks what every
// run checks.
constexpr uint32_t kSeed = 7;

// Seeded, both thread counts also give the same line.
TEST(RansacLine2DFit, RecoversTheLineWithOneThreadAndWithMany) {
    // The seed is set once, before the loop, so each new fit draws the same samples whatever the
    // thread count. That is why the second model can be compared for exact float equality.
    RansacTesting::seed(kSeed);
    const auto pts = noisyLine(300, 100, 7);
    std::vector<float> first;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        RANSAC_Line2DFit fit;
        fit.init(1.5, 200);
        ASSERT_TRUE(fit.estimate(pts));
        // For the line fit the model is four floats: the two sample points as x0, y0, x1, y1.
        const float* m = fit.get_best_model();
        ASSERT_NE(m, nullptr);
        // Both sample points must lie near the true line; 0.3 is above the 0.134 that noise alone
        // can give an inlier.
        EXPECT_LT(lineResidual(m[0], m[1]), 0.3);
        EXPECT_LT(lineResidual(m[2], m[3]), 0.3);
        // The slope through the two sample points; for y = 2x + 1 it must come out near 2.
        const double slope = (m[3] - m[1]) / (m[2] - m[0]);
        EXPECT_NEAR(slope, 2.0, 0.1);
        // The first thread count stores its model, and every later one must give the same four
        // floats.
        if (first.empty())
            first.assign(m, m + 4);
        else
            EXPECT_EQ(std::vector<float>(m, m + 4), first);
    }
}

// A line needs two points, and the estimate refuses a list that is not longer than that. Two
// points bring the warning and no model, while three points on y = 2x + 1 are fitted.
TEST(RansacLine2DFit, TwoPointsAreRefusedThreeAreFitted) {
    RANSAC_Line2DFit fit;
    fit.init(1.5, 200);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fit.estimate({{0.f, 1.f}, {1.f, 3.f}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
    EXPECT_EQ(fit.get_best_model(), nullptr);

    const std::vector<Size2_<float>> three{{0.f, 1.f}, {1.f, 3.f}, {2.f, 5.f}};
    ASSERT_TRUE(fit.estimate(three));
    const float* m = fit.get_best_model();
    ASSERT_NE(m, nullptr);
    // Each of the model's two points must be one of the inputs, since the model is built from its
    // sample points.
    for (int k = 0; k < 2; ++k) {
        const Size2_<float> p{m[2 * k], m[2 * k + 1]};
        EXPECT_TRUE(std::any_of(three.begin(), three.end(), [&](auto q) { return q.x == p.x && q.y == p.y; }));
    }
    // The three inputs have distinct x values, so the two sample points cannot share an x.
    EXPECT_NE(m[0], m[2]);
}

// Every pair of points here has equal x, so no sample gives a line. The estimate still reports
// success, because there are enough points, but it leaves no model.
TEST(RansacLine2DFit, DegenerateSamplesNeverWin) {
    // Vertical points and one point repeated: every sample has equal x.
    const std::vector<std::vector<Size2_<float>>> cases{
        {{3.f, 0.f}, {3.f, 1.f}, {3.f, 2.f}, {3.f, 7.f}},
        {{1.f, 1.f}, {1.f, 1.f}, {1.f, 1.f}},
    };
    for (const auto& pts : cases) {
        RANSAC_Line2DFit fit;
        fit.init(1.5, 200);
        EXPECT_TRUE(fit.estimate(pts));
        EXPECT_EQ(fit.get_best_model(), nullptr);
    }
}

// The test requires the same address after a second estimate, so callers may keep the pointer
// across estimates; reset makes get_best_model return null until the next estimate.
TEST(RansacLine2DFit, ResetDropsTheModelAndThePointerIsStable) {
    RANSAC_Line2DFit fit;
    fit.init(1.5, 50);
    ASSERT_TRUE(fit.estimate(noisyLine(30, 0, 3)));
    float* first = fit.get_best_model();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fit.get_best_model(), first);
    fit.reset();
    EXPECT_EQ(fit.get_best_model(), nullptr);
    ASSERT_TRUE(fit.estimate(noisyLine(30, 0, 4)));
    EXPECT_EQ(fit.get_best_model(), first);
}

// Points near the line through (1, 2, 3) along (0.3, -0.2, 0.5), plus outliers.
std::vector<Size3_<float>> noisyLine3D(unsigned seed) {
    // Unlike noisyLine, these points are not shuffled: the 200 inliers come first and the 80
    // outliers after.
    std::mt19937 rng(seed);
    // A noise of ±0.1 on each axis keeps an inlier within sqrt(3) × 0.1, about 0.173, of the line,
    // inside the 0.5 threshold.
    std::uniform_real_distribution<float> t(-40.f, 40.f), noise(-0.1f, 0.1f), far(-100.f, 100.f);
    std::vector<Size3_<float>> pts;
    for (int i = 0; i < 200; ++i) {
        const float s = t(rng);
        pts.push_back({1.f + 0.3f * s + noise(rng), 2.f - 0.2f * s + noise(rng), 3.f + 0.5f * s + noise(rng)});
    }
    for (int i = 0; i < 80; ++i) pts.push_back({far(rng), far(rng), far(rng)});
    return pts;
}

// The distance is |d × u| / |u|, with d the offset from (1, 2, 3). For example, (2, 2, 3) gives d
// = (1, 0, 0) and d × u = (0, -0.5, -0.2), so the distance is 0.539 / 0.616, about 0.874.
double distanceFromLine3D(const float* p) {
    const double dx = p[0] - 1.0, dy = p[1] - 2.0, dz = p[2] - 3.0;
    const double ux = 0.3, uy = -0.2, uz = 0.5, u = std::sqrt(ux * ux + uy * uy + uz * uz);
    const double cx = dy * uz - dz * uy, cy = dz * ux - dx * uz, cz = dx * uy - dy * ux;
    return std::sqrt(cx * cx + cy * cy + cz * cz) / u;
}

TEST(RansacLine3DFit, RecoversTheLine) {
    RansacTesting::seed(kSeed);
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        RANSAC_Line3DFit fit;
        fit.init(0.5, 200);
        ASSERT_TRUE(fit.estimate(noisyLine3D(11)));
        const float* m = fit.get_best_model();
        ASSERT_NE(m, nullptr);
        // The 3D line model is six floats: two sample points, at m and at m + 3.
        EXPECT_LT(distanceFromLine3D(m), 0.3);
        EXPECT_LT(distanceFromLine3D(m + 3), 0.3);
    }
}

TEST(RansacLine3DFit, TwoEqualPointsNeverWin) {
    // Only the repeated point and one other: the sample of the two copies
    // would count everything; the sample with the third point wins instead.
    RANSAC_Line3DFit fit;
    fit.init(0.5, 200);
    // Three copies of one point: every two-point sample is degenerate, so the estimate succeeds
    // but leaves no model.
    const std::vector<Size3_<float>> repeated{{1.f, 1.f, 1.f}, {1.f, 1.f, 1.f}, {1.f, 1.f, 1.f}};
    EXPECT_TRUE(fit.estimate(repeated));
    EXPECT_EQ(fit.get_best_model(), nullptr);

    const std::vector<Size3_<float>> pts{{1.f, 1.f, 1.f}, {1.f, 1.f, 1.f}, {4.f, 5.f, 6.f}};
    ASSERT_TRUE(fit.estimate(pts));
    const float* m = fit.get_best_model();
    ASSERT_NE(m, nullptr);
    // The winning sample has to be one copy of the repeated point together with the distinct
    // point, so its two points differ in some coordinate.
    EXPECT_FALSE(m[0] == m[3] && m[1] == m[4] && m[2] == m[5]);
}

TEST(RansacLine3DModel, PointsOnTheLineHaveAFiniteDistance) {
    // 1 - k^2 rounds below 0 for many of these points.
    Line3DModel model({std::make_shared<Point3D>(0.1, 0.2, 0.3), std::make_shared<Point3D>(0.2, 0.4, 0.6)});
    for (int i = -100; i <= 100; ++i) {
        const double d = model.ComputeDistanceMeasure(std::make_shared<Point3D>(0.1 * i, 0.2 * i, 0.3 * i));
        ASSERT_TRUE(std::isfinite(d)) << i;
        EXPECT_LT(d, 1e-6) << i;
    }
}

// Points near z = 0.5x - y + 2, plus outliers.
std::vector<Size3_<float>> noisyPlane(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> xy(-20.f, 20.f), noise(-0.05f, 0.05f), far(-60.f, 60.f);
    std::vector<Size3_<float>> pts;
    // 250 plane points with z noise of ±0.05, then 100 outliers at the same x and y range whose z
    // is taken from ±60.
    for (int i = 0; i < 250; ++i) {
        const float x = xy(rng), y = xy(rng);
        pts.push_back({x, y, 0.5f * x - y + 2.f + noise(rng)});
    }
    for (int i = 0; i < 100; ++i) pts.push_back({xy(rng), xy(rng), far(rng)});
    return pts;
}

TEST(RansacPlaneFit, RecoversThePlane) {
    RansacTesting::seed(kSeed);
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        RANSAC_PlaneFit fit;
        fit.init(0.3, 200);
        ASSERT_TRUE(fit.estimate(noisyPlane(5)));
        const float* m = fit.get_best_model();
        ASSERT_NE(m, nullptr);
        // The plane model stores its three sample points as nine floats. Each must satisfy z =
        // 0.5x - y + 2 to within 0.06, just over the 0.05 noise.
        for (int k = 0; k < 3; ++k) {
            const float* p = m + 3 * k;
            EXPECT_NEAR(p[2], 0.5f * p[0] - p[1] + 2.f, 0.06f);
        }
    }
}

// A plane needs three points: three are refused with the warning, while four coplanar points on z
// = 0 are fitted.
TEST(RansacPlaneFit, ThreePointsAreRefusedFourAccepted) {
    RANSAC_PlaneFit fit;
    fit.init(0.3, 100);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fit.estimate({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
    EXPECT_EQ(fit.get_best_model(), nullptr);
    EXPECT_TRUE(fit.estimate({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {1.f, 1.f, 0.f}}));
    EXPECT_NE(fit.get_best_model(), nullptr);
}

TEST(RansacPlaneFit, CollinearSamplesGiveNoModel) {
    RANSAC_PlaneFit fit;
    fit.init(0.3, 100);
    // All four points lie on the line x = y = z, so every three-point sample is collinear and no
    // plane model survives.
    EXPECT_TRUE(fit.estimate({{0.f, 0.f, 0.f}, {1.f, 1.f, 1.f}, {2.f, 2.f, 2.f}, {3.f, 3.f, 3.f}}));
    EXPECT_EQ(fit.get_best_model(), nullptr);
}

// The models refuse misuse with their own messages.
struct Other : GRANSAC::AbstractParameter {};

// Two bad lists are derived from a valid sample: one with a point too few, and one whose last
// entry is of an unrelated parameter class. Both constructors must throw runtime_error with the
// model's exact message, and so must the distance of a null parameter and of the unrelated class.
template <class Model, class Point>
void expectMessages(const GRANSAC::ParameterList& good, const std::string& name, const std::string& point) {
    auto wrongCount = good;
    wrongCount.pop_back();
    auto wrongClass = good;
    wrongClass.back() = std::make_shared<Other>();
    try {
        Model m(wrongCount);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  name + " - Number of input parameters does not match minimum number required for this model.");
    }
    try {
        Model m(wrongClass);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), name + " - InputParams type mismatch. It is not a " + point + ".");
    }
    // The valid sample must construct without throwing; an exception here escapes and fails the
    // test.
    Model m(good);
    // Both bad parameters are typed as the base shared_ptr, so they fit in one initializer list:
    // one empty and one holding Other.
    for (const auto& bad : {std::shared_ptr<GRANSAC::AbstractParameter>(), std::shared_ptr<GRANSAC::AbstractParameter>(
                                                                                 std::make_shared<Other>())}) {
        try {
            m.ComputeDistanceMeasure(bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      name + "::ComputeDistanceMeasure() - Passed parameter are not of type " + point + ".");
        }
    }
}

TEST(RansacModels, MisuseThrowsTheModelsMessages) {
    // Each model gets its minimum sample: two points for each line model and three for the plane.
    expectMessages<Line2DModel, Point2D>({std::make_shared<Point2D>(0, 0), std::make_shared<Point2D>(1, 1)},
                                         "Line2DModel", "Point2D");
    expectMessages<Line3DModel, Point3D>({std::make_shared<Point3D>(0, 0, 0), std::make_shared<Point3D>(1, 1, 1)},
                                         "Line3DModel", "Point3D");
    expectMessages<PlaneModel, Point3D>({std::make_shared<Point3D>(0, 0, 0), std::make_shared<Point3D>(1, 0, 0),
                                         std::make_shared<Point3D>(0, 1, 0)},
                                        "PlaneModel", "Point3D");
}

}  // namespace
}  // namespace kav
