// The calibration stand-in's warps and alpha composition refuse unusable
// arguments without writing (their results are compared with the GPU twins
// in the GPU build).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kav/pre_calibration.h"

namespace {

using kav::tovi::PreCalibration;

TEST(Warps, RefusedArgumentsWriteNothing) {
    const std::vector<unsigned char> img(16 * 4, 9);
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
    const Case cases[] = {{"null source", nullptr, true, fine, 4, 4, 4, 4},
                          {"null destination", img.data(), false, fine, 4, 4, 4, 4},
                          {"null matrix", img.data(), true, nullptr, 4, 4, 4, 4},
                          {"singular", img.data(), true, singular, 4, 4, 4, 4},
                          {"NaN", img.data(), true, nan, 4, 4, 4, 4},
                          {"infinite", img.data(), true, inf, 4, 4, 4, 4},
                          {"source width 0", img.data(), true, fine, 0, 4, 4, 4},
                          {"destination height -1", img.data(), true, fine, 4, 4, 4, -1}};
    for (const Case& c : cases) {
        std::vector<unsigned char> out(16 * 4, 3);
        EXPECT_EQ(PreCalibration::warpAffine_8uc4(c.src, c.dst ? out.data() : nullptr, c.coeffs, c.sw, c.sh, c.dw,
                                                  c.dh, 0),
                  -1)
            << c.what;
        EXPECT_EQ(out, std::vector<unsigned char>(16 * 4, 3)) << c.what;
        std::vector<float> fout(16 * 3, 3.0f);
        const std::vector<float> fimg(16 * 3, 1.0f);
        EXPECT_EQ(PreCalibration::warpAffine_32fc3(c.src ? fimg.data() : nullptr, c.dst ? fout.data() : nullptr,
                                                   c.coeffs, c.sw, c.sh, c.dw, c.dh, 1),
                  -1)
            << c.what;
        EXPECT_EQ(fout, std::vector<float>(16 * 3, 3.0f)) << c.what;
    }
}

TEST(AlphaComposition, RefusedArgumentsWriteNothing) {
    const int w = 5, h = 3;
    const std::vector<unsigned char> a(w * h * 4, 200), b(w * h * 4, 10);
    std::vector<unsigned char> out(w * h * 4, 5);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(nullptr, b.data(), out.data(), w, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), nullptr, out.data(), w, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), nullptr, w, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), out.data(), 0, h, 150, 255), -1);
    EXPECT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), out.data(), w, -2, 150, 255), -1);
    EXPECT_EQ(out, std::vector<unsigned char>(w * h * 4, 5));
}

}  // namespace
