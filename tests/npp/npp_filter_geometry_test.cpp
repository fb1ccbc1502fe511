// Filters, morphology, Canny and geometry of our NPP layer against the host
// implementations of their rules (npp_reference), plus the cases whose
// results are known without a reference: the convolution flip, the Gauss
// 3 x 3 weights, identity remaps, factor-1 resizes, exact quarter turns,
// mirror round trips, one-pixel Canny lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cudafunctions/device_buffer.h"
#include "npp.h"
#include "npp_reference/filtering.h"
#include "npp_reference/geometry.h"

namespace {

using testing_gpu::DeviceBuffer;

// Empty fixtures on testing_gpu::EmulatedGpu, so filter and geometry tests are reported under
// separate suite names.
class NppFilters : public testing_gpu::EmulatedGpu {};
class NppGeometry : public testing_gpu::EmulatedGpu {};

// Gives the same image for the same seed, so a failure can be replayed. Floats fall in [-50, 200),
// which includes negative values. Integers take rng() modulo max + 1 (256 for Npp8u, 65536 for
// Npp16u), which covers every value of the type. The modulus is a power of two, so no value is
// favoured.
template <class T>
std::vector<T> randomImage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = std::uniform_real_distribution<float>(-50.0f, 200.0f)(rng);
        else
            x = static_cast<T>(rng() % (std::numeric_limits<T>::max() + 1u));
    }
    return v;
}

// An ASSERT inside a void helper returns only from this helper, so the first pixel off by more
// than tolerance ends the comparison. A tolerance of 0 asks for exact equality.
template <class T>
void expectNear(const std::vector<T>& got, const std::vector<T>& want, double tolerance, const std::string& what) {
    // A size mismatch stops here, before the loop indexes want past its end.
    ASSERT_EQ(got.size(), want.size()) << what;
    // Unary + on the printed values promotes Npp8u to int, so bytes are shown as numbers and not
    // as characters.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_LE(std::fabs(static_cast<double>(got[i]) - static_cast<double>(want[i])), tolerance)
            << what << " at " << i << ": " << +got[i] << " vs " << +want[i];
}

// ---- convolution ------------------------------------------------------------------

