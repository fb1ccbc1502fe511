// The calibration stand-in's warps and alpha composition refuse unusable
// arguments without writing; the nearest warps write what the host
// reference writes and keep every other value (the results are compared
// with the GPU twins in the GPU build).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "kav/pre_calibration.h"
#include "npp_reference/alpha_composition.h"
#include "npp_reference/geometry.h"

namespace {

using kav::tovi::PreCalibration;

TEST(Warps, RefusedArgumentsWriteNothing) {
    const std::vector<unsigned char> img(16 * 4, 9);
    // An identity matrix. singular has determinant 1*4 - 2*2 = 0. nan breaks the first translation
    // and inf the second.
    const double fine[6] = {1, 0, 0, 0, 1, 0};
    const double singular[6] = {1, 2, 0, 2, 4, 0};
    const double nan[6] = {1, 0, std::nan(""), 0, 1, 0};
    const double inf[6] = {1, 0, 0, 0, 1, std::numeric_limits<double>::infinity()};
    struct Case {
        const char* what;
        const unsigned char* src;
        bool dst;
        const double* coeffs;
        int sw, sh, dw, dh;
    };
    // Each case breaks exactly one argument of an otherwise accepted call.
    const Case cases[] = {{"null source", nullptr, true, fine, 4, 4, 4, 4},
                          {"null destination", img.data(), false, fine, 4, 4, 4, 4},
                          {"null matrix", img.data(), true, nullptr, 4, 4, 4, 4},
                          {"singular", img.data(), true, singular, 4, 4, 4, 4},
                          {"NaN", img.data(), true, nan, 4, 4, 4, 4},
                          {"infinite", img.data(), true, inf, 4, 4, 4, 4},
                          {"source width 0", img.data(), true, fine, 0, 4, 4, 4},
                          {"destination height -1", img.data(), true, fine, 4, 4, 4, -1}};
    for (const Case& c : cases) {
        // The destination is filled with 3, so any write shows up as a changed byte.
        std::vector<unsigned char> out(16 * 4, 3);
        EXPECT_EQ(PreCalibration::warpAffine_8uc4(c.src, c.dst ? out.data() : nullptr, c.coeffs, c.sw, c.sh, c.dw,
                                                  c.dh, 0),
                  -1)
            << c.what;
        EXPECT_EQ(out, std::vector<unsigned char>(16 * 4, 3)) << c.what;
        // The same cases are run on the 3-channel float warp with mode 1. Its source is null only
        // where the case's source is null.
        std::vector<float> fout(16 * 3, 3.0f);
        const std::vector<float> fimg(16 * 3, 1.0f);
        EXPECT_EQ(PreCalibration::warpAffine_32fc3(c.src ? fimg.data() : nullptr, c.dst ? fout.data() : nullptr,
                                                   c.coeffs, c.sw, c.sh, c.dw, c.dh, 1),
                  -1)
            << c.what;
        EXPECT_EQ(fout, std::vector<float>(16 * 3, 3.0f)) << c.what;
    }
}

// The nearest warps against the host reference's on destinations filled
// beforehand, as the cameras' levelling uses them: canvases that hold the
// image at any turn (including turns that put positions on half pixels), a
// canvas the image covers only in part and one it misses; what the image
// does not reach keeps its value.
TEST(Warps, NearestWarpKeepsWhatItDoesNotReach) {
    // side is the diagonal truncated: sqrt(37*37 + 23*23) = sqrt(1898), about 43.57, which gives
    // 43.
    const int w = 37, h = 23, side = static_cast<int>(std::sqrt(double(w) * w + double(h) * h));
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 4);
    std::vector<float> values(static_cast<size_t>(w) * h * 3);
    // Bytes i*7 + 1 modulo 256 and floats i*0.5 - 3, so neighbouring values differ.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f - 3.0f;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        double angle, shiftX, shiftY;
    };
    // cx = (43 - 37) / 2 = 3 and cy = (43 - 23) / 2 = 10, which centres the image.
    const double cx = (side - w) / 2.0, cy = (side - h) / 2.0;
    // Centred cases at several angles, then shifts that push the image partly off the top (-13.8),
    // the right (30.1) and the bottom (48), and fully above the canvas (-26).
    const Case cases[] = {{0.0, cx, cy},      {0.3, cx, cy},          {-1.2, cx, cy},        {M_PI / 2, cx, cy},
                          {M_PI, cx, cy},     {0.2, cx, -h * 0.6},    {-0.4, side * 0.7, cy}, {0.1, cx, side + 5.0},
                          {0.0, cx, -h - 3.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << k.angle << " shift " << k.shiftX << ", " << k.shiftY);
        double coeffs[6];
        PreCalibration::getAffineTransformCoefficients(coeffs, w * 0.5, h * 0.5, k.angle, 1.0, k.shiftX, k.shiftY);
        // The same 6 coefficients reshaped to 2x3 for the reference.
        const double c[2][3] = {{coeffs[0], coeffs[1], coeffs[2]}, {coeffs[3], coeffs[4], coeffs[5]}};
        const size_t n = static_cast<size_t>(side) * side;
        // Builds an output of the fill's own type, prefilled with fill, and runs the reference
        // nearest warp over it.
        auto reference = [&](const auto* src, int channels, auto fill) {
            std::vector<std::decay_t<decltype(fill)>> out(n * channels, fill);
            npp_reference::warpAffine(src, w, h, channels, out.data(), side, side, c, npp_reference::kInterNearest);
            return out;
        };
        // Each destination gets its own prefill (9, inf and 0), and the reference receives the
        // same value.
        std::vector<unsigned char> left(n * 4, 9);
        ASSERT_EQ(PreCalibration::warpAffine_8uc4(bytes.data(), left.data(), coeffs, w, h, side, side, 0), 0);
        EXPECT_EQ(left, reference(bytes.data(), 4, static_cast<unsigned char>(9)));
        std::vector<float> one(n, inf), three(n * 3, 0.0f);
        ASSERT_EQ(PreCalibration::warpAffine_32fc1(values.data(), one.data(), coeffs, w, h, side, side, 0), 0);
        EXPECT_EQ(one, reference(values.data(), 1, inf));
        ASSERT_EQ(PreCalibration::warpAffine_32fc3(values.data(), three.data(), coeffs, w, h, side, side, 0), 0);
        EXPECT_EQ(three, reference(values.data(), 3, 0.0f));
    }
}

