// Per-pixel arithmetic, logic, thresholds, conversions and normalisation of
// kav::CudaFunctions against host references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "npp/npp_reference_enums.h"
#include "npp_reference/arithmetic.h"

namespace {

using kav::CudaFunctions;
using npp_reference::Arith;
using testing_gpu::DeviceBuffer;

// Adds no members, so each test's setup and teardown come from testing_gpu::EmulatedGpu.
class Arithmetic : public testing_gpu::EmulatedGpu {};

// Non-finite inputs check where saturation, conversion and normalisation put infinities and NaN.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// W*H is 35 pixels, and every buffer below is allocated with exactly that many elements and no row
// padding.
constexpr int W = 7, H = 5;  // odd sizes: steps must be the packed row

// Uniform integers in [lo, hi], both inclusive, cast to T, so the range must fit T; the same seed
// gives the same image on every run with the same standard library.
template <class T>
std::vector<T> randomImage(unsigned seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<T> v(W * H);
    for (T& x : v) x = static_cast<T>(dist(rng));
    return v;
}

// For each operation, the out-of-place result must match the host reference pixel by pixel, and
// the in-place form must then reproduce that output exactly.
TEST_F(Arithmetic, ConstantMembersWrapNppWithPackedSteps) {
    const std::vector<unsigned char> src = randomImage<unsigned char>(1, 0, 255);
    DeviceBuffer<unsigned char> in(src), out(W * H);
    // Pairs the out-of-place and in-place members of one operation with the reference operation,
    // the constant and the scale factor passed to both.
    struct Case {
        NppStatus (*fn)(const unsigned char*, unsigned char*, unsigned char, int, int, int);
        NppStatus (*self)(unsigned char*, unsigned char, int, int, int);
        Arith op;
        unsigned char value;
        int scale;
    } cases[] = {{CudaFunctions::add_8uc1, CudaFunctions::add_self_8uc1, Arith::Add, 10, 0},
                 {CudaFunctions::sub_8uc1, CudaFunctions::sub_self_8uc1, Arith::Sub, 100, 0},
                 {CudaFunctions::multiple_8uc1, CudaFunctions::multiple_self_8uc1, Arith::Mul, 3, 1},
                 {CudaFunctions::divide_8uc1, CudaFunctions::divide_self_8uc1, Arith::Div, 3, 0}};
    for (const Case& c : cases) {
        // The buffers are passed where device pointers are expected, so DeviceBuffer converts to
        // its device pointer implicitly.
        ASSERT_EQ(c.fn(in, out, c.value, W, H, c.scale), NPP_NO_ERROR);
        const std::vector<unsigned char> got = out.download();
        // ASSERT stops at the first mismatching pixel, and the streamed index names it.
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(got[i], npp_reference::arithSfs<unsigned char>(c.op, src[i], c.value, c.scale)) << i;
        // A fresh copy of src, so the in-place member starts from the original pixels and not from
        // an earlier case's output.
        DeviceBuffer<unsigned char> data(src);
        ASSERT_EQ(c.self(data, c.value, W, H, c.scale), NPP_NO_ERROR);
        EXPECT_EQ(data.download(), got);
    }
    // 250 + 10 saturates to 255, 5 - 10 to 0.
    DeviceBuffer<unsigned char> edge(std::vector<unsigned char>{250, 5});
    // Width 2 and height 1 use only the two edge pixels; out is larger, and only its first two
    // bytes are examined.
    ASSERT_EQ(CudaFunctions::add_8uc1(edge, out, 10, 2, 1, 0), NPP_NO_ERROR);
    EXPECT_EQ(out.download()[0], 255);
    // 5 - 10 is -5, which clamps to 0; only byte 1 is checked because 250 - 10 does not saturate.
    ASSERT_EQ(CudaFunctions::sub_8uc1(edge, out, 10, 2, 1, 0), NPP_NO_ERROR);
    EXPECT_EQ(out.download()[1], 0);
    // A zero constant is rejected with a status rather than producing a result, so out is not
    // inspected.
    EXPECT_EQ(CudaFunctions::divide_8uc1(edge, out, 0, 2, 1, 0), NPP_DIVIDE_BY_ZERO_ERROR);
}

// The same two-way check as the byte test on 16-bit words, including a negative scale factor for
// subtraction.
TEST_F(Arithmetic, WordConstantMembers) {
    const std::vector<unsigned short> words = randomImage<unsigned short>(2, 0, 65535);
    DeviceBuffer<unsigned short> in(words), out(W * H);
    using T = unsigned short;
    struct Case {
        NppStatus (*fn)(const T*, T*, T, int, int, int);
        NppStatus (*self)(T*, T, int, int, int);
        Arith op;
        T value;
        int scale;
    } cases[] = {{CudaFunctions::add_16uc1, CudaFunctions::add_self_16uc1, Arith::Add, 1000, 0},
                 {CudaFunctions::sub_16uc1, CudaFunctions::sub_self_16uc1, Arith::Sub, 30000, -1},
                 {CudaFunctions::multiple_16uc1, CudaFunctions::multiple_self_16uc1, Arith::Mul, 3, 2},
                 {CudaFunctions::divide_16uc1, CudaFunctions::divide_self_16uc1, Arith::Div, 7, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.fn(in, out, c.value, W, H, c.scale), NPP_NO_ERROR);
        const std::vector<T> got = out.download();
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(got[i], npp_reference::arithSfs<T>(c.op, words[i], c.value, c.scale)) << i;
        DeviceBuffer<T> data(words);
        ASSERT_EQ(c.self(data, c.value, W, H, c.scale), NPP_NO_ERROR);
        EXPECT_EQ(data.download(), got);
    }
}

// Float members take no scale factor, and results are compared for exact equality with the host
// single-precision reference.
TEST_F(Arithmetic, FloatConstantMembers) {
    std::vector<float> f(W * H);
    // Values run from -3 to 5.5 in steps of 0.25 (f[34] = 8.5 - 3), all exactly representable, and
    // f[12] is exactly 0.
    for (int i = 0; i < W * H; ++i) f[i] = 0.25f * float(i) - 3.0f;
    DeviceBuffer<float> in(f), out(W * H);
    struct Case {
        NppStatus (*fn)(const float*, float*, float, int, int);
        NppStatus (*self)(float*, float, int, int);
        Arith op;
        float value;
    } cases[] = {{CudaFunctions::add_32fc1, CudaFunctions::add_self_32fc1, Arith::Add, 1.5f},
                 {CudaFunctions::sub_32fc1, CudaFunctions::sub_self_32fc1, Arith::Sub, -0.5f},
                 {CudaFunctions::multiple_32fc1, CudaFunctions::multiple_self_32fc1, Arith::Mul, -2.0f},
                 {CudaFunctions::divide_32fc1, CudaFunctions::divide_self_32fc1, Arith::Div, 4.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.fn(in, out, c.value, W, H), NPP_NO_ERROR);
        const std::vector<float> got = out.download();
        for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[i], npp_reference::arithFloat(c.op, f[i], c.value)) << i;
        DeviceBuffer<float> data(f);
        ASSERT_EQ(c.self(data, c.value, W, H), NPP_NO_ERROR);
        EXPECT_EQ(data.download(), got);
    }
}

