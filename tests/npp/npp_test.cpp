// Our NPP layer against its host references: arithmetic with scale factors,
// logarithm, thresholds, conversions with rounding modes, grey conversion,
// channel swapping, alpha composition, reductions and the histogram, the
// signal functions, and the statuses of refused arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "cudafunctions/device_buffer.h"
#include "npp.h"
#include "npp/npp_reference_enums.h"
#include "npp_reference/alpha_composition.h"
#include "npp_reference/arithmetic.h"
#include "npp_reference/color_conversion.h"
#include "npp_reference/statistics.h"

namespace {

using npp_reference::Arith;
using testing_gpu::DeviceBuffer;

// Fixture for every TEST_F here; the two parameterised suites derive from it too, so each test
// gets the setup of testing_gpu::EmulatedGpu before it runs.
class Npp : public testing_gpu::EmulatedGpu {};

// Inputs for the IEEE edge cases below: infinities check overflow and saturation, NaN checks
// comparisons that come out false and the ignoring of NaN in reductions.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Value i is i x 257 cut to T. For Npp16u, i = 0..255 spreads evenly from 0 to 65535 (255 x 257 =
// 65535). For Npp8u, 257 leaves 1 modulo 256, so the result is just i.
template <class T>
std::vector<T> everyValue(size_t n) {
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(i * 257u);  // spreads over the type's range
    return v;
}

// Keeps the low byte of each mt19937 draw, so a given seed always gives the same bytes and a
// failure can be replayed.
std::vector<Npp8u> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Npp8u> v(n);
    for (Npp8u& b : v) b = static_cast<Npp8u>(rng() & 0xFF);
    return v;
}

// ---- arithmetic with a constant ---------------------------------------------------

struct SfsCase {
    // Which NPP function sfs8u, sfs8uInPlace and sfs16u pick, and which formula arithSfs applies.
    Arith op;
    // Used as the 8-bit constant directly and as the 16-bit constant times 100 (10 becomes 1000),
    // so it stays small enough for both.
    int constant;
    // Result is r x 2^-scale. A negative scale multiplies, so Add 7 with scale -1 takes 100 to
    // (107) x 2 = 214 and 200 to 414, which saturates to 255.
    int scale;
};

// Runs MatchesTheReferenceOnEveryValue once for each SfsCase in the Cases instantiation.
class NppSfs : public Npp, public ::testing::WithParamInterface<SfsCase> {};

using Sfs8u = NppStatus (*)(const Npp8u*, int, const Npp8u, Npp8u*, int, NppiSize, int);
using Sfs8uIp = NppStatus (*)(const Npp8u, Npp8u*, int, NppiSize, int);
using Sfs16u = NppStatus (*)(const Npp16u*, int, const Npp16u, Npp16u*, int, NppiSize, int);

// Maps the operator to the NPP entry point so one test body covers all four. Any value other than
// Add, Sub or Mul falls to Div.
Sfs8u sfs8u(Arith op) {
    switch (op) {
        case Arith::Add: return nppiAddC_8u_C1RSfs;
        case Arith::Sub: return nppiSubC_8u_C1RSfs;
        case Arith::Mul: return nppiMulC_8u_C1RSfs;
        default: return nppiDivC_8u_C1RSfs;
    }
}
// The in-place forms take the constant first and have no separate source.
Sfs8uIp sfs8uInPlace(Arith op) {
    switch (op) {
        case Arith::Add: return nppiAddC_8u_C1IRSfs;
        case Arith::Sub: return nppiSubC_8u_C1IRSfs;
        case Arith::Mul: return nppiMulC_8u_C1IRSfs;
        default: return nppiDivC_8u_C1IRSfs;
    }
}
Sfs16u sfs16u(Arith op) {
    switch (op) {
        case Arith::Add: return nppiAddC_16u_C1RSfs;
        case Arith::Sub: return nppiSubC_16u_C1RSfs;
        case Arith::Mul: return nppiMulC_16u_C1RSfs;
        default: return nppiDivC_16u_C1RSfs;
    }
}

