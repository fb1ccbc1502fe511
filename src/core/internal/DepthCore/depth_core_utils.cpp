// Host post-processing of disparity and distance maps.
#include "kav/depth_core_utils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kav/gpu/float_conversions.h"
#include "kav/gpu/obstacle_rules.h"

namespace kav {
namespace depth {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

inline size_t index(int x, int y, int width) { return static_cast<size_t>(y) * width + x; }

// Slopes and offsets of the three-channel ramp.
struct Ramp {
    float min, max, mid;
    float s0, o0, s2, o2, s1up, o1up, s1down, o1down;

    Ramp(float minValue, float maxValue, float a, float b) : min(minValue), max(maxValue) {
        const float D = maxValue - minValue;
        const float lo = std::min(a, b), hi = std::max(a, b);
        mid = (minValue + maxValue) * 0.5f;
        s0 = (b - a) / D;
        o0 = (maxValue * a - minValue * b) / D;
        s2 = (a - b) / D;
        o2 = (maxValue * b - minValue * a) / D;
        s1up = 2.0f * (hi - lo) / D;
        o1up = (maxValue * lo + minValue * lo - 2.0f * minValue * hi) / D;
        s1down = -2.0f * (hi - lo) / D;
        o1down = (2.0f * maxValue * hi - maxValue * lo - minValue * lo) / D;
    }
    // False for values that are shown black (0, NaN, outside the range).
    bool colour(float v, float out[3]) const {
        if (v == 0.0f || !(v >= min && v <= max)) return false;
        out[0] = std::fma(v, s0, o0);
        out[1] = v < mid ? std::fma(v, s1up, o1up) : std::fma(v, s1down, o1down);
        out[2] = std::fma(v, s2, o2);
        return true;
    }
};

inline float blend(float a, float b, int t, int s) {
    return std::fma(a, static_cast<float>(s - t), static_cast<float>(t) * b) / static_cast<float>(s);
}

// |trunc(a - b)| <= maxJump, false for NaN and infinite differences.
inline bool smallJump(float a, float b, float maxJump) { return std::fabs(std::trunc(a - b)) <= maxJump; }

}  // namespace

void DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(const float* disparity, float* xyz, int width, int height,
                                                    const float* Q, float minDistance, float maxDistance) {
    const float q3 = Q[3], q7 = Q[7], q11 = Q[11], q14 = Q[14];
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const float* d = disparity + index(0, y, width);
        float* p = xyz + 3 * index(0, y, width);
        const float fy = static_cast<float>(y) + q7;
        // Without branches, so that the row vectorises.
        for (int x = 0; x < width; ++x) {
            const float k = 1.0f / (d[x] * q14);
            const float Z = k * q11;
            const bool valid = d[x] != 0.0f && !(Z > maxDistance) && !(Z < minDistance);
            p[3 * x] = valid ? (static_cast<float>(x) + q3) * k : kInf;
            p[3 * x + 1] = valid ? fy * k : kInf;
            p[3 * x + 2] = valid ? Z : kInf;
        }
    }
}

namespace {

// One row of depthColorDisplay_32fc1_8uc4, built also for CPUs with FMA (see
// upsampleRow). A run of values with the same bits, common in maps of cells,
// takes the colour of its first pixel.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("fma", "default")))
#endif
void colourRow(const float* src, unsigned char* out, int width, const Ramp& ramp) {
    auto bitsAt = [src](int x) {
        uint32_t b;
        std::memcpy(&b, src + x, 4);
        return b;
    };
    int x = 0;
    while (x < width) {
        float c[3];
        unsigned char colour[4] = {0, 0, 0, 255};
        if (ramp.colour(src[x], c))
            for (int k = 0; k < 3; ++k) colour[k] = gpu::truncateToByte(c[k]);
        const uint32_t v = bitsAt(x);
        do {
            std::memcpy(out + 4 * static_cast<size_t>(x++), colour, 4);
        } while (x < width && bitsAt(x) == v);
    }
}

}  // namespace

void DepthCoreUtils::depthColorDisplay_32fc1_8uc4(const float* src, unsigned char* dst, int width, int height,
                                                  float minValue, float maxValue, float colorA, float colorB) {
    if (maxValue == minValue) return;
    const Ramp ramp(minValue, maxValue, colorA, colorB);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) colourRow(src + index(0, y, width), dst + 4 * index(0, y, width), width, ramp);
}

void DepthCoreUtils::depthColorDisplay_32fc1_32fc4(const float* src, float* dst, int width, int height,
                                                   float minValue, float maxValue, float colorA, float colorB) {
    if (maxValue == minValue) return;
    const Ramp ramp(minValue, maxValue, colorA, colorB);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = index(x, y, width);
            float* out = dst + 4 * i;
            if (!ramp.colour(src[i], out)) out[0] = out[1] = out[2] = 0.0f;
            out[3] = 255.0f;
        }
    }
}

