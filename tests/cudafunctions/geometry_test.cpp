// Geometry members of kav::CudaFunctions: the NPP wrappers against the host
// implementations of the NPP rules, the affine coefficient builder, and the
// own cut, split and join kernels against plain host loops.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "npp_reference/geometry.h"

namespace {

using kav::CudaFunctions;
using testing_gpu::DeviceBuffer;

// Every test in this file runs under the EmulatedGpu fixture; the class adds nothing of its own.
class Geometry : public testing_gpu::EmulatedGpu {};

template <class T>
std::vector<T> randomImage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = std::uniform_real_distribution<float>(-10.0f, 300.0f)(rng);
        else
            x = static_cast<T>(rng());
    }
    return v;
}

TEST_F(Geometry, ResizeHalvesWithFactorsOneHalfAndCopiesAtTheSameSize) {
    const int w = 640, h = 400;
    const std::vector<unsigned char> img = randomImage<unsigned char>(w * h, 1);
    DeviceBuffer<unsigned char> src(img), half(w * h / 4), same(w * h);
    // The half-size destination holds w * h / 4 = 64000 bytes, exactly 320 x 200, so the resize
    // must fill it completely for the comparison to pass.
    ASSERT_EQ(CudaFunctions::resize_8uc1(src, half, w, h, w / 2, h / 2, 2), NPP_NO_ERROR);
    std::vector<unsigned char> want(w * h / 4);
    // The reference takes the channel count as its fourth argument, 1 here, and the same
    // interpolation mode 2 as the wrapper.
    npp_reference::resize(img.data(), w, h, 1, want.data(), w / 2, h / 2, 2);
    EXPECT_EQ(half.download(), want);
    // Factor 0.5 with centres lined up: each output is the mean of a 2 x 2 block.
    EXPECT_EQ(want[0], (img[0] + img[1] + img[w] + img[w + 1] + 2) / 4);
    // At equal source and destination sizes the result must equal the input byte for byte, so any
    // offset or rounding in the mapping would show up here.
    ASSERT_EQ(CudaFunctions::resize_8uc1(src, same, w, h, w, h, 2), NPP_NO_ERROR);
    EXPECT_EQ(same.download(), img);
}

TEST_F(Geometry, ResizeOfEveryTypeMatchesTheReference) {
    auto check = [](auto sample, int channels, auto fn, int interpolation) {
        using T = decltype(sample);
        // 13 x 9 to 20 x 6 widens by 20/13 and shrinks by 6/9, so neither direction has a
        // whole-number factor.
        const int sw = 13, sh = 9, dw = 20, dh = 6;
        // The seed depends only on channel count and mode, so different sample types may reuse a
        // seed; the images still differ in type.
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(sw) * sh * channels, channels + interpolation);
        DeviceBuffer<T> src(img), dst(static_cast<size_t>(dw) * dh * channels);
        ASSERT_EQ(fn(src, dst, sw, sh, dw, dh, interpolation), NPP_NO_ERROR);
        std::vector<T> want(static_cast<size_t>(dw) * dh * channels);
        npp_reference::resize(img.data(), sw, sh, channels, want.data(), dw, dh, interpolation);
        EXPECT_EQ(dst.download(), want) << channels << " channels, mode " << interpolation;
    };
    // Nine type and channel combinations under each of the two modes: eighteen comparisons in all.
    for (int mode : {1, 2}) {
        check((unsigned char)0, 1, CudaFunctions::resize_8uc1, mode);
        check((unsigned char)0, 3, CudaFunctions::resize_8uc3, mode);
        check((unsigned char)0, 4, CudaFunctions::resize_8uc4, mode);
        check((unsigned short)0, 1, CudaFunctions::resize_16uc1, mode);
        check((unsigned short)0, 3, CudaFunctions::resize_16uc3, mode);
        check((unsigned short)0, 4, CudaFunctions::resize_16uc4, mode);
        check(0.0f, 1, CudaFunctions::resize_32fc1, mode);
        check(0.0f, 3, CudaFunctions::resize_32fc3, mode);
        check(0.0f, 4, CudaFunctions::resize_32fc4, mode);
    }
    DeviceBuffer<float> img(16), out(16);
    // Mode 4 must be refused with NPP_INTERPOLATION_ERROR even when the size does not change, so
    // the buffer contents never matter.
    EXPECT_EQ(CudaFunctions::resize_32fc1(img, out, 4, 4, 4, 4, 4), NPP_INTERPOLATION_ERROR);
}