// Every byte value through the 8-bit form (a 16 x 16 image with a row step
// wider than the row), the in-place form and the 16-bit form.
TEST_P(NppSfs, MatchesTheReferenceOnEveryValue) {
    // Each case checks the same operator and scale through three entry points, and the in-place
    // check compares against the out-of-place result.
    const SfsCase c = GetParam();
    const NppiSize roi{16, 16};
    // 20-byte rows for a 16-pixel row leave 4 padding bytes per row, to check that the step is
    // honoured and that no write lands outside the ROI.
    const int step = 20;
    // Zeroed, so the source padding is 0. The in-place check below relies on that.
    std::vector<Npp8u> src(step * 16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) src[y * step + x] = static_cast<Npp8u>(y * 16 + x);
    // The destination is filled with 0xAB first, so any byte written outside the ROI shows up in
    // the padding check.
    DeviceBuffer<Npp8u> in(src), out(src.size(), 0xAB);
    ASSERT_EQ(sfs8u(c.op)(in, step, static_cast<Npp8u>(c.constant), out, step, roi, c.scale), NPP_NO_ERROR);
    std::vector<Npp8u> got = out.download();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const Npp8u v = src[y * step + x];
            ASSERT_EQ(got[y * step + x], npp_reference::arithSfs<Npp8u>(c.op, v, c.constant, c.scale)) << int(v);
        }
        for (int x = 16; x < step; ++x) ASSERT_EQ(got[y * step + x], 0xAB) << "padding written";
    }

    // The in-place form overwrites `in`. Its ROI must equal the out-of-place result, and its
    // padding must keep the 0 it was built with.
    ASSERT_EQ(sfs8uInPlace(c.op)(static_cast<Npp8u>(c.constant), in, step, roi, c.scale), NPP_NO_ERROR);
    const std::vector<Npp8u> inPlace = in.download();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < step; ++x)
            ASSERT_EQ(inPlace[y * step + x], x < 16 ? got[y * step + x] : Npp8u(0)) << x << "," << y;

    // 256 words spread over 0..65535. The step of 32 is in bytes (16 words x 2), so these rows
    // have no padding.
    const std::vector<Npp16u> src16 = everyValue<Npp16u>(256);
    DeviceBuffer<Npp16u> in16(src16), out16(256);
    ASSERT_EQ(sfs16u(c.op)(in16, 32, static_cast<Npp16u>(c.constant * 100), out16, 32, NppiSize{16, 16}, c.scale),
              NPP_NO_ERROR);
    const std::vector<Npp16u> got16 = out16.download();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(got16[i], npp_reference::arithSfs<Npp16u>(c.op, src16[i], Npp16u(c.constant * 100), c.scale)) << i;
}

// The cases cover positive, zero and negative scales for each operator. For example, Div 3 with
// scale -2 takes 10 to 10/3 x 4 = 13.33, which rounds to 13.
INSTANTIATE_TEST_SUITE_P(Cases, NppSfs,
                         ::testing::Values(SfsCase{Arith::Add, 10, 0}, SfsCase{Arith::Add, 3, 1},
                                           SfsCase{Arith::Add, 7, -1}, SfsCase{Arith::Sub, 10, 0},
                                           SfsCase{Arith::Sub, 1, 2}, SfsCase{Arith::Mul, 3, 0},
                                           SfsCase{Arith::Mul, 5, 3}, SfsCase{Arith::Div, 2, 0},
                                           SfsCase{Arith::Div, 3, -2}, SfsCase{Arith::Div, 7, 1}));

// Each element picks its own rule: index 0 (250 + 10) saturates high, index 1 (5 - 10) saturates
// low, indexes 2 and 3 are exact ties under scale 1, and index 4 is 7/2.
TEST_F(Npp, ScaledResultsRoundHalfAwayFromZeroAndSaturate) {
    const std::vector<Npp8u> src = {250, 5, 3, 5, 7, 0};
    DeviceBuffer<Npp8u> in(src), out(src.size());
    const NppiSize roi{6, 1};
    ASSERT_EQ(nppiAddC_8u_C1RSfs(in, 6, 10, out, 6, roi, 0), NPP_NO_ERROR);
    EXPECT_EQ(out.download()[0], 255);  // 260 saturates
    ASSERT_EQ(nppiSubC_8u_C1RSfs(in, 6, 10, out, 6, roi, 0), NPP_NO_ERROR);
    EXPECT_EQ(out.download()[1], 0);  // -5 saturates
    ASSERT_EQ(nppiAddC_8u_C1RSfs(in, 6, 0, out, 6, roi, 1), NPP_NO_ERROR);
    const std::vector<Npp8u> halves = out.download();
    EXPECT_EQ(halves[2], 2);  // 1.5 -> 2
    // 2.5 gives 3, not 2, so rounding half to even would fail this line. That makes the
    // away-from-zero rule visible.
    EXPECT_EQ(halves[3], 3);  // 2.5 -> 3
    ASSERT_EQ(nppiDivC_8u_C1RSfs(in, 6, 2, out, 6, roi, 0), NPP_NO_ERROR);
    EXPECT_EQ(out.download()[4], 4);  // 3.5 -> 4
}

