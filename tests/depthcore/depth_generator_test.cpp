/*
 * Tests DepthGenerator on a synthetic textured scene whose right image is the left one shifted by
 * kShift pixels. Each test builds the fixture's grey, colour and Q data, constructs a generator
 * with the image size, colour channel count, algorithm and work mode, and calls init. It then
 * optionally calls setMatrixQ, runs execute, and reads views back through retrieveDepth or
 * retrieveNormalizedDepth. The order matters: before init, after uninit, or with an unknown type,
 * the views come back empty. Covered are work modes, region clipping, distance and confidence
 * limits, fill mode, buffer sharing, point-cloud colour packing and the lifecycle.
 */
#include "kav/depth_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "depth_generator_test_support.h"
#include "kav/depth_core_utils.h"
#include "test_images.h"

namespace {

using kav::Mat;
using namespace kav::tovi;
// Marker the generator writes where a pixel has no distance: in Z, in the X/Z of XYZ and in the
// fourth float of organised clouds.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kShift = 16;  // disparity of the scene in full-resolution pixels

// A fronto-parallel textured scene at disparity 16, with a colour left image
// whose channels differ (B = g, G = 255 - g, R = g / 2, A = 200).
class DepthGeneratorTest : public ::testing::Test {
protected:
    // Rebuilds every image and Q for a new size. SetUp uses 128 x 64, and a test may call it again
    // (for example with 130 x 66); w and h follow, so goodShare and the loops use the new size.
    void makeScene(int width, int height) {
        w = width;
        h = height;
        left = depthtest::texture(w, h, 7);
        // Matching pixels of this pair sit kShift columns apart, so the expected disparity is 16
        // wherever the left pixel has a partner.
        right = depthtest::shiftedRight(left, w, h, kShift, 8);
        // Colour data derived from the grey left image, so the cloud tests can predict each
        // point's colour bytes from the grey value alone.
        depthtest::colourImages(left, bgr, bgra);
        // With this Q, disparity 16 lies at Z = 700 / (16 * 0.0078125) = 5600.
        Q = depthtest::sceneQ(w, h);
    }
    void SetUp() override { makeScene(128, 64); }

    // Share of the pixels at least 16 from the borders whose disparity is
    // within half a pixel of the scene's.
    static double goodShare(const Mat<float>& d) {
        // For 128 x 64 the loops cover rows 16..47 and columns 32..111, giving total = 32 * 80 =
        // 2560.
        int good = 0, total = 0;
        // Columns start at 16 + kShift because a left pixel at x < 16 has no partner in the right
        // image.
        for (int y = 16; y < d.height - 16; ++y)
            for (int x = 16 + kShift; x < d.width - 16; ++x, ++total)
                good += std::fabs(d.data[static_cast<size_t>(y) * d.width + x] - kShift) <= 0.5f;
        // An image too small to leave an inner area (height or width of 48 or less here) yields 0
        // instead of dividing by zero.
        return total == 0 ? 0.0 : static_cast<double>(good) / total;
    }

    // Set by makeScene; every test reads the current size from here.
    int w = 0, h = 0;
    std::vector<uint8_t> left, right, bgr, bgra;
    std::vector<float> Q;
};

struct ModeCase {
    int mode;
    // Mode 1 expects 16, which fits a largest disparity of 255: trunc(16 * 255 / 255) = 16. Modes
    // 7 and -1 expect the same 7 as mode 0.
    unsigned char normalised16;  // trunc(16 * 255 / largest disparity)
};

// Joins the scene fixture with a ModeCase parameter, so every mode runs on the same images.
class DepthGeneratorModes : public DepthGeneratorTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DepthGeneratorModes, MatchesTheSceneInEveryWorkMode) {
    const ModeCase c = GetParam();
    // The third argument is the colour channel count; 3 matches the bgr image passed to execute.
    DepthGenerator gen(w, h, 3, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, static_cast<WORK_MODE>(c.mode));
    // Required: execute before init produces nothing (see DepthGeneratorLifecycle).
    gen.init();
    // Unit 1 keeps distances in Q's own units; unit 1000 changes the bounds to metres
    // (expectMetresAndNullQ).
    gen.setMatrixQ(Q.data(), 1.0f);
    // The true flag asks for distances; with false the XYZ buffer keeps its previous contents
    // (XyzStaysWithoutMatrixOrRequest). The last four zeros are the region x, y, width and height;
    // width 0 means no region.
    gen.execute(left.data(), right.data(), bgr.data(), nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);

