// Matching-cost stage of SGM_CUDA.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

// cost(y, x, d) = 255 when x - d < 0, else popcount(censusL(y, x) ^
// censusR(y, x - d)), one byte at (y * w + x) * D + d. D is 64 or 128;
// other values launch nothing.
void launch_sgm_matching_cost(const uint64_t* censusL, const uint64_t* censusR, uint8_t* cost, int w, int h, int D,
                              cudaStream_t stream);

}  // namespace depth
}  // namespace kav
