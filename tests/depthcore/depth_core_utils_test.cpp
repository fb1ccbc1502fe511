#include "kav/depth_core_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using kav::depth::DepthCoreUtils;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Q with Q[3] = -cx, Q[7] = -cy, Q[11] = f, Q[14] = 1 / baseline.
std::vector<float> makeQ(float cx, float cy, float f, float invBaseline) {
    std::vector<float> q(16, 0.0f);
    q[0] = q[5] = 1.0f;
    q[3] = -cx;
    q[7] = -cy;
    q[11] = f;
    q[14] = invBaseline;
    return q;
}

TEST(DepthCoreUtilsReproject, DistancesFollowQAndInvalidPointsAreInfinite) {
    const std::vector<float> Q = makeQ(1.0f, 0.5f, 700.0f, 0.0078125f);  // Z = 700 * 128 / d
    // Row 0: a normal point, no disparity, Z exactly at the minimum, Z above the maximum.
    // Row 1: a negative disparity, Z exactly at the maximum, Z below the minimum, a normal point.
    const std::vector<float> disparity = {64.0f, 0.0f, 256.0f, 16.0f, -64.0f, 32.0f, 512.0f, 128.0f};
    std::vector<float> xyz(8 * 3, -1.0f);
    DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(disparity.data(), xyz.data(), 4, 2, Q.data(), 350.0f, 2800.0f);
    auto point = [&](int i) { return std::vector<float>(xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3); };
    const std::vector<float> invalid = {kInf, kInf, kInf};
    EXPECT_EQ(point(0), (std::vector<float>{(0.0f - 1.0f) * 2.0f, (0.0f - 0.5f) * 2.0f, 1400.0f}));
    EXPECT_EQ(point(1), invalid);
    EXPECT_EQ(point(2), (std::vector<float>{(2.0f - 1.0f) * 0.5f, (0.0f - 0.5f) * 0.5f, 350.0f}));
    EXPECT_EQ(point(3), invalid);
    EXPECT_EQ(point(4), invalid);
    EXPECT_EQ(point(5), (std::vector<float>{(1.0f - 1.0f) * 4.0f, (1.0f - 0.5f) * 4.0f, 2800.0f}));
    EXPECT_EQ(point(6), invalid);
    EXPECT_EQ(point(7), (std::vector<float>{3.0f - 1.0f, 1.0f - 0.5f, 700.0f}));
}

struct RampCase {
    float value, colorA, colorB;
    unsigned char c0, c1, c2;
};

class DepthCoreUtilsRamp : public ::testing::TestWithParam<RampCase> {};

// Range [100, 300]: channel 0 runs a -> b, channel 2 b -> a, channel 1
// lo -> hi -> lo with the peak at 200.
TEST_P(DepthCoreUtilsRamp, BytesAndFloats) {
    const RampCase c = GetParam();
    unsigned char bytes[4] = {9, 9, 9, 9};
    float floats[4] = {9, 9, 9, 9};
    DepthCoreUtils::depthColorDisplay_32fc1_8uc4(&c.value, bytes, 1, 1, 100.0f, 300.0f, c.colorA, c.colorB);
    DepthCoreUtils::depthColorDisplay_32fc1_32fc4(&c.value, floats, 1, 1, 100.0f, 300.0f, c.colorA, c.colorB);
    EXPECT_EQ(bytes[0], c.c0);
    EXPECT_EQ(bytes[1], c.c1);
    EXPECT_EQ(bytes[2], c.c2);
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(floats[3], 255.0f);
    // Where the colour values stay within [0, 256) the float view holds them
    // before truncation.
    if (c.colorA >= 0 && c.colorB >= 0 && c.colorA < 256 && c.colorB < 256) {
        EXPECT_EQ(static_cast<unsigned char>(floats[0]), c.c0);
        EXPECT_EQ(static_cast<unsigned char>(floats[1]), c.c1);
        EXPECT_EQ(static_cast<unsigned char>(floats[2]), c.c2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DepthCoreUtilsRamp,
    ::testing::Values(RampCase{100.0f, 0, 255, 0, 0, 255},    // near: red
                      RampCase{200.0f, 0, 255, 127, 255, 127},  // middle: the falling half gives hi
                      RampCase{300.0f, 0, 255, 255, 0, 0},    // far: blue
                      RampCase{150.0f, 0, 255, 63, 127, 191},
                      RampCase{0.0f, 0, 255, 0, 0, 0},        // zero is black
                      RampCase{99.0f, 0, 255, 0, 0, 0},       // outside the range
                      RampCase{kInf, 0, 255, 0, 0, 0},
                      RampCase{kNaN, 0, 255, 0, 0, 0},        // NaN is black
                      RampCase{100.0f, -50, 255, 0, 0, 255},  // negative colour values give 0
                      RampCase{300.0f, 0, 300, 44, 0, 0},     // the low byte of 300
                      // Channel 2 near 2^33: saturated as on the device, low byte 255.
                      RampCase{100.0f, 0, 8589934592.0f, 0, 0, 255}),
    [](const ::testing::TestParamInfo<RampCase>& info) { return "case" + std::to_string(info.index); });

TEST(DepthCoreUtilsRampEdges, EqualBoundsLeaveDestinationAndZeroInsideRangeIsBlack) {
    const float values[2] = {5.0f, 0.0f};
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DepthCoreUtils::depthColorDisplay_32fc1_8uc4(values, bytes, 2, 1, 5.0f, 5.0f, 0, 255);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    float floats[8] = {};
    DepthCoreUtils::depthColorDisplay_32fc1_32fc4(values, floats, 2, 1, -10.0f, 10.0f, 0, 255);
    EXPECT_EQ(std::vector<float>(floats + 4, floats + 8), (std::vector<float>{0, 0, 0, 255}));
}

TEST(DepthCoreUtilsHoleFilter, ElevenZerosInTheWindowClearThePixel) {
    // 6 x 6; the window of pixel (2, 2) is rows 0..3, columns 0..3.
    for (int zeros : {10, 11}) {
        std::vector<float> src(36, 5.0f);
        int placed = 0;
        for (int y = 0; y < 4 && placed < zeros; ++y)
            for (int x = 0; x < 4 && placed < zeros; ++x)
                if (!(x == 2 && y == 2)) {
                    src[y * 6 + x] = 0.0f;
                    ++placed;
                }
        std::vector<float> dst(36, -1.0f);
        DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(src.data(), dst.data(), 6, 6);
        EXPECT_EQ(dst[2 * 6 + 2], zeros == 10 ? 5.0f : 0.0f) << zeros;
        // Only pixels 2..3 in both directions are visited; the frame keeps -1.
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                if (x < 2 || x > 3 || y < 2 || y > 3) {
                    EXPECT_EQ(dst[y * 6 + x], -1.0f);
                }
            }
        }
    }
}

