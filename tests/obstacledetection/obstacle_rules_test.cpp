// The host rules both obstacle detectors share: line fit and refit, derived
// values, object grouping and the top-view size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kav_test/seeded_ransac.h"
#include "obstacle_detection_rules.h"

namespace kav {
namespace tovi {
namespace {

namespace rules = obstacle_rules;
// Infinity is what horizonRow and groundSlope give for a line without a direction, and a Z at
// infinity never joins a neighbouring column unless that column's Z is infinite too.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- line fit -------------------------------------------------------------------

// A kept v-disparity (D x H) with value 200 at the given (d, r) points.
std::vector<unsigned char> kept(int D, int H, const std::vector<std::pair<int, int>>& points) {
    // The map is row-major with one column per disparity: point (d, r) sits at r * D + d, and
    // every other cell stays 0.
    std::vector<unsigned char> k(static_cast<size_t>(D) * H, 0);
    for (auto [d, r] : points) k[static_cast<size_t>(r) * D + d] = 200;
    return k;
}

// Rows 120..178 hold a falling line (one point every other row, 30 points),
// rows 180.. a rising one with n points (fewer, so the first fit falls).
std::vector<std::pair<int, int>> fallingThenRising(int n) {
    std::vector<std::pair<int, int>> p;
    // Disparity falls from 100 to 71 over rows 120 to 178, about one disparity every two rows.
    for (int i = 0; i < 30; ++i) p.push_back({100 - i, 120 + 2 * i});
    // Disparity rises from 1 over rows 180, 182 and on, so it reaches 0 at row 178, the horizon
    // the refit reports.
    for (int i = 0; i < n; ++i) p.push_back({1 + i, 180 + 2 * i});
    return p;
}

TEST(ObstacleRules, FallingFirstFitIsRefittedFromOneAndAHalfTimesTheStartRow) {
    // H = 400: start row 120, refit from row 180.
    const int D = 128, H = 400;
    rules::GroundModelSettings settings;
    settings.linePointThreshold = 25;
    RANSAC_Line2DFit fit;
    fit.init(rules::kRansacThreshold, rules::kRansacIterations);
    // The fields read as direction (dx, dy) then point (x0, y0), as the checks of dy and y0 below
    // show; this stored line must not come back when the rising points are too few.
    const rules::GroundLine stored{1.0f, 3.0f, 0.0f, 0.0f};

    const std::vector<unsigned char> enough = kept(D, H, fallingThenRising(28));
    const rules::GroundLine refit = rules::fitGroundLine(fit, enough.data(), D, H, settings, stored);
    // 28 rising points reach the threshold of 25: slope dx / dy = 1 / 2 = 0.5, and the line d = 1
    // + (r - 180) / 2 crosses d = 0 at r = 178.
    EXPECT_EQ(rules::groundSlope(refit), 0.5f);
    EXPECT_EQ(rules::horizonRow(refit), 178.0f);

    const std::vector<unsigned char> tooFew = kept(D, H, fallingThenRising(24));
    // With 24 rising points the refit falls short of 25, and the result has no direction rather
    // than the stored line.
    const rules::GroundLine none = rules::fitGroundLine(fit, tooFew.data(), D, H, settings, stored);
    EXPECT_FALSE(rules::hasDirection(none));
    EXPECT_EQ(rules::horizonRow(none), kInf);
}

TEST(ObstacleRules, TooFewPointsGiveNoLineAndAFailedFitKeepsTheStoredLine) {
    const int D = 64, H = 100;
    RANSAC_Line2DFit fit;
    fit.init(rules::kRansacThreshold, rules::kRansacIterations);
    rules::GroundModelSettings settings;
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < 29; ++i) points.push_back({i + 1, 30 + 2 * i});
    const std::vector<unsigned char> k = kept(D, H, points);
    const rules::GroundLine stored{1.0f, 3.0f, 0.0f, 50.0f};
    // 29 points fall short of the default settings' threshold, so even a clear line gives no
    // direction.
    EXPECT_FALSE(rules::hasDirection(rules::fitGroundLine(fit, k.data(), D, H, settings, stored)));
    settings.linePointThreshold = 0;
    const std::vector<unsigned char> empty(static_cast<size_t>(D) * H, 0);
    // The empty map with threshold 0 makes the fit itself fail; whatever it writes to stderr is
    // captured and discarded, and the stored line's dy and y0 come back unchanged.
    testing::internal::CaptureStderr();
    const rules::GroundLine kept = rules::fitGroundLine(fit, empty.data(), D, H, settings, stored);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept.dy, 3.0f);
    EXPECT_EQ(kept.y0, 50.0f);
}

// The last argument is the start row: rows above it are ignored, so column 2's 200 at row 0 loses
// to the 6 at row 5.
TEST(ObstacleRules, DominantRowPerDisparityTakesTheUpperRowOnTiesAndNeedsAboveFive) {
    const int D = 3, H = 6;
    // Column 0: 9 at rows 2 and 4; column 1: 5 at most; column 2: 200 above
    // the start row only.
    std::vector<unsigned char> R(D * H, 0);
    R[2 * D + 0] = 9;
    R[4 * D + 0] = 9;
    R[3 * D + 1] = 5;
    R[0 * D + 2] = 200;
    R[5 * D + 2] = 6;
    // Prefilling with 77 shows that every cell not kept is written as 0, not left as it was.
    std::vector<unsigned char> out(D * H, 77);
    rules::keepDominantRows(R.data(), out.data(), D, H, 1);
    std::vector<unsigned char> want(D * H, 0);
    want[2 * D + 0] = 9;
    want[5 * D + 2] = 6;
    EXPECT_EQ(out, want);
}

// ---- derived values ------------------------------------------------------------

struct LineCase {
    rules::GroundLine line;
    float horizon, slope;
};

TEST(ObstacleRules, LinesWithAZeroComponentHaveNoDerivedValues) {
    // In the last case the horizon is y0 - x0 * dy / dx = 9 - 3 * 4 / 2 = 3 and the slope dx / dy
    // = 2 / 4 = 0.5; a zero in either direction component makes both infinite.
    const LineCase cases[] = {
        {{1.0f, 0.0f, 4.0f, 9.0f}, kInf, kInf},
        {{0.0f, 2.0f, 4.0f, 9.0f}, kInf, kInf},
        {{0.0f, 0.0f, 0.0f, 0.0f}, kInf, kInf},
        {{2.0f, 4.0f, 3.0f, 9.0f}, 3.0f, 0.5f},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(rules::horizonRow(c.line), c.horizon);
        EXPECT_EQ(rules::groundSlope(c.line), c.slope);
        // An infinite horizon must carry through to an infinite pitch, and an infinite slope to an
        // infinite height.
        const float pitch = rules::cameraPitch(rules::horizonRow(c.line), 10.0f, 100.0f);
        EXPECT_EQ(std::isinf(pitch), std::isinf(c.horizon));
        EXPECT_EQ(std::isinf(rules::cameraHeight(c.line, pitch, 60.0f)), std::isinf(c.slope));
    }
    // (3 - 10) / 100 = -0.07, so the pitch is atan(-0.07).
    EXPECT_FLOAT_EQ(rules::cameraPitch(3.0f, 10.0f, 100.0f), -std::atan(0.07f));
}

// ---- object grouping -----------------------------------------------------------

struct Columns {
    std::vector<Size2_<int>> p2;
    std::vector<Size3_<float>> p3;
    std::vector<unsigned char> found;
};

// Column i gets one candidate at pixel (i, 10 + i) with 3-D point (X[i], 0, Z[i]), and every
// column is marked found.
Columns columns(const std::vector<float>& X, const std::vector<float>& Z) {
    Columns c;
    for (size_t i = 0; i < X.size(); ++i) {
        c.p2.push_back({static_cast<int>(i), 10 + static_cast<int>(i)});
        c.p3.push_back({X[i], 0.0f, Z[i]});
        c.found.push_back(1);
    }
    return c;
}

// Returns the columns of the points kept, in order; memcmp checks that each kept 3-D point is the
// very one of its column, which also covers NaN and infinite values.
std::vector<int> groupedColumns(const Columns& c, float minWidth = 20.0f, float maxStep = 50.0f) {
    std::vector<Size2_<int>> o2;
    std::vector<Size3_<float>> o3;
    rules::groupObjects(c.p2.data(), c.p3.data(), c.found.data(), static_cast<int>(c.p2.size()), minWidth, maxStep,
                        o2, o3);
    std::vector<int> cols;
    for (size_t i = 0; i < o2.size(); ++i) {
        cols.push_back(o2[i].x);
        EXPECT_EQ(std::memcmp(&o3[i], &c.p3[o2[i].x], sizeof o3[i]), 0) << "3-D point of column " << o2[i].x;
    }
    return cols;
}

struct GroupCase {
    const char* name;
    std::vector<float> X, Z;
    float minWidth;
    std::vector<int> want;
};

TEST(ObstacleRules, GroupsNeighbouringColumnsIntoObjects) {
    // A group runs over neighbouring columns whose Z steps stay within maxStep (40 joins, 60 does
    // not) and is kept when its X extent reaches minWidth. An infinite Z against a finite one
    // breaks the run, inf - inf is NaN and still joins, and the final column is never part of a
    // group.
    const GroupCase cases[] = {
        {"steps of 40 and an extent of 30", {0, 15, 30, 40, 60, 80, 100}, {1000, 1040, 1080, 2000, 5000, 8000, 9000},
         20, {0, 1, 2}},
        {"a step of 60 ends the group", {0, 15, 30, 60, 99, 99, 99}, {1000, 1060, 1100, 1140, 5000, 8000, 9000}, 20,
         {1, 2, 3}},
        {"extent 15 is dropped", {0, 5, 15, 40, 99, 99, 99}, {1000, 1040, 1080, 2000, 5000, 8000, 9000}, 20, {}},
        {"an infinite Z never joins", {0, 30, 60, 90, 99, 99}, {1000, kInf, 1000, 1000, 5000, 8000}, 20, {2, 3}},
        {"two infinite Z join (NaN step)", {0, 0, 40, 99, 99, 99}, {kInf, kInf, kInf, 5000, 8000, 9000}, 20,
         {0, 1, 2}},
        {"the last column never belongs", {0, 10, 20, 30, 40}, {1000, 1000, 1000, 1000, 1000}, 20, {0, 1, 2, 3}},
        {"NaN extent counts as 0", {kNaN, 0, 40, 99, 99}, {1000, 1000, 5000, 8000, 9000}, 0, {0, 1, 2}},
    };
    for (const GroupCase& c : cases)
        EXPECT_EQ(groupedColumns(columns(c.X, c.Z), c.minWidth), c.want) << c.name;
}

// A column without a candidate (the bottom row and its floor point) neither
// starts nor joins an object: a floor row of equal Z is no obstacle.
TEST(ObstacleRules, ColumnsWithoutACandidateFormNoObject) {
    // Seven columns of equal Z would group, but with no candidate found none of them starts an
    // object.
    Columns floor = columns({-300, -200, -100, 0, 100, 200, 300}, {1000, 1000, 1000, 1000, 1000, 1000, 1000});
    std::fill(floor.found.begin(), floor.found.end(), 0);
    EXPECT_EQ(groupedColumns(floor), std::vector<int>{});
    floor.found[1] = floor.found[2] = 1;
    floor.found[4] = 1;
    // Columns 1 and 2 span 100 in X and are kept; column 4 stands alone behind the unfound column
    // 3, and its extent of 0 is under 20.
    EXPECT_EQ(groupedColumns(floor), (std::vector<int>{1, 2}));
}

// The column band: max(3, trunc(0.008 H)).
TEST(ObstacleRules, ColumnBand) {
    // 0.008 * 480 = 3.84 truncates to 3, 500 gives exactly 4, and 720 gives 5.76, so 5.
    EXPECT_EQ(rules::columnBand(0), 3);
    EXPECT_EQ(rules::columnBand(480), 3);
    EXPECT_EQ(rules::columnBand(500), 4);
    EXPECT_EQ(rules::columnBand(720), 5);
}

// ---- top view ------------------------------------------------------------------

TEST(ObstacleRules, TopViewRange) {
    rules::TopViewSettings t;
    // The defaults give 2 * 2000 * 0.1 = 400 columns and (5000 - 0) * 0.1 = 500 rows.
    EXPECT_EQ(t.width, 400);
    EXPECT_EQ(t.height, 500);
    // With every argument zero the call returns false and the view keeps its size.
    EXPECT_FALSE(rules::setTopViewRange(t, 0, 0, 0, 0));
    EXPECT_EQ(t.width, 400);
    EXPECT_EQ(t.height, 500);
    EXPECT_TRUE(rules::setTopViewRange(t, 3000, -1, 0, 0.2f));
    // The zero maximum keeps 5000 and the new scale applies: 2 * 3000 * 0.2 = 1200 columns, 5000 *
    // 0.2 = 1000 rows; the -1 minimum leaves the minimum at 0.
    EXPECT_EQ(t.width, 1200);
    EXPECT_EQ(t.height, 1000);
    EXPECT_EQ(t.minDistance, 0.0f);
    EXPECT_TRUE(rules::setTopViewRange(t, 0, 100, 0, 0));
    EXPECT_EQ(t.minDistance, 100.0f);
    // Only the minimum changes here: (5000 - 100) * 0.2 = 980 rows.
    EXPECT_EQ(t.height, 980);
}

// A range that would give a side below 1 or more bytes than an int holds,
// or a non-finite value, is refused with one line; nothing changes.
TEST(ObstacleRules, TopViewRangeRefusesEmptyOversizedAndNonFiniteViews) {
    struct Case {
        float halfWidth, minDistance, maxDistance, scale;
    };
    // Each case starts from the default settings, so a refusal must leave all four values and both
    // sides at their defaults.
    const Case refused[] = {
        {0, 5000, 0, 0},        // minimum at the maximum: no rows
        {0, 6000, 0, 0},        // above it
        {0, 0, 0, 1e6f},        // 4e9 x 5e9 pixels
        {0, 0, 0, 30.0f},       // 120000 x 150000 x 4 bytes
        {1e-3f, 0, 0, 0},       // under one column
        {kNaN, 0, 0, 0},
        {0, 0, kInf, 0},
    };
    for (const Case& c : refused) {
        rules::TopViewSettings t;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rules::setTopViewRange(t, c.halfWidth, c.minDistance, c.maxDistance, c.scale));
        const std::string err = testing::internal::GetCapturedStderr();
        // Each refused range writes exactly one newline-terminated message to stderr.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(t.halfWidth, 2000.0f);
        EXPECT_EQ(t.minDistance, 0.0f);
        EXPECT_EQ(t.maxDistance, 5000.0f);
        EXPECT_EQ(t.scale, 0.1f);
        EXPECT_EQ(t.width, 400);
        EXPECT_EQ(t.height, 500);
    }
}

}  // namespace
}  // namespace tovi
}  // namespace kav
