// Winner-takes-all stage of SGM_CUDA.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

// Left and right disparity (uniqueness test, sub-pixel step in inverse
// disparity) and confidence from the summed volume. conf and confR may be
// null. D is 64 or 128; other values launch nothing.
void launch_sgm_winner_takes_all(const uint16_t* summed, float* dispL, float* dispR, float* conf, float* confR, int w,
                                 int h, int D, cudaStream_t stream);

}  // namespace depth
}  // namespace kav
