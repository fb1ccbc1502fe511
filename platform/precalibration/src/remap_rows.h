// Bilinear remap and grey rows of the CPU view generator, vectorised with
// GCC's portable vector types (SSE on x86, NEON on ARM): the same single
// precision operations in the same order as the shared host references
// (npp_reference::remapRow, colorToGray), one lane per channel or pixel, so
// the bytes are the GPU's. No operation is contracted (ISO C++ mode), and
// the roundings are written in forms that are exact for the values that
// occur (blends of bytes lie in [0, 256), grey sums of non-negative weights
// are non-negative).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "npp_reference/color_conversion.h"
#include "npp_reference/geometry.h"

namespace kav {
namespace tovi {
namespace rows {

typedef float V4f __attribute__((vector_size(16)));
typedef int V4i __attribute__((vector_size(16)));
typedef unsigned char V4b __attribute__((vector_size(4)));

inline V4f bytesToFloats(V4b b) { return __builtin_convertvector(__builtin_convertvector(b, V4i), V4f); }

inline V4f load4(const unsigned char* p) {
#if defined(__SSE2__)
    int v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return V4f(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero)));
#else
    V4b b;
    std::memcpy(&b, p, 4);
    return bytesToFloats(b);
#endif
}

// Three bytes and a 0: never reads past the pixel.
inline V4f load3(const unsigned char* p) {
    V4b b = {p[0], p[1], p[2], 0};
    return bytesToFloats(b);
}

// Each lane truncated to an integer and saturated to [0, 255] (lanes are
// never negative), as four bytes.
inline V4b truncateToBytes(V4f v) {
#if defined(__SSE2__)
    const __m128i r = _mm_cvttps_epi32(__m128(v));
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(r, r), r);
    V4b out;
    const int word = _mm_cvtsi128_si32(b);
    std::memcpy(&out, &word, 4);
    return out;
#else
    V4i r = __builtin_convertvector(v, V4i);
    const V4i max = {255, 255, 255, 255};
    r = r > max ? max : r;
    return __builtin_convertvector(r, V4b);
#endif
}

// npp_reference::fromBlend<unsigned char> of each lane: floor(v + 0.5f),
// saturated; for v >= 0 truncation is the floor.
inline V4b roundBlend(V4f v) { return truncateToBytes(v + 0.5f); }

// The reference's blend of one pixel's four neighbours per lane.
inline V4b blend(V4f a, V4f b, V4f c, V4f d, V4f wx, V4f wy) {
    const V4f ux = 1.0f - wx, uy = 1.0f - wy;
    const V4f top = ux * a + wx * b;
    const V4f bottom = ux * c + wx * d;
    return roundBlend(top * uy + bottom * wy);
}

// A remap tap in 12 bytes, as the rows read it every frame: the element
// offset of the top-left pixel in the low 29 bits, bit 29 set for a
// position off the source (offset 0, so reading it is harmless), bit 30
// when the right neighbour is the next pixel (not a replicated edge), bit
// 31 when the lower one is the next row.
struct PackedTap {
    uint32_t word;
    float wx, wy;
};

constexpr uint32_t kOffsetMask = (1u << 29) - 1;
constexpr uint32_t kOffSource = 1u << 29;
constexpr uint32_t kRightBit = 1u << 30;
constexpr uint32_t kDownBit = 1u << 31;
// Sources this large or larger cannot be addressed by a packed tap.
constexpr size_t kMaxPackedSource = kOffsetMask;

inline PackedTap packTap(const npp_reference::RemapTap& t) {
    if (t.top < 0) return PackedTap{kOffSource, 0.0f, 0.0f};
    return PackedTap{static_cast<uint32_t>(t.top) | (t.right != 0 ? kRightBit : 0u) | (t.down != 0 ? kDownBit : 0u),
                     t.wx, t.wy};
}

// The four neighbours' addresses of a tap on a source with rows of
// rowStride bytes and C-byte pixels.
struct Neighbours {
    const unsigned char *a, *b, *c, *d;
};

template <int C>
inline Neighbours neighbours(const unsigned char* src, uint32_t word, size_t rowStride) {
    const unsigned char* p = src + (word & kOffsetMask);
    const unsigned char* q = p + ((word & kDownBit) ? rowStride : 0);
    const int right = (word & kRightBit) ? C : 0;
    return Neighbours{p, p + right, q, q + right};
}

