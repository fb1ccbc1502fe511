// Path aggregation of SGM_CUDA: four directions added atomically into one
// summed volume of 16-bit costs.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

constexpr int kSgmP1 = 20;
constexpr int kSgmP2 = 140;

// Direction numbers of the path kernels.
enum SgmPathDirection : int {
    SGM_PATH_LEFT_TO_RIGHT = 0,
    SGM_PATH_TOP_TO_BOTTOM = 2,
    SGM_PATH_RIGHT_TO_LEFT = 4,
    SGM_PATH_BOTTOM_TO_TOP = 6,
};

// Adds the path costs of one direction to summed (element (y * w + x) * D +
// d). D is 64 or 128; other values launch nothing.
void launch_sgm_path(SgmPathDirection direction, const uint8_t* cost, uint16_t* summed, int w, int h, int D,
                     cudaStream_t stream);

}  // namespace depth
}  // namespace kav