void DepthCoreUtils::holeNeighbourFilterDisparity_32fc1(const float* src, float* dst, int width, int height) {
#pragma omp parallel for schedule(static)
    for (int y = 2; y <= height - 3; ++y) {
        for (int x = 2; x <= width - 3; ++x) {
            int zeros = 0;
            for (int j = -2; j <= 1; ++j)
                for (int i = -2; i <= 1; ++i) zeros += src[index(x + i, y + j, width)] == 0.0f;
            const size_t c = index(x, y, width);
            dst[c] = zeros <= 10 ? src[c] : 0.0f;
        }
    }
}

namespace {

// One source row of upsampleDisparity_32fc1. Built also for CPUs with FMA,
// so that the blends' fused multiply-adds are single instructions instead of
// library calls (the result is the same). Not under ThreadSanitizer: its
// resolver would run instrumented before the sanitizer starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("fma", "default")))
#endif
void upsampleRow(const float* src, float* dst, int width, int y, int s, float maxJump) {
    const int h = s / 2;
    const size_t dw = static_cast<size_t>(width) * s;
    for (int x = 0; x < width - 1; ++x) {
        const float p00 = src[index(x, y, width)], p01 = src[index(x + 1, y, width)];
        const float p10 = src[index(x, y + 1, width)], p11 = src[index(x + 1, y + 1, width)];
        float* cell = dst + static_cast<size_t>(y) * s * dw + static_cast<size_t>(x) * s;
        cell[0] = p00;
        if (s == 1) continue;
        const bool top = p00 != 0.0f && p01 != 0.0f && smallJump(p00, p01, maxJump);
        const bool left = p00 != 0.0f && p10 != 0.0f && smallJump(p00, p10, maxJump);
        const bool inner = p00 != 0.0f && p01 != 0.0f && p10 != 0.0f && p11 != 0.0f &&
                           smallJump(p01, p10, maxJump) && smallJump(p00, p11, maxJump);
        for (int i = 1; i < s; ++i) cell[i] = top ? blend(p00, p01, i, s) : (i < h ? p00 : p01);
        for (int j = 1; j < s; ++j) cell[j * dw] = left ? blend(p00, p10, j, s) : (j < h ? p00 : p10);
        for (int j = 1; j < s; ++j) {
            float* row = cell + j * dw;
            for (int i = 1; i < s; ++i) {
                if (inner) {
                    row[i] = blend(blend(p00, p01, i, s), blend(p10, p11, i, s), j, s);
                } else {
                    row[i] = j < h ? (i < h ? p00 : p01) : (i < h ? p10 : p11);
                }
            }
        }
    }
}

}  // namespace

void DepthCoreUtils::upsampleDisparity_32fc1(const float* src, float* dst, int width, int height, int scale,
                                             float maxJump) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height - 1; ++y) upsampleRow(src, dst, width, y, scale, maxJump);
}

void DepthCoreUtils::fillHoleRow_32fc1(const float* src, float* dst, int width, int height, int maxGap) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const float* in = src + index(0, y, width);
        float* out = dst + index(0, y, width);
        int lastValid = -1;  // column of the nearest positive value so far
        for (int x = 0; x < width; ++x) {
            if (in[x] > 0.0f) {
                out[x] = in[x];
                lastValid = x;
            } else if (lastValid >= 0 && x - lastValid < maxGap) {
                out[x] = in[lastValid];
            } else {
                out[x] = 0.0f;
            }
        }
    }
}

void DepthCoreUtils::confidenceFilter_32fc1(const float* src, float* dst, const float* confidence, float threshold,
                                            int width, int height, float fillValue) {
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) dst[i] = confidence[i] >= threshold ? src[i] : fillValue;
}

void DepthCoreUtils::setValueByMask_32fc1(const float* src, const unsigned char* mask, float* dst, int width,
                                          int height, float value) {
    // Row by row in place or not: each element reads only its own source.
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const size_t row = index(0, y, width);
        const float* s = src + row;
        const unsigned char* m = mask + row;
        float* d = dst + row;
        for (int x = 0; x < width; ++x) {
            const float a = s[x];  // read unconditionally, so that the row vectorises
            d[x] = m[x] != 0 ? value : a;
        }
    }
}

