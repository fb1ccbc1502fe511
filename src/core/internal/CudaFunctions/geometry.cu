// Geometry: resize, remap, warps and mirror on NPP; cutting, splitting and
// joining side-by-side pairs with own kernels.
#include <cmath>

#include "kav/cuda_functions.h"
#include "kav/gpu/image_launch.cuh"
#include "npp.h"
#include "npp_arguments.h"

namespace kav {

using gpu::launch2d;
using gpu::linearIndex;
using gpu::pixelIndex;
using cudafunctions::roiOf;
using cudafunctions::stepOf;

namespace {

NppiRect wholeImage(int width, int height) { return NppiRect{0, 0, width, height}; }

// --- own kernels ------------------------------------------------------------------

template <class T>
__global__ void getPart_kernel(const T* src, T* dst, int srcWidth, int srcHeight, int x0, int y0, int width,
                               int height, int channels) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height || p.y >= srcHeight - y0 || p.x >= srcWidth - x0) return;
    const T* s = src + linearIndex(x0 + p.x, y0 + p.y, srcWidth) * channels;
    T* d = dst + linearIndex(p.x, p.y, width) * channels;
    for (int c = 0; c < channels; ++c) d[c] = s[c];
}

// width is the side-by-side width; one thread per pixel of the half width.
__global__ void split_kernel(const unsigned char* src, unsigned char* left, unsigned char* right, int width,
                             int height, int channels) {
    const auto p = pixelIndex();
    const int half = width / 2;
    if (p.x >= half || p.y >= height) return;
    const size_t rowStart = static_cast<size_t>(p.y) * width;  // (y x W) / 2 below is exact for even W
    const unsigned char* s = src + (rowStart + p.x) * channels;
    const size_t o = (rowStart / 2 + p.x) * channels;
    for (int c = 0; c < channels; ++c) {
        left[o + c] = s[c];
        right[o + c] = s[static_cast<size_t>(half) * channels + c];
    }
}

// width is the width of one eye.
__global__ void combine_kernel(const unsigned char* left, const unsigned char* right, unsigned char* dst, int width,
                               int height, int channels) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width) * channels;
    unsigned char* d = dst + (static_cast<size_t>(2) * p.y * width + p.x) * channels;
    for (int c = 0; c < channels; ++c) {
        d[c] = left[i + c];
        d[static_cast<size_t>(width) * channels + c] = right[i + c];
    }
}

template <class T>
void getPart(const T* src, T* dst, int srcWidth, int srcHeight, int x, int y, int width, int height, int channels) {
    if (x < 0 || y < 0) return;  // no pixel left of or above the source
    launch2d(getPart_kernel<T>, width, height, src, dst, srcWidth, srcHeight, x, y, width, height, channels);
}

}  // namespace

#define KAV_RESIZE(T, NAME, TYPE, N)                                                                            \
    NppStatus CudaFunctions::resize_##NAME(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth,    \
                                           int dstHeight, int interpolation) {                                 \
        return nppiResizeSqrPixel_##TYPE##_C##N##R(                                                            \
            src, roiOf(srcWidth, srcHeight), stepOf<T>(srcWidth, N), wholeImage(srcWidth, srcHeight), dst,     \
            stepOf<T>(dstWidth, N), wholeImage(dstWidth, dstHeight),                                           \
            static_cast<double>(dstWidth) / static_cast<double>(srcWidth),                                     \
            static_cast<double>(dstHeight) / static_cast<double>(srcHeight), 0.0, 0.0, interpolation);         \
    }
KAV_RESIZE(unsigned char, 8uc1, 8u, 1)
KAV_RESIZE(unsigned char, 8uc3, 8u, 3)
KAV_RESIZE(unsigned char, 8uc4, 8u, 4)
KAV_RESIZE(unsigned short, 16uc1, 16u, 1)
KAV_RESIZE(unsigned short, 16uc3, 16u, 3)
KAV_RESIZE(unsigned short, 16uc4, 16u, 4)
KAV_RESIZE(float, 32fc1, 32f, 1)
KAV_RESIZE(float, 32fc3, 32f, 3)
KAV_RESIZE(float, 32fc4, 32f, 4)
#undef KAV_RESIZE

#define KAV_REMAP(N)                                                                                           \
    NppStatus CudaFunctions::remap_8uc##N(const unsigned char* src, unsigned char* dst, const float* mapX,    \
                                          const float* mapY, int width, int height, int interpolation) {     \
        return nppiRemap_8u_C##N##R(src, roiOf(width, height), stepOf<Npp8u>(width, N), wholeImage(width, height), \
                                    mapX, stepOf<float>(width), mapY, stepOf<float>(width), dst,             \
                                    stepOf<Npp8u>(width, N), roiOf(width, height), interpolation);           \
    }
