// Matching-cost stage of the packed-byte matcher.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

constexpr int kBaDisparities = 128;

// cost(y, x, d) = popcount(censusL(y, x) ^ censusR(y, max(x - d, 0))) for
// d = 0 .. 127, one byte at (y * w + x) * 128 + d, every pixel of the w x h
// pair written.
void launch_ba_matching_cost(const uint32_t* censusL, const uint32_t* censusR, uint8_t* cost, int w, int h,
                             cudaStream_t stream);

}  // namespace depth
}  // namespace kav
