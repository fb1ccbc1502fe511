// Filter and morphology members of kav::CudaFunctions against the host
// implementations of the NPP rules: the fixed border, anchor, mask and ROI
// choices of each wrapper, and in-place calls computed from the unfiltered
// input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "npp_reference/filtering.h"

namespace {

using kav::CudaFunctions;
using testing_gpu::DeviceBuffer;

// Filters fixture: every test starts from a freshly reset emulation.
class Filters : public testing_gpu::EmulatedGpu {};

// Gives the same image for the same seed, so a failing comparison reproduces. Floats lie in [0,
// 64). Integer types take only the low 8 bits of each draw, so even unsigned short images hold
// 0..255.
template <class T>
std::vector<T> randomImage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = std::uniform_real_distribution<float>(0.0f, 64.0f)(rng);
        else
            x = static_cast<T>(rng() & 0xFF);
    }
    return v;
}

// kw and kh are the kernel width and height handed to the wrapper. code is the mask value the
// reference gaussBorder is given for the mask the wrapper is expected to pick for that size.
struct MaskChoice {
    int kw, kh, code;
};

// Results are compared for exact equality, floats included. The same destination is reused for
// every size, so each call must write the whole image.
TEST_F(Filters, GaussPicksTheMaskOfTheKernelSize) {
    const int w = 20, h = 16;
    const std::vector<float> img = randomImage<float>(w * h, 1);
    const MaskChoice choices[] = {{1, 3, 0},     {1, 5, 1},     {3, 1, 100},   {5, 1, 101},
                                  {3, 3, 200},   {5, 5, 201},   {7, 7, 400},   {9, 9, 500},
                                  {11, 11, 600}, {13, 13, 700}, {15, 15, 800}};
    DeviceBuffer<float> src(img), dst(img.size());
    for (const MaskChoice& c : choices) {
        ASSERT_EQ(CudaFunctions::gaussFilter_32fc1(src, dst, w, h, c.kw, c.kh), NPP_NO_ERROR);
        std::vector<float> want(img.size());
        npp_reference::gaussBorder(img.data(), w, h, want.data(), c.code);
        EXPECT_EQ(dst.download(), want) << c.kw << " x " << c.kh;
    }
}

// 4 x 4 is not a supported size. The wrapper prints the size on stderr, still returns
// NPP_NO_ERROR, and produces exactly what the 15 x 15 choice above produces.
TEST_F(Filters, GaussWithAnUnsupportedSizeSaysSoAndUses15x15) {
    const int w = 20, h = 16;
    const std::vector<unsigned char> img = randomImage<unsigned char>(w * h, 2);
    DeviceBuffer<unsigned char> src(img), dst(img.size());
    testing::internal::CaptureStderr();
    ASSERT_EQ(CudaFunctions::gaussFilter_8uc1(src, dst, w, h, 4, 4), NPP_NO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "do not support this kernel size: 4, 4\n");
    std::vector<unsigned char> want(img.size());
    npp_reference::gaussBorder(img.data(), w, h, want.data(), 800);
    EXPECT_EQ(dst.download(), want);
}

