// Both obstacle detectors (the CPU one always, the GPU one on the emulation
// when the GPU libraries are built) on worked examples: objects, views,
// results, settings and the frames they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "detector_adapters.h"
#include "kav_test/seeded_ransac.h"

namespace kav {
namespace tovi {
namespace {

using test::bytesOf;
using test::Frame;
using test::idx;
using test::kInf;

using test::boxScene;
// Every test here uses the box scene's camera, also for the empty and floor-only frames, so all
// derived values come from one set of camera parameters.
const StereoParameters kCamera = test::boxSceneCamera();

// All-zero disparity, infinite XYZ and a 4-channel pattern image: the ground model finds no line
// in it, so running it turns horizon, pitch and height to infinity, as the results test below
// shows.
Frame emptyFrame(int w, int h) {
    Frame f;
    f.width = w;
    f.height = h;
    f.disparity.assign(static_cast<size_t>(w) * h, 0.0f);
    f.xyz.assign(3 * f.disparity.size(), kInf);
    f.left = test::patternImage(w, h, 4);
    return f;
}

// Empty fixture for the typed suite: each test runs once per adapter listed in Classes, and the
// GPU adapter joins only when KAV_TEST_OBSTACLE_GPU is set.
template <class T>
class Detectors : public ::testing::Test {};

#if KAV_TEST_OBSTACLE_GPU
using Classes = ::testing::Types<test::CpuDetector, test::GpuDetector>;
#else
using Classes = ::testing::Types<test::CpuDetector>;
#endif
TYPED_TEST_SUITE(Detectors, Classes);

// Points must fall in columns 260 to 379 at Z = 2000 within 20, and there must be at least 110 of
// them, so nearly every column of that span reports the box.
TYPED_TEST(Detectors, BoxOnTheFloorIsTheOnlyObject) {
    TypeParam run(boxScene(), kCamera);
    run.execute();
    const std::vector<Size2_<int>> points = run.object.retrieve_obstacle_2d();
    const std::vector<Size3_<float>> points3d = run.object.retrieve_obstacle_3d();
    // The 2D and 3D lists pair index for index, so their sizes must match before the loop reads
    // both.
    ASSERT_EQ(points.size(), points3d.size());
    EXPECT_GE(points.size(), 110u);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_GE(points[i].x, 260);
        EXPECT_LT(points[i].x, 380);
        EXPECT_NEAR(points3d[i].z, 2000.0f, 20.0f);
    }
    // Columns of bare floor report their bottom row and are no object.
    const Size2_<int>* raw = run.object.retrieve_obstacle_2d_raw();
    // The raw array holds one entry per column, indexed by x; row 479 is the last row of the
    // 480-row frame.
    EXPECT_EQ(raw[10].x, 10);
    EXPECT_EQ(raw[10].y, 479);
    // Any line the fit may draw on this frame (see kBoxSceneSpread).
    EXPECT_NEAR(run.object.retrieve_camera_height(), 600.0f, test::kBoxSceneSpread.heightMm);
    EXPECT_NEAR(run.object.retrieve_camera_pitch(), 0.0f, test::kBoxSceneSpread.pitch);
}

// The floor reaches the bottom edge in every column: without candidates the
// floor row is no object.
TYPED_TEST(Detectors, FloorAloneGivesNoObject) {
    // A finite horizon shows a ground line was fitted, so the empty lists come from the floor
    // rule, not from a failed fit.
    TypeParam run(test::floorFrame(640, 480, kCamera, 600.0f), kCamera);
    run.execute();
    EXPECT_LT(run.object.retrieve_horizontal_point(), kInf);
    EXPECT_TRUE(run.object.retrieve_obstacle_2d().empty());
    EXPECT_TRUE(run.object.retrieve_obstacle_3d().empty());
}

// Before any frame the results are -1, 0 and 0 and every column sits on the bottom row with
// infinite XYZ; after a frame without a line they become infinite, and the map is the all-119 map
// the ground model gives without ground.
TYPED_TEST(Detectors, ResultsBeforeTheFirstFrameAndWithoutAGroundLine) {
    TypeParam run(emptyFrame(64, 48), kCamera);
    EXPECT_EQ(run.object.retrieve_horizontal_point(), -1.0f);
    EXPECT_EQ(run.object.retrieve_camera_pitch(), 0.0f);
    EXPECT_EQ(run.object.retrieve_camera_height(), 0.0f);
    // Every column at its bottom row, without a point.
    const Size2_<int>* columns2d = run.object.retrieve_obstacle_2d_raw();
    const Size3_<float>* columns3d = run.object.retrieve_obstacle_3d_raw();
    ASSERT_NE(columns2d, nullptr);
    ASSERT_NE(columns3d, nullptr);
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(columns2d[x].x, x);
        EXPECT_EQ(columns2d[x].y, 47);
        EXPECT_EQ(columns3d[x].x, kInf);
        EXPECT_EQ(columns3d[x].y, kInf);
        EXPECT_EQ(columns3d[x].z, kInf);
    }
    run.execute();
    EXPECT_EQ(run.object.retrieve_horizontal_point(), kInf);
    EXPECT_EQ(run.object.retrieve_camera_pitch(), kInf);
    EXPECT_EQ(run.object.retrieve_camera_height(), kInf);
    const Mat<unsigned char> map = run.view(OBSTACLE_VIEW_TYPE_GROUND_MAP);
    ASSERT_EQ(map.channels, 1);
    EXPECT_TRUE(std::all_of(map.data, map.data + 64 * 48, [](unsigned char v) { return v == 119; }));
    for (int x = 0; x < 64; ++x) EXPECT_EQ(run.object.retrieve_obstacle_2d_raw()[x].y, 47);
}

// Each of these view types, including the out-of-range value 9, yields a Mat with null data and
// the empty type rather than an error.
TYPED_TEST(Detectors, StixelViewsAndUnknownTypesAreEmpty) {
    TypeParam run(emptyFrame(64, 48), kCamera);
    run.execute();
    for (OBSTACLE_VIEW_TYPE v : {OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND, OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS,
                                 OBSTACLE_VIEW_TYPE_STIXELS, static_cast<OBSTACLE_VIEW_TYPE>(9)})
    {
        const Mat<unsigned char> m = run.view(v);
        EXPECT_EQ(m.data, nullptr);
        EXPECT_EQ(m.type, MAT_TYPE_EMPTY);
    }
}

// Default top view: 400 x 500, grey rows at far, mid and near (200, 350,
// 450), grey columns at 200 -+ 100; points with infinite Z are not drawn.
TYPED_TEST(Detectors, DefaultTopViewGuides) {
    // The empty frame's XYZ is all infinite, so only the guide lines can appear in this view.
    TypeParam run(emptyFrame(64, 48), kCamera);
    run.execute();
    const Mat<unsigned char> v = run.view(OBSTACLE_VIEW_TYPE_TOP_VIEW);
    ASSERT_EQ(v.width, 400);
    ASSERT_EQ(v.height, 500);
    ASSERT_EQ(v.channels, 4);
    EXPECT_EQ(v.type, MAT_TYPE_CPU);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 400; ++x) {
            // Guides are opaque grey (128, 128, 128, 255); every other pixel stays all zero,
            // transparent black.
            const bool grey = y == 200 || y == 350 || y == 450 || x == 100 || x == 300;
            const unsigned char* p = v.data + 4 * idx(x, y, 400);
            const std::vector<unsigned char> want =
                grey ? std::vector<unsigned char>{128, 128, 128, 255} : std::vector<unsigned char>{0, 0, 0, 0};
            ASSERT_EQ(std::vector<unsigned char>(p, p + 4), want) << x << ", " << y;
        }
}