void DepthCoreUtils::computeStixels_32fc1(const float* src, float* dst, float minValue, float maxValue, int width,
                                          int height, int cellWidth, int cellHeight, int levels, int columnMargin,
                                          int rowMargin, float minRatio) {
    if (width <= 0 || height <= 0) return;
    const int cols = static_cast<int>(std::ceil(static_cast<float>(width) / static_cast<float>(cellWidth)));
    const int rows = static_cast<int>(std::ceil(static_cast<float>(height) / static_cast<float>(cellHeight)));
    const size_t cells = static_cast<size_t>(cols) * rows;
    // Kept between calls: a frame only refills them.
    thread_local std::vector<float> sums;
    thread_local std::vector<int32_t> counts;
    if (sums.size() < cells) {
        sums.resize(cells);
        counts.resize(cells);
    }
    float* sumData = sums.data();
    int32_t* countData = counts.data();
    const float minCount = static_cast<float>(cellHeight * cellWidth) * minRatio;
    const float step = (maxValue - minValue) / static_cast<float>(levels);
    const float full = maxValue - minValue;

    // One cell row a thread: every cell adds its values in row-major order,
    // so the sums do not depend on the thread count.
#pragma omp parallel for schedule(static)
    for (int cy = 0; cy < rows; ++cy) {
        float* cellSums = sumData + static_cast<size_t>(cy) * cols;
        int32_t* cellCounts = countData + static_cast<size_t>(cy) * cols;
        std::fill(cellSums, cellSums + cols, 0.0f);
        std::fill(cellCounts, cellCounts + cols, 0);
        const int y1 = std::min(height, (cy + 1) * cellHeight);
        for (int y = cy * cellHeight; y < y1; ++y) {
            const float* row = src + index(0, y, width);
            for (int cx = 0; cx < cols; ++cx) {
                const int x1 = std::min(width, (cx + 1) * cellWidth);
                float sum = cellSums[cx];
                int32_t count = cellCounts[cx];
                for (int x = cx * cellWidth; x < x1; ++x) {
                    const float v = row[x];
                    if (!(v >= minValue && v <= maxValue)) continue;
                    sum += v - minValue;
                    ++count;
                }
                cellSums[cx] = sum;
                cellCounts[cx] = count;
            }
        }
        for (int cx = 0; cx < cols; ++cx) {
            // Empty places read full; writing it now instead of 0 and
            // replacing the zeros at the end gives the same map, as the
            // row margins below compare values with 0 and full taken as one.
            cellSums[cx] = kav::gpu::obstacle::stixelCellValue(cellSums[cx], cellCounts[cx], minCount, step, full);
        }
    }

#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const float* cellValues = sumData + static_cast<size_t>(y / cellHeight) * cols;
        float* row = dst + index(0, y, width);
        // Cell columns from columnMargin to cellWidth - columnMargin hold the
        // value, the rest full.
        const int inner0 = std::clamp(columnMargin, 0, cellWidth);
        const int inner1 = std::clamp(cellWidth - columnMargin, inner0, cellWidth);
        for (int cx = 0; cx < cols; ++cx) {
            float* cell = row + static_cast<size_t>(cx) * cellWidth;
            const int n = std::min(width - cx * cellWidth, cellWidth);
            const int a = std::min(inner0, n), b = std::min(inner1, n);
            std::fill(cell, cell + a, full);
            std::fill(cell + a, cell + b, cellValues[cx]);
            std::fill(cell + b, cell + n, full);
        }
    }

    // Rows in a cell's top margin keep only what the row half a cell plus
    // the margin above also holds, rows in its bottom margin only what the
    // row as far below holds; a margin above half a cell puts a row in both,
    // and either rule clears it. In order, as a row may compare with one
    // changed before it.
    if (rowMargin > 0 && cellHeight + rowMargin < height - cellHeight - rowMargin) {
        const int c = cellHeight / 2;
        for (int y = cellHeight + rowMargin; y <= height - cellHeight - rowMargin - 1; ++y) {
            const int ry = y % cellHeight;
            const int above = ry < rowMargin ? y - c - rowMargin : -1;
            const int below = ry >= cellHeight - rowMargin ? y + rowMargin + c : -1;
            float* row = dst + index(0, y, width);
            const float* up = above >= 0 ? dst + index(0, above, width) : nullptr;
            const float* down = below >= 0 && below < height ? dst + index(0, below, width) : nullptr;
            for (int x = 0; x < width; ++x)
                if ((up != nullptr && row[x] != up[x]) || (down != nullptr && row[x] != down[x])) row[x] = full;
        }
    }
}

void DepthCoreUtils::maskToColor_8uc1_8uc4(const unsigned char* mask, unsigned char* dst, int width, int height,
                                           unsigned char c0, unsigned char c1, unsigned char c2) {
    const unsigned char on[4] = {c0, c1, c2, 255}, off[4] = {0, 0, 0, 255};
    uint32_t onWord, offWord;
    std::memcpy(&onWord, on, 4);
    std::memcpy(&offWord, off, 4);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const unsigned char* m = mask + index(0, y, width);
        unsigned char* out = dst + 4 * index(0, y, width);
        for (int x = 0; x < width; ++x) {
            const uint32_t word = m[x] == 255 ? onWord : offWord;
            std::memcpy(out + 4 * static_cast<size_t>(x), &word, 4);
        }
    }
}

}  // namespace depth
}  // namespace kav
