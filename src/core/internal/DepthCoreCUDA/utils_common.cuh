// Launch shapes and device helpers shared by the DepthCoreCUDAUtils kernels.
// Pixel launches use the rule of the image functions library (blocks of
// 32 x 32 threads over the image, default stream, no wait, no check).
#pragma once

#include <cuda_runtime.h>
#include <math.h>

#include "kav/gpu/image_launch.cuh"
#include "kav/gpu/float_conversions.h"
#include "kav/gpu/launch.cuh"

namespace kav {
namespace depth {
namespace utils {

using gpu::kBlockSide;
using gpu::launch2d;
using gpu::linearIndex;
using gpu::PixelIndex;
using gpu::pixelIndex;
using gpu::truncateToByte;

// One thread per line (a row or a column, or one point): ceil(count / 32)
// blocks of 32 x 32 threads along x; only the threads of block row 0 work
// (see lineIndex), the others return at once.
template <class... P, class... A>
inline void launchLines(void (*kernel)(P...), int count, A&&... args) {
    if (count <= 0) return;
    const dim3 block(kBlockSide, kBlockSide, 1);
    const dim3 grid(static_cast<unsigned>((count + kBlockSide - 1) / kBlockSide), 1, 1);
    gpu::launch(kernel, grid, block, 0, cudaStream_t(0), static_cast<A&&>(args)...);
}

// Index of the line served by the calling thread of a launchLines grid, or
// -1 for the idle rows of the block.
__device__ inline int lineIndex() {
    if (threadIdx.y != 0) return -1;
    return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
}

// Copies the 16 entries of Q into the block's shared array. Every thread of
// the block must call it (it ends with the block barrier), so kernels test
// their bounds only afterwards.
__device__ inline void stageQ(float* sharedQ, const float* Q) {
    if (threadIdx.y == 0 && threadIdx.x < 16) sharedQ[threadIdx.x] = Q[threadIdx.x];
    __syncthreads();
}

__host__ __device__ inline float positiveInfinity() { return INFINITY; }

// False for infinities and NaN.
__host__ __device__ inline bool isFinite(float v) { return v - v == 0.0f; }

}  // namespace utils
}  // namespace depth
}  // namespace kav