// An all-zero range leaves the view at its default width, while (3000, -1, 0, 0.2) rebuilds it at
// 1200 x 1000, and the getter then reports the -1 as 0 and the 0 as 5000.
TYPED_TEST(Detectors, TopViewRange) {
    TypeParam run(emptyFrame(64, 48), kCamera);
    run.execute();
    run.object.set_top_view_range(0, 0, 0, 0);
    EXPECT_EQ(run.view(OBSTACLE_VIEW_TYPE_TOP_VIEW).width, 400);
    run.object.set_top_view_range(3000, -1, 0, 0.2f);
    const Mat<unsigned char> big = run.view(OBSTACLE_VIEW_TYPE_TOP_VIEW);
    EXPECT_EQ(big.width, 1200);
    EXPECT_EQ(big.height, 1000);
    float h = 0, mn = 0, mx = 0, s = 0;
    run.object.get_top_view_range(&h, &mn, &mx, &s);
    EXPECT_EQ(h, 3000.0f);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 5000.0f);
    EXPECT_EQ(s, 0.2f);
    // A refused range keeps the view.
    testing::internal::CaptureStderr();
    // This range is refused with a message on stderr, and the view keeps the 1200 x 1000 size of
    // the last accepted range.
    run.object.set_top_view_range(0, 6000, 0, 0);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    const Mat<unsigned char> same = run.view(OBSTACLE_VIEW_TYPE_TOP_VIEW);
    EXPECT_EQ(same.width, 1200);
    EXPECT_EQ(same.height, 1000);
}

