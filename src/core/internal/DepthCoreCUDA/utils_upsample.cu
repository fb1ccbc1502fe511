// Enlargement of disparity and distance maps by 2 or 4. One thread per
// source pixel (x, y) with x < width - 1 and y < height - 1 writes the
// scale x scale cell that starts at (x * scale, y * scale), blending its
// corners p00 = (x, y), p01 = (x+1, y), p10 = (x, y+1), p11 = (x+1, y+1)
// where they belong to one surface and copying the nearest corner where
// they do not.
#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

template <int S>
__device__ inline float blend(float a, float b, int t) {
    return fmaf(a, static_cast<float>(S - t), static_cast<float>(t) * b) / static_cast<float>(S);
}

struct Cell {
    float p00, p01, p10, p11;
};

// S is a compile-time constant, so the loops below unroll.
// top: blend along the top edge; left: along the left edge; inner: the
// interior bilinearly. Unblended pixels copy the corner of their quadrant.
template <int S>
__device__ inline void expandCell(float* dst, int width, int x, int y, const Cell& c, bool top, bool left,
                                  bool inner) {
    constexpr int h = S / 2;
    const size_t dw = static_cast<size_t>(width) * S;
    float* cell = dst + static_cast<size_t>(y) * S * dw + static_cast<size_t>(x) * S;
    cell[0] = c.p00;
    for (int i = 1; i < S; ++i) cell[i] = top ? blend<S>(c.p00, c.p01, i) : (i < h ? c.p00 : c.p01);
    for (int j = 1; j < S; ++j) cell[j * dw] = left ? blend<S>(c.p00, c.p10, j) : (j < h ? c.p00 : c.p10);
    for (int j = 1; j < S; ++j) {
        float* row = cell + j * dw;
        for (int i = 1; i < S; ++i) {
            if (inner)
                row[i] = blend<S>(blend<S>(c.p00, c.p01, i), blend<S>(c.p10, c.p11, i), j);
            else
                row[i] = j < h ? (i < h ? c.p00 : c.p01) : (i < h ? c.p10 : c.p11);
        }
    }
}

__device__ inline bool cellCorners(const float* src, int width, int height, int& x, int& y, Cell& c) {
    const PixelIndex p = pixelIndex();
    x = p.x;
    y = p.y;
    if (x >= width - 1 || y >= height - 1) return false;
    c.p00 = src[linearIndex(x, y, width)];
    c.p01 = src[linearIndex(x + 1, y, width)];
    c.p10 = src[linearIndex(x, y + 1, width)];
    c.p11 = src[linearIndex(x + 1, y + 1, width)];
    return true;
}

// Absolute step limit: both valid and |a - b| <= maxJump.
template <int S>
__global__ void upsample_kernel(const float* src, float* dst, int width, int height, float maxJump,
                                float invalid) {
    int x, y;
    Cell c;
    if (!cellCorners(src, width, height, x, y, c)) return;
    auto near = [&](float a, float b) { return a != invalid && b != invalid && fabsf(a - b) <= maxJump; };
    const bool allValid = c.p00 != invalid && c.p01 != invalid && c.p10 != invalid && c.p11 != invalid;
    expandCell<S>(dst, width, x, y, c, near(c.p00, c.p01), near(c.p00, c.p10),
                  allValid && near(c.p01, c.p10) && near(c.p00, c.p11));
}

// Relative step limit (7 % of |a| + |b|), and no blending across an edge
// pixel (mask byte 255) at the right, lower or lower-right neighbour.
template <int S>
__global__ void upsampleWithEdges_kernel(const float* src, float* dst, int width, int height,
                                         const unsigned char* edgeMask, float invalid) {
    int x, y;
    Cell c;
    if (!cellCorners(src, width, height, x, y, c)) return;
    auto near = [&](float a, float b) {
        return a != invalid && b != invalid && fabsf(a - b) <= 0.07f * (fabsf(a) + fabsf(b));
    };
    const bool edgeRight = edgeMask[linearIndex(x + 1, y, width)] == 255;
    const bool edgeBelow = edgeMask[linearIndex(x, y + 1, width)] == 255;
    const bool edgeDiagonal = edgeMask[linearIndex(x + 1, y + 1, width)] == 255;
    const bool allValid = c.p00 != invalid && c.p01 != invalid && c.p10 != invalid && c.p11 != invalid;
    const bool inner = allValid && near(c.p00, c.p11) && near(c.p00, c.p01) && near(c.p00, c.p10) && !edgeRight &&
                       !edgeBelow && !edgeDiagonal;
    expandCell<S>(dst, width, x, y, c, near(c.p00, c.p01) && !edgeRight, near(c.p00, c.p10) && !edgeBelow, inner);
}

void upsample(const float* src, float* dst, int width, int height, int scale, float maxJump, float invalid) {
    if (scale == 2)
        launch2d(upsample_kernel<2>, width, height, src, dst, width, height, maxJump, invalid);
    else if (scale == 4)
        launch2d(upsample_kernel<4>, width, height, src, dst, width, height, maxJump, invalid);
}

void upsampleWithEdges(const float* src, float* dst, int width, int height, int scale,
                       const unsigned char* edgeMask, float invalid) {
    if (edgeMask == nullptr) return;
    if (scale == 2)
        launch2d(upsampleWithEdges_kernel<2>, width, height, src, dst, width, height, edgeMask, invalid);
    else if (scale == 4)
        launch2d(upsampleWithEdges_kernel<4>, width, height, src, dst, width, height, edgeMask, invalid);
}

}  // namespace

void DepthCoreCUDAUtils::upsampleDisparity_32fc1(const float* src, float* dst, int width, int height, int scale,
                                                 float maxJump) {
    upsample(src, dst, width, height, scale, maxJump, 0.0f);
}

void DepthCoreCUDAUtils::upsampleDistance_32fc1(const float* src, float* dst, int width, int height, int scale,
                                                float maxJump) {
    upsample(src, dst, width, height, scale, maxJump, positiveInfinity());
}

void DepthCoreCUDAUtils::upsampleDisparity_32fc1(const float* src, float* dst, int width, int height, int scale,
                                                 const unsigned char* edgeMask) {
    upsampleWithEdges(src, dst, width, height, scale, edgeMask, 0.0f);
}

void DepthCoreCUDAUtils::upsampleDistance_32fc1(const float* src, float* dst, int width, int height, int scale,
                                                const unsigned char* edgeMask) {
    upsampleWithEdges(src, dst, width, height, scale, edgeMask, positiveInfinity());
}

}  // namespace depth
}  // namespace kav
