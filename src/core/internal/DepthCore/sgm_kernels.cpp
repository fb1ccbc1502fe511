// Census, matching costs, path aggregation with winner selection, and the
// consistency checks of the CPU semi-global matcher.
//
// Layout of the work, chosen so that every thread count gives the same
// result: phase A runs over rows (costs, left-to-right and right-to-left
// paths, summed into a 16-bit volume), phase B over groups of columns, each
// worked through in strips (top-to-bottom path kept as bytes, then
// bottom-to-top, where each pixel's sum is complete: its left winner is
// taken at once and its costs are offered to the right pixels it sees),
// phase C over rows (right map and borders). Only the costs, the horizontal
// sums and the downward path are stored: 4 bytes per pixel and disparity.
#include "sgm_kernels.h"

#include <omp.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kav {
namespace depth {
namespace sgm {

namespace {

// Padding around each pixel's costs in the path buffers: the neighbours of
// disparity 0 and D-1 read 255, which never wins the minimum.
constexpr int kPad = 16;
// Column strip of phase B (measured best among 8 to 128).
constexpr int kStrip = 32;

inline int paddedStride(int D) { return D + 2 * kPad; }
inline int roundUp(int v, int m) { return (v + m - 1) / m * m; }
// Bytes of a thread's scratch before the strip costs: the padded path
// buffers of a strip (two rows) and one pixel's sums.
inline size_t pathScratchBytes(int D) { return 2 * static_cast<size_t>(kStrip) * paddedStride(D); }
inline size_t round64(size_t v) { return (v + 63) / 64 * 64; }
inline size_t stripCostsOffset(int D) {
    return round64(pathScratchBytes(D) + static_cast<size_t>(roundUp(D, 32)) * sizeof(uint16_t));
}
// Then the costs of one strip row, of two image rows (when the volume is
// not stored) and one row of left-to-right path costs.
inline size_t rowCostsOffset(int D) { return stripCostsOffset(D) + round64(static_cast<size_t>(kStrip) * D); }
inline size_t pathRowOffset(int width, int D) {
    return rowCostsOffset(D) + round64(2 * static_cast<size_t>(width) * D);
}

inline uint32_t popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

// Phase B hands out groups of adjacent columns, four per thread so that
// threads that run late (a busy machine) delay the others less; a thread
// works through its group in strips, and a group collects the right-map
// candidates of its pixels in rows of (group width + D - 1) keys.
struct Groups {
    int count;
    int imageWidth;
    Groups(int width, int threads) : count(std::max(1, std::min(4 * threads, width / 16))), imageWidth(width) {}
    int begin(int g) const { return static_cast<int>(static_cast<int64_t>(g) * imageWidth / count); }
    int end(int g) const { return begin(g + 1); }
    size_t keysRow(int g, int D) const { return static_cast<size_t>(end(g) - begin(g)) + D - 1; }
    // Offset of group g's keys: the groups' rows lie one group after another.
    size_t keysOffset(int g, int D, int height) const {
        return (static_cast<size_t>(begin(g)) + static_cast<size_t>(g) * (D - 1)) * height;
    }
};

// The row and strip kernels of one build of sgm_paths.inc.
struct Kernels {
    void (*horizontalRows)(const uint32_t*, const uint32_t*, uint8_t*, uint16_t*, int, int, int, int, int,
                           uint8_t*);
    void (*stripDown)(const uint8_t*, const uint32_t*, const uint32_t*, uint8_t*, int, int, int, int, int, int, int,
                      uint8_t*);
    void (*stripUp)(const uint8_t*, const uint32_t*, const uint32_t*, const uint8_t*, const uint16_t*, int, int, int,
                    int, int, int, int, uint8_t*,
                    int16_t*, float*, uint32_t*, size_t, int);
    void (*costRow)(const uint32_t*, const uint32_t*, uint8_t*, int, int);
    // The strip kernels can compute the costs from the census maps (for
    // 0 <= P1 <= 255), so the cost volume need not be stored.
    bool costsFromCensus;
};

namespace portable {
#include "sgm_paths.inc"
}  // namespace portable

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAV_SGM_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

// Population count of each 32-bit lane: nibble table, then the four byte
// counts of a lane summed.
inline __m256i popcount32x8(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    const __m256i bytes = _mm256_add_epi8(lo, hi);
    return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
}

// costRow for D a multiple of 32. Right words of pixels left of 0 are never
// read (masked loads); their costs are set to 64 afterwards.
void simdCostRow(const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int x = 0; x < width; ++x) {
        const __m256i lw = _mm256_set1_epi32(static_cast<int>(leftWords[x]));
        const uint32_t* r = rightMirrored + (width - 1 - x);  // r[d]: right pixel x - d, for d <= x
        uint8_t* c = cost + static_cast<size_t>(x) * D;
        for (int d = 0; d < D && d <= x; d += 32) {
            __m256i counts[4];
            for (int j = 0; j < 4; ++j) {
                const int base = d + 8 * j;
                __m256i words;
                if (base + 7 <= x) {
                    words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + base));
                } else if (base <= x) {
                    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(x - base + 1), lane);
                    words = _mm256_maskload_epi32(reinterpret_cast<const int*>(r + base), mask);
                } else {
                    words = lw;
                }
                counts[j] = popcount32x8(_mm256_xor_si256(lw, words));
            }
            const __m256i p01 = _mm256_packs_epi32(counts[0], counts[1]);
            const __m256i p23 = _mm256_packs_epi32(counts[2], counts[3]);
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p01, p23), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + d), bytes);
        }
        if (x + 1 < D) std::memset(c + x + 1, kOutsideCost, static_cast<size_t>(D - x - 1));
    }
}