// View 0: the left image with 255 in the first byte at each column's point
// and the row below, 200 in the second byte along the horizon.
TYPED_TEST(Detectors, ImageWithObstaclesForEveryChannelCount) {
    // Expected image: the horizon marks go in first, then the column marks, so with one channel a
    // 255 overwrites a 200 where the two meet.
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const Frame f = boxScene(channels);
        TypeParam run(f, kCamera);
        run.execute();
        const Mat<unsigned char> v =
            run.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE);
        ASSERT_EQ(v.channels, channels);
        std::vector<unsigned char> want = f.left;
        const int horizon = static_cast<int>(run.object.retrieve_horizontal_point());
        // With 3 or 4 channels the horizon mark goes in byte 1 of each pixel; a single-channel
        // image has only byte 0 to mark.
        for (int x = 0; x < f.width; ++x) want[idx(x, horizon, f.width) * channels + (channels == 1 ? 0 : 1)] = 200;
        const Size2_<int>* raw = run.object.retrieve_obstacle_2d_raw();
        for (int x = 0; x < f.width; ++x)
            for (int k = 0; k < 2 && raw[x].y + k < f.height; ++k) want[idx(x, raw[x].y + k, f.width) * channels] = 255;
        EXPECT_EQ(std::vector<unsigned char>(v.data, v.data + want.size()), want);
        // Drawing again gives the same image.
        const Mat<unsigned char> again =
            run.view(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE);
        EXPECT_EQ(std::vector<unsigned char>(again.data, again.data + want.size()), want);
    }
}

TYPED_TEST(Detectors, UnknownAlgorithmIsHarmless) {
    testing::internal::CaptureStderr();
    // Algorithm 1 is not one the detector knows: the constructor prints one line, and the results
    // stay at their pre-frame values of -1 and 0.
    TypeParam run(emptyFrame(32, 24), kCamera, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no such obstacle detection algorithm...\n");
    run.execute();
    EXPECT_EQ(run.object.retrieve_horizontal_point(), -1.0f);
    EXPECT_EQ(run.object.retrieve_camera_height(), 0.0f);
    for (int v = 0; v < 6; ++v) EXPECT_EQ(run.view(static_cast<OBSTACLE_VIEW_TYPE>(v)).type, MAT_TYPE_EMPTY);
    const std::string only = "only OBSTACLE_DETECTION_ALGORITHM_CUDA_UV support this function\n";
    testing::internal::CaptureStderr();
    // CUDA_UV-only setters and getters each print one line; the getters still return the defaults
    // 40, 30, 0.005 and 0.003, which gives two lines for the setters and three for the getters.
    run.object.set_v_disparity_threshold(3);
    run.object.set_groundmap_parameters(1, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), only + only);
    testing::internal::CaptureStderr();
    float a = 0, b = 0;
    run.object.get_groundmap_parameters(&a, &b);
    EXPECT_EQ(run.object.get_v_disparity_threshold(), 40);
    EXPECT_EQ(run.object.get_line_point_number_threshold(), 30u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), only + only + only);
    EXPECT_EQ(a, 0.005f);
    EXPECT_EQ(b, 0.003f);
    run.object.uninit();
}

