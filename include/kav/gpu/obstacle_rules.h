// Per-pixel, per-row and per-column rules of the obstacle analysis, shared
// by the GPU kernels (DepthCoreCUDAUtils) and the host loops of the CPU
// obstacle detector, so both give the same bytes: v-disparity bin, ground
// line, tolerance, ground class, column scan, obstacle and top-view drawing.
#pragma once

#include <math.h>

#include <cstddef>

#include "kav/gpu/float_conversions.h"

namespace kav::gpu::obstacle {

constexpr unsigned char kGround = 255;
constexpr unsigned char kObstacle = 0;
constexpr unsigned char kNoDisparity = 127;
constexpr unsigned char kNoGroundModel = 119;

KAV_GPU_HD bool isFinite(float v) { return v - v == 0.0f; }

// Value of a stixel cell from the sum and count of its distances (each taken
// from the range's near end): their mean rounded up to whole steps, kept in
// float so that no step size can overflow an integer conversion; a cell of
// minCount values or fewer, or of mean 0, reads `empty`.
KAV_GPU_HD float stixelCellValue(float sum, int count, float minCount, float step, float empty) {
    float value = static_cast<float>(count) <= minCount ? 0.0f : sum / static_cast<float>(count);
    if (value > 0.0f) value = ceilf(value / step) * step;
    return value == 0.0f ? empty : value;
}

// v-disparity bin of a disparity (rounded half up as the device converts,
// NaN gives 0), or -1 when it is not counted (outside 1..maxDisparity).
KAV_GPU_HD int vDisparityBin(float disparity, int maxDisparity) {
    const int d = float2int_rz(disparity + 0.5f);
    return d < 1 || d > maxDisparity ? -1 : d;
}

// Expected ground disparity of row r: the line through (disparityOfPoint,
// rowOfPoint) with slope disparity per row.
KAV_GPU_HD float groundLineDisparity(int r, float rowOfPoint, float disparityOfPoint, float slope) {
    return fmaf(-(rowOfPoint - static_cast<float>(r)), slope, disparityOfPoint);
}

// Tolerance of row r: width x base above the start row, growing linearly by
// up to width x ramp towards the bottom row below it.
KAV_GPU_HD float groundTolerance(int r, int width, int height, float horizon, float rampFactor, float baseFactor) {
    const float w = static_cast<float>(width);
    const float base = w * baseFactor;
    const float row = static_cast<float>(r);
    if (horizon != horizon) return base;  // no usable start row: no ramp
    if (horizon == -INFINITY) return base + w * rampFactor;  // the ramp's limit
    if (row >= horizon) return base + w * rampFactor * (row - horizon) / (static_cast<float>(height) - horizon);
    return base;
}

// Ground-map value of one pixel.
KAV_GPU_HD unsigned char groundClass(float disparity, float expected, float tolerance) {
    if (disparity == 0.0f) return kNoDisparity;
    return fabsf(disparity - expected) < tolerance ? kGround : kObstacle;
}

// The constants of a column scan, worked out once per frame on the host
// (cosine and sine of the pitch there, so every executor uses the same
// values).
struct ColumnScan {
    int band;
    bool examine;  // pitch and camera height are finite
    float cosPitch, sinPitch, cameraHeight, maxHeight;
};

inline ColumnScan columnScan(int band, float pitch, float cameraHeight, float maxHeight) {
    const bool examine = isFinite(pitch) && isFinite(cameraHeight);
    return ColumnScan{band < 1 ? 1 : band, examine, examine ? cosf(pitch) : 1.0f, examine ? sinf(pitch) : 0.0f,
                      cameraHeight, maxHeight};
}

// The state of one column scan (below) and its step on row r, whose
// ground-map value is m: separate so that a host loop can walk many columns
// a row at a time.
struct ColumnState {
    int count;
    int best;
    bool any;
    float bestDistance;
};

KAV_GPU_HD ColumnState columnStart(int height) { return ColumnState{0, height - 1, false, INFINITY}; }

KAV_GPU_HD void columnStep(ColumnState& st, unsigned char m, const float* xyz, int r, int x, int width,
                           const ColumnScan& s) {
    if (m == kGround) {
        st.count = 0;
        return;
    }
    if (m != kObstacle) return;
    if (++st.count < s.band || !s.examine) return;
    const int c = r + s.band - 1;
    const float* point = xyz + 3 * (static_cast<size_t>(c) * static_cast<size_t>(width) + x);
    const float Y = point[1], Z = point[2];
    const float above = fmaf(Z, s.sinPitch, fmaf(-Y, s.cosPitch, s.cameraHeight));
    const float along = fmaf(Y, s.sinPitch, Z * s.cosPitch);
    if (along < st.bestDistance && above < s.maxHeight) {
        st.best = c;
        st.bestDistance = along;
        st.any = true;
    }
}

// Walks column x from the bottom row up, counting obstacle rows since the
// last ground row; once band of them are seen, the lowest of the last band
// rows is a candidate, kept when it is nearer along the ground than the
// best so far and lower than maxHeight above the ground. Returns the best
// row (height - 1 without a candidate); found tells whether there was one.
KAV_GPU_HD int scanColumn(const unsigned char* groundMap, const float* xyz, int x, int width, int height,
                          const ColumnScan& s, bool* found) {
    ColumnState st = columnStart(height);
    for (int r = height - 1; r >= 0; --r)
        columnStep(st, groundMap[static_cast<size_t>(r) * static_cast<size_t>(width) + x], xyz, r, x, width, s);
    *found = st.any;
    return st.best;
}

// Column x of the obstacle drawing: the horizon pixel of the column (200 in
// the second byte, or the value of a 1-channel image) when 0 < horizon <
// height, then, for x below count, length pixels from the column's obstacle
// point down (255 in the first byte).
KAV_GPU_HD void drawObstacleColumn(unsigned char* image, int width, int height, int channels, float horizon,
                                   const int* points2d, int count, int length, int x) {
    const size_t stride = static_cast<size_t>(channels);
    if (horizon > 0.0f && horizon < static_cast<float>(height)) {
        const int row = float2int_rz(horizon);
        image[(static_cast<size_t>(row) * width + x) * stride + (channels == 1 ? 0 : 1)] = 200;
    }
    if (x >= count) return;
    const int px = points2d[2 * x], py = points2d[2 * x + 1];
    if (px < 0 || px >= width) return;
    for (int k = 0; k < length; ++k) {
        const int y = py + k;
        if (y >= height) break;
        if (y >= 0) image[(static_cast<size_t>(y) * width + px) * stride] = 255;
    }
}

// ---- top view ---------------------------------------------------------------

constexpr unsigned char kGuideGrey = 128;

KAV_GPU_HD void setGrey(unsigned char* pixel) {
    pixel[0] = pixel[1] = pixel[2] = kGuideGrey;
    pixel[3] = 255;
}

// Canvas row of a distance: height - floor((z - minZ) * scale + 0.5).
KAV_GPU_HD int topViewRow(float z, float minZ, float scale, int height) {
    return height - float2int_rd(fmaf(z - minZ, scale, 0.5f));
}

// Half the distance between the two grey columns, in pixels.
KAV_GPU_HD int topViewSideColumns(float centreHalfWidth, float scale) {
    return float2int_rz(fmaf(centreHalfWidth, scale, 0.5f));
}

struct TopViewLimits {
    float centreHalfWidth, nearLimit, midLimit, farLimit, viewHalfWidth, minZ, maxZ, scale;
};

// Channel 0 and 1 of a point by lateral band and distance; -1 leaves the
// channel unchanged.
KAV_GPU_HD void topViewColour(float X, float Z, const TopViewLimits& l, int& c0, int& c1) {
    if (fabsf(X) < l.centreHalfWidth) {
        if (Z >= l.farLimit) {
            c0 = -1; c1 = 255;
        } else if (Z >= l.midLimit) {
            c0 = 128; c1 = 128;
        } else if (Z >= l.nearLimit) {
            c0 = 255; c1 = 128;
        } else {
            c0 = 255; c1 = -1;
        }
    } else {
        if (Z >= l.midLimit) {
            c0 = -1; c1 = 255;
        } else if (Z >= l.nearLimit) {
            c0 = 128; c1 = 128;
        } else {
            c0 = 255; c1 = 128;
        }
    }
}

// Draws one 3-D point into the 4-byte canvas (nothing outside the limits or
// the canvas).
KAV_GPU_HD void drawTopViewPoint(unsigned char* canvas, int width, int height, float X, float Z,
                                 const TopViewLimits& l) {
    if (!(X > -l.viewHalfWidth && X < l.viewHalfWidth && Z > l.minZ && Z < l.maxZ)) return;
    // Column: width / 2 + X * scale rounded half away from zero.
    const float offset = X * l.scale;
    const int dx = offset > 0.0f ? float2int_rz(offset + 0.5f) : -float2int_rz(-offset + 0.5f);
    const int column = width / 2 + dx;
    const int row = topViewRow(Z, l.minZ, l.scale, height);
    if (column < 0 || column >= width || row < 0 || row >= height) return;
    unsigned char* pixel = canvas + 4 * (static_cast<size_t>(row) * width + column);
    int c0, c1;
    topViewColour(X, Z, l, c0, c1);
    if (c0 >= 0) pixel[0] = static_cast<unsigned char>(c0);
    if (c1 >= 0) pixel[1] = static_cast<unsigned char>(c1);
    pixel[3] = 255;
}

}  // namespace kav::gpu::obstacle
