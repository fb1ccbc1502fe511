// Colour conversion and channel members of kav::CudaFunctions against host
// references.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "npp_reference/color_conversion.h"

namespace {

using kav::CudaFunctions;
using testing_gpu::DeviceBuffer;

// Adds no members, so setup and teardown come from testing_gpu::EmulatedGpu.
class Color : public testing_gpu::EmulatedGpu {};

// 45 pixels per image.
constexpr int W = 9, H = 5;

// Values come from rng() % 256, so even float images hold whole numbers from 0 to 255 and can be
// compared exactly after a copy.
template <class T>
std::vector<T> randomPixels(int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(size_t(W) * H * channels);
    for (T& x : v) x = static_cast<T>(rng() % 256);
    return v;
}

// Each grey member must match colorToGray with weights listed in the source's byte order; the
// fourth weight is 0, so alpha contributes nothing.
TEST_F(Color, GreyConversionsUseTheLuminanceWeightsInLayoutOrder) {
    const float bgr[4] = {0.114f, 0.587f, 0.299f, 0.0f};
    const float rgb[4] = {0.299f, 0.587f, 0.114f, 0.0f};
    struct Case {
        NppStatus (*fn)(const unsigned char*, unsigned char*, int, int);
        int channels;
        const float* weights;
    } cases[] = {{CudaFunctions::bgr2gray_8uc3_8uc1, 3, bgr},
                 {CudaFunctions::rgb2gray_8uc3_8uc1, 3, rgb},
                 {CudaFunctions::bgra2gray_8uc4_8uc1, 4, bgr},
                 {CudaFunctions::rgba2gray_8uc4_8uc1, 4, rgb}};
    for (const Case& c : cases) {
        // The seed depends only on the channel count, so the two 3-channel cases convert the same
        // image.
        const std::vector<unsigned char> src = randomPixels<unsigned char>(c.channels, c.channels * 7 + 1);
        DeviceBuffer<unsigned char> in(src), out(W * H);
        ASSERT_EQ(c.fn(in, out, W, H), NPP_NO_ERROR);
        const std::vector<unsigned char> got = out.download();
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(got[i], npp_reference::colorToGray(&src[i * c.channels], c.weights, c.channels)) << i;
    }
    // In BGR order byte 0 is blue, so only the 0.114 weight applies.
    DeviceBuffer<unsigned char> blue(std::vector<unsigned char>{255, 0, 0}), grey(1);
    ASSERT_EQ(CudaFunctions::bgr2gray_8uc3_8uc1(blue, grey, 1, 1), NPP_NO_ERROR);
    EXPECT_EQ(grey.download()[0], 29);  // 0.114 x 255
}

TEST_F(Color, GreyExpansionAndChannelReordering) {
    // out has room for two 4-channel pixels, and the 3-channel expansion fills and is checked on
    // only its first six bytes.
    DeviceBuffer<unsigned char> g(std::vector<unsigned char>{7, 200}), out(8);
    CudaFunctions::gray2gray_8uc1_8uc3(g, out, 2, 1);
    std::vector<unsigned char> got = out.download();
    EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + 6), (std::vector<unsigned char>{7, 7, 7, 200, 200, 200}));
    CudaFunctions::gray2gray_8uc1_8uc4(g, out, 2, 1);
    EXPECT_EQ(out.download(), (std::vector<unsigned char>{7, 7, 7, 255, 200, 200, 200, 255}));

    DeviceBuffer<unsigned char> bgr(std::vector<unsigned char>{1, 2, 3}), rgba(4);
    // The three colour bytes are reversed, and the added alpha is 255.
    CudaFunctions::bgr2rgba_8uc3_8uc4(bgr, rgba, 1, 1);
    EXPECT_EQ(rgba.download(), (std::vector<unsigned char>{3, 2, 1, 255}));
    DeviceBuffer<unsigned char> four(std::vector<unsigned char>{9, 8, 7, 6}), three(3);
    // The 4-channel source loses its fourth byte, and the first three are reversed.
    CudaFunctions::rgba2bgr_8uc4_8uc3(four, three, 1, 1);
    EXPECT_EQ(three.download(), (std::vector<unsigned char>{7, 8, 9}));

    const std::vector<unsigned char> src = randomPixels<unsigned char>(4, 3);
    DeviceBuffer<unsigned char> in(src), swapped(src.size());
    // order[c] names the source channel copied into destination channel c, so {2, 1, 0, 3} swaps
    // the first and third.
    const int order[4] = {2, 1, 0, 3};
    ASSERT_EQ(CudaFunctions::swapChannels_8uc4(in, swapped, W, H, order), NPP_NO_ERROR);
    got = swapped.download();
    for (int i = 0; i < W * H; ++i)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(got[i * 4 + c], src[i * 4 + order[c]]);
    // Repeated indices are allowed: source channel 1 fills both destination channels 0 and 1, and
    // source channel 0 is dropped.
    const int order3[3] = {1, 1, 2};
    // The 4-channel buffer is read as packed 3-channel pixels, so only its first W*H*3 bytes are
    // used, matching the reference's indexing.
    ASSERT_EQ(CudaFunctions::swapChannels_8uc3(in, swapped, W, H, order3), NPP_NO_ERROR);
    got = swapped.download();
    for (int i = 0; i < W * H; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[i * 3 + c], src[i * 3 + order3[c]]);
}