// Anchor ((kw - 1) / 2, (kh - 1) / 2): (1, 1) for 3 x 3 and for 4 x 4.
TEST_F(Filters, ConvolutionAnchorsAtTheKernelCentre) {
    const int w = 11, h = 9;
    const std::vector<float> img = randomImage<float>(w * h, 3);
    DeviceBuffer<float> src(img), dst(img.size());
    // For k = 5 the anchor is (2, 2). The kernel values i % 7 - 2.5 are not symmetric, so a kernel
    // that was flipped or anchored in the wrong place would not match the reference.
    for (int k : {3, 4, 5}) {
        std::vector<float> kernel(k * k);
        for (int i = 0; i < k * k; ++i) kernel[i] = static_cast<float>(i % 7) - 2.5f;
        DeviceBuffer<float> dk(kernel);
        ASSERT_EQ(CudaFunctions::filter_32fc1(src, dst, w, h, k, k, dk), NPP_NO_ERROR);
        std::vector<float> want(img.size());
        npp_reference::filterBorder(img.data(), w, h, want.data(), kernel.data(), k, k, (k - 1) / 2, (k - 1) / 2);
        EXPECT_EQ(dst.download(), want) << k;
    }
    const std::vector<unsigned char> bytes = randomImage<unsigned char>(w * h, 4);
    // The 8-bit filter takes an int kernel, and this 3 x 3 kernel is anchored at (1, 1).
    const std::vector<int> kernel = {0, 1, 0, 1, -3, 2, 0, 1, 0};
    DeviceBuffer<unsigned char> bsrc(bytes), bdst(bytes.size());
    DeviceBuffer<int> dk(kernel);
    ASSERT_EQ(CudaFunctions::filter_8uc1(bsrc, bdst, w, h, 3, 3, dk), NPP_NO_ERROR);
    std::vector<unsigned char> want(bytes.size());
    npp_reference::filterBorder(bytes.data(), w, h, want.data(), kernel.data(), 3, 3, 1, 1);
    EXPECT_EQ(bdst.download(), want);
}

// The interior rule of the median: with k = 5 on 640 x 400 the outer two
// rows and columns of the destination keep what they held.
TEST_F(Filters, MedianFiltersTheInteriorOnly) {
    // The destination starts at -1 everywhere, so any pixel the filter leaves alone still reads
    // -1. The scratch size comes from the wrapper's own query and must be positive.
    const int w = 640, h = 400, k = 5;
    const std::vector<float> img = randomImage<float>(w * h, 5);
    const int bytes = CudaFunctions::getMedianFilterBufferSize_32fc1(w, h, k);
    ASSERT_GT(bytes, 0);
    DeviceBuffer<float> src(img), dst(img.size(), -1.0f);
    DeviceBuffer<unsigned char> buffer(bytes);
    ASSERT_EQ(CudaFunctions::medianFilter_32fc1(src, dst, w, h, k, buffer), NPP_NO_ERROR);
    std::vector<float> want(img.size(), -1.0f);
    // The reference writes only the 636 x 396 region that starts at (2, 2), which leaves a
    // two-pixel frame at -1.
    npp_reference::median(img.data(), w, 1, want.data(), 2, 2, w - 4, h - 4, k, k, 2, 2);
    EXPECT_EQ(dst.download(), want);
}

// Runs each median variant against the reference, with the destination pre-filled with 3. The
// written region starts at r = (k - 1) / 2 and is (w - k + 1) x (h - k + 1). For example, k = 4 on
// 9 x 7 gives r = 1 and a 6 x 4 region. That leaves column 0, columns 7 and 8, row 0 and rows 5
// and 6 at 3.
TEST_F(Filters, MedianOfEveryTypeMatchesTheReference) {
    const int w = 9, h = 7;
    // sample carries only the element type; its value is never used.
    auto check = [&](auto sample, int channels, auto fn, auto sizeFn, int k) {
        using T = decltype(sample);
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * channels, 6 + k);
        DeviceBuffer<T> src(img), dst(img.size(), T(3));
        DeviceBuffer<unsigned char> buffer(sizeFn(w, h, k));
        ASSERT_EQ(fn(src, dst, w, h, k, buffer), NPP_NO_ERROR);
        std::vector<T> want(img.size(), T(3));
        const int r = (k - 1) / 2;
        npp_reference::median(img.data(), w, channels, want.data(), r, r, w - k + 1, h - k + 1, k, k, r, r);
        EXPECT_EQ(dst.download(), want) << channels << " channels, k " << k;
    };
    check((unsigned char)0, 1, CudaFunctions::medianFilter_8uc1, CudaFunctions::getMedianFilterBufferSize_8uc1, 3);
    check((unsigned char)0, 3, CudaFunctions::medianFilter_8uc3, CudaFunctions::getMedianFilterBufferSize_8uc3, 4);
    check((unsigned char)0, 4, CudaFunctions::medianFilter_8uc4, CudaFunctions::getMedianFilterBufferSize_8uc4, 5);
    check((unsigned short)0, 1, CudaFunctions::medianFilter_16uc1, CudaFunctions::getMedianFilterBufferSize_16uc1, 3);
    check((unsigned short)0, 3, CudaFunctions::medianFilter_16uc3, CudaFunctions::getMedianFilterBufferSize_16uc3, 3);
    check((unsigned short)0, 4, CudaFunctions::medianFilter_16uc4, CudaFunctions::getMedianFilterBufferSize_16uc4, 3);
    check(0.0f, 3, CudaFunctions::medianFilter_32fc3, CudaFunctions::getMedianFilterBufferSize_32fc3, 3);
    check(0.0f, 4, CudaFunctions::medianFilter_32fc4, CudaFunctions::getMedianFilterBufferSize_32fc4, 5);
}

