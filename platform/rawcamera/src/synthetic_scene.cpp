#include "synthetic_scene.h"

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

SyntheticScene::SyntheticScene() {
    const SceneLayout s = syntheticSceneLayout();
    roomMin[0] = -3000.0f;
    roomMax[0] = 3000.0f;
    roomMin[1] = -2000.0f;  // ceiling 2.6 m above the floor
    roomMax[1] = s.cameraHeight;
    roomMin[2] = -3000.0f;
    roomMax[2] = s.wallDistance;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            boxMin[i][k] = s.boxCentre[i][k] - 0.5f * s.boxSize[i][k];
            boxMax[i][k] = s.boxCentre[i][k] + 0.5f * s.boxSize[i][k];
        }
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
        const float bound = d[k] > 0 ? roomMax[k] : roomMin[k];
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
                if (o[k] < boxMin[i][k] || o[k] > boxMax[i][k]) tNear = INFINITY;
                continue;
            }
            float t0 = (boxMin[i][k] - o[k]) * inv[k], t1 = (boxMax[i][k] - o[k]) * inv[k];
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
// beyond any matching window).
constexpr uint32_t kLatticeBits = 10;
constexpr uint32_t kLatticeMask = (1u << kLatticeBits) - 1;

const uint32_t* lattice() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(size_t(1) << (2 * kLatticeBits));
        for (size_t i = 0; i < t.size(); ++i) t[i] = mix(uint32_t(i) * 0x9e3779b1U + 0x7f4a7c15U);
        return t;
    }();
    return table.data();
}

// Value noise at (x, y) in lattice units, in [-1, 1], smooth (C1) between
// lattice points: the first channel, or all three with `colour`.
template <bool colour>
inline void valueNoise(const uint32_t* table, float x, float y, uint32_t offset, float out[3]) {
    const float fx = std::floor(x), fy = std::floor(y);
    const uint32_t ix = uint32_t(int32_t(fx)) + (offset & 0xffff), iy = uint32_t(int32_t(fy)) + (offset >> 16);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const uint32_t x0 = ix & kLatticeMask, x1 = (ix + 1) & kLatticeMask;
    const uint32_t y0 = (iy & kLatticeMask) << kLatticeBits, y1 = ((iy + 1) & kLatticeMask) << kLatticeBits;
    const uint32_t h[4] = {table[y0 | x0], table[y0 | x1], table[y1 | x0], table[y1 | x1]};
    const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    for (int c = 0; c < (colour ? 3 : 1); ++c) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += w[k] * float((h[k] >> (8 * c)) & 0xff);
        out[c] = s * (2.0f / 255.0f) - 1.0f;
    }
}

constexpr int kOctaves = 10;
constexpr int kColourOctaves = 3;    // tints vary at the coarse scales only
constexpr float kCoarsest = 256.0f;  // mm between lattice points of octave 0

}  // namespace

void SyntheticScene::shade(const SceneHit& hit, float footprint, uint8_t bgr[3]) const {
    const uint32_t* table = lattice();
    // Octave k (spacing kCoarsest / 2^k) would alias below two footprints:
    // it gets the weight min(1, level - k), the last one kept fading in.
    const float level = std::min(float(kOctaves), std::log2(kCoarsest / (2.0f * std::max(footprint, 1e-3f))));
    const int octaves = std::min(kOctaves, int(std::ceil(level)));
    // Brightness from every octave (the detail matching needs), tints from
    // the coarse ones.
    float sum[3] = {0, 0, 0};
    float weights = 0, colourWeights = 0;
    float scale = 1.0f / kCoarsest;
    for (int k = 0; k < octaves; ++k, scale *= 2.0f) {
        const float w = std::min(1.0f, level - float(k));
        const uint32_t offset = mix(uint32_t(hit.face) * 16u + uint32_t(k) + 1u);
        float n[3];
        if (k < kColourOctaves) {
            valueNoise<true>(table, hit.u * scale, hit.v * scale, offset, n);
            sum[1] += w * n[1];
            sum[2] += w * n[2];
            colourWeights += w * w;
        } else {
            valueNoise<false>(table, hit.u * scale, hit.v * scale, offset, n);
        }
        sum[0] += w * n[0];
        weights += w * w;
    }
    const float norm = weights > 0 ? 1.0f / std::sqrt(weights) : 0.0f;
    const float colourNorm = colourWeights > 0 ? 1.0f / std::sqrt(colourWeights) : 0.0f;
    // Mostly shared brightness with a tint per channel: strong contrast in
    // grey as well as in colour.
    const float l = sum[0] * norm, a = sum[1] * colourNorm, b = sum[2] * colourNorm;
    const float base = hit.face == 0 ? 110.0f : hit.face < 6 ? 130.0f : 140.0f;
    const float channel[3] = {l * 0.8f + a * 0.25f, l * 0.8f - b * 0.25f, l * 0.8f - a * 0.2f + b * 0.2f};
    for (int c = 0; c < 3; ++c) {
        const float v = base + 150.0f * channel[c];
        bgr[c] = uint8_t(std::min(255.0f, std::max(0.0f, v + 0.5f)));
    }
}

}  // namespace tovi
}  // namespace kav
