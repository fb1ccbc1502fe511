// Types of the obstacle analysis shared by the GPU and the CPU obstacle
// detectors and the stixel maps. No GPU headers: CPU-only builds include it.
#pragma once

#include <cstdint>

namespace kav {
namespace tovi {

// Ground model used by the GPU obstacle detector.
enum ObstacleDetectionAlgorithmCUDA : int32_t {
    OBSTACLE_DETECTION_ALGORITHM_CUDA_UV = 0,  // v-disparity ground line
};

// The obstacle views. Views 0, 2 and 3 come from the obstacle detectors,
// views 1, 4 and 5 from the stixel maps. Colour views hold 4 bytes a pixel,
// red, green, blue, alpha.
enum OBSTACLE_VIEW_TYPE : int32_t {
    OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE = 0,  // "Image With Obstacle"
    OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND = 1,    // "Image With Ground"
    OBSTACLE_VIEW_TYPE_TOP_VIEW = 2,             // "Top View"
    OBSTACLE_VIEW_TYPE_GROUND_MAP = 3,           // "Ground Map": 0 obstacle, 127 no disparity, 255 ground, 119 no model
    OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS = 4,   // "Image With Stixels"
    OBSTACLE_VIEW_TYPE_STIXELS = 5,              // "Stixels"
};

}  // namespace tovi
}  // namespace kav
