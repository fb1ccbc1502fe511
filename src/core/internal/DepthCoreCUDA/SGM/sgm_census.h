// Census stage of SGM_CUDA.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

// 62-bit census over a 9 x 7 window of an 8-bit (inputBits 8) or 16-bit
// (inputBits 16) image: the 62 window positions other than the centre, in
// row-major order from the top-left, set bits 61 down to 0; a bit is 1 when
// the centre is greater. Written for rows 3 .. h - 4 and columns 4 .. w - 5
// only; other input depths launch nothing.
void launch_sgm_census(const void* src, uint64_t* dst, int w, int h, int inputBits, cudaStream_t stream);

}  // namespace depth
}  // namespace kav