TEST(DepthCoreUtilsUpsample, JumpsAreTruncatedBeforeTheTest) {
    // 2 x 2 source, scale 4: one cell.
    for (float right : {11.9f, 12.0f}) {
        const std::vector<float> src = {10.0f, right, 10.0f, right};
        std::vector<float> dst(64, -1.0f);
        DepthCoreUtils::upsampleDisparity_32fc1(src.data(), dst.data(), 2, 2, 4, 1.0f);
        const float* top = dst.data();
        if (right == 11.9f) {
            for (int i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(top[i], (10.0f * (4 - i) + right * i) / 4.0f) << i;
        } else {
            EXPECT_EQ(top[1], 10.0f);
            EXPECT_EQ(top[2], right);
            EXPECT_EQ(top[3], right);
        }
        EXPECT_EQ(top[0], 10.0f);
        // The last 4 columns and rows are not written.
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                if (x >= 4 || y >= 4) {
                    EXPECT_EQ(dst[y * 8 + x], -1.0f);
                }
            }
        }
    }
}

TEST(DepthCoreUtilsUpsample, BilinearInteriorAndQuadrantsAroundHoles) {
    const std::vector<float> src = {8.0f, 8.5f, 8.25f, 8.75f};
    std::vector<float> dst(16, -1.0f);
    DepthCoreUtils::upsampleDisparity_32fc1(src.data(), dst.data(), 2, 2, 2, 1.0f);
    EXPECT_FLOAT_EQ(dst[1 * 4 + 1], 8.375f);  // centre of the four
    EXPECT_FLOAT_EQ(dst[0 * 4 + 1], 8.25f);
    EXPECT_FLOAT_EQ(dst[1 * 4 + 0], 8.125f);

    const std::vector<float> holed = {8.0f, 8.5f, 0.0f, 8.75f};
    std::vector<float> q(16, -1.0f);
    DepthCoreUtils::upsampleDisparity_32fc1(holed.data(), q.data(), 2, 2, 2, 1.0f);
    EXPECT_FLOAT_EQ(q[0 * 4 + 1], 8.25f);  // top edge still blends
    EXPECT_EQ(q[1 * 4 + 0], 0.0f);         // left edge: j >= h takes p10
    EXPECT_EQ(q[1 * 4 + 1], 8.75f);        // interior quadrant i, j >= h: p11

    // Scale 1 copies all but the last row and column.
    const std::vector<float> grid = {1, 2, 3, 4, 5, 6};
    std::vector<float> same(6, -1.0f);
    DepthCoreUtils::upsampleDisparity_32fc1(grid.data(), same.data(), 3, 2, 1, 1.0f);
    EXPECT_EQ(same, (std::vector<float>{1, 2, -1, -1, -1, -1}));
}