// A remap row of bytes, C channels (1, 3 or 4), bilinear, from packed taps
// into the source of rows rowStride bytes long that ends at end; pixels off
// the source are 0 (a target cleared first, as the GPU generator's).
template <int C>
void remapRow(const unsigned char* src, size_t rowStride, const unsigned char* end, const PackedTap* taps, int n,
              unsigned char* dst) {
    if constexpr (C == 1) {
        for (int i = 0; i < n; i += 4) {
            const int lanes = n - i < 4 ? n - i : 4;
            V4f a = {0, 0, 0, 0}, b = a, c = a, d = a, wx = a, wy = a;
            for (int k = 0; k < lanes; ++k) {
                const PackedTap& t = taps[i + k];
                const Neighbours n4 = neighbours<1>(src, t.word, rowStride);
                a[k] = *n4.a;
                b[k] = *n4.b;
                c[k] = *n4.c;
                d[k] = *n4.d;
                wx[k] = t.wx;
                wy[k] = t.wy;
            }
            const V4b r = blend(a, b, c, d, wx, wy);
            for (int k = 0; k < lanes; ++k) dst[i + k] = (taps[i + k].word & kOffSource) ? 0 : r[k];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const PackedTap& t = taps[i];
            unsigned char* out = dst + static_cast<size_t>(i) * C;
            if (t.word & kOffSource) {
                std::memset(out, 0, C);
                continue;
            }
            const Neighbours n4 = neighbours<C>(src, t.word, rowStride);
            const V4f wx = {t.wx, t.wx, t.wx, t.wx}, wy = {t.wy, t.wy, t.wy, t.wy};
            if constexpr (C == 4) {
                const V4b r = blend(load4(n4.a), load4(n4.b), load4(n4.c), load4(n4.d), wx, wy);
                std::memcpy(out, &r, 4);
            } else if (n4.d + 4 <= end) {
                // The fourth lane reads the next pixel and is dropped.
                const V4b r = blend(load4(n4.a), load4(n4.b), load4(n4.c), load4(n4.d), wx, wy);
                std::memcpy(out, &r, 3);
            } else {
                const V4b r = blend(load3(n4.a), load3(n4.b), load3(n4.c), load3(n4.d), wx, wy);
                std::memcpy(out, &r, 3);
            }
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KAV_REMAP_ROWS_AVX2 1
// Four bytes at each of two places as eight floats.
__attribute__((target("avx2"))) inline __m256 load2(const unsigned char* p0, const unsigned char* p1) {
    int v0, v1;
    std::memcpy(&v0, p0, 4);
    std::memcpy(&v1, p1, 4);
    const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(v0), _mm_cvtsi32_si128(v1));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// A grey row four pixels at a time with byte inserts (AVX2 CPUs have
// them): the pixels' four neighbours gathered into one register, widened
// to floats a neighbour at a time.
__attribute__((target("avx2"))) inline void remapRowGreyAvx2(const unsigned char* src, size_t rowStride,
                                                             const unsigned char* end, const PackedTap* taps, int n,
                                                             unsigned char* dst) {
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const PackedTap* t = taps + i;
        const Neighbours n0 = neighbours<1>(src, t[0].word, rowStride), n1 = neighbours<1>(src, t[1].word, rowStride);
        const Neighbours n2 = neighbours<1>(src, t[2].word, rowStride), n3 = neighbours<1>(src, t[3].word, rowStride);
        // Bytes 0-3: the top-left neighbours of the four pixels, 4-7 the
        // top-right, 8-11 the bottom-left, 12-15 the bottom-right.
        __m128i v = _mm_cvtsi32_si128(*n0.a);
        v = _mm_insert_epi8(v, *n1.a, 1);
        v = _mm_insert_epi8(v, *n2.a, 2);
        v = _mm_insert_epi8(v, *n3.a, 3);
        v = _mm_insert_epi8(v, *n0.b, 4);
        v = _mm_insert_epi8(v, *n1.b, 5);
        v = _mm_insert_epi8(v, *n2.b, 6);
        v = _mm_insert_epi8(v, *n3.b, 7);
        v = _mm_insert_epi8(v, *n0.c, 8);
        v = _mm_insert_epi8(v, *n1.c, 9);
        v = _mm_insert_epi8(v, *n2.c, 10);
        v = _mm_insert_epi8(v, *n3.c, 11);
        v = _mm_insert_epi8(v, *n0.d, 12);
        v = _mm_insert_epi8(v, *n1.d, 13);
        v = _mm_insert_epi8(v, *n2.d, 14);
        v = _mm_insert_epi8(v, *n3.d, 15);
        const __m128 a = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v));
        const __m128 b = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)));
        const __m128 c = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)));
        const __m128 d = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)));
        const __m128 wx = _mm_setr_ps(t[0].wx, t[1].wx, t[2].wx, t[3].wx);
        const __m128 wy = _mm_setr_ps(t[0].wy, t[1].wy, t[2].wy, t[3].wy);
        const __m128 ux = _mm_sub_ps(one, wx), uy = _mm_sub_ps(one, wy);
        const __m128 top = _mm_add_ps(_mm_mul_ps(ux, a), _mm_mul_ps(wx, b));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(ux, c), _mm_mul_ps(wx, d));
        const __m128 blended = _mm_add_ps(_mm_mul_ps(top, uy), _mm_mul_ps(bottom, wy));
        __m128i r = _mm_cvttps_epi32(_mm_add_ps(blended, half));
        // Off the source (bit 29): 0.
        const __m128i word = _mm_setr_epi32(static_cast<int>(t[0].word), static_cast<int>(t[1].word),
                                            static_cast<int>(t[2].word), static_cast<int>(t[3].word));
        const __m128i off = _mm_cmpgt_epi32(_mm_and_si128(word, _mm_set1_epi32(static_cast<int>(kOffSource))),
                                            _mm_setzero_si128());
        r = _mm_andnot_si128(off, r);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r));
        std::memcpy(dst + i, &bytes, 4);
    }
    remapRow<1>(src, rowStride, end, taps + i, n - i, dst + i);
}

