#include "kav/pre_calibration.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kav::tovi::PreCalibration;

// Mode 0 takes the nearest pixel (floor of the scaled coordinate), any
// size, and fills the whole destination.
TEST(PreCalibrationResize, NearestCopiesSourcePixels) {
    const std::vector<float> src = {1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<float> up(6 * 4, -1.0f);
    ASSERT_EQ(PreCalibration::resize_32fc1(src.data(), up.data(), 3, 2, 6, 4, 0), 0);
    const std::vector<float> expected = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6};
    EXPECT_EQ(up, expected);

    std::vector<float> down(2, -1.0f);
    ASSERT_EQ(PreCalibration::resize_32fc1(src.data(), down.data(), 3, 2, 2, 1, 0), 0);
    EXPECT_EQ(down, (std::vector<float>{1, 2}));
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