    const Mat<float> d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    ASSERT_EQ(d.type, kav::MAT_TYPE_CPU);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    // Above 95 % of the inner pixels must lie within half a pixel of 16, in every mode.
    EXPECT_GT(goodShare(d), 0.95);

    // The largest disparity of the mode scales the 8-bit view.
    const Mat<unsigned char> n = gen.retrieveNormalizedDepth(DEPTH_TYPE_DISPARITY, 0, 255);
    int hits = 0, total = 0;
    for (int i = 0; i < w * h; ++i) {
        // Only pixels at exactly 16 are counted; sub-pixel values would normalise to a
        // neighbouring byte.
        if (d.data[i] != static_cast<float>(kShift)) continue;
        ++total;
        hits += n.data[i] == c.normalised16;
    }
    // Guards against an empty set, where hits == total would pass without checking anything.
    ASSERT_GT(total, 0);
    EXPECT_EQ(hits, total);

    // Z = Q[11] / (d * Q[14]); no disparity gives +inf.
    const Mat<float> z = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_Z);
    const Mat<float> xyz = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    for (int i = 0; i < w * h; ++i) {
        // Zero disparity means no match, so both Z and X are +inf rather than a division result.
        if (d.data[i] == 0.0f) {
            EXPECT_EQ(z.data[i], kInf);
            EXPECT_EQ(xyz.data[3 * i], kInf);
        } else if (d.data[i] == static_cast<float>(kShift)) {
            // 700 * 128 / 16 = 5600, which is Q[11] / (16 * Q[14]) because Q[14] = 1 / 128.
            EXPECT_FLOAT_EQ(z.data[i], 700.0f * 128.0f / kShift);
            // X = (u + Q[3]) / (d * Q[14]). For u = 80: (80 - 64) * 8 = 128.
            EXPECT_FLOAT_EQ(xyz.data[3 * i], (i % w + Q[3]) * (128.0f / kShift));
            // Y uses the row i / w in the same way as X uses the column i % w.
            EXPECT_FLOAT_EQ(xyz.data[3 * i + 1], (i / w + Q[7]) * (128.0f / kShift));
        }
    }
}

// Mode 7 and mode -1 lie outside the named work modes.
INSTANTIATE_TEST_SUITE_P(Modes, DepthGeneratorModes,
                         ::testing::Values(ModeCase{0, 7}, ModeCase{1, 16}, ModeCase{2, 32}, ModeCase{7, 7},
                                           ModeCase{-1, 7}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             // Test names allow only letters, digits and underscores, so -1
                             // becomes "modeMinus1".
                             return "mode" + std::string(info.param.mode < 0 ? "Minus" : "") +
                                    std::to_string(std::abs(info.param.mode));
                         });

// The distance and threshold setters are exercised without init, so they work on a generator that
// has not been initialised.
TEST_F(DepthGeneratorTest, DistanceLimitsFollowQ) {
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    // Wraps setMatrixQ with the fixture's Q so the shared helper can set the unit without knowing
    // the generator's Q.
    const auto setQ = [&](float unit) { gen.setMatrixQ(Q.data(), unit); };
    depthtest::expectBoundsFromQ(gen, setQ);
    // A NaN minimum is refused, and the minimum stays at the 175 left by expectBoundsFromQ.
    EXPECT_FALSE(gen.setDistanceMinValue(std::nanf("")));
    // 500 lies between the Q-derived floor of 175 and the maximum of 15000, so it is accepted.
    EXPECT_TRUE(gen.setDistanceMinValue(500.0f));
    EXPECT_EQ(gen.getDistanceMinValue(), 500.0f);
    // The maximum must stay above the minimum, so 500 (equal to it) is refused.
    EXPECT_FALSE(gen.setDistanceMaxValue(500.0f));
    EXPECT_FALSE(gen.setDistanceMaxValue(std::nanf("")));
    EXPECT_TRUE(gen.setDistanceMaxValue(9000.0f));
    // setQ(1000) inside this helper replaces the 9000 with 15, so the earlier maximum does not
    // leak into its checks.
    depthtest::expectMetresAndNullQ(gen, setQ);

    depthtest::expectThresholdClamped(gen);
    // NaN is not clamped to a bound but read back as 0.
    gen.setConfidenceThreshold(std::nanf(""));
    EXPECT_EQ(gen.getConfidenceThreshold(), 0.0f);
    gen.setConfidenceThreshold(0.25f);
    EXPECT_EQ(gen.getConfidenceThreshold(), 0.25f);
}

