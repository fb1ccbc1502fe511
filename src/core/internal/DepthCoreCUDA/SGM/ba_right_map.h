// Right-map stage of the packed-byte matcher.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

// dispR = the disparity in the low 16 bits of the pixel's smallest proposal,
// 0 where no proposal arrived (low 16 bits 0xFFFF).
void launch_ba_right_map(float* dispR, const uint32_t* rightKeys, int w, int h, cudaStream_t stream);

}  // namespace depth
}  // namespace kav
