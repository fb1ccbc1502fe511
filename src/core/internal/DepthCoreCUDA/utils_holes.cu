// Hole filters and hole fills of disparity and distance maps. Each reads
// neighbours of the source, so source and destination must differ.
#include "kav/depth_core_cuda_utils.h"
#include "utils_common.cuh"

namespace kav {
namespace depth {

using namespace utils;

namespace {

// ---- neighbourhood hole filter ---------------------------------------------

constexpr int kApron = 2;
constexpr int kTileSide = kBlockSide + 2 * kApron;  // 36
constexpr int kTileSize = kTileSide * kTileSide;
constexpr int kMaxInvalidNeighbours = 10;

// The block stages its 32 x 32 pixels plus a two-pixel apron, with a flag
// for the tile entries that lie inside the image, then counts from the tile.
__global__ void holeNeighbourFilter_kernel(const float* src, float* dst, int width, int height, float invalid) {
    __shared__ float tile[kTileSize];
    __shared__ unsigned char inside[kTileSize];
    const int tid = static_cast<int>(threadIdx.y * blockDim.x + threadIdx.x);
    const int threads = static_cast<int>(blockDim.x * blockDim.y);
    const int x0 = static_cast<int>(blockIdx.x * blockDim.x) - kApron;
    const int y0 = static_cast<int>(blockIdx.y * blockDim.y) - kApron;
    for (int k = tid; k < kTileSize; k += threads) {
        const int tx = x0 + k % kTileSide, ty = y0 + k / kTileSide;
        const bool in = tx >= 0 && tx < width && ty >= 0 && ty < height;
        inside[k] = in ? 1 : 0;
        tile[k] = in ? src[linearIndex(tx, ty, width)] : 0.0f;
    }
    __syncthreads();
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const int cx = static_cast<int>(threadIdx.x) + kApron, cy = static_cast<int>(threadIdx.y) + kApron;
    int count = 0;
    for (int j = -kApron; j <= kApron; ++j) {
        for (int i = -kApron; i <= kApron; ++i) {
            const int k = (cy + j) * kTileSide + cx + i;
            count += (inside[k] && tile[k] == invalid) ? 1 : 0;
        }
    }
    dst[linearIndex(p.x, p.y, width)] = count > kMaxInvalidNeighbours ? invalid : tile[cy * kTileSide + cx];
}

// ---- radial fill --------------------------------------------------------------

// Rays: left, right, up, down, then the four diagonals.
__device__ inline int rayDx(int r) {
    const int dx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
    return dx[r];
}
__device__ inline int rayDy(int r) {
    const int dy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
    return dy[r];
}

__device__ inline void accumulate(int& sum, unsigned char s, int w) { sum += w * static_cast<int>(s); }
__device__ inline void accumulate(float& sum, float s, int w) { sum = fmaf(static_cast<float>(w), s, sum); }
__device__ inline unsigned char weightedMean(int sum, int weight) {
    return static_cast<unsigned char>(sum / weight);
}
__device__ inline float weightedMean(float sum, int weight) { return sum / static_cast<float>(weight); }

template <typename T>
struct RadialSum;
template <>
struct RadialSum<unsigned char> {
    using type = int;
};
template <>
struct RadialSum<float> {
    using type = float;
};

// Holes are values that are not greater than 0 (NaN included); masked holes
// are left alone and masked samples end a ray.
template <typename T>
__global__ void fillHoleRadial_kernel(const T* src, T* dst, int width, int height, int radius,
                                      const unsigned char* mask) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const T v = src[i];
    if (v > T(0)) {
        dst[i] = v;
        return;
    }
    if (mask && mask[i] != 0) return;
    typename RadialSum<T>::type sum = 0;
    int weight = 0;
    for (int r = 0; r < 8; ++r) {
        const int dx = rayDx(r), dy = rayDy(r);
        for (int k = 1; k <= radius; ++k) {
            const int sx = p.x + k * dx, sy = p.y + k * dy;
            if (sx < 0 || sx >= width || sy < 0 || sy >= height) break;
            const size_t j = linearIndex(sx, sy, width);
            const T s = src[j];
            if (!(s > T(0)) || (mask && mask[j] != 0)) break;
            accumulate(sum, s, radius - k);
            weight += radius - k;
        }
    }
    if (weight >= 1) dst[i] = weightedMean(sum, weight);
}

// Distance holes (+inf, NaN) from the rays to the left, up-left and
// down-left. After its first sample a ray accepts only samples within
// tolerance of that first sample, so it does not run across a depth step.
__global__ void fillHoleRadialThreshold_kernel(const float* src, float* dst, int width, int height, int radius,
                                               float tolerance) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float v = src[i];
    if (v < positiveInfinity()) {
        dst[i] = v;
        return;
    }
    double sum = 0.0;
    int weight = 0;
    const int rayDy[3] = {0, -1, 1};  // left, up-left, down-left
    for (int r = 0; r < 3; ++r) {
        const int ray = rayDy[r];
        float first = 0.0f;
        for (int k = 1; k <= radius; ++k) {
            const int sx = p.x - k, sy = p.y + k * ray;
            if (sx < 0 || sy < 0 || sy >= height) break;
            const float s = src[linearIndex(sx, sy, width)];
            if (!(s < positiveInfinity())) break;
            if (k == 1)
                first = s;
            else if (!(fabsf(s - first) < tolerance))
                break;
            const int w = radius - k + 1;
            sum += static_cast<double>(w) * static_cast<double>(s);
            weight += w;
        }
    }
    if (weight >= 1) dst[i] = static_cast<float>(sum / static_cast<double>(weight));
}

// ---- row fill -------------------------------------------------------------------

struct Positive {
    __device__ bool operator()(float v) const { return v > 0.0f; }
};
struct Below {
    float threshold;
    __device__ bool operator()(float v) const { return v < threshold; }
};

template <class Valid>
__device__ inline void fillFromLeft(const float* src, float* dst, int width, int height, int maxGap,
                                    const unsigned char* mask, Valid valid) {
    const PixelIndex p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t row = linearIndex(0, p.y, width);
    const float v = src[row + p.x];
    if (valid(v)) {
        dst[row + p.x] = v;
        return;
    }
    for (int k = 1; k < maxGap; ++k) {
        const int sx = p.x - k;
        if (sx < 0 || (mask && mask[row + sx] == 255)) return;
        const float s = src[row + sx];
        if (valid(s)) {
            dst[row + p.x] = s;
            return;
        }
    }
}

__global__ void fillHoleRow_kernel(const float* src, float* dst, int width, int height, int maxGap,
                                   const unsigned char* mask) {
    fillFromLeft(src, dst, width, height, maxGap, mask, Positive{});
}

__global__ void fillHoleRowThreshold_kernel(const float* src, float* dst, int width, int height, int maxGap,
                                            float threshold, const unsigned char* mask) {
    fillFromLeft(src, dst, width, height, maxGap, mask, Below{threshold});
}

// Radius of an odd window of at least size pixels; 0 when size is 2 or less.
int radiusOf(int size) {
    if (size <= 2) return 0;
    if (size % 2 == 0) ++size;
    return (size - 1) / 2;
}

}  // namespace

