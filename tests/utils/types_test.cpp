#include <gtest/gtest.h>

#include "kav/types.h"

namespace kav {
namespace {

TEST(ResultCodeText, KnownCodesHaveTheirTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {1, "Invalid GPU"},
        {6, "GPU memory is not enough"},
        {8, "End of .kav file"},
        {17, ".pcd file is invalid"},
        {20, "Calibration check failed, try to use the camera in normal environment"},
        {23, "Point cloud type is invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(result_code2str(static_cast<RESULT_CODE>(c.code)), c.text) << c.code;
}

TEST(ResultCodeText, UnnamedAndOutOfRangeCodesAreEmpty) {
    for (int code : {5, 24, 1000, -1, -2147483647 - 1})
        EXPECT_EQ(result_code2str(static_cast<RESULT_CODE>(code)), "") << code;
}

TEST(EmptyMat, IsNullSizedAndMarked) {
    const Mat<float> m = emptyMat<float>();
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.height, 0);
    EXPECT_EQ(m.channels, 0);
    EXPECT_EQ(m.type, MAT_TYPE_EMPTY);
    EXPECT_EQ(static_cast<int>(MAT_TYPE_EMPTY), 3);
}

}  // namespace
}  // namespace kav
