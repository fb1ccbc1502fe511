// Source sampling shared by the resize, remap and warp kernels: whether a
// position lies on the source ROI, nearest-neighbour and bilinear reads.
#pragma once

#include <algorithm>
#include <cmath>

#include "npp_internal.h"

namespace kav_npp {

// The source ROI after clipping to the image, with the image pointer.
template <typename T>
struct SourceRoi {
    const T* image;
    int step;
    int x, y, width, height;
};

// Clips oSrcROI to the image; false when nothing is left.
template <typename T>
inline bool clipSource(const T* src, NppiSize size, int step, NppiRect roi, SourceRoi<T>* out) {
    const int x0 = roi.x > 0 ? roi.x : 0;
    const int y0 = roi.y > 0 ? roi.y : 0;
    const long long x1 = std::min<long long>(static_cast<long long>(roi.x) + roi.width, size.width);
    const long long y1 = std::min<long long>(static_cast<long long>(roi.y) + roi.height, size.height);
    if (x1 <= x0 || y1 <= y0) return false;
    *out = SourceRoi<T>{src, step, x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return true;
}

template <typename T>
__host__ __device__ inline bool onRoi(const SourceRoi<T>& s, double sx, double sy) {
    return sx >= s.x - 0.5 && sx < s.x + s.width - 0.5 && sy >= s.y - 0.5 && sy < s.y + s.height - 0.5;
}

template <typename T>
__host__ __device__ inline T fromBlend(float v);
template <>
__host__ __device__ inline Npp8u fromBlend<Npp8u>(float v) {
    return saturateUnsigned<Npp8u>(static_cast<double>(::floorf(v + 0.5f)));
}
template <>
__host__ __device__ inline Npp16u fromBlend<Npp16u>(float v) {
    return saturateUnsigned<Npp16u>(static_cast<double>(::floorf(v + 0.5f)));
}
template <>
__host__ __device__ inline Npp32f fromBlend<Npp32f>(float v) {
    return v;
}

__host__ __device__ inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Writes the C channels sampled at (sx, sy) to out; false (out untouched)
// when the position is off the ROI. interpolation is NN or LINEAR.
template <typename T, int C>
__host__ __device__ inline bool sample(const SourceRoi<T>& s, double sx, double sy, int interpolation, T* out) {
    if (!onRoi(s, sx, sy)) return false;
    const int lastX = s.x + s.width - 1, lastY = s.y + s.height - 1;
    if (interpolation == NPPI_INTER_NN) {
        const int x = clampInt(static_cast<int>(::floor(sx + 0.5)), s.x, lastX);
        const int y = clampInt(static_cast<int>(::floor(sy + 0.5)), s.y, lastY);
        const T* p = rowOf(s.image, s.step, y) + x * C;
        for (int c = 0; c < C; ++c) out[c] = p[c];
        return true;
    }
    const double fx0 = ::floor(sx), fy0 = ::floor(sy);
    const float fx = static_cast<float>(sx - fx0), fy = static_cast<float>(sy - fy0);
    const int x0 = clampInt(static_cast<int>(fx0), s.x, lastX), x1 = clampInt(static_cast<int>(fx0) + 1, s.x, lastX);
    const int y0 = clampInt(static_cast<int>(fy0), s.y, lastY), y1 = clampInt(static_cast<int>(fy0) + 1, s.y, lastY);
    const T* r0 = rowOf(s.image, s.step, y0);
    const T* r1 = rowOf(s.image, s.step, y1);
    for (int c = 0; c < C; ++c) {
        const float top = (1.0f - fx) * static_cast<float>(r0[x0 * C + c]) + fx * static_cast<float>(r0[x1 * C + c]);
        const float bottom =
            (1.0f - fx) * static_cast<float>(r1[x0 * C + c]) + fx * static_cast<float>(r1[x1 * C + c]);
        out[c] = fromBlend<T>(top * (1.0f - fy) + bottom * fy);
    }
    return true;
}

inline bool supportedInterpolation(int mode) { return mode == NPPI_INTER_NN || mode == NPPI_INTER_LINEAR; }

}  // namespace kav_npp