TEST_F(Geometry, RemapOfEveryChannelCountMatchesTheReference) {
    const int w = 15, h = 10;
    std::vector<float> mx(w * h), my(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            mx[y * w + x] = 0.93f * x + 0.05f * y - 0.4f;  // a mild rectification-like map
            my[y * w + x] = 1.02f * y - 0.03f * x + 0.6f;
        }
    // Both maps are uploaded once and shared by all three channel counts; every channel of a pixel
    // uses the same map entry.
    DeviceBuffer<float> dmx(mx), dmy(my);
    auto check = [&](int channels, auto fn) {
        const std::vector<unsigned char> img = randomImage<unsigned char>(w * h * channels, channels);
        // The device destination and the expected image both start at zero, so pixels the remap
        // leaves unwritten still compare equal; column 0 for y < 8 maps to x = 0.05 * y - 0.4 < 0,
        // off the source.
        DeviceBuffer<unsigned char> src(img), dst(img.size(), 0);
        ASSERT_EQ(fn(src, dst, dmx, dmy, w, h, 2), NPP_NO_ERROR);
        std::vector<unsigned char> want(img.size(), 0);
        npp_reference::remap(img.data(), w, h, channels, mx.data(), my.data(), want.data(), w, h, 2);
        EXPECT_EQ(dst.download(), want) << channels;
    };
    check(1, CudaFunctions::remap_8uc1);
    check(3, CudaFunctions::remap_8uc3);
    check(4, CudaFunctions::remap_8uc4);
}

TEST_F(Geometry, AffineCoefficientsRotateAboutTheCentreThenShift) {
    double c[2][3];
    // With angle 0, scale 1 and no shift the centre (10, 20) cancels out, giving the identity
    // whatever the centre.
    CudaFunctions::getAffineTransformCoefficients(c, 10, 20, 0.0, 1.0, 0.0, 0.0);
    const double identity[2][3] = {{1, 0, 0}, {0, 1, 0}};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(c[r][k], identity[r][k]);
    // Traced at centre (10, 20) and a quarter turn: x' = 10 + (y - 20) = y - 10 and y' = 20 - (x -
    // 10) = 30 - x, so the first row holds +sin in column 1 and the second row -sin in column 0.
    CudaFunctions::getAffineTransformCoefficients(c, 10, 20, M_PI / 2, 1.0, 0.0, 0.0);
    const double quarter[2][3] = {{0, 1, -10}, {-1, 0, 30}};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[r][k], quarter[r][k], 1e-12);
    // With the centre at the origin the shift goes straight into the translation column, and the
    // scale of 2 multiplies the cosine of 1.
    CudaFunctions::getAffineTransformCoefficients(c, 0, 0, 0.0, 2.0, 3.0, -4.0);
    EXPECT_DOUBLE_EQ(c[0][0], 2.0);
    EXPECT_DOUBLE_EQ(c[0][2], 3.0);
    EXPECT_DOUBLE_EQ(c[1][2], -4.0);
}