// Natural logarithm in three types: integer results go through the scaled reference lnSfs, and
// float results are checked against known values.
TEST_F(Arithmetic, LogarithmMembers) {
    const std::vector<unsigned char> src = randomImage<unsigned char>(3, 0, 255);
    DeviceBuffer<unsigned char> in(src), out(W * H);
    ASSERT_EQ(CudaFunctions::ln_8uc1(in, out, W, H, -4), NPP_NO_ERROR);
    const std::vector<unsigned char> got = out.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[i], npp_reference::lnSfs<unsigned char>(src[i], -4));
    // In place on `in`, which overwrites the source, so this must come after the out-of-place call
    // that produced got.
    ASSERT_EQ(CudaFunctions::ln_self_8uc1(in, W, H, -4), NPP_NO_ERROR);
    EXPECT_EQ(in.download(), got);
    const std::vector<unsigned short> words = randomImage<unsigned short>(11, 0, 65535);
    DeviceBuffer<unsigned short> win(words), wout(W * H);
    ASSERT_EQ(CudaFunctions::ln_16uc1(win, wout, W, H, -8), NPP_NO_ERROR);
    const std::vector<unsigned short> wgot = wout.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(wgot[i], npp_reference::lnSfs<unsigned short>(words[i], -8));
    ASSERT_EQ(CudaFunctions::ln_self_16uc1(win, W, H, -8), NPP_NO_ERROR);
    EXPECT_EQ(win.download(), wgot);

    DeviceBuffer<float> f(std::vector<float>{1.0f, std::exp(2.0f), 0.0f}), fo(3);
    // The out-of-place call runs first because the in-place call on the next line replaces f with
    // its logarithms.
    ASSERT_EQ(CudaFunctions::ln_32fc1(f, fo, 3, 1), NPP_NO_ERROR);
    ASSERT_EQ(CudaFunctions::ln_self_32fc1(f, 3, 1), NPP_NO_ERROR);
    EXPECT_EQ(fo.download(), f.download());
    const std::vector<float> lf = f.download();
    EXPECT_EQ(lf[0], 0.0f);
    // exp followed by log need not round-trip exactly in single precision, so this compares within
    // a few ULPs.
    EXPECT_FLOAT_EQ(lf[1], 2.0f);
    // ln(0) must give negative infinity, not NaN and not an error status.
    EXPECT_EQ(lf[2], -kInf);
}

