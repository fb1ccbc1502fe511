// v-disparity, min-max normalisation, ground line, tolerance and ground map
// of DepthCoreCUDAUtils against host references.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::expect_floats_near;
using test::idx;
using test::kInf;

// Builds one histogram row per image row, with bin d of row y at idx(d, y, maxD + 1), so the
// result holds h rows of maxD + 1 bins. Rows before startRow stay 0, and a negative startRow is
// clamped to row 0.
template <typename T>
std::vector<int> ref_vdisparity(const std::vector<T>& disp, int w, int h, int maxD, int startRow) {
    std::vector<int> hist(static_cast<size_t>(h) * (maxD + 1), 0);
    for (int y = std::max(startRow, 0); y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = static_cast<double>(disp[idx(x, y, w)]);
            if (std::isnan(v)) continue;
            // Rounds halves upward: 0.5 gives 1, 2.49 gives 2 and 3.6 gives 4.
            const double d = std::floor(v + 0.5);  // values are >= 0
            // Bin 0 is never counted, and anything rounding above maxD is dropped; with maxD 4, a
            // value of 4.5 rounds to 5 and is lost.
            if (d >= 1 && d <= maxD) ++hist[idx(static_cast<int>(d), y, maxD + 1)];
        }
    return hist;
}

TEST(DepthCoreCUDAUtilsVDisparity, FloatAndByteMatchReference) {
    const int w = 70, h = 40, maxD = 47;
    // Quarter steps put many values exactly on .5; some above maxDisparity.
    std::vector<float> disp = test::random_integer_map(w, h, 81, 0, 220, 0.1f, 0.0f);
    for (float& v : disp) v *= 0.25f;
    // A NaN sample checks that the kernel skips it rather than counting it in some bin.
    disp[idx(3, 20, w)] = std::nanf("");
    const std::vector<unsigned char> bytes = test::random_values<unsigned char>(w * h, 82, 60);
    // Start row 13 checks that rows 0 to 12 come out as all zero even though they hold data.
    for (int startRow : {0, 13}) {
        SCOPED_TRACE(testing::Message() << "start row " << startRow);
        DeviceBuffer<float> dDisp(disp);
        DeviceBuffer<unsigned char> dBytes(bytes);
        DeviceBuffer<int> hist(h * (maxD + 1));
        // Prefilling with -5 shows whether the kernel writes every bin, including bin 0 and the
        // rows above the start row, which the reference leaves at 0.
        hist.fill(-5);
        DepthCoreCUDAUtils::vDisparity_32fc1(dDisp.get(), hist.get(), w, h, maxD, startRow);
        expect_equal(hist.download(), ref_vdisparity(disp, w, h, maxD, startRow), "float histogram");
        hist.fill(-5);
        DepthCoreCUDAUtils::vDisparity_8uc1(dBytes.get(), hist.get(), w, h, maxD, startRow);
        expect_equal(hist.download(), ref_vdisparity(bytes, w, h, maxD, startRow), "byte histogram");
    }
}

TEST(DepthCoreCUDAUtilsVDisparity, RoundingAndLimits) {
    // Row 0 lies above the start row; row 1: 0.4 (bin 0, not counted), 0.5
    // (bin 1), 2.49 (bin 2), 3.0 and 3.6 (bins 3 and 4 = maxDisparity), 4.5
    // (bin 5, too large).
    const std::vector<float> disp = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f,
                                     0.4f, 0.5f, 2.49f, 3.0f, 3.6f, 4.5f};
    DeviceBuffer<float> dDisp(disp);
    DeviceBuffer<int> hist(2 * 5);
    // Arguments are width 6, height 2, maxDisparity 4 and start row 1, so each histogram row has 5
    // bins.
    DepthCoreCUDAUtils::vDisparity_32fc1(dDisp.get(), hist.get(), 6, 2, 4, 1);
    EXPECT_EQ(hist.download(), (std::vector<int>{0, 0, 0, 0, 0, /* row 1 */ 0, 1, 1, 1, 1}));
}

TEST(DepthCoreCUDAUtilsNormalizeMinMax, StretchesTheImageRange) {
    const int w = 37, h = 33;
    std::vector<int> src = test::random_values<int>(w * h, 83, 500);
    src[0] = 20;  // min
    src[1] = 420; // max
    // Clamping keeps the planted extremes at src[0] and src[1] as the true minimum 20 and maximum
    // 420.
    for (int& v : src) v = std::min(std::max(v, 20), 420);
    DeviceBuffer<int> dSrc(src);
    DeviceBuffer<unsigned char> dst(w * h);
    // The scratch buffer is sized by the library for this width and height and handed to the
    // normalisation call.
    DeviceBuffer<unsigned char> buffer(DepthCoreCUDAUtils::getNormalizeMinMaxBufferSize_32sc1(w, h));
    DepthCoreCUDAUtils::normalizeMinMax_32sc1_8uc1(dSrc.get(), dst.get(), w, h, buffer.get(), 10, 210);
    const std::vector<unsigned char> out = dst.download();
    for (size_t i = 0; i < out.size(); ++i) {
        // Linear map of [20, 420] onto [10, 210]; for example 220 gives 10 + 200 * 200 / 400 =
        // 110.
        const double e = 10.0 + (src[i] - 20) * 200.0 / 400.0;
        // Each output must lie within 1 of floor(e) and never above e, so rounding down is
        // accepted but rounding up is not.
        ASSERT_NEAR(out[i], std::floor(e), 1.0) << "element " << i;
        ASSERT_LE(out[i], e + 1e-4) << "element " << i;
    }
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 210);
}