// Both buffers are filled with known values, so the last two checks prove a refused division
// touched neither the destination nor the in-place image.
TEST_F(Npp, IntegerDivisionByZeroIsRefusedAndWritesNothing) {
    DeviceBuffer<Npp8u> in(4, 9), out(4, 77);
    EXPECT_EQ(nppiDivC_8u_C1RSfs(in, 4, 0, out, 4, NppiSize{4, 1}, 0), NPP_DIVIDE_BY_ZERO_ERROR);
    EXPECT_EQ(nppiDivC_8u_C1IRSfs(0, in, 4, NppiSize{4, 1}, 0), NPP_DIVIDE_BY_ZERO_ERROR);
    DeviceBuffer<Npp16u> in16(4, 9);
    // The step of 8 is in bytes, for four 16-bit values.
    EXPECT_EQ(nppiDivC_16u_C1IRSfs(0, in16, 8, NppiSize{4, 1}, 0), NPP_DIVIDE_BY_ZERO_ERROR);
    EXPECT_EQ(out.download(), std::vector<Npp8u>(4, 77));
    EXPECT_EQ(in.download(), std::vector<Npp8u>(4, 9));
}

// A step of 24 bytes is six floats, one row. Results must match plain IEEE single precision,
// including infinities and NaN.
TEST_F(Npp, FloatArithmeticAndLogarithmFollowIeee) {
    const std::vector<float> src = {1.5f, -2.0f, 0.0f, kInf, kNaN, 1e30f};
    const NppiSize roi{6, 1};
    DeviceBuffer<float> in(src), out(src.size());
    const struct {
        Arith op;
        NppStatus (*fn)(const Npp32f*, int, const Npp32f, Npp32f*, int, NppiSize);
    } ops[] = {{Arith::Add, nppiAddC_32f_C1R},
               {Arith::Sub, nppiSubC_32f_C1R},
               {Arith::Mul, nppiMulC_32f_C1R},
               {Arith::Div, nppiDivC_32f_C1R}};
    for (const auto& o : ops) {
        // A constant of 0 makes the division produce infinities and NaN, and -1e10 against 1e30
        // tests large magnitudes.
        for (float c : {2.5f, 0.0f, -1e10f}) {
            ASSERT_EQ(o.fn(in, 24, c, out, 24, roi), NPP_NO_ERROR);
            const std::vector<float> got = out.download();
            for (size_t i = 0; i < src.size(); ++i) {
                const float want = npp_reference::arithFloat(o.op, src[i], c);
                // NaN never compares equal to itself, so NaN results are checked with isnan
                // instead of EXPECT_EQ.
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got[i]));
                else
                    EXPECT_EQ(got[i], want) << i;
            }
        }
    }
    // The inputs hold the log edge cases: ln(-2) is NaN and ln(0) is negative infinity.
    ASSERT_EQ(nppiLn_32f_C1R(in, 24, out, 24, roi), NPP_NO_ERROR);
    const std::vector<float> ln = out.download();
    EXPECT_FLOAT_EQ(ln[0], std::log(1.5f));
    EXPECT_TRUE(std::isnan(ln[1]));
    EXPECT_EQ(ln[2], -kInf);
    // In place, 1.5 times 2 must be exactly 3. Only element 0 is checked.
    ASSERT_EQ(nppiMulC_32f_C1IR(2.0f, in, 24, roi), NPP_NO_ERROR);
    EXPECT_EQ(in.download()[0], 3.0f);
}

TEST_F(Npp, IntegerLogarithmScalesRoundsAndTakesZeroToZero) {
    const std::vector<Npp8u> src8 = everyValue<Npp8u>(256);
    std::vector<Npp8u> bytes(256);
    // The bytes 0..255 in a 16 x 16 image with step 16, one row after another.
    std::iota(bytes.begin(), bytes.end(), 0);
    DeviceBuffer<Npp8u> in(bytes), out(256);
    // The scales change the precision. ln(255) = 5.54 gives 6 at scale 0, 44.33 becomes 44 at -3
    // (times 8), and 2.77 becomes 3 at 1 (halved). Input 0 must give 0 in every case.
    for (int scale : {0, -3, 1}) {
        ASSERT_EQ(nppiLn_8u_C1RSfs(in, 16, out, 16, NppiSize{16, 16}, scale), NPP_NO_ERROR);
        const std::vector<Npp8u> got = out.download();
        for (int v = 0; v < 256; ++v) ASSERT_EQ(got[v], npp_reference::lnSfs<Npp8u>(Npp8u(v), scale)) << v;
    }
    std::vector<Npp16u> words = everyValue<Npp16u>(64);
    DeviceBuffer<Npp16u> in16(words);
    // Scale -10 multiplies by 1024, so ln(65535) is about 11356.5 and rounds to 11357, which still
    // fits in 16 bits. The step of 16 bytes holds 8 words.
    ASSERT_EQ(nppiLn_16u_C1IRSfs(in16, 16, NppiSize{8, 8}, -10), NPP_NO_ERROR);
    const std::vector<Npp16u> got16 = in16.download();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got16[i], npp_reference::lnSfs<Npp16u>(words[i], -10)) << i;
}