// The region passed to execute, followed by the region the generator is expected to keep after
// clipping and rounding.
struct RegionCase {
    int mode, x, y, width, height;
    int expectX, expectY, expectWidth, expectHeight;
};

class DepthGeneratorRegions : public DepthGeneratorTest, public ::testing::WithParamInterface<RegionCase> {};

// Regions are clipped to the image and rounded down to 4 x scale; one that
// leaves nothing is the whole image. XYZ keeps image coordinates.
TEST_P(DepthGeneratorRegions, ClipRoundAndReproject) {
    const RegionCase c = GetParam();
    DepthGenerator gen(w, h, 3, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, static_cast<WORK_MODE>(c.mode));
    gen.init();
    gen.setMatrixQ(Q.data(), 1.0f);
    // The region's position is kept by the generator, and XYZ is checked against it below.
    gen.execute(left.data(), right.data(), bgr.data(), nullptr, DEPTH_MODE_STANDARD, true, c.x, c.y, c.width,
                c.height);
    const Mat<float> d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    ASSERT_EQ(d.width, c.expectWidth);
    ASSERT_EQ(d.height, c.expectHeight);
    // Every per-pixel view shrinks to the kept region, not only the disparity map.
    for (DEPTH_TYPE t : {DEPTH_TYPE_DISTANCE_Z, DEPTH_TYPE_CONFIDENCE, DEPTH_TYPE_DISTANCE_XYZ,
                         DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA}) {
        const Mat<float> v = gen.retrieveDepth(t);
        EXPECT_EQ(v.width, c.expectWidth) << t;
        EXPECT_EQ(v.height, c.expectHeight) << t;
    }
    const Mat<float> xyz = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    int checked = 0;
    for (int v = 0; v < d.height; ++v) {
        for (int u = 0; u < d.width; ++u) {
            const float disp = d.data[v * d.width + u];
            const float* p = &xyz.data[3 * (v * d.width + u)];
            // k = 1 / W with W = disp * Q[14]. When disp is 0 the result is inf, but that pixel is
            // skipped before k is used.
            const float k = 1.0f / (disp * Q[14]);
            const float Z = k * Q[11];
            // Points outside [min, max] distance are also written as +inf, not only unmatched
            // ones.
            if (disp == 0.0f || Z < gen.getDistanceMinValue() || Z > gen.getDistanceMaxValue()) {
                EXPECT_EQ(p[2], kInf);
                continue;
            }
            // expectX is added back because XYZ keeps full-image coordinates: u is the column
            // within the region.
            EXPECT_NEAR(p[0], (u + c.expectX + Q[3]) * k, 1e-3f * k);
            EXPECT_NEAR(p[1], (v + c.expectY + Q[7]) * k, 1e-3f * k);
            ++checked;
        }
    }
    // Ensures some points passed the filter, so the reprojection was actually compared.
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, DepthGeneratorRegions,
    ::testing::Values(RegionCase{1, 3, 5, 1000, 1000, 3, 5, 120, 56},    // clipped at the far sides, rounded to 8
                      RegionCase{1, 0, 0, 128, 64, 0, 0, 128, 64},       // the whole image
                      RegionCase{0, 0, 0, 0, 30, 0, 0, 128, 64},         // width 0: no region
                      RegionCase{2, -8, -6, 70, 40, 0, 0, 60, 32},       // negative origin clipped, rounded to 4
                      RegionCase{0, 0, 0, 5, 5, 0, 0, 128, 64},          // rounds to nothing: whole image
                      RegionCase{1, 200, 10, 16, 16, 0, 0, 128, 64},     // origin outside: whole image
                      RegionCase{0, -500, 0, 100, 100, 0, 0, 128, 64},   // nothing left after clipping
                      RegionCase{0, 16, 8, 96, 48, 16, 8, 96, 48}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return "case" + std::to_string(info.index); });

