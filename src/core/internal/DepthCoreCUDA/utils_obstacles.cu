// Nearest obstacle point per image column, and its drawing into the left
// view and into a bird's-eye top view.
#include <math.h>

#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

constexpr unsigned char kGround = 255;
constexpr unsigned char kObstacle = 0;

// Walks column x from the bottom row up, counting obstacle rows since the
// last ground row; once band of them are seen, the lowest of the last band
// rows is a candidate, kept when it is nearer along the ground than the
// best so far and lower than maxHeight above the ground.
__global__ void columnObstacles_kernel(const unsigned char* groundMap, const float* xyz, int* points2d,
                                       float* points3d, int width, int height, int band, bool examine,
                                       float cosPitch, float sinPitch, float cameraHeight, float maxHeight) {
    const int x = lineIndex();
    if (x < 0 || x >= width) return;
    int count = 0;
    int best = height - 1;
    float bestDistance = positiveInfinity();
    for (int r = height - 1; r >= 0; --r) {
        const unsigned char m = groundMap[linearIndex(x, r, width)];
        if (m == kGround) {
            count = 0;
            continue;
        }
        if (m != kObstacle) continue;
        if (++count < band || !examine) continue;
        const int s = r + band - 1;
        const float* point = xyz + 3 * linearIndex(x, s, width);
        const float Y = point[1], Z = point[2];
        const float above = fmaf(Z, sinPitch, fmaf(-Y, cosPitch, cameraHeight));
        const float along = fmaf(Y, sinPitch, Z * cosPitch);
        if (along < bestDistance && above < maxHeight) {
            best = s;
            bestDistance = along;
        }
    }
    points2d[2 * x] = x;
    points2d[2 * x + 1] = best;
    if (height <= 0) return;
    const float* point = xyz + 3 * linearIndex(x, best, width);
    points3d[3 * x] = point[0];
    points3d[3 * x + 1] = point[1];
    points3d[3 * x + 2] = point[2];
}

__global__ void drawObstacles_kernel(unsigned char* image, int width, int height, int channels, float horizon,
                                     const int* points2d, int count, int length) {
    const int x = lineIndex();
    if (x < 0 || x >= width) return;
    const size_t stride = static_cast<size_t>(channels);
    if (horizon > 0.0f && horizon < static_cast<float>(height)) {
        const int row = gpu::float2int_rz(horizon);
        image[linearIndex(x, row, width) * stride + (channels == 1 ? 0 : 1)] = 200;
    }
    if (x >= count) return;
    const int px = points2d[2 * x], py = points2d[2 * x + 1];
    if (px < 0 || px >= width) return;
    for (int k = 0; k < length; ++k) {
        const int y = py + k;
        if (y >= height) break;
        if (y >= 0) image[linearIndex(px, y, width) * stride] = 255;
    }
}

constexpr unsigned char kGuideGrey = 128;

__device__ inline void setGrey(unsigned char* pixel) {
    pixel[0] = pixel[1] = pixel[2] = kGuideGrey;
    pixel[3] = 255;
}

// Canvas row of a distance: height - floor((z - minZ) * scale + 0.5).
__host__ __device__ inline int topViewRow(float z, float minZ, float scale, int height) {
    return height - gpu::float2int_rd(fmaf(z - minZ, scale, 0.5f));
}

__global__ void drawHorizontalLines_kernel(unsigned char* canvas, int width, int height, int rowNear, int rowMid,
                                           int rowFar) {
    const int x = lineIndex();
    if (x < 0 || x >= width) return;
    const int rows[3] = {rowNear, rowMid, rowFar};
    for (int k = 0; k < 3; ++k)
        if (rows[k] >= 0 && rows[k] < height) setGrey(canvas + 4 * linearIndex(x, rows[k], width));
}

__global__ void drawVerticalLines_kernel(unsigned char* canvas, int width, int height, int columnLeft,
                                         int columnRight) {
    const int y = lineIndex();
    if (y < 0 || y >= height) return;
    if (columnLeft >= 0 && columnLeft < width) setGrey(canvas + 4 * linearIndex(columnLeft, y, width));
    if (columnRight >= 0 && columnRight < width) setGrey(canvas + 4 * linearIndex(columnRight, y, width));
}