// ---- thresholds and conversions -----------------------------------------------------------

TEST_F(Npp, ThresholdSetsPixelsThatCompareTrueToTheThreshold) {
    // Values on both sides of 100, with 100 itself, show that equality never triggers the
    // replacement.
    const std::vector<Npp8u> src = {0, 99, 100, 101, 255};
    DeviceBuffer<Npp8u> in(src), out(5);
    ASSERT_EQ(nppiThreshold_8u_C1R(in, 5, out, 5, NppiSize{5, 1}, 100, NPP_CMP_GREATER), NPP_NO_ERROR);
    EXPECT_EQ(out.download(), (std::vector<Npp8u>{0, 99, 100, 100, 100}));
    ASSERT_EQ(nppiThreshold_8u_C1R(in, 5, out, 5, NppiSize{5, 1}, 100, NPP_CMP_LESS), NPP_NO_ERROR);
    EXPECT_EQ(out.download(), (std::vector<Npp8u>{100, 100, 100, 101, 255}));
    // Our layer supports only the greater and less comparisons, so an equality comparison is
    // refused with a mode error.
    EXPECT_EQ(nppiThreshold_8u_C1R(in, 5, out, 5, NppiSize{5, 1}, 100, NPP_CMP_EQ), NPP_NOT_SUPPORTED_MODE_ERROR);

    // Negative infinity and 0.5 are below 1 and become 1. The value 2 stays. NaN fails the
    // comparison.
    const std::vector<float> f = {-kInf, 0.5f, 2.0f, kNaN};
    DeviceBuffer<float> fin(f), fout(4);
    ASSERT_EQ(nppiThreshold_32f_C1R(fin, 16, fout, 16, NppiSize{4, 1}, 1.0f, NPP_CMP_LESS), NPP_NO_ERROR);
    const std::vector<float> got = fout.download();
    EXPECT_EQ(got[0], 1.0f);
    EXPECT_EQ(got[1], 1.0f);
    EXPECT_EQ(got[2], 2.0f);
    EXPECT_TRUE(std::isnan(got[3]));  // NaN compares false and is copied
}

TEST_F(Npp, FloatConversionsRoundByModeAndSaturate) {
    // For the financial mode the expected results are 2.5→3, 3.5→4, -2.5→0 (as -3, saturated),
    // -0.5→0, 255.5→255 (as 256, saturated), 70000 and +inf→255, and -inf and NaN→0.
    const std::vector<float> src = {2.5f, 3.5f, -2.5f, 1.49f, -0.5f, 255.4f, 255.5f, 70000.0f, kInf, -kInf, kNaN, 0.5f};
    // Steps below are in bytes: 12 floats make 48, 12 bytes make 12, and 12 words make 24.
    const NppiSize roi{static_cast<int>(src.size()), 1};
    DeviceBuffer<float> in(src);
    DeviceBuffer<Npp8u> out8(src.size());
    DeviceBuffer<Npp16u> out16(src.size());
    for (NppRoundMode mode : {NPP_RND_NEAR, NPP_RND_FINANCIAL, NPP_RND_ZERO}) {
        ASSERT_EQ(nppiConvert_32f8u_C1R(in, 48, out8, 12, roi, mode), NPP_NO_ERROR);
        ASSERT_EQ(nppiConvert_32f16u_C1R(in, 48, out16, 24, roi, mode), NPP_NO_ERROR);
        const std::vector<Npp8u> got8 = out8.download();
        const std::vector<Npp16u> got16 = out16.download();
        // Turns the NPP mode into the shared reference's RoundMode, so each NPP mode is checked
        // against its own rounding rule.
        const npp_reference::RoundMode rule = npp_reference::fromNpp(mode);
        for (size_t i = 0; i < src.size(); ++i) {
            EXPECT_EQ(got8[i], npp_reference::convertFloat<Npp8u>(src[i], rule)) << src[i] << " mode " << mode;
            EXPECT_EQ(got16[i], npp_reference::convertFloat<Npp16u>(src[i], rule)) << src[i] << " mode " << mode;
        }
    }
    // The rules themselves, for the financial mode the SDK uses.
    ASSERT_EQ(nppiConvert_32f8u_C1R(in, 48, out8, 12, roi, NPP_RND_FINANCIAL), NPP_NO_ERROR);
    EXPECT_EQ(out8.download(), (std::vector<Npp8u>{3, 4, 0, 1, 0, 255, 255, 255, 255, 0, 0, 1}));
    // 7 is not one of the three supported modes, so the call must be refused with the
    // rounding-mode status.
    EXPECT_EQ(nppiConvert_32f8u_C1R(in, 48, out8, 12, roi, static_cast<NppRoundMode>(7)),
              NPP_ROUND_MODE_NOT_SUPPORTED_ERROR);
}