TEST(DepthCoreUtilsFillRow, GapsShorterThanMaxGapAreFilledFromTheLeft) {
    const std::vector<float> src = {0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 7.0f, -3.0f, kNaN, 2.0f};
    std::vector<float> dst(src.size(), -1.0f);
    DepthCoreUtils::fillHoleRow_32fc1(src.data(), dst.data(), 9, 1, 3);
    EXPECT_EQ(dst, (std::vector<float>{0.0f, 4.0f, 4.0f, 4.0f, 0.0f, 7.0f, 7.0f, 7.0f, 2.0f}));
    std::vector<float> none(src.size(), -1.0f);
    DepthCoreUtils::fillHoleRow_32fc1(src.data(), none.data(), 9, 1, 1);
    EXPECT_EQ(none, (std::vector<float>{0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 7.0f, 0.0f, 0.0f, 2.0f}));
}

TEST(DepthCoreUtilsMasks, ConfidenceValueByMaskAndMaskColours) {
    std::vector<float> map = {1.0f, 2.0f, 3.0f, 4.0f};
    const std::vector<float> conf = {0.5f, 0.49f, kNaN, 0.9f};
    DepthCoreUtils::confidenceFilter_32fc1(map.data(), map.data(), conf.data(), 0.5f, 4, 1, -1.0f);
    EXPECT_EQ(map, (std::vector<float>{1.0f, -1.0f, -1.0f, 4.0f}));

    const std::vector<unsigned char> mask = {0, 1, 255, 0};
    const std::vector<float> src = {kNaN, 2.0f, 3.0f, -0.0f};
    std::vector<float> dst(4, 7.0f);
    DepthCoreUtils::setValueByMask_32fc1(src.data(), mask.data(), dst.data(), 4, 1, 9.0f);
    EXPECT_TRUE(std::isnan(dst[0]));
    EXPECT_EQ(dst[1], 9.0f);
    EXPECT_EQ(dst[2], 9.0f);
    EXPECT_TRUE(std::signbit(dst[3]));

    const std::vector<unsigned char> m = {255, 254};
    std::vector<unsigned char> colour(8, 9);
    DepthCoreUtils::maskToColor_8uc1_8uc4(m.data(), colour.data(), 2, 1, 10, 20, 30);
    EXPECT_EQ(colour, (std::vector<unsigned char>{10, 20, 30, 255, 0, 0, 0, 255}));
}

TEST(DepthCoreUtilsStixels, SparseCellsReadTheFullRange) {
    // Two 10 x 10 cells side by side; 50 samples in the left, 51 in the right.
    const int width = 20, height = 10;
    std::vector<float> src(width * height, 0.0f);  // 0 is outside [1, 101]
    int left = 0, right = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 10; ++x) {
            if (left < 50) src[y * width + x] = 31.0f, ++left;
            if (right < 51) src[y * width + 10 + x] = 31.0f, ++right;
        }
    std::vector<float> dst(width * height, -1.0f);
    DepthCoreUtils::computeStixels_32fc1(src.data(), dst.data(), 1.0f, 101.0f, width, height, 10, 10, 10, 0, 0,
                                         0.5f);
    // Left: empty, reads max - min = 100; right: mean 30, steps of 10 -> 30.
    EXPECT_EQ(dst[0], 100.0f);
    EXPECT_EQ(dst[10], 30.0f);
    for (float v : dst) EXPECT_GT(v, 0.0f);

    // Column margins of 2 clear the cell edges, which then read the full range.
    std::vector<float> margins(width * height, -1.0f);
    DepthCoreUtils::computeStixels_32fc1(src.data(), margins.data(), 1.0f, 101.0f, width, height, 10, 10, 10, 2, 0,
                                         0.5f);
    EXPECT_EQ(margins[11], 100.0f);
    EXPECT_EQ(margins[12], 30.0f);
    EXPECT_EQ(margins[18], 100.0f);
}

// A row margin above half a cell (cell height 4, margin 3): rows 7 to 16 are
// in both margins of their cell or in one; either rule clears a row whose
// partner (5 rows up for the top margin, 5 down for the bottom one) holds
// another value, in order. Cells 30 above row 12, 70 from it on.
TEST(DepthCoreUtilsStixels, RowMarginAboveHalfACellAppliesBothRules) {
    const int width = 2, height = 24;
    std::vector<float> src(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) src[y * width + x] = y < 12 ? 31.0f : 71.0f;
    std::vector<float> dst(width * height, -1.0f);
    DepthCoreUtils::computeStixels_32fc1(src.data(), dst.data(), 1.0f, 101.0f, width, height, 2, 4, 10, 0, 3, 0.5f);
    std::vector<float> want(width * height);
    for (int y = 0; y < height; ++y) {
        const bool cleared = y == 7 || (y >= 9 && y <= 14) || y == 16;
        for (int x = 0; x < width; ++x) want[y * width + x] = cleared ? 100.0f : (y < 12 ? 30.0f : 70.0f);
    }
    EXPECT_EQ(want, dst);
}

}  // namespace
