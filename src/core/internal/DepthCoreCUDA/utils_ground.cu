// v-disparity histogram, its 8-bit normalisation, and the per-row ground
// model (expected ground disparity, tolerance) with the ground map.
#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/gpu/obstacle_rules.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

namespace rules = gpu::obstacle;

__device__ inline float toFloat(unsigned char v) { return static_cast<float>(v); }
__device__ inline float toFloat(float v) { return v; }

template <typename T>
__global__ void vDisparity_kernel(const T* disparity, int* histogram, int width, int height, int maxDisparity,
                                  int startRow) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height || p.y < startRow) return;
    const int d = rules::vDisparityBin(toFloat(disparity[linearIndex(p.x, p.y, width)]), maxDisparity);
    if (d < 0) return;
    atomicAdd(histogram + linearIndex(d, p.y, maxDisparity + 1), 1);
}

template <typename T>
void vDisparity(const T* disparity, int* histogram, int width, int height, int maxDisparity, int startRow) {
    if (height <= 0 || maxDisparity < 0) return;
    const size_t bins = static_cast<size_t>(height) * (static_cast<size_t>(maxDisparity) + 1);
    cudaMemsetAsync(histogram, 0, bins * sizeof(int), cudaStream_t(0));
    launch2d(vDisparity_kernel<T>, width, height, disparity, histogram, width, height, maxDisparity, startRow);
}

__global__ void groundLineDisparity_kernel(float* expected, int height, float rowOfPoint, float disparityOfPoint,
                                           float slope) {
    const int r = lineIndex();
    if (r < 0 || r >= height) return;
    expected[r] = rules::groundLineDisparity(r, rowOfPoint, disparityOfPoint, slope);
}

__global__ void groundTolerance_kernel(float* tolerance, int width, int height, float horizon, float rampFactor,
                                       float baseFactor) {
    const int r = lineIndex();
    if (r < 0 || r >= height) return;
    tolerance[r] = rules::groundTolerance(r, width, height, horizon, rampFactor, baseFactor);
}

__global__ void groundMap_kernel(const float* tolerance, const float* expected, const float* disparity,
                                 unsigned char* groundMap, int width, int height) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    groundMap[i] = rules::groundClass(disparity[i], expected[p.y], tolerance[p.y]);
}

}  // namespace

void DepthCoreCUDAUtils::vDisparity_8uc1(const unsigned char* disparity, int* histogram, int width, int height,
                                         int maxDisparity, int startRow) {
    vDisparity(disparity, histogram, width, height, maxDisparity, startRow);
}

void DepthCoreCUDAUtils::vDisparity_32fc1(const float* disparity, int* histogram, int width, int height,
                                          int maxDisparity, int startRow) {
    vDisparity(disparity, histogram, width, height, maxDisparity, startRow);
}

int DepthCoreCUDAUtils::getNormalizeMinMaxBufferSize_32sc1(int width, int height) {
    return CudaFunctions::getMinMaxValueBufferSize_32sc1(width, height);
}

void DepthCoreCUDAUtils::normalizeMinMax_32sc1_8uc1(const int* src, unsigned char* dst, int width, int height,
                                                    void* buffer, unsigned char outMin, unsigned char outMax) {
    if (width <= 0 || height <= 0) return;
    int min = 0, max = 0;
    CudaFunctions::minMaxValue_32sc1(src, width, height, &min, &max, buffer);
    if (min == max) {
        // A constant image (every empty histogram) has no range to stretch.
        cudaMemsetAsync(dst, 0, static_cast<size_t>(width) * static_cast<size_t>(height), cudaStream_t(0));
        return;
    }
    CudaFunctions::normalize_32sc1_8uc1(src, dst, width, height, min, max, outMin, outMax);
}

void DepthCoreCUDAUtils::groundLineDisparity_32fc1(float* expected, int height, kav::Size4_<float> line) {
    launchLines(groundLineDisparity_kernel, height, expected, height, line.w, line.z, line.x / line.y);
}

void DepthCoreCUDAUtils::groundTolerance_32fc1(float* tolerance, int width, int height, float horizon,
                                               float rampFactor, float baseFactor) {
    launchLines(groundTolerance_kernel, height, tolerance, width, height, horizon, rampFactor, baseFactor);
}

void DepthCoreCUDAUtils::groundMap_32fc1_8uc1(const float* tolerance, const float* expected,
                                              const float* disparity, unsigned char* groundMap, int width,
                                              int height) {
    launch2d(groundMap_kernel, width, height, tolerance, expected, disparity, groundMap, width, height);
}

}  // namespace depth
}  // namespace kav
