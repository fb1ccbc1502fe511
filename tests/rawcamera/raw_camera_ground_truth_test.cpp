// Ground truth proves that calibration, maps and Q agree: the CPU depth
// engine on the camera's rectified pair finds the scene's disparities, and
// on the unrectified pair it does not.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kav/depth_generator.h"
#include "kav/stereo_view_generator.h"
#include "rawcamera_test_support.h"

namespace kav {
namespace tovi {
namespace {

using rawtest::RawCameraTest;

// Each share is 0 when its denominator is empty, and the median error is 1.0 when no pixel lands
// within one pixel, so a case that finds nothing fails every threshold the test applies.
struct Figures {
    double withinOnePixel;  // share of pixels valid in both with |d - truth| <= 1
    double valid;           // share of comparable pixels the engine found
    double medianDepthError;  // relative, on pixels within one pixel
};

// Matches a side-by-side frame after the view generator on the given maps.
Figures match(const Mat<unsigned char>& raw, int width, int height, int channels, const float* const maps[4],
              float* q, bool rectify, const GroundTruth& truth) {
    // The generator remaps the raw side-by-side frame through the four per-pixel maps; maps 0 and
    // 2 hold x lookups and maps 1 and 3 hold y lookups, as the identity maps built in the test
    // show.
    StereoViewGenerator views(width, height, channels);
    EXPECT_TRUE(views.init(maps[0], maps[1], maps[2], maps[3]));
    EXPECT_TRUE(views.execute(raw, rectify, false));
    DepthGenerator depth(width, height, channels, depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_SLOW);
    depth.init();
    // Q comes from the camera's getRectifyMap call (maps[4]); the identity run reuses the same Q,
    // so only the maps differ between the two checks.
    depth.setMatrixQ(q, 1.0f);
    depth.execute(views.retrieveView(VIEW_TYPE_LEFT_GRAY).data, views.retrieveView(VIEW_TYPE_RIGHT_GRAY).data,
                  views.retrieveImage(SIDE_LEFT).data, views.retrieveImage(SIDE_RIGHT).data, DEPTH_MODE_STANDARD,
                  true, 0, 0, 0, 0);
    const Mat<float> disparity = depth.retrieveDepth(DEPTH_TYPE_DISPARITY);
    const Mat<float> distanceZ = depth.retrieveDepth(DEPTH_TYPE_DISTANCE_Z);
    EXPECT_TRUE(disparity.data != nullptr && distanceZ.data != nullptr);
    size_t comparable = 0, valid = 0, close = 0;
    std::vector<double> depthErrors;
    // Pixels whose truth disparity is not finite are left out of every count. A found disparity
    // that is zero, negative or NaN counts as not found, because !(d > 0) is also true for NaN.
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        if (!std::isfinite(truth.disparity[i])) continue;
        ++comparable;
        const float d = disparity.data[i];
        if (!(d > 0)) continue;
        ++valid;
        // Relative depth error is taken only on pixels matched within one pixel, so gross
        // mismatches do not enter the median. For example, a depth of 2.04 against a truth of 2.00
        // gives 0.02, which fails the strict bound of 0.02.
        if (std::fabs(d - truth.disparity[i]) <= 1.0f) {
            ++close;
            depthErrors.push_back(std::fabs(distanceZ.data[i] - truth.depth[i]) / truth.depth[i]);
        }
    }
    Figures f{};
    // The two shares use different denominators. For example, 1000 comparable pixels, 850 found
    // and 820 close give valid 0.85 and withinOnePixel about 0.965.
    f.withinOnePixel = valid ? double(close) / double(valid) : 0.0;
    f.valid = comparable ? double(valid) / double(comparable) : 0.0;
    if (!depthErrors.empty()) {
        // nth_element puts the element at size/2 where sorting would put it, which is enough for a
        // median without a full sort; for an even count this is the upper of the two middle
        // values.
        std::nth_element(depthErrors.begin(), depthErrors.begin() + std::ptrdiff_t(depthErrors.size() / 2),
                         depthErrors.end());
        f.medianDepthError = depthErrors[depthErrors.size() / 2];
    } else {
        f.medianDepthError = 1.0;
    }
    return f;
}

struct Case {
    RESOLUTION_FPS_MODE mode;
    const char* lens;
    float rollDegrees;
};

class GroundTruthTest : public RawCameraTest, public ::testing::WithParamInterface<Case> {};

TEST_P(GroundTruthTest, DepthEngineFindsTheScene) {
    const Case k = GetParam();
    // The synthetic source is configured before open, with a virtual clock, no IMU, and the lens
    // style and roll in degrees taken from the case.
    RawCameraTesting::setSynthetic(std::string("clock=virtual;imu=off;lens=") + k.lens +
                                   ";roll=" + std::to_string(k.rollDegrees));
    RawCamera c;
    ASSERT_EQ(c.open(k.mode, 0, true), 0);
    const ImageSizeFPS size = c.getImageSizeFPS();
    const int channels = c.getImageChannel();
    ASSERT_EQ(c.grab(false), 0);
    const Mat<unsigned char> frame = c.retrieveImage(SIDE_BOTH);
    // The raw frame is copied before grab(true), so the reference generator and both match runs
    // work from this capture rather than from what retrieveImage holds after the next grab.
    std::vector<unsigned char> raw(frame.data, frame.data + size_t(frame.width) * size_t(frame.height) * size_t(channels));
    const Mat<unsigned char> rawView{raw.data(), frame.width, frame.height, channels, MAT_TYPE_CPU};
    // There are five slots: four map planes, with Q at maps[4].
    float* maps[5] = {};
    ASSERT_EQ(c.getRectifyMap(&maps[0], &maps[1], &maps[2], &maps[3], &maps[4]), 0);
    GroundTruth truth;
    ASSERT_TRUE(RawCameraTesting::groundTruth(c, &truth));
    ASSERT_EQ(truth.width, size.width);

    // The scene as the truth sees it: floor, walls and all three boxes.
    bool seen[5] = {};
    // Surface ids index seen directly, so each id must be in 0..4, and all five ids must occur at
    // least once in the truth.
    for (int8_t s : truth.surface) seen[s] = true;
    for (bool s : seen) EXPECT_TRUE(s);

    // grab(true) is the view generator's pair on the camera's maps.
    ASSERT_EQ(c.grab(true), 0);
    const Mat<unsigned char> rectified = c.retrieveImage(SIDE_BOTH);
    StereoViewGenerator reference(size.width, size.height, channels);
    ASSERT_TRUE(reference.init(maps[0], maps[1], maps[2], maps[3]));
    ASSERT_TRUE(reference.execute(rawView, true, false));
    // The camera's rectified pair must equal, byte for byte, the generator run on the copied raw
    // frame with the camera's maps. This ties grab(true) to the maps that match uses.
    EXPECT_EQ(std::memcmp(rectified.data, reference.retrieveImage(SIDE_BOTH).data, raw.size()), 0);

    const Figures rect = match(rawView, size.width, size.height, channels, maps, maps[4], true, truth);
    std::cout << "ground truth " << resolutionFpsModeName(k.mode) << " " << k.lens << " roll " << k.rollDegrees
              << ": within 1 px " << rect.withinOnePixel * 100 << " %, valid " << rect.valid * 100
              << " %, median depth error " << rect.medianDepthError * 100 << " %" << std::endl;
    EXPECT_GE(rect.withinOnePixel, 0.95);
    EXPECT_GE(rect.valid, 0.80);
    EXPECT_LT(rect.medianDepthError, 0.02);

    // Without rectification (identity maps) the same check fails.
    std::vector<float> identity[4];
    // Identity maps send each pixel to its own position: x in maps 0 and 2, y in maps 1 and 3.
    for (int m = 0; m < 4; ++m) identity[m].resize(size_t(size.width) * size_t(size.height));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const size_t i = size_t(y) * size_t(size.width) + size_t(x);
            identity[0][i] = identity[2][i] = float(x);
            identity[1][i] = identity[3][i] = float(y);
        }
    const float* const identityMaps[4] = {identity[0].data(), identity[1].data(), identity[2].data(),
                                          identity[3].data()};
    const Figures unrectified = match(rawView, size.width, size.height, channels, identityMaps, maps[4], true, truth);
    std::cout << "  identity maps: within 1 px " << unrectified.withinOnePixel * 100 << " %, valid "
              << unrectified.valid * 100 << " %" << std::endl;
    // Only the pair of thresholds together must fail; identity maps may still meet one of them
    // alone.
    EXPECT_FALSE(unrectified.withinOnePixel >= 0.95 && unrectified.valid >= 0.80);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer only two SD400 cases run. Otherwise the list covers both lenses at both
// rolls on HD800, plus one rolled SD400 case.
const Case kCases[] = {{SD400_30FPS, "normal", 0.0f}, {SD400_30FPS, "fisheye", 8.0f}};
#else
const Case kCases[] = {{HD800_30FPS, "normal", 0.0f}, {HD800_30FPS, "normal", 8.0f},
                       {HD800_30FPS, "fisheye", 0.0f}, {HD800_30FPS, "fisheye", 8.0f},
                       {SD400_30FPS, "normal", 8.0f}};
#endif
INSTANTIATE_TEST_SUITE_P(Modes, GroundTruthTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace tovi
}  // namespace kav