// The levelling warp of the camera pipeline: a turn about the image centre
// onto the centre of a larger, cleared canvas, nearest neighbour.
TEST_F(Geometry, WarpAffineOntoALargerCanvasMatchesTheReference) {
    const int w = 20, h = 12, side = 24;
    double c[2][3];
    // The shift is (24/2 - 20/2, 24/2 - 12/2) = (2, 6), which carries the source centre (10, 6)
    // onto the canvas centre (12, 12); the turn is -0.3 radians.
    CudaFunctions::getAffineTransformCoefficients(c, w / 2.0, h / 2.0, -0.3, 1.0, side / 2.0 - w / 2.0,
                                                  side / 2.0 - h / 2.0);
    auto check = [&](auto sample, int channels, auto fn) {
        using T = decltype(sample);
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * channels, 40 + channels);
        // The canvas and the expected image are both cleared to zero, so the corners outside the
        // turned image must stay zero on both sides.
        DeviceBuffer<T> src(img), dst(static_cast<size_t>(side) * side * channels, T(0));
        ASSERT_EQ(fn(src, dst, c, w, h, side, side, 1), NPP_NO_ERROR);
        std::vector<T> want(static_cast<size_t>(side) * side * channels, T(0));
        npp_reference::warpAffine(img.data(), w, h, channels, want.data(), side, side, c, 1);
        EXPECT_EQ(dst.download(), want) << channels;
    };
    // The cast picks the overload that takes a separate destination width and height; the next
    // test calls the six-argument form, which has only the source size.
    check((unsigned char)0, 1, static_cast<NppStatus (*)(const unsigned char*, unsigned char*, const double[2][3], int,
                                                         int, int, int, int)>(CudaFunctions::warpAffine_8uc1));
    check((unsigned char)0, 3, static_cast<NppStatus (*)(const unsigned char*, unsigned char*, const double[2][3], int,
                                                         int, int, int, int)>(CudaFunctions::warpAffine_8uc3));
    check((unsigned char)0, 4, static_cast<NppStatus (*)(const unsigned char*, unsigned char*, const double[2][3], int,
                                                         int, int, int, int)>(CudaFunctions::warpAffine_8uc4));
    check(0.0f, 1, static_cast<NppStatus (*)(const float*, float*, const double[2][3], int, int, int, int, int)>(
                       CudaFunctions::warpAffine_32fc1));
    check(0.0f, 3, static_cast<NppStatus (*)(const float*, float*, const double[2][3], int, int, int, int, int)>(
                       CudaFunctions::warpAffine_32fc3));
    check(0.0f, 4, static_cast<NppStatus (*)(const float*, float*, const double[2][3], int, int, int, int, int)>(
                       CudaFunctions::warpAffine_32fc4));
}

TEST_F(Geometry, OneSizeWarpsMatchTheReference) {
    const int w = 16, h = 11;
    const double affine[2][3] = {{0.95, -0.1, 1.2}, {0.12, 1.05, -0.8}};
    // The small bottom row makes the perspective divisor grow from 1.0 at the origin to 1 + 0.002
    // * 15 + 0.001 * 10 = 1.04 at the far corner, so the division really varies across the image.
    const double perspective[3][3] = {{1.0, 0.05, 0.5}, {-0.02, 0.98, 0.3}, {0.002, 0.001, 1.0}};
    const std::vector<float> fimg = randomImage<float>(w * h * 3, 50);
    DeviceBuffer<float> fsrc(fimg), fdst(fimg.size(), 0.0f);
    // This float warp uses mode 2 and is compared within 1e-3 of the reference, not exactly; the
    // byte perspective warps below must match exactly.
    ASSERT_EQ(CudaFunctions::warpAffine_32fc3(fsrc, fdst, affine, w, h, 2), NPP_NO_ERROR);
    std::vector<float> fwant(fimg.size(), 0.0f);
    npp_reference::warpAffine(fimg.data(), w, h, 3, fwant.data(), w, h, affine, 2);
    const std::vector<float> fgot = fdst.download();
    for (size_t i = 0; i < fgot.size(); ++i) ASSERT_NEAR(fgot[i], fwant[i], 1e-3) << i;

    auto check = [&](int channels, auto fn) {
        const std::vector<unsigned char> img = randomImage<unsigned char>(w * h * channels, 51 + channels);
        DeviceBuffer<unsigned char> src(img), dst(img.size(), 0);
        ASSERT_EQ(fn(src, dst, perspective, w, h, 1), NPP_NO_ERROR);
        std::vector<unsigned char> want(img.size(), 0);
        npp_reference::warpPerspective(img.data(), w, h, channels, want.data(), w, h, perspective, 1);
        EXPECT_EQ(dst.download(), want) << channels;
    };
    check(1, CudaFunctions::warpPerspective_8uc1);
    check(3, CudaFunctions::warpPerspective_8uc3);
    check(4, CudaFunctions::warpPerspective_8uc4);
}

