// Worked examples of the stixel map, run on each class (the CPU one always,
// the GPU one on the emulation when the GPU libraries are built).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "npp_reference/alpha_composition.h"
#include "stixels_adapters.h"

namespace kav {
namespace tovi {
namespace {

using test::StixelScene;

constexpr float kInf = std::numeric_limits<float>::infinity();

size_t idx(int x, int y, int w) { return static_cast<size_t>(y) * w + x; }

// Every pixel an obstacle (ground map 0) without distance; a left image
// with its own pattern.
StixelScene emptyScene(int w, int h, int channels = 4) {
    StixelScene s;
    s.width = w;
    s.height = h;
    s.channels = channels;
    s.left.resize(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < s.left.size(); ++i) s.left[i] = static_cast<unsigned char>(i * 29 + i / 5);
    s.distance.assign(static_cast<size_t>(w) * h, kInf);
    s.ground.assign(static_cast<size_t>(w) * h, 0);
    return s;
}

// Fills the first n pixels (row by row) of cell (cx, cy) with distance d.
void fillCell(StixelScene& s, int cx, int cy, int n, float d, int unit = 10) {
    for (int k = 0; k < n; ++k) s.distance[idx(cx * unit + k % unit, cy * unit + k / unit, s.width)] = d;
}

unsigned char red(const std::vector<unsigned char>& view, int x, int y, int w) { return view[4 * idx(x, y, w)]; }

// The over composition of the left image (alpha 150) over a colour view.
std::vector<unsigned char> blend(const std::vector<unsigned char>& left, const std::vector<unsigned char>& colour) {
    std::vector<unsigned char> out(left.size());
    for (size_t i = 0; i < left.size(); ++i)
        out[i] = npp_reference::alphaComp(left[i], colour[i], 150, 255, npp_reference::AlphaOp::Over);
    return out;
}

template <class T>
class StixelsExamples : public ::testing::Test {};

#if KAV_TEST_STIXELS_GPU
using Classes = ::testing::Types<test::CpuStixels, test::GpuStixels>;
#else
using Classes = ::testing::Types<test::CpuStixels>;
#endif
TYPED_TEST_SUITE(StixelsExamples, Classes);

// 640 x 480 with the defaults: 64 x 48 cells of 10 x 10; a cell needs 51
// valid pixels; a stixel covers columns 1 to 8 of its cell.
TYPED_TEST(StixelsExamples, DefaultCellsNeedMoreThanHalfTheirPixels) {
    StixelScene s = emptyScene(640, 480);
    fillCell(s, 0, 0, 51, 500.0f);
    fillCell(s, 2, 0, 50, 500.0f);
    fillCell(s, 63, 47, 100, 500.0f);
    TypeParam st(640, 480, 0.0f, 1000.0f);
    st.execute(s);
    const std::vector<unsigned char> v = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    ASSERT_EQ(v.size(), 640u * 480 * 4);
    // Level 500 of 1000: 127.5, red 127.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(red(v, x, 5, 640), x >= 1 && x <= 8 ? 127 : 0) << x;
    for (int x = 20; x < 30; ++x) EXPECT_EQ(red(v, x, 5, 640), 0) << x;
    EXPECT_EQ(red(v, 638, 479, 640), 127);
    EXPECT_EQ(red(v, 639, 479, 640), 0);
}

// q = (max - min) / levels = 100: a mean of 0.1 q gives q, exactly 2 q
// gives 2 q.
TYPED_TEST(StixelsExamples, MeansRoundUpToWholeLevels) {
    StixelScene s = emptyScene(40, 10);
    fillCell(s, 0, 0, 100, 10.0f);
    fillCell(s, 2, 0, 100, 200.0f);
    TypeParam st(40, 10, 0.0f, 1000.0f);
    st.execute(s);
    const std::vector<unsigned char> v = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    EXPECT_EQ(red(v, 5, 5, 40), 229);  // 255 - 25.5
    EXPECT_EQ(red(v, 25, 5, 40), 204);  // 255 - 51
    const unsigned char* p = &v[4 * idx(25, 5, 40)];
    EXPECT_EQ(p[2], 255 - 204);
    EXPECT_EQ(p[3], 255);
}

// No obstacle pixel: every place reads max - min, normalised to 0: a black
// view 5, and view 4 is the left image at 150/255 over black.
TYPED_TEST(StixelsExamples, FrameWithoutObstaclePixels) {
    StixelScene s = emptyScene(30, 20);
    s.distance.assign(s.distance.size(), 400.0f);
    s.ground.assign(s.ground.size(), 255);
    TypeParam st(30, 20, 0.0f, 1000.0f);
    st.execute(s);
    std::vector<unsigned char> black(30 * 20 * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_STIXELS), black);
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS), blend(s.left, black));
    // Ground pixels are blue in view 1.
    std::vector<unsigned char> blue = black;
    for (size_t i = 2; i < blue.size(); i += 4) blue[i] = 255;
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND), blend(s.left, blue));
    // Without a ground map no pixel is masked and view 1 is the left image.
    s.ground.clear();
    st.execute(s);
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND), s.left);
    EXPECT_NE(st.view(OBSTACLE_VIEW_TYPE_STIXELS), black);
}

