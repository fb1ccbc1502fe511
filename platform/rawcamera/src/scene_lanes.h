// The SIMD renderer of the synthetic scene, included by the files that
// compile it for a lane count (KAV_SCENE_LANES, 4, 8 or 16) and instruction
// set. Its functions have internal linkage, so each includer has its own.
// Lane for lane it does the arithmetic of SyntheticScene::cast() and of
// the texture, so every lane count renders the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "synthetic_scene.h"

#if !defined(KAV_SCENE_LANES) || (KAV_SCENE_LANES != 4 && KAV_SCENE_LANES != 8 && KAV_SCENE_LANES != 16)
#error "define KAV_SCENE_LANES as 4, 8 or 16 before including scene_lanes.h"
#endif

namespace kav {
namespace tovi {
namespace {

constexpr int kLanes = KAV_SCENE_LANES;

// kLanes floats or integers, one per ray, in one SSE, AVX or NEON register.
typedef float VF __attribute__((vector_size(4 * kLanes)));
typedef int32_t VI __attribute__((vector_size(4 * kLanes)));
typedef uint32_t VU __attribute__((vector_size(4 * kLanes)));

inline VF splat(float x) { return VF{} + x; }
inline VI splatInt(int32_t x) { return VI{} + x; }

// Lanes built in registers: element stores into a vector would stall the
// vector loads after them.
inline VU lanesOf(const uint32_t* v) {
#if KAV_SCENE_LANES == 16
    return VU{v[0], v[1], v[2],  v[3],  v[4],  v[5],  v[6],  v[7],
              v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]};
#elif KAV_SCENE_LANES == 8
    return VU{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
#else
    return VU{v[0], v[1], v[2], v[3]};
#endif
}

inline VF lanesOf(const float* v) {
#if KAV_SCENE_LANES == 16
    return VF{v[0], v[1], v[2],  v[3],  v[4],  v[5],  v[6],  v[7],
              v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]};
#elif KAV_SCENE_LANES == 8
    return VF{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
#else
    return VF{v[0], v[1], v[2], v[3]};
#endif
}

inline VF load(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Lanes of a where the mask is set (-1), of b elsewhere: bitwise, which
// every compiler keeps in vector registers.
inline VF select(VI mask, VF a, VF b) { return VF((VI(a) & mask) | (VI(b) & ~mask)); }
inline VI select(VI mask, VI a, VI b) { return (a & mask) | (b & ~mask); }

inline VF toFloat(VI i) { return __builtin_convertvector(i, VF); }

// Correctly rounded square root of every lane.
inline VF sqrtLanes(VF x) {
#if KAV_SCENE_LANES == 16 && defined(__AVX512F__)
    // (the masked forms: GCC 12 warns of the plain ones' undefined source)
    return VF(_mm512_mask_sqrt_ps(_mm512_setzero_ps(), __mmask16(0xffff), __m512(x)));
#elif KAV_SCENE_LANES == 8 && defined(__AVX__)
    return VF(_mm256_sqrt_ps(__m256(x)));
#elif KAV_SCENE_LANES == 4 && defined(__SSE2__)
    return VF(_mm_sqrt_ps(__m128(x)));
#elif KAV_SCENE_LANES == 4 && defined(__aarch64__)
    return VF(vsqrtq_f32(float32x4_t(x)));
#else
    for (int l = 0; l < kLanes; ++l) x[l] = std::sqrt(x[l]);
    return x;
#endif
}

// floor() of lanes within the int range, as an integer.
inline VI floorInt(VF x) {
    const VI i = __builtin_convertvector(x, VI);  // towards zero
    return i + (x < toFloat(i));                  // true is -1
}

// log2 of positive normal lanes, within a few ulps of std::log2: the
// exponent, and the mantissa brought to [sqrt(1/2), sqrt(2)) through
// 2 atanh(s) with s = (m - 1) / (m + 1).
inline VF log2Lanes(VF x) {
    const VI bits = VI(x);
    VI e = ((bits >> 23) & 0xff) - 127;
    VF m = VF((bits & 0x007fffff) | 0x3f800000);
    const VI high = m > 1.41421356f;
    m = select(high, m * 0.5f, m);
    e -= high;
    const VF s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const VF series = s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
    const VF ln = 2.0f * s + 2.0f * s * series;
    return toFloat(e) + ln * 1.44269504f;
}

// Whether every lane holds lane 0's value.
inline bool sameLanes(VU v) {
    const VI same = v == (VU{} + v[0]);
#if KAV_SCENE_LANES == 16 && defined(__AVX512F__)
    return _mm512_cmpeq_epi32_mask(__m512i(same), _mm512_set1_epi32(-1)) == 0xffff;
#elif KAV_SCENE_LANES == 8 && defined(__AVX2__)
    return _mm256_movemask_epi8(__m256i(same)) == -1;
#elif KAV_SCENE_LANES == 4 && defined(__SSE2__)
    return _mm_movemask_epi8(__m128i(same)) == 0xffff;
#else
    bool all = true;
    for (int l = 0; l < kLanes; ++l) all = all && same[l] != 0;
    return all;
#endif
}

// The same for four corner values shared by all lanes.
inline VF blendChannel(const uint32_t h[4], const VF w[4], int channel) {
    VF s = w[0] * float((h[0] >> (8 * channel)) & 0xff);
    for (int k = 1; k < 4; ++k) s += w[k] * float((h[k] >> (8 * channel)) & 0xff);
    return s * (2.0f / 255.0f) - 1.0f;
}

// A lattice channel of the four corners, weighted, in [-1, 1].
inline VF blendChannel(const VU h[4], const VF w[4], int channel) {
    VF s = w[0] * toFloat(VI((h[0] >> (8 * channel)) & 0xff));
    for (int k = 1; k < 4; ++k) s += w[k] * toFloat(VI((h[k] >> (8 * channel)) & 0xff));
    return s * (2.0f / 255.0f) - 1.0f;
}

// The cells at `row` (y * kLatticeStride + x) and their right neighbours
// (at row + 1) of a lattice table, for every lane.
template <class V, class T>
inline void cellPairs(const T* table, VU row, V* cell, V* right) {
#if KAV_SCENE_LANES == 16 && defined(__AVX512F__)
    // One 64-bit gather of both cells per lane (half the elements of two
    // 32-bit gathers), then the lanes' first and second halves apart.
    __m256i index[2];  // lanes 0-7 and 8-15
    std::memcpy(index, &row, sizeof(index));
    const __m512i low = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(0xff), index[0], table, 4);
    const __m512i high = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(0xff), index[1], table, 4);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    *cell = V(_mm512_permutex2var_epi32(low, even, high));
    *right = V(_mm512_permutex2var_epi32(low, odd, high));
#elif KAV_SCENE_LANES == 8 && defined(__AVX2__)
    __m128i index[2];  // lanes 0-3 and 4-7
    std::memcpy(index, &row, sizeof(index));
    const auto* base = reinterpret_cast<const long long*>(table);
    const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, index[0], 4));
    const __m256 high = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, index[1], 4));
    // Per 128-bit half: lanes 0 1 4 5 | 2 3 6 7, then in order.
    *cell = V(_mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)), 0xd8));
    *right = V(_mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xdd)), 0xd8));