// In a 3 x 3 image only the centre has a full neighbourhood. Dilation writes the maximum, 9,
// there, and erosion writes the minimum, 1. The other eight pixels keep the 0 they started with.
TEST_F(Filters, DilationOfA3x3ImageWritesOnlyTheCentre) {
    const std::vector<unsigned char> img = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    DeviceBuffer<unsigned char> src(img), dst(9, 0);
    ASSERT_EQ(CudaFunctions::dilate3x3_8uc1(src, dst, 3, 3), NPP_NO_ERROR);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{0, 0, 0, 0, 9, 0, 0, 0, 0}));
    ASSERT_EQ(CudaFunctions::erode3x3_8uc1(src, dst, 3, 3), NPP_NO_ERROR);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
    // Too small for an interior: refused, nothing written.
    EXPECT_EQ(CudaFunctions::dilate3x3_8uc1(src, dst, 2, 2), NPP_SIZE_ERROR);
}

// The reference writes the (w - 2) x (h - 2) interior starting at (1, 1), which here is 6 x 4 of 8
// x 6. The one-pixel frame must keep the pre-filled 5.
TEST_F(Filters, MorphologyOfEveryTypeMatchesTheReference) {
    const int w = 8, h = 6;
    auto check = [&](auto sample, int channels, auto fn, bool dilate) {
        using T = decltype(sample);
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * channels, 20 + channels);
        DeviceBuffer<T> src(img), dst(img.size(), T(5));
        ASSERT_EQ(fn(src, dst, w, h), NPP_NO_ERROR);
        std::vector<T> want(img.size(), T(5));
        npp_reference::morph3x3(img.data(), w, channels, want.data(), 1, 1, w - 2, h - 2, dilate);
        EXPECT_EQ(dst.download(), want) << channels << (dilate ? " dilate" : " erode");
    };
    check((unsigned char)0, 1, CudaFunctions::dilate3x3_8uc1, true);
    check((unsigned char)0, 3, CudaFunctions::dilate3x3_8uc3, true);
    check((unsigned char)0, 4, CudaFunctions::dilate3x3_8uc4, true);
    check(0.0f, 1, CudaFunctions::dilate3x3_32fc1, true);
    check(0.0f, 3, CudaFunctions::dilate3x3_32fc3, true);
    check(0.0f, 4, CudaFunctions::dilate3x3_32fc4, true);
    check((unsigned char)0, 1, CudaFunctions::erode3x3_8uc1, false);
    check((unsigned char)0, 3, CudaFunctions::erode3x3_8uc3, false);
    check((unsigned char)0, 4, CudaFunctions::erode3x3_8uc4, false);
    check(0.0f, 1, CudaFunctions::erode3x3_32fc1, false);
    check(0.0f, 3, CudaFunctions::erode3x3_32fc3, false);
    check(0.0f, 4, CudaFunctions::erode3x3_32fc4, false);
}