KAV_REMAP(1)
KAV_REMAP(3)
KAV_REMAP(4)
#undef KAV_REMAP

void CudaFunctions::getAffineTransformCoefficients(double coeffs[2][3], double centerX, double centerY, double angle,
                                                   double scale, double shiftX, double shiftY) {
    const double a = scale * std::cos(angle), b = scale * std::sin(angle);
    coeffs[0][0] = a;
    coeffs[0][1] = b;
    coeffs[0][2] = (1.0 - a) * centerX - b * centerY + shiftX;
    coeffs[1][0] = -b;
    coeffs[1][1] = a;
    coeffs[1][2] = b * centerX + (1.0 - a) * centerY + shiftY;
}

#define KAV_WARP(T, NAME, TYPE, N)                                                                              \
    NppStatus CudaFunctions::warpAffine_##NAME(const T* src, T* dst, const double coeffs[2][3], int width,     \
                                               int height, int interpolation) {                                \
        return warpAffine_##NAME(src, dst, coeffs, width, height, width, height, interpolation);               \
    }                                                                                                          \
    NppStatus CudaFunctions::warpAffine_##NAME(const T* src, T* dst, const double coeffs[2][3], int srcWidth,  \
                                               int srcHeight, int dstWidth, int dstHeight, int interpolation) { \
        return nppiWarpAffine_##TYPE##_C##N##R(src, roiOf(srcWidth, srcHeight), stepOf<T>(srcWidth, N),        \
                                               wholeImage(srcWidth, srcHeight), dst, stepOf<T>(dstWidth, N),   \
                                               wholeImage(dstWidth, dstHeight), coeffs, interpolation);        \
    }                                                                                                          \
    NppStatus CudaFunctions::mirror_##NAME(const T* src, T* dst, int width, int height, int axis) {            \
        return nppiMirror_##TYPE##_C##N##R(src, stepOf<T>(width, N), dst, stepOf<T>(width, N),                 \
                                           roiOf(width, height), static_cast<NppiAxis>(axis));                 \
    }                                                                                                          \
    NppStatus CudaFunctions::mirror_self_##NAME(T* data, int width, int height, int axis) {                    \
        return nppiMirror_##TYPE##_C##N##IR(data, stepOf<T>(width, N), roiOf(width, height),                   \
                                            static_cast<NppiAxis>(axis));                                      \
    }                                                                                                          \
    void CudaFunctions::getPart_##NAME(const T* src, T* dst, int srcWidth, int srcHeight, int x, int y,        \
                                       int width, int height) {                                                \
        getPart(src, dst, srcWidth, srcHeight, x, y, width, height, N);                                        \
    }
KAV_WARP(unsigned char, 8uc1, 8u, 1)
KAV_WARP(unsigned char, 8uc3, 8u, 3)
KAV_WARP(unsigned char, 8uc4, 8u, 4)
KAV_WARP(float, 32fc1, 32f, 1)
KAV_WARP(float, 32fc3, 32f, 3)
KAV_WARP(float, 32fc4, 32f, 4)
#undef KAV_WARP

#define KAV_PERSPECTIVE(N)                                                                                     \
    NppStatus CudaFunctions::warpPerspective_8uc##N(const unsigned char* src, unsigned char* dst,             \
                                                    const double coeffs[3][3], int width, int height,         \
                                                    int interpolation) {                                      \
        return nppiWarpPerspective_8u_C##N##R(src, roiOf(width, height), stepOf<Npp8u>(width, N),              \
                                              wholeImage(width, height), dst, stepOf<Npp8u>(width, N),         \
                                              wholeImage(width, height), coeffs, interpolation);               \
    }
KAV_PERSPECTIVE(1)
KAV_PERSPECTIVE(3)
KAV_PERSPECTIVE(4)
#undef KAV_PERSPECTIVE

#define KAV_SPLIT_COMBINE(N)                                                                                   \
    void CudaFunctions::split_8uc##N(const unsigned char* src, unsigned char* left, unsigned char* right,     \
                                     int width, int height) {                                                 \
        launch2d(split_kernel, width / 2, height, src, left, right, width, height, N);                        \
    }                                                                                                         \
    void CudaFunctions::combine_8uc##N(const unsigned char* left, const unsigned char* right, unsigned char* dst, \
                                       int width, int height) {                                               \
        launch2d(combine_kernel, width, height, left, right, dst, width, height, N);                          \
    }
KAV_SPLIT_COMBINE(1)
KAV_SPLIT_COMBINE(3)
KAV_SPLIT_COMBINE(4)
#undef KAV_SPLIT_COMBINE

}  // namespace kav