// No Q and the false flag: only the disparity maps are compared here.
TEST_F(DepthGeneratorTest, WholeRegionEqualsNoRegionAndFillClosesRowGaps) {
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_MEDIUM);
    gen.init();
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    const Mat<float> a = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    // Copied because the next execute reuses the buffer that a.data points into.
    const std::vector<float> none(a.data, a.data + w * h);
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, w, h);
    const Mat<float> b = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    EXPECT_EQ(std::vector<float>(b.data, b.data + w * h), none);

    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_FILL, false, 0, 0, 0, 0);
    const Mat<float> f = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    std::vector<float> expected(w * h);
    // The fill mode must give exactly what the library's row hole fill makes of the standard map.
    kav::depth::DepthCoreUtils::fillHoleRow_32fc1(none.data(), expected.data(), w, h, w);
    EXPECT_EQ(std::vector<float>(f.data, f.data + w * h), expected);
    // Without holes the equality above would hold trivially. The left band of unmatched columns
    // guarantees that the fill changes something.
    EXPECT_NE(expected, none);  // the scene has holes to fill (the left band)
}

TEST_F(DepthGeneratorTest, ConfidenceMaskClearsWeakDisparities) {
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_SLOW);
    gen.init();
    // Disparities whose confidence falls below 0.5 must come out as 0.
    gen.setConfidenceThreshold(0.5f);
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    const Mat<float> d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    const Mat<float> c = gen.retrieveDepth(DEPTH_TYPE_CONFIDENCE);
    int kept = 0;
    for (int i = 0; i < w * h; ++i) {
        EXPECT_GE(c.data[i], 0.0f);
        EXPECT_LE(c.data[i], 1.0f);
        // Only the weak side is checked; a confident pixel may still be 0 for other reasons.
        if (c.data[i] < 0.5f) {
            EXPECT_EQ(d.data[i], 0.0f);
        }
        kept += d.data[i] != 0.0f;
    }
    // Proves the threshold did not wipe the whole map.
    EXPECT_GT(kept, 0);
    const Mat<unsigned char> c8 = gen.retrieveNormalizedDepth(DEPTH_TYPE_CONFIDENCE, 0, 255);
    // Linear onto 0 .. 255, truncated (1.0 lands on 254 or 255 by the
    // rounding of the normalisation's slope).
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(c8.data[i], c.data[i] * 255.0f, 1.0f) << i;
}

// A whole image that is not a multiple of the scale: the enlarged map keeps
// the image's row layout, and the uncovered columns read 0.
TEST_F(DepthGeneratorTest, ImageSizeNotAMultipleOfTheScale) {
    // 130 x 66 is not a multiple of the scale. The map keeps a row stride of 130, and columns 128
    // and 129 stay 0.
    makeScene(130, 66);
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    gen.init();
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    const Mat<float> d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    ASSERT_EQ(d.width, 130);
    ASSERT_EQ(d.height, 66);
    for (int y = 0; y < h; ++y) {
        // Indexing with w = 130 checks that the row layout was not packed to the covered width.
        EXPECT_EQ(d.data[y * w + 128], 0.0f);
        EXPECT_EQ(d.data[y * w + 129], 0.0f);
    }
    EXPECT_GT(goodShare(d), 0.9);
}

