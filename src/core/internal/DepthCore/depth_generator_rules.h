// What the CPU depth generator and its GPU twin share: the state both keep,
// the work-mode table, region clipping, the distance and confidence settings,
// reprojection in whole-image coordinates, the output table and its
// messages. Header only, because libkav_depthcorecuda64 does not link
// libkav_depthcore64; each generator passes in its own library's functions
// (host or device) where the shared steps call them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "kav/types.h"

#if defined(__CUDACC__)
#define KAV_DEPTH_RULES_HD __host__ __device__
#else
#define KAV_DEPTH_RULES_HD
#endif

namespace kav {
namespace tovi {

// The outputs a retrieval can hand out; each has a view record (and on the
// GPU a host copy).
enum OutputKind : int {
    OUTPUT_DISPARITY,
    OUTPUT_DISPARITY_COLOR,
    OUTPUT_Z,
    OUTPUT_Z_COLOR,
    OUTPUT_XYZ,
    OUTPUT_POINT_CLOUD,
    OUTPUT_CONFIDENCE,
    OUTPUT_KINDS_32F,
};
enum OutputKind8u : int {
    OUTPUT_DISPARITY_8U,
    OUTPUT_DISPARITY_COLOR_8U,
    OUTPUT_Z_8U,
    OUTPUT_Z_COLOR_8U,
    OUTPUT_CONFIDENCE_8U,
    OUTPUT_KINDS_8U,
};

// State both generators keep. The image pointers are host memory on the
// CPU and device memory on the GPU.
struct DepthGeneratorCommonVars {
    bool allocated = false;  // every registered buffer exists

    int width = 0, height = 0;
    int smallWidth = 0, smallHeight = 0;
    int regionWidth = 0, regionHeight = 0;
    int workWidth = 0, workHeight = 0;
    int regionX = 0, regionY = 0;
    int channels = 1;
    WORK_MODE workMode = WORK_MODE_FAST;
    int scale = 4;
    float maxDistance = 15000.0f;
    float minDistance = 0.0f;
    float minDistanceLimit = 0.0f;
    float largestDisparity = 511.0f;
    float confidenceThreshold = 0.0f;
    const void* leftImage = nullptr;   // borrowed
    const void* rightImage = nullptr;  // borrowed
    const float* Q = nullptr;          // borrowed

    // Working images.
    unsigned char* leftGrayRegion = nullptr;
    unsigned char* rightGrayRegion = nullptr;
    unsigned char* leftGraySmall = nullptr;
    unsigned char* rightGraySmall = nullptr;
    float* smallConfidence = nullptr;
    float* disparity = nullptr;
    float* disparityScratch = nullptr;
    float* confidence = nullptr;
    float* xyz = nullptr;

