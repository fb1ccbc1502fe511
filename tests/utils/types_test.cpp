/*
 * Checks the text result_code2str gives for every result code and for values with no text. Also
 * checks that emptyMat gives a null, zero-sized matrix marked MAT_TYPE_EMPTY.
 */
#include <gtest/gtest.h>

#include "kav/types.h"

namespace kav {
namespace {

// Every code's text, letter for letter, and the empty text of 5 and of
// every value outside the table (the test is unsigned: negatives too).
TEST(ResultCodeText, EveryCodeHasItsTextAndOtherValuesNone) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {1, "Invalid GPU"},
        {2, "Invalid camera"},
        {3, "Camera is not open"},
        {4, "Invalid resolution mode"},
        {5, ""},
        {6, "GPU memory is not enough"},
        {7, "Not a new frame"},
        {8, "End of .kav file"},
        {9, "Can not open file"},
        {10, "File write failed"},
        {11, ".kav file is invalid"},
        {12, "IMU data type is invalid"},
        {13, "IMU is invalid"},
        {14, "IMU sampling rate is invalid"},
        {15, "End of .imu file"},
        {16, ".imu file is invalid"},
        {17, ".pcd file is invalid"},
        {18, ".ply file is invalid"},
        {19, ".stl file is invalid"},
        {20, "Calibration check failed, try to use the camera in normal environment"},
        {21, "Need to do calibration again"},
        {22, "Point cloud is saving, cannot save another one at the same time"},
        {23, "Point cloud type is invalid"},
        {24, ""},
        {1000, ""},
        {-1, ""},
        {-2147483647 - 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(result_code2str(static_cast<RESULT_CODE>(c.code)), c.text) << c.code;
}

TEST(EmptyMat, IsNullSizedAndMarked) {
    const Mat<float> m = emptyMat<float>();
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.height, 0);
    EXPECT_EQ(m.channels, 0);
    EXPECT_EQ(m.type, MAT_TYPE_EMPTY);
    // Pins the enumerator's numeric value to 3, so stored or compared integers keep their meaning.
    EXPECT_EQ(static_cast<int>(MAT_TYPE_EMPTY), 3);
}

}  // namespace
}  // namespace kav
