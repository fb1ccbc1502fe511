// Census stage of the packed-byte matcher.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

// 31-bit centre-symmetric census over a 9 x 7 window of both images, border
// replicated: bit k compares window position k (row-major, before the
// centre) with its mirror through the centre, 1 when the first is >=.
// Writes censusL / censusR at y * w + x for every pixel.
void launch_ba_census(const uint8_t* left, const uint8_t* right, uint32_t* censusL, uint32_t* censusR, int w, int h,
                      cudaStream_t stream);

}  // namespace depth
}  // namespace kav