TYPED_TEST(StixelsExamples, HorizontalMarginAboveHalfACellLeavesTheMapEmpty) {
    StixelScene s = emptyScene(30, 20);
    s.distance.assign(s.distance.size(), 300.0f);
    TypeParam st(30, 20, 0.0f, 1000.0f);
    st.object.set_margin(4, 0);
    st.execute(s);
    const std::vector<unsigned char> four = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(red(four, x, 4, 30), x == 4 || x == 5 ? 178 : 0) << x;  // level 300
    st.object.set_margin(6, 0);
    st.execute(s);
    const std::vector<unsigned char> v = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    for (size_t i = 0; i < v.size(); i += 4) ASSERT_EQ(v[i], 0) << i / 4;
}

// Vertical margins blank the rows between cells of different values; a
// margin of 0 skips the step.
TYPED_TEST(StixelsExamples, VerticalMarginSeparatesCellsOfDifferentValues) {
    StixelScene s = emptyScene(10, 40);
    for (int cy = 0; cy < 4; ++cy) fillCell(s, 0, cy, 100, cy < 2 ? 300.0f : 700.0f);
    TypeParam st(10, 40, 0.0f, 1000.0f);
    st.object.set_margin(0, 2);
    st.execute(s);
    std::vector<unsigned char> v = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    // Rows 18, 19 (end of cell 1) and 20, 21 (start of cell 2) are blanked;
    // rows 8..11 between equal cells stay.
    for (int y : {18, 19, 20, 21}) EXPECT_EQ(red(v, 5, y, 10), 0) << y;
    for (int y : {8, 9, 10, 11, 17, 22}) EXPECT_NE(red(v, 5, y, 10), 0) << y;
    st.object.set_margin(0, 0);
    st.execute(s);
    v = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    for (int y = 0; y < 40; ++y) EXPECT_NE(red(v, 5, y, 10), 0) << y;
}

TYPED_TEST(StixelsExamples, ThreeChannelLeftMakesOnlyTheStixelView) {
    StixelScene s = emptyScene(20, 10);
    fillCell(s, 0, 0, 100, 500.0f);
    TypeParam st(20, 10, 0.0f, 1000.0f);
    st.execute(s);
    const std::vector<unsigned char> withStixels = st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS);
    const std::vector<unsigned char> withGround = st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND);
    StixelScene three = emptyScene(20, 10, 3);
    fillCell(three, 1, 0, 100, 100.0f);
    testing::internal::CaptureStderr();
    st.execute(three);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "do not support this left channels now: 3\n");
    EXPECT_EQ(red(st.view(OBSTACLE_VIEW_TYPE_STIXELS), 15, 5, 20), 229) << "view 5 is made";
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS), withStixels);
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND), withGround);
}

TYPED_TEST(StixelsExamples, DetectorViewsAreNotStixelViews) {
    StixelScene s = emptyScene(20, 10);
    TypeParam st(20, 10, 0.0f, 1000.0f);
    st.execute(s);
    for (OBSTACLE_VIEW_TYPE v : {OBSTACLE_VIEW_TYPE_TOP_VIEW, OBSTACLE_VIEW_TYPE_GROUND_MAP,
                                 OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE}) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(st.view(v).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Do not support this OBSTACLE_VIEW_TYPE\n");
    }
}

// Cell sides and level counts below 1 would divide by zero or give NaN
// cells: refused, the old value stays.
TYPED_TEST(StixelsExamples, RefusesCellSidesAndLevelsBelowOne) {
    TypeParam st(20, 10, 0.0f, 1000.0f);
    for (int bad : {0, -3}) {
        testing::internal::CaptureStderr();
        st.object.set_unit_width(bad);
        st.object.set_unit_min_height(bad);
        st.object.set_color_step(bad);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    }
    EXPECT_EQ(st.object.get_unit_width(), 10);
    EXPECT_EQ(st.object.get_unit_min_height(), 10);
    EXPECT_EQ(st.object.get_color_step(), 10);
    st.object.set_unit_width(4);
    st.object.set_color_step(1);
    EXPECT_EQ(st.object.get_unit_width(), 4);
    EXPECT_EQ(st.object.get_color_step(), 1);
    int h = 0, v = 0;
    st.object.get_margin(&h, &v);
    EXPECT_EQ(h + 10 * v, 11);
    EXPECT_EQ(st.object.get_disparity_available_ratio(), 0.5f);
}

// Frames that do not fit the buffers, and frames before init, are refused
// with one line; the views keep the last frame.
TYPED_TEST(StixelsExamples, RefusesFramesThatDoNotFit) {
    StixelScene s = emptyScene(20, 10);
    fillCell(s, 0, 0, 100, 500.0f);
    TypeParam st(20, 10, 0.0f, 1000.0f);
    st.execute(s);
    const std::vector<unsigned char> before = st.view(OBSTACLE_VIEW_TYPE_STIXELS);
    StixelScene wide = emptyScene(30, 10);
    StixelScene five = emptyScene(20, 10, 5);
    for (StixelScene* bad : {&wide, &five}) {
        testing::internal::CaptureStderr();
        st.execute(*bad);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("stixels: frame refused"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(st.view(OBSTACLE_VIEW_TYPE_STIXELS), before);
    st.object.uninit();
    testing::internal::CaptureStderr();
    st.execute(s);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not initialised"), std::string::npos);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