// The wrapper is given radius 2. The reference gets the same radius with a tap step of 1, and its
// results are matched within 1e-4, not exactly.
TEST_F(Filters, BilateralUsesUnitTapSteps) {
    const int w = 12, h = 10;
    const std::vector<float> img = randomImage<float>(w * h, 7);
    DeviceBuffer<float> src(img), dst(img.size());
    ASSERT_EQ(CudaFunctions::bilateralGaussFilter_32fc1(src, dst, w, h, 2, 50.0f, 3.0f), NPP_NO_ERROR);
    std::vector<float> want(img.size());
    npp_reference::bilateralGaussBorder(img.data(), w, h, want.data(), 2, 1, 50.0f, 3.0f);
    const std::vector<float> got = dst.download();
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4) << i;
}

// Rows 0..2 are 0 and rows 3..7 are 255. The only edge expected is row 2, the last dark row. Every
// other pixel must be 0, and since the destination starts at 1, Canny has to write every pixel.
TEST_F(Filters, CannyDrawsAOnePixelLineOnAStepEdge) {
    const int w = 12, h = 8;
    std::vector<unsigned char> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * w + x] = y < 3 ? 0 : 255;
    const int bytes = CudaFunctions::getCannyBufferSize_8uc1(w, h);
    ASSERT_GT(bytes, 0);
    DeviceBuffer<unsigned char> src(img), dst(img.size(), 1), buffer(bytes);
    ASSERT_EQ(CudaFunctions::canny_8uc1(src, dst, w, h, 50, 150, buffer), NPP_NO_ERROR);
    std::vector<unsigned char> want(img.size(), 0);
    for (int x = 0; x < w; ++x) want[2 * w + x] = 255;
    EXPECT_EQ(dst.download(), want);
}

// In place (source and destination the same buffer) equals out of place
// into a destination that starts as a copy of the source: every pixel is
// computed from the unfiltered input, and the frame that interior filters
// do not write keeps the input.
struct InPlaceCase {
    // name labels the test case; run calls one wrapper with type-erased device pointers.
    const char* name;
    std::function<NppStatus(const void* src, void* dst, int w, int h)> run;
    // isFloat selects float rather than unsigned char element buffers in the test body.
    bool isFloat;
};
// Lets gtest show the case name instead of the raw bytes of the struct.
void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class InPlace : public Filters, public ::testing::WithParamInterface<InPlaceCase> {};

// dst and same both start as copies of img, so any frame an interior filter skips holds the same
// input in both. Each buffer holds 23 x 17 x 4 = 1564 elements, enough for four channels.
// Single-channel filters simply leave the tail alone in both.
TEST_P(InPlace, EqualsOutOfPlace) {
    const int w = 23, h = 17;
    const InPlaceCase& c = GetParam();
    auto compare = [&](auto sample) {
        using T = decltype(sample);
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * 4, 9);  // room for 4 channels
        DeviceBuffer<T> src(img), dst(img), same(img);
        ASSERT_EQ(c.run(src, dst, w, h), NPP_NO_ERROR);
        // The same buffer is passed as both source and destination; this is the in-place call.
        ASSERT_EQ(c.run(same, same, w, h), NPP_NO_ERROR);
        EXPECT_EQ(same.download(), dst.download());
        // Keeps a filter that leaves its destination unchanged from passing the equality check
        // above.
        EXPECT_NE(dst.download(), img) << "the filter changed nothing";
    };
    if (c.isFloat)
        compare(0.0f);
    else
        compare((unsigned char)0);
}