// When minimum equals maximum there is no range to stretch, and the output must be 0 everywhere
// even with a 0 to 255 target; the fill of 77 shows every pixel is written.
TEST(DepthCoreCUDAUtilsNormalizeMinMax, ConstantImageGivesZero) {
    const int w = 40, h = 3;
    DeviceBuffer<int> dSrc(std::vector<int>(w * h, 0));  // an empty histogram
    DeviceBuffer<unsigned char> dst(w * h);
    dst.fill(77);
    DeviceBuffer<unsigned char> buffer(DepthCoreCUDAUtils::getNormalizeMinMaxBufferSize_32sc1(w, h));
    DepthCoreCUDAUtils::normalizeMinMax_32sc1_8uc1(dSrc.get(), dst.get(), w, h, buffer.get(), 0, 255);
    EXPECT_EQ(dst.download(), std::vector<unsigned char>(w * h, 0));
}

TEST(DepthCoreCUDAUtilsGround, LineDisparityPerRow) {
    const int h = 70;
    const kav::Size4_<float> line{0.5f, 2.0f, 30.0f, 60.0f};  // slope 1/4 through (30, row 60)
    DeviceBuffer<float> out(h);
    DepthCoreCUDAUtils::groundLineDisparity_32fc1(out.get(), h, line);
    std::vector<float> expected(h);
    // Row r expects 30 - (60 - r) / 4; row 0 gives 15 and row 69 gives 32.25.
    for (int r = 0; r < h; ++r) expected[r] = static_cast<float>(30.0 - (60.0 - r) * 0.25);
    expect_floats_near(out.download(), expected, 1e-6f, "expected disparity");
}

// Rows strictly above the horizon get the flat w * base; from the horizon down a ramp adds w *
// ramp * (r - horizon) / (h - horizon). With w 64, base 0.125 and ramp 0.25 the flat part is 8,
// and at horizon 100.5 row 101 gets 8 + 16 * 0.5 / 19.5, about 8.41.
std::vector<float> ref_tolerance(int w, int h, double horizon, double ramp, double base) {
    std::vector<float> t(h);
    for (int r = 0; r < h; ++r)
        t[r] = static_cast<float>(r < horizon ? w * base : w * base + w * ramp * (r - horizon) / (h - horizon));
    return t;
}

TEST(DepthCoreCUDAUtilsGround, ToleranceAboveAndBelowTheHorizon) {
    const int w = 64, h = 120;
    // Horizon -20 puts every row on the ramp (row 0 gets about 10.29), 0 and 119 start the ramp at
    // exactly 8, and 500 keeps every row flat.
    for (float horizon : {100.5f, -20.0f, 0.0f, 119.0f, 500.0f}) {
        SCOPED_TRACE(testing::Message() << "horizon " << horizon);
        DeviceBuffer<float> out(h);
        DepthCoreCUDAUtils::groundTolerance_32fc1(out.get(), w, h, horizon, 0.25f, 0.125f);
        const std::vector<float> t = out.download();
        expect_floats_near(t, ref_tolerance(w, h, horizon, 0.25, 0.125), 1e-5f, "tolerance");
        if (horizon == 100.5f) {
            EXPECT_EQ(t[100], 8.0f);
            EXPECT_GT(t[101], 8.0f);
        }
        if (horizon == -20.0f) {
            EXPECT_GT(t[0], 8.0f) << "every row on the ramp";
        }
    }
    // The reference is not used here: an infinite horizon keeps every row flat, and a NaN horizon
    // would send every row down the ramp branch and give NaN, while the kernel must give the flat
    // 8 for both.
    DeviceBuffer<float> out(h);
    DepthCoreCUDAUtils::groundTolerance_32fc1(out.get(), w, h, kInf, 0.25f, 0.125f);
    EXPECT_EQ(out.download(), std::vector<float>(h, 8.0f)) << "infinite horizon";
    DepthCoreCUDAUtils::groundTolerance_32fc1(out.get(), w, h, std::nanf(""), 0.25f, 0.125f);
    EXPECT_EQ(out.download(), std::vector<float>(h, 8.0f)) << "NaN horizon";
}

TEST(DepthCoreCUDAUtilsGround, MapIsStrict) {
    const int w = 5, h = 2;
    const std::vector<float> expected = {10.0f, 20.0f};
    const std::vector<float> tolerance = {2.0f, 0.5f};
    const std::vector<float> disp = {0.0f, 10.0f, 11.9f, 12.0f, 8.0f,  // row 0: 8 and 12 are exactly 2 away
                                     20.25f, 19.5f, 0.0f, 40.0f, 20.5f};
    DeviceBuffer<float> dE(expected), dT(tolerance), dD(disp);
    DeviceBuffer<unsigned char> map(w * h);
    // Tolerance comes first and expected disparity second. A pixel gets 255 when it lies strictly
    // within the tolerance, 0 when it lies on or beyond it, and 127 when its disparity is 0. In
    // row 1, 20.25 gives 255, while 19.5 (exactly 0.5 away) and 20.5 give 0.
    DepthCoreCUDAUtils::groundMap_32fc1_8uc1(dT.get(), dE.get(), dD.get(), map.get(), w, h);
    EXPECT_EQ(map.download(), (std::vector<unsigned char>{127, 255, 255, 0, 0, 255, 0, 127, 0, 0}));
}

}  // namespace
}  // namespace depth
}  // namespace kav