// Costs of columns xBegin .. xEnd-1 of one row (costRow's values) for D a
// multiple of 16, on CPUs with AVX-512 population counts: 16 words per
// instruction, cheap enough to compute the costs again in each pass instead
// of reading them from a volume. cost receives column xBegin's costs first.
// Right words of pixels left of 0 are never read.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq"))) void simdCostRange512(
    const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D, int xBegin, int xEnd) {
    const __m512i outside = _mm512_set1_epi32(kOutsideCost);
    for (int x = xBegin; x < xEnd; ++x) {
        const __m512i lw = _mm512_set1_epi32(static_cast<int>(leftWords[x]));
        const uint32_t* r = rightMirrored + (width - 1 - x);  // r[d]: right pixel x - d, for d <= x
        uint8_t* c = cost + static_cast<size_t>(x - xBegin) * D;
        for (int d = 0; d < D; d += 16) {
            __m512i counts = outside;
            if (d + 15 <= x) {
                counts = _mm512_popcnt_epi32(_mm512_xor_si512(lw, _mm512_loadu_si512(r + d)));
            } else if (d <= x) {
                const __mmask16 valid = static_cast<__mmask16>((1u << (x - d + 1)) - 1u);
                const __m512i words = _mm512_maskz_loadu_epi32(valid, r + d);
                counts = _mm512_mask_blend_epi32(valid, outside, _mm512_popcnt_epi32(_mm512_xor_si512(lw, words)));
            }
            _mm512_mask_cvtepi32_storeu_epi8(c + d, 0xFFFF, counts);
        }
    }
}

inline bool hasAvx512Popcount() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq");
    return has;
}

// Where a strip kernel finds the costs of row y: in the volume, or (census
// given) computed into buf for columns x0 .. x1-1. Column x's costs start
// at the result + 128 * (x - *first).
inline const uint8_t* stripRowCosts(const uint8_t* cost, const uint32_t* censusL, const uint32_t* censusR,
                                    uint8_t* buf, int width, int y, int x0, int x1, int* first) {
    if (censusL == nullptr) {
        *first = 0;
        return cost + static_cast<size_t>(y) * width * 128;
    }
    const size_t row = static_cast<size_t>(y) * width;
    simdCostRange512(censusL + row, censusR + row, buf, width, 128, x0, x1);
    *first = x0;
    return buf;
}