TYPED_TEST(Detectors, RefusesFramesItCannotTake) {
    TypeParam run(boxScene(), kCamera);
    run.execute();
    const std::vector<Size2_<int>> before = run.object.retrieve_obstacle_2d();
    ASSERT_FALSE(before.empty());
    const float horizon = run.object.retrieve_horizontal_point();
    const Mat<float> d = run.disparity(), x = run.xyz();
    const Mat<unsigned char> l = run.left();
    // The memory kind this adapter does not use, so that one case feeds the left image from the
    // wrong side.
    const MAT_TYPE other = TypeParam::kind == MAT_TYPE_CPU ? MAT_TYPE_GPU : MAT_TYPE_CPU;
    struct Case {
        Mat<float> disparity, xyz;
        Mat<unsigned char> left;
    };
    // Each case breaks one input: half-width disparity, 4-channel XYZ, 2-channel left, left of the
    // other kind, half-height left, or null left data.
    const Case refused[] = {
        {{d.data, 320, 480, 1, d.type}, x, l},
        {d, {x.data, 640, 480, 4, x.type}, l},
        {d, x, {l.data, 640, 480, 2, l.type}},
        {d, x, {l.data, 640, 480, 4, other}},
        {d, x, {l.data, 640, 240, 4, l.type}},
        {d, x, {nullptr, 640, 480, 4, l.type}},
    };
    for (const Case& c : refused) {
        testing::internal::CaptureStderr();
        run.object.execute(c.disparity, c.xyz, c.left);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("obstacle detector: frame refused"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // Refused frames leave the last good results untouched, and so does the refusal after uninit
    // below.
    EXPECT_EQ(run.object.retrieve_obstacle_2d().size(), before.size());
    EXPECT_EQ(run.object.retrieve_horizontal_point(), horizon);
    run.object.uninit();
    testing::internal::CaptureStderr();
    run.execute();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not initialised"), std::string::npos);
    EXPECT_EQ(run.object.retrieve_horizontal_point(), horizon);
}

TYPED_TEST(Detectors, SettingsDefaults) {
    TypeParam run(emptyFrame(100, 50), kCamera);
    float a, b, c;
    run.object.get_object_range(&a, &b);
    EXPECT_EQ(a, 20.0f);
    EXPECT_EQ(b, 50.0f);
    EXPECT_EQ(run.object.get_object_max_height_to_ground(), kInf);
    EXPECT_EQ(run.object.get_side_range(), 1000.0f);
    run.object.get_top_view_color_range(&a, &b, &c);
    EXPECT_EQ(a, 3000.0f);
    EXPECT_EQ(b, 1500.0f);
    EXPECT_EQ(c, 500.0f);
    run.object.set_top_view_color_range(1, 2, 3);
    run.object.get_top_view_color_range(&a, &b, &c);
    // With 1, 2 and 3 stored, 1 + 20 + 300 = 321 holds only if each value comes back in its own
    // place.
    EXPECT_EQ(a + 10 * b + 100 * c, 321.0f);
    EXPECT_EQ(run.object.get_line_point_number_threshold(), 30u);
    EXPECT_EQ(run.object.get_v_disparity_threshold(), 40);
    run.object.set_line_point_number_threshold(7);
    EXPECT_EQ(run.object.get_line_point_number_threshold(), 7u);
    run.object.get_groundmap_parameters(&a, &b);
    EXPECT_EQ(a, 0.005f);
    EXPECT_EQ(b, 0.003f);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