struct TopViewLimits {
    float centreHalfWidth, nearLimit, midLimit, farLimit, viewHalfWidth, minZ, maxZ, scale;
};

// Channel 0 and 1 of a point by lateral band and distance; -1 leaves the
// channel unchanged.
__device__ inline void pointColour(float X, float Z, const TopViewLimits& l, int& c0, int& c1) {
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

__global__ void drawTopViewPoints_kernel(unsigned char* canvas, int width, int height, const float* points3d,
                                         int count, TopViewLimits l) {
    const int i = lineIndex();
    if (i < 0 || i >= count) return;
    const float X = points3d[3 * i], Z = points3d[3 * i + 2];
    if (!(X > -l.viewHalfWidth && X < l.viewHalfWidth && Z > l.minZ && Z < l.maxZ)) return;
    // Column: width / 2 + X * scale rounded half away from zero.
    const float offset = X * l.scale;
    const int dx = offset > 0.0f ? gpu::float2int_rz(offset + 0.5f) : -gpu::float2int_rz(-offset + 0.5f);
    const int column = width / 2 + dx;
    const int row = topViewRow(Z, l.minZ, l.scale, height);
    if (column < 0 || column >= width || row < 0 || row >= height) return;
    unsigned char* pixel = canvas + 4 * linearIndex(column, row, width);
    int c0, c1;
    pointColour(X, Z, l, c0, c1);
    if (c0 >= 0) pixel[0] = static_cast<unsigned char>(c0);
    if (c1 >= 0) pixel[1] = static_cast<unsigned char>(c1);
    pixel[3] = 255;
}

}  // namespace

void DepthCoreCUDAUtils::getColumnObstacles(const unsigned char* groundMap, const float* xyz, int* points2d,
                                            float* points3d, int width, int height, int band, float pitch,
                                            float cameraHeight, float maxHeight) {
    // Cosine and sine once per call; a band below 1 would examine rows
    // below the image, so it counts as 1.
    const bool examine = isFinite(pitch) && isFinite(cameraHeight);
    const float cosPitch = examine ? cosf(pitch) : 1.0f;
    const float sinPitch = examine ? sinf(pitch) : 0.0f;
    launchLines(columnObstacles_kernel, width, groundMap, xyz, points2d, points3d, width, height,
                band < 1 ? 1 : band, examine, cosPitch, sinPitch, cameraHeight, maxHeight);
}

void DepthCoreCUDAUtils::drawObstacles(unsigned char* image, int width, int height, int channels, float horizon,
                                       const int* points2d, int count, int length) {
    if (channels < 1) return;
    launchLines(drawObstacles_kernel, width, image, width, height, channels, horizon, points2d, count, length);
}

void DepthCoreCUDAUtils::drawTopView_8uc4(unsigned char* canvas, int width, int height, const float* points3d,
                                          int count, float centreHalfWidth, float nearLimit, float midLimit,
                                          float farLimit, float viewHalfWidth, float minZ, float maxZ,
                                          float scale) {
    if (width <= 0 || height <= 0) return;
    cudaMemsetAsync(canvas, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4, cudaStream_t(0));
    launchLines(drawHorizontalLines_kernel, width, canvas, width, height, topViewRow(nearLimit, minZ, scale, height),
                topViewRow(midLimit, minZ, scale, height), topViewRow(farLimit, minZ, scale, height));
    const int half = gpu::float2int_rz(fmaf(centreHalfWidth, scale, 0.5f));
    launchLines(drawVerticalLines_kernel, height, canvas, width, height, width / 2 - half, width / 2 + half);
    const TopViewLimits limits{centreHalfWidth, nearLimit, midLimit, farLimit, viewHalfWidth, minZ, maxZ, scale};
    launchLines(drawTopViewPoints_kernel, count, canvas, width, height, points3d, count, limits);
}

}  // namespace depth
}  // namespace kav
