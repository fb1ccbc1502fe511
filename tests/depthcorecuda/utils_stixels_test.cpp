// Stixel cells, masking and mask colouring of DepthCoreCUDAUtils against
// the CPU twins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <ostream>
#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "kav/depth_core_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::expect_floats_near;
using test::idx;
using test::kInf;

// The distance range passed to every call; stixel_input's levels reach past it on both sides.
constexpr float kMin = 500.0f, kMax = 3000.0f;

// Whole-numbered distances, one level per cell with scatter and holes, so
// that neighbouring cells differ and sums are exact in any order.
std::vector<float> stixel_input(int w, int h, int cw, int ch, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(300, 3200), scatter(-40, 40), pct(0, 99);
    // Ceiling division, so a partial cell at the right or bottom edge still gets a level.
    const int cols = (w + cw - 1) / cw, rows = (h + ch - 1) / ch;
    std::vector<int> cell(static_cast<size_t>(cols) * rows);
    for (int& c : cell) c = level(rng);
    std::vector<float> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int p = pct(rng);
            // About 15 in 100 pixels are infinite holes; the rest are the cell's level plus up to
            // 40 either way.
            v[idx(x, y, w)] = p < 15 ? kInf : static_cast<float>(cell[(y / ch) * cols + x / cw] + scatter(rng));
        }
    return v;
}

struct StixelCase {
    const char* name;
    // Margins are in pixels. minRatio is the share of a cell's samples that must lie in range.
    int w, h, cellWidth, cellHeight, levels, columnMargin, rowMargin;
    float minRatio;
};

// Lets gtest print a case by its name.
void PrintTo(const StixelCase& c, std::ostream* os) { *os << c.name; }

class StixelCells : public testing::TestWithParam<StixelCase> {};

TEST_P(StixelCells, MatchCpuTwin) {
    const StixelCase& c = GetParam();
    const std::vector<float> src = stixel_input(c.w, c.h, c.cellWidth, c.cellHeight, 101);
    // Both outputs start at -1, so a pixel that neither call writes still compares equal; the
    // positivity check after the comparison rejects those.
    std::vector<float> expected(src.size(), -1.0f);
    DepthCoreUtils::computeStixels_32fc1(src.data(), expected.data(), kMin, kMax, c.w, c.h, c.cellWidth,
                                         c.cellHeight, c.levels, c.columnMargin, c.rowMargin, c.minRatio);
    DeviceBuffer<float> dSrc(src), dst(src.size());
    dst.fill(-1.0f);
    DepthCoreCUDAUtils::computeStixels_32fc1(dSrc.get(), dst.get(), kMin, kMax, c.w, c.h, c.cellWidth, c.cellHeight,
                                             c.levels, c.columnMargin, c.rowMargin, c.minRatio);
    const std::vector<float> out = dst.download();
    // Tolerance 0: the whole-numbered inputs keep the sums exact, so the results must match
    // exactly.
    expect_floats_near(out, expected, 0.0f, "stixels", c.w);
    for (float v : out) ASSERT_GT(v, 0.0f);
}

// The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StixelCells,
    testing::Values(StixelCase{"Plain", 80, 60, 10, 10, 10, 0, 0, 0.5f},
                    StixelCase{"ColumnMargins", 80, 60, 10, 10, 10, 2, 0, 0.5f},
                    StixelCase{"RowMarginQuarterCell", 80, 70, 10, 10, 10, 2, 2, 0.3f},
                    StixelCase{"RowMarginHalfCell", 80, 70, 10, 10, 8, 1, 5, 0.3f},
                    StixelCase{"OddCellsPartialGrid", 75, 68, 7, 9, 12, 1, 4, 0.2f},
                    StixelCase{"NoRowsBetweenMargins", 40, 24, 8, 8, 10, 0, 4, 0.2f}),
    [](const testing::TestParamInfo<StixelCase>& info) { return std::string(info.param.name); });