using U8 = const unsigned char*;
using F32 = const float*;
// Each lambda casts the erased pointers back to the types its wrapper takes, and creates any
// kernel or scratch buffer it needs itself. Those buffers are freed when the lambda returns.
INSTANTIATE_TEST_SUITE_P(
    Filters, InPlace,
    ::testing::Values(
        InPlaceCase{"dilate8uc1",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::dilate3x3_8uc1(U8(s), (unsigned char*)d, w, h);
                    },
                    false},
        InPlaceCase{"erode8uc4",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::erode3x3_8uc4(U8(s), (unsigned char*)d, w, h);
                    },
                    false},
        InPlaceCase{"dilate32fc1",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::dilate3x3_32fc1(F32(s), (float*)d, w, h);
                    },
                    true},
        InPlaceCase{"erode32fc3",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::erode3x3_32fc3(F32(s), (float*)d, w, h);
                    },
                    true},
        InPlaceCase{"median32fc1",
                    [](const void* s, void* d, int w, int h) {
                        // Scratch is sized by the wrapper's own query for the same width, height
                        // and kernel size.
                        DeviceBuffer<unsigned char> b(CudaFunctions::getMedianFilterBufferSize_32fc1(w, h, 5));
                        return CudaFunctions::medianFilter_32fc1(F32(s), (float*)d, w, h, 5, b);
                    },
                    true},
        InPlaceCase{"median8uc3",
                    [](const void* s, void* d, int w, int h) {
                        DeviceBuffer<unsigned char> b(CudaFunctions::getMedianFilterBufferSize_8uc3(w, h, 3));
                        return CudaFunctions::medianFilter_8uc3(U8(s), (unsigned char*)d, w, h, 3, b);
                    },
                    false},
        InPlaceCase{"gauss8uc1",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::gaussFilter_8uc1(U8(s), (unsigned char*)d, w, h, 7, 7);
                    },
                    false},
        InPlaceCase{"gauss32fc1",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::gaussFilter_32fc1(F32(s), (float*)d, w, h, 5, 5);
                    },
                    true},
        InPlaceCase{"bilateral8uc1",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::bilateralGaussFilter_8uc1(U8(s), (unsigned char*)d, w, h, 2, 400.0f,
                                                                        4.0f);
                    },
                    false},
        InPlaceCase{"bilateral32fc1",
                    [](const void* s, void* d, int w, int h) {
                        return CudaFunctions::bilateralGaussFilter_32fc1(F32(s), (float*)d, w, h, 1, 100.0f, 2.0f);
                    },
                    true},
        InPlaceCase{"filter8uc1",
                    [](const void* s, void* d, int w, int h) {
                        DeviceBuffer<int> k(std::vector<int>{0, 1, 0, 1, 1, 1, 0, 1, 0});
                        return CudaFunctions::filter_8uc1(U8(s), (unsigned char*)d, w, h, 3, 3, k);
                    },
                    false},
        InPlaceCase{"filter32fc1",
                    [](const void* s, void* d, int w, int h) {
                        // A 2 x 2 kernel; by the (k - 1) / 2 rule its anchor is (0, 0).
                        DeviceBuffer<float> k(std::vector<float>{0.5f, 0.25f, 0.25f, -1.0f});
                        return CudaFunctions::filter_32fc1(F32(s), (float*)d, w, h, 2, 2, k);
                    },
                    true},
        InPlaceCase{"canny8uc1",
                    [](const void* s, void* d, int w, int h) {
                        DeviceBuffer<unsigned char> b(CudaFunctions::getCannyBufferSize_8uc1(w, h));
                        return CudaFunctions::canny_8uc1(U8(s), (unsigned char*)d, w, h, 100, 300, b);
                    },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// An in-place call needs scratch memory for a copy of the input. When that allocation fails, the
// wrapper returns NPP_MEMORY_ALLOCATION_ERR and leaves no pending CUDA error. The data stays all
// 1.0f.
TEST_F(Filters, InPlaceFilteringReportsAFailedScratchCopy) {
    DeviceBuffer<float> data(std::vector<float>(64, 1.0f));
    kav::emu::injectFault(kav::emu::Fault::Allocation);
    EXPECT_EQ(CudaFunctions::dilate3x3_32fc1(data, data, 8, 8), NPP_MEMORY_ALLOCATION_ERR);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(data.download(), std::vector<float>(64, 1.0f));
}

}  // namespace
