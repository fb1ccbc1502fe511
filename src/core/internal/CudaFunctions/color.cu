// Colour conversion and channel handling: grey conversion, grey expansion,
// BGR/RGBA reordering, channel swapping, adding, extracting and joining
// channels.
#include "kav/cuda_functions.h"
#include "kav/gpu/image_launch.cuh"
#include "npp.h"
#include "npp_arguments.h"
#include "npp_reference/color_conversion.h"

namespace kav {

using gpu::launch2d;
using gpu::linearIndex;
using gpu::pixelIndex;
using cudafunctions::roiOf;
using cudafunctions::stepOf;

namespace {

using npp_reference::kGrayWeightsBgr;
using npp_reference::kGrayWeightsRgb;

__global__ void gray2gray_kernel(const unsigned char* src, unsigned char* dst, int width, int height,
                                 int dstChannels) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char g = src[i];
    unsigned char* d = dst + i * dstChannels;
    d[0] = g;
    d[1] = g;
    d[2] = g;
    if (dstChannels == 4) d[3] = 255;
}

__global__ void color2color_kernel(const unsigned char* src, unsigned char* dst, int width, int height,
                                   int srcChannels, int dstChannels, bool swap) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char* s = src + i * srcChannels;
    unsigned char* d = dst + i * dstChannels;
    const unsigned char s0 = s[0];
    const unsigned char s2 = s[2];
    d[0] = swap ? s2 : s0;
    d[1] = s[1];
    d[2] = swap ? s0 : s2;
    if (dstChannels == 4) d[3] = srcChannels == 3 ? 255 : s[3];
}

template <class T>
__global__ void addChannel_kernel(const T* src, T* dst, int width, int height, int srcChannels, int dstChannels,
                                  T value) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const T* s = src + i * srcChannels;
    T* d = dst + i * dstChannels;
    int c = 0;
    for (; c < srcChannels; ++c) d[c] = s[c];
    for (; c < dstChannels; ++c) d[c] = value;
}

template <class T>
__global__ void getChannel_kernel(const T* src, T* dst, int width, int height, int channels, int index) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    dst[i] = src[i * channels + index];
}

template <class T>
__global__ void addChannel_2src_kernel(const T* src1, const T* src2, T* dst, int width, int height, int channels1,
                                       int channels2) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    T* d = dst + i * (channels1 + channels2);
    for (int k = 0; k < channels1; ++k) d[k] = src1[i * channels1 + k];
    for (int k = 0; k < channels2; ++k) d[channels1 + k] = src2[i * channels2 + k];
}

template <class T>
void addChannel(const T* src, T* dst, int width, int height, int srcChannels, int dstChannels, T value) {
    if (dstChannels <= srcChannels) return;  // nothing to add: the destination is left untouched
    launch2d(addChannel_kernel<T>, width, height, src, dst, width, height, srcChannels, dstChannels, value);
}

}  // namespace

NppStatus CudaFunctions::bgr2gray_8uc3_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    return nppiColorToGray_8u_C3C1R(src, stepOf<Npp8u>(width, 3), dst, stepOf<Npp8u>(width), roiOf(width, height),
                                    kGrayWeightsBgr);
}

NppStatus CudaFunctions::rgb2gray_8uc3_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    return nppiColorToGray_8u_C3C1R(src, stepOf<Npp8u>(width, 3), dst, stepOf<Npp8u>(width), roiOf(width, height),
                                    kGrayWeightsRgb);
}

NppStatus CudaFunctions::bgra2gray_8uc4_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    return nppiColorToGray_8u_C4C1R(src, stepOf<Npp8u>(width, 4), dst, stepOf<Npp8u>(width), roiOf(width, height),
                                    kGrayWeightsBgr);
}

NppStatus CudaFunctions::rgba2gray_8uc4_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    return nppiColorToGray_8u_C4C1R(src, stepOf<Npp8u>(width, 4), dst, stepOf<Npp8u>(width), roiOf(width, height),
                                    kGrayWeightsRgb);
}

void CudaFunctions::gray2gray_8uc1_8uc3(const unsigned char* src, unsigned char* dst, int width, int height) {
    launch2d(gray2gray_kernel, width, height, src, dst, width, height, 3);
}

void CudaFunctions::gray2gray_8uc1_8uc4(const unsigned char* src, unsigned char* dst, int width, int height) {
    launch2d(gray2gray_kernel, width, height, src, dst, width, height, 4);
}

void CudaFunctions::bgr2rgba_8uc3_8uc4(const unsigned char* src, unsigned char* dst, int width, int height) {
    launch2d(color2color_kernel, width, height, src, dst, width, height, 3, 4, true);
}

void CudaFunctions::rgba2bgr_8uc4_8uc3(const unsigned char* src, unsigned char* dst, int width, int height) {
    launch2d(color2color_kernel, width, height, src, dst, width, height, 4, 3, true);
}

NppStatus CudaFunctions::swapChannels_8uc3(const unsigned char* src, unsigned char* dst, int width, int height,
                                           const int* order) {
    return nppiSwapChannels_8u_C3R(src, stepOf<Npp8u>(width, 3), dst, stepOf<Npp8u>(width, 3), roiOf(width, height),
                                   order);
}

NppStatus CudaFunctions::swapChannels_8uc4(const unsigned char* src, unsigned char* dst, int width, int height,
                                           const int* order) {
    return nppiSwapChannels_8u_C4R(src, stepOf<Npp8u>(width, 4), dst, stepOf<Npp8u>(width, 4), roiOf(width, height),
                                   order);
}

void CudaFunctions::addChannel_8u(const unsigned char* src, unsigned char* dst, int width, int height,
                                  int srcChannels, int dstChannels, unsigned char value) {
    addChannel(src, dst, width, height, srcChannels, dstChannels, value);
}

void CudaFunctions::addChannel_32f(const float* src, float* dst, int width, int height, int srcChannels,
                                   int dstChannels, float value) {
    addChannel(src, dst, width, height, srcChannels, dstChannels, value);
}

void CudaFunctions::getChannel_8u(const unsigned char* src, unsigned char* dst, int width, int height, int channels,
                                  int index) {
    launch2d(getChannel_kernel<unsigned char>, width, height, src, dst, width, height, channels, index);
}

void CudaFunctions::getChannel_32f(const float* src, float* dst, int width, int height, int channels, int index) {
    launch2d(getChannel_kernel<float>, width, height, src, dst, width, height, channels, index);
}

void CudaFunctions::addChannel_8u(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                  int width, int height, int channels1, int channels2) {
    launch2d(addChannel_2src_kernel<unsigned char>, width, height, src1, src2, dst, width, height, channels1,
             channels2);
}

void CudaFunctions::addChannel_32f(const float* src1, const float* src2, float* dst, int width, int height,
                                   int channels1, int channels2) {
    launch2d(addChannel_2src_kernel<float>, width, height, src1, src2, dst, width, height, channels1, channels2);
}

}  // namespace kav