TEST_F(Geometry, MirrorsMatchTheReferenceAndTwoTurnsRestore) {
    const int w = 7, h = 5;
    auto check = [&](auto sample, int channels, auto mirror, auto mirrorSelf) {
        using T = decltype(sample);
        const std::vector<T> img = randomImage<T>(static_cast<size_t>(w) * h * channels, 60 + channels);
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<T> want(img.size());
            npp_reference::mirror(img.data(), w, h, channels, want.data(), axis);
            // Fresh buffers for each axis, so every axis starts from the original image.
            DeviceBuffer<T> src(img), dst(img.size());
            // The copying mirror must leave src unchanged, because the in-place calls below start
            // from src and expect the original image.
            ASSERT_EQ(mirror(src, dst, w, h, axis), NPP_NO_ERROR);
            EXPECT_EQ(dst.download(), want) << channels << " axis " << axis;
            ASSERT_EQ(mirrorSelf(src, w, h, axis), NPP_NO_ERROR);
            EXPECT_EQ(src.download(), want) << channels << " in place, axis " << axis;
            // A mirror about any of the three axes undoes itself, so a second in-place call must
            // restore the original image.
            ASSERT_EQ(mirrorSelf(src, w, h, axis), NPP_NO_ERROR);
            EXPECT_EQ(src.download(), img) << channels << " twice, axis " << axis;
        }
    };
    check((unsigned char)0, 1, CudaFunctions::mirror_8uc1, CudaFunctions::mirror_self_8uc1);
    check((unsigned char)0, 3, CudaFunctions::mirror_8uc3, CudaFunctions::mirror_self_8uc3);
    check((unsigned char)0, 4, CudaFunctions::mirror_8uc4, CudaFunctions::mirror_self_8uc4);
    check(0.0f, 1, CudaFunctions::mirror_32fc1, CudaFunctions::mirror_self_32fc1);
    check(0.0f, 3, CudaFunctions::mirror_32fc3, CudaFunctions::mirror_self_32fc3);
    check(0.0f, 4, CudaFunctions::mirror_32fc4, CudaFunctions::mirror_self_32fc4);
}

