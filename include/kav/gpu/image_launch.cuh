// Launch rule of the SDK's own per-pixel kernels: blocks of 32 x 32 threads,
// a grid of ceil(width / 32) x ceil(height / 32) blocks over the named grid
// size, no shared memory, default stream, no wait and no launch check. An
// empty grid launches nothing. Also the pixel and index helpers those
// kernels share.
#pragma once

#include <cuda_runtime.h>

#include "kav/gpu/float_conversions.h"
#include "kav/gpu/launch.cuh"

namespace kav {
namespace gpu {

constexpr int kBlockSide = 32;

template <class... P, class... A>
inline void launch2d(void (*kernel)(P...), int width, int height, A&&... args) {
    if (width <= 0 || height <= 0) return;
    const dim3 block(kBlockSide, kBlockSide, 1);
    const dim3 grid(static_cast<unsigned>((width + kBlockSide - 1) / kBlockSide),
                    static_cast<unsigned>((height + kBlockSide - 1) / kBlockSide), 1);
    launch(kernel, grid, block, 0, cudaStream_t(0), static_cast<A&&>(args)...);
}

// Pixel coordinates of the calling thread in a 2-D launch.
struct PixelIndex {
    int x;
    int y;
};
__device__ inline PixelIndex pixelIndex() {
    return PixelIndex{static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x),
                      static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y)};
}

// Linear index of pixel (x, y) of a width-wide image, in 64 bits.
__host__ __device__ inline size_t linearIndex(int x, int y, int width) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

}  // namespace gpu
}  // namespace kav
