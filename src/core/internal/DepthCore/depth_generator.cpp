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

constexpr int kMatcherDisparities = 128;

template <typename T>
void registerBuffer(MatPointerVector_CPU* registry, T** slot, int width, int height, int channels) {
    registry->add_pointer(reinterpret_cast<void**>(slot), width, height, channels, static_cast<int>(sizeof(T)));
}

template <typename T>
void clear(T* data, int width, int height) {
    std::memset(data, 0, static_cast<size_t>(width) * height * sizeof(T));
}

template <typename T>
void copy(const T* src, T* dst, int width, int height) {
    std::memcpy(dst, src, static_cast<size_t>(width) * height * sizeof(T));
}

struct Region {
    int x, y, width, height;
};

// The requested rectangle clipped to the image and rounded down to a
// multiple of `multiple`; the whole image when nothing is left of it or
// none was asked for.
Region clipRegion(int x, int y, int width, int height, int imageWidth, int imageHeight, int multiple) {
    const Region whole{0, 0, imageWidth, imageHeight};
    if (width == 0 || height == 0) return whole;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, imageWidth);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + height, imageHeight);
    int64_t w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return whole;
    w -= w % multiple;
    h -= h % multiple;
    if (w <= 0 || h <= 0) return whole;
    return Region{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

DepthGenerator::DepthGenerator(int width, int height, int channels, depth::DepthCoreAlgorithm algorithm,
                               WORK_MODE mode)
    : vars(new DepthGeneratorVars()) {
    DepthGeneratorVars& v = *vars;
    v.width = width;
    v.height = height;
    v.channels = channels;
    v.workMode = mode;
    if (mode == WORK_MODE_MEDIUM) {
        v.scale = 2;
        v.largestDisparity = 255.0f;
    } else if (mode == WORK_MODE_SLOW) {
        v.scale = 1;
        v.largestDisparity = 127.0f;
    } else {
        v.scale = 4;
        v.largestDisparity = 511.0f;
    }
    v.smallWidth = width / v.scale;
    v.smallHeight = height / v.scale;
    v.workWidth = v.smallWidth;
    v.workHeight = v.smallHeight;
    v.regionWidth = width;
    v.regionHeight = height;

    if (algorithm == depth::DEPTH_CORE_ALGORITHM_GS_SGM)
        v.matcher = new depth::GS_SGM(v.smallWidth, v.smallHeight, kMatcherDisparities);
    else
        std::fprintf(stderr, "no such depth core algorithm\n");

    MatPointerVector_CPU* r = new MatPointerVector_CPU();
    v.buffers = r;
    const int w = width, h = height, sw = v.smallWidth, sh = v.smallHeight;
    registerBuffer(r, &v.leftGrayRegion, w, h, 1);
    registerBuffer(r, &v.rightGrayRegion, w, h, 1);
    registerBuffer(r, &v.leftGraySmall, sw, sh, 1);
    registerBuffer(r, &v.rightGraySmall, sw, sh, 1);
    registerBuffer(r, &v.smallDisparity, sw, sh, 1);
    registerBuffer(r, &v.smallDisparityScratch, sw, sh, 1);
    registerBuffer(r, &v.smallRightDisparity, sw, sh, 1);
    registerBuffer(r, &v.smallConfidence, sw, sh, 1);
    registerBuffer(r, &v.disparity, w, h, 1);
    registerBuffer(r, &v.disparityScratch, w, h, 1);
    registerBuffer(r, &v.confidence, w, h, 1);
    registerBuffer(r, &v.xyz, w, h, 3);
    registerBuffer(r, &v.z, w, h, 1);
    registerBuffer(r, &v.zColor, w, h, 4);
    registerBuffer(r, &v.disparityColor, w, h, 4);
    registerBuffer(r, &v.organizedCloud, w, h, 4);
    registerBuffer(r, &v.unorganizedCloud, w, h, 4);
    registerBuffer(r, &v.colorRegion, w, h, channels);
    registerBuffer(r, &v.disparity8u, w, h, 1);
    registerBuffer(r, &v.disparityColor8u, w, h, 4);
    registerBuffer(r, &v.z8u, w, h, 1);
    registerBuffer(r, &v.zColor8u, w, h, 4);
    registerBuffer(r, &v.confidence8u, w, h, 1);
}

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

bool DepthGenerator::setDistanceMaxValue(float value) {
    if (!(vars->minDistance < value)) return false;
    vars->maxDistance = value;
    return true;
}

float DepthGenerator::getDistanceMaxValue() { return vars->maxDistance; }

bool DepthGenerator::setDistanceMinValue(float value) {
    if (std::isnan(value) || vars->maxDistance <= value) return false;
    if (value < vars->minDistanceLimit) {
        vars->minDistance = vars->minDistanceLimit;
        return false;
    }
    vars->minDistance = value;
    return true;
}

float DepthGenerator::getDistanceMinValue() { return vars->minDistance; }

void DepthGenerator::setMatrixQ(float* Q, float unit) {
    vars->Q = Q;
    if (Q == nullptr) {
        std::printf("set Q NULL, do not calculate distance\n");
        return;
    }
    // The distance of a disparity of 128 small-image pixels, the far end of
    // the matcher's search range.
    const float nearest = Q[11] / Q[14] * 0.0078125f / static_cast<float>(vars->scale);
    vars->minDistance = nearest;
    vars->minDistanceLimit = nearest;
    vars->maxDistance = 15000.0f / unit;
}

void DepthGenerator::setConfidenceThreshold(float value) {
    vars->confidenceThreshold = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

float DepthGenerator::getConfidenceThreshold() { return vars->confidenceThreshold; }

void DepthGenerator::execute(const void* leftGray, const void* rightGray, const void* leftImage,
                             const void* rightImage, DEPTH_MODE mode, bool calcXYZ, int x, int y, int width,
                             int height) {
    DepthGeneratorVars& v = *vars;
    v.leftImage = leftImage;
    v.rightImage = rightImage;
    // Nothing to compute with: no matcher, or no buffers (before init or
    // after a failed allocation).
    if (v.matcher == nullptr || !v.allocated) return;

    const Region region = clipRegion(x, y, width, height, v.width, v.height, 4 * v.scale);
    v.regionX = region.x;
    v.regionY = region.y;
    v.regionWidth = region.width;
    v.regionHeight = region.height;
    const int rw = region.width, rh = region.height;
    const int s = v.scale;

    const unsigned char* lg = static_cast<const unsigned char*>(leftGray);
    const unsigned char* rg = static_cast<const unsigned char*>(rightGray);
    if (rw == v.width && rh == v.height) {
        copy(lg, v.leftGrayRegion, rw, rh);
        copy(rg, v.rightGrayRegion, rw, rh);
    } else {
        Utils::getPart_8uc1(lg, v.leftGrayRegion, v.width, v.height, region.x, region.y, rw, rh);
        Utils::getPart_8uc1(rg, v.rightGrayRegion, v.width, v.height, region.x, region.y, rw, rh);
    }

    if (s == 1) {
        v.workWidth = rw;
        v.workHeight = rh;
        copy(v.leftGrayRegion, v.leftGraySmall, rw, rh);
        copy(v.rightGrayRegion, v.rightGraySmall, rw, rh);
    } else {
        v.workWidth = rw / s;
        v.workHeight = rh / s;
        PreCalibration::resize_8uc1(v.leftGrayRegion, v.leftGraySmall, rw, rh, v.workWidth, v.workHeight, 1);
        PreCalibration::resize_8uc1(v.rightGrayRegion, v.rightGraySmall, rw, rh, v.workWidth, v.workHeight, 1);
    }
    const int ww = v.workWidth, wh = v.workHeight;

    clear(v.smallDisparity, v.smallWidth, v.smallHeight);
    clear(v.smallDisparityScratch, v.smallWidth, v.smallHeight);
    clear(v.smallRightDisparity, v.smallWidth, v.smallHeight);

    v.matcher->execute(v.leftGraySmall, v.rightGraySmall, v.smallDisparity, v.smallConfidence,
                       v.smallRightDisparity, nullptr, ww, wh);

    // Isolated disparities among holes go; the result ends in the scratch map.
    depth::DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(v.smallDisparity, v.smallDisparityScratch, ww, wh);
    depth::DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(v.smallDisparityScratch, v.smallDisparity, ww, wh);
    depth::DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(v.smallDisparity, v.smallDisparityScratch, ww, wh);
    float* filtered = v.smallDisparityScratch;

    clear(v.disparity, v.width, v.height);

    if (s == 1) {
        copy(v.smallConfidence, v.confidence, rw, rh);
        copy(filtered, v.disparity, rw, rh);
    } else {
        PreCalibration::resize_32fc1(v.smallConfidence, v.confidence, ww, wh, rw, rh, 0);
        Utils::multiple_self_32fc1(filtered, static_cast<float>(s), ww, wh);
        if (ww * s == rw && wh * s == rh) {
            depth::DepthCoreUtils::upsampleDisparity_32fc1(filtered, v.disparity, ww, wh, s, 1.0f);
        } else {
            // A whole image that is not a multiple of the scale: enlarge at
            // the covered size, then lay the rows out at the image width.
            const int uw = ww * s, uh = wh * s;
            clear(v.disparityScratch, uw, uh);
            depth::DepthCoreUtils::upsampleDisparity_32fc1(filtered, v.disparityScratch, ww, wh, s, 1.0f);
            for (int row = 0; row < uh; ++row)
                std::memcpy(v.disparity + static_cast<size_t>(row) * rw,
                            v.disparityScratch + static_cast<size_t>(row) * uw, static_cast<size_t>(uw) * sizeof(float));
        }
    }

    if (mode == DEPTH_MODE_FILL) {
        depth::DepthCoreUtils::fillHoleRow_32fc1(v.disparity, v.disparityScratch, rw, rh, rw);
        std::swap(v.disparity, v.disparityScratch);
    }

    if (v.confidenceThreshold > 0.0f)
        depth::DepthCoreUtils::confidenceFilter_32fc1(v.disparity, v.disparity, v.confidence, v.confidenceThreshold,
                                                      rw, rh, 0.0f);

    if (calcXYZ && v.Q != nullptr) {
        // Points are placed by their position in the whole image, so a
        // region shows the same scene points where the full frame does.
        float q[16];
        std::memcpy(q, v.Q, sizeof(q));
        q[3] += static_cast<float>(region.x);
        q[7] += static_cast<float>(region.y);
        depth::DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(v.disparity, v.xyz, rw, rh, q, v.minDistance,
                                                              v.maxDistance);
    }
}

}  // namespace tovi
}  // namespace kav
