#include "ba_matching_cost.h"

#include <kav/gpu/launch.cuh>

namespace kav {
namespace depth {

// One block per row, thread t for disparity t. The row goes by in chunks of
// 128 pixels; the previous and the current chunk of right words and the
// current chunk of left words sit in shared memory, so every census word is
// read from global memory once.
__global__ void ba_matching_cost_kernel(const uint32_t* censusL, const uint32_t* censusR, uint8_t* cost, int w,
                                        int h) {
    constexpr int D = kBaDisparities;
    __shared__ uint32_t rightWords[2][D];
    __shared__ uint32_t leftWords[D];

    const int y = static_cast<int>(blockIdx.x);
    if (y >= h) return;
    const int d = static_cast<int>(threadIdx.x);
    const uint32_t* rowL = censusL + static_cast<size_t>(y) * w;
    const uint32_t* rowR = censusR + static_cast<size_t>(y) * w;
    uint8_t* rowCost = cost + static_cast<size_t>(y) * w * D;

    for (int start = 0, buf = 0; start < w; start += D, buf ^= 1) {
        // The chunk before the previous one and the last left chunk are no
        // longer read by anyone once every thread is here.
        __syncthreads();
        const int x = start + d;
        rightWords[buf][d] = x < w ? rowR[x] : 0u;
        leftWords[d] = x < w ? rowL[x] : 0u;
        __syncthreads();

        const int n = w - start < D ? w - start : D;
        for (int i = 0; i < n; ++i) {
            int xr = start + i - d;
            if (xr < 0) xr = 0;
            const uint32_t r = xr >= start ? rightWords[buf][xr - start] : rightWords[buf ^ 1][xr - start + D];
            rowCost[static_cast<size_t>(start + i) * D + d] = static_cast<uint8_t>(__popc(leftWords[i] ^ r));
        }
    }
}

void launch_ba_matching_cost(const uint32_t* censusL, const uint32_t* censusR, uint8_t* cost, int w, int h,
                             cudaStream_t stream) {
    kav::gpu::launch(ba_matching_cost_kernel, dim3(h, 1, 1), dim3(kBaDisparities, 1, 1), 0, stream, censusL,
                     censusR, cost, w, h);
}

}  // namespace depth
}  // namespace kav
