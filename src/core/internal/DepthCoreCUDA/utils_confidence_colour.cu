// Per-pixel confidence filters and weighting, the brightness curve and the
// colour ramps of the depth views.
#include <algorithm>

#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

template <typename TConf>
__global__ void confidenceFilter_kernel(const float* src, float* dst, const TConf* confidence, TConf threshold,
                                        int width, int height, float fillValue) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    dst[i] = confidence[i] >= threshold ? src[i] : fillValue;
}

__global__ void weightConfidence_kernel(const float* confidence, const float* weight, float* dst, int width,
                                        int height) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float c = confidence[i];
    const float w = weight[i];
    float r;
    if (w > 0.8f)
        r = c < 0.1f ? 0.0f : w * c;
    else
        r = c > 0.0f ? fmaf(0.75f, c, 0.25f) : c;
    dst[i] = r;
}

__global__ void brightness_kernel(const unsigned char* src, unsigned char* dst, int width, int height) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float v = static_cast<float>(src[i]);
    const float r = v < 31.0f ? v * 2.7f : fmaf(81.2f, logf(v), -194.9f);
    dst[i] = truncateToByte(r);
}

// Slope/offset pairs of the ramp, computed once per call on the host.
struct Ramp {
    float min, max, mid;
    float s0, o0, s2, o2, s1up, o1up, s1down, o1down;
};

Ramp makeRamp(float minValue, float maxValue, float a, float b) {
    Ramp r;
    const float D = maxValue - minValue;
    const float lo = std::min(a, b), hi = std::max(a, b);
    r.min = minValue;
    r.max = maxValue;
    r.mid = (minValue + maxValue) * 0.5f;
    r.s0 = (b - a) / D;
    r.o0 = (maxValue * a - minValue * b) / D;
    r.s2 = (a - b) / D;
    r.o2 = (maxValue * b - minValue * a) / D;
    r.s1up = 2.0f * (hi - lo) / D;
    r.o1up = (maxValue * lo + minValue * lo - 2.0f * minValue * hi) / D;
    r.s1down = -2.0f * (hi - lo) / D;
    r.o1down = (2.0f * maxValue * hi - maxValue * lo - minValue * lo) / D;
    return r;
}

__device__ inline void store(unsigned char* out, float v) { *out = truncateToByte(v); }
__device__ inline void store(float* out, float v) { *out = v; }

template <typename TIn, typename TOut>
__global__ void depthColorDisplay_kernel(const TIn* src, TOut* dst, int width, int height, Ramp ramp) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float v = static_cast<float>(src[i]);
    TOut* out = dst + 4 * i;
    if (v == 0.0f || !(v >= ramp.min && v <= ramp.max)) {
        out[0] = out[1] = out[2] = TOut(0);
    } else {
        store(out, fmaf(v, ramp.s0, ramp.o0));
        store(out + 1, v < ramp.mid ? fmaf(v, ramp.s1up, ramp.o1up) : fmaf(v, ramp.s1down, ramp.o1down));
        store(out + 2, fmaf(v, ramp.s2, ramp.o2));
    }
    out[3] = TOut(255);
}

template <typename TIn, typename TOut, typename TBound, typename TColour>
void colourRamp(const TIn* src, TOut* dst, int width, int height, TBound minValue, TBound maxValue,
                TColour colorA, TColour colorB) {
    if (maxValue == minValue) return;
    const Ramp ramp = makeRamp(static_cast<float>(minValue), static_cast<float>(maxValue),
                               static_cast<float>(colorA), static_cast<float>(colorB));
    launch2d(depthColorDisplay_kernel<TIn, TOut>, width, height, src, dst, width, height, ramp);
}

}  // namespace

void DepthCoreCUDAUtils::confidenceFilter_32fc1_8uc1(const float* src, float* dst, const unsigned char* confidence,
                                                     unsigned char threshold, int width, int height,
                                                     float fillValue) {
    launch2d(confidenceFilter_kernel<unsigned char>, width, height, src, dst, confidence, threshold, width, height,
             fillValue);
}

void DepthCoreCUDAUtils::confidenceFilter_32fc1(const float* src, float* dst, const float* confidence,
                                                float threshold, int width, int height, float fillValue) {
    launch2d(confidenceFilter_kernel<float>, width, height, src, dst, confidence, threshold, width, height,
             fillValue);
}

void DepthCoreCUDAUtils::weightConfidence_32fc1(const float* confidence, const float* weight, float* dst,
                                                int width, int height) {
    launch2d(weightConfidence_kernel, width, height, confidence, weight, dst, width, height);
}

void DepthCoreCUDAUtils::brightness_8uc1(const unsigned char* src, unsigned char* dst, int width, int height) {
    launch2d(brightness_kernel, width, height, src, dst, width, height);
}

void DepthCoreCUDAUtils::depthColorDisplay_8uc1_8uc4(const unsigned char* src, unsigned char* dst, int width,
                                                     int height, unsigned char minValue, unsigned char maxValue,
                                                     unsigned char colorA, unsigned char colorB) {
    colourRamp(src, dst, width, height, minValue, maxValue, colorA, colorB);
}

void DepthCoreCUDAUtils::depthColorDisplay_8uc1_32fc4(const unsigned char* src, float* dst, int width, int height,
                                                      unsigned char minValue, unsigned char maxValue,
                                                      float colorA, float colorB) {
    colourRamp(src, dst, width, height, minValue, maxValue, colorA, colorB);
}

void DepthCoreCUDAUtils::depthColorDisplay_32fc1_8uc4(const float* src, unsigned char* dst, int width,
                                                      int height, float minValue, float maxValue,
                                                      unsigned char colorA, unsigned char colorB) {
    colourRamp(src, dst, width, height, minValue, maxValue, colorA, colorB);
}

void DepthCoreCUDAUtils::depthColorDisplay_32fc1_32fc4(const float* src, float* dst, int width, int height,
                                                       float minValue, float maxValue, float colorA,
                                                       float colorB) {
    colourRamp(src, dst, width, height, minValue, maxValue, colorA, colorB);
}

}  // namespace depth
}  // namespace kav