// Unlike the constant multiply, the product of two byte images is checked to wrap to its low 8
// bits rather than saturate; float products must equal the host product exactly.
TEST_F(Arithmetic, ProductsOfTwoImagesKeepTheLowByte) {
    const std::vector<unsigned char> a = randomImage<unsigned char>(4, 0, 255), b = randomImage<unsigned char>(5, 0, 255);
    DeviceBuffer<unsigned char> da(a), db(b), out(W * H);
    // The returned status is ignored here; only the pixels are checked.
    CudaFunctions::multiple_8uc1(da, db, out, W, H);
    std::vector<unsigned char> got = out.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[i], static_cast<unsigned char>((a[i] * b[i]) & 0xFF));
    // 16 x 17 = 272 = 256 + 16, so the low byte is 16, whereas a saturating product would give
    // 255.
    DeviceBuffer<unsigned char> x(std::vector<unsigned char>{16}), y(std::vector<unsigned char>{17});
    CudaFunctions::multiple_8uc1(x, y, out, 1, 1);
    EXPECT_EQ(out.download()[0], 16);  // 272 keeps its low 8 bits

    std::vector<float> fa(W * H), fb(W * H);
    for (int i = 0; i < W * H; ++i) {
        fa[i] = 0.5f * i;
        fb[i] = -1.25f * i;
    }
    DeviceBuffer<float> dfa(fa), dfb(fb), fout(W * H);
    CudaFunctions::multiple_32fc1(dfa, dfb, fout, W, H);
    const std::vector<float> fg = fout.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(fg[i], fa[i] * fb[i]);
}