// The colour rows two pixels at a time in 256-bit registers, for CPUs with
// AVX2 (the caller checks): the same per-lane operations (no FMA), so the
// same bytes. C is 3 or 4.
template <int C>
__attribute__((target("avx2"))) void remapRowAvx2(const unsigned char* src, size_t rowStride,
                                                  const unsigned char* end, const PackedTap* taps, int n,
                                                  unsigned char* dst) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const PackedTap& t0 = taps[i];
        const PackedTap& t1 = taps[i + 1];
        const Neighbours a = neighbours<C>(src, t0.word, rowStride), b = neighbours<C>(src, t1.word, rowStride);
        if (C == 3 && (a.d + 4 > end || b.d + 4 > end)) break;  // the rest pixel by pixel
        const __m256 wx = _mm256_set_m128(_mm_set1_ps(t1.wx), _mm_set1_ps(t0.wx));
        const __m256 wy = _mm256_set_m128(_mm_set1_ps(t1.wy), _mm_set1_ps(t0.wy));
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 ux = _mm256_sub_ps(one, wx), uy = _mm256_sub_ps(one, wy);
        const __m256 top = _mm256_add_ps(_mm256_mul_ps(ux, load2(a.a, b.a)), _mm256_mul_ps(wx, load2(a.b, b.b)));
        const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(ux, load2(a.c, b.c)), _mm256_mul_ps(wx, load2(a.d, b.d)));
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(top, uy), _mm256_mul_ps(bottom, wy));
        const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r, r), r);
        int p0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
        int p1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
        if (t0.word & kOffSource) p0 = 0;
        if (t1.word & kOffSource) p1 = 0;
        std::memcpy(dst + static_cast<size_t>(i) * C, &p0, C);
        std::memcpy(dst + static_cast<size_t>(i + 1) * C, &p1, C);
    }
    remapRow<C>(src, rowStride, end, taps + i, n - i, dst + static_cast<size_t>(i) * C);
}

inline bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
inline bool haveAvx2() { return false; }
#endif

// npp_reference::roundAwayToByte of each lane into dst, for non-negative sums:
// the truncation plus one where the fraction (exact) is at least a half.
inline void roundAwayToBytes(V4f v, unsigned char* dst) {
    V4i t = __builtin_convertvector(v, V4i);
    const V4f fraction = v - __builtin_convertvector(t, V4f);
    t -= fraction >= 0.5f;  // a true comparison is -1
#if defined(__SSE2__)
    const __m128i r = __m128i(t);
    const int word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r));  // saturating
    std::memcpy(dst, &word, 4);
