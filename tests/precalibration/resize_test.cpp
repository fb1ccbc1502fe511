#include "kav/pre_calibration.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using kav::tovi::PreCalibration;

// Mode 0 takes the source pixel under the destination pixel's centre (pixel
// centres lined up; a centre on the border of two pixels takes the later
// one), any size, and fills the whole destination.
TEST(PreCalibrationResize, NearestCopiesSourcePixels) {
    const std::vector<float> src = {1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<float> up(6 * 4, -1.0f);
    ASSERT_EQ(PreCalibration::resize_32fc1(src.data(), up.data(), 3, 2, 6, 4, 0), 0);
    const std::vector<float> expected = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6};
    EXPECT_EQ(up, expected);

    // Centres 0.75 and 2.25 across, 1.0 down.
    std::vector<float> down(2, -1.0f);
    ASSERT_EQ(PreCalibration::resize_32fc1(src.data(), down.data(), 3, 2, 2, 1, 0), 0);
    EXPECT_EQ(down, (std::vector<float>{4, 6}));
}

// One row of 1, 2, ... shrunk by nearest: which source pixels are taken.
TEST(PreCalibrationResize, NearestShrinkTakesThePixelUnderTheCentre) {
    struct Case {
        int sw, dw;
        std::vector<unsigned char> want;
    };
    const Case cases[] = {
        {4, 2, {2, 4}},        // by 2: centres 1 and 3
        {8, 2, {3, 7}},        // by 4: centres 2 and 6
        {9, 3, {2, 5, 8}},     // by 3: the middle pixel of each three
        {7, 3, {2, 4, 6}},     // odd: centres 7/6, 7/2, 35/6
        {5, 5, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> src(c.sw);
        for (int i = 0; i < c.sw; ++i) src[i] = static_cast<unsigned char>(i + 1);
        std::vector<unsigned char> got(c.dw, 0);
        ASSERT_EQ(PreCalibration::resize_8uc1(src.data(), got.data(), c.sw, 1, c.dw, 1, 0), 0);
        EXPECT_EQ(got, c.want) << c.sw << " -> " << c.dw;
    }
}

// Mode 1 blends with pixel centres aligned: halving averages 2 x 2 blocks,
// a constant image stays constant, and edges are replicated.
TEST(PreCalibrationResize, BilinearAveragesAndKeepsConstants) {
    const std::vector<unsigned char> src = {10, 20, 30, 50,  //
                                            30, 40, 70, 90};
    std::vector<unsigned char> half(2, 0);
    ASSERT_EQ(PreCalibration::resize_8uc1(src.data(), half.data(), 4, 2, 2, 1, 1), 0);
    EXPECT_EQ(half, (std::vector<unsigned char>{25, 60}));

    const std::vector<unsigned char> flat(13 * 7, 77);
    std::vector<unsigned char> out(5 * 11, 0);
    ASSERT_EQ(PreCalibration::resize_8uc1(flat.data(), out.data(), 13, 7, 5, 11, 1), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(5 * 11, 77));

    const std::vector<float> ramp = {0, 4};  // 2 x 1 to 4 x 1
    std::vector<float> wide(4, -1.0f);
    ASSERT_EQ(PreCalibration::resize_32fc1(ramp.data(), wide.data(), 2, 1, 4, 1, 1), 0);
    EXPECT_EQ(wide, (std::vector<float>{0, 1, 3, 4}));
}

// Shrinking by 4 blends the two middle pixels of each four; bytes round
// to nearest with halves up.
TEST(PreCalibrationResize, BilinearShrinkByFourAndByteRounding) {
    struct Case {
        std::vector<unsigned char> src;
        std::vector<unsigned char> want;
    };
    const Case cases[] = {
        {{0, 10, 20, 30, 40, 50, 60, 70}, {15, 55}},
        {{0, 1}, {1}},        // 0.5
        {{0, 3}, {2}},        // 1.5
        {{254, 255}, {255}},  // 254.5
        {{9, 0, 0, 0}, {0}},  // centre 1.5: only the two middle pixels count
    };
    for (const Case& c : cases) {
        const int sw = static_cast<int>(c.src.size()), dw = static_cast<int>(c.want.size());
        std::vector<unsigned char> got(dw, 0);
        ASSERT_EQ(PreCalibration::resize_8uc1(c.src.data(), got.data(), sw, 1, dw, 1, 1), 0);
        EXPECT_EQ(got, c.want) << sw << " -> " << dw;
    }
}

// The same size copies exactly in both modes and both types.
TEST(PreCalibrationResize, FactorOneCopies) {
    const int w = 7, h = 5;
    std::mt19937 rng(3);
    std::vector<unsigned char> bytes(w * h);
    std::vector<float> floats(w * h);
    for (auto& v : bytes) v = static_cast<unsigned char>(rng());
    for (auto& v : floats) v = std::uniform_real_distribution<float>(-50.0f, 50.0f)(rng);
    for (int mode : {0, 1}) {
        std::vector<unsigned char> b(w * h, 0);
        std::vector<float> f(w * h, 0.0f);
        ASSERT_EQ(PreCalibration::resize_8uc1(bytes.data(), b.data(), w, h, w, h, mode), 0);
        ASSERT_EQ(PreCalibration::resize_32fc1(floats.data(), f.data(), w, h, w, h, mode), 0);
        EXPECT_EQ(b, bytes) << "mode " << mode;
        EXPECT_EQ(f, floats) << "mode " << mode;
    }
}

// Odd and uneven sizes: every destination element is written with a value
// within the source's range (blends up to rounding), and nothing beyond the
// destination.
TEST(PreCalibrationResize, FillsExactlyTheWholeDestination) {
    struct Size {
        int sw, sh, dw, dh;
    };
    const Size sizes[] = {{13, 9, 7, 5}, {13, 9, 20, 6}, {5, 3, 11, 7}, {16, 12, 4, 3}, {1, 1, 3, 2}, {9, 1, 2, 4}};
    const int guard = 16;
    for (const Size& s : sizes)
        for (int mode : {0, 1}) {
            std::mt19937 rng(static_cast<unsigned>(s.sw * 100 + s.dw + mode));
            std::vector<float> src(static_cast<size_t>(s.sw) * s.sh);
            for (auto& v : src) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            const size_t n = static_cast<size_t>(s.dw) * s.dh;
            std::vector<float> dst(n + guard, -1.0f);
            ASSERT_EQ(PreCalibration::resize_32fc1(src.data(), dst.data(), s.sw, s.sh, s.dw, s.dh, mode), 0);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_GE(dst[i], 0.0f) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " at " << i;
                EXPECT_LE(dst[i], 1.0f + 1e-6f) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " at " << i;
            }
            for (size_t i = n; i < n + guard; ++i) EXPECT_EQ(dst[i], -1.0f) << "written beyond the destination";
        }
}

TEST(PreCalibrationResize, RefusesBadArgumentsWithoutWriting) {
    const std::vector<unsigned char> src(4, 9);
    std::vector<unsigned char> dst(4, 1);
    EXPECT_EQ(PreCalibration::resize_8uc1(nullptr, dst.data(), 2, 2, 2, 2, 1), -1);
    EXPECT_EQ(PreCalibration::resize_8uc1(src.data(), nullptr, 2, 2, 2, 2, 1), -1);
    EXPECT_EQ(PreCalibration::resize_8uc1(src.data(), dst.data(), 0, 2, 2, 2, 1), -1);
    EXPECT_EQ(PreCalibration::resize_8uc1(src.data(), dst.data(), 2, 2, 2, -1, 0), -1);
    EXPECT_EQ(dst, std::vector<unsigned char>(4, 1));
}

}  // namespace
