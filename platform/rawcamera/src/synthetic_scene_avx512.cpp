// The scene renderer in sixteen lanes, compiled for AVX-512 (chosen at run
// time on processors that have it).
#define KAV_SCENE_LANES 16
#include "scene_lanes.h"

namespace kav {
namespace tovi {

void renderRowAvx512(const SceneTables& scene, const float o[3], const float attitude[9], const float* x,
                     const float* y, const float* z, int n, float angle, uint8_t* bgr) {
    renderRowLanes(scene, o, attitude, x, y, z, n, angle, bgr);
}

}  // namespace tovi
}  // namespace kav
