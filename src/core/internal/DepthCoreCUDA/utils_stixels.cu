// Stixel cell map of a distance map, masking of a float map and colouring
// of a mask.
#include <math.h>

#include <cstring>

#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

struct Grid {
    int cellWidth, cellHeight, cols;
    __device__ size_t cellOf(int x, int y) const {
        return static_cast<size_t>(x / cellWidth) + static_cast<size_t>(y / cellHeight) * static_cast<size_t>(cols);
    }
};

__global__ void stixelsAccumulate_kernel(const float* src, float* sums, int* counts, int width, int height,
                                         Grid grid, float minValue, float maxValue) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const float v = src[linearIndex(p.x, p.y, width)];
    if (!(v >= minValue && v <= maxValue)) return;
    const size_t c = grid.cellOf(p.x, p.y);
    atomicAdd(sums + c, v - minValue);
    atomicAdd(counts + c, 1);
}

// Mean of a cell with more than minCount samples, else 0 (written over the
// sums).
__global__ void stixelsAverage_kernel(float* sums, const int* counts, int cols, int rows, float minCount) {
    const PixelIndex p = pixelIndex();
    if (p.x >= cols || p.y >= rows) return;
    const size_t c = linearIndex(p.x, p.y, cols);
    const int n = counts[c];
    sums[c] = static_cast<float>(n) <= minCount ? 0.0f : sums[c] / static_cast<float>(n);
}

// Positive cell values rounded up to whole steps.
__global__ void stixelsQuantize_kernel(float* cells, int cols, int rows, float step) {
    const PixelIndex p = pixelIndex();
    if (p.x >= cols || p.y >= rows) return;
    const size_t c = linearIndex(p.x, p.y, cols);
    const float v = cells[c];
    if (v > 0.0f) cells[c] = static_cast<float>(gpu::float2int_ru(v / step)) * step;
}

// Every pixel takes its cell's value, except in the column margins of the
// cell.
__global__ void stixelsExpand_kernel(const float* cells, float* dst, int width, int height, Grid grid,
                                     int columnMargin) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const int rx = p.x % grid.cellWidth;
    const bool margin = rx < columnMargin || rx >= grid.cellWidth - columnMargin;
    dst[linearIndex(p.x, p.y, width)] = margin ? 0.0f : cells[grid.cellOf(p.x, p.y)];
}

// Row margins: a pixel in the first rowMargin rows of a cell becomes 0 where
// it differs from the pixel half a cell plus rowMargin above, one in the last
// rowMargin rows where it differs from the pixel as far below. One thread
// walks a column from the top down, so a row compares with the rows above
// it as already changed and with the rows below as not yet changed.
__global__ void stixelsMargin_kernel(float* dst, int width, int height, int cellHeight, int rowMargin) {
    const int x = lineIndex();
    if (x < 0 || x >= width) return;
    const int half = cellHeight / 2;
    for (int y = cellHeight + rowMargin; y <= height - cellHeight - rowMargin - 1; ++y) {
        const int ry = y % cellHeight;
        int other;
        if (ry < rowMargin)
            other = y - half - rowMargin;
        else if (ry >= cellHeight - rowMargin)
            other = y + rowMargin + half;
        else
            continue;
        if (other < 0 || other >= height) continue;
        float* pixel = dst + linearIndex(x, y, width);
        if (*pixel != dst[linearIndex(x, other, width)]) *pixel = 0.0f;
    }
}

__global__ void stixelsFillEmpty_kernel(float* dst, int width, int height, float full) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    float* v = dst + linearIndex(p.x, p.y, width);
    if (*v == 0.0f) *v = full;
}

// Bit-exact copy of the unmasked values.
__global__ void setValueByMask_kernel(const unsigned int* src, const unsigned char* mask, unsigned int* dst,
                                      int width, int height, unsigned int value) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    dst[i] = mask[i] != 0 ? value : src[i];
}

__global__ void maskToColor_kernel(const unsigned char* mask, unsigned char* dst, int width, int height,
                                   unsigned char c0, unsigned char c1, unsigned char c2) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const bool on = mask[i] == 255;
    unsigned char* out = dst + 4 * i;
    out[0] = on ? c0 : 0;
    out[1] = on ? c1 : 0;
    out[2] = on ? c2 : 0;
    out[3] = 255;
}

}  // namespace

void DepthCoreCUDAUtils::computeStixels_32fc1(const float* src, float* dst, float minValue, float maxValue,
                                              int width, int height, int cellWidth, int cellHeight, int levels,
                                              int columnMargin, int rowMargin, float minRatio) {
    if (width <= 0 || height <= 0 || cellWidth <= 0 || cellHeight <= 0) return;
    const int cols = static_cast<int>(ceilf(static_cast<float>(width) / static_cast<float>(cellWidth)));
    const int rows = static_cast<int>(ceilf(static_cast<float>(height) / static_cast<float>(cellHeight)));
    const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    float* sums = nullptr;
    int* counts = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&sums), cells * sizeof(float)) != cudaSuccess) return;
    if (cudaMalloc(reinterpret_cast<void**>(&counts), cells * sizeof(int)) != cudaSuccess) {
        cudaFree(sums);
        return;
    }
    const cudaStream_t stream = 0;
    cudaMemsetAsync(sums, 0, cells * sizeof(float), stream);
    cudaMemsetAsync(counts, 0, cells * sizeof(int), stream);
    cudaMemsetAsync(dst, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float), stream);

    const Grid grid{cellWidth, cellHeight, cols};
    launch2d(stixelsAccumulate_kernel, width, height, src, sums, counts, width, height, grid, minValue, maxValue);
    const float minCount = static_cast<float>(cellHeight * cellWidth) * minRatio;
    launch2d(stixelsAverage_kernel, cols, rows, sums, static_cast<const int*>(counts), cols, rows, minCount);
    cudaFree(counts);
    launch2d(stixelsQuantize_kernel, cols, rows, sums, cols, rows,
             (maxValue - minValue) / static_cast<float>(levels));
    launch2d(stixelsExpand_kernel, width, height, static_cast<const float*>(sums), dst, width, height, grid,
             columnMargin);
    cudaFree(sums);
    if (rowMargin > 0 && rowMargin <= cellHeight / 2)
        launchLines(stixelsMargin_kernel, width, dst, width, height, cellHeight, rowMargin);
    launch2d(stixelsFillEmpty_kernel, width, height, dst, width, height, maxValue - minValue);
}

void DepthCoreCUDAUtils::setValueByMask_32fc1(const float* src, const unsigned char* mask, float* dst, int width,
                                              int height, float value) {
    unsigned int bits;
    static_assert(sizeof bits == sizeof value, "float is 32 bits");
    memcpy(&bits, &value, sizeof bits);
    launch2d(setValueByMask_kernel, width, height, reinterpret_cast<const unsigned int*>(src), mask,
             reinterpret_cast<unsigned int*>(dst), width, height, bits);
}

void DepthCoreCUDAUtils::maskToColor_8uc1_8uc4(const unsigned char* mask, unsigned char* dst, int width,
                                               int height, unsigned char c0, unsigned char c1, unsigned char c2) {
    launch2d(maskToColor_kernel, width, height, mask, dst, width, height, c0, c1, c2);
}

}  // namespace depth
}  // namespace kav