// Over an opaque image (alpha 255, computed in integers where they are
// exact) and over others, the host reference's byte on every pair of bytes.
TEST(AlphaComposition, TheReferenceOnEveryPairOfBytes) {
    // 128*128*4 = 65536 bytes. a is i >> 8 and b is i & 255, so each (a, b) pair occurs once; for
    // example i = 258 gives a = 1, b = 2.
    const int w = 128, h = 128;  // 65536 bytes: every pair once
    std::vector<unsigned char> a(w * h * 4), b(w * h * 4);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<unsigned char>(i >> 8);
        b[i] = static_cast<unsigned char>(i & 255);
    }
    std::vector<unsigned char> out(a.size()), want(a.size());
    const std::pair<int, int> alphas[] = {{150, 255}, {0, 255}, {1, 255}, {127, 255}, {128, 255},
                                          {254, 255}, {255, 255}, {150, 254}, {33, 200}};
    for (auto [alphaA, alphaB] : alphas) {
        ASSERT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), out.data(), w, h, alphaA, alphaB), 0);
        // The reference is applied byte by byte with the Over operation.
        for (size_t i = 0; i < a.size(); ++i)
            want[i] = npp_reference::alphaComp(a[i], b[i], alphaA, alphaB, npp_reference::AlphaOp::Over);
        // ASSERT stops at the first alpha pair that differs.
        ASSERT_EQ(want, out) << alphaA << " over " << alphaB;
    }
}

TEST(AlphaComposition, RefusedArgumentsWriteNothing) {
    const int w = 5, h = 3;
    const std::vector<unsigned char> a(w * h * 4, 200), b(w * h * 4, 10);
    std::vector<unsigned char> out(w * h * 4, 5);
    // A null pointer or a non-positive size returns -1. The output, filled with 5, is checked
    // unchanged after all five calls.
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(nullptr, b.data(), out.data(), w, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), nullptr, out.data(), w, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), nullptr, w, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), out.data(), 0, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), out.data(), w, -2, 150, 255), -1);
    EXPECT_EQ(out, std::vector<unsigned char>(w * h * 4, 5));
}

}  // namespace
