// Left-right consistency checks of a disparity pair, in place.
//
// A left pixel's test may read its right neighbour in the same map. Testing
// in place in one pass would let that read see a neighbour already rejected
// by another thread, so the result would depend on thread timing; the left
// check therefore reads a copy of the left map taken before the pass. The
// right check reads only its own pixel and the left map and needs no copy.
#include <cstdlib>

#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

// Byte disparities: 0 is invalid, differences are whole numbers.
__device__ inline bool valid(unsigned char v) { return v != 0; }
__device__ inline bool agrees(unsigned char a, unsigned char b) { return abs(int(a) - int(b)) < 2; }
__device__ inline bool agreesNeighbour(unsigned char a, unsigned char b) { return abs(int(a) - int(b)) <= 1; }
__device__ inline bool agreesStrict(unsigned char a, unsigned char b) { return agrees(a, b); }

// Float disparities: valid when greater than 0. In the left check a NaN
// difference lets the pixel stay; in the right check it rejects it.
__device__ inline bool valid(float v) { return v > 0.0f; }
__device__ inline bool agrees(float a, float b) { return !(fabsf(a - b) > 1.0f); }
__device__ inline bool agreesNeighbour(float a, float b) { return !(fabsf(a - b) > 1.5f); }
__device__ inline bool agreesStrict(float a, float b) { return fabsf(a - b) <= 1.0f; }

template <typename T>
__global__ void leftRightCheck_kernel(const T* leftBefore, T* left, const T* right, int width, int height) {
    const PixelIndex px = pixelIndex();
    if (px.x >= width || px.y >= height) return;
    const int x = px.x;
    const size_t row = linearIndex(0, px.y, width);
    const T d = leftBefore[row + x];
    if (valid(d)) {
        // Partner column x - d, rounded half away from zero.
        const float t = static_cast<float>(x) - static_cast<float>(d);
        const int p = t > 0.0f ? gpu::float2int_rz(t + 0.5f) : -gpu::float2int_rz(-t + 0.5f);
        if (p >= 0 && p < width && agrees(right[row + p], d)) return;
    }
    // Second chance through the right neighbour's match.
    if (x < width - 1) {
        const T n = leftBefore[row + x + 1];
        if (valid(n)) {
            const float t = static_cast<float>(x) - static_cast<float>(n);
            const int q = t > 1.0f ? gpu::float2int_rz(t + 1.5f) : -gpu::float2int_rz(-t - 0.5f);
            if (q >= 0 && q < width && agreesNeighbour(right[row + q], n)) return;
        }
    }
    left[row + x] = T(0);
}

template <typename T>
__global__ void rightLeftCheck_kernel(const T* left, T* right, int width, int height) {
    const PixelIndex px = pixelIndex();
    if (px.x >= width || px.y >= height) return;
    const size_t row = linearIndex(0, px.y, width);
    const T d = right[row + px.x];
    if (valid(d)) {
        const int p = gpu::float2int_rz(static_cast<float>(px.x) + static_cast<float>(d) + 0.5f);
        if (p >= 0 && p < width && agreesStrict(left[row + p], d)) return;
    }
    right[row + px.x] = T(0);
}

template <typename T>
void check(T* left, T* right, int width, int height, bool checkLeft) {
    if (width <= 0 || height <= 0) return;
    if (!checkLeft) {
        launch2d(rightLeftCheck_kernel<T>, width, height, static_cast<const T*>(left), right, width, height);
        return;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(T);
    T* before = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&before), bytes) != cudaSuccess) return;
    if (cudaMemcpyAsync(before, left, bytes, cudaMemcpyDeviceToDevice, cudaStream_t(0)) == cudaSuccess)
        launch2d(leftRightCheck_kernel<T>, width, height, static_cast<const T*>(before), left,
                 static_cast<const T*>(right), width, height);
    cudaFree(before);
}

}  // namespace

void DepthCoreCUDAUtils::leftRightCheck_8uc1(unsigned char* left, unsigned char* right, int width, int height,
                                             bool checkLeft) {
    check(left, right, width, height, checkLeft);
}

void DepthCoreCUDAUtils::leftRightCheck_32fc1(float* left, float* right, int width, int height, bool checkLeft) {
    check(left, right, width, height, checkLeft);
}

}  // namespace depth
}  // namespace kav