// Narrowing clamps 256 and 65535 to 255. Widening to float then reproduces the bytes exactly.
TEST_F(Npp, IntegerConversionsSaturateOrWiden) {
    const std::vector<Npp16u> words = {0, 255, 256, 65535};
    DeviceBuffer<Npp16u> in(words);
    DeviceBuffer<Npp8u> bytes(4);
    ASSERT_EQ(nppiConvert_16u8u_C1R(in, 8, bytes, 4, NppiSize{4, 1}), NPP_NO_ERROR);
    EXPECT_EQ(bytes.download(), (std::vector<Npp8u>{0, 255, 255, 255}));
    DeviceBuffer<float> floats(4);
    ASSERT_EQ(nppiConvert_8u32f_C1R(bytes, 4, floats, 16, NppiSize{4, 1}), NPP_NO_ERROR);
    EXPECT_EQ(floats.download(), (std::vector<float>{0, 255, 255, 255}));
}

// ---- colour and channels -----------------------------------------------------------------------

TEST_F(Npp, ColorToGrayWeighsChannelsInMemoryOrder) {
    // An odd width of 13 keeps rows from lining up with any power of two. Steps are the packed row
    // sizes (w x channels), so there is no padding.
    const int w = 13, h = 7;
    for (int channels : {3, 4}) {
        const std::vector<Npp8u> src = randomBytes(size_t(w) * h * channels, 5 + channels);
        // Weight k applies to byte k of a pixel in memory order. The fourth weight is read only by
        // the 4-channel form.
        const float weights[4] = {0.114f, 0.587f, 0.299f, 0.25f};
        DeviceBuffer<Npp8u> in(src), out(size_t(w) * h);
        const NppStatus s = channels == 3
                                ? nppiColorToGray_8u_C3C1R(in, w * 3, out, w, NppiSize{w, h}, weights)
                                : nppiColorToGray_8u_C4C1R(in, w * 4, out, w, NppiSize{w, h}, weights);
        ASSERT_EQ(s, NPP_NO_ERROR);
        const std::vector<Npp8u> got = out.download();
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(got[i], npp_reference::colorToGray(&src[i * channels], weights, channels)) << i;
    }
    DeviceBuffer<Npp8u> in(12), out(4);
    // A null weight array is refused before the image is touched.
    EXPECT_EQ(nppiColorToGray_8u_C3C1R(in, 12, out, 4, NppiSize{4, 1}, nullptr), NPP_NULL_POINTER_ERROR);
}

TEST_F(Npp, SwapChannelsTakesEachDestinationChannelFromTheOrder) {
    const std::vector<Npp8u> src = {1, 2, 3, 4, 5, 6, 7, 8};
    DeviceBuffer<Npp8u> in(src), out(8);
    // Destination channel k takes source channel order[k], and indexes may repeat. Pixel {1,2,3,4}
    // becomes {4,1,1,3}.
    const int order4[4] = {3, 0, 0, 2};
    ASSERT_EQ(nppiSwapChannels_8u_C4R(in, 8, out, 8, NppiSize{2, 1}, order4), NPP_NO_ERROR);
    EXPECT_EQ(out.download(), (std::vector<Npp8u>{4, 1, 1, 3, 8, 5, 5, 7}));
    const int order3[3] = {2, 1, 0};
    ASSERT_EQ(nppiSwapChannels_8u_C3R(in, 6, out, 6, NppiSize{2, 1}, order3), NPP_NO_ERROR);
    const std::vector<Npp8u> got = out.download();
    // Only the first 6 bytes hold the two 3-channel pixels. Bytes 6 and 7 are left from the
    // previous call.
    EXPECT_EQ(std::vector<Npp8u>(got.begin(), got.begin() + 6), (std::vector<Npp8u>{3, 2, 1, 6, 5, 4}));
    // Index 3 is outside the three channels of a C3 image, so the order is refused.
    const int bad[3] = {0, 3, 1};
    EXPECT_EQ(nppiSwapChannels_8u_C3R(in, 6, out, 6, NppiSize{2, 1}, bad), NPP_CHANNEL_ORDER_ERROR);
}