TEST_F(DepthGeneratorTest, TypesWithoutOutputReportAndReturnEmpty) {
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    gen.init();
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    // None of these codes has a float output: 3, 5 and 7 lie between the named types, and -1 and
    // 21 are out of range.
    for (int t : {3, 5, 7, -1, 21}) {
        testing::internal::CaptureStderr();
        const Mat<float> m = gen.retrieveDepth(static_cast<DEPTH_TYPE>(t));
        // The name after the colon is empty for these codes, while named types print their label
        // (see below).
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no implement of this DEPTH_TYPE: \n");
        // An unsupported type yields a Mat with no data, width 0 and the EMPTY type, not a stale
        // buffer.
        EXPECT_EQ(m.data, nullptr);
        EXPECT_EQ(m.width, 0);
        EXPECT_EQ(m.type, kav::MAT_TYPE_EMPTY);
    }
    testing::internal::CaptureStderr();
    // XYZ has a float view but no 8-bit one.
    const Mat<unsigned char> m = gen.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_XYZ, 0, 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no implement of this DEPTH_TYPE: Distance (XYZ)\n");
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.type, kav::MAT_TYPE_EMPTY);
    testing::internal::CaptureStderr();
    gen.retrieveNormalizedDepth(DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB, 0, 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "no implement of this DEPTH_TYPE: Organized point cloud XYZ-ARGB\n");
}

TEST_F(DepthGeneratorTest, ViewShapesAndSharedBuffers) {
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    gen.init();
    gen.setMatrixQ(Q.data(), 1.0f);
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    // Channel count of each float view: 1 for scalar maps, 4 for colour ramps and the plain XYZ
    // cloud, 3 for XYZ.
    const struct {
        DEPTH_TYPE type;
        int channels;
    } shapes[] = {{DEPTH_TYPE_DISTANCE_Z, 1},        {DEPTH_TYPE_DISTANCE_Z_COLOR, 4}, {DEPTH_TYPE_CONFIDENCE, 1},
                  {DEPTH_TYPE_DISPARITY, 1},         {DEPTH_TYPE_DISPARITY_COLOR, 4},  {DEPTH_TYPE_DISTANCE_XYZ, 3},
                  {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ, 4}};
    for (const auto& s : shapes) {
        const Mat<float> m = gen.retrieveDepth(s.type);
        EXPECT_EQ(m.channels, s.channels) << s.type;
        EXPECT_EQ(m.width, w);
        EXPECT_EQ(m.type, kav::MAT_TYPE_CPU);
    }
    const struct {
        DEPTH_TYPE type;
        int channels;
    } bytes[] = {{DEPTH_TYPE_DISTANCE_Z, 1}, {DEPTH_TYPE_DISTANCE_Z_COLOR, 4}, {DEPTH_TYPE_CONFIDENCE, 1},
                 {DEPTH_TYPE_DISPARITY, 1},  {DEPTH_TYPE_DISPARITY_COLOR, 4}};
    for (const auto& s : bytes) {
        const Mat<unsigned char> m = gen.retrieveNormalizedDepth(s.type, 0, 255);
        EXPECT_EQ(m.channels, s.channels) << s.type;
        EXPECT_EQ(m.height, h);
    }
    const Mat<float> a = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    const Mat<float> b = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    // Two requests for one type return the same pointer, so views point into the generator's
    // buffer.
    EXPECT_EQ(a.data, b.data);

    // Colour ramps: the disparity view in floats, near values red.
    const Mat<float> dc = gen.retrieveDepth(DEPTH_TYPE_DISPARITY_COLOR);
    for (int i = 0; i < w * h; ++i) {
        // Only pixels without disparity are checked: the ramp gives them first channel 0 and
        // fourth channel 255.
        if (a.data[i] != 0.0f) continue;
        EXPECT_EQ(dc.data[4 * i], 0.0f);
        EXPECT_EQ(dc.data[4 * i + 3], 255.0f);
    }
    const Mat<float> z = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_Z);
    const Mat<unsigned char> zc = gen.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z_COLOR, 0, 255);
    std::vector<unsigned char> expected(static_cast<size_t>(w) * h * 4);
    // The 8-bit Z colour view must equal the library's colour display of Z over 0..15000 (the
    // default maximum distance) onto 0..255.
    kav::depth::DepthCoreUtils::depthColorDisplay_32fc1_8uc4(z.data, expected.data(), w, h, 0.0f, 15000.0f, 0.0f,
                                                             255.0f);
    EXPECT_EQ(std::vector<unsigned char>(zc.data, zc.data + expected.size()), expected);
}

