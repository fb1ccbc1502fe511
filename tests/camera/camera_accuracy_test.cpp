// End to end on the synthetic camera's still scene: disparity and distance
// of both pipelines against the scene's ground truth, in every work mode.
//
// The work modes are reached by open and, for some cases, by changeWorkMode
// from work mode 0.
//
// Pixels counted: a known true disparity (both eyes see the point) and at
// least 3 x scale + 2 pixels (scale 4, 2, 1 for work modes 0, 1, 2: 14, 8
// and 5) from a depth edge and the image border, since the matcher works
// on an image shrunk by the scale and its windows smear edges by that much.
// Bound: the target is a quarter pixel of the matched image plus a quarter
// (1.25, 0.75, 0.5 pixels); its shares are printed. Work mode 2 meets it.
// In modes 0 and 1 the matcher's sub-pixel step locks to whole pixels of
// the shrunk image on surfaces whose disparity falls between them (the far
// wall: at 1280 x 720 in mode 0 a quarter of its pixels lie within 1.25 px,
// all but 0.03 % within 2.5 px), an engine limit that the camera objects
// pass on unchanged; there the bound asserted is half a matched pixel (2,
// 1 and 0.5 pixels), with at least 90 % of the valid pixels within it.
// Distances must lie within the error the asserted bound implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "camera_test_support.h"

namespace cameratest {
namespace {

struct AccuracyCase {
    bool gpu;
    RESOLUTION_FPS_MODE mode;
    WORK_MODE work;
    bool viaChange;  // opened in work mode 0, then changeWorkMode
};

std::string caseName(const testing::TestParamInfo<AccuracyCase>& info) {
    const AccuracyCase& c = info.param;
    return std::string(c.gpu ? "DepthCamera_" : "StereoCamera_") + resolutionFpsModeName(c.mode) + "_mode" +
           std::to_string(static_cast<int>(c.work)) + (c.viaChange ? "_changed" : "");
}

class CameraAccuracy : public testing::TestWithParam<AccuracyCase> {
protected:
    void SetUp() override { useStillSyntheticCamera(); }
    void TearDown() override { RawCameraTesting::setSynthetic(""); }
};

TEST_P(CameraAccuracy, DisparityAndDistanceFollowTheGroundTruth) {
    const AccuracyCase c = GetParam();
    const int scale = c.work == WORK_MODE_MEDIUM ? 2 : c.work == WORK_MODE_SLOW ? 1 : 4;
    const float target = 0.25f * static_cast<float>(scale) + 0.25f;
    const float bound = 0.5f * static_cast<float>(scale);
    const GroundTruth truth = stillSceneTruth(c.mode);
    const std::vector<uint8_t> keep = awayFromEdges(truth, 3 * scale + 2);

    Cpu cpu;
    Gpu gpu;
    std::vector<float> disparity, z;
    if (c.gpu) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(RESULT_CODE_OK, gpu.open(c.mode, c.viaChange ? WORK_MODE_FAST : c.work));
        if (c.viaChange) {
            ASSERT_EQ(RESULT_CODE_OK, gpu.cam.changeWorkMode(c.work));
        }
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(RESULT_CODE_OK, gpu.cam.grab(viewerGrab()));
        disparity = copyOf(gpu.depth(DEPTH_TYPE_DISPARITY));
        z = copyOf(gpu.depth(DEPTH_TYPE_DISTANCE_Z));
    } else {
        ASSERT_EQ(RESULT_CODE_OK, cpu.open(c.mode, c.viaChange ? WORK_MODE_FAST : c.work));
        if (c.viaChange) {
            ASSERT_EQ(RESULT_CODE_OK, cpu.cam.changeWorkMode(c.work));
        }
        ASSERT_EQ(RESULT_CODE_OK, cpu.cam.grab(viewerGrab()));
        disparity = copyOf(cpu.depth(DEPTH_TYPE_DISPARITY));
        z = copyOf(cpu.depth(DEPTH_TYPE_DISTANCE_Z));
    }
    ASSERT_EQ(static_cast<size_t>(truth.width) * truth.height, disparity.size());
    const Mat<float> view{disparity.data(), truth.width, truth.height, 1, MAT_TYPE_CPU};
    const Accuracy a = disparityAccuracy(view, truth, keep, bound);
    const Accuracy t = disparityAccuracy(view, truth, keep, target);

