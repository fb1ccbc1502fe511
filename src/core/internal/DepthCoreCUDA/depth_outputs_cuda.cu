// DepthGeneratorCUDA retrievals: each output is derived on the device from the
// last frame's disparity, confidence and XYZ images, then handed out as a
// view of the device buffer or as a host copy.
#include <cuda_runtime.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>

#include <cstdio>
#include <limits>

#include "depth_generator_cuda_vars.h"
#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/depth_generator_cuda.h"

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

// The device output as a view carrying matType, or (matType 0) its first
// width x height x channels elements downloaded into the host copy.
template <typename T>
Mat<T> deliver(T* device, T* host, Mat<T>& deviceView, Mat<T>& hostView, int width, int height, int channels,
               MAT_TYPE matType) {
    if (matType != MAT_TYPE_CPU) {
        deviceView = Mat<T>{device, width, height, channels, matType};
        return deviceView;
    }
    CudaFunctions::download(device, host, static_cast<size_t>(width) * height * channels * sizeof(T));
    hostView = Mat<T>{host, width, height, channels, MAT_TYPE_CPU};
    return hostView;
}

using PackFn = void (*)(const float*, const unsigned char*, float*, int, int);

// Packers by colour order (0 BGRA, 1 RGBA, 2 ABGR, 3 ARGB) and source.
constexpr PackFn kPackGray[4] = {CudaFunctions::addChannel_xyz_gray_xyzbgra, CudaFunctions::addChannel_xyz_gray_xyzrgba,
                                 CudaFunctions::addChannel_xyz_gray_xyzabgr, CudaFunctions::addChannel_xyz_gray_xyzargb};
constexpr PackFn kPackBgr[4] = {CudaFunctions::addChannel_xyz_bgr_xyzbgra, CudaFunctions::addChannel_xyz_bgr_xyzrgba,
                                CudaFunctions::addChannel_xyz_bgr_xyzabgr, CudaFunctions::addChannel_xyz_bgr_xyzargb};
constexpr PackFn kPackBgra[4] = {CudaFunctions::addChannel_xyz_bgra_xyzbgra, CudaFunctions::addChannel_xyz_bgra_xyzrgba,
                                 CudaFunctions::addChannel_xyz_bgra_xyzabgr, CudaFunctions::addChannel_xyz_bgra_xyzargb};

// The organised cloud of types 11 to 15 from the XYZ image.
void buildOrganizedCloud(DepthGeneratorCUDAVars& v, int type) {
    const int rw = v.regionWidth, rh = v.regionHeight;
    if (type == DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ) {
        CudaFunctions::addChannel_32f(v.xyz, v.organizedCloud, rw, rh, 3, 4, std::numeric_limits<float>::infinity());
        return;
    }
    const int order = type - DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA;
    if (v.leftImage == nullptr || (v.channels != 3 && v.channels != 4)) {
        kPackGray[order](v.xyz, v.leftGrayRegion, v.organizedCloud, rw, rh);
        return;
    }
    const unsigned char* image = static_cast<const unsigned char*>(v.leftImage);
    if (rw == v.width && rh == v.height) {
        CudaFunctions::copy(image, v.colorRegion, static_cast<size_t>(v.width) * v.height * v.channels);
    } else if (v.channels == 3) {
        CudaFunctions::getPart_8uc3(image, v.colorRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    } else {
        CudaFunctions::getPart_8uc4(image, v.colorRegion, v.width, v.height, v.regionX, v.regionY, rw, rh);
    }
    (v.channels == 3 ? kPackBgr : kPackBgra)[order](v.xyz, v.colorRegion, v.organizedCloud, rw, rh);
}

struct alignas(16) Point4 {
    float x, y, z, w;
};

struct FiniteZ {
    __host__ __device__ bool operator()(const Point4& p) const { return p.z - p.z == 0.0f; }
};

// Points with a finite Z, all four floats, in row-major order to the front
// of the unorganised cloud; returns how many. Thrust reports device failures
// as exceptions: they stop here and nothing counts as kept.
int compactCloud(const float* organized, float* unorganized, int count) {
    if (count <= 0) return 0;
    try {
        const Point4* first = reinterpret_cast<const Point4*>(organized);
        Point4* out = reinterpret_cast<Point4*>(unorganized);
        Point4* end = thrust::copy_if(thrust::device, first, first + count, out, FiniteZ());
        return static_cast<int>(end - out);
    } catch (...) {
        return 0;
    }
}

}  // namespace