TEST_F(Npp, AlphaCompositionMatchesTheReferenceForEveryOperator) {
    const std::vector<Npp8u> a = randomBytes(64, 1), b = randomBytes(64, 2);
    DeviceBuffer<Npp8u> da(a), db(b), out(64);
    // Walks the operator values as integers from OVER to PREMUL, which relies on those enumerators
    // being consecutive.
    for (int op = NPPI_OP_ALPHA_OVER; op <= NPPI_OP_ALPHA_PREMUL; ++op) {
        // The alpha pairs include 0 and 255 on each side, so terms that vanish or pass through
        // unchanged are covered as well as general mixes.
        for (auto alphas : {std::pair<int, int>{128, 255}, {0, 200}, {255, 0}, {77, 31}}) {
            // A 4 x 4 four-channel image with a 16-byte step is 64 contiguous bytes, which matches
            // the 64 random values.
            ASSERT_EQ(nppiAlphaCompC_8u_C4R(da, 16, Npp8u(alphas.first), db, 16, Npp8u(alphas.second), out, 16,
                                            NppiSize{4, 4}, static_cast<NppiAlphaOp>(op)),
                      NPP_NO_ERROR);
            const std::vector<Npp8u> got = out.download();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(got[i], npp_reference::alphaComp(a[i], b[i], Npp8u(alphas.first), Npp8u(alphas.second),
                                                           npp_reference::fromNpp(static_cast<NppiAlphaOp>(op))))
                    << "op " << op << " at " << i;
        }
    }
    // 200 over 100 with alphas 128 and 255: 128/255 x 200 + 127/255 x 100 = 150.2.
    DeviceBuffer<Npp8u> one(1, 200), two(1, 100), res(1);
    ASSERT_EQ(nppiAlphaCompC_8u_C1R(one, 1, 128, two, 1, 255, res, 1, NppiSize{1, 1}, NPPI_OP_ALPHA_OVER),
              NPP_NO_ERROR);
    EXPECT_EQ(res.download()[0], 150);
    // An operator value the layer does not support must be refused with the mode status, not
    // composed.
    EXPECT_EQ(nppiAlphaCompC_8u_C3R(da, 12, 1, db, 12, 1, out, 12, NppiSize{4, 1}, static_cast<NppiAlphaOp>(13)),
              NPP_NOT_SUPPORTED_MODE_ERROR);
}

// ---- statistics ----------------------------------------------------------------------------------

template <class T>
std::vector<T> scratch(size_t bytes) {
    // Rounds up to whole elements. For example, 10 bytes of a 4-byte type gives (10 + 3) / 4 = 3
    // elements.
    return std::vector<T>((bytes + sizeof(T) - 1) / sizeof(T));
}

TEST_F(Npp, ReductionsOverAStridedImage) {
    const int w = 301, h = 37, step = 320;  // more pixels than one block pass, rows with padding
    std::vector<Npp8u> bytes(size_t(step) * h, 0);  // padding 0 must not count as the minimum
    std::mt19937 rng(3);
    double sum = 0;
    Npp8u mn = 255, mx = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Values run from 20 to 219, so a wrongly counted padding 0 would show up as the
            // minimum.
            const Npp8u v = static_cast<Npp8u>(20 + rng() % 200);
            bytes[size_t(y) * step + x] = v;
            sum += v;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    DeviceBuffer<Npp8u> in(bytes);
    size_t size = 0;
    // The buffer is sized from Sum's host size query and kept at least 1024 bytes. The same buffer
    // then serves Min, Max and Sum one after another.
    ASSERT_EQ(nppiSumGetBufferHostSize_8u_C1R(NppiSize{w, h}, &size), NPP_NO_ERROR);
    DeviceBuffer<Npp8u> buffer(std::max<size_t>(size, 1024));
    // Min writes byte 0 and Max writes byte 1 through the pointer offset, so one download checks
    // both.
    DeviceBuffer<Npp8u> result8(2);
    DeviceBuffer<double> resultSum(1);
    ASSERT_EQ(nppiMin_8u_C1R(in, step, NppiSize{w, h}, buffer, result8), NPP_NO_ERROR);
    ASSERT_EQ(nppiMax_8u_C1R(in, step, NppiSize{w, h}, buffer, result8.get() + 1), NPP_NO_ERROR);
    ASSERT_EQ(nppiSum_8u_C1R(in, step, NppiSize{w, h}, buffer, resultSum), NPP_NO_ERROR);
    const std::vector<Npp8u> got = result8.download();
    EXPECT_EQ(got[0], mn);
    EXPECT_EQ(got[1], mx);
    // Exact equality holds: at most 11137 values of at most 219 sum to integers far below where a
    // double loses precision.
    EXPECT_EQ(resultSum.download()[0], sum);

    // A 3 x 2 image with a 12-byte step. NaN must be ignored and positive infinity is a valid
    // maximum.
    std::vector<float> floats = {3.0f, kNaN, -7.5f, 12.25f, kNaN, kInf};
    DeviceBuffer<float> fin(floats), fres(2);
    ASSERT_EQ(nppiMin_32f_C1R(fin, 12, NppiSize{3, 2}, buffer, fres), NPP_NO_ERROR);
    ASSERT_EQ(nppiMax_32f_C1R(fin, 12, NppiSize{3, 2}, buffer, fres.get() + 1), NPP_NO_ERROR);
    EXPECT_EQ(fres.download(), (std::vector<float>{-7.5f, kInf}));  // NaN ignored
}

