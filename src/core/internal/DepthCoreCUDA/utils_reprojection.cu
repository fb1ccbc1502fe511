// Reprojection matrix, disparity to XYZ and distance, distance and XYZ back
// to disparity, rigid transform of a point cloud.
#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

__global__ void reprojectImageTo3DCoefficients_kernel(float* Q, kav::tovi::StereoParameters sp) {
    const int i = static_cast<int>(threadIdx.x);
    if (i >= 16) return;
    float v = 0.0f;
    if (i == 0 || i == 5) v = 1.0f;
    else if (i == 3) v = -sp.left_cx;
    else if (i == 7) v = -sp.left_cy;
    else if (i == 11) v = sp.left_fx;
    else if (i == 14) v = sp.unit / fabsf(sp.tx);
    Q[i] = v;
}

__device__ inline float toFloat(unsigned char v) { return static_cast<float>(v); }
__device__ inline float toFloat(float v) { return v; }

template <typename TIn, int Channels>
__global__ void reprojectImageTo3D_kernel(const TIn* disparity, float* xyz, int width, int height, const float* Q,
                                          float minDistance, float maxDistance) {
    __shared__ float q[16];
    stageQ(q, Q);
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float d = toFloat(disparity[i]);
    float* out = xyz + Channels * i;
    float X = positiveInfinity(), Y = X, Z = X;
    if (d != 0.0f) {
        const float k = 1.0f / (d * q[14]);
        const float z = k * q[11];
        if (!(z > maxDistance || z < minDistance)) {
            X = (static_cast<float>(p.x) + q[3]) * k;
            Y = (static_cast<float>(p.y) + q[7]) * k;
            Z = z;
        }
    }
    out[0] = X;
    out[1] = Y;
    out[2] = Z;
    if (Channels == 4) out[3] = 0.0f;
}

template <typename TIn>
__global__ void disparityToDistance_kernel(const TIn* disparity, float* distance, int width, int height,
                                           const float* Q, float minDistance, float maxDistance) {
    __shared__ float q[16];
    stageQ(q, Q);
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float d = toFloat(disparity[i]);
    float z = positiveInfinity();
    if (d != 0.0f) {
        z = q[11] / (d * q[14]);
        if (z > maxDistance || z < minDistance) z = positiveInfinity();
    }
    distance[i] = z;
}

__device__ inline void storeDisparity(float* out, float d, float maxDisparity) {
    *out = d > maxDisparity ? 0.0f : d;
}
// Truncated toward zero; anything above maxDisparity (including every value
// that does not fit a byte) and negative values give 0.
__device__ inline void storeDisparity(unsigned char* out, float d, float maxDisparity) {
    const unsigned int t = gpu::float2uint_rz(d);
    *out = static_cast<float>(t) > maxDisparity ? 0 : static_cast<unsigned char>(t);
}

template <typename TOut>
__global__ void distanceToDisparity_kernel(const float* distance, TOut* disparity, int width, int height,
                                           const float* Q, float maxDisparity) {
    __shared__ float q[16];
    stageQ(q, Q);
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float z = distance[i];
    if (!isFinite(z)) {
        disparity[i] = TOut(0);
        return;
    }
    storeDisparity(disparity + i, q[11] / (z * q[14]), maxDisparity);
}

template <typename TOut>
__global__ void xyzToDisparity_kernel(const float* xyz, TOut* disparity, int width, int height, const float* Q) {
    __shared__ float q[16];
    stageQ(q, Q);
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float z = xyz[3 * i + 2];
    const float d = isFinite(z) ? q[11] / (z * q[14]) : 0.0f;
    // A point at Z = 0 has no finite disparity: stored as invalid.
    if (!isFinite(d)) {
        disparity[i] = TOut(0);
        return;
    }
    // No upper limit on disparity besides the range of the output type.
    storeDisparity(disparity + i, d, sizeof(TOut) == 1 ? 255.0f : positiveInfinity());
}

__global__ void transformPointCloud_kernel(float* xyz, int width, int height, const float* M) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    float* v = xyz + 3 * linearIndex(p.x, p.y, width);
    const float X = v[0], Y = v[1], Z = v[2];
    for (int r = 0; r < 3; ++r) {
        const float* m = M + 4 * r;
        v[r] = fmaf(m[0], X, fmaf(m[1], Y, fmaf(m[2], Z, m[3])));
    }
}

}  // namespace

