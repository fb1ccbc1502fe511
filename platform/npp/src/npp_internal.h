// Helpers shared by the kernels of our NPP layer: argument checks, row
// addressing, rounding and saturation, and the launch geometry.
#pragma once

#include <cuda_runtime.h>

#include <cmath>
#include <cstdint>

#include "kav/gpu/launch.cuh"
#include "nppdefs.h"

namespace kav_npp {

// --- argument checks (host) -------------------------------------------------

inline bool badRoi(NppiSize roi) { return roi.width <= 0 || roi.height <= 0; }

inline bool badStep(int step, NppiSize roi, int pixelBytes) {
    return step <= 0 || static_cast<int64_t>(step) < static_cast<int64_t>(roi.width) * pixelBytes;
}

// One image argument: pointer, step and bytes per pixel.
struct ImageArg {
    const void* ptr;
    int step;
    int pixelBytes;
};

// The common checks in NPP's order: null pointers, ROI size, steps.
template <int N>
inline NppStatus checkImages(const ImageArg (&images)[N], NppiSize roi) {
    for (const ImageArg& a : images)
        if (a.ptr == nullptr) return NPP_NULL_POINTER_ERROR;
    if (badRoi(roi)) return NPP_SIZE_ERROR;
    for (const ImageArg& a : images)
        if (badStep(a.step, roi, a.pixelBytes)) return NPP_STEP_ERROR;
    return NPP_NO_ERROR;
}

// --- addressing and arithmetic (host and device) ----------------------------

template <typename T>
__host__ __device__ inline T* rowOf(T* base, int step, int y) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + static_cast<ptrdiff_t>(step) * y);
}
template <typename T>
__host__ __device__ inline const T* rowOf(const T* base, int step, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(base) + static_cast<ptrdiff_t>(step) * y);
}

template <typename T>
struct Limits;
template <>
struct Limits<Npp8u> {
    static constexpr double max = 255.0;
};
template <>
struct Limits<Npp16u> {
    static constexpr double max = 65535.0;
};

// Already rounded (or any) double to an unsigned integer type: NaN and
// values below 0 give 0, values above the range its maximum.
template <typename T>
__host__ __device__ inline T saturateUnsigned(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= Limits<T>::max) return static_cast<T>(Limits<T>::max);
    return static_cast<T>(v);
}

// Integer result scaling: r x 2^-scale, to nearest with ties away from
// zero, saturated.
template <typename T>
__host__ __device__ inline T scaleRoundSaturate(double r, int scale) {
    return saturateUnsigned<T>(::round(::ldexp(r, -scale)));
}

__host__ __device__ inline float roundWithMode(float v, NppRoundMode mode) {
    if (mode == NPP_RND_NEAR) return ::rintf(v);
    if (mode == NPP_RND_ZERO) return ::truncf(v);
    return ::roundf(v);
}

inline bool supportedRoundMode(NppRoundMode mode) {
    return mode == NPP_RND_NEAR || mode == NPP_RND_FINANCIAL || mode == NPP_RND_ZERO;
}

// --- launch geometry ---------------------------------------------------------

constexpr int kBlockX = 32;
constexpr int kBlockY = 8;

inline dim3 imageBlock() { return dim3(kBlockX, kBlockY, 1); }
inline dim3 imageGrid(NppiSize roi) {
    return dim3(static_cast<unsigned>((roi.width + kBlockX - 1) / kBlockX),
                static_cast<unsigned>((roi.height + kBlockY - 1) / kBlockY), 1);
}

constexpr int kLinearBlock = 256;
inline dim3 linearGrid(int64_t n) { return dim3(static_cast<unsigned>((n + kLinearBlock - 1) / kLinearBlock), 1, 1); }

// --- generic per-pixel kernels ------------------------------------------------

// dst(x, y) = op(src(x, y)) over a one-channel ROI.
template <typename TIn, typename TOut, typename Op>
__global__ void mapKernel(const TIn* src, int srcStep, TOut* dst, int dstStep, int width, int height, Op op) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    rowOf(dst, dstStep, y)[x] = op(rowOf(src, srcStep, y)[x]);
}

template <typename TIn, typename TOut, typename Op>
inline NppStatus launchMap(const TIn* src, int srcStep, TOut* dst, int dstStep, NppiSize roi, Op op) {
    const ImageArg images[] = {{src, srcStep, sizeof(TIn)}, {dst, dstStep, sizeof(TOut)}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    kav::gpu::launch(mapKernel<TIn, TOut, Op>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, srcStep, dst,
                     dstStep, roi.width, roi.height, op);
    return NPP_NO_ERROR;
}

}  // namespace kav_npp
