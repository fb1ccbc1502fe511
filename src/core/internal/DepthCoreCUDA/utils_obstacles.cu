// Nearest obstacle point per image column, and its drawing into the left
// view and into a bird's-eye top view.
#include <math.h>

#include "kav/depth_core_cuda_utils.h"
#include "kav/gpu/obstacle_rules.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

namespace rules = gpu::obstacle;

__global__ void columnObstacles_kernel(const unsigned char* groundMap, const float* xyz, int* points2d,
                                       float* points3d, unsigned char* found, int width, int height,
                                       rules::ColumnScan scan) {
    const int x = lineIndex();
    if (x < 0 || x >= width) return;
    bool any = false;
    const int best = rules::scanColumn(groundMap, xyz, x, width, height, scan, &any);
    points2d[2 * x] = x;
    points2d[2 * x + 1] = best;
    if (found) found[x] = any ? 1 : 0;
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
    rules::drawObstacleColumn(image, width, height, channels, horizon, points2d, count, length, x);
}

__global__ void drawHorizontalLines_kernel(unsigned char* canvas, int width, int height, int rowNear, int rowMid,
                                           int rowFar) {
    const int x = lineIndex();
    if (x < 0 || x >= width) return;
    const int rows[3] = {rowNear, rowMid, rowFar};
    for (int k = 0; k < 3; ++k)
        if (rows[k] >= 0 && rows[k] < height) rules::setGrey(canvas + 4 * linearIndex(x, rows[k], width));
}

__global__ void drawVerticalLines_kernel(unsigned char* canvas, int width, int height, int columnLeft,
                                         int columnRight) {
    const int y = lineIndex();
    if (y < 0 || y >= height) return;
    if (columnLeft >= 0 && columnLeft < width) rules::setGrey(canvas + 4 * linearIndex(columnLeft, y, width));
    if (columnRight >= 0 && columnRight < width) rules::setGrey(canvas + 4 * linearIndex(columnRight, y, width));
}

__global__ void drawTopViewPoints_kernel(unsigned char* canvas, int width, int height, const float* points3d,
                                         int count, rules::TopViewLimits l) {
    const int i = lineIndex();
    if (i < 0 || i >= count) return;
    rules::drawTopViewPoint(canvas, width, height, points3d[3 * i], points3d[3 * i + 2], l);
}

}  // namespace

void DepthCoreCUDAUtils::getColumnObstacles(const unsigned char* groundMap, const float* xyz, int* points2d,
                                            float* points3d, int width, int height, int band, float pitch,
                                            float cameraHeight, float maxHeight, unsigned char* found) {
    // Cosine and sine once per call; a band below 1 would examine rows
    // below the image, so it counts as 1.
    launchLines(columnObstacles_kernel, width, groundMap, xyz, points2d, points3d, found, width, height,
                rules::columnScan(band, pitch, cameraHeight, maxHeight));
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
    launchLines(drawHorizontalLines_kernel, width, canvas, width, height,
                rules::topViewRow(nearLimit, minZ, scale, height), rules::topViewRow(midLimit, minZ, scale, height),
                rules::topViewRow(farLimit, minZ, scale, height));
    const int half = rules::topViewSideColumns(centreHalfWidth, scale);
    launchLines(drawVerticalLines_kernel, height, canvas, width, height, width / 2 - half, width / 2 + half);
    const rules::TopViewLimits limits{centreHalfWidth, nearLimit, midLimit, farLimit, viewHalfWidth, minZ, maxZ, scale};
    launchLines(drawTopViewPoints_kernel, count, canvas, width, height, points3d, count, limits);
}

}  // namespace depth
}  // namespace kav