// Cut: the part of the rectangle that lies on the source is copied; the
// rest of the destination is left alone.
TEST_F(Geometry, GetPartCopiesOnlyWhatLiesOnTheSource) {
    std::vector<unsigned char> img(16);
    for (int i = 0; i < 16; ++i) img[i] = static_cast<unsigned char>(i + 1);
    DeviceBuffer<unsigned char> src(img), dst(16, 0);
    // A 4 x 4 rectangle at (2, 2) on a 4 x 4 source overlaps it only in a 2 x 2 corner: source
    // indices 10, 11, 14 and 15, holding 11, 12, 15 and 16. These land at the top-left of the
    // destination, whose row pitch is the rectangle width 4.
    CudaFunctions::getPart_8uc1(src, dst, 4, 4, 2, 2, 4, 4);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{11, 12, 0, 0, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    const int sw = 9, sh = 7;
    auto check = [&](auto sample, int channels, auto fn) {
        using T = decltype(sample);
        const std::vector<T> simg = randomImage<T>(static_cast<size_t>(sw) * sh * channels, 70 + channels);
        // The rectangle reaches x = 3 + 4 = 7 <= 9 and y = 1 + 5 = 6 <= 7, so it lies wholly on
        // the source and every destination element is checked.
        const int x0 = 3, y0 = 1, pw = 4, ph = 5;
        DeviceBuffer<T> s(simg), d(static_cast<size_t>(pw) * ph * channels);
        fn(s, d, sw, sh, x0, y0, pw, ph);
        const std::vector<T> got = d.download();
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(got[(y * pw + x) * channels + c], simg[((y0 + y) * sw + x0 + x) * channels + c]);
    };
    // The 8-bit single-channel variant is covered by the worked case above.
    check((unsigned char)0, 3, CudaFunctions::getPart_8uc3);
    check((unsigned char)0, 4, CudaFunctions::getPart_8uc4);
    check(0.0f, 1, CudaFunctions::getPart_32fc1);
    check(0.0f, 3, CudaFunctions::getPart_32fc3);
    check(0.0f, 4, CudaFunctions::getPart_32fc4);

    // A negative origin lies off the source: nothing is written.
    DeviceBuffer<unsigned char> untouched(16, 9);
    // The 2 x 2 rectangle spans x = -1..0, so its column 0 would overlap the source; the
    // expectation shows the whole call is skipped rather than clipped.
    CudaFunctions::getPart_8uc1(src, untouched, 4, 4, -1, 0, 2, 2);
    EXPECT_EQ(untouched.download(), std::vector<unsigned char>(16, 9));
}

TEST_F(Geometry, SplitAndCombineAreInverse) {
    const int w = 37, h = 5;  // one eye; the grid is not a multiple of the block
    auto check = [&](int channels, auto split, auto combine) {
        const std::vector<unsigned char> frame = randomImage<unsigned char>(2 * w * h * channels, 80 + channels);
        DeviceBuffer<unsigned char> src(frame), left(w * h * channels), right(w * h * channels),
            joined(frame.size());
        // split takes the full side-by-side width 2 * w, while combine below takes the width of
        // one eye.
        split(src, left, right, 2 * w, h);
        const std::vector<unsigned char> l = left.download(), r = right.download();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * channels; ++x) {
                // Each frame row has a stride of 2 * w * channels; the left eye is its first w *
                // channels bytes and the right eye the next w * channels.
                ASSERT_EQ(l[y * w * channels + x], frame[y * 2 * w * channels + x]);
                ASSERT_EQ(r[y * w * channels + x], frame[y * 2 * w * channels + w * channels + x]);
            }
        combine(left, right, joined, w, h);
        EXPECT_EQ(joined.download(), frame) << channels;
    };
    check(1, CudaFunctions::split_8uc1, CudaFunctions::combine_8uc1);
    check(3, CudaFunctions::split_8uc3, CudaFunctions::combine_8uc3);
    check(4, CudaFunctions::split_8uc4, CudaFunctions::combine_8uc4);
}

// Empty and tiny grids: nothing launched for an empty one, no crash, and
// nothing written outside the images.
TEST_F(Geometry, EmptyAndTinyImagesAreHandled) {
    // Distinct fill values 4, 5 and 6 show which buffer, if any, a call writes.
    DeviceBuffer<unsigned char> a(8, 4), b(8, 5), c(8, 6);
    CudaFunctions::split_8uc3(a, b, c, 0, 3);
    CudaFunctions::split_8uc1(a, b, c, 1, 1);  // half width 0
    CudaFunctions::combine_8uc4(a, b, c, 0, 0);
    // A rectangle of width 0 copies nothing, even though its height is 5.
    CudaFunctions::getPart_8uc1(a, b, 2, 2, 0, 0, 0, 5);
    EXPECT_EQ(b.download(), std::vector<unsigned char>(8, 5));
    EXPECT_EQ(c.download(), std::vector<unsigned char>(8, 6));
    // No kernel launch error may be left pending after the degenerate calls.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    CudaFunctions::combine_8uc1(a, b, c, 1, 1);
    // A 1 x 1 single-channel join writes one left byte then one right byte, so c becomes 4 (from
    // a), 5 (from b), and the rest of c keeps 6.
    EXPECT_EQ(c.download(), (std::vector<unsigned char>{4, 5, 6, 6, 6, 6, 6, 6}));
    // A 0 x 0 source is refused with NPP_SIZE_ERROR instead of being resized.
    EXPECT_EQ(CudaFunctions::resize_8uc1(a, b, 0, 0, 2, 2, 1), NPP_SIZE_ERROR);
}

}  // namespace
