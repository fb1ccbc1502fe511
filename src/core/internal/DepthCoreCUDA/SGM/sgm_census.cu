#include "sgm_census.h"

#include <kav/gpu/launch.cuh>

namespace kav {
namespace depth {
namespace {

constexpr int kBlock = 32;
constexpr int kRadiusX = 4;
constexpr int kRadiusY = 3;
constexpr int kTileW = kBlock + 2 * kRadiusX;
constexpr int kTileH = kBlock + 2 * kRadiusY;

}  // namespace

// Blocks of 32 x 32 pixels; the samples a block needs go through shared
// memory. Samples outside the image are not loaded: only interior pixels,
// whose windows lie inside, are computed.
template <typename T>
__global__ void census_kernel(const T* src, uint64_t* dst, int w, int h) {
    __shared__ T tile[kTileH][kTileW];

    const int x0 = static_cast<int>(blockIdx.x) * kBlock - kRadiusX;
    const int y0 = static_cast<int>(blockIdx.y) * kBlock - kRadiusY;
    const int tid = static_cast<int>(threadIdx.y * blockDim.x + threadIdx.x);
    const int nthreads = static_cast<int>(blockDim.x * blockDim.y);
    for (int i = tid; i < kTileW * kTileH; i += nthreads) {
        const int ty = i / kTileW;
        const int tx = i - ty * kTileW;
        const int gx = x0 + tx;
        const int gy = y0 + ty;
        if (gx >= 0 && gx < w && gy >= 0 && gy < h) tile[ty][tx] = src[gy * w + gx];
    }
    __syncthreads();

    const int x = static_cast<int>(blockIdx.x) * kBlock + static_cast<int>(threadIdx.x);
    const int y = static_cast<int>(blockIdx.y) * kBlock + static_cast<int>(threadIdx.y);
    if (x < kRadiusX || x >= w - kRadiusX || y < kRadiusY || y >= h - kRadiusY) return;

    const int cx = static_cast<int>(threadIdx.x) + kRadiusX;
    const int cy = static_cast<int>(threadIdx.y) + kRadiusY;
    const T centre = tile[cy][cx];
    uint64_t word = 0;
    for (int dy = -kRadiusY; dy <= kRadiusY; ++dy) {
        for (int dx = -kRadiusX; dx <= kRadiusX; ++dx) {
            if (dy == 0 && dx == 0) continue;
            word = (word << 1) | static_cast<uint64_t>(centre > tile[cy + dy][cx + dx]);
        }
    }
    dst[y * w + x] = word;
}

void launch_sgm_census(const void* src, uint64_t* dst, int w, int h, int inputBits, cudaStream_t stream) {
    const dim3 block(kBlock, kBlock, 1);
    const dim3 grid((w + kBlock - 1) / kBlock, (h + kBlock - 1) / kBlock, 1);
    if (inputBits == 8) {
        kav::gpu::launch(census_kernel<uint8_t>, grid, block, 0, stream, static_cast<const uint8_t*>(src), dst, w, h);
    } else if (inputBits == 16) {
        kav::gpu::launch(census_kernel<uint16_t>, grid, block, 0, stream, static_cast<const uint16_t*>(src), dst, w,
                         h);
    }
}

}  // namespace depth
}  // namespace kav