// Index of the first element equal to value, D a multiple of 16; the value
// is known to occur.
inline int simdFirstIndexOf(const uint16_t* s, int D, uint16_t value) {
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    for (int d = 0; d < D; d += 16) {
        const __m256i e = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + d)), v);
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(e));
        if (mask != 0) return d + __builtin_ctz(mask) / 2;
    }
    return 0;
}

// The horizontal paths for D = 128 with each pixel's costs kept in four
// registers: the neighbours d - 1 and d + 1 come from byte shifts across
// the registers instead of unaligned reloads of the costs just stored,
// which stall the serial chain along the row.
struct Costs128 {
    __m256i v[4];
};

inline __m256i shiftInFromBelow(__m256i below, __m256i v) {  // byte i <- v[i - 1], byte 0 <- below[31]
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(below, v, 0x21), 15);
}
inline __m256i shiftInFromAbove(__m256i v, __m256i above) {  // byte i <- v[i + 1], byte 31 <- above[0]
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, above, 0x21), v, 1);
}
inline int minOfBytes(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i m4 = _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
    __m128i m = _mm_min_epu8(_mm256_castsi256_si128(m4), _mm256_extracti128_si256(m4, 1));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
    return _mm_cvtsi128_si32(m) & 0xFF;
}

inline Costs128 loadCosts128(const uint8_t* c) {
    Costs128 r;
    for (int k = 0; k < 4; ++k) r.v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * k));
    return r;
}

// The same step as pathStep (see there for why bytes are exact).
inline Costs128 step128(const Costs128& c, const Costs128& lp, int m, int P1, int P2) {
    const __m256i none = _mm256_set1_epi8(static_cast<char>(255));
    const __m256i mb = _mm256_set1_epi8(static_cast<char>(m));
    const __m256i mp2 = _mm256_set1_epi8(static_cast<char>(std::min(m + P2, 255)));
    const __m256i p1 = _mm256_set1_epi8(static_cast<char>(P1));
    Costs128 out;
    for (int k = 0; k < 4; ++k) {
        const __m256i below = shiftInFromBelow(k > 0 ? lp.v[k - 1] : none, lp.v[k]);
        const __m256i above = shiftInFromAbove(lp.v[k], k < 3 ? lp.v[k + 1] : none);
        const __m256i b = _mm256_adds_epu8(_mm256_min_epu8(below, above), p1);
        const __m256i t = _mm256_min_epu8(_mm256_min_epu8(lp.v[k], b), mp2);
        out.v[k] = _mm256_add_epi8(c.v[k], _mm256_sub_epi8(t, mb));
    }
    return out;
}

// The horizontal paths of one row: the left-to-right costs go to lr (a
// row of bytes that stays in cache), the right-to-left pass adds them up
// and streams the 16-bit sums to the volume, which is not read again soon
// (no read of the volume's lines before they are written).
void simdHorizontalRow128(const uint8_t* cost, uint16_t* sum, uint8_t* lr, int width, int P1, int P2) {
    Costs128 L = loadCosts128(cost);
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lr + 32 * k), L.v[k]);
    int m = minOfBytes(L.v[0], L.v[1], L.v[2], L.v[3]);
    for (int x = 1; x < width; ++x) {
        const size_t at = 128 * static_cast<size_t>(x);
        L = step128(loadCosts128(cost + at), L, m, P1, P2);
        for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lr + at + 32 * k), L.v[k]);
        m = minOfBytes(L.v[0], L.v[1], L.v[2], L.v[3]);
    }
    for (int x = width - 1; x >= 0; --x) {
        const size_t at = 128 * static_cast<size_t>(x);
        L = x == width - 1 ? loadCosts128(cost + at) : step128(loadCosts128(cost + at), L, m, P1, P2);
        m = minOfBytes(L.v[0], L.v[1], L.v[2], L.v[3]);
        for (int k = 0; k < 4; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lr + at + 32 * k));
            const __m256i lo = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)),
                                                _mm256_cvtepu8_epi16(_mm256_castsi256_si128(L.v[k])));
            const __m256i hi = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)),
                                                _mm256_cvtepu8_epi16(_mm256_extracti128_si256(L.v[k], 1)));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(sum + at + 32 * k), lo);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(sum + at + 32 * k + 16), hi);
        }
    }
}