TEST(DepthCoreCUDAUtilsStixels, RowMarginAboveHalfACellIsSkipped) {
    const int w = 60, h = 60;
    const std::vector<float> src = stixel_input(w, h, 10, 10, 102);
    std::vector<float> noMargin(src.size());
    DepthCoreUtils::computeStixels_32fc1(src.data(), noMargin.data(), kMin, kMax, w, h, 10, 10, 10, 0, 0, 0.3f);
    DeviceBuffer<float> dSrc(src), dst(src.size());
    // Row margin 6 is more than half of the cell height 10, so the result must equal the CPU run
    // with no margins; the column margin is 0 in both.
    DepthCoreCUDAUtils::computeStixels_32fc1(dSrc.get(), dst.get(), kMin, kMax, w, h, 10, 10, 10, 0, 6, 0.3f);
    expect_floats_near(dst.download(), noMargin, 0.0f, "margin pass skipped", w);
}

TEST(DepthCoreCUDAUtilsStixels, CellNeedsMoreThanMinRatioSamples) {
    // Two 10 x 10 cells: the left one has 50 samples in range, the right 51.
    const int w = 20, h = 10;
    std::vector<float> src(w * h, kInf);
    for (int i = 0; i < 50; ++i) src[idx(i % 10, i / 10, w)] = 1000.0f;
    for (int i = 0; i < 51; ++i) src[idx(10 + i % 10, i / 10, w)] = 1000.0f;
    DeviceBuffer<float> dSrc(src), dst(w * h);
    // minRatio 0.5 of 100 samples is 50, and a cell needs more than that. With 10 levels the step
    // is (3000 - 500) / 10 = 250.
    DepthCoreCUDAUtils::computeStixels_32fc1(dSrc.get(), dst.get(), kMin, kMax, w, h, 10, 10, 10, 0, 0, 0.5f);
    const std::vector<float> out = dst.download();
    EXPECT_EQ(out[idx(0, 0, w)], kMax - kMin) << "50 samples: empty";
    EXPECT_EQ(out[idx(10, 0, w)], 500.0f) << "51 samples: mean 500, two steps of 250";
}

TEST(DepthCoreCUDAUtilsMasks, SetValueByMaskMatchesCpuTwinBitForBit) {
    const int w = 41, h = 33;
    // Values from -5 to 5, with a tenth of the pixels holding infinite holes.
    std::vector<float> src = test::random_map(w, h, 103, -5.0f, 5.0f, 0.1f, kInf);
    const uint32_t payloadNaN = 0x7fc01234u;
    // A NaN with a payload at pixel 7, where the mask is 0, must come through with the same bits.
    std::memcpy(&src[7], &payloadNaN, 4);
    std::vector<unsigned char> mask = test::random_values<unsigned char>(w * h, 104, 3);
    mask[7] = 0;
    std::vector<float> expected(src.size());
    DepthCoreUtils::setValueByMask_32fc1(src.data(), mask.data(), expected.data(), w, h, -1.5f);
    DeviceBuffer<float> dSrc(src);
    DeviceBuffer<unsigned char> dMask(mask);
    // Source and destination are the same device buffer.
    DepthCoreCUDAUtils::setValueByMask_32fc1(dSrc.get(), dMask.get(), dSrc.get(), w, h, -1.5f);  // in place
    const std::vector<float> out = dSrc.download();
    // memcmp compares bits, so NaN payloads and signs of zero count, which == would not check.
    ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
}

TEST(DepthCoreCUDAUtilsMasks, MaskToColorMatchesCpuTwin) {
    const int w = 40, h = 34;
    std::vector<unsigned char> mask = test::random_values<unsigned char>(w * h, 105, 255);
    // Every third byte is 255. Byte 254 at pixel 1 yields opaque black, as checked below.
    for (size_t i = 0; i < mask.size(); i += 3) mask[i] = 255;
    mask[1] = 254;
    std::vector<unsigned char> expected(4 * w * h);
    DepthCoreUtils::maskToColor_8uc1_8uc4(mask.data(), expected.data(), w, h, 10, 20, 30);
    DeviceBuffer<unsigned char> dMask(mask), dst(4 * w * h);
    DepthCoreCUDAUtils::maskToColor_8uc1_8uc4(dMask.get(), dst.get(), w, h, 10, 20, 30);
    const std::vector<unsigned char> out = dst.download();
    expect_equal(out, expected, "colours");
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 4, out.begin() + 8), (std::vector<unsigned char>{0, 0, 0, 255}));
}

}  // namespace
}  // namespace depth
}  // namespace kav
