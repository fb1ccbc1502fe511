#include "ba_aggregation.h"

#include <kav/gpu/launch.cuh>

#include "ba_matching_cost.h"
#include "sgm_warp.h"

namespace kav {
namespace depth {
namespace {

using sgm::kFullMask;

constexpr int kWarpsPerBlock = 2;
constexpr uint32_t kBytes = 0x01010101u;
// Lp(-1) and Lp(128) stand-in: 235 + P1 = 255 never wins the minimum.
constexpr uint32_t kOutside = 255u - kBaP1;
constexpr uint32_t kNoCandidate = 0x7FFFFFFFu;

__device__ __forceinline__ int byte_of(uint32_t v, int j) { return static_cast<int>((v >> (8 * j)) & 0xFFu); }

// One path step for the lane's four disparities 4 * lane .. 4 * lane + 3:
// L(d) = C(d) + min(Lp(d), Lp(d - 1) + P1, Lp(d + 1) + P1, m + P2) - m,
// byte-wise. No byte carries: m <= 31, Lp <= 151, L <= 151.
__device__ __forceinline__ uint32_t path_step(uint32_t c, uint32_t lp, uint32_t m, int lane) {
    const uint32_t up = __shfl_up_sync(kFullMask, lp, 1);
    const uint32_t down = __shfl_down_sync(kFullMask, lp, 1);
    const uint32_t minus = (lp << 8) | (lane == 0 ? kOutside : up >> 24);
    const uint32_t plus = (lp >> 8) | ((lane == sgm::kWarpSize - 1 ? kOutside : (down & 0xFFu)) << 24);
    uint32_t best = __vminu4(lp, __vminu4(minus + kBaP1 * kBytes, plus + kBaP1 * kBytes));
    best = __vminu4(best, (m + kBaP2) * kBytes);
    return c + best - m * kBytes;
}

// Smallest of the 128 path costs, on every lane.
__device__ __forceinline__ uint32_t path_min(uint32_t l) {
    uint32_t m = __vminu4(l, l >> 16);
    m = __vminu4(m, m >> 8) & 0xFFu;
    return sgm::warp_min(m);
}

// Sums the four directions, picks the winner and writes dispL, conf and the
// right-map proposals of pixel (y, x).
__device__ __forceinline__ void pick_winner(uint32_t lBottomToTop, size_t word, int x, int y, int w, int lane,
                                            const uint8_t* pathLR, const uint8_t* pathRL, const uint8_t* pathTB,
                                            float* dispL, uint32_t* rightKeys, float* conf) {
    const uint32_t lr = __ldg(reinterpret_cast<const uint32_t*>(pathLR) + word);
    const uint32_t rl = __ldg(reinterpret_cast<const uint32_t*>(pathRL) + word);
    const uint32_t tb = __ldg(reinterpret_cast<const uint32_t*>(pathTB) + word);
    const int d0 = 4 * lane;
    const int s0 = byte_of(lr, 0) + byte_of(rl, 0) + byte_of(tb, 0) + byte_of(lBottomToTop, 0);
    const int s1 = byte_of(lr, 1) + byte_of(rl, 1) + byte_of(tb, 1) + byte_of(lBottomToTop, 1);
    const int s2 = byte_of(lr, 2) + byte_of(rl, 2) + byte_of(tb, 2) + byte_of(lBottomToTop, 2);
    const int s3 = byte_of(lr, 3) + byte_of(rl, 3) + byte_of(tb, 3) + byte_of(lBottomToTop, 3);
    const uint32_t k0 = (static_cast<uint32_t>(s0) << 16) + static_cast<uint32_t>(d0);
    const uint32_t k1 = (static_cast<uint32_t>(s1) << 16) + static_cast<uint32_t>(d0 + 1);
    const uint32_t k2 = (static_cast<uint32_t>(s2) << 16) + static_cast<uint32_t>(d0 + 2);
    const uint32_t k3 = (static_cast<uint32_t>(s3) << 16) + static_cast<uint32_t>(d0 + 3);

    // Disparities whose right pixel would lie left of the image do not take
    // part in the winner search.
    uint32_t laneBest = x - d0 >= 0 ? k0 : kNoCandidate;
    laneBest = min(laneBest, x - d0 - 1 >= 0 ? k1 : kNoCandidate);
    laneBest = min(laneBest, x - d0 - 2 >= 0 ? k2 : kNoCandidate);
    laneBest = min(laneBest, x - d0 - 3 >= 0 ? k3 : kNoCandidate);
    const uint32_t key = sgm::warp_min(laneBest);
    const int dBest = static_cast<int>(key & 0xFFFFu);
    const int sBest = static_cast<int>(key >> 16);

    const int dm = dBest > 0 ? dBest - 1 : 0;
    const int dp = dBest < kBaDisparities - 1 ? dBest + 1 : kBaDisparities - 1;
    const int sm = __shfl_sync(kFullMask, sgm::select4(s0, s1, s2, s3, dm & 3), dm >> 2);
    const int sp = __shfl_sync(kFullMask, sgm::select4(s0, s1, s2, s3, dp & 3), dp >> 2);

    if (lane == 0) {
        const int pixel = y * w + x;
        const int curvature = sm + sp - 2 * sBest;
        float disparity = static_cast<float>(dBest);
        // Both neighbours must have been candidates for the parabola step;
        // d* + 1 > x has a cost but was never eligible.
        if (dBest >= 2 && dBest <= kBaDisparities - 2 && dBest + 1 <= x && curvature > 0) {
            disparity += static_cast<float>(sm - sp) / static_cast<float>(2 * curvature);
        }
        dispL[pixel] = disparity;
        if (conf != nullptr) {
            int v = 0;
            if (dBest >= 1 && dBest <= kBaDisparities - 2 && curvature > 10) {
                v = min(curvature - 10, 120);
            }
            conf[pixel] = sBest <= 300 ? static_cast<float>((300 - sBest) * v) / 36000.0f : 0.0f;
        }
    }

    // Every disparity that lands inside the right image proposes its key;
    // the right pixel keeps the smallest one.
    uint32_t* keysRow = rightKeys + static_cast<size_t>(y) * w;
    if (x - d0 >= 1) atomicMin(keysRow + (x - d0), k0);
    if (x - d0 - 1 >= 1) atomicMin(keysRow + (x - d0 - 1), k1);
    if (x - d0 - 2 >= 1) atomicMin(keysRow + (x - d0 - 2), k2);
    if (x - d0 - 3 >= 1) atomicMin(keysRow + (x - d0 - 3), k3);
}

// One warp per row (horizontal) or column (vertical), two warps per block.
template <BaPathDirection Dir>
__device__ __forceinline__ void aggregate(const uint8_t* cost, uint8_t* path, int w, int h, float* dispL,
                                          const uint8_t* pathLR, const uint8_t* pathRL, const uint8_t* pathTB,
                                          uint32_t* rightKeys, float* conf) {
    constexpr bool horizontal = Dir == BA_PATH_LEFT_TO_RIGHT || Dir == BA_PATH_RIGHT_TO_LEFT;
    constexpr bool forward = Dir == BA_PATH_LEFT_TO_RIGHT || Dir == BA_PATH_TOP_TO_BOTTOM;
    const int lane = static_cast<int>(threadIdx.x) & (sgm::kWarpSize - 1);
    const int line = static_cast<int>(blockIdx.x) * kWarpsPerBlock + static_cast<int>(threadIdx.x) / sgm::kWarpSize;
    const int lineCount = horizontal ? h : w;
    const int length = horizontal ? w : h;
    if (line >= lineCount) return;  // the whole warp leaves together

    const uint32_t* costWords = reinterpret_cast<const uint32_t*>(cost);
    uint32_t* pathWords = reinterpret_cast<uint32_t*>(path);
    uint32_t lp = 0;
    uint32_t m = 0;
    for (int i = 0; i < length; ++i) {
        const int s = forward ? i : length - 1 - i;
        const int x = horizontal ? s : line;
        const int y = horizontal ? line : s;
        const size_t word = (static_cast<size_t>(y) * w + x) * (kBaDisparities / 4) + lane;
        const uint32_t c = __ldg(costWords + word);
        const uint32_t l = i == 0 ? c : path_step(c, lp, m, lane);
        if (Dir == BA_PATH_BOTTOM_TO_TOP) {
            pick_winner(l, word, x, y, w, lane, pathLR, pathRL, pathTB, dispL, rightKeys, conf);
        } else {
            __stcs(pathWords + word, l);
        }
        lp = l;
        m = path_min(l);
    }
}

}  // namespace

// The four kernels share one argument list; only bottom to top reads the
// arguments after h. The three slots after the bottom-to-top volume are
// reserved for further directions and always null.
#define KAV_BA_AGGREGATE_PARAMS                                                                                 \
    const uint8_t *cost, uint8_t *path, int w, int h, float *dispL, const uint8_t *pathLR, const uint8_t *pathRL, \
        const uint8_t *pathTB, const uint8_t *pathBT, const uint8_t *path5, const uint8_t *path6,               \
        const uint8_t *path7, uint32_t *rightKeys, float *conf

__global__ void ba_aggregate_left_to_right_kernel(KAV_BA_AGGREGATE_PARAMS) {
    (void)pathBT, (void)path5, (void)path6, (void)path7;
    aggregate<BA_PATH_LEFT_TO_RIGHT>(cost, path, w, h, dispL, pathLR, pathRL, pathTB, rightKeys, conf);
}
__global__ void ba_aggregate_right_to_left_kernel(KAV_BA_AGGREGATE_PARAMS) {
    (void)pathBT, (void)path5, (void)path6, (void)path7;
    aggregate<BA_PATH_RIGHT_TO_LEFT>(cost, path, w, h, dispL, pathLR, pathRL, pathTB, rightKeys, conf);
}
__global__ void ba_aggregate_top_to_bottom_kernel(KAV_BA_AGGREGATE_PARAMS) {
    (void)pathBT, (void)path5, (void)path6, (void)path7;
    aggregate<BA_PATH_TOP_TO_BOTTOM>(cost, path, w, h, dispL, pathLR, pathRL, pathTB, rightKeys, conf);
}
__global__ void ba_aggregate_bottom_to_top_kernel(KAV_BA_AGGREGATE_PARAMS) {
    (void)pathBT, (void)path5, (void)path6, (void)path7;
    aggregate<BA_PATH_BOTTOM_TO_TOP>(cost, path, w, h, dispL, pathLR, pathRL, pathTB, rightKeys, conf);
}
#undef KAV_BA_AGGREGATE_PARAMS

void launch_ba_aggregate(BaPathDirection direction, const uint8_t* cost, const BaPathVolumes& paths, int w, int h,
                         float* dispL, uint32_t* rightKeys, float* conf, cudaStream_t stream) {
    const bool horizontal = direction == BA_PATH_LEFT_TO_RIGHT || direction == BA_PATH_RIGHT_TO_LEFT;
    const dim3 grid(((horizontal ? h : w) + kWarpsPerBlock - 1) / kWarpsPerBlock, 1, 1);
    const dim3 block(kWarpsPerBlock * sgm::kWarpSize, 1, 1);
    const uint8_t* none = nullptr;
    switch (direction) {
        case BA_PATH_LEFT_TO_RIGHT:
            kav::gpu::launch(ba_aggregate_left_to_right_kernel, grid, block, 0, stream, cost, paths.leftToRight, w, h,
                             dispL, paths.leftToRight, paths.rightToLeft, paths.topToBottom, paths.bottomToTop, none,
                             none, none, rightKeys, conf);
            break;
        case BA_PATH_RIGHT_TO_LEFT:
            kav::gpu::launch(ba_aggregate_right_to_left_kernel, grid, block, 0, stream, cost, paths.rightToLeft, w, h,
                             dispL, paths.leftToRight, paths.rightToLeft, paths.topToBottom, paths.bottomToTop, none,
                             none, none, rightKeys, conf);
            break;
        case BA_PATH_TOP_TO_BOTTOM:
            kav::gpu::launch(ba_aggregate_top_to_bottom_kernel, grid, block, 0, stream, cost, paths.topToBottom, w, h,
                             dispL, paths.leftToRight, paths.rightToLeft, paths.topToBottom, paths.bottomToTop, none,
                             none, none, rightKeys, conf);
            break;
        case BA_PATH_BOTTOM_TO_TOP:
            kav::gpu::launch(ba_aggregate_bottom_to_top_kernel, grid, block, 0, stream, cost, paths.bottomToTop, w, h,
                             dispL, paths.leftToRight, paths.rightToLeft, paths.topToBottom, paths.bottomToTop, none,
                             none, none, rightKeys, conf);
            break;
    }
}

}  // namespace depth
}  // namespace kav
