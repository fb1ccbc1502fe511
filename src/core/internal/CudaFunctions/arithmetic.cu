// Per-pixel arithmetic, logic, thresholds, conversions and range
// normalisation on one-channel device images.
#include "kav/cuda_functions.h"
#include "kav/gpu/normalize_map.h"
#include "kav/gpu/image_launch.cuh"
#include "npp_arguments.h"
#include "npp.h"

namespace kav {

using gpu::launch2d;
using gpu::linearIndex;
using gpu::pixelIndex;
using cudafunctions::roiOf;
using cudafunctions::signalLength;
using cudafunctions::stepOf;
using gpu::truncateToByte;

namespace {

// --- kernels ---------------------------------------------------------------

template <class T>
__global__ void multiple_2array_kernel(const T* a, const T* b, T* dst, int width, int height) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    dst[i] = static_cast<T>(a[i] * b[i]);  // bytes keep the low 8 bits of the product
}

__global__ void multiple_float_kernel(const unsigned char* src, unsigned char* dst, float factor, int width,
                                      int height) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    float v = static_cast<float>(src[i]) * factor;
    if (v > 255.0f) v = 255.0f;
    dst[i] = truncateToByte(v);
}

__global__ void inverse_8u_kernel(const unsigned char* src, unsigned char* dst, int width, int height) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    dst[i] = static_cast<unsigned char>(~src[i]);
}

template <class T>
__global__ void normalize_8uc1_kernel(const T* src, unsigned char* dst, int width, int height, T min, T max,
                                      unsigned char outMin, unsigned char outMax, gpu::NormalizeMap map) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const T v = src[i];
    if (v < min)
        dst[i] = outMin;
    else if (v > max)
        dst[i] = outMax;
    else
        dst[i] = truncateToByte(gpu::mapValue(static_cast<float>(v), map));
}

__global__ void normalize_32fc1_kernel(const float* src, float* dst, int width, int height, float min, float max,
                                       float outMin, float outMax, gpu::NormalizeMap map) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float v = src[i];
    if (v < min)
        dst[i] = outMin;
    else if (v > max)
        dst[i] = outMax;
    else
        dst[i] = gpu::mapValue(v, map);
}

template <class T>
void normalizeTo8u(const T* src, unsigned char* dst, int width, int height, T min, T max, unsigned char outMin,
                   unsigned char outMax) {
    const gpu::NormalizeMap map = gpu::normalizeMap(static_cast<float>(min), static_cast<float>(max),
                                          static_cast<float>(outMin), static_cast<float>(outMax));
    launch2d(normalize_8uc1_kernel<T>, width, height, src, dst, width, height, min, max, outMin, outMax, map);
}

}  // namespace

// --- arithmetic with a constant (NPP) ------------------------------------------

#define KAV_CUDA_CONSTANT_OPS(NAME, NPPNAME)                                                                      \
    NppStatus CudaFunctions::NAME##_8uc1(const unsigned char* src, unsigned char* dst, unsigned char value,       \
                                         int width, int height, int scale) {                                      \
        return nppi##NPPNAME##_8u_C1RSfs(src, stepOf<Npp8u>(width), value, dst, stepOf<Npp8u>(width),             \
                                         roiOf(width, height), scale);                                            \
    }                                                                                                             \
    NppStatus CudaFunctions::NAME##_self_8uc1(unsigned char* data, unsigned char value, int width, int height,    \
                                              int scale) {                                                        \
        return nppi##NPPNAME##_8u_C1IRSfs(value, data, stepOf<Npp8u>(width), roiOf(width, height), scale);       \
    }                                                                                                             \
    NppStatus CudaFunctions::NAME##_16uc1(const unsigned short* src, unsigned short* dst, unsigned short value,   \
                                          int width, int height, int scale) {                                     \
        return nppi##NPPNAME##_16u_C1RSfs(src, stepOf<Npp16u>(width), value, dst, stepOf<Npp16u>(width),         \
                                          roiOf(width, height), scale);                                           \
    }                                                                                                             \
    NppStatus CudaFunctions::NAME##_self_16uc1(unsigned short* data, unsigned short value, int width, int height, \
                                               int scale) {                                                       \
        return nppi##NPPNAME##_16u_C1IRSfs(value, data, stepOf<Npp16u>(width), roiOf(width, height), scale);     \
    }                                                                                                             \
    NppStatus CudaFunctions::NAME##_32fc1(const float* src, float* dst, float value, int width, int height) {    \
        return nppi##NPPNAME##_32f_C1R(src, stepOf<Npp32f>(width), value, dst, stepOf<Npp32f>(width),            \
                                       roiOf(width, height));                                                     \
    }                                                                                                             \
    NppStatus CudaFunctions::NAME##_self_32fc1(float* data, float value, int width, int height) {                \
        return nppi##NPPNAME##_32f_C1IR(value, data, stepOf<Npp32f>(width), roiOf(width, height));               \
    }

KAV_CUDA_CONSTANT_OPS(add, AddC)
KAV_CUDA_CONSTANT_OPS(sub, SubC)
KAV_CUDA_CONSTANT_OPS(multiple, MulC)
KAV_CUDA_CONSTANT_OPS(divide, DivC)

#undef KAV_CUDA_CONSTANT_OPS

// --- logarithm (NPP) -------------------------------------------------------------