#else
    uint32_t index[kLanes];
    T first[kLanes], second[kLanes];
    std::memcpy(index, &row, sizeof(index));
    for (int l = 0; l < kLanes; ++l) {
        first[l] = table[index[l]];
        second[l] = table[index[l] + 1];
    }
    *cell = lanesOf(first);
    *right = lanesOf(second);
#endif
}

// renderRow() for kLanes rays, from planar directions.
inline void renderLanes(const SceneTables& g, const float o[3], const float a[9], const VF rx, const VF ry,
                        const VF rz, float angle, uint8_t bgr[3][kLanes]) {
    const VF d[3] = {a[0] * rx + a[1] * ry + a[2] * rz, a[3] * rx + a[4] * ry + a[5] * rz,
                     a[6] * rx + a[7] * ry + a[8] * rz};

    // ---- cast(): the nearest exit plane of the room, then the boxes.
    VF t = splat(INFINITY);
    VI axis = splatInt(1), face = splatInt(0);
    for (int k = 0; k < 3; ++k) {
        const VI positive = d[k] > 0.0f;
        const VF bound = select(positive, splat(g.roomMax[k]), splat(g.roomMin[k]));
        const VF tk = (bound - o[k]) / d[k];
        const VI nearer = (d[k] != 0.0f) & (tk < t);
        t = select(nearer, tk, t);
        axis = select(nearer, splatInt(k), axis);
        // floor 0, ceiling 1, left 2, right 3, ahead 4, behind 5
        const VI exitFace = k == 1   ? select(positive, splatInt(0), splatInt(1))
                            : k == 0 ? select(positive, splatInt(3), splatInt(2))
                                     : select(positive, splatInt(4), splatInt(5));
        face = select(nearer, exitFace, face);
    }
    const VF inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
    for (int i = 0; i < 3; ++i) {
        VF tNear = splat(-INFINITY), tFar = splat(INFINITY);
        VI nearAxis = splatInt(0);
        for (int k = 0; k < 3; ++k) {
            const VI parallel = d[k] == 0.0f;
            VF t0 = (g.boxMin[i][k] - o[k]) * inv[k], t1 = (g.boxMax[i][k] - o[k]) * inv[k];
            const VI swap = t0 > t1;
            const VF lo = select(swap, t1, t0), hi = select(swap, t0, t1);
            const VI later = ~parallel & (lo > tNear);
            tNear = select(later, lo, tNear);
            nearAxis = select(later, splatInt(k), nearAxis);
            tFar = select(~parallel & (hi < tFar), hi, tFar);
            if (o[k] < g.boxMin[i][k] || o[k] > g.boxMax[i][k]) tNear = select(parallel, splat(INFINITY), tNear);
        }
        const VI hit = (tNear <= tFar) & (tNear > 0.0f) & (tNear < t);
        const VF dNear = select(nearAxis == 0, d[0], select(nearAxis == 1, d[1], d[2]));
        const VI boxFace = 6 + 6 * i + 2 * nearAxis + (~(dNear > 0.0f) & 1);
        t = select(hit, tNear, t);
        axis = select(hit, nearAxis, axis);
        face = select(hit, boxFace, face);
    }
    const VF p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
    const VF u = select(axis == 0, p[2], p[0]);
    const VF v = select(axis == 1, p[2], p[1]);
    const VF len = sqrtLanes(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const VF dAxis = select(axis == 0, d[0], select(axis == 1, d[1], d[2]));
    const VF cosine = VF(VI(dAxis) & 0x7fffffff) / len;

    // ---- The texture: octave k (spacing kCoarsest / 2^k) would alias below two
    // footprints: it gets the weight min(1, level - k), the last one kept
    // fading in; octaves past the level weigh 0.
    // The footprint: geometric mean across and along the slant.
    const VF footprint = t * angle / sqrtLanes(select(cosine < 0.05f, splat(0.05f), cosine));
    const VF level0 = log2Lanes(kCoarsest / (2.0f * select(footprint < 1e-3f, splat(1e-3f), footprint)));
    const VF level = select(level0 < float(kOctaves), level0, splat(float(kOctaves)));
    float levels[kLanes];
    std::memcpy(levels, &level, sizeof(levels));
    float deepest = 0.0f;
    for (float l : levels) deepest = std::max(deepest, l);
    const uint32_t* table = g.lattice;
    int faces[kLanes];
    std::memcpy(faces, &face, sizeof(faces));
    bool oneFace = true;
    for (int l = 1; l < kLanes; ++l) oneFace = oneFace && faces[l] == faces[0];
    // Brightness from every octave (the detail matching needs), tints from
    // the coarse ones.
    VF sum[3] = {splat(0.0f), splat(0.0f), splat(0.0f)};
    VF weights = splat(0.0f), colourWeights = splat(0.0f);
    float scale = 1.0f / kCoarsest;
    for (int k = 0; k < kOctaves && deepest > float(k); ++k, scale *= 2.0f) {
        const bool colour = k < kColourOctaves;
        const VF fade = level - float(k);
        const VF w = select(fade > 0.0f, select(fade < 1.0f, fade, splat(1.0f)), splat(0.0f));
        // Value noise: smooth (C1) between lattice points, every face and
        // octave at its own offset.
        const VF lx = u * scale, ly = v * scale;
        const VI fx = floorInt(lx), fy = floorInt(ly);
        VU offsetX, offsetY;
        if (oneFace) {  // the usual case: all lanes on one face
            offsetX = VU{} + g.octaveOffsetX[faces[0]][k];
            offsetY = VU{} + g.octaveOffsetY[faces[0]][k];
        } else {
            uint32_t laneX[kLanes], laneY[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                laneX[l] = g.octaveOffsetX[faces[l]][k];
                laneY[l] = g.octaveOffsetY[faces[l]][k];
            }
            offsetX = lanesOf(laneX);
            offsetY = lanesOf(laneY);
        }
        const VU ix = VU(fx) + offsetX, iy = VU(fy) + offsetY;
        VF tx = lx - toFloat(fx), ty = ly - toFloat(fy);
        tx = tx * tx * (3.0f - 2.0f * tx);
        ty = ty * ty * (3.0f - 2.0f * ty);
        const VU x0 = ix & kLatticeMask, y0 = iy & kLatticeMask, y1 = (iy + 1u) & kLatticeMask;
        const VU row0 = y0 * kLatticeStride + x0, row1 = y1 * kLatticeStride + x0;
        const VF corner[4] = {(1.0f - tx) * (1.0f - ty), tx * (1.0f - ty), (1.0f - tx) * ty, tx * ty};
        if (colour && sameLanes(row0)) {
            // A coarse octave whose cell holds every lane (the usual case
            // for the tints): its corners are read and unpacked once.
            const uint32_t cell = row0[0], below = row1[0];
            const uint32_t h[4] = {table[cell], table[cell + 1], table[below], table[below + 1]};
            sum[0] += w * blendChannel(h, corner, 0);
            sum[1] += w * blendChannel(h, corner, 1);
            sum[2] += w * blendChannel(h, corner, 2);
            colourWeights += w * w;
        } else if (colour) {
            VU h[4];
            cellPairs(table, row0, &h[0], &h[1]);
            cellPairs(table, row1, &h[2], &h[3]);
            sum[0] += w * blendChannel(h, corner, 0);
            sum[1] += w * blendChannel(h, corner, 1);
            sum[2] += w * blendChannel(h, corner, 2);
            colourWeights += w * w;
        } else {
            // The first channel alone, already as floats.
            VF b[4];
            cellPairs(g.brightness, row0, &b[0], &b[1]);
            cellPairs(g.brightness, row1, &b[2], &b[3]);
            VF s = corner[0] * b[0];
            for (int c = 1; c < 4; ++c) s += corner[c] * b[c];
            sum[0] += w * (s * (2.0f / 255.0f) - 1.0f);
        }
        weights += w * w;
    }
    const VF norm = select(weights > 0.0f, 1.0f / sqrtLanes(weights), splat(0.0f));
    const VF colourNorm = select(colourWeights > 0.0f, 1.0f / sqrtLanes(colourWeights), splat(0.0f));
    // Mostly shared brightness with a tint per channel: strong contrast in
    // grey as well as in colour.
    const VF l = sum[0] * norm, ca = sum[1] * colourNorm, cb = sum[2] * colourNorm;
    const VF base = select(face == 0, splat(110.0f), select(face < 6, splat(130.0f), splat(140.0f)));
    const VF channel[3] = {l * 0.8f + ca * 0.25f, l * 0.8f - cb * 0.25f, l * 0.8f - ca * 0.2f + cb * 0.2f};
    for (int c = 0; c < 3; ++c) {
        VF value = base + 150.0f * channel[c] + 0.5f;
        value = select(value > 0.0f, value, splat(0.0f));
        value = select(value < 255.0f, value, splat(255.0f));
        int32_t byte[kLanes];
        const VI rounded = __builtin_convertvector(value, VI);
        std::memcpy(byte, &rounded, sizeof(byte));
        for (int k = 0; k < kLanes; ++k) bgr[c][k] = uint8_t(byte[k]);
    }
}

void renderRowLanes(const SceneTables& g, const float o[3], const float attitude[9], const float* x, const float* y,
                    const float* z, int n, float angle, uint8_t* bgr) {
    for (int u = 0; u < n; u += kLanes) {
        const int count = std::min(kLanes, n - u);
        float tail[3][kLanes];
        const float* ray[3] = {x + u, y + u, z + u};
        if (count < kLanes) {
            for (int l = 0; l < kLanes; ++l) {
                const int i = u + std::min(l, count - 1);  // a short tail repeats its last ray
                tail[0][l] = x[i];
                tail[1][l] = y[i];
                tail[2][l] = z[i];
            }
            for (int c = 0; c < 3; ++c) ray[c] = tail[c];
        }
        uint8_t planes[3][kLanes];
        renderLanes(g, o, attitude, load(ray[0]), load(ray[1]), load(ray[2]), angle, planes);
        for (int l = 0; l < count; ++l)
            for (int c = 0; c < 3; ++c) bgr[(u + l) * 3 + c] = planes[c][l];
    }
}

}  // namespace

}  // namespace tovi
}  // namespace kav