#else
    const V4i max = {255, 255, 255, 255};
    t = t > max ? max : t;
    for (int k = 0; k < 4; ++k) dst[k] = static_cast<unsigned char>(t[k]);
#endif
}

// A grey row of C-channel (3 or 4) pixels with non-negative weights, four
// pixels at a time: the reference's sum in channel order.
template <int C>
void grayRow(const unsigned char* src, int n, const float* weights, unsigned char* dst) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const unsigned char* s = src + static_cast<size_t>(i) * C;
        V4f sum = {0.0f, 0.0f, 0.0f, 0.0f};
#if defined(__SSE2__)
        if (C == 4 || i + 6 <= n) {  // three channels: the 16 bytes read stay in the row
            // Four pixels, one per 32-bit lane, one channel per shift.
            __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            if constexpr (C == 3)
                px = _mm_unpacklo_epi64(_mm_unpacklo_epi32(px, _mm_srli_si128(px, 3)),
                                        _mm_unpacklo_epi32(_mm_srli_si128(px, 6), _mm_srli_si128(px, 9)));
            const __m128i low = _mm_set1_epi32(0xFF);
            const V4f channel[4] = {V4f(_mm_cvtepi32_ps(_mm_and_si128(px, low))),
                                    V4f(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), low))),
                                    V4f(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), low))),
                                    V4f(_mm_cvtepi32_ps(_mm_srli_epi32(px, 24)))};
            for (int c = 0; c < C; ++c) sum += weights[c] * channel[c];
        } else
#endif
        {
            for (int c = 0; c < C; ++c) {
                const V4f channel = {static_cast<float>(s[c]), static_cast<float>(s[C + c]),
                                     static_cast<float>(s[2 * C + c]), static_cast<float>(s[3 * C + c])};
                sum += weights[c] * channel;
            }
        }
        roundAwayToBytes(sum, dst + i);
    }
    npp_reference::colorToGrayRow(src + static_cast<size_t>(i) * C, n - i, weights, C, dst + i);
}

#if KAV_REMAP_ROWS_AVX2
// A grey row of C-channel (3 or 4) pixels eight at a time (grayRow<C>'s
// operations per lane), for CPUs with AVX2. Three-channel pixels are spread
// to 32-bit lanes first; the 16-byte loads then stay in the row while ten
// pixels are left.
template <int C>
__attribute__((target("avx2"))) void grayRowAvx2(const unsigned char* src, int n, const float* weights,
                                                 unsigned char* dst) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int i = 0;
    for (; C == 4 ? i + 8 <= n : i + 10 <= n; i += 8) {
        const unsigned char* s = src + static_cast<size_t>(i) * C;
        __m256i px;
        if constexpr (C == 4) {
            px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        } else {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
            px = _mm256_shuffle_epi8(_mm256_set_m128i(second, first), spread);
        }
        const __m256 channel[4] = {_mm256_cvtepi32_ps(_mm256_and_si256(px, low)),
                                   _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), low)),
                                   _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), low)),
                                   _mm256_cvtepi32_ps(_mm256_srli_epi32(px, 24))};
        __m256 sum = _mm256_setzero_ps();
        for (int c = 0; c < C; ++c) sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[c]), channel[c]));
        // Round half away from zero: the truncation plus one where the
        // fraction is at least a half (a true comparison is -1).
        __m256i t = _mm256_cvttps_epi32(sum);
        const __m256 fraction = _mm256_sub_ps(sum, _mm256_cvtepi32_ps(t));
        t = _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
        const __m256i words = _mm256_packs_epi32(t, t);
        const __m256i bytes = _mm256_packus_epi16(words, words);  // saturating
        const int lowPixels = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int highPixels = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(dst + i, &lowPixels, 4);
        std::memcpy(dst + i + 4, &highPixels, 4);
    }
    grayRow<C>(src + static_cast<size_t>(i) * C, n - i, weights, dst + i);
}

#endif

}  // namespace rows
}  // namespace tovi
}  // namespace kav