Mat<float> DepthGeneratorCUDA::retrieveDepth(DEPTH_TYPE type, MAT_TYPE matType) {
    DepthGeneratorCUDAVars& v = *vars;
    const int t = static_cast<int>(type);
    const bool known = (t >= 0 && t <= 2) || (t >= 8 && t <= 20);
    if (!known) return noOutput<float>(t);
    if (!v.allocated) return emptyMat<float>();
    const int rw = v.regionWidth, rh = v.regionHeight;
    using depth::DepthCoreCUDAUtils;
    auto out = [&](OutputKind kind, float* device, int width, int height, int channels) {
        return deliver(device, v.hostOutputs[kind], v.deviceViews[kind], v.hostViews[kind], width, height, channels,
                       matType);
    };
    switch (t) {
        case DEPTH_TYPE_DISTANCE_Z:
            CudaFunctions::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            return out(OUTPUT_Z, v.z, rw, rh, 1);
        case DEPTH_TYPE_DISTANCE_Z_COLOR:
            CudaFunctions::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            DepthCoreCUDAUtils::depthColorDisplay_32fc1_32fc4(v.z, v.zColor, rw, rh, 0.0f, v.maxDistance, 0.0f,
                                                              255.0f);
            return out(OUTPUT_Z_COLOR, v.zColor, rw, rh, 4);
        case DEPTH_TYPE_CONFIDENCE:
            return out(OUTPUT_CONFIDENCE, v.confidence, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY:
            return out(OUTPUT_DISPARITY, v.disparity, rw, rh, 1);
        case DEPTH_TYPE_DISPARITY_COLOR:
            DepthCoreCUDAUtils::depthColorDisplay_32fc1_32fc4(v.disparity, v.disparityColor, rw, rh, 0.0f,
                                                              v.largestDisparity, 0.0f, 255.0f);
            return out(OUTPUT_DISPARITY_COLOR, v.disparityColor, rw, rh, 4);
        case DEPTH_TYPE_DISTANCE_XYZ:
            return out(OUTPUT_XYZ, v.xyz, rw, rh, 3);
        default:
            break;
    }
    // Point clouds: 11 to 15 organised, 16 to 20 the same compacted.
    const bool unorganized = t >= DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ;
    buildOrganizedCloud(v, unorganized ? t - 5 : t);
    if (!unorganized) return out(OUTPUT_POINT_CLOUD, v.organizedCloud, rw, rh, 4);
    const int kept = compactCloud(v.organizedCloud, v.unorganizedCloud, rw * rh);
    return out(OUTPUT_POINT_CLOUD, v.unorganizedCloud, kept, 1, 4);
}

Mat<unsigned char> DepthGeneratorCUDA::retrieveNormalizedDepth(DEPTH_TYPE type, MAT_TYPE matType,
                                                               unsigned char outMin, unsigned char outMax) {
    DepthGeneratorCUDAVars& v = *vars;
    const int t = static_cast<int>(type);
    const bool known = t == 0 || t == 1 || t == 2 || t == 8 || t == 9;
    if (!known) return noOutput<unsigned char>(t);
    if (!v.allocated) return emptyMat<unsigned char>();
    const int rw = v.regionWidth, rh = v.regionHeight;
    using depth::DepthCoreCUDAUtils;
    auto out = [&](OutputKind8u kind, unsigned char* device, int channels) {
        return deliver(device, v.hostOutputs8u[kind], v.deviceViews8u[kind], v.hostViews8u[kind], rw, rh, channels,
                       matType);
    };
    switch (t) {
        case DEPTH_TYPE_DISTANCE_Z:
            CudaFunctions::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            CudaFunctions::normalize_32fc1_8uc1(v.z, v.z8u, rw, rh, 0.0f, v.maxDistance, outMin, outMax);
            return out(OUTPUT_Z_8U, v.z8u, 1);
        case DEPTH_TYPE_DISTANCE_Z_COLOR:
            CudaFunctions::getChannel_32f(v.xyz, v.z, rw, rh, 3, 2);
            DepthCoreCUDAUtils::depthColorDisplay_32fc1_8uc4(v.z, v.zColor8u, rw, rh, 0.0f, v.maxDistance, outMin,
                                                             outMax);
            return out(OUTPUT_Z_COLOR_8U, v.zColor8u, 4);
        case DEPTH_TYPE_CONFIDENCE:
            CudaFunctions::normalize_32fc1_8uc1(v.confidence, v.confidence8u, rw, rh, 0.0f, 1.0f, outMin, outMax);
            return out(OUTPUT_CONFIDENCE_8U, v.confidence8u, 1);
        case DEPTH_TYPE_DISPARITY:
            CudaFunctions::normalize_32fc1_8uc1(v.disparity, v.disparity8u, rw, rh, 0.0f, v.largestDisparity, outMin,
                                                outMax);
            return out(OUTPUT_DISPARITY_8U, v.disparity8u, 1);
        default:  // DEPTH_TYPE_DISPARITY_COLOR
            DepthCoreCUDAUtils::depthColorDisplay_32fc1_8uc4(v.disparity, v.disparityColor8u, rw, rh, 0.0f,
                                                             v.largestDisparity, outMin, outMax);
            return out(OUTPUT_DISPARITY_COLOR_8U, v.disparityColor8u, 4);
    }
}

}  // namespace tovi
}  // namespace kav
