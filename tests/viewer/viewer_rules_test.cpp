// The live viewer's small rules as tables: screen fit, resolution lists,
// mode names of recordings, mouse pixels, confidence and exposure mappings.
#include "viewer_rules.h"
#include "window_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kav;
using namespace kav::tovi;

// The expected sizes show a 2500 by 1400 form shrinking on smaller screens with its proportions
// roughly kept, for example 1745 by 977 on 1920 by 1080. On a screen at least as large as the
// form, it keeps its own size.
TEST(ViewerRules, ScreenFitOfTheForm) {
    struct Case { QSize screen, window; };
    const Case cases[] = {
        {{1920, 1080}, {1745, 977}},
        {{2500, 1399}, {2271, 1271}},
        {{2560, 1440}, {2500, 1400}},
        {{2500, 1400}, {2500, 1400}},
    };
    for (const Case& c : cases) {
        // The width is enough to tell the cases apart in failure output.
        SCOPED_TRACE(c.screen.width());
        EXPECT_EQ(c.window, kav::apps::fitToScreen({2500, 1400}, c.screen));
    }
}

TEST(ViewerRules, ResolutionListsAndDefaultRows) {
    struct Case { int model; size_t rows; int defaultRow; };
    // Models 0 and 100 share an 11-row list with default row 1. Models 1, 51 and 101 share an
    // 18-row list with default row 3. The unknown model 7 gets an empty list and -1.
    const Case cases[] = {{0, 11, 1}, {100, 11, 1}, {1, 18, 3}, {51, 18, 3}, {101, 18, 3}, {7, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const CameraModelModes modes = cameraModelModes(c.model);
        // ASSERT stops this case before the index at the default row could run past an empty or
        // short list.
        ASSERT_EQ(c.rows, modes.modes.size());
        EXPECT_EQ(c.defaultRow, modes.default_row);
        if (c.defaultRow >= 0) {
            // Both lists put the same mode, HD800_50FPS, at their default row.
            EXPECT_STREQ("HD800_50FPS", resolutionFpsModeName(modes.modes[(size_t)c.defaultRow]));
        }
    }
}

TEST(ViewerRules, RecordingModeNameFromSizeAndRate) {
    struct Case { int width, height; float fps; const char* name; };
    // A name comes back only for an exact size and rate pair. Both 1280x720 at 25 and 30.000002
    // instead of 30 give an empty name.
    const Case cases[] = {
        {1280, 720, 30.0f, "HD720_30FPS"}, {1280, 720, 25.0f, ""},          {1280, 800, 50.0f, "HD800_50FPS"},
        {640, 400, 90.0f, "SD400_90FPS"},  {1280, 800, 90.0f, ""},          {640, 400, 30.000002f, ""},
        {320, 200, 30.0f, ""},             {640, 400, 15.0f, "SD400_15FPS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, kav::viewer::recordingModeName(c.width, c.height, c.fps));
    }
}

TEST(ViewerRules, CameraModelCaptions) {
    // Unlisted model numbers such as 2 get an empty caption rather than a guess.
    EXPECT_STREQ("Vistrel P0", kav::viewer::cameraModelText(0));
    EXPECT_STREQ("Vistrel P1", kav::viewer::cameraModelText(1));
    EXPECT_STREQ("Vistrel R1", kav::viewer::cameraModelText(51));
    EXPECT_STREQ("Vistrel Q0", kav::viewer::cameraModelText(100));
    EXPECT_STREQ("Vistrel Q1", kav::viewer::cameraModelText(101));
    EXPECT_STREQ("", kav::viewer::cameraModelText(2));
}

TEST(ViewerRules, ViewPixelToImagePixel) {
    struct Case { Size2_<int> view; float rx, ry; Size2_<int> image; };
    const Case cases[] = {
        {{99, 49}, 0.5f, 0.5f, {199, 99}},    // the worked example
        {{-1, -1}, 0.5f, 0.5f, {-1, -1}},     // none stays none
        {{0, 0}, 0.5f, 0.5f, {1, 1}},
        {{-40, 10}, 0.5f, 0.5f, {0, 21}},     // a drag beyond the left edge
        {{700, 500}, 0.5f, 0.5f, {1279, 799}}, // beyond the right and bottom edges
        {{639, 399}, 1.0f, 1.0f, {639, 399}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view.x);
        const Size2_<int> p = kav::viewer::viewToImagePixel(c.view, c.rx, c.ry, 1280, 800);
        EXPECT_EQ(c.image.x, p.x);
        EXPECT_EQ(c.image.y, p.y);
    }
    // A ratio that is infinite, NaN or zero is rejected, so division by it never reaches the pixel
    // mapping.
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(kav::viewer::ratiosUsable(inf, inf));
    EXPECT_FALSE(kav::viewer::ratiosUsable(std::nanf(""), 1.0f));
    EXPECT_FALSE(kav::viewer::ratiosUsable(0.0f, 1.0f));
    EXPECT_TRUE(kav::viewer::ratiosUsable(0.5f, 0.5f));
}

TEST(ViewerRules, ConfidenceAndExposureMappings) {
    // These three points fit (100 - v) / 100: slider 1 gives 0.99 and slider 50 gives 0.5.
    EXPECT_FLOAT_EQ(0.0f, kav::viewer::confidenceThreshold(100));
    EXPECT_FLOAT_EQ(0.99f, kav::viewer::confidenceThreshold(1));
    EXPECT_FLOAT_EQ(0.5f, kav::viewer::confidenceThreshold(50));
    // 1000 of 2000 at a 20 ms maximum asks for 10 ms; 9.98 ms taken shows 998.
    EXPECT_FLOAT_EQ(10.0f, kav::viewer::sliderToExposure(1000, 20.0f, 2000));
    EXPECT_EQ(998, kav::viewer::exposureToSlider(9.98f, 20.0f, 1, 2000, true));
    // 4.999 of 20 ms on a 2000-step slider is 499.9. The last flag chooses truncation to 499 or
    // rounding to 500.
    EXPECT_EQ(499, kav::viewer::exposureToSlider(4.999f, 20.0f, 1, 2000, false));  // truncated
    EXPECT_EQ(500, kav::viewer::exposureToSlider(4.999f, 20.0f, 1, 2000, true));
    // No usable maximum: the slider's minimum, not a converted infinity.
    EXPECT_EQ(1, kav::viewer::exposureToSlider(5.0f, 0.0f, 1, 2000, false));
    // A negative maximum falls back to the minimum in the same way as zero.
    EXPECT_EQ(1, kav::viewer::exposureToSlider(5.0f, -1.0f, 1, 2000, true));
}

// The obstacle viewer's spin boxes: values 0, 2, 4 and 10 against the
// mapping (ground-map pair computed in double, then rounded to float).
TEST(ViewerRules, ObstacleSpinBoxMappings) {
    struct Case {
        int v;
        float a, b;
        uint32_t lines;
        int vDisparity;
    };
    // From v, the lines threshold goes 5, 15, 25, 55, which is 5 + 5v. The v-disparity threshold
    // goes 5, 21, 37, 85, which is 5 + 8v.
    for (const Case& c : {Case{0, 0.002f, 0.0005f, 5, 5}, Case{2, 0.0036f, 0.0014f, 15, 21}, Case{4, 0.0052f, 0.0023f, 25, 37},
                          Case{10, 0.01f, 0.005f, 55, 85}}) {
        SCOPED_TRACE(c.v);
        kav::tovi::ObstacleDetectionParameters p{};
        p.object_min_width = 7.0f;
        kav::viewer::applyObstacleMinHeight(c.v, &p);
        kav::viewer::applyGroundMinArea(c.v, &p);
        // Exact equality checks that the pair is computed in double and rounded once to float. The
        // FLOAT_EQ lines below check it against readable literals.
        EXPECT_EQ((float)(0.002 + 0.0008 * c.v), p.groundmap_a);
        EXPECT_EQ((float)(0.0005 + 0.00045 * c.v), p.groundmap_b);
        EXPECT_FLOAT_EQ(c.a, p.groundmap_a);
        EXPECT_FLOAT_EQ(c.b, p.groundmap_b);
        EXPECT_EQ(c.lines, p.line_point_number_threshold);
        EXPECT_EQ(c.vDisparity, (int)p.v_disparity_threshold);
        EXPECT_EQ(7.0f, p.object_min_width);  // the other fields stay
    }
    // The window's initial record equals what the initial value 2 gives.
    kav::tovi::ObstacleDetectionParameters p{};
    kav::viewer::applyObstacleMinHeight(2, &p);
    // Exact equality here ties the literals of the initial record to the float that v = 2
    // produces.
    EXPECT_EQ(0.0036f, p.groundmap_a);
    EXPECT_EQ(0.0014f, p.groundmap_b);
}

// The top view widget takes the detector's rounded size, not a truncated one.
TEST(ViewerRules, TopViewSize) {
    struct Case {
        float halfWidth, minDistance, maxDistance, scale;
        int width, height;
    };
    // Width is 2 × halfWidth × scale, and height is (max - min distance) × scale. For 4000 ×
    // 0.0997 = 398.8 the width is 399, so a truncating size would fail at 398.
    for (const Case& c : {Case{2000, 0, 5000, 0.1f, 400, 500}, Case{1500, 0, 3000, 0.13f, 390, 390}, Case{2000, 0, 4900, 0.0997f, 399, 489},
                          Case{2000, 500, 4000, 0.07f, 280, 245}}) {
        kav::tovi::ObstacleDetectionTopViewParameters t{};
        t.top_view_half_width = c.halfWidth;
        t.top_view_min_distance = c.minDistance;
        t.top_view_max_distance = c.maxDistance;
        t.top_view_scale = c.scale;
        const kav::Size2_<int> size = kav::viewer::topViewSize(t);
        // The inputs are streamed with each failure because this loop has no SCOPED_TRACE.
        EXPECT_EQ(c.width, size.x) << c.halfWidth << " " << c.scale;
        EXPECT_EQ(c.height, size.y) << c.maxDistance - c.minDistance << " " << c.scale;
    }
}

}  // namespace
