// DepthGenerator retrievals: the outputs of the last frame as views of the
// generator's buffers, derived on request.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "depth_generator_vars.h"
#include "kav/depth_core_utils.h"
#include "kav/depth_generator.h"
#include "kav/utils.h"

namespace kav {
namespace tovi {

namespace {

const char* depthTypeName(int type) {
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

template <typename T>
Mat<T> view(Mat<T>& record, T* data, int width, int height, int channels) {
    record = Mat<T>{data, width, height, channels, MAT_TYPE_CPU};
    return record;
}

using PackFn = void (*)(const float*, const unsigned char*, float*, int32_t, int32_t);

// Packers by colour order (0 BGRA, 1 RGBA, 2 ABGR, 3 ARGB) and source.
constexpr PackFn kPackBgr[4] = {Utils::addChannel_xyz_bgr_xyzbgra, Utils::addChannel_xyz_bgr_xyzrgba,
                                Utils::addChannel_xyz_bgr_xyzabgr, Utils::addChannel_xyz_bgr_xyzargb};
constexpr PackFn kPackBgra[4] = {Utils::addChannel_xyz_bgra_xyzbgra, Utils::addChannel_xyz_bgra_xyzrgba,
                                 Utils::addChannel_xyz_bgra_xyzabgr, Utils::addChannel_xyz_bgra_xyzargb};
// A grey pixel has the same bytes in BGRA and RGBA, and in ABGR and ARGB.
constexpr PackFn kPackGray[4] = {Utils::addChannel_xyz_gray_xyzbgra, Utils::addChannel_xyz_gray_xyzbgra,
                                 Utils::addChannel_xyz_gray_xyzabgr, Utils::addChannel_xyz_gray_xyzabgr};

// The organised cloud of types 11 to 15 from the XYZ image.
void buildOrganizedCloud(DepthGeneratorVars& v, int type) {
    const int rw = v.regionWidth, rh = v.regionHeight;
    if (type == DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ) {
        Utils::addChannel_32f(v.xyz, v.organizedCloud, rw, rh, 3, 4, std::numeric_limits<float>::infinity());
        return;
    }
    const int order = type - DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA;
    if (v.leftImage == nullptr || (v.channels != 3 && v.channels != 4)) {
        kPackGray[order](v.xyz, v.leftGrayRegion, v.organizedCloud, rw, rh);
        return;
    }
    const unsigned char* image = static_cast<const unsigned char*>(v.leftImage);
    if (rw == v.width && rh == v.height) {
        std::memcpy(v.colorRegion, image, static_cast<size_t>(v.width) * v.height * v.channels);
    } else if (v.channels == 3) {
        Utils::getPart_8uc3(image, v.colorRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    } else {
        Utils::getPart_8uc4(image, v.colorRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    }
    (v.channels == 3 ? kPackBgr : kPackBgra)[order](v.xyz, v.colorRegion, v.organizedCloud, rw, rh);
}

// Points with a finite Z, in order, to the front of the unorganised cloud.
int compactCloud(const float* organized, float* unorganized, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const float* p = organized + 4 * static_cast<size_t>(i);
        if (!std::isfinite(p[2])) continue;
        std::memcpy(unorganized + 4 * static_cast<size_t>(kept), p, 4 * sizeof(float));
        ++kept;
    }
    return kept;
}

}  // namespace

Mat<float> DepthGenerator::retrieveDepth(DEPTH_TYPE type) {
    DepthGeneratorVars& v = *vars;
    const int t = static_cast<int>(type);
    const bool known = (t >= 0 && t <= 2) || (t >= 8 && t <= 20);
    if (!known) return noOutput<float>(t);
    if (!v.allocated) return emptyMat<float>();
    const int rw = v.regionWidth, rh = v.regionHeight;
    using depth::DepthCoreUtils;
    switch (t) {
        case DEPTH_TYPE_DISTANCE_Z:
            Utils::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            return view(v.zView, v.z, rw, rh, 1);
        case DEPTH_TYPE_DISTANCE_Z_COLOR:
            Utils::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            DepthCoreUtils::depthColorDisplay_32fc1_32fc4(v.z, v.zColor, rw, rh, 0.0f, v.maxDistance, 0.0f, 255.0f);
            return view(v.zColorView, v.zColor, rw, rh, 4);
        case DEPTH_TYPE_CONFIDENCE:
            return view(v.confidenceView, v.confidence, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY:
            return view(v.disparityView, v.disparity, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY_COLOR:
            DepthCoreUtils::depthColorDisplay_32fc1_32fc4(v.disparity, v.disparityColor, rw, rh, 0.0f,
                                                          v.largestDisparity, 0.0f, 255.0f);
            return view(v.disparityColorView, v.disparityColor, rw, rh, 4);
        case DEPTH_TYPE_DISTANCE_XYZ:
            return view(v.xyzView, v.xyz, rw, rh, 3);
        default:
            break;
    }
    // Point clouds: 11 to 15 organised, 16 to 20 the same compacted.
    const bool unorganized = t >= DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ;
    buildOrganizedCloud(v, unorganized ? t - 5 : t);
    if (!unorganized) return view(v.pointCloudView, v.organizedCloud, rw, rh, 4);
    const int kept = compactCloud(v.organizedCloud, v.unorganizedCloud, rw * rh);
    return view(v.pointCloudView, v.unorganizedCloud, kept, 1, 4);
}

Mat<unsigned char> DepthGenerator::retrieveNormalizedDepth(DEPTH_TYPE type, unsigned char outMin,
                                                           unsigned char outMax) {
    DepthGeneratorVars& v = *vars;
    const int t = static_cast<int>(type);
    const bool known = t == 0 || t == 1 || t == 2 || t == 8 || t == 9;
    if (!known) return noOutput<unsigned char>(t);
    if (!v.allocated) return emptyMat<unsigned char>();
    const int rw = v.regionWidth, rh = v.regionHeight;
    const float a = static_cast<float>(outMin), b = static_cast<float>(outMax);
    using depth::DepthCoreUtils;
    switch (t) {
        case DEPTH_TYPE_DISTANCE_Z:
            Utils::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            Utils::normalize_32fc1_8uc1(v.z, v.z8u, rw, rh, 0.0f, v.maxDistance, outMin, outMax);
            return view(v.z8uView, v.z8u, rw, rh, 1);
        case DEPTH_TYPE_DISTANCE_Z_COLOR:
            Utils::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            DepthCoreUtils::depthColorDisplay_32fc1_8uc4(v.z, v.zColor8u, rw, rh, 0.0f, v.maxDistance, a, b);
            return view(v.zColor8uView, v.zColor8u, rw, rh, 4);
        case DEPTH_TYPE_CONFIDENCE:
            Utils::normalize_32fc1_8uc1(v.confidence, v.confidence8u, rw, rh, 0.0f, 1.0f, outMin, outMax);
            return view(v.confidence8uView, v.confidence8u, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY:
            Utils::normalize_32fc1_8uc1(v.disparity, v.disparity8u, rw, rh, 0.0f, v.largestDisparity, outMin, outMax);
            return view(v.disparity8uView, v.disparity8u, rw, rh, 1);
        default:  // DEPTH_TYPE_DISPARITY_COLOR
            DepthCoreUtils::depthColorDisplay_32fc1_8uc4(v.disparity, v.disparityColor8u, rw, rh, 0.0f,
                                                         v.largestDisparity, a, b);
            return view(v.disparityColor8uView, v.disparityColor8u, rw, rh, 4);
    }
}

}  // namespace tovi
}  // namespace kav