void DepthCoreCUDAUtils::holeNeighbourFilterDisparity_32fc1(const float* src, float* dst, int width, int height) {
    launch2d(holeNeighbourFilter_kernel, width, height, src, dst, width, height, 0.0f);
}

void DepthCoreCUDAUtils::holeNeighbourFilterDistance_32fc1(const float* src, float* dst, int width, int height) {
    launch2d(holeNeighbourFilter_kernel, width, height, src, dst, width, height, positiveInfinity());
}

void DepthCoreCUDAUtils::fillHoleRadial_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                             int size, const unsigned char* mask) {
    const int radius = radiusOf(size);
    if (radius == 0) return;
    launch2d(fillHoleRadial_kernel<unsigned char>, width, height, src, dst, width, height, radius, mask);
}

void DepthCoreCUDAUtils::fillHoleRadial_32fc1(const float* src, float* dst, int width, int height, int size,
                                              const unsigned char* mask) {
    const int radius = radiusOf(size);
    if (radius == 0) return;
    launch2d(fillHoleRadial_kernel<float>, width, height, src, dst, width, height, radius, mask);
}

void DepthCoreCUDAUtils::fillHoleRadialThreshold_32fc1(const float* src, float* dst, int width, int height,
                                                       int size, float tolerance) {
    const int radius = radiusOf(size);
    if (radius == 0) return;
    launch2d(fillHoleRadialThreshold_kernel, width, height, src, dst, width, height, radius, tolerance);
}

void DepthCoreCUDAUtils::fillHoleRow_32fc1(const float* src, float* dst, int width, int height, int maxGap) {
    fillHoleRow_32fc1(src, dst, width, height, maxGap, nullptr);
}

void DepthCoreCUDAUtils::fillHoleRow_32fc1(const float* src, float* dst, int width, int height, int maxGap,
                                           const unsigned char* mask) {
    launch2d(fillHoleRow_kernel, width, height, src, dst, width, height, maxGap, mask);
}

void DepthCoreCUDAUtils::fillHoleRowThreshold_32fc1(const float* src, float* dst, int width, int height,
                                                    int maxGap, float threshold) {
    fillHoleRowThreshold_32fc1(src, dst, width, height, maxGap, threshold, nullptr);
}

void DepthCoreCUDAUtils::fillHoleRowThreshold_32fc1(const float* src, float* dst, int width, int height,
                                                    int maxGap, float threshold, const unsigned char* mask) {
    launch2d(fillHoleRowThreshold_kernel, width, height, src, dst, width, height, maxGap, threshold, mask);
}

}  // namespace depth
}  // namespace kav