// Each factor is applied to five bytes, and the product is clamped to 0..255 and then truncated,
// not rounded.
TEST_F(Arithmetic, FloatFactorSaturatesThenTruncates) {
    const std::vector<unsigned char> src = {200, 101, 0, 255, 3};
    DeviceBuffer<unsigned char> in(src), out(5);
    struct Case {
        float factor;
        std::vector<unsigned char> want;
    } cases[] = {{1.5f, {255, 151, 0, 255, 4}},
                 {0.3f, {60, 30, 0, 76, 0}},
                 {-2.0f, {0, 0, 0, 0, 0}},
                 {kNaN, {0, 0, 0, 0, 0}},
                 {kInf, {255, 255, 0, 255, 255}}};  // 0 x inf is NaN: 0
    for (const Case& c : cases) {
        CudaFunctions::multiple_8uc1(in, out, c.factor, 5, 1);
        EXPECT_EQ(out.download(), c.want) << c.factor;
    }
}

// AND is checked against the host &, and both bitwise_not and inverse must equal 255 - a, which is
// the 8-bit complement.
TEST_F(Arithmetic, LogicAndInversion) {
    const std::vector<unsigned char> a = randomImage<unsigned char>(6, 0, 255), b = randomImage<unsigned char>(7, 0, 255);
    DeviceBuffer<unsigned char> da(a), db(b), out(W * H);
    ASSERT_EQ(CudaFunctions::bitwise_and_8uc1(da, db, out, W, H), NPP_NO_ERROR);
    std::vector<unsigned char> got = out.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[i], a[i] & b[i]);
    ASSERT_EQ(CudaFunctions::bitwise_not_8uc1(da, out, W, H), NPP_NO_ERROR);
    const std::vector<unsigned char> notA = out.download();
    CudaFunctions::inverse_8uc1(da, out, W, H);
    got = out.download();
    for (int i = 0; i < W * H; ++i) {
        ASSERT_EQ(got[i], 255 - a[i]);
        ASSERT_EQ(notA[i], 255 - a[i]);
    }
    // A zero width is reported as NPP_SIZE_ERROR by this member, while EmptyImagesLaunchNothing
    // calls other members with empty sizes.
    EXPECT_EQ(CudaFunctions::bitwise_and_8uc1(da, db, out, 0, H), NPP_SIZE_ERROR);
}

TEST_F(Arithmetic, ThresholdPassesTheComparisonToNpp) {
    const std::vector<unsigned char> src = randomImage<unsigned char>(8, 0, 255);
    DeviceBuffer<unsigned char> in(src), out(W * H);
    // The comparison arrives as a plain int, is forwarded as NppCmpOp, and is converted the same
    // way for the reference; values 0 and 4 are accepted.
    for (int op : {0, 4}) {
        ASSERT_EQ(CudaFunctions::threshold_8uc1(in, out, W, H, 128, op), NPP_NO_ERROR);
        const std::vector<unsigned char> got = out.download();
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(got[i],
                      npp_reference::threshold<unsigned char>(src[i], 128, npp_reference::fromNpp(NppCmpOp(op))));
    }
    // Comparison 2 is refused with NPP_NOT_SUPPORTED_MODE_ERROR, so not every NppCmpOp value is
    // accepted.
    EXPECT_EQ(CudaFunctions::threshold_8uc1(in, out, W, H, 128, 2), NPP_NOT_SUPPORTED_MODE_ERROR);
    DeviceBuffer<float> f(std::vector<float>{-1.0f, 5.0f}), fo(2);
    ASSERT_EQ(CudaFunctions::threshold_32fc1(f, fo, 2, 1, 0.0f, 0), NPP_NO_ERROR);
    // With comparison 0 and threshold 0, -1 is replaced by 0 and 5 passes unchanged.
    EXPECT_EQ(fo.download(), (std::vector<float>{0.0f, 5.0f}));
}