// The kernel is applied flipped: a kernel whose only weight sits right of
// the anchor moves the image one pixel to the right.
TEST_F(NppFilters, ConvolutionAppliesTheKernelFlipped) {
    // A single 10 sits at (2, 2) on a zero image. With replicate borders the zero edges stay zero,
    // so only the moved pixel can be non-zero.
    const int w = 6, h = 5;
    std::vector<Npp8u> img(w * h, 0);
    img[2 * w + 2] = 10;
    // The only weight is at column 2, row 1, which is right of the anchor (1, 1). Flipped, dst(x,
    // y) = src(x - 1, y), so the 10 lands at (3, 2).
    const std::vector<Npp32s> kernel = {0, 0, 0, 0, 0, 1, 0, 0, 0};
    // dst starts at 0xAA, so a pixel the filter skipped would not compare equal to want.
    DeviceBuffer<Npp8u> src(img), dst(img.size(), 0xAA);
    DeviceBuffer<Npp32s> k(kernel);
    ASSERT_EQ(nppiFilterBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, k, {3, 3}, {1, 1}, 1,
                                      NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    std::vector<Npp8u> want(w * h, 0);
    want[2 * w + 3] = 10;
    EXPECT_EQ(dst.download(), want);
}

// Asymmetric kernels, an anchor off the centre, a divisor, a source offset
// with a smaller ROI, and the replicated border, against the reference.
TEST_F(NppFilters, ConvolutionMatchesTheReference) {
    const int w = 13, h = 9;
    const std::vector<Npp8u> img = randomImage<Npp8u>(w * h, 3);
    // This row-major 4 x 2 kernel is used with anchor (2, 1) and divisor 3, so both the asymmetry
    // and the rounding after division are exercised.
    const std::vector<Npp32s> k8 = {1, -2, 3, 4, 5, -6, 0, 7};  // 4 x 2
    DeviceBuffer<Npp8u> src(img), dst(img.size());
    DeviceBuffer<Npp32s> dk(k8);
    ASSERT_EQ(nppiFilterBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, dk, {4, 2}, {2, 1}, 3,
                                      NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    std::vector<Npp8u> want(img.size());
    npp_reference::filterBorder(img.data(), w, h, want.data(), k8.data(), 4, 2, 2, 1, 3);
    EXPECT_EQ(dst.download(), want);

    // A second image with its own seed, for the float path with a 3 x 2 kernel anchored at (1, 0).
    const std::vector<float> fimg = randomImage<float>(w * h, 4);
    const std::vector<float> kf = {0.5f, -1.0f, 0.25f, 2.0f, 0.0f, 1.5f};  // 3 x 2
    DeviceBuffer<float> fsrc(fimg), fdst(fimg.size(), -1.0f);
    DeviceBuffer<float> dkf(kf);
    // ROI of (w - 2) x (h - 2) at source offset (1, 1), written packed.
    ASSERT_EQ(nppiFilterBorder_32f_C1R(fsrc, w * 4, {w, h}, {1, 1}, fdst, (w - 2) * 4, {w - 2, h - 2}, dkf, {3, 2},
                                       {1, 0}, NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    // The reference filters the whole image. Since the device call is given the full w x h source
    // size, the ROI's edge pixels read real neighbours and not replicated ones. Their results must
    // therefore equal the full result shifted by the (1, 1) offset.
    std::vector<float> full(fimg.size());
    npp_reference::filterBorder(fimg.data(), w, h, full.data(), kf.data(), 3, 2, 1, 0);
    const std::vector<float> got = fdst.download();
    // Float results are compared exactly, not within a tolerance. ROI pixel (x, y) is packed at y
    // * (w - 2) + x, and it matches full-image pixel (x + 1, y + 1).
    for (int y = 0; y < h - 2; ++y)
        for (int x = 0; x < w - 2; ++x) ASSERT_EQ(got[y * (w - 2) + x], full[(y + 1) * w + x + 1]) << x << "," << y;
}

// Each call breaks exactly one rule. In order: divisor 0, anchor x of 3 in a 3-wide mask, mask
// width 0, constant border mode, and a null kernel. Each must return its own status.
TEST_F(NppFilters, ConvolutionRefusesBadArgumentsWithoutWriting) {
    DeviceBuffer<Npp8u> src(16, 1), dst(16, 7);
    DeviceBuffer<Npp32s> k(std::vector<Npp32s>(9, 1));
    const NppiSize s{4, 4};
    EXPECT_EQ(nppiFilterBorder_8u_C1R(src, 4, s, {0, 0}, dst, 4, s, k, {3, 3}, {1, 1}, 0, NPP_BORDER_REPLICATE),
              NPP_DIVISOR_ERROR);
    EXPECT_EQ(nppiFilterBorder_8u_C1R(src, 4, s, {0, 0}, dst, 4, s, k, {3, 3}, {3, 1}, 1, NPP_BORDER_REPLICATE),
              NPP_ANCHOR_ERROR);
    EXPECT_EQ(nppiFilterBorder_8u_C1R(src, 4, s, {0, 0}, dst, 4, s, k, {0, 3}, {0, 1}, 1, NPP_BORDER_REPLICATE),
              NPP_MASK_SIZE_ERROR);
    EXPECT_EQ(nppiFilterBorder_8u_C1R(src, 4, s, {0, 0}, dst, 4, s, k, {3, 3}, {1, 1}, 1, NPP_BORDER_CONSTANT),
              NPP_NOT_SUPPORTED_MODE_ERROR);
    EXPECT_EQ(nppiFilterBorder_8u_C1R(src, 4, s, {0, 0}, dst, 4, s, nullptr, {3, 3}, {1, 1}, 1, NPP_BORDER_REPLICATE),
              NPP_NULL_POINTER_ERROR);
    // dst was filled with 7. It must still be all 7, so no rejected call wrote a pixel.
    EXPECT_EQ(dst.download(), std::vector<Npp8u>(16, 7));
}

// ---- Gauss -------------------------------------------------------------------------

struct GaussCase {
    // The mask under test.
    NppiMaskSize mask;
    // The label used both for printing and for the generated test name.
    const char* name;
};
// gtest calls this to print the parameter in failure messages, instead of dumping raw bytes.
void PrintTo(const GaussCase& c, std::ostream* os) { *os << c.name; }
class NppGauss : public NppFilters, public ::testing::WithParamInterface<GaussCase> {};

TEST_P(NppGauss, MatchesTheReference) {
    const int w = 19, h = 17;
    const std::vector<Npp8u> img = randomImage<Npp8u>(w * h, 5);
    DeviceBuffer<Npp8u> src(img), dst(img.size());
    // The 8u result must equal the reference exactly. The 32f result below only has to be within
    // 1e-3.
    ASSERT_EQ(nppiFilterGaussBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, GetParam().mask,
                                           NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    std::vector<Npp8u> want(img.size());
    npp_reference::gaussBorder(img.data(), w, h, want.data(), GetParam().mask);
    EXPECT_EQ(dst.download(), want);

    const std::vector<float> fimg = randomImage<float>(w * h, 6);
    DeviceBuffer<float> fsrc(fimg), fdst(fimg.size());
    ASSERT_EQ(nppiFilterGaussBorder_32f_C1R(fsrc, w * 4, {w, h}, {0, 0}, fdst, w * 4, {w, h}, GetParam().mask,
                                            NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    std::vector<float> fwant(fimg.size());
    npp_reference::gaussBorder(fimg.data(), w, h, fwant.data(), GetParam().mask);
    expectNear(fdst.download(), fwant, 1e-3, "32f");
}

// One instance per mask size, covering the 1-row and 1-column masks and the square ones from 3 x 3
// to 15 x 15. The lambda names each instance after GaussCase::name, for example
// Masks/NppGauss.MatchesTheReference/m3x3.
INSTANTIATE_TEST_SUITE_P(Masks, NppGauss,
                         ::testing::Values(GaussCase{NPP_MASK_SIZE_1_X_3, "m1x3"}, GaussCase{NPP_MASK_SIZE_1_X_5, "m1x5"},
                                           GaussCase{NPP_MASK_SIZE_3_X_1, "m3x1"}, GaussCase{NPP_MASK_SIZE_5_X_1, "m5x1"},
                                           GaussCase{NPP_MASK_SIZE_3_X_3, "m3x3"}, GaussCase{NPP_MASK_SIZE_5_X_5, "m5x5"},
                                           GaussCase{NPP_MASK_SIZE_7_X_7, "m7x7"}, GaussCase{NPP_MASK_SIZE_9_X_9, "m9x9"},
                                           GaussCase{NPP_MASK_SIZE_11_X_11, "m11x11"},
                                           GaussCase{NPP_MASK_SIZE_13_X_13, "m13x13"},
                                           GaussCase{NPP_MASK_SIZE_15_X_15, "m15x15"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NppFilters, Gauss3x3WeighsOneTwoFour) {
    // A single 160 at the centre (2, 2) of a 5 x 5 zero image. Each output near it is 160 times
    // one weight of 1 2 1 / 2 4 2 / 1 2 1, divided by their sum of 16.
    std::vector<Npp8u> img(25, 0);
    img[12] = 160;
    DeviceBuffer<Npp8u> src(img), dst(25);
    ASSERT_EQ(nppiFilterGaussBorder_8u_C1R(src, 5, {5, 5}, {0, 0}, dst, 5, {5, 5}, NPP_MASK_SIZE_3_X_3,
                                           NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    const std::vector<Npp8u> got = dst.download();
    // Index 6 is (1, 1), a diagonal neighbour: 160 × 1 / 16 = 10.
    EXPECT_EQ(got[6], 10);
    // Index 7 is (2, 1), straight above: 160 × 2 / 16 = 20.
    EXPECT_EQ(got[7], 20);
    // The centre itself: 160 × 4 / 16 = 40.
    EXPECT_EQ(got[12], 40);
    // (0, 0) is two pixels from the bright one, beyond a 3 x 3 reach, so it stays 0.
    EXPECT_EQ(got[0], 0);
    // 300 is not a mask size, so the call must be refused.
    EXPECT_EQ(nppiFilterGaussBorder_8u_C1R(src, 5, {5, 5}, {0, 0}, dst, 5, {5, 5}, static_cast<NppiMaskSize>(300),
                                           NPP_BORDER_REPLICATE),
              NPP_MASK_SIZE_ERROR);
}

// ---- bilateral ----------------------------------------------------------------------

TEST_F(NppFilters, BilateralMatchesTheReferenceAndKeepsEdges) {
    const int w = 16, h = 11;
    std::vector<Npp8u> img = randomImage<Npp8u>(w * h, 8);
    // Two flat halves with up to 4 of noise: columns 0..7 hold 40..44 and columns 8..15 hold
    // 200..204. The random image only supplies the noise, through % 5.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * w + x] = static_cast<Npp8u>((x < 8 ? 40 : 200) + img[y * w + x] % 5);
    DeviceBuffer<Npp8u> src(img), dst(img.size());
    ASSERT_EQ(nppiFilterBilateralGaussBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, 2, 1, 100.0f, 4.0f,
                                                    NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    std::vector<Npp8u> want(img.size());
    npp_reference::bilateralGaussBorder(img.data(), w, h, want.data(), 2, 1, 100.0f, 4.0f);
    const std::vector<Npp8u> got = dst.download();
    // The 8u output must match the reference exactly before the edge check below.
    EXPECT_EQ(got, want);
    for (int y = 0; y < h; ++y) {  // the step between columns 7 and 8 survives
        // Column 7 may rise to at most 45 and column 8 may fall to at most 199. Each stays within
        // one step of its own plateau, so the 160 jump is not blurred across.
        EXPECT_LE(got[y * w + 7], 45);
        EXPECT_GE(got[y * w + 8], 199);
    }

    const std::vector<float> fimg = randomImage<float>(w * h, 9);
    DeviceBuffer<float> fsrc(fimg), fdst(fimg.size());
    // The float run uses different integer and float parameters from the 8u run, so a mix-up
    // between them would show.
    ASSERT_EQ(nppiFilterBilateralGaussBorder_32f_C1R(fsrc, w * 4, {w, h}, {0, 0}, fdst, w * 4, {w, h}, 1, 2, 900.0f,
                                                     9.0f, NPP_BORDER_REPLICATE),
              NPP_NO_ERROR);
    std::vector<float> fwant(fimg.size());
    npp_reference::bilateralGaussBorder(fimg.data(), w, h, fwant.data(), 1, 2, 900.0f, 9.0f);
    expectNear(fdst.download(), fwant, 1e-3, "32f");
    // Identical to the float call above except that 0.0f replaces 900.0f. The call must be refused
    // with NPP_BAD_ARGUMENT_ERROR.
    EXPECT_EQ(nppiFilterBilateralGaussBorder_32f_C1R(fsrc, w * 4, {w, h}, {0, 0}, fdst, w * 4, {w, h}, 1, 1, 0.0f,
                                                     9.0f, NPP_BORDER_REPLICATE),
              NPP_BAD_ARGUMENT_ERROR);
}

// ---- median, dilation, erosion -----------------------------------------------------------

// A ROI inside the image, reading the pixels around it; the pixels outside
// the ROI must keep their sentinel.
template <class T, int C>
void checkInteriorFilter(int mw, int mh, int ax, int ay, bool median, bool dilate) {
    const int w = 12, h = 9;
    // The ROI is sized so that every mask window stays inside the w x h image. For example, a 5 x
    // 5 mask with anchor (2, 2) gives an 8 x 5 ROI at (2, 2), whose windows span columns 0..11 and
    // rows 0..8.
    const int x0 = ax, y0 = ay, rw = w - mw + 1, rh = h - mh + 1;
    // The seed depends on mw, so each mask width sees a different image.
    const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * C, 11 + mw);
    // dst and want both start as 77 everywhere, and the reference writes only the ROI into want. A
    // write outside the ROI therefore shows up as a mismatch.
    const T sentinel = T(77);
    DeviceBuffer<T> src(img), dst(img.size(), sentinel);
    // Scratch memory for the median calls. The morphology calls do not take it.
    DeviceBuffer<Npp8u> buffer(256);
    // The ROI's top-left pixel, counted in elements of T. step below is in bytes, as the NPP-style
    // calls expect.
    const size_t offset = (static_cast<size_t>(y0) * w + x0) * C;
    const int step = w * C * sizeof(T);
    std::vector<T> want(img.size(), sentinel);
    NppStatus status;
    if (median) {
        // The lambda lets if constexpr pick a call that exists for this T. The ternary on C then
        // chooses the channel variant.
        status = [&] {
            if constexpr (std::is_same_v<T, Npp8u>)
                return C == 1 ? nppiFilterMedian_8u_C1R(src + offset, step, dst + offset, step, {rw, rh}, {mw, mh},
                                                        {ax, ay}, buffer)
                       : C == 3 ? nppiFilterMedian_8u_C3R(src + offset, step, dst + offset, step, {rw, rh}, {mw, mh},
                                                          {ax, ay}, buffer)
                                : nppiFilterMedian_8u_C4R(src + offset, step, dst + offset, step, {rw, rh}, {mw, mh},
                                                          {ax, ay}, buffer);
            else if constexpr (std::is_same_v<T, Npp16u>)
                return nppiFilterMedian_16u_C1R(src + offset, step, dst + offset, step, {rw, rh}, {mw, mh}, {ax, ay},
                                                buffer);
            else
                return C == 1 ? nppiFilterMedian_32f_C1R(src + offset, step, dst + offset, step, {rw, rh}, {mw, mh},
                                                         {ax, ay}, buffer)
                              : nppiFilterMedian_32f_C4R(src + offset, step, dst + offset, step, {rw, rh}, {mw, mh},
                                                         {ax, ay}, buffer);
        }();
        // The reference reads the whole image and writes only the rw x rh window at (x0, y0).
        npp_reference::median(img.data(), w, C, want.data(), x0, y0, rw, rh, mw, mh, ax, ay);
    } else {
        // Morphology has a fixed 3 x 3 window. Callers pass mask 3 and anchor 1, so (x0, y0) is
        // centred on the window.
        status = [&] {
            if constexpr (std::is_same_v<T, Npp8u>)
                return C == 1 ? (dilate ? nppiDilate3x3_8u_C1R : nppiErode3x3_8u_C1R)(src + offset, step,
                                                                                      dst + offset, step, {rw, rh})
                       : C == 3 ? (dilate ? nppiDilate3x3_8u_C3R : nppiErode3x3_8u_C3R)(src + offset, step,
                                                                                        dst + offset, step, {rw, rh})
                                : (dilate ? nppiDilate3x3_8u_C4R : nppiErode3x3_8u_C4R)(src + offset, step,
                                                                                       dst + offset, step, {rw, rh});
            else if constexpr (std::is_same_v<T, float>)
                return C == 1 ? (dilate ? nppiDilate3x3_32f_C1R : nppiErode3x3_32f_C1R)(src + offset, step,
                                                                                        dst + offset, step, {rw, rh})
                              : (dilate ? nppiDilate3x3_32f_C4R : nppiErode3x3_32f_C4R)(src + offset, step,
                                                                                       dst + offset, step, {rw, rh});
            else
                return NPP_NOT_IMPLEMENTED_ERROR;  // no 16-bit morphology
        }();
        // dilate selects between the maximum and the minimum over the window.
        npp_reference::morph3x3(img.data(), w, C, want.data(), x0, y0, rw, rh, dilate);
    }
    ASSERT_EQ(status, NPP_NO_ERROR);
    EXPECT_EQ(dst.download(), want);
}

TEST_F(NppFilters, MedianMatchesTheReferenceAndWritesOnlyTheRoi) {
    checkInteriorFilter<Npp8u, 1>(3, 3, 1, 1, true, false);
    checkInteriorFilter<Npp8u, 3>(5, 5, 2, 2, true, false);
    checkInteriorFilter<Npp8u, 4>(4, 4, 1, 1, true, false);  // even mask: rank 8 of 16
    checkInteriorFilter<Npp16u, 1>(3, 5, 1, 2, true, false);
    checkInteriorFilter<float, 1>(5, 5, 2, 2, true, false);
    checkInteriorFilter<float, 4>(3, 3, 1, 1, true, false);
}

TEST_F(NppFilters, DilationAndErosionMatchTheReferenceAndWriteOnlyTheRoi) {
    for (bool dilate : {true, false}) {
        SCOPED_TRACE(dilate ? "dilate" : "erode");
        checkInteriorFilter<Npp8u, 1>(3, 3, 1, 1, false, dilate);
        checkInteriorFilter<Npp8u, 3>(3, 3, 1, 1, false, dilate);
        checkInteriorFilter<Npp8u, 4>(3, 3, 1, 1, false, dilate);
        checkInteriorFilter<float, 1>(3, 3, 1, 1, false, dilate);
        checkInteriorFilter<float, 4>(3, 3, 1, 1, false, dilate);
    }
}

TEST_F(NppFilters, MedianRefusesBadMasksAndAMissingBuffer) {
    DeviceBuffer<float> src(100, 1.0f), dst(100, 2.0f);
    DeviceBuffer<Npp8u> buffer(256);
    // src holds 100 floats and the 40-byte step is 10 floats per row, so an 8 x 8 ROI fits. The
    // first call lacks the scratch buffer, the second uses a 17 x 17 mask, and the third puts the
    // anchor x of 3 outside a 3-wide mask.
    EXPECT_EQ(nppiFilterMedian_32f_C1R(src, 40, dst, 40, {8, 8}, {3, 3}, {1, 1}, nullptr), NPP_NULL_POINTER_ERROR);
    EXPECT_EQ(nppiFilterMedian_32f_C1R(src, 40, dst, 40, {8, 8}, {17, 17}, {8, 8}, buffer), NPP_MASK_SIZE_ERROR);
    EXPECT_EQ(nppiFilterMedian_32f_C1R(src, 40, dst, 40, {8, 8}, {3, 3}, {3, 0}, buffer), NPP_ANCHOR_ERROR);
    // All three refused calls left dst at its 2.0f fill.
    EXPECT_EQ(dst.download(), std::vector<float>(100, 2.0f));
    Npp32u size = 0;
    // Only checks that a size is reported and is non-zero for a 640 x 400 ROI with a 5 x 5 mask.
    EXPECT_EQ(nppiFilterMedianGetBufferSize_32f_C1R({640, 400}, {5, 5}, &size), NPP_NO_ERROR);
    EXPECT_GT(size, 0u);
}

// ---- Canny ----------------------------------------------------------------------------

// A vertical step: the gradient ridge is two pixels wide (columns 4 and 5)
// and suppression keeps exactly one, over the whole height.
TEST_F(NppFilters, CannyOnAStepEdgeGivesAOnePixelLine) {
    const int w = 10, h = 7;
    std::vector<Npp8u> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * w + x] = x < 5 ? 20 : 220;
    int size = 0;
    // The scratch size comes from the library and is used to size the buffer passed on each call
    // below.
    ASSERT_EQ(nppiFilterCannyBorderGetBufferSize({w, h}, &size), NPP_NO_ERROR);
    // dst starts at 9, so the expected 0 and 255 values prove every pixel was written.
    DeviceBuffer<Npp8u> src(img), dst(img.size(), 9), buffer(size);
    // Scharr and Sobel must both give the same single line.
    for (NppiDifferentialKernel op : {NPP_FILTER_SCHARR, NPP_FILTER_SOBEL}) {
        ASSERT_EQ(nppiFilterCannyBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, op, NPP_MASK_SIZE_3_X_3, 100,
                                               300, nppiNormL2, NPP_BORDER_REPLICATE, buffer),
                  NPP_NO_ERROR);
        std::vector<Npp8u> want(img.size(), 0);
        // Only column 4 is an edge. Of the tied pair, the expectation keeps the left column.
        for (int y = 0; y < h; ++y) want[y * w + 4] = 255;
        EXPECT_EQ(dst.download(), want) << op;
    }
}

// Hysteresis: a ring whose contrast fades keeps its weak part only where it
// is connected to the strong part; against the reference for every norm.
TEST_F(NppFilters, CannyMatchesTheReference) {
    const int w = 40, h = 30;
    std::vector<Npp8u> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A disk of radius 9 centred at (20, 15).
            const double r = std::hypot(x - 20.0, y - 15.0);
            // The disk's brightness above the background of 60 grows with x. From about 66 at
            // column 12 it reaches about 114 at column 28, so the left arc gives weaker gradients
            // than the right.
            const double contrast = 30 + 3.0 * x;
            img[y * w + x] = static_cast<Npp8u>(r < 9 ? 60 + contrast : 60);
        }
    const std::vector<Npp8u> noise = randomImage<Npp8u>(img.size(), 12);
    // Adds 0..3 of noise per pixel. At most 60 + 30 + 84 + 3 = 177, so the Npp8u cast never wraps.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<Npp8u>(img[i] + noise[i] % 4);
    int size = 0;
    ASSERT_EQ(nppiFilterCannyBorderGetBufferSize({w, h}, &size), NPP_NO_ERROR);
    DeviceBuffer<Npp8u> src(img), dst(img.size()), buffer(size);
    for (NppiNorm norm : {nppiNormInf, nppiNormL1, nppiNormL2}) {
        // Low threshold 600, high threshold 2000, and the same thresholds for the reference. Only
        // the norm changes between runs.
        ASSERT_EQ(nppiFilterCannyBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, NPP_FILTER_SCHARR,
                                               NPP_MASK_SIZE_3_X_3, 600, 2000, norm, NPP_BORDER_REPLICATE, buffer),
                  NPP_NO_ERROR);
        std::vector<Npp8u> want(img.size());
        npp_reference::canny(img.data(), w, h, want.data(), 600, 2000, true, norm);
        EXPECT_EQ(dst.download(), want) << "norm " << norm;
    }
    // Only the mask size differs from the calls above, and 5 x 5 is refused here.
    EXPECT_EQ(nppiFilterCannyBorder_8u_C1R(src, w, {w, h}, {0, 0}, dst, w, {w, h}, NPP_FILTER_SCHARR,
                                           NPP_MASK_SIZE_5_X_5, 600, 2000, nppiNormL2, NPP_BORDER_REPLICATE, buffer),
              NPP_MASK_SIZE_ERROR);
}

// ---- resize ---------------------------------------------------------------------------------

template <class T, int C>
using ResizeFn = NppStatus (*)(const T*, NppiSize, int, NppiRect, T*, int, NppiRect, double, double, double, double,
                               int);

// The factors are the size ratios with no shift, so the destination ROI spans the whole resized
// image. For example, 64 x 40 to 32 x 20 gives 0.5 in both axes. Steps are in bytes, and the seed
// sw + dw varies the image per case.
template <class T, int C>
void checkResize(ResizeFn<T, C> fn, int sw, int sh, int dw, int dh, int interpolation, double tolerance) {
    const std::vector<T> img = randomImage<T>(static_cast<size_t>(sw) * sh * C, sw + dw);
    DeviceBuffer<T> src(img), dst(static_cast<size_t>(dw) * dh * C);
    ASSERT_EQ(fn(src, {sw, sh}, sw * C * sizeof(T), {0, 0, sw, sh}, dst, dw * C * sizeof(T), {0, 0, dw, dh},
                 double(dw) / sw, double(dh) / sh, 0.0, 0.0, interpolation),
              NPP_NO_ERROR);
    std::vector<T> want(static_cast<size_t>(dw) * dh * C);
    npp_reference::resize(img.data(), sw, sh, C, want.data(), dw, dh, interpolation);
    expectNear(dst.download(), want, tolerance,
               std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" + std::to_string(dh));
    // When the size is unchanged, the result must also equal the source exactly, independent of
    // the reference.
    if (sw == dw && sh == dh) expectNear(dst.download(), img, 0.0, "factor 1 reproduces the image");
}

TEST_F(NppGeometry, ResizeMatchesTheReferenceAndFactorOneCopies) {
    for (int mode : {NPPI_INTER_NN, NPPI_INTER_LINEAR}) {
        SCOPED_TRACE(mode);
        // The cases shrink, enlarge, keep the size, and mix the factor between the axes (10 x 7 to
        // 23 x 12). Only two float cases that change size allow 1e-4, and every other case must
        // match exactly.
        checkResize<Npp8u, 1>(nppiResizeSqrPixel_8u_C1R, 64, 40, 32, 20, mode, 0);
        checkResize<Npp8u, 1>(nppiResizeSqrPixel_8u_C1R, 17, 9, 17, 9, mode, 0);
        checkResize<Npp8u, 3>(nppiResizeSqrPixel_8u_C3R, 10, 7, 23, 12, mode, 0);
        checkResize<Npp8u, 4>(nppiResizeSqrPixel_8u_C4R, 9, 9, 9, 9, mode, 0);
        checkResize<Npp16u, 1>(nppiResizeSqrPixel_16u_C1R, 12, 8, 7, 5, mode, 0);
        checkResize<Npp16u, 3>(nppiResizeSqrPixel_16u_C3R, 6, 6, 6, 6, mode, 0);
        checkResize<Npp16u, 4>(nppiResizeSqrPixel_16u_C4R, 5, 4, 10, 8, mode, 0);
        checkResize<float, 1>(nppiResizeSqrPixel_32f_C1R, 20, 10, 40, 20, mode, 1e-4);
        checkResize<float, 3>(nppiResizeSqrPixel_32f_C3R, 8, 8, 8, 8, mode, 0);
        checkResize<float, 4>(nppiResizeSqrPixel_32f_C4R, 12, 6, 5, 4, mode, 1e-4);
    }
}

TEST_F(NppGeometry, ResizeWritesOnlyItsDestinationRoiAndRefusesBadArguments) {
    const std::vector<Npp8u> img = randomImage<Npp8u>(16, 13);
    // An 8 x 8 destination filled with 5. Every pixel outside the 2 x 2 ROI must keep that value.
    DeviceBuffer<Npp8u> src(img), dst(64, 5);
    // A 4 x 4 source doubled into the 8 x 8 ROI at (0, 0) of an 8 x 8 image,
    // then halved into the 2 x 2 ROI at (5, 6): nothing else changes.
    ASSERT_EQ(nppiResizeSqrPixel_8u_C1R(src, {4, 4}, 4, {0, 0, 4, 4}, dst, 8, {5, 6, 2, 2}, 0.5, 0.5, 5.0, 6.0,
                                        NPPI_INTER_NN),
              NPP_NO_ERROR);
    const std::vector<Npp8u> got = dst.download();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inRoi = x >= 5 && x < 7 && y >= 6;
            if (inRoi)
                EXPECT_EQ(got[y * 8 + x], img[(2 * (y - 6) + 1) * 4 + 2 * (x - 5) + 1]) << x << "," << y;
            else
                EXPECT_EQ(got[y * 8 + x], 5) << x << "," << y;
        }
    // An x factor of 0 is refused as a resize factor error.
    EXPECT_EQ(nppiResizeSqrPixel_8u_C1R(src, {4, 4}, 4, {0, 0, 4, 4}, dst, 8, {0, 0, 8, 8}, 0.0, 2.0, 0, 0,
                                        NPPI_INTER_LINEAR),
              NPP_RESIZE_FACTOR_ERROR);
    // Cubic interpolation is refused. Only nearest and linear are accepted by these tests.
    EXPECT_EQ(nppiResizeSqrPixel_8u_C1R(src, {4, 4}, 4, {0, 0, 4, 4}, dst, 8, {0, 0, 8, 8}, 2.0, 2.0, 0, 0,
                                        NPPI_INTER_CUBIC),
              NPP_INTERPOLATION_ERROR);
    // The source ROI starts at x = 8 in a 4-wide source and so shares no pixel with it. The call
    // returns the intersection warning and not an error.
    EXPECT_EQ(nppiResizeSqrPixel_8u_C1R(src, {4, 4}, 4, {8, 0, 4, 4}, dst, 8, {0, 0, 8, 8}, 2.0, 2.0, 0, 0,
                                        NPPI_INTER_LINEAR),
              NPP_WRONG_INTERSECTION_ROI_WARNING);
}

// ---- remap ------------------------------------------------------------------------------------

template <int C>
using RemapFn = NppStatus (*)(const Npp8u*, NppiSize, int, NppiRect, const Npp32f*, int, const Npp32f*, int, Npp8u*,
                              int, NppiSize, int);

template <int C>
void checkRemap(RemapFn<C> fn) {
    const int w = 21, h = 13;
    const std::vector<Npp8u> img = randomImage<Npp8u>(static_cast<size_t>(w) * h * C, 20 + C);
    // idX and idY are identity maps. mx and my are random positions.
    std::vector<float> idX(w * h), idY(w * h), mx(w * h), my(w * h);
    std::mt19937 rng(C);
    // The random range runs from -2 to one past the image on each axis, so some positions fall
    // outside the source and exercise the off-source case.
    std::uniform_real_distribution<float> ux(-2.0f, w + 1.0f), uy(-2.0f, h + 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            idX[y * w + x] = static_cast<float>(x);
            idY[y * w + x] = static_cast<float>(y);
            mx[y * w + x] = ux(rng);
            my[y * w + x] = uy(rng);
        }
    // A NaN x coordinate at the first pixel. The device and the reference must give the same pixel
    // for it.
    mx[0] = std::numeric_limits<float>::quiet_NaN();
    DeviceBuffer<Npp8u> src(img), dst(img.size(), 3);
    DeviceBuffer<float> dIdX(idX), dIdY(idY), dmx(mx), dmy(my);
    for (int mode : {NPPI_INTER_NN, NPPI_INTER_LINEAR}) {
        SCOPED_TRACE(mode);
        // Map steps are w × 4 bytes, one float per pixel.
        ASSERT_EQ(fn(src, {w, h}, w * C, {0, 0, w, h}, dIdX, w * 4, dIdY, w * 4, dst, w * C, {w, h}, mode),
                  NPP_NO_ERROR);
        EXPECT_EQ(dst.download(), img) << "identity maps reproduce the image";
        // dst is reset to the sentinel 3 so the second call cannot pass on pixels left by the
        // identity run.
        dst.upload(std::vector<Npp8u>(img.size(), 3));
        ASSERT_EQ(fn(src, {w, h}, w * C, {0, 0, w, h}, dmx, w * 4, dmy, w * 4, dst, w * C, {w, h}, mode),
                  NPP_NO_ERROR);
        std::vector<Npp8u> want(img.size(), 3);  // positions off the source leave the sentinel
        // The reference overwrites only pixels whose map position it samples. The rest keep 3, as
        // the device output must.
        npp_reference::remap(img.data(), w, h, C, mx.data(), my.data(), want.data(), w, h, mode);
        EXPECT_EQ(dst.download(), want);
    }
}

TEST_F(NppGeometry, RemapMatchesTheReferenceLeavesOffSourcePixelsAndIdentityCopies) {
    checkRemap<1>(nppiRemap_8u_C1R);
    checkRemap<3>(nppiRemap_8u_C3R);
    checkRemap<4>(nppiRemap_8u_C4R);
    DeviceBuffer<Npp8u> img(16);
    DeviceBuffer<float> map(16);
    // A null x map must be refused before anything is read or written. Here src and dst are the
    // same buffer.
    EXPECT_EQ(nppiRemap_8u_C1R(img, {4, 4}, 4, {0, 0, 4, 4}, nullptr, 16, map, 16, img, 4, {4, 4}, 1),
              NPP_NULL_POINTER_ERROR);
}

// ---- warps ------------------------------------------------------------------------------------

// x' = h - 1 - y, y' = x: a quarter turn of a w x h image into h x w.
TEST_F(NppGeometry, QuarterTurnNearestWarpIsExact) {
    const int w = 7, h = 4;
    const std::vector<Npp8u> img = randomImage<Npp8u>(w * h * 3, 30);
    // Matrix rows give x' = 0·x − 1·y + (h − 1) and y' = 1·x + 0·y + 0.
    const double turn[2][3] = {{0.0, -1.0, h - 1.0}, {1.0, 0.0, 0.0}};
    DeviceBuffer<Npp8u> src(img), dst(img.size(), 1);
    // The destination is h pixels wide and w tall, so its step is h × 3 bytes.
    ASSERT_EQ(nppiWarpAffine_8u_C3R(src, {w, h}, w * 3, {0, 0, w, h}, dst, h * 3, {0, 0, h, w}, turn, NPPI_INTER_NN),
              NPP_NO_ERROR);
    const std::vector<Npp8u> got = dst.download();
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[(y * h + x) * 3 + c], img[((h - 1 - x) * w + y) * 3 + c]) << x << "," << y;
    // Built from an angle, the same turn (about the centre, then shifted)
    // rounds to the same pixels.
    const double a = std::cos(M_PI / 2), b = std::sin(M_PI / 2), cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // The matrix rotates about the source centre (3, 1.5) and then moves that point to the
    // destination centre (1.5, 3). With a = 0 and b = 1, the rows reduce to 3 − y and x, the same
    // matrix as turn.
    const double built[2][3] = {{a, -b, (h - 1) / 2.0 - a * cx + b * cy}, {b, a, (w - 1) / 2.0 - b * cx - a * cy}};
    DeviceBuffer<Npp8u> dst2(img.size(), 1);
    ASSERT_EQ(nppiWarpAffine_8u_C3R(src, {w, h}, w * 3, {0, 0, w, h}, dst2, h * 3, {0, 0, h, w}, built, NPPI_INTER_NN),
              NPP_NO_ERROR);
    EXPECT_EQ(dst2.download(), got);
}

TEST_F(NppGeometry, WarpsMatchTheReferenceAndLeaveUnreachedPixels) {
    const int w = 24, h = 16;
    // The matrices do not map the image onto itself, so some destination pixels take no source
    // pixel and must keep their fill.
    const double affine[2][3] = {{0.9, 0.25, 2.3}, {-0.2, 1.1, -1.7}};
    const double perspective[3][3] = {{1.05, 0.1, -1.0}, {0.05, 0.95, 1.5}, {0.004, -0.003, 1.0}};
    for (int mode : {NPPI_INTER_NN, NPPI_INTER_LINEAR}) {
        SCOPED_TRACE(mode);
        // The same seed each pass, so NN and linear act on the same image.
        const std::vector<Npp8u> img = randomImage<Npp8u>(w * h * 4, 31);
        // Each output has its own fill (2, −7 and 4), which the reference copy starts with too. A
        // pixel the warp did not reach must keep it.
        DeviceBuffer<Npp8u> src(img), dst(img.size(), 2);
        ASSERT_EQ(nppiWarpAffine_8u_C4R(src, {w, h}, w * 4, {0, 0, w, h}, dst, w * 4, {0, 0, w, h}, affine, mode),
                  NPP_NO_ERROR);
        std::vector<Npp8u> want(img.size(), 2);
        npp_reference::warpAffine(img.data(), w, h, 4, want.data(), w, h, affine, mode);
        // A tolerance of 0: each warp must match the reference exactly, float included.
        expectNear(dst.download(), want, 0, "affine 8u C4");

        const std::vector<float> fimg = randomImage<float>(w * h, 32);
        DeviceBuffer<float> fsrc(fimg), fdst(fimg.size(), -7.0f);
        ASSERT_EQ(nppiWarpAffine_32f_C1R(fsrc, {w, h}, w * 4, {0, 0, w, h}, fdst, w * 4, {0, 0, w, h}, affine, mode),
                  NPP_NO_ERROR);
        std::vector<float> fwant(fimg.size(), -7.0f);
        npp_reference::warpAffine(fimg.data(), w, h, 1, fwant.data(), w, h, affine, mode);
        expectNear(fdst.download(), fwant, 0, "affine 32f C1");

        const std::vector<Npp8u> grey = randomImage<Npp8u>(w * h, 33);
        DeviceBuffer<Npp8u> gsrc(grey), gdst(grey.size(), 4);
        ASSERT_EQ(nppiWarpPerspective_8u_C1R(gsrc, {w, h}, w, {0, 0, w, h}, gdst, w, {0, 0, w, h}, perspective, mode),
                  NPP_NO_ERROR);
        std::vector<Npp8u> gwant(grey.size(), 4);
        npp_reference::warpPerspective(grey.data(), w, h, 1, gwant.data(), w, h, perspective, mode);
        expectNear(gdst.download(), gwant, 0, "perspective 8u C1");
    }
    // The determinant is 1·4 − 2·2 = 0, so the matrix has no inverse and the call must be refused.
    const double singular[2][3] = {{1.0, 2.0, 0.0}, {2.0, 4.0, 0.0}};
    DeviceBuffer<Npp8u> img(16), out(16);
    EXPECT_EQ(nppiWarpAffine_8u_C1R(img, {4, 4}, 4, {0, 0, 4, 4}, out, 4, {0, 0, 4, 4}, singular, NPPI_INTER_NN),
              NPP_COEFFICIENT_ERROR);
}

// ---- mirror ----------------------------------------------------------------------------------

template <class T, int C>
void checkMirror(NppStatus (*fn)(const T*, int, T*, int, NppiSize, NppiAxis),
                 NppStatus (*inPlace)(T*, int, NppiSize, NppiAxis)) {
    // The sizes include odd widths and heights, whose middle row or column maps onto itself in
    // place, plus one-pixel-wide and one-pixel-high images. The seed 40 + w varies with the size.
    for (const NppiSize size : {NppiSize{5, 3}, NppiSize{4, 6}, NppiSize{1, 7}, NppiSize{3, 1}}) {
        const int w = size.width, h = size.height;
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * C, 40 + w);
        for (NppiAxis axis : {NPP_HORIZONTAL_AXIS, NPP_VERTICAL_AXIS, NPP_BOTH_AXIS}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " axis " + std::to_string(axis));
            std::vector<T> want(img.size());
            npp_reference::mirror(img.data(), w, h, C, want.data(), axis);
            DeviceBuffer<T> src(img), dst(img.size());
            // Rows are packed, so the step in bytes is w × C × sizeof(T).
            const int step = w * C * sizeof(T);
            ASSERT_EQ(fn(src, step, dst, step, size, axis), NPP_NO_ERROR);
            EXPECT_EQ(dst.download(), want);
            // The in-place call overwrites src with the mirrored image. The next call mirrors it
            // again, on the same axis.
            ASSERT_EQ(inPlace(src, step, size, axis), NPP_NO_ERROR);
            EXPECT_EQ(src.download(), want) << "in place";
            ASSERT_EQ(inPlace(src, step, size, axis), NPP_NO_ERROR);
            // Mirroring is its own inverse, so the second in-place pass must restore the original.
            EXPECT_EQ(src.download(), img) << "twice restores";
        }
    }
}

TEST_F(NppGeometry, MirrorMatchesTheReferenceInPlaceOnOddSizesAndTwiceRestores) {
    checkMirror<Npp8u, 1>(nppiMirror_8u_C1R, nppiMirror_8u_C1IR);
    checkMirror<Npp8u, 3>(nppiMirror_8u_C3R, nppiMirror_8u_C3IR);
    checkMirror<Npp8u, 4>(nppiMirror_8u_C4R, nppiMirror_8u_C4IR);
    checkMirror<float, 1>(nppiMirror_32f_C1R, nppiMirror_32f_C1IR);
    checkMirror<float, 3>(nppiMirror_32f_C3R, nppiMirror_32f_C3IR);
    checkMirror<float, 4>(nppiMirror_32f_C4R, nppiMirror_32f_C4IR);
    DeviceBuffer<Npp8u> img(16, 6);
    // An axis cast from 3 must be refused with NPP_MIRROR_FLIP_ERROR.
    EXPECT_EQ(nppiMirror_8u_C1IR(img, 4, {4, 4}, static_cast<NppiAxis>(3)), NPP_MIRROR_FLIP_ERROR);
}

}  // namespace
