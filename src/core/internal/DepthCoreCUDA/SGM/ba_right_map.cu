#include "ba_right_map.h"

#include <kav/gpu/launch.cuh>

namespace kav {
namespace depth {

__global__ void ba_disparity_kernel(float* dispR, const uint32_t* rightKeys, int w, int h) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= w || y >= h) return;
    const uint32_t d = rightKeys[y * w + x] & 0xFFFFu;
    dispR[y * w + x] = d == 0xFFFFu ? 0.0f : static_cast<float>(d);
}

void launch_ba_right_map(float* dispR, const uint32_t* rightKeys, int w, int h, cudaStream_t stream) {
    const dim3 block(32, 32, 1);
    const dim3 grid((w + 31) / 32, (h + 31) / 32, 1);
    kav::gpu::launch(ba_disparity_kernel, grid, block, 0, stream, dispR, rightKeys, w, h);
}

}  // namespace depth
}  // namespace kav
