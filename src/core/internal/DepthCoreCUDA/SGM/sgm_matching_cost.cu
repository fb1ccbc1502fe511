#include "sgm_matching_cost.h"

#include <kav/gpu/launch.cuh>

#include "sgm_warp.h"

namespace kav {
namespace depth {
namespace {

constexpr int kRowsPerBlock = 4;
constexpr int kChunk = sgm::kWarpSize;

}  // namespace

// One warp per row, four rows per block. The warp walks its row in chunks of
// 32 pixels; a shared window keeps the right words of the last D + 32
// pixels, so each right word is read once. The left word of chunk pixel i
// comes from lane i; lane l writes disparities l, l + 32, ...
template <int D>
__device__ __forceinline__ void matching_cost(const uint64_t* censusL, const uint64_t* censusR, uint8_t* cost, int w,
                                              int h) {
    constexpr int kPerLane = D / sgm::kWarpSize;
    __shared__ uint64_t window[kRowsPerBlock][D + kChunk];

    const int lane = static_cast<int>(threadIdx.x);
    const int row = static_cast<int>(threadIdx.y);
    const int y = static_cast<int>(blockIdx.x) * kRowsPerBlock + row;
    if (y >= h) return;  // whole warp
    uint64_t* win = window[row];
    const uint64_t* rowL = censusL + static_cast<size_t>(y) * w;
    const uint64_t* rowR = censusR + static_cast<size_t>(y) * w;
    uint8_t* rowCost = cost + static_cast<size_t>(y) * w * D;

    for (int start = 0; start < w; start += kChunk) {
        const int x = start + lane;
        const uint64_t leftWord = x < w ? rowL[x] : 0;
        win[D + lane] = x < w ? rowR[x] : 0;
        __syncwarp();

        const int n = w - start < kChunk ? w - start : kChunk;
        for (int i = 0; i < n; ++i) {
            const int xi = start + i;
            const uint64_t li = __shfl_sync(sgm::kFullMask, leftWord, i);
            uint8_t* out = rowCost + static_cast<size_t>(xi) * D;
            if (xi < D) {
                KAV_SGM_UNROLL
                for (int k = 0; k < kPerLane; ++k) {
                    const int d = lane + k * sgm::kWarpSize;
                    out[d] = xi - d < 0 ? 255 : static_cast<uint8_t>(__popcll(li ^ win[D + i - d]));
                }
            } else {
                KAV_SGM_UNROLL
                for (int k = 0; k < kPerLane; ++k) {
                    const int d = lane + k * sgm::kWarpSize;
                    out[d] = static_cast<uint8_t>(__popcll(li ^ win[D + i - d]));
                }
            }
        }

        // Slide the window by one chunk: read everything before anyone writes.
        uint64_t keep[kPerLane];
        KAV_SGM_UNROLL
        for (int k = 0; k < kPerLane; ++k) keep[k] = win[lane + (k + 1) * kChunk];
        __syncwarp();
        KAV_SGM_UNROLL
        for (int k = 0; k < kPerLane; ++k) win[lane + k * kChunk] = keep[k];
        __syncwarp();
    }
}

__global__ void matching_cost_kernel64(const uint64_t* censusL, const uint64_t* censusR, uint8_t* cost, int w, int h) {
    matching_cost<64>(censusL, censusR, cost, w, h);
}

__global__ void matching_cost_kernel128(const uint64_t* censusL, const uint64_t* censusR, uint8_t* cost, int w,
                                        int h) {
    matching_cost<128>(censusL, censusR, cost, w, h);
}

void launch_sgm_matching_cost(const uint64_t* censusL, const uint64_t* censusR, uint8_t* cost, int w, int h, int D,
                              cudaStream_t stream) {
    const dim3 block(sgm::kWarpSize, kRowsPerBlock, 1);
    const dim3 grid((h + kRowsPerBlock - 1) / kRowsPerBlock, 1, 1);
    if (D == 64) {
        kav::gpu::launch(matching_cost_kernel64, grid, block, 0, stream, censusL, censusR, cost, w, h);
    } else if (D == 128) {
        kav::gpu::launch(matching_cost_kernel128, grid, block, 0, stream, censusL, censusR, cost, w, h);
    }
}

}  // namespace depth
}  // namespace kav
