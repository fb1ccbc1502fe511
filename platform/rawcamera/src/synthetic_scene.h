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

// Texture: value-noise octaves on a 1024 x 1024 lattice.
constexpr uint32_t kLatticeBits = 10;
constexpr uint32_t kLatticeMask = (1u << kLatticeBits) - 1;
constexpr uint32_t kLatticeStride = (1u << kLatticeBits) + 1;  // a row and its first cell again
constexpr int kOctaves = 10;
constexpr int kColourOctaves = 3;    // tints vary at the coarse scales only
constexpr float kCoarsest = 256.0f;  // mm between lattice points of octave 0
constexpr int kFaces = 24;           // room faces and six per box

// The scene as its renderers read it.
struct SceneTables {
    float roomMin[3], roomMax[3];
    float boxMin[3][3], boxMax[3][3];
    // Lattice offset of each face and octave, in x and in y.
    uint32_t octaveOffsetX[kFaces][kOctaves];
    uint32_t octaveOffsetY[kFaces][kOctaves];
    const uint32_t* lattice;  // random bytes, three per cell; rows of kLatticeStride
    const float* brightness;  // the first byte of each cell, as lattice
};

class SyntheticScene {
public:
    SyntheticScene();
    // Nearest surface along o + t d (t > 0); every ray from inside the room
    // hits one.
    SceneHit cast(const float o[3], const float d[3]) const;
    static GroundTruthSurface surfaceOf(int face);

    // Albedo (blue, green, red, 0-255) of n rays from one origin into bgr:
    // the directions are attitude x (x[i], y[i], z[i]), cast as cast()
    // does, the hit seen with a footprint of angle x distance /
    // sqrt(cosine) mm; texture octaves finer than the footprint fade out.
    // Computed in SIMD lanes.
    void renderRow(const float o[3], const float attitude[9], const float* x, const float* y, const float* z, int n,
                   float angle, uint8_t* bgr) const;

private:
    SceneTables g;
};

}  // namespace tovi
}  // namespace kav
