#include "ba_census.h"

#include <kav/gpu/launch.cuh>

namespace kav {
namespace depth {
namespace {

constexpr int kBlock = 32;
constexpr int kRadiusX = 4;
constexpr int kRadiusY = 3;
constexpr int kTileW = kBlock + 2 * kRadiusX;  // 40
constexpr int kTileH = kBlock + 2 * kRadiusY;  // 38

// Two resident 1024-thread blocks need an architecture with 2048 threads per
// multiprocessor; elsewhere the request would be out of range and ignored.
#if defined(__CUDA_ARCH__) && (__CUDA_ARCH__ < 750 || __CUDA_ARCH__ == 800 || __CUDA_ARCH__ == 900 || \
                               __CUDA_ARCH__ == 1000 || __CUDA_ARCH__ == 1030)
constexpr int kMinBlocksPerSm = 2;
#else
constexpr int kMinBlocksPerSm = 1;
#endif

__device__ __forceinline__ int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

__device__ __forceinline__ uint32_t census_cs31(const uint8_t (*tile)[kTileW], int cx, int cy) {
    uint32_t word = 0;
    int bit = 0;
    for (int dy = -kRadiusY; dy <= 0; ++dy) {
        for (int dx = -kRadiusX; dx <= kRadiusX; ++dx) {
            if (dy == 0 && dx >= 0) break;
            const uint8_t p = tile[cy + dy][cx + dx];
            const uint8_t q = tile[cy - dy][cx - dx];
            word |= static_cast<uint32_t>(p >= q) << bit;
            ++bit;
        }
    }
    return word;
}

}  // namespace

// Blocks of 32 x 32 pixels; both images' tiles (block plus the window
// margins, clamped at the image border) go through shared memory.
__global__ void __launch_bounds__(kBlock * kBlock, kMinBlocksPerSm)
    ba_census_kernel(const uint8_t* left, const uint8_t* right, uint32_t* censusL, uint32_t* censusR, int w, int h) {
    __shared__ uint8_t tileL[kTileH][kTileW];
    __shared__ uint8_t tileR[kTileH][kTileW];

    const int x0 = static_cast<int>(blockIdx.x) * kBlock - kRadiusX;
    const int y0 = static_cast<int>(blockIdx.y) * kBlock - kRadiusY;
    const int tid = static_cast<int>(threadIdx.y * blockDim.x + threadIdx.x);
    const int nthreads = static_cast<int>(blockDim.x * blockDim.y);
    for (int i = tid; i < kTileW * kTileH; i += nthreads) {
        const int ty = i / kTileW;
        const int tx = i - ty * kTileW;
        const int gx = clampi(x0 + tx, 0, w - 1);
        const int gy = clampi(y0 + ty, 0, h - 1);
        tileL[ty][tx] = left[gy * w + gx];
        tileR[ty][tx] = right[gy * w + gx];
    }
    __syncthreads();

    const int x = static_cast<int>(blockIdx.x) * kBlock + static_cast<int>(threadIdx.x);
    const int y = static_cast<int>(blockIdx.y) * kBlock + static_cast<int>(threadIdx.y);
    if (x >= w || y >= h) return;
    const int cx = static_cast<int>(threadIdx.x) + kRadiusX;
    const int cy = static_cast<int>(threadIdx.y) + kRadiusY;
    censusL[y * w + x] = census_cs31(tileL, cx, cy);
    censusR[y * w + x] = census_cs31(tileR, cx, cy);
}

void launch_ba_census(const uint8_t* left, const uint8_t* right, uint32_t* censusL, uint32_t* censusR, int w, int h,
                      cudaStream_t stream) {
    const dim3 block(kBlock, kBlock, 1);
    const dim3 grid((w + kBlock - 1) / kBlock, (h + kBlock - 1) / kBlock, 1);
    kav::gpu::launch(ba_census_kernel, grid, block, 0, stream, left, right, censusL, censusR, w, h);
}

}  // namespace depth
}  // namespace kav
