// DepthGeneratorCUDA retrievals: each output is derived on the device from the
// last frame's disparity, confidence and XYZ images, then handed out as a
// view of the device buffer or as a host copy.
#include <cuda_runtime.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>

#include "depth_generator_cuda_vars.h"
#include "kav/cuda_functions.h"
#include "kav/depth_generator_cuda.h"

namespace kav {
namespace tovi {

namespace {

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

struct alignas(16) Point4 {
    float x, y, z, w;
};

struct FiniteZ {
    __host__ __device__ bool operator()(const Point4& p) const { return p.z - p.z == 0.0f; }
};

struct OutputTwins : DeviceTwins {
    // Points with a finite Z, all four floats, in row-major order to the
    // front of the unorganised cloud; returns how many. Thrust reports device
    // failures as exceptions: they stop here and nothing counts as kept.
    static int compactCloud(const float* organized, float* unorganized, int count) {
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
};

}  // namespace

Mat<float> DepthGeneratorCUDA::retrieveDepth(DEPTH_TYPE type, MAT_TYPE matType) {
    DepthGeneratorCUDAVars& v = *vars;
    return rules::retrieveFloatOutput<OutputTwins>(
        v, type, [&](OutputKind kind, float* device, int width, int height, int channels) {
            return deliver(device, v.hostOutputs[kind], v.deviceViews[kind], v.hostViews[kind], width, height,
                           channels, matType);
        });
}

Mat<unsigned char> DepthGeneratorCUDA::retrieveNormalizedDepth(DEPTH_TYPE type, MAT_TYPE matType,
                                                               unsigned char outMin, unsigned char outMax) {
    DepthGeneratorCUDAVars& v = *vars;
    return rules::retrieveByteOutput<OutputTwins>(
        v, type, outMin, outMax, [&](OutputKind8u kind, unsigned char* device, int channels) {
            return deliver(device, v.hostOutputs8u[kind], v.deviceViews8u[kind], v.hostViews8u[kind],
                           v.regionWidth, v.regionHeight, channels, matType);
        });
}

}  // namespace tovi
}  // namespace kav