struct PackCase {
    // With 0 the test still builds a 3-channel generator but passes no colour image; the points
    // then take the grey value.
    int channels;  // 0: no colour image passed
    DEPTH_TYPE type;
    // Expected byte order of the fourth float; "inf" means a type without colour, whose fourth
    // float is +inf.
    const char* layout;
};

class DepthGeneratorClouds : public DepthGeneratorTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(DepthGeneratorClouds, ColourBytesInTheTypesOrder) {
    const PackCase c = GetParam();
    const int channels = c.channels == 0 ? 3 : c.channels;
    DepthGenerator gen(w, h, channels, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    gen.init();
    gen.setMatrixQ(Q.data(), 1.0f);
    // The 1-channel case passes the grey left image itself as the colour image.
    const void* colour = c.channels == 0 ? nullptr : c.channels == 3 ? static_cast<const void*>(bgr.data())
                                                   : c.channels == 4 ? static_cast<const void*>(bgra.data())
                                                                     : static_cast<const void*>(left.data());
    // A region, so that the colour region copy is exercised too.
    gen.execute(left.data(), right.data(), colour, nullptr, DEPTH_MODE_STANDARD, true, 16, 8, 96, 48);
    const Mat<float> xyz = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    const std::vector<float> points(xyz.data, xyz.data + xyz.width * xyz.height * 3);
    const Mat<float> cloud = gen.retrieveDepth(c.type);
    // Relies on every unorganised type following the organised ones in the DEPTH_TYPE order.
    const bool unorganized = c.type >= DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ;
    ASSERT_EQ(cloud.channels, 4);
    int valid = 0, k = 0;
    for (int v = 0; v < 48; ++v) {
        for (int u = 0; u < 96; ++u) {
            const float* p = &points[3 * (v * 96 + u)];
            // Invalid points keep their slot with +inf in an organised cloud but are left out of
            // an unorganised one.
            if (!std::isfinite(p[2])) {
                if (!unorganized) {
                    EXPECT_EQ(cloud.data[4 * (v * 96 + u) + 3], kInf);
                }
                continue;
            }
            ++valid;
            // k counts only valid points, so an unorganised cloud holds them packed in row-major
            // scan order.
            const float* q = unorganized ? &cloud.data[4 * k++] : &cloud.data[4 * (v * 96 + u)];
            EXPECT_EQ(q[0], p[0]);
            EXPECT_EQ(q[2], p[2]);
            uint8_t got[4];
            // The four colour bytes are read from the fourth float's storage.
            std::memcpy(got, &q[3], 4);
            // Grey of the full image at the region's origin offset (16, 8).
            const uint8_t grey = left[(v + 8) * w + (u + 16)];
            if (std::string(c.layout) == "inf") {
                EXPECT_EQ(q[3], kInf);
            } else {
                // For grey 100, "bgr0" expects {100, 155, 50, 0} and "yyy0" expects {100, 100,
                // 100, 0}.
                EXPECT_EQ(std::vector<uint8_t>(got, got + 4), depthtest::colourBytes(c.layout, grey)) << u << "," << v;
            }
        }
    }
    ASSERT_GT(valid, 0);
    if (unorganized) {
        // An unorganised cloud is one row holding exactly the valid points.
        EXPECT_EQ(cloud.width, valid);
        EXPECT_EQ(cloud.height, 1);
    } else {
        EXPECT_EQ(cloud.width, 96);
        EXPECT_EQ(cloud.height, 48);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DepthGeneratorClouds,
    ::testing::Values(PackCase{3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ, "inf"},
                      PackCase{3, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ, "inf"},
                      PackCase{3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, "bgr0"},
                      PackCase{3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA, "rgb0"},
                      PackCase{3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR, "0bgr"},
                      PackCase{3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB, "0rgb"},
                      PackCase{4, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, "bgr0"},
                      PackCase{4, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA, "rgb0"},
                      PackCase{4, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZABGR, "0bgr"},
                      PackCase{4, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZARGB, "0rgb"},
                      PackCase{3, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA, "bgr0"},
                      PackCase{3, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA, "rgb0"},
                      PackCase{0, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, "yyy0"},
                      PackCase{0, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA, "yyy0"},
                      PackCase{0, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR, "0yyy"},
                      PackCase{0, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZARGB, "0yyy"},
                      PackCase{1, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB, "0yyy"}),
    [](const ::testing::TestParamInfo<PackCase>& info) {
        return "type" + std::to_string(static_cast<int>(info.param.type)) + "_channels" +
               std::to_string(info.param.channels);
    });

// One generator serves an organised colour cloud and, after a second run, unorganised clouds with
// no points.
TEST_F(DepthGeneratorTest, CloudsShareOneBufferAndEmptyCloudsKeepAPointer) {
    DepthGenerator gen(w, h, 3, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    gen.init();
    gen.setMatrixQ(Q.data(), 1.0f);
    gen.execute(left.data(), right.data(), bgr.data(), nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    const Mat<float> bgraView = gen.retrieveDepth(DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA);
    const Mat<float> abgrView = gen.retrieveDepth(DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR);
    // Different colour orders share one buffer, so a view's contents belong to the type requested
    // last.
    EXPECT_EQ(bgraView.data, abgrView.data);

    // Every point beyond the maximum distance: the unorganised cloud is empty.
    ASSERT_TRUE(gen.setDistanceMaxValue(200.0f));
    gen.execute(left.data(), right.data(), bgr.data(), nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    for (DEPTH_TYPE t : {DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA}) {
        const Mat<float> empty = gen.retrieveDepth(t);
        EXPECT_EQ(empty.width, 0);
        EXPECT_EQ(empty.height, 1);
        EXPECT_EQ(empty.channels, 4);
        // Even with zero points the cloud has a buffer and a 1 x 0 shape of 4 channels.
        EXPECT_NE(empty.data, nullptr);
    }
}

TEST_F(DepthGeneratorTest, XyzStaysWithoutMatrixOrRequest) {
    DepthGenerator gen(w, h, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    gen.init();
    gen.setMatrixQ(Q.data(), 1.0f);
    gen.execute(left.data(), right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    const Mat<float> first = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    // Copied, since later runs could overwrite the buffer that first points into.
    const std::vector<float> before(first.data, first.data + w * h * 3);
    const std::vector<uint8_t> flat(static_cast<size_t>(w) * h, 90);
    // Flat images with the false flag: the disparity changes, but XYZ must not be recomputed.
    gen.execute(flat.data(), flat.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Its stdout message is captured only to keep it out of the output; the text is checked in
    // expectMetresAndNullQ.
    gen.setMatrixQ(nullptr, 1.0f);
    testing::internal::GetCapturedStdout();
    gen.execute(flat.data(), flat.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    // With Q removed, asking for distances must fail silently and print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const Mat<float> after = gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    EXPECT_EQ(std::vector<float>(after.data, after.data + w * h * 3), before);
}

TEST(DepthGeneratorLifecycle, UnknownAlgorithmAndCallsOutsideInit) {
    testing::internal::CaptureStderr();
    // Algorithm 3 is not known: the constructor reports it, and init, execute and uninit below
    // must still return normally.
    DepthGenerator none(64, 32, 1, static_cast<kav::depth::DepthCoreAlgorithm>(3), WORK_MODE_FAST);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no such depth core algorithm\n");
    none.init();
    const std::vector<uint8_t> image(64 * 32, 50);
    none.execute(image.data(), image.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    none.uninit();

    DepthGenerator gen(64, 32, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST);
    // Execute before init leaves nothing to read.
    gen.execute(image.data(), image.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    EXPECT_EQ(gen.retrieveDepth(DEPTH_TYPE_DISPARITY).type, kav::MAT_TYPE_EMPTY);
    gen.init();
    // A second init is allowed and keeps the generator usable.
    gen.init();
    gen.execute(image.data(), image.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    const Mat<float> d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    ASSERT_NE(d.data, nullptr);
    for (int i = 0; i < 64 * 32; ++i) EXPECT_EQ(d.data[i], 0.0f);  // identical images: no disparity
    gen.uninit();
    // After uninit the views are empty again.
    EXPECT_EQ(gen.retrieveDepth(DEPTH_TYPE_DISPARITY).type, kav::MAT_TYPE_EMPTY);
}

}  // namespace