// The top-to-bottom path of columns x0 .. x1-1 for D = 128 (stripDownT).
void simdStripDown128(const uint8_t* cost, const uint32_t* censusL, const uint32_t* censusR, uint8_t* down, int width,
                      int height, int P1, int P2, int x0, int x1, uint8_t* scratch) {
    const size_t rowElems = static_cast<size_t>(width) * 128;
    // The path buffers of stripDownT, whose padding the up pass relies on.
    const int stride = paddedStride(128);
    uint8_t* rows[2] = {scratch + kPad, scratch + static_cast<size_t>(kStrip) * stride + kPad};
    uint8_t* costBuf = scratch + stripCostsOffset(128);
    int mins[kStrip];
    for (int y = 0; y < height; ++y) {
        const size_t base = y * rowElems;
        uint8_t* out = rows[y & 1];
        const uint8_t* prev = rows[(y & 1) ^ 1];
        int first = 0;
        const uint8_t* rowCosts = stripRowCosts(cost, censusL, censusR, costBuf, width, y, x0, x1, &first);
        for (int x = x0; x < x1; ++x) {
            const int j = x - x0;
            const size_t at = base + 128 * static_cast<size_t>(x);
            if (censusL == nullptr && y + 1 < height)
                for (int b = 0; b < 128; b += 64) __builtin_prefetch(cost + at + rowElems + b);
            Costs128 L = loadCosts128(rowCosts + 128 * static_cast<size_t>(x - first));
            if (y > 0) L = step128(L, loadCosts128(prev + stride * j), mins[j], P1, P2);
            for (int k = 0; k < 4; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stride * j + 32 * k), L.v[k]);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(down + at + 32 * k), L.v[k]);
            }
            mins[j] = minOfBytes(L.v[0], L.v[1], L.v[2], L.v[3]);
        }
    }
}

#define KAV_SGM_SIMD_HELPERS 1
#include "sgm_paths.inc"
#undef KAV_SGM_SIMD_HELPERS
}  // namespace avx2
#pragma GCC pop_options
#endif

KernelSet chosenKernels = KernelSet::Best;

Kernels kernelsFor(int D) {
#ifdef KAV_SGM_AVX2
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2 && chosenKernels != KernelSet::Portable) {
        Kernels k = avx2::kernelsFor(D);
        k.costsFromCensus = D == 128 && chosenKernels == KernelSet::Best && avx2::hasAvx512Popcount();
        return k;
    }
#endif
    return portable::kernelsFor(D);
}

// Bytes per thread (see stripCostsOffset and the offsets after it).
size_t perThreadScratch(int width, int D) {
    return pathRowOffset(width, D) + round64(static_cast<size_t>(width) * D);
}

