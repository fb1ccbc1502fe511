// Warp-level helpers shared by the matcher kernels.
#pragma once

#include <cstdint>

// Full unrolling of loops over a lane's registers, so that small per-lane
// arrays never live in local memory (nvcc only; the host compiler builds the
// emulation and does not need it).
#if defined(__CUDACC__)
#define KAV_SGM_UNROLL _Pragma("unroll")
#else
#define KAV_SGM_UNROLL
#endif

namespace kav {
namespace depth {
namespace sgm {

constexpr unsigned kFullMask = 0xFFFFFFFFu;
constexpr int kWarpSize = 32;

// Butterfly minimum over the 32 lanes of a warp; every lane receives it.
__device__ __forceinline__ uint32_t warp_min(uint32_t v) {
    for (int offset = 16; offset > 0; offset >>= 1) {
        const uint32_t other = __shfl_xor_sync(kFullMask, v, offset);
        v = other < v ? other : v;
    }
    return v;
}

// Picks v[i] out of four scalars without indexing a local array, so the
// values stay in registers.
template <typename T>
__device__ __forceinline__ T select4(T v0, T v1, T v2, T v3, int i) {
    return i == 0 ? v0 : i == 1 ? v1 : i == 2 ? v2 : v3;
}

}  // namespace sgm
}  // namespace depth
}  // namespace kav