TEST_F(Color, AddingChannelsCopiesAndFills) {
    const std::vector<float> xyz = randomPixels<float>(3, 4);
    DeviceBuffer<float> in(xyz), out(size_t(W) * H * 4);
    // Three channels become four: the existing ones are copied in order, and the new one is set to
    // 1.5.
    CudaFunctions::addChannel_32f(in, out, W, H, 3, 4, 1.5f);
    const std::vector<float> got = out.download();
    for (int i = 0; i < W * H; ++i) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[i * 4 + c], xyz[i * 3 + c]);
        ASSERT_EQ(got[i * 4 + 3], 1.5f);
    }
    const std::vector<unsigned char> grey = randomPixels<unsigned char>(1, 5);
    DeviceBuffer<unsigned char> g(grey), g3(size_t(W) * H * 3);
    // Both added channels of a grey image take the fill value 9.
    CudaFunctions::addChannel_8u(g, g3, W, H, 1, 3, 9);
    const std::vector<unsigned char> got3 = g3.download();
    for (int i = 0; i < W * H; ++i) {
        ASSERT_EQ(got3[i * 3], grey[i]);
        ASSERT_EQ(got3[i * 3 + 1], 9);
        ASSERT_EQ(got3[i * 3 + 2], 9);
    }
}

// Neither a channel count equal to the source's nor a smaller one adds anything, so the 42-filled
// destination must stay unchanged.
TEST_F(Color, AddingNoChannelsLeavesTheDestinationUntouched) {
    DeviceBuffer<unsigned char> in(size_t(W) * H * 4, 1), out(size_t(W) * H * 4, 42);
    CudaFunctions::addChannel_8u(in, out, W, H, 4, 4, 0);
    CudaFunctions::addChannel_8u(in, out, W, H, 4, 3, 0);
    EXPECT_EQ(out.download(), std::vector<unsigned char>(size_t(W) * H * 4, 42));
}

TEST_F(Color, GettingAndJoiningChannels) {
    const std::vector<float> xyzw = randomPixels<float>(4, 6);
    DeviceBuffer<float> in(xyzw), z(W * H);
    CudaFunctions::getChannel_32f(in, z, W, H, 4, 2);
    const std::vector<float> gz = z.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(gz[i], xyzw[i * 4 + 2]);

    const std::vector<unsigned char> a = randomPixels<unsigned char>(3, 7), b = randomPixels<unsigned char>(2, 8);
    DeviceBuffer<unsigned char> da(a), db(b), joined(size_t(W) * H * 5), second(W * H);
    // Each output pixel is a's three bytes followed by b's two.
    CudaFunctions::addChannel_8u(da, db, joined, W, H, 3, 2);
    const std::vector<unsigned char> got = joined.download();
    for (int i = 0; i < W * H; ++i) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(got[i * 5 + k], a[i * 3 + k]);
        for (int k = 0; k < 2; ++k) ASSERT_EQ(got[i * 5 + 3 + k], b[i * 2 + k]);
    }
    // Channel 4 of the five joined channels is b's second byte.
    CudaFunctions::getChannel_8u(joined, second, W, H, 5, 4);
    const std::vector<unsigned char> s = second.download();
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(s[i], b[i * 2 + 1]);

    DeviceBuffer<float> f1(std::vector<float>{1, 2}), f2(std::vector<float>{3, 4}), f(4);
    // Joining two 1-channel images interleaves them: {1, 2} and {3, 4} become {1, 3, 2, 4}.
    CudaFunctions::addChannel_32f(f1, f2, f, 2, 1, 1, 1);
    EXPECT_EQ(f.download(), (std::vector<float>{1, 3, 2, 4}));
}

}  // namespace