// The census words of row y. The 31 comparisons are gathered as bits of
// four byte planes (plain byte arithmetic, which vectorises 16 or 32 pixels
// at a time) and interleaved into words at the end. planes: 4 * width bytes.
void censusRow(const uint8_t* image, uint32_t* row, int width, int y, bool mirrored, uint8_t* planes) {
    const int x0 = 4, x1 = width - 4;  // columns x0 .. x1-1
    std::memset(planes, 0, 4 * static_cast<size_t>(width));
    int k = 0;
    for (int dy = -3; dy <= 0; ++dy) {
        const int lastDx = dy < 0 ? 4 : -1;
        for (int dx = -4; dx <= lastDx; ++dx, ++k) {
            // p = (y + dy, x + dx) before the centre, q its mirror.
            const uint8_t* __restrict p = image + static_cast<size_t>(y + dy) * width + dx;
            const uint8_t* __restrict q = image + static_cast<size_t>(y - dy) * width - dx;
            const int bit = 30 - k;
            uint8_t* __restrict plane = planes + static_cast<size_t>(bit >> 3) * width;
            const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
            for (int x = x0; x < x1; ++x) plane[x] = static_cast<uint8_t>(plane[x] | (q[x] < p[x] ? mask : 0));
        }
    }
    const uint8_t* __restrict b0 = planes;
    const uint8_t* __restrict b1 = planes + width;
    const uint8_t* __restrict b2 = planes + 2 * static_cast<size_t>(width);
    const uint8_t* __restrict b3 = planes + 3 * static_cast<size_t>(width);
    for (int x = x0; x < x1; ++x)
        row[x] = static_cast<uint32_t>(b0[x]) | static_cast<uint32_t>(b1[x]) << 8 | static_cast<uint32_t>(b2[x]) << 16 |
                 static_cast<uint32_t>(b3[x]) << 24;
    if (mirrored) std::reverse(row, row + width);  // columns outside x0 .. x1-1 are 0 on both sides
}

inline bool isBorderRow(int y, int height) { return y < 3 || y >= height - 3; }

void invalidateBorders(int16_t* row, int width, int y, int height) {
    if (isBorderRow(y, height)) {
        std::fill(row, row + width, kInvalid);
        return;
    }
    for (int x = 0; x < std::min(4, width); ++x) row[x] = kInvalid;
    for (int x = std::max(0, width - 4); x < width; ++x) row[x] = kInvalid;
}

// Integer part of a disparity in sixteenths (floor division by 16).
inline int wholePixels(int16_t v) { return v >> 4; }

}  // namespace

void useKernels(KernelSet set) { chosenKernels = set; }

void censusPair(const uint8_t* left, const uint8_t* right, uint32_t* leftWords, uint32_t* rightWords, int width,
                int height) {
    const size_t n = static_cast<size_t>(width) * height;
    std::memset(leftWords, 0, n * sizeof(uint32_t));
    std::memset(rightWords, 0, n * sizeof(uint32_t));
    if (width <= 8 || height < kCensusRows) return;
    const int rows = height - 6;  // rows 3 .. height-4 of each image
#pragma omp parallel
    {
        std::vector<uint8_t> planes(4 * static_cast<size_t>(width));
#pragma omp for schedule(dynamic, 8)
        for (int i = 0; i < 2 * rows; ++i) {
            const bool isRight = i >= rows;
            const int y = 3 + (isRight ? i - rows : i);
            censusRow(isRight ? right : left, (isRight ? rightWords : leftWords) + static_cast<size_t>(y) * width, width,
                      y, isRight, planes.data());
        }
    }
}

void costRow(const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D) {
    kernelsFor(D).costRow(leftWords, rightMirrored, cost, width, D);
}

size_t scratchSize(int width, int D, int threads) {
    return perThreadScratch(width, D) * static_cast<size_t>(std::max(threads, 1));
}

size_t rightKeysSize(int width, int height, int D, int threads) {
    const Groups groups(width, std::max(threads, 1));
    return groups.keysOffset(groups.count, D, height);
}

