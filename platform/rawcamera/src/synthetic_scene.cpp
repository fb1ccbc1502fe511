#include "synthetic_scene.h"

// The renderer in four lanes: SSE2 and NEON have them everywhere.
#define KAV_SCENE_LANES 4
#include "scene_lanes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kav {
namespace tovi {

SceneLayout syntheticSceneLayout() {
    SceneLayout s{};
    s.cameraHeight = 600.0f;
    s.cameraPitch = float(10.0 * M_PI / 180.0);
    // Boxes stand on the floor; front faces at about 1.2, 2 and 3.5 m,
    // within 1.5 m of the axis.
    const float sizes[3][3] = {{400, 400, 400}, {500, 700, 500}, {800, 1000, 600}};
    const float xz[3][2] = {{-400, 1400}, {600, 2250}, {-200, 3800}};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) s.boxSize[i][k] = sizes[i][k];
        s.boxCentre[i][0] = xz[i][0];
        s.boxCentre[i][1] = s.cameraHeight - 0.5f * sizes[i][1];
        s.boxCentre[i][2] = xz[i][1];
    }
    s.wallDistance = 6000.0f;
    return s;
}

namespace {

inline uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

// Random lattice values, three channels a byte each; every face and octave
// reads it at its own offset, so no two share a pattern. 1024 x 1024 cells
// repeat only after 1024 lattice spacings (0.5 m for the finest octave, far
// beyond any matching window). Stored with each row's first cell repeated
// after its last, so a cell and its right neighbour are adjacent.
const uint32_t* lattice() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(size_t(kLatticeStride) << kLatticeBits);
        for (uint32_t y = 0; y <= kLatticeMask; ++y)
            for (uint32_t x = 0; x < kLatticeStride; ++x) {
                const uint32_t i = (y << kLatticeBits) | (x & kLatticeMask);
                t[size_t(y) * kLatticeStride + x] = mix(i * 0x9e3779b1U + 0x7f4a7c15U);
            }
        return t;
    }();
    return table.data();
}

// The first channel of the lattice as floats, for the octaves without tint.
const float* brightness() {
    static const std::vector<float> table = [] {
        const uint32_t* cells = lattice();
        std::vector<float> t(size_t(kLatticeStride) << kLatticeBits);
        for (size_t i = 0; i < t.size(); ++i) t[i] = float(cells[i] & 0xff);
        return t;
    }();
    return table.data();
}

}  // namespace

SyntheticScene::SyntheticScene() {
    const SceneLayout s = syntheticSceneLayout();
    g.roomMin[0] = -3000.0f;
    g.roomMax[0] = 3000.0f;
    g.roomMin[1] = -2000.0f;  // ceiling 2.6 m above the floor
    g.roomMax[1] = s.cameraHeight;
    g.roomMin[2] = -3000.0f;
    g.roomMax[2] = s.wallDistance;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            g.boxMin[i][k] = s.boxCentre[i][k] - 0.5f * s.boxSize[i][k];
            g.boxMax[i][k] = s.boxCentre[i][k] + 0.5f * s.boxSize[i][k];
        }
    }
    g.lattice = lattice();
    g.brightness = brightness();
    for (uint32_t face = 0; face < uint32_t(kFaces); ++face)
        for (uint32_t k = 0; k < uint32_t(kOctaves); ++k) {
            const uint32_t offset = mix(face * 16u + k + 1u);
            g.octaveOffsetX[face][k] = offset & 0xffff;
            g.octaveOffsetY[face][k] = offset >> 16;
        }
}

namespace {

// Texture coordinates of a point on a face whose normal is along `axis`.
inline void faceCoordinates(int axis, const float p[3], float* u, float* v) {
    *u = axis == 0 ? p[2] : p[0];
    *v = axis == 1 ? p[2] : p[1];
}

}  // namespace

SceneHit SyntheticScene::cast(const float o[3], const float d[3]) const {
    // Leaving the room: the nearest exit plane.
    SceneHit hit{INFINITY, 0, 0, 0, 1};
    int axis = 1;
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0.0f) continue;
        const float bound = d[k] > 0 ? g.roomMax[k] : g.roomMin[k];
        const float t = (bound - o[k]) / d[k];
        if (t < hit.t) {
            hit.t = t;
            axis = k;
            // floor 0, ceiling 1, left 2, right 3, ahead 4, behind 5
            hit.face = k == 1 ? (d[k] > 0 ? 0 : 1) : k == 0 ? (d[k] > 0 ? 3 : 2) : (d[k] > 0 ? 4 : 5);
        }
    }
    // Boxes: slab test, entering face.
    const float inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
    for (int i = 0; i < 3; ++i) {
        float tNear = -INFINITY, tFar = INFINITY;
        int nearAxis = 0;
        for (int k = 0; k < 3; ++k) {
            if (d[k] == 0.0f) {
                if (o[k] < g.boxMin[i][k] || o[k] > g.boxMax[i][k]) tNear = INFINITY;
                continue;
            }
            float t0 = (g.boxMin[i][k] - o[k]) * inv[k], t1 = (g.boxMax[i][k] - o[k]) * inv[k];
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > tNear) {
                tNear = t0;
                nearAxis = k;
            }
            tFar = std::min(tFar, t1);
        }
        if (tNear <= tFar && tNear > 0 && tNear < hit.t) {
            hit.t = tNear;
            axis = nearAxis;
            hit.face = 6 + 6 * i + 2 * nearAxis + (d[nearAxis] > 0 ? 0 : 1);
        }
    }
    const float p[3] = {o[0] + hit.t * d[0], o[1] + hit.t * d[1], o[2] + hit.t * d[2]};
    faceCoordinates(axis, p, &hit.u, &hit.v);
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    hit.cosine = std::fabs(d[axis]) / len;
    return hit;
}

GroundTruthSurface SyntheticScene::surfaceOf(int face) {
    if (face == 0) return SURFACE_FLOOR;
    if (face < 6) return SURFACE_WALL;
    return GroundTruthSurface(SURFACE_BOX0 + (face - 6) / 6);
}

#if defined(KAV_SCENE_WIDE_LANES)
void renderRowAvx2(const SceneTables& scene, const float o[3], const float attitude[9], const float* x,
                   const float* y, const float* z, int n, float angle, uint8_t* bgr);
void renderRowAvx512(const SceneTables& scene, const float o[3], const float attitude[9], const float* x,
                     const float* y, const float* z, int n, float angle, uint8_t* bgr);
#endif

void SyntheticScene::renderRow(const float o[3], const float attitude[9], const float* x, const float* y,
                               const float* z, int n, float angle, uint8_t* bgr) const {
#if defined(KAV_SCENE_WIDE_LANES)
    // Sixteen lanes where the processor has AVX-512, eight with AVX2: the
    // same arithmetic, so the same bytes.
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx512) {
        renderRowAvx512(g, o, attitude, x, y, z, n, angle, bgr);
        return;
    }
    if (avx2) {
        renderRowAvx2(g, o, attitude, x, y, z, n, angle, bgr);
        return;
    }
#endif
    renderRowLanes(g, o, attitude, x, y, z, n, angle, bgr);
}

}  // namespace tovi
}  // namespace kav
