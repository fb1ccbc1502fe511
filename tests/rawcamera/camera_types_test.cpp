/*
 * Tests the camera type helpers: converting between resolution/frame-rate mode values and their
 * names, the mode table, per-model mode lists, and the defaults of the parameter records. Each
 * table row is checked against its own name: the prefix gives the height, the height gives the
 * width, and the text after the underscore gives the rate. Each row must also convert back from
 * its size and rate to the same mode. Model numbers are grouped by which mode list they return,
 * and unknown models return an empty list.
 */
#include "kav/camera_types.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace kav {
namespace tovi {
namespace {

// Only the named enumerators have names. Values between them (7, 8, 15, 16, 23) and -1 give an
// empty string rather than a null pointer, since each result is passed to std::string.
TEST(ResolutionFpsMode, NamesOfNamedAndUnnamedValues) {
    struct Case {
        int mode;
        const char* name;
    };
    const Case cases[] = {{0, ""},  {7, ""},  {8, ""},  {15, ""}, {16, ""},
                          {23, ""}, {-1, ""}, {1, "HD800_120FPS"}, {13, "HD720_30FPS"},
                          {19, "SD400_90FPS"}, {22, "SD400_15FPS"}};
    for (const Case& c : cases) EXPECT_EQ(std::string(resolutionFpsModeName(c.mode)), c.name) << c.mode;
}

TEST(ResolutionFpsMode, TableRowsMatchTheirEnumeratorsAndSizes) {
    for (const ResolutionFpsModeInfo& info : kResolutionFpsModes) {
        const std::string name = info.name;
        // The name's prefix gives the height: "HD800" gives 800, "HD720" gives 720, and anything
        // else 400. Width 640 goes only with height 400; the other heights have width 1280.
        const int expectedHeight = name.rfind("HD800", 0) == 0 ? 800 : name.rfind("HD720", 0) == 0 ? 720 : 400;
        EXPECT_EQ(info.height, expectedHeight) << name;
        EXPECT_EQ(info.width, expectedHeight == 400 ? 640 : 1280) << name;
        // std::stof reads the number after the underscore and stops at the first letter, so
        // "HD720_30FPS" gives 30.
        const float fps = std::stof(name.substr(name.find('_') + 1));
        EXPECT_EQ(info.fps, fps) << name;
        // Starting from mode 0 means a conversion that reports success but writes nothing would
        // fail the EXPECT_EQ below.
        RESOLUTION_FPS_MODE back = RESOLUTION_FPS_MODE(0);
        ASSERT_TRUE(resolutionFpsModeFromSize(info.width, info.height, info.fps, &back)) << name;
        EXPECT_EQ(back, info.mode) << name;
    }
}

TEST(ResolutionFpsMode, SizeAndRateToMode) {
    RESOLUTION_FPS_MODE mode = RESOLUTION_FPS_MODE(0);
    ASSERT_TRUE(resolutionFpsModeFromSize(1280, 720, 30.0f, &mode));
    EXPECT_EQ(mode, HD720_30FPS);
    EXPECT_FALSE(resolutionFpsModeFromSize(1280, 720, 25.0f, &mode));
    // Rates compare exactly, so 30.0001 matches no mode even though it rounds to 30.
    EXPECT_FALSE(resolutionFpsModeFromSize(1280, 720, 30.0001f, &mode));  // rates compare exactly
    EXPECT_FALSE(resolutionFpsModeFromSize(1280, 800, 90.0f, &mode));     // 90 only at SD400
    ASSERT_TRUE(resolutionFpsModeFromSize(640, 400, 90.0f, &mode));
    EXPECT_EQ(mode, SD400_90FPS);
}

TEST(CameraModelModes, ListsAndDefaultRows) {
    for (int model : {0, 100}) {
        const CameraModelModes m = cameraModelModes(model);
        // Models 0 and 100 share an 11-mode list that runs from HD800_60FPS to SD400_15FPS, with
        // the default at row 1.
        ASSERT_EQ(m.modes.size(), 11u) << model;
        EXPECT_EQ(m.default_row, 1) << model;
        EXPECT_EQ(m.modes[size_t(m.default_row)], HD800_50FPS) << model;
        EXPECT_EQ(m.modes.front(), HD800_60FPS);
        EXPECT_EQ(m.modes.back(), SD400_15FPS);
    }
    for (int model : {1, 51, 101}) {
        const CameraModelModes m = cameraModelModes(model);
        // Models 1, 51 and 101 list all 18 named modes in table order, with the default at row 3.
        // Both lists put HD800_50FPS at their default row.
        ASSERT_EQ(m.modes.size(), 18u) << model;
        EXPECT_EQ(m.default_row, 3) << model;
        EXPECT_EQ(m.modes[size_t(m.default_row)], HD800_50FPS) << model;
        // Every named mode, in value order.
        for (size_t i = 0; i < m.modes.size(); ++i) EXPECT_EQ(m.modes[i], kResolutionFpsModes[i].mode);
    }
    for (int model : {7, -1, 2}) {
        // An unknown model gives an empty list and a default row of -1.
        EXPECT_TRUE(cameraModelModes(model).modes.empty()) << model;
        EXPECT_EQ(cameraModelModes(model).default_row, -1) << model;
    }
}

TEST(CameraTypes, RecordDefaults) {
    const ObstacleDetectionParameters p;
    EXPECT_EQ(p.line_point_number_threshold, 30u);
    EXPECT_EQ(p.v_disparity_threshold, 40);
    EXPECT_FLOAT_EQ(p.groundmap_a, 0.005f);
    EXPECT_FLOAT_EQ(p.groundmap_b, 0.003f);
    // The default maximum object height is positive infinity.
    EXPECT_TRUE(std::isinf(p.object_max_height_to_ground) && p.object_max_height_to_ground > 0);
    EXPECT_EQ(p.object_min_width, 20.0f);
    EXPECT_EQ(p.object_max_step, 50.0f);

    const ObstacleDetectionTopViewParameters t;
    const float topView[8] = {1000, 2000, 0, 5000, 0.1f, 500, 1500, 3000};
    // The eight floats are read through one pointer starting at side_range. This relies on the
    // static_assert below: the record is exactly eight floats with no padding.
    const float* fields = &t.side_range;
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(fields[i], topView[i]) << i;
    static_assert(sizeof(ObstacleDetectionTopViewParameters) == 8 * sizeof(float), "eight floats");

    const ObstacleDetectionStixelsParameters s;
    EXPECT_EQ(s.unit_width, 10);
    EXPECT_EQ(s.unit_min_height, 10);
    EXPECT_EQ(s.margin1, 1);
    EXPECT_EQ(s.margin2, 1);
    EXPECT_EQ(s.color_step, 10);

    // GrabParameters is a plain aggregate, initialised in field order.
    const GrabParameters g{true, DEPTH_MODE_STANDARD, true, true, 0, 0, 0, 0};
    EXPECT_TRUE(g.rectify && g.calc_depth && g.calc_distance);
    static_assert(std::is_trivial<GrabParameters>::value, "GrabParameters is a plain record");
}

}  // namespace
}  // namespace tovi
}  // namespace kav