void aggregateAndSelect(const Workspace& ws, int width, int height, int D, int P1, int P2, int16_t* dispL,
                        int16_t* dispR, float* conf, int threads) {
    if (width <= 0 || height <= 0) return;
    const Kernels k = kernelsFor(D);
    const size_t rowElems = static_cast<size_t>(width) * D;
    const size_t per = perThreadScratch(width, D);
    threads = std::max(threads, 1);
    // Padding bytes of the path buffers are never written by the passes.
    for (int t = 0; t < threads; ++t) std::memset(ws.scratch + per * t, 255, pathScratchBytes(D));
    const bool withCensus = ws.censusLeft != nullptr && ws.censusRightMirrored != nullptr;
    // Costs computed again in each pass from the census instead of a volume.
    const bool recompute = withCensus && k.costsFromCensus && P1 >= 0 && P1 <= 255;
    const uint32_t* censusL = recompute ? ws.censusLeft : nullptr;
    const uint32_t* censusR = recompute ? ws.censusRightMirrored : nullptr;

    // Rows in pairs.
    const int pairs = (height + 1) / 2;
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads)
    for (int p = 0; p < pairs; ++p) {
        const int y = 2 * p;
        const size_t row = static_cast<size_t>(y) * width;
        uint8_t* scratch = ws.scratch + per * omp_get_thread_num();
        k.horizontalRows(withCensus ? ws.censusLeft + row : nullptr,
                         withCensus ? ws.censusRightMirrored + row : nullptr,
                         recompute ? scratch + rowCostsOffset(D) : ws.cost + y * rowElems,
                         ws.horizontal + y * rowElems, width, std::min(2, height - y), D, P1, P2, scratch);
    }

    // Each group keeps, per row, the best (sum, d) it offers to each right
    // pixel it can see.
    const Groups groups(width, threads);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int g = 0; g < groups.count; ++g) {
        uint8_t* scratch = ws.scratch + per * omp_get_thread_num();
        const int gx0 = groups.begin(g), gx1 = groups.end(g);
        const size_t keysRow = groups.keysRow(g, D);
        uint32_t* keys = ws.rightKeys + groups.keysOffset(g, D, height);
        std::fill(keys, keys + keysRow * height, UINT32_MAX);
        for (int x0 = gx0; x0 < gx1; x0 += kStrip) {
            const int x1 = std::min(gx1, x0 + kStrip);
            k.stripDown(ws.cost, censusL, censusR, ws.down, width, height, D, P1, P2, x0, x1, scratch);
            k.stripUp(ws.cost, censusL, censusR, ws.down, ws.horizontal, width, height, D, P1, P2, x0, x1, scratch, dispL, conf, keys,
                      keysRow, gx1);
        }
    }

    // Right map: the best candidate over the groups that see each right pixel
    // (group g sees right pixels begin(g) - D + 1 .. end(g) - 1), gathered
    // group by group over a row so that the loops run over contiguous keys.
#pragma omp parallel num_threads(threads)
    {
        std::vector<uint32_t> best(static_cast<size_t>(width));
#pragma omp for schedule(static)
        for (int y = 0; y < height; ++y) {
            std::fill(best.begin(), best.end(), UINT32_MAX);
            uint32_t* __restrict b = best.data();
            for (int g = 0; g < groups.count; ++g) {
                const size_t keysRow = groups.keysRow(g, D);
                // keys[q] belongs to right pixel end(g) - 1 - q.
                const uint32_t* __restrict keys = ws.rightKeys + groups.keysOffset(g, D, height) + y * keysRow;
                const int last = groups.end(g) - 1;
                const int firstXr = std::max(0, groups.begin(g) - D + 1);
                for (int xr = firstXr; xr <= last; ++xr) b[xr] = std::min(b[xr], keys[last - xr]);
            }
            const size_t row = static_cast<size_t>(y) * width;
            for (int xr = 0; xr < width; ++xr) dispR[row + xr] = static_cast<int16_t>(16 * (b[xr] & 0xFFFFu));
            invalidateBorders(dispL + row, width, y, height);
            invalidateBorders(dispR + row, width, y, height);
        }
    }
}

void consistencyChecks(int16_t* dispL, int16_t* dispR, int width, int height) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        int16_t* l = dispL + static_cast<size_t>(y) * width;
        int16_t* r = dispR + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int d = wholePixels(l[x]);
            const int xr = x - d;
            if (d <= 0 || xr < 0 || xr >= width || std::abs(wholePixels(r[xr]) - d) >= 2) l[x] = kInvalid;
        }
        for (int x = 0; x < width; ++x) {
            const int d = wholePixels(r[x]);
            const int xl = x + d;
            if (d <= 0 || xl < 0 || xl >= width || std::abs(wholePixels(l[xl]) - d) >= 2) r[x] = kInvalid;
        }
    }
}

}  // namespace sgm
}  // namespace depth
}  // namespace kav