TEST_F(Npp, SignalMinMaxCoversTheWholeIntRange) {
    std::vector<int> v(5000);
    std::mt19937 rng(9);
    // Random values stay within -1000..999, so the planted INT_MIN and INT_MAX are the only
    // possible extremes, at positions far from each other.
    for (int& x : v) x = static_cast<int>(rng() % 2000) - 1000;
    v[4321] = INT_MIN;
    v[17] = INT_MAX;
    DeviceBuffer<int> in(v), res(2);
    size_t size = 0;
    ASSERT_EQ(nppsMinMaxGetBufferSize_32s(5000, &size), NPP_NO_ERROR);
    DeviceBuffer<Npp8u> buffer(size);
    ASSERT_EQ(nppsMinMax_32s(in, 5000, res, res.get() + 1, buffer), NPP_NO_ERROR);
    EXPECT_EQ(res.download(), (std::vector<int>{INT_MIN, INT_MAX}));
    // A length of 0 is refused as a size error, and a null scratch buffer as a null pointer.
    EXPECT_EQ(nppsMinMax_32s(in, 0, res, res.get() + 1, buffer), NPP_SIZE_ERROR);
    EXPECT_EQ(nppsMinMax_32s(in, 10, res, res.get() + 1, nullptr), NPP_NULL_POINTER_ERROR);
}

struct HistogramCase {
    int nLevels, lower, upper;
};
class NppHistogram : public Npp, public ::testing::WithParamInterface<HistogramCase> {};

TEST_P(NppHistogram, CountsEveryValueInItsBin) {
    const HistogramCase c = GetParam();
    // 768 values make a 48 x 16 image with step 48, and each byte value appears exactly three
    // times.
    std::vector<Npp8u> values(256 * 3);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<Npp8u>(i % 256);
    DeviceBuffer<Npp8u> in(values);
    size_t size = 0;
    ASSERT_EQ(nppiHistogramEvenGetBufferSize_8u_C1R(NppiSize{48, 16}, c.nLevels, &size), NPP_NO_ERROR);
    DeviceBuffer<Npp8u> buffer(size);
    DeviceBuffer<int> hist(c.nLevels - 1, 12345);  // overwritten, not accumulated
    ASSERT_EQ(nppiHistogramEven_8u_C1R(in, 48, NppiSize{48, 16}, hist, c.nLevels, c.lower, c.upper, buffer),
              NPP_NO_ERROR);
    EXPECT_EQ(hist.download(), npp_reference::histogramEven(values, c.nLevels, c.lower, c.upper));
}

// The cases cover one bin per value (257 levels), ranges narrower than the bytes (0..10, whose
// levels are 0,3,6,10), lower below 0, upper above 255, and more levels than byte values, which
// leaves many bins empty.
INSTANTIATE_TEST_SUITE_P(Levels, NppHistogram,
                         ::testing::Values(HistogramCase{5, 0, 256}, HistogramCase{257, 0, 256},
                                           HistogramCase{4, 0, 10}, HistogramCase{3, 100, 255},
                                           HistogramCase{2, -50, 20}, HistogramCase{7, 13, 300},
                                           HistogramCase{400, 0, 399}));

