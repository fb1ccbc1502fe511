// Reductions and the histogram of kav::CudaFunctions: results against host
// computations, bin edges, scratch sizes, and defined results on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "npp_reference/statistics.h"

namespace {

using kav::CudaFunctions;
using kav::emu::Fault;
using testing_gpu::DeviceBuffer;

// Adds nothing to testing_gpu::EmulatedGpu; it names the suite and is the base that the
// parameterised Histogram fixture extends.
class Statistics : public testing_gpu::EmulatedGpu {};

// The image is 123 x 45 = 5535 pixels. With the i % 256 pattern used below, values 0 to 158 occur
// 22 times and 159 to 255 occur 21 times, so bins at different positions get different counts.
constexpr int W = 123, H = 45;

// Returns W * H bytes drawn uniformly from [lo, hi]; the fixed seed makes every run see the same
// image.
std::vector<unsigned char> randomBytes(unsigned seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<unsigned char> v(W * H);
    for (unsigned char& x : v) x = static_cast<unsigned char>(dist(rng));
    return v;
}

TEST_F(Statistics, MinimumMaximumAndSumOfBytes) {
    // Values from 17 to 240 keep the true extremes away from 0 and 255, so a result stuck at a
    // type limit would fail.
    const std::vector<unsigned char> src = randomBytes(1, 17, 240);
    DeviceBuffer<unsigned char> in(src);
    DeviceBuffer<unsigned char> minBuf(CudaFunctions::getMinValueBufferSize_8uc1(W, H));
    DeviceBuffer<unsigned char> maxBuf(CudaFunctions::getMaxValueBufferSize_8uc1(W, H));
    DeviceBuffer<unsigned char> sumBuf(CudaFunctions::getSumBufferSize_8uc1(W, H));
    EXPECT_EQ(CudaFunctions::minValue_8uc1(in, W, H, minBuf), *std::min_element(src.begin(), src.end()));
    EXPECT_EQ(CudaFunctions::maxValue_8uc1(in, W, H, maxBuf), *std::max_element(src.begin(), src.end()));
    // The host sum starts from 0.0 and is accumulated in double. It is at most 5535 * 240 =
    // 1328400, which is exact, so an exact comparison holds.
    EXPECT_EQ(CudaFunctions::sum_8uc1(in, W, H, sumBuf), std::accumulate(src.begin(), src.end(), 0.0));
}

TEST_F(Statistics, MinimumAndMaximumOfFloatsIgnoreNaN) {
    std::vector<float> src(W * H);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    for (float& v : src) v = dist(rng);
    src[7] = std::numeric_limits<float>::quiet_NaN();
    // Placing NaN at index 0 as well as inside the data covers a NaN as the very first element.
    src[0] = std::numeric_limits<float>::quiet_NaN();
    // The host reference skips NaN and starts from the infinities, so any finite value replaces
    // them.
    float mn = INFINITY, mx = -INFINITY;
    for (float v : src)
        if (!std::isnan(v)) {
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    DeviceBuffer<float> in(src);
    // One scratch buffer, sized for the larger of the two queries, serves both calls, which run
    // one after the other.
    DeviceBuffer<unsigned char> buf(std::max(CudaFunctions::getMinValueBufferSize_32fc1(W, H),
                                             CudaFunctions::getMaxValueBufferSize_32fc1(W, H)));
    EXPECT_EQ(CudaFunctions::minValue_32fc1(in, W, H, buf), mn);
    EXPECT_EQ(CudaFunctions::maxValue_32fc1(in, W, H, buf), mx);
}

TEST_F(Statistics, MinimumAndMaximumOfInts) {
    std::vector<int> src(W * H);
    // Every integer from -2000 to 3534 appears exactly once; the shuffle moves the extremes away
    // from the ends of the buffer.
    std::iota(src.begin(), src.end(), -2000);
    std::shuffle(src.begin(), src.end(), std::mt19937(3));
    DeviceBuffer<int> in(src);
    DeviceBuffer<unsigned char> buf(CudaFunctions::getMinMaxValueBufferSize_32sc1(W, H));
    // Both outputs start at 1, which is neither expected result, so an output left unwritten
    // fails.
    int mn = 1, mx = 1;
    CudaFunctions::minMaxValue_32sc1(in, W, H, &mn, &mx, buf);
    EXPECT_EQ(mn, -2000);
    EXPECT_EQ(mx, -2000 + W * H - 1);
}

TEST_F(Statistics, FailedRunsGiveZeroNotGarbage) {
    const std::vector<unsigned char> src(W * H, 9);
    DeviceBuffer<unsigned char> in(src);
    DeviceBuffer<unsigned char> buf(4096);
    kav::emu::injectFault(Fault::Allocation);  // the device result cannot be allocated
    EXPECT_EQ(CudaFunctions::minValue_8uc1(in, W, H, buf), 0);
    EXPECT_EQ(CudaFunctions::maxValue_8uc1(in, W, H, nullptr), 0);  // NPP refuses the missing scratch
    // A width of 0 is refused and the sum reads 0.0.
    EXPECT_EQ(CudaFunctions::sum_8uc1(in, 0, H, buf), 0.0);
    kav::emu::injectFault(Fault::Copy);
    // The copy fault fails this one call. The next identical call returns 9 * 123 * 45 = 49815, so
    // the fault does not persist.
    EXPECT_EQ(CudaFunctions::sum_8uc1(in, W, H, buf), 0.0);
    EXPECT_EQ(CudaFunctions::sum_8uc1(in, W, H, buf), 9.0 * W * H);  // and works again
    DeviceBuffer<int> ints(std::vector<int>(16, 5));
    int mn = 123, mx = 456;
    // With no scratch buffer the call fails, and both outputs, preset to 123 and 456, are
    // overwritten with 0.
    CudaFunctions::minMaxValue_32sc1(ints, 4, 4, &mn, &mx, nullptr);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    // Size queries for a zero width or for zero bins return 0.
    EXPECT_EQ(CudaFunctions::getMinValueBufferSize_8uc1(0, 5), 0);
    EXPECT_EQ(CudaFunctions::getHistogramEvenBufferSize_8uc1(4, 4, 0), 0);
}

// One histogram case: the bin count and the lower and upper levels passed to histogramEven_8uc1.
struct BinCase {
    int bins, lower, upper;
};
class Histogram : public Statistics, public ::testing::WithParamInterface<BinCase> {};

TEST_P(Histogram, CountsBinsOfEqualWidth) {
    const BinCase c = GetParam();
    std::vector<unsigned char> src(W * H);
    for (int i = 0; i < W * H; ++i) src[i] = static_cast<unsigned char>(i % 256);
    DeviceBuffer<unsigned char> in(src);
    DeviceBuffer<unsigned char> buf(CudaFunctions::getHistogramEvenBufferSize_8uc1(W, H, c.bins));
    // The histogram is pre-filled with -1, so any bin the call leaves unwritten differs from the
    // reference.
    DeviceBuffer<int> hist(c.bins, -1);
    // The wrapper takes the histogram as an unsigned char pointer but writes int counts, as the
    // int download shows. It takes a bin count, while the reference below is given bins + 1
    // levels.
    ASSERT_EQ(CudaFunctions::histogramEven_8uc1(in, reinterpret_cast<unsigned char*>(hist.get()), W, H, c.bins,
                                                c.lower, c.upper, buf),
              NPP_NO_ERROR);
    EXPECT_EQ(hist.download(), npp_reference::histogramEven(src, c.bins + 1, c.lower, c.upper));
}

// The cases cover 64-wide bins, one bin per value, an upper level of 255 that excludes 255, a
// 10-value range that leaves most pixels uncounted, and a single bin.
INSTANTIATE_TEST_SUITE_P(Bins, Histogram,
                         ::testing::Values(BinCase{4, 0, 256}, BinCase{256, 0, 256}, BinCase{5, 0, 255},
                                           BinCase{3, 50, 60}, BinCase{1, 0, 256}));

TEST_F(Statistics, HistogramBinEdges) {
    // 0-63, 64-127, 128-191, 192-255 with four bins from 0 to 256.
    const std::vector<unsigned char> src = {0, 63, 64, 127, 128, 191, 192, 255, 255};
    DeviceBuffer<unsigned char> in(src);
    DeviceBuffer<unsigned char> buf(CudaFunctions::getHistogramEvenBufferSize_8uc1(9, 1, 4));
    DeviceBuffer<int> hist(4);
    ASSERT_EQ(CudaFunctions::histogramEven_8uc1(in, reinterpret_cast<unsigned char*>(hist.get()), 9, 1, 4, 0, 256,
                                                buf),
              NPP_NO_ERROR);
    // The two 255s give the last bin 3.
    EXPECT_EQ(hist.download(), (std::vector<int>{2, 2, 2, 3}));
    // An upper level of 255 leaves 255 out: bins are half open.
    ASSERT_EQ(CudaFunctions::histogramEven_8uc1(in, reinterpret_cast<unsigned char*>(hist.get()), 9, 1, 4, 0, 255,
                                                buf),
              NPP_NO_ERROR);
    const std::vector<int> levels = npp_reference::evenLevels(5, 0, 255);
    EXPECT_EQ(levels, (std::vector<int>{0, 63, 127, 191, 255}));
    // With levels 0, 63, 127, 191, 255, each boundary value moves up a bin: [0, 63) holds only 0,
    // [63, 127) holds 63 and 64, and the two 255s fall outside.
    EXPECT_EQ(hist.download(), (std::vector<int>{1, 2, 2, 2}));
    // Zero bins is rejected with the NPP levels error.
    EXPECT_EQ(CudaFunctions::histogramEven_8uc1(in, reinterpret_cast<unsigned char*>(hist.get()), 9, 1, 0, 0, 256,
                                                buf),
              NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR);
}

}  // namespace