NppStatus CudaFunctions::ln_8uc1(const unsigned char* src, unsigned char* dst, int width, int height, int scale) {
    return nppiLn_8u_C1RSfs(src, stepOf<Npp8u>(width), dst, stepOf<Npp8u>(width), roiOf(width, height), scale);
}
NppStatus CudaFunctions::ln_self_8uc1(unsigned char* data, int width, int height, int scale) {
    return nppiLn_8u_C1IRSfs(data, stepOf<Npp8u>(width), roiOf(width, height), scale);
}
NppStatus CudaFunctions::ln_16uc1(const unsigned short* src, unsigned short* dst, int width, int height,
                                  int scale) {
    return nppiLn_16u_C1RSfs(src, stepOf<Npp16u>(width), dst, stepOf<Npp16u>(width), roiOf(width, height), scale);
}
NppStatus CudaFunctions::ln_self_16uc1(unsigned short* data, int width, int height, int scale) {
    return nppiLn_16u_C1IRSfs(data, stepOf<Npp16u>(width), roiOf(width, height), scale);
}
NppStatus CudaFunctions::ln_32fc1(const float* src, float* dst, int width, int height) {
    return nppiLn_32f_C1R(src, stepOf<Npp32f>(width), dst, stepOf<Npp32f>(width), roiOf(width, height));
}
NppStatus CudaFunctions::ln_self_32fc1(float* data, int width, int height) {
    return nppiLn_32f_C1IR(data, stepOf<Npp32f>(width), roiOf(width, height));
}

// --- own per-pixel kernels --------------------------------------------------------

void CudaFunctions::multiple_8uc1(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width,
                                  int height) {
    launch2d(multiple_2array_kernel<unsigned char>, width, height, a, b, dst, width, height);
}

void CudaFunctions::multiple_32fc1(const float* a, const float* b, float* dst, int width, int height) {
    launch2d(multiple_2array_kernel<float>, width, height, a, b, dst, width, height);
}

void CudaFunctions::multiple_8uc1(const unsigned char* src, unsigned char* dst, float factor, int width,
                                  int height) {
    launch2d(multiple_float_kernel, width, height, src, dst, factor, width, height);
}

void CudaFunctions::inverse_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    launch2d(inverse_8u_kernel, width, height, src, dst, width, height);
}

// --- logic and thresholds (NPP) -----------------------------------------------------

NppStatus CudaFunctions::bitwise_and_8uc1(const unsigned char* a, const unsigned char* b, unsigned char* dst,
                                          int width, int height) {
    return nppsAnd_8u(a, b, dst, signalLength(width, height));
}

NppStatus CudaFunctions::bitwise_not_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    return nppsNot_8u(src, dst, signalLength(width, height));
}

NppStatus CudaFunctions::threshold_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                        unsigned char threshold, int comparison) {
    return nppiThreshold_8u_C1R(src, stepOf<Npp8u>(width), dst, stepOf<Npp8u>(width), roiOf(width, height),
                                threshold, static_cast<NppCmpOp>(comparison));
}

NppStatus CudaFunctions::threshold_32fc1(const float* src, float* dst, int width, int height, float threshold,
                                         int comparison) {
    return nppiThreshold_32f_C1R(src, stepOf<Npp32f>(width), dst, stepOf<Npp32f>(width), roiOf(width, height),
                                 threshold, static_cast<NppCmpOp>(comparison));
}

// --- conversions (NPP) ------------------------------------------------------------------

NppStatus CudaFunctions::convert_32fc1_8uc1(const float* src, unsigned char* dst, int width, int height) {
    return nppiConvert_32f8u_C1R(src, stepOf<Npp32f>(width), dst, stepOf<Npp8u>(width), roiOf(width, height),
                                 NPP_RND_FINANCIAL);
}

NppStatus CudaFunctions::convert_32fc1_16uc1(const float* src, unsigned short* dst, int width, int height) {
    return nppiConvert_32f16u_C1R(src, stepOf<Npp32f>(width), dst, stepOf<Npp16u>(width), roiOf(width, height),
                                  NPP_RND_FINANCIAL);
}

NppStatus CudaFunctions::convert_16uc1_8uc1(const unsigned short* src, unsigned char* dst, int width, int height) {
    return nppiConvert_16u8u_C1R(src, stepOf<Npp16u>(width), dst, stepOf<Npp8u>(width), roiOf(width, height));
}

NppStatus CudaFunctions::convert_8uc1_32fc1(const unsigned char* src, float* dst, int width, int height) {
    return nppiConvert_8u32f_C1R(src, stepOf<Npp8u>(width), dst, stepOf<Npp32f>(width), roiOf(width, height));
}

// --- normalisation --------------------------------------------------------------------

void CudaFunctions::normalize_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                   unsigned char min, unsigned char max, unsigned char outMin,
                                   unsigned char outMax) {
    normalizeTo8u(src, dst, width, height, min, max, outMin, outMax);
}

void CudaFunctions::normalize_32sc1_8uc1(const int* src, unsigned char* dst, int width, int height, int min,
                                         int max, unsigned char outMin, unsigned char outMax) {
    normalizeTo8u(src, dst, width, height, min, max, outMin, outMax);
}

void CudaFunctions::normalize_32fc1_8uc1(const float* src, unsigned char* dst, int width, int height, float min,
                                         float max, unsigned char outMin, unsigned char outMax) {
    normalizeTo8u(src, dst, width, height, min, max, outMin, outMax);
}

void CudaFunctions::normalize_32fc1(const float* src, float* dst, int width, int height, float min, float max,
                                    float outMin, float outMax) {
    launch2d(normalize_32fc1_kernel, width, height, src, dst, width, height, min, max, outMin, outMax,
             gpu::normalizeMap(min, max, outMin, outMax));
}

}  // namespace kav