TEST_F(Npp, HistogramLevelsAndRefusals) {
    int levels[4];
    // Levels are lower + (upper - lower) x k / (nLevels - 1) with integer division: 10/3 → 3, 20/3
    // → 6, and the last level is exactly 10.
    ASSERT_EQ(nppiEvenLevelsHost_32s(levels, 4, 0, 10), NPP_NO_ERROR);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{0, 3, 6, 10}));
    // One level defines no bin, so both the host level helper and the histogram refuse it.
    EXPECT_EQ(nppiEvenLevelsHost_32s(levels, 1, 0, 10), NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR);
    DeviceBuffer<Npp8u> in(16), buffer(64);
    DeviceBuffer<int> hist(4);
    EXPECT_EQ(nppiHistogramEven_8u_C1R(in, 4, NppiSize{4, 4}, hist, 1, 0, 256, buffer),
              NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR);
    // With lower equal to upper the range is empty, and the call is refused with a range error.
    EXPECT_EQ(nppiHistogramEven_8u_C1R(in, 4, NppiSize{4, 4}, hist, 5, 10, 10, buffer), NPP_RANGE_ERROR);
    EXPECT_EQ(nppiHistogramEven_8u_C1R(in, 4, NppiSize{4, 4}, hist, 5, 0, 256, nullptr), NPP_NULL_POINTER_ERROR);
}

// ---- signals and refused arguments -----------------------------------------------------------------

TEST_F(Npp, SignalLogicWorksBytewise) {
    // 1000 values is not a multiple of common block sizes, so a tail of partial work is included.
    const std::vector<Npp8u> a = randomBytes(1000, 11), b = randomBytes(1000, 12);
    DeviceBuffer<Npp8u> da(a), db(b), out(1000);
    ASSERT_EQ(nppsAnd_8u(da, db, out, 1000), NPP_NO_ERROR);
    std::vector<Npp8u> got = out.download();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], a[i] & b[i]);
    ASSERT_EQ(nppsNot_8u(da, out, 1000), NPP_NO_ERROR);
    got = out.download();
    // The cast keeps only the low byte of the promoted ~a[i], which matches the 8-bit result.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], Npp8u(~a[i]));
    EXPECT_EQ(nppsAnd_8u(da, db, out, 0), NPP_SIZE_ERROR);
    EXPECT_EQ(nppsNot_8u(nullptr, out, 10), NPP_NULL_POINTER_ERROR);
}

TEST_F(Npp, RefusedImageArgumentsWriteNothing) {
    DeviceBuffer<Npp8u> in(64, 1), out(64, 9);
    // Each row gives one bad argument and the status every image function must return for it.
    struct Case {
        const char* what;
        const Npp8u* src;
        int srcStep;
        Npp8u* dst;
        int dstStep;
        NppiSize roi;
        NppStatus want;
    } cases[] = {
        {"null source", nullptr, 8, out, 8, {8, 8}, NPP_NULL_POINTER_ERROR},
        {"null destination", in, 8, nullptr, 8, {8, 8}, NPP_NULL_POINTER_ERROR},
        {"zero width", in, 8, out, 8, {0, 8}, NPP_SIZE_ERROR},
        {"negative height", in, 8, out, 8, {8, -1}, NPP_SIZE_ERROR},
        {"source step below the row", in, 7, out, 8, {8, 8}, NPP_STEP_ERROR},
        {"zero destination step", in, 8, out, 0, {8, 8}, NPP_STEP_ERROR},
    };
    // The same bad argument goes through three different kinds of function, which must agree on
    // the status.
    for (const Case& c : cases) {
        EXPECT_EQ(nppiAddC_8u_C1RSfs(c.src, c.srcStep, 1, c.dst, c.dstStep, c.roi, 0), c.want) << c.what;
        EXPECT_EQ(nppiThreshold_8u_C1R(c.src, c.srcStep, c.dst, c.dstStep, c.roi, 1, NPP_CMP_LESS), c.want) << c.what;
        EXPECT_EQ(nppiAlphaCompC_8u_C1R(c.src, c.srcStep, 1, c.src, c.srcStep, 1, c.dst, c.dstStep, c.roi,
                                        NPPI_OP_ALPHA_OVER),
                  c.want)
            << c.what;
    }
    // The destination started as all 9, so this shows that none of the refused calls wrote
    // anything.
    EXPECT_EQ(out.download(), std::vector<Npp8u>(64, 9));
    size_t size = 0;
    // The buffer-size query checks the ROI as well, and a reduction with a null scratch buffer is
    // refused.
    EXPECT_EQ(nppiMinGetBufferHostSize_8u_C1R(NppiSize{0, 4}, &size), NPP_SIZE_ERROR);
    EXPECT_EQ(nppiMin_8u_C1R(in, 8, NppiSize{8, 8}, nullptr, out), NPP_NULL_POINTER_ERROR);
}

}  // namespace
