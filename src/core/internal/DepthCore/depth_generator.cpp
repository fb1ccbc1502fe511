// DepthGenerator: construction, settings and the per-frame pipeline.
#include "kav/depth_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "depth_generator_vars.h"
#include "kav/depth_core_utils.h"
#include "kav/gs_sgm.h"
#include "kav/pre_calibration.h"
#include "kav/utils.h"

namespace kav {
namespace tovi {

namespace {

// Zeroes width * height elements of T; the byte count is worked out in size_t, so a large image
// does not overflow int arithmetic.
template <typename T>
void clear(T* data, int width, int height) {
    std::memset(data, 0, static_cast<size_t>(width) * height * sizeof(T));
}

// Copies width * height elements of T with memcpy, so src and dst must not overlap and dst must
// hold at least that many elements.
template <typename T>
void copy(const T* src, T* dst, int width, int height) {
    std::memcpy(dst, src, static_cast<size_t>(width) * height * sizeof(T));
}

}  // namespace

DepthGenerator::DepthGenerator(int width, int height, int channels, depth::DepthCoreAlgorithm algorithm,
                               WORK_MODE mode)
    : vars(new DepthGeneratorVars()) {
    DepthGeneratorVars& v = *vars;
    rules::setUp(v, width, height, channels, mode);
    rules::clearViews(v.views);
    rules::clearViews(v.views8u);

    // Only GS_SGM gets a matcher, sized to the small image. For example, width 1280 in a mode
    // other than MEDIUM or SLOW gives scale 4 and a 320-pixel-wide matcher; any other algorithm is
    // only reported.
    if (algorithm == depth::DEPTH_CORE_ALGORITHM_GS_SGM)
        v.matcher = new depth::GS_SGM(v.smallWidth, v.smallHeight, rules::kMatcherDisparities);
    else
        rules::reportUnknownAlgorithm();

    // Each registration records a slot's address, its size and its element size; nothing is
    // allocated until init() calls allocate_all, which fills these slots.
    MatPointerVector_CPU* r = new MatPointerVector_CPU();
    v.buffers = r;
    const int w = width, h = height, sw = v.smallWidth, sh = v.smallHeight;
    rules::registerImage(r, &v.leftGrayRegion, w, h, 1);
    rules::registerImage(r, &v.rightGrayRegion, w, h, 1);
    rules::registerImage(r, &v.leftGraySmall, sw, sh, 1);
    rules::registerImage(r, &v.rightGraySmall, sw, sh, 1);
    rules::registerImage(r, &v.smallDisparity, sw, sh, 1);
    rules::registerImage(r, &v.smallDisparityScratch, sw, sh, 1);
    rules::registerImage(r, &v.smallRightDisparity, sw, sh, 1);
    rules::registerImage(r, &v.smallConfidence, sw, sh, 1);
    rules::registerImage(r, &v.disparity, w, h, 1);
    rules::registerImage(r, &v.disparityScratch, w, h, 1);
    rules::registerImage(r, &v.confidence, w, h, 1);
    rules::registerImage(r, &v.xyz, w, h, 3);
    rules::registerOutputImages(r, v);
}

// The borrowed image pointers and Q are only dropped, never freed; the matcher and every
// registered buffer belong to the generator.
DepthGenerator::~DepthGenerator() {
    DepthGeneratorVars& v = *vars;
    v.leftImage = v.rightImage = nullptr;
    v.Q = nullptr;
    delete v.matcher;  // its destructor uninitialises it
    v.buffers->deallocate_all();
    v.buffers->clear_vector();
    delete v.buffers;
    delete vars;
}

// Calling uninit first makes repeated init calls start from released buffers. allocated records
// whether every buffer could be allocated, and execute does nothing while it is false.
void DepthGenerator::init() {
    uninit();
    if (vars->matcher != nullptr) vars->matcher->init();
    vars->allocated = vars->buffers->allocate_all();
}

void DepthGenerator::uninit() {
    if (vars->matcher != nullptr) vars->matcher->uninit();
    vars->buffers->deallocate_all();
    vars->allocated = false;
}

bool DepthGenerator::setDistanceMaxValue(float value) { return rules::setDistanceMax(*vars, value); }

float DepthGenerator::getDistanceMaxValue() { return vars->maxDistance; }

bool DepthGenerator::setDistanceMinValue(float value) { return rules::setDistanceMin(*vars, value); }

float DepthGenerator::getDistanceMinValue() { return vars->minDistance; }

// Q is kept as a borrowed pointer and read again on each execute. Example: with Q[11] / Q[14] =
// 2560 at scale 4, the nearest distance is 2560 / 128 / 4 = 5, and unit 1000 gives a farthest of
// 15.
void DepthGenerator::setMatrixQ(float* Q, float unit) {
    if (rules::keepMatrixQ(*vars, Q)) rules::setDistanceBounds(*vars, Q[11], Q[14], unit);
}

void DepthGenerator::setConfidenceThreshold(float value) {
    vars->confidenceThreshold = rules::confidenceThreshold(value);
}

float DepthGenerator::getConfidenceThreshold() { return vars->confidenceThreshold; }

void DepthGenerator::execute(const void* leftGray, const void* rightGray, const void* leftImage,
                             const void* rightImage, DEPTH_MODE mode, bool calcXYZ, int x, int y, int width,
                             int height) {
    // The colour images are stored before the early return below; point-cloud retrieval later
    // reads leftImage to colour the points.
    DepthGeneratorVars& v = *vars;
    v.leftImage = leftImage;
    v.rightImage = rightImage;
    // Nothing to compute with: no matcher, or no buffers (before init or
    // after a failed allocation).
    if (v.matcher == nullptr || !v.allocated) return;

    // The region is rounded down to a multiple of 4 x scale. For example, a requested width of
    // 1000 at scale 4 becomes 992, which gives a work width of 248.
    const rules::Region region = rules::takeRegion(v, x, y, width, height);
    const int rw = region.width, rh = region.height;
    const int s = v.scale;
    rules::copyGreyRegion<HostTwins>(v, leftGray, rightGray);

    rules::setWorkSize(v);
    // At scale 1 the work size equals the region size, so a plain copy replaces the resize.
    if (s == 1) {
        copy(v.leftGrayRegion, v.leftGraySmall, rw, rh);
        copy(v.rightGrayRegion, v.rightGraySmall, rw, rh);
    } else {
        PreCalibration::resize_8uc1(v.leftGrayRegion, v.leftGraySmall, rw, rh, v.workWidth, v.workHeight, 1);
        PreCalibration::resize_8uc1(v.rightGrayRegion, v.rightGraySmall, rw, rh, v.workWidth, v.workHeight, 1);
    }
    const int ww = v.workWidth, wh = v.workHeight;

    // These maps are cleared over the whole small size, not just ww x wh, so no values from an
    // earlier frame with a larger region remain.
    clear(v.smallDisparity, v.smallWidth, v.smallHeight);
    clear(v.smallDisparityScratch, v.smallWidth, v.smallHeight);
    clear(v.smallRightDisparity, v.smallWidth, v.smallHeight);

    v.matcher->execute(v.leftGraySmall, v.rightGraySmall, v.smallDisparity, v.smallConfidence,
                       v.smallRightDisparity, nullptr, ww, wh);

    // Isolated disparities among holes go; the result ends in the scratch map.
    depth::DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(v.smallDisparity, v.smallDisparityScratch, ww, wh);
    depth::DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(v.smallDisparityScratch, v.smallDisparity, ww, wh);
    depth::DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(v.smallDisparity, v.smallDisparityScratch, ww, wh);
    // The three passes alternate between the two maps, so an odd number of passes leaves the
    // result in the scratch map; changing the number of passes means changing this pointer.
    float* filtered = v.smallDisparityScratch;

    // The map is cleared at the full image size, so pixels outside the region or left uncovered by
    // the enlargement read as 0.
    clear(v.disparity, v.width, v.height);

    if (s == 1) {
        copy(v.smallConfidence, v.confidence, rw, rh);
        copy(filtered, v.disparity, rw, rh);
    } else {
        PreCalibration::resize_32fc1(v.smallConfidence, v.confidence, ww, wh, rw, rh, 0);
        // Disparities are measured in small-image pixels, so they are scaled to full resolution
        // before enlarging; for example, 30 at scale 4 becomes 120.
        Utils::multiple_self_32fc1(filtered, static_cast<float>(s), ww, wh);
        if (ww * s == rw && wh * s == rh) {
            depth::DepthCoreUtils::upsampleDisparity_32fc1(filtered, v.disparity, ww, wh, s, 1.0f);
        } else {
            // A whole image that is not a multiple of the scale: enlarge at
            // the covered size, then lay the rows out at the image width.
            const int uw = ww * s, uh = wh * s;
            clear(v.disparityScratch, uw, uh);
            depth::DepthCoreUtils::upsampleDisparity_32fc1(filtered, v.disparityScratch, ww, wh, s, 1.0f);
            // Example: a 1282-pixel-wide image at scale 4 has ww 320 and uw 1280, so each row
            // copies 1280 values and the last 2 columns keep the 0 from the clear above.
            for (int row = 0; row < uh; ++row)
                std::memcpy(v.disparity + static_cast<size_t>(row) * rw,
                            v.disparityScratch + static_cast<size_t>(row) * uw, static_cast<size_t>(uw) * sizeof(float));
        }
    }

    // The fill writes into the scratch map; the swap then makes disparity name the filled map
    // without copying it.
    if (mode == DEPTH_MODE_FILL) {
        depth::DepthCoreUtils::fillHoleRow_32fc1(v.disparity, v.disparityScratch, rw, rh, rw);
        std::swap(v.disparity, v.disparityScratch);
    }

    // A threshold of 0 means the mask is off; the filter reads and writes disparity in place,
    // using the confidence map enlarged above.
    if (v.confidenceThreshold > 0.0f)
        depth::DepthCoreUtils::confidenceFilter_32fc1(v.disparity, v.disparity, v.confidence, v.confidenceThreshold,
                                                      rw, rh, 0.0f);

    // Without calcXYZ or Q, xyz is not written this frame and keeps whatever it held before.
    if (calcXYZ && v.Q != nullptr) {
        float q[16];
        // regionQEntry adds the region origin to Q[3] and Q[7]; for example, a region at x = 64
        // adds 64 to Q[3], so the points are placed by their position in the whole image.
        for (int i = 0; i < 16; ++i)
            q[i] = rules::regionQEntry(v.Q, i, static_cast<float>(region.x), static_cast<float>(region.y));
        depth::DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(v.disparity, v.xyz, rw, rh, q, v.minDistance,
                                                              v.maxDistance);
    }
}

}  // namespace tovi
}  // namespace kav