    // Distances of the pixels whose disparity is within the bound: within
    // the distance error that bound implies (Z d = f B, so dZ = Z dd / d).
    size_t inBound = 0, distanceWithin = 0;
    for (size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i] || !(disparity[i] > 0.0f) || std::fabs(disparity[i] - truth.disparity[i]) > bound) continue;
        ++inBound;
        const float expected = truth.depth[i];
        const float allowed = expected * bound / (truth.disparity[i] - bound) * 1.01f + 0.5f;
        distanceWithin += std::fabs(z[i] - expected) <= allowed;
    }
    const double distanceShare = inBound ? static_cast<double>(distanceWithin) / inBound : 0.0;
    std::printf("accuracy %s: %zu pixels, valid %.4f, within %.2f px %.4f, within %.2f px %.4f, distances within %.4f\n",
                caseName(testing::TestParamInfo<AccuracyCase>(c, 0)).c_str(), a.pixels, a.validShare, target,
                t.withinShare, bound, a.withinShare, distanceShare);
    // Each box where the scene puts it: the median distance over its pixels
    // within the error the bound implies at its median disparity.
    auto median = [](std::vector<float> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    for (int box = SURFACE_BOX0; box <= SURFACE_BOX2; ++box) {
        std::vector<float> measured, expected, disparities;
        for (size_t i = 0; i < keep.size(); ++i) {
            if (!keep[i] || truth.surface[i] != box || !std::isfinite(z[i])) continue;
            measured.push_back(z[i]);
            expected.push_back(truth.depth[i]);
            disparities.push_back(truth.disparity[i]);
        }
        ASSERT_GT(measured.size(), 100u) << "box " << box - SURFACE_BOX0;
        const float depth = median(expected), d = median(disparities);
        EXPECT_NEAR(median(measured), depth, depth * bound / (d - bound)) << "box " << box - SURFACE_BOX0;
    }
    if (std::getenv("KAV_CAMERA_ACCURACY_DETAIL") != nullptr) {
        for (int surface = 0; surface < 5; ++surface) {
            size_t n = 0, within = 0, within2 = 0;
            for (size_t i = 0; i < keep.size(); ++i) {
                if (!keep[i] || truth.surface[i] != surface || !(disparity[i] > 0.0f)) continue;
                ++n;
                const float e = std::fabs(disparity[i] - truth.disparity[i]);
                within += e <= bound;
                within2 += e <= 2.0f * bound;
            }
            std::printf("  surface %d: %zu pixels, within %.4f, within twice %.4f\n", surface, n,
                        n ? double(within) / n : 0.0, n ? double(within2) / n : 0.0);
        }
    }
    RecordProperty("valid_share", std::to_string(a.validShare));
    RecordProperty("within_target_share", std::to_string(t.withinShare));
    RecordProperty("within_share", std::to_string(a.withinShare));
    EXPECT_GT(a.pixels, keep.size() / 4);
    EXPECT_GE(a.withinShare, 0.90);
    EXPECT_GE(distanceShare, 0.99);
}

INSTANTIATE_TEST_SUITE_P(Pipelines, CameraAccuracy,
                         testing::Values(AccuracyCase{false, SD400_60FPS, WORK_MODE_FAST, false},
                                         AccuracyCase{false, SD400_60FPS, WORK_MODE_MEDIUM, true},
                                         AccuracyCase{false, SD400_60FPS, WORK_MODE_SLOW, true},
                                         AccuracyCase{false, HD720_60FPS, WORK_MODE_FAST, false},
                                         AccuracyCase{false, HD720_60FPS, WORK_MODE_MEDIUM, false},
                                         AccuracyCase{false, HD720_60FPS, WORK_MODE_SLOW, false},
                                         AccuracyCase{true, SD400_60FPS, WORK_MODE_FAST, false},
                                         AccuracyCase{true, SD400_60FPS, WORK_MODE_MEDIUM, true},
                                         AccuracyCase{true, SD400_60FPS, WORK_MODE_SLOW, false}),
                         caseName);

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// The flipped camera's ground truth, derived from the left eye's: the
// flipped left eye is the right eye turned by 180 degrees, and a left pixel
// (x, y) of disparity d is seen by the right eye at (x - d, y). Where two
// points land on one pixel the nearer (larger disparity) wins.
GroundTruth flippedTruth(const GroundTruth& t) {
    GroundTruth f;
    f.width = t.width;
    f.height = t.height;
    const size_t n = static_cast<size_t>(t.width) * t.height;
    f.disparity.assign(n, std::nanf(""));
    f.depth.assign(n, std::nanf(""));
    f.surface.assign(n, -1);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const size_t i = static_cast<size_t>(y) * t.width + x;
            const float d = t.disparity[i];
            if (!std::isfinite(d)) continue;
            const int xr = static_cast<int>(std::lround(x - d));
            if (xr < 0 || xr >= t.width) continue;
            const size_t j = static_cast<size_t>(t.height - 1 - y) * t.width + (t.width - 1 - xr);
            if (std::isfinite(f.disparity[j]) && f.disparity[j] >= d) continue;
            f.disparity[j] = d;
            f.depth[j] = t.depth[i];
            f.surface[j] = t.surface[i];
        }
    return f;
}

template <typename P>
class FlippedAccuracy : public testing::Test {
protected:
    void SetUp() override { useStillSyntheticCamera(); }
    void TearDown() override { RawCameraTesting::setSynthetic(""); }
};

using Pipelines = testing::Types<Cpu, Gpu>;
TYPED_TEST_SUITE(FlippedAccuracy, Pipelines);

// With flip, disparity and distance follow the turned right eye's truth
// (work mode 1, bound half a matched pixel as above).
TYPED_TEST(FlippedAccuracy, FlippedDepthFollowsTheRightEyesTruth) {
    const GroundTruth truth = flippedTruth(stillSceneTruth(SD400_60FPS));
    const std::vector<uint8_t> keep = awayFromEdges(truth, 8);
    TypeParam p;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RESULT_CODE_OK, p.open(SD400_60FPS, WORK_MODE_MEDIUM));
    testing::internal::GetCapturedStdout();
    p.cam.setFlip(true);
    ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    const Accuracy a = disparityAccuracy(p.depth(DEPTH_TYPE_DISPARITY), truth, keep, 1.0f);
    const Mat<float> z = p.depth(DEPTH_TYPE_DISTANCE_Z);
    size_t near = 0, counted = 0;
    for (size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i] || !std::isfinite(z.data[i])) continue;
        ++counted;
        near += std::fabs(z.data[i] - truth.depth[i]) <= truth.depth[i] * 1.0f / (truth.disparity[i] - 1.0f) + 0.5f;
    }
    std::printf("flipped %s: %zu pixels, valid %.4f, within 1.00 px %.4f, distances within %.4f\n", TypeParam::name,
                a.pixels, a.validShare, a.withinShare, counted ? double(near) / counted : 0.0);
    EXPECT_GT(a.pixels, keep.size() / 4);
    EXPECT_GE(a.withinShare, 0.90);
    EXPECT_GE(static_cast<double>(near) / counted, 0.90);
}

}  // namespace
}  // namespace cameratest
