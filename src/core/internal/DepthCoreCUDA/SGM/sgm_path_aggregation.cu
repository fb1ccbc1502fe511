#include "sgm_path_aggregation.h"

#include <kav/gpu/launch.cuh>

#include "sgm_warp.h"

namespace kav {
namespace depth {
namespace {

using sgm::kFullMask;

constexpr int kWarpsPerBlock = 4;
constexpr uint32_t kHalves = 0x00010001u;

// Loads the lane's D / 32 cost bytes and widens them to 16-bit halves,
// two disparities per word.
template <int D>
__device__ __forceinline__ void load_costs(const uint8_t* cost, size_t offset, uint32_t (&c)[D / 64]) {
    if (D == 128) {
        const uint32_t b = __ldg(reinterpret_cast<const uint32_t*>(cost + offset));
        c[0] = (b & 0xFFu) | ((b & 0xFF00u) << 8);
        c[D / 64 - 1] = ((b >> 16) & 0xFFu) | ((b >> 24) << 16);
    } else {
        const uint32_t b = __ldg(reinterpret_cast<const uint16_t*>(cost + offset));
        c[0] = (b & 0xFFu) | ((b & 0xFF00u) << 8);
    }
}

}  // namespace

// One warp per row (directions 0 and 4) or column (2 and 6), four per block.
// Lane l holds the path costs of disparities l * D / 32 .. (l + 1) * D / 32 - 1
// as 16-bit halves, two per word. For d = 0 the missing Lp(d - 1) term is
// replaced by Lp(d + 1), for d = D - 1 Lp(d + 1) by Lp(d - 1).
// Bounds: C <= 255 and L <= C + P2 <= 395, so four directions sum to at most
// 1580 and the atomic word additions never carry between halves.
template <int D, int DIR>
__device__ __forceinline__ void aggregate_path(const uint8_t* cost, uint16_t* summed, int w, int h) {
    constexpr int kWords = D / 64;
    constexpr bool horizontal = DIR == SGM_PATH_LEFT_TO_RIGHT || DIR == SGM_PATH_RIGHT_TO_LEFT;
    constexpr bool forward = DIR == SGM_PATH_LEFT_TO_RIGHT || DIR == SGM_PATH_TOP_TO_BOTTOM;
    const int lane = static_cast<int>(threadIdx.x);
    const int line = static_cast<int>(blockIdx.x) * kWarpsPerBlock + static_cast<int>(threadIdx.y);
    const int lineCount = horizontal ? h : w;
    const int length = horizontal ? w : h;
    if (line >= lineCount) return;  // whole warp

    uint32_t lp[kWords];
    KAV_SGM_UNROLL
    for (int k = 0; k < kWords; ++k) lp[k] = 0;
    uint32_t m = 0;
    unsigned int* summedWords = reinterpret_cast<unsigned int*>(summed);

    for (int i = 0; i < length; ++i) {
        const int s = forward ? i : length - 1 - i;
        const int x = horizontal ? s : line;
        const int y = horizontal ? line : s;
        const size_t offset = (static_cast<size_t>(y) * w + x) * D + static_cast<size_t>(lane) * (D / 32);
        uint32_t c[kWords];
        load_costs<D>(cost, offset, c);

        const uint32_t up = __shfl_up_sync(kFullMask, lp[kWords - 1] >> 16, 1);
        const uint32_t down = __shfl_down_sync(kFullMask, lp[0] & 0xFFFFu, 1);
        uint32_t l[kWords];
        uint32_t laneMin = 0xFFFFu;
        KAV_SGM_UNROLL
        for (int k = 0; k < kWords; ++k) {
            const uint32_t below = k > 0 ? lp[k - 1] >> 16 : (lane == 0 ? lp[0] >> 16 : up);
            const uint32_t above =
                k < kWords - 1 ? lp[k + 1] & 0xFFFFu : (lane == sgm::kWarpSize - 1 ? lp[k] & 0xFFFFu : down);
            const uint32_t minus = (lp[k] << 16) | below;
            const uint32_t plus = (lp[k] >> 16) | (above << 16);
            uint32_t best = __vminu2(lp[k], __vminu2(minus + kSgmP1 * kHalves, plus + kSgmP1 * kHalves));
            best = __vminu2(best, (m + kSgmP2) * kHalves);
            l[k] = c[k] + best - m * kHalves;
            const uint32_t wordMin = __vminu2(l[k], l[k] >> 16) & 0xFFFFu;
            laneMin = wordMin < laneMin ? wordMin : laneMin;
        }
        KAV_SGM_UNROLL
        for (int k = 0; k < kWords; ++k) {
            atomicAdd(summedWords + offset / 2 + k, l[k]);
            lp[k] = l[k];
        }
        m = sgm::warp_min(laneMin);
    }
}

template <int D, int DIR>
__global__ void compute_stereo_horizontal_dir_kernel(const uint8_t* cost, uint16_t* summed, int w, int h) {
    aggregate_path<D, DIR>(cost, summed, w, h);
}

template <int D, int DIR>
__global__ void compute_stereo_vertical_dir_kernel(const uint8_t* cost, uint16_t* summed, int w, int h) {
    aggregate_path<D, DIR>(cost, summed, w, h);
}

namespace {

template <int D>
void launch_path(SgmPathDirection direction, const uint8_t* cost, uint16_t* summed, int w, int h,
                 cudaStream_t stream) {
    const dim3 block(sgm::kWarpSize, kWarpsPerBlock, 1);
    const dim3 rows((h + kWarpsPerBlock - 1) / kWarpsPerBlock, 1, 1);
    const dim3 columns((w + kWarpsPerBlock - 1) / kWarpsPerBlock, 1, 1);
    switch (direction) {
        case SGM_PATH_LEFT_TO_RIGHT:
            kav::gpu::launch(compute_stereo_horizontal_dir_kernel<D, SGM_PATH_LEFT_TO_RIGHT>, rows, block, 0, stream,
                             cost, summed, w, h);
            break;
        case SGM_PATH_RIGHT_TO_LEFT:
            kav::gpu::launch(compute_stereo_horizontal_dir_kernel<D, SGM_PATH_RIGHT_TO_LEFT>, rows, block, 0, stream,
                             cost, summed, w, h);
            break;
        case SGM_PATH_TOP_TO_BOTTOM:
            kav::gpu::launch(compute_stereo_vertical_dir_kernel<D, SGM_PATH_TOP_TO_BOTTOM>, columns, block, 0, stream,
                             cost, summed, w, h);
            break;
        case SGM_PATH_BOTTOM_TO_TOP:
            kav::gpu::launch(compute_stereo_vertical_dir_kernel<D, SGM_PATH_BOTTOM_TO_TOP>, columns, block, 0, stream,
                             cost, summed, w, h);
            break;
    }
}

}  // namespace

void launch_sgm_path(SgmPathDirection direction, const uint8_t* cost, uint16_t* summed, int w, int h, int D,
                     cudaStream_t stream) {
    if (D == 64) {
        launch_path<64>(direction, cost, summed, w, h, stream);
    } else if (D == 128) {
        launch_path<128>(direction, cost, summed, w, h, stream);
    }
}

}  // namespace depth
}  // namespace kav