// Width 4 and height 2 cover all eight inputs in both target types.
TEST_F(Arithmetic, ConversionsRoundHalfAwayAndSaturate) {
    const std::vector<float> src = {2.5f, -1.0f, kInf, kNaN, 254.5f, 0.49f, -kInf, 1e9f};
    DeviceBuffer<float> in(src);
    DeviceBuffer<unsigned char> b(src.size());
    DeviceBuffer<unsigned short> s(src.size());
    ASSERT_EQ(CudaFunctions::convert_32fc1_8uc1(in, b, 4, 2), NPP_NO_ERROR);
    // 2.5 rounds away from zero to 3, 254.5 to 255, 0.49 to 0; -1, NaN and -inf become 0; +inf and
    // 1e9 saturate to 255.
    EXPECT_EQ(b.download(), (std::vector<unsigned char>{3, 0, 255, 0, 255, 0, 0, 255}));
    ASSERT_EQ(CudaFunctions::convert_32fc1_16uc1(in, s, 4, 2), NPP_NO_ERROR);
    // In 16 bits, 254.5 rounds to 255 without saturating, while +inf and 1e9 saturate to 65535.
    EXPECT_EQ(s.download(), (std::vector<unsigned short>{3, 0, 65535, 0, 255, 0, 0, 65535}));
    DeviceBuffer<unsigned short> words(std::vector<unsigned short>{7, 300});
    // Only the first two bytes of b are overwritten, and 300 saturates to 255; the next conversion
    // reads just those two.
    ASSERT_EQ(CudaFunctions::convert_16uc1_8uc1(words, b, 2, 1), NPP_NO_ERROR);
    const std::vector<unsigned char> nb = b.download();
    EXPECT_EQ(nb[0], 7);
    EXPECT_EQ(nb[1], 255);
    DeviceBuffer<float> back(2);
    ASSERT_EQ(CudaFunctions::convert_8uc1_32fc1(b, back, 2, 1), NPP_NO_ERROR);
    EXPECT_EQ(back.download(), (std::vector<float>{7.0f, 255.0f}));
}

// The normalisation rule computed on the host: a and b in single precision,
// then (v - a) / b truncated.
template <class T>
unsigned char normalizeReference(T v, T min, T max, unsigned char outMin, unsigned char outMax) {
    // NaN fails both comparisons and falls through to the arithmetic, where it is caught below.
    if (v < min) return outMin;
    if (v > max) return outMax;
    const float span = float(outMax) - float(outMin);
    // An empty output range is tested before an empty input range, so when both are empty outMin
    // wins.
    if (span == 0.0f) return outMin;
    // Reached only when v == min == max, because smaller and larger values returned above.
    if (max == min) return 0;
    // For example, v 5 in [0, 10] mapped to [0, 255] gives 0.5 x 255 + 0 = 127.5; with the
    // inverted range 255..0, span is -255, so v = -3000 gives 255 and v = 4000 gives 0.
    const float r = std::fma((float(v) - float(min)) / (float(max) - float(min)), span, float(outMin));
    // Catches both negative results and the NaN produced by a NaN input, mapping each to 0.
    if (!(r > 0.0f)) return 0;
    // The conversion to unsigned truncates toward zero, so 127.5 becomes 127.
    return static_cast<unsigned char>(static_cast<unsigned>(r) & 0xFF);
}