    // Output images.
    float* z = nullptr;
    float* zColor = nullptr;
    float* disparityColor = nullptr;
    float* organizedCloud = nullptr;
    float* unorganizedCloud = nullptr;
    unsigned char* colorRegion = nullptr;
    unsigned char* disparity8u = nullptr;
    unsigned char* disparityColor8u = nullptr;
    unsigned char* z8u = nullptr;
    unsigned char* zColor8u = nullptr;
    unsigned char* confidence8u = nullptr;
};

namespace rules {

// The matcher always searches 128 disparities of the shrunk image.
constexpr int kMatcherDisparities = 128;

struct WorkModeRule {
    int scale;               // shrink factor before matching
    float largestDisparity;  // the full-resolution search range less one
};

// Work mode 1 shrinks by 2, 2 not at all, every other value by 4.
inline WorkModeRule workModeRule(WORK_MODE mode) {
    if (mode == WORK_MODE_MEDIUM) return WorkModeRule{2, 255.0f};
    if (mode == WORK_MODE_SLOW) return WorkModeRule{1, 127.0f};
    return WorkModeRule{4, 511.0f};
}

// Sizes and settings of a new generator; the region starts as the whole
// image, the work size as the small size.
inline void setUp(DepthGeneratorCommonVars& v, int width, int height, int channels, WORK_MODE mode) {
    v.width = width;
    v.height = height;
    v.channels = channels;
    v.workMode = mode;
    const WorkModeRule rule = workModeRule(mode);
    v.scale = rule.scale;
    v.largestDisparity = rule.largestDisparity;
    v.smallWidth = width / v.scale;
    v.smallHeight = height / v.scale;
    v.workWidth = v.smallWidth;
    v.workHeight = v.smallHeight;
    v.regionWidth = width;
    v.regionHeight = height;
}

template <typename Registry, typename T>
void registerImage(Registry* registry, T** slot, int width, int height, int channels) {
    registry->add_pointer(reinterpret_cast<void**>(slot), width, height, channels, static_cast<int>(sizeof(T)));
}

// The output images, at the full image size.
template <typename Registry>
void registerOutputImages(Registry* r, DepthGeneratorCommonVars& v) {
    const int w = v.width, h = v.height;
    registerImage(r, &v.z, w, h, 1);
    registerImage(r, &v.zColor, w, h, 4);
    registerImage(r, &v.disparityColor, w, h, 4);
    registerImage(r, &v.organizedCloud, w, h, 4);
    registerImage(r, &v.unorganizedCloud, w, h, 4);
    registerImage(r, &v.colorRegion, w, h, v.channels);
    registerImage(r, &v.disparity8u, w, h, 1);
    registerImage(r, &v.disparityColor8u, w, h, 4);
    registerImage(r, &v.z8u, w, h, 1);
    registerImage(r, &v.zColor8u, w, h, 4);
    registerImage(r, &v.confidence8u, w, h, 1);
}

// Every view record of a kind set to the empty Mat.
template <typename T, size_t N>
void clearViews(Mat<T> (&views)[N]) {
    for (Mat<T>& m : views) m = emptyMat<T>();
}

inline void reportUnknownAlgorithm() { std::fprintf(stderr, "no such depth core algorithm\n"); }

// Settings.

// Accepted only above the minimum distance (NaN is refused).
inline bool setDistanceMax(DepthGeneratorCommonVars& v, float value) {
    if (!(v.minDistance < value)) return false;
    v.maxDistance = value;
    return true;
}

// Refused at or above the maximum and for NaN; below the limit the limit is
// stored and false returned.
inline bool setDistanceMin(DepthGeneratorCommonVars& v, float value) {
    if (std::isnan(value) || v.maxDistance <= value) return false;
    if (value < v.minDistanceLimit) {
        v.minDistance = v.minDistanceLimit;
        return false;
    }
    v.minDistance = value;
    return true;
}

// Keeps the pointer; false (with the report) when it is null, which switches
// reprojection off and leaves the distance bounds alone.
inline bool keepMatrixQ(DepthGeneratorCommonVars& v, const float* Q) {
    v.Q = Q;
    if (Q != nullptr) return true;
    std::printf("set Q NULL, do not calculate distance\n");
    return false;
}

// Distance bounds from Q[11] and Q[14]: the nearest is the distance of a
// disparity of 128 small-image pixels, the far end of the matcher's search
// range; the farthest is 15000 in the unit's terms (1: millimetres, 1000:
// metres).
inline void setDistanceBounds(DepthGeneratorCommonVars& v, float q11, float q14, float unit) {
    const float nearest = q11 / q14 * 0.0078125f / static_cast<float>(v.scale);
    v.minDistance = nearest;
    v.minDistanceLimit = nearest;
    v.maxDistance = 15000.0f / unit;
}

// Clamped to [0, 1]; NaN and values at or below 0 switch the mask off.
inline float confidenceThreshold(float value) { return value > 0.0f ? std::min(value, 1.0f) : 0.0f; }

// Regions.

struct Region {
    int x, y, width, height;
};

// The requested rectangle clipped to the image and rounded down to a
// multiple of `multiple`; the whole image when nothing is left of it or none
// was asked for.
inline Region clipRegion(int x, int y, int width, int height, int imageWidth, int imageHeight, int multiple) {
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

// The region of one frame, rounded to 4 x scale, stored as the generator's
// region.
inline Region takeRegion(DepthGeneratorCommonVars& v, int x, int y, int width, int height) {
    const Region region = clipRegion(x, y, width, height, v.width, v.height, 4 * v.scale);
    v.regionX = region.x;
    v.regionY = region.y;
    v.regionWidth = region.width;
    v.regionHeight = region.height;
    return region;
}

// The grey images' region into the grey region buffers: whole copies when
// the region is the image. F supplies copy(src, dst, bytes) and
// getPart_8uc1 of the generator's library.
template <typename F>
void copyGreyRegion(DepthGeneratorCommonVars& v, const void* leftGray, const void* rightGray) {
    const unsigned char* lg = static_cast<const unsigned char*>(leftGray);
    const unsigned char* rg = static_cast<const unsigned char*>(rightGray);
    const int rw = v.regionWidth, rh = v.regionHeight;
    if (rw == v.width && rh == v.height) {
        F::copy(lg, v.leftGrayRegion, static_cast<size_t>(rw) * rh);
        F::copy(rg, v.rightGrayRegion, static_cast<size_t>(rw) * rh);
    } else {
        F::getPart_8uc1(lg, v.leftGrayRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
        F::getPart_8uc1(rg, v.rightGrayRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    }
}

// The size matched at: the region shrunk by the scale.
inline void setWorkSize(DepthGeneratorCommonVars& v) {
    v.workWidth = v.regionWidth / v.scale;
    v.workHeight = v.regionHeight / v.scale;
}

// Entry i of Q with the region origin (x, y) added to the principal point
// terms, so that the points of a region are placed by their position in the
// whole image.
KAV_DEPTH_RULES_HD inline float regionQEntry(const float* Q, int i, float x, float y) {
    float q = Q[i];
    if (i == 3) q += x;
    if (i == 7) q += y;
    return q;
}

// Outputs.

inline const char* depthTypeName(int type) {
    switch (type) {
        case 0: return "Distance (Z)";
        case 1: return "Distance (Z) (Color)";
        case 2: return "Confidence";
        case 8: return "Disparity";
        case 9: return "Disparity (Color)";
        case 10: return "Distance (XYZ)";
        case 11: return "Organized point cloud XYZ 4 channels";
        case 12: return "Organized point cloud XYZ-BGRA";
        case 13: return "Organized point cloud XYZ-RGBA";
        case 14: return "Organized point cloud XYZ-ABGR";
        case 15: return "Organized point cloud XYZ-ARGB";
        case 16: return "Unorganized point cloud XYZ 4 channels";
        case 17: return "Unorganized point cloud XYZ-BGRA";
        case 18: return "Unorganized point cloud XYZ-RGBA";
        case 19: return "Unorganized point cloud XYZ-ABGR";
        case 20: return "Unorganized point cloud XYZ-ARGB";
        default: return "";
    }
}

template <typename T>
Mat<T> noOutput(int type) {
    std::fprintf(stderr, "no implement of this DEPTH_TYPE: %s\n", depthTypeName(type));
    return emptyMat<T>();
}

using PackFn = void (*)(const float* xyz, const unsigned char* colour, float* dst, int width, int height);

// Colour packers of a library (Utils or CudaFunctions) by colour order (0
// BGRA, 1 RGBA, 2 ABGR, 3 ARGB) for 3-channel (BGR) and 4-channel (BGRA)
// sources.
template <typename Lib>
struct ColourPackers {
    static constexpr PackFn packBgr[4] = {Lib::addChannel_xyz_bgr_xyzbgra, Lib::addChannel_xyz_bgr_xyzrgba,
                                          Lib::addChannel_xyz_bgr_xyzabgr, Lib::addChannel_xyz_bgr_xyzargb};
    static constexpr PackFn packBgra[4] = {Lib::addChannel_xyz_bgra_xyzbgra, Lib::addChannel_xyz_bgra_xyzrgba,
                                           Lib::addChannel_xyz_bgra_xyzabgr, Lib::addChannel_xyz_bgra_xyzargb};
};

// The organised cloud of types 11 to 15 from the XYZ image. F supplies the
// library's addChannel_32f, getPart_8uc3, getPart_8uc4, copy(src, dst,
// bytes), the packers of ColourPackers and packGray, the grey packers by
// colour order.
template <typename F>
void buildOrganizedCloud(DepthGeneratorCommonVars& v, int type) {
    const int rw = v.regionWidth, rh = v.regionHeight;
    if (type == DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ) {
        F::addChannel_32f(v.xyz, v.organizedCloud, rw, rh, 3, 4, std::numeric_limits<float>::infinity());
        return;
    }
    const int order = type - DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA;
    if (v.leftImage == nullptr || (v.channels != 3 && v.channels != 4)) {
        F::packGray[order](v.xyz, v.leftGrayRegion, v.organizedCloud, rw, rh);
        return;
    }
    const unsigned char* image = static_cast<const unsigned char*>(v.leftImage);
    if (rw == v.width && rh == v.height) {
        F::copy(image, v.colorRegion, static_cast<size_t>(v.width) * v.height * v.channels);
    } else if (v.channels == 3) {
        F::getPart_8uc3(image, v.colorRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    } else {
        F::getPart_8uc4(image, v.colorRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    }
    (v.channels == 3 ? F::packBgr : F::packBgra)[order](v.xyz, v.colorRegion, v.organizedCloud, rw, rh);
}

// retrieveDepth: the table of float outputs. F supplies the library's
// getChannel_32f, depthColorDisplay_32fc1_32fc4, the cloud functions of
// buildOrganizedCloud and compactCloud(organized, unorganized, count);
// out(kind, data, width, height, channels) hands the result out.
template <typename F, typename Out>
Mat<float> retrieveFloatOutput(DepthGeneratorCommonVars& v, DEPTH_TYPE type, Out out) {
    const int t = static_cast<int>(type);
    const bool known = (t >= 0 && t <= 2) || (t >= 8 && t <= 20);
    if (!known) return noOutput<float>(t);
    if (!v.allocated) return emptyMat<float>();
    const int rw = v.regionWidth, rh = v.regionHeight;
    switch (t) {
        case DEPTH_TYPE_DISTANCE_Z:
            F::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            return out(OUTPUT_Z, v.z, rw, rh, 1);
        case DEPTH_TYPE_DISTANCE_Z_COLOR:
            F::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            F::depthColorDisplay_32fc1_32fc4(v.z, v.zColor, rw, rh, 0.0f, v.maxDistance, 0.0f, 255.0f);
            return out(OUTPUT_Z_COLOR, v.zColor, rw, rh, 4);
        case DEPTH_TYPE_CONFIDENCE:
            return out(OUTPUT_CONFIDENCE, v.confidence, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY:
            return out(OUTPUT_DISPARITY, v.disparity, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY_COLOR:
            F::depthColorDisplay_32fc1_32fc4(v.disparity, v.disparityColor, rw, rh, 0.0f, v.largestDisparity, 0.0f,
                                             255.0f);
            return out(OUTPUT_DISPARITY_COLOR, v.disparityColor, rw, rh, 4);
        case DEPTH_TYPE_DISTANCE_XYZ:
            return out(OUTPUT_XYZ, v.xyz, rw, rh, 3);
        default:
            break;
    }
    // Point clouds: 11 to 15 organised, 16 to 20 the same compacted.
    const bool unorganized = t >= DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ;
    buildOrganizedCloud<F>(v, unorganized ? t - 5 : t);
    if (!unorganized) return out(OUTPUT_POINT_CLOUD, v.organizedCloud, rw, rh, 4);
    const int kept = F::compactCloud(v.organizedCloud, v.unorganizedCloud, rw * rh);
    return out(OUTPUT_POINT_CLOUD, v.unorganizedCloud, kept, 1, 4);
}

// retrieveNormalizedDepth: the table of 8-bit outputs. F supplies the
// library's getChannel_32f, normalize_32fc1_8uc1 and
// depthColorDisplay_32fc1_8uc4; out(kind, data, channels) hands the
// region-sized result out.
template <typename F, typename Out>
Mat<unsigned char> retrieveByteOutput(DepthGeneratorCommonVars& v, DEPTH_TYPE type, unsigned char outMin,
                                      unsigned char outMax, Out out) {
    const int t = static_cast<int>(type);
    const bool known = t == 0 || t == 1 || t == 2 || t == 8 || t == 9;
    if (!known) return noOutput<unsigned char>(t);
    if (!v.allocated) return emptyMat<unsigned char>();
    const int rw = v.regionWidth, rh = v.regionHeight;
    switch (t) {
        case DEPTH_TYPE_DISTANCE_Z:
            F::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            F::normalize_32fc1_8uc1(v.z, v.z8u, rw, rh, 0.0f, v.maxDistance, outMin, outMax);
            return out(OUTPUT_Z_8U, v.z8u, 1);
        case DEPTH_TYPE_DISTANCE_Z_COLOR:
            F::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            F::depthColorDisplay_32fc1_8uc4(v.z, v.zColor8u, rw, rh, 0.0f, v.maxDistance, outMin, outMax);
            return out(OUTPUT_Z_COLOR_8U, v.zColor8u, 4);
        case DEPTH_TYPE_CONFIDENCE:
            F::normalize_32fc1_8uc1(v.confidence, v.confidence8u, rw, rh, 0.0f, 1.0f, outMin, outMax);
            return out(OUTPUT_CONFIDENCE_8U, v.confidence8u, 1);
        case DEPTH_TYPE_DISPARITY:
            F::normalize_32fc1_8uc1(v.disparity, v.disparity8u, rw, rh, 0.0f, v.largestDisparity, outMin, outMax);
            return out(OUTPUT_DISPARITY_8U, v.disparity8u, 1);
        default:  // DEPTH_TYPE_DISPARITY_COLOR
            F::depthColorDisplay_32fc1_8uc4(v.disparity, v.disparityColor8u, rw, rh, 0.0f, v.largestDisparity,
                                            outMin, outMax);
            return out(OUTPUT_DISPARITY_COLOR_8U, v.disparityColor8u, 4);
    }
}

}  // namespace rules
}  // namespace tovi
}  // namespace kav
