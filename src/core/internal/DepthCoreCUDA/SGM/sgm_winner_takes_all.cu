#include "sgm_winner_takes_all.h"

#include <kav/gpu/launch.cuh>

#include "sgm_warp.h"

namespace kav {
namespace depth {
namespace {

using sgm::kFullMask;

constexpr int kPixelsPerBlock = 4;
constexpr uint32_t kNoCandidate = 0x7FFFFFFFu;
constexpr int kOutsideCost = 65535;

__device__ __forceinline__ uint32_t make_key(int s, int d) {
    return (static_cast<uint32_t>(s) << 16) + static_cast<uint32_t>(d);
}
__device__ __forceinline__ int key_cost(uint32_t key) { return static_cast<int>(key >> 16); }
// A missing candidate's 0xFFFF reads as -1.
__device__ __forceinline__ int key_disparity(uint32_t key) {
    return static_cast<int>(static_cast<int16_t>(key & 0xFFFFu));
}

// Disparity of a curve's winner d1 (cost s1) with runner-up d2 (cost s2) and
// the costs sm, sp at d1 - 1 and d1 + 1 (clamped to the range). A runner-up
// within 5 % and more than one step away makes the pixel invalid (0). The
// sub-pixel step puts the minimum of a V fitted through the inverse
// disparities 1/(d1 - 1), 1/d1, 1/(d1 + 1).
__device__ __forceinline__ float refine(int d1, int s1, int d2, int s2, int sm, int sp, int D) {
    const int gap = d1 > d2 ? d1 - d2 : d2 - d1;
    if (static_cast<float>(s1) > 0.95f * static_cast<float>(s2) && gap > 1) return 0.0f;
    if (d1 < 2 || d1 == D - 1 || (sm == s1 && s1 == sp)) return static_cast<float>(d1);
    const int kLow = (d1 - 1) * d1 * (sm - s1);
    const int kHigh = (d1 + 1) * d1 * (sp - s1);
    const int k = kLow > kHigh ? kLow : kHigh;
    const float u = static_cast<float>(d1) / static_cast<float>((d1 + 1) * (d1 - 1)) +
                    static_cast<float>(sp - sm) / static_cast<float>(2 * k);
    return 1.0f / u;
}

__device__ __forceinline__ float confidence(int s, int sm, int sp) {
    const int t = sm - 2 * s + sp;
    int v = t > 60 ? t - 60 : 0;
    if (v > 200) v = 200;
    return s <= 600 ? static_cast<float>((600 - s) * v) / 120000.0f : 0.0f;
}

// Disparity handled by value j of a lane: 4l + j for 128, l + 32j for 64.
template <int D>
__device__ __forceinline__ int lane_disparity(int lane, int j) {
    return D == 128 ? 4 * lane + j : lane + sgm::kWarpSize * j;
}

// Value d of a curve spread over the warp as lane_disparity describes.
template <int D>
__device__ __forceinline__ int curve_at(const int (&v)[D / 32], int d) {
    const int j = D == 128 ? (d & 3) : (d >> 5);
    const int srcLane = D == 128 ? (d >> 2) : (d & 31);
    int mine = v[0];
    KAV_SGM_UNROLL
    for (int k = 1; k < D / 32; ++k) mine = j == k ? v[k] : mine;
    return __shfl_sync(kFullMask, mine, srcLane);
}

}  // namespace

// One warp per pixel, four pixels of a row per block. The right curve
// S_R(d) = summed(y, x + d, d) is gathered into shared memory; the four
// minima are warp reductions over (cost << 16) + d keys.
template <int D>
__device__ __forceinline__ void winner_takes_all(const uint16_t* summed, float* dispL, float* dispR, float* conf,
                                                 float* confR, int w, int h) {
    constexpr int kPerLane = D / sgm::kWarpSize;
    __shared__ int rightCurve[kPixelsPerBlock][D];

    const int lane = static_cast<int>(threadIdx.x);
    const int slot = static_cast<int>(threadIdx.y);
    const int x = static_cast<int>(blockIdx.x) * kPixelsPerBlock + slot;
    const int y = static_cast<int>(blockIdx.y);
    if (x >= w || y >= h) return;  // whole warp
    int* curveR = rightCurve[slot];
    const size_t rowBase = static_cast<size_t>(y) * w;

    int sl[kPerLane];
    int sr[kPerLane];
    uint32_t k1 = kNoCandidate;
    uint32_t k3 = kNoCandidate;
    KAV_SGM_UNROLL
    for (int j = 0; j < kPerLane; ++j) {
        const int d = lane_disparity<D>(lane, j);
        sl[j] = summed[(rowBase + x) * D + d];
        sr[j] = x + d < w ? summed[(rowBase + x + d) * D + d] : kOutsideCost;
        curveR[d] = sr[j];
        const uint32_t keyL = make_key(sl[j], d);
        k1 = keyL < k1 ? keyL : k1;
        if (x + d < w) {
            const uint32_t keyR = make_key(sr[j], d);
            k3 = keyR < k3 ? keyR : k3;
        }
    }
    k1 = sgm::warp_min(k1);
    k3 = sgm::warp_min(k3);
    const int d1 = key_disparity(k1);
    const int d3 = key_disparity(k3);

    uint32_t k2 = kNoCandidate;
    uint32_t k4 = kNoCandidate;
    KAV_SGM_UNROLL
    for (int j = 0; j < kPerLane; ++j) {
        const int d = lane_disparity<D>(lane, j);
        if (x + d >= w) continue;
        const uint32_t keyL = make_key(sl[j], d);
        const uint32_t keyR = make_key(sr[j], d);
        if (d != d1 && keyL < k2) k2 = keyL;
        if (d != d3 && keyR < k4) k4 = keyR;
    }
    k2 = sgm::warp_min(k2);
    k4 = sgm::warp_min(k4);

    const int s1 = key_cost(k1);
    const int sm = curve_at<D>(sl, d1 > 0 ? d1 - 1 : 0);
    const int sp = curve_at<D>(sl, d1 < D - 1 ? d1 + 1 : D - 1);
    __syncwarp();

    if (lane == 0) {
        const size_t pixel = rowBase + x;
        dispL[pixel] = refine(d1, s1, key_disparity(k2), key_cost(k2), sm, sp, D);
        if (conf != nullptr) conf[pixel] = confidence(s1, sm, sp);

        const int s3 = key_cost(k3);
        const int smR = curveR[d3 > 0 ? d3 - 1 : 0];
        const int spR = curveR[d3 < D - 1 ? d3 + 1 : D - 1];
        dispR[pixel] = refine(d3, s3, key_disparity(k4), key_cost(k4), smR, spR, D);
        // The right curve's own winner cost: the curvature is measured where
        // that curve has its minimum.
        if (confR != nullptr) confR[pixel] = confidence(s3, smR, spR);
    }
}

__global__ void winner_takes_all_kernel64(const uint16_t* summed, float* dispL, float* dispR, float* conf,
                                          float* confR, int w, int h) {
    winner_takes_all<64>(summed, dispL, dispR, conf, confR, w, h);
}

__global__ void winner_takes_all_kernel128(const uint16_t* summed, float* dispL, float* dispR, float* conf,
                                           float* confR, int w, int h) {
    winner_takes_all<128>(summed, dispL, dispR, conf, confR, w, h);
}

void launch_sgm_winner_takes_all(const uint16_t* summed, float* dispL, float* dispR, float* conf, float* confR, int w,
                                 int h, int D, cudaStream_t stream) {
    const dim3 block(sgm::kWarpSize, kPixelsPerBlock, 1);
    const dim3 grid((w + kPixelsPerBlock - 1) / kPixelsPerBlock, h, 1);
    if (D == 64) {
        kav::gpu::launch(winner_takes_all_kernel64, grid, block, 0, stream, summed, dispL, dispR, conf, confR, w, h);
    } else if (D == 128) {
        kav::gpu::launch(winner_takes_all_kernel128, grid, block, 0, stream, summed, dispL, dispR, conf, confR, w, h);
    }
}

}  // namespace depth
}  // namespace kav