TEST_F(Arithmetic, NormalisationMapsTheRangeAndTruncates) {
    const std::vector<float> src = {5.0f, -1.0f, 11.0f, kNaN, 10.0f, 0.0f, 9.99f};
    DeviceBuffer<float> in(src);
    DeviceBuffer<unsigned char> out(src.size());
    // -1 is below the range and becomes 0, 11 is above it and becomes 255, NaN becomes 0, and 9.99
    // gives 254.745, truncated to 254.
    CudaFunctions::normalize_32fc1_8uc1(in, out, 7, 1, 0.0f, 10.0f, 0, 255);
    // 5 gives 127.5 truncated; the ends of the range map exactly.
    EXPECT_EQ(out.download(), (std::vector<unsigned char>{127, 0, 255, 0, 255, 0, 254}));

    const std::vector<unsigned char> bytes = randomImage<unsigned char>(9, 0, 255);
    DeviceBuffer<unsigned char> bin(bytes), image(W * H);
    // For example, byte 120 in [40, 200] becomes 80/160 x 240 + 10 = 130.
    CudaFunctions::normalize_8uc1(bin, image, W, H, 40, 200, 10, 250);
    std::vector<unsigned char> got = image.download();
    for (int i = 0; i < W * H; ++i)
        ASSERT_EQ(got[i], normalizeReference<unsigned char>(bytes[i], 40, 200, 10, 250)) << int(bytes[i]);

    const std::vector<int> ints = randomImage<int>(10, -5000, 5000);
    DeviceBuffer<int> iin(ints);
    CudaFunctions::normalize_32sc1_8uc1(iin, image, W, H, -3000, 4000, 255, 0);  // inverted output range
    got = image.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[i], normalizeReference<int>(ints[i], -3000, 4000, 255, 0)) << ints[i];

    DeviceBuffer<float> fout(src.size());
    // The float output uses the same mapping without truncation: 5 gives 0.5, values below or
    // above the range give 0 or 1, and NaN stays NaN instead of becoming 0.
    CudaFunctions::normalize_32fc1(in, fout, 7, 1, 0.0f, 10.0f, 0.0f, 1.0f);
    const std::vector<float> fg = fout.download();
    EXPECT_EQ(fg[0], 0.5f);
    EXPECT_EQ(fg[1], 0.0f);
    EXPECT_EQ(fg[2], 1.0f);
    EXPECT_TRUE(std::isnan(fg[3]));
}

TEST_F(Arithmetic, DegenerateRangesHaveDefinedResults) {
    // Empty input range (an empty v-disparity: every count equal): bytes 0.
    DeviceBuffer<int> counts(std::vector<int>(12, 0));
    // Prefilled with 99, so the test shows that every byte was written.
    DeviceBuffer<unsigned char> out(12, 99);
    // min = max = 0 and every count is 0, so each value falls through to the empty-input-range
    // case and yields 0.
    CudaFunctions::normalize_32sc1_8uc1(counts, out, 4, 3, 0, 0, 0, 255);
    EXPECT_EQ(out.download(), std::vector<unsigned char>(12, 0));

    DeviceBuffer<float> f(std::vector<float>{2.0f, 3.0f, 4.0f});
    DeviceBuffer<float> fo(3);
    DeviceBuffer<unsigned char> three(3);
    // With min = max = 3, 2 is below the range (outMin 10), 4 is above it (outMax 20), and 3
    // itself gives 0.
    CudaFunctions::normalize_32fc1_8uc1(f, three, 3, 1, 3.0f, 3.0f, 10, 20);
    EXPECT_EQ(three.download(), (std::vector<unsigned char>{10, 0, 20}));
    CudaFunctions::normalize_32fc1(f, fo, 3, 1, 3.0f, 3.0f, 10.0f, 20.0f);
    EXPECT_EQ(fo.download(), (std::vector<float>{10.0f, 0.0f, 20.0f}));

    // Empty output range: every value in range gives that one value.
    CudaFunctions::normalize_32fc1_8uc1(f, three, 3, 1, 0.0f, 10.0f, 77, 77);
    // 2, 3 and 4 all lie in [0, 10], so the zero-width output range 77..77 gives 77 for each.
    EXPECT_EQ(three.download(), (std::vector<unsigned char>{77, 77, 77}));
    CudaFunctions::normalize_32fc1(f, fo, 3, 1, 0.0f, 10.0f, 0.5f, 0.5f);
    EXPECT_EQ(fo.download(), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

// A zero width and then a zero height, in place on one buffer prefilled with 9.
TEST_F(Arithmetic, EmptyImagesLaunchNothing) {
    DeviceBuffer<unsigned char> out(4, 9);
    CudaFunctions::inverse_8uc1(out, out, 0, 4);
    CudaFunctions::normalize_8uc1(out, out, 4, 0, 0, 1, 0, 1);
    // cudaGetLastError returns and clears the runtime's last error, so this shows that neither
    // call left an error behind.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.download(), std::vector<unsigned char>(4, 9));
}

}  // namespace
