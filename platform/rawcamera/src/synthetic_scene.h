// The synthetic room: floor, walls, ceiling and three boxes, with seeded
// band-limited colour textures. Coordinates in the level frame (x right,
// y down, z forward), millimetres, origin at the left eye.
#pragma once

#include <cstdint>

#include "kav/raw_camera_testing.h"

namespace kav {
namespace tovi {

SceneLayout syntheticSceneLayout();

struct SceneHit {
    float t;       // ray parameter (distance for a unit direction)
    int face;      // 0 floor, 1 ceiling, 2-5 walls (left, right, ahead, behind), 6 + 6 i + f box i
    float u, v;    // texture coordinates on the face, mm
    float cosine;  // |cos| of the angle between ray and face normal
};

class SyntheticScene {
public:
    SyntheticScene();
    // Nearest surface along o + t d (t > 0); every ray from inside the room
    // hits one.
    SceneHit cast(const float o[3], const float d[3]) const;
    // Albedo (blue, green, red, 0-255) of a hit seen with a footprint of
    // `footprint` mm: texture octaves finer than the footprint fade out.
    void shade(const SceneHit& hit, float footprint, uint8_t bgr[3]) const;
    static GroundTruthSurface surfaceOf(int face);

private:
    float roomMin[3], roomMax[3];
    float boxMin[3][3], boxMax[3][3];
};

}  // namespace tovi
}  // namespace kav