void DepthCoreCUDAUtils::getReprojectImageTo3DCoefficients(float* Q, kav::tovi::StereoParameters sp) {
    gpu::launch(reprojectImageTo3DCoefficients_kernel, dim3(1, 1, 1), dim3(16, 1, 1), 0, cudaStream_t(0), Q, sp);
}

void DepthCoreCUDAUtils::reprojectImageTo3D_8uc1_32fc3(const unsigned char* disparity, float* xyz, int width,
                                                       int height, const float* Q, float minDistance,
                                                       float maxDistance) {
    launch2d(reprojectImageTo3D_kernel<unsigned char, 3>, width, height, disparity, xyz, width, height, Q,
             minDistance, maxDistance);
}

void DepthCoreCUDAUtils::reprojectImageTo3D_8uc1_32fc4(const unsigned char* disparity, float* xyz, int width,
                                                       int height, const float* Q, float minDistance,
                                                       float maxDistance) {
    launch2d(reprojectImageTo3D_kernel<unsigned char, 4>, width, height, disparity, xyz, width, height, Q,
             minDistance, maxDistance);
}

void DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc3(const float* disparity, float* xyz, int width,
                                                        int height, const float* Q, float minDistance,
                                                        float maxDistance) {
    launch2d(reprojectImageTo3D_kernel<float, 3>, width, height, disparity, xyz, width, height, Q, minDistance,
             maxDistance);
}

void DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc4(const float* disparity, float* xyz, int width,
                                                        int height, const float* Q, float minDistance,
                                                        float maxDistance) {
    launch2d(reprojectImageTo3D_kernel<float, 4>, width, height, disparity, xyz, width, height, Q, minDistance,
             maxDistance);
}

void DepthCoreCUDAUtils::disparityToDistance_8uc1_32fc1(const unsigned char* disparity, float* distance,
                                                        int width, int height, const float* Q, float minDistance,
                                                        float maxDistance) {
    launch2d(disparityToDistance_kernel<unsigned char>, width, height, disparity, distance, width, height, Q,
             minDistance, maxDistance);
}

void DepthCoreCUDAUtils::disparityToDistance_32fc1_32fc1(const float* disparity, float* distance, int width,
                                                         int height, const float* Q, float minDistance,
                                                         float maxDistance) {
    launch2d(disparityToDistance_kernel<float>, width, height, disparity, distance, width, height, Q, minDistance,
             maxDistance);
}

void DepthCoreCUDAUtils::distanceToDisparity_32fc1_8uc1(const float* distance, unsigned char* disparity,
                                                        int width, int height, const float* Q,
                                                        unsigned char maxDisparity) {
    launch2d(distanceToDisparity_kernel<unsigned char>, width, height, distance, disparity, width, height, Q,
             static_cast<float>(maxDisparity));
}

void DepthCoreCUDAUtils::distanceToDisparity_32fc1_32fc1(const float* distance, float* disparity, int width,
                                                         int height, const float* Q, float maxDisparity) {
    launch2d(distanceToDisparity_kernel<float>, width, height, distance, disparity, width, height, Q,
             maxDisparity);
}

void DepthCoreCUDAUtils::xyzToDisparity_32fc3_8uc1(const float* xyz, unsigned char* disparity, int width,
                                                   int height, const float* Q) {
    launch2d(xyzToDisparity_kernel<unsigned char>, width, height, xyz, disparity, width, height, Q);
}

void DepthCoreCUDAUtils::xyzToDisparity_32fc3_32fc1(const float* xyz, float* disparity, int width, int height,
                                                    const float* Q) {
    launch2d(xyzToDisparity_kernel<float>, width, height, xyz, disparity, width, height, Q);
}

void DepthCoreCUDAUtils::transformPointCloud_32fc3(float* xyz, int width, int height, const float* M) {
    launch2d(transformPointCloud_kernel, width, height, xyz, width, height, M);
}

}  // namespace depth
}  // namespace kav
