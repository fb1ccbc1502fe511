// Census, matching costs, path aggregation, winner-takes-all and the
// consistency checks of the CPU semi-global matcher.
//
// Speed: the inner loops run over the disparities of one pixel with plain
// byte and 16-bit arithmetic that the compiler vectorises; the hot row
// kernels are also built for AVX2 and picked at run time. The horizontal
// paths run in parallel over rows, the vertical paths over column strips,
// so every thread count gives the same sums.
#include "sgm_kernels.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define KAV_SGM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KAV_SGM_CLONES
#endif

namespace kav {
namespace depth {
namespace sgm {

namespace {

// Padding around each pixel's costs in the path buffers: the neighbours of
// disparity 0 and D-1 read 255, which never wins the minimum.
constexpr int kPad = 16;
// Columns per strip of the vertical passes.
constexpr int kStrip = 16;

inline int paddedStride(int D) { return D + 2 * kPad; }

inline uint32_t popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

KAV_SGM_CLONES
void censusRow(const uint8_t* image, uint32_t* row, int width, int y, bool mirrored) {
    const int x0 = 4, x1 = width - 4;  // columns x0 .. x1-1
    for (int x = x0; x < x1; ++x) row[x] = 0;
    int k = 0;
    for (int dy = -3; dy <= 0; ++dy) {
        const int lastDx = dy < 0 ? 4 : -1;
        for (int dx = -4; dx <= lastDx; ++dx, ++k) {
            // p = (y + dy, x + dx) before the centre, q its mirror.
            const uint8_t* p = image + static_cast<size_t>(y + dy) * width + dx;
            const uint8_t* q = image + static_cast<size_t>(y - dy) * width - dx;
            const int bit = 30 - k;
            for (int x = x0; x < x1; ++x) row[x] |= static_cast<uint32_t>(q[x] < p[x]) << bit;
        }
    }
    if (mirrored) std::reverse(row, row + width);  // columns outside x0 .. x1-1 are 0 on both sides
}

KAV_SGM_CLONES
void costRowImpl(const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D) {
    for (int x = 0; x < width; ++x) {
        const uint32_t lw = leftWords[x];
        const uint32_t* r = rightMirrored + (width - 1 - x);  // r[d]: right pixel x - d
        uint8_t* c = cost + static_cast<size_t>(x) * D;
        const int n = std::min(D, x + 1);
        for (int d = 0; d < n; ++d) c[d] = static_cast<uint8_t>(popcount32(lw ^ r[d]));
        for (int d = n; d < D; ++d) c[d] = kOutsideCost;
    }
}

// First pixel of a path: L = C. Returns min L.
template <bool Assign>
inline int pathStart(const uint8_t* __restrict c, uint8_t* __restrict out, uint16_t* __restrict sum, int D) {
    uint8_t mn = 255;
    for (int d = 0; d < D; ++d) {
        const uint8_t v = c[d];
        out[d] = v;
        mn = std::min(mn, v);
        if (Assign)
            sum[d] = v;
        else
            sum[d] = static_cast<uint16_t>(sum[d] + v);
    }
    return mn;
}

// One step along a path: L(d) = C(d) + min(Lp(d), Lp(d-1) + P1, Lp(d+1) + P1,
// m + P2) - m, with lp[-1] = lp[D] = 255. Every term is at least m and the
// result at most C + P2, so byte arithmetic is exact: Lp(d+-1) + P1 saturates
// at 255, which never beats m + P2 (m <= 64, the previous winner's cost).
// Returns min L.
template <bool Assign>
inline int pathStep(const uint8_t* __restrict c, const uint8_t* __restrict lp, uint8_t* __restrict out,
                    uint16_t* __restrict sum, int D, int m, int P1, int P2) {
    const uint8_t mb = static_cast<uint8_t>(m);
    const uint8_t mp2 = static_cast<uint8_t>(std::min(m + P2, 255));
    const uint8_t p1 = static_cast<uint8_t>(P1);
    const uint8_t cap = static_cast<uint8_t>(255 - P1);
    uint8_t mn = 255;
    for (int d = 0; d < D; ++d) {
        uint8_t b = std::min(lp[d - 1], lp[d + 1]);
        b = static_cast<uint8_t>(std::min(b, cap) + p1);
        const uint8_t t = std::min(std::min(lp[d], b), mp2);
        const uint8_t v = static_cast<uint8_t>(c[d] + static_cast<uint8_t>(t - mb));
        out[d] = v;
        mn = std::min(mn, v);
        if (Assign)
            sum[d] = v;
        else
            sum[d] = static_cast<uint16_t>(sum[d] + v);
    }
    return mn;
}

// Left-to-right and right-to-left paths of one row; sets the row's sums.
KAV_SGM_CLONES
void horizontalRow(const uint8_t* cost, uint16_t* sum, int width, int D, int P1, int P2, uint8_t* scratch) {
    const int stride = paddedStride(D);
    uint8_t* bufA = scratch + kPad;
    uint8_t* bufB = scratch + stride + kPad;
    const size_t D_ = static_cast<size_t>(D);

    int m = pathStart<true>(cost, bufA, sum, D);
    uint8_t* prev = bufA;
    uint8_t* cur = bufB;
    for (int x = 1; x < width; ++x) {
        m = pathStep<true>(cost + x * D_, prev, cur, sum + x * D_, D, m, P1, P2);
        std::swap(prev, cur);
    }
    const size_t last = static_cast<size_t>(width - 1) * D_;
    m = pathStart<false>(cost + last, bufA, sum + last, D);
    prev = bufA;
    cur = bufB;
    for (int x = width - 2; x >= 0; --x) {
        m = pathStep<false>(cost + x * D_, prev, cur, sum + x * D_, D, m, P1, P2);
        std::swap(prev, cur);
    }
}

// Top-to-bottom and bottom-to-top paths of columns x0 .. x1-1; adds to the sums.
KAV_SGM_CLONES
void verticalStrip(const uint8_t* cost, uint16_t* sum, int width, int height, int D, int P1, int P2, int x0,
                   int x1, uint8_t* scratch) {
    const int stride = paddedStride(D);
    const size_t D_ = static_cast<size_t>(D);
    const size_t rowElems = static_cast<size_t>(width) * D_;
    uint8_t* rows[2] = {scratch + kPad, scratch + static_cast<size_t>(kStrip) * stride + kPad};
    int mins[kStrip];

    for (int pass = 0; pass < 2; ++pass) {
        const int yStart = pass == 0 ? 0 : height - 1;
        const int yStep = pass == 0 ? 1 : -1;
        int which = 0;
        for (int i = 0, y = yStart; i < height; ++i, y += yStep) {
            const uint8_t* c = cost + y * rowElems;
            uint16_t* s = sum + y * rowElems;
            uint8_t* out = rows[which];
            const uint8_t* prev = rows[which ^ 1];
            for (int x = x0; x < x1; ++x) {
                const int j = x - x0;
                if (i == 0)
                    mins[j] = pathStart<false>(c + x * D_, out + j * stride, s + x * D_, D);
                else
                    mins[j] = pathStep<false>(c + x * D_, prev + j * stride, out + j * stride, s + x * D_, D,
                                              mins[j], P1, P2);
            }
            which ^= 1;
        }
    }
}

KAV_SGM_CLONES
void winnerRow(const uint16_t* sum, int16_t* dispL, int16_t* dispR, float* conf, int width, int D,
               uint32_t* keysR) {
    const size_t D_ = static_cast<size_t>(D);
    for (int i = 0; i < width; ++i) keysR[i] = UINT32_MAX;
    for (int x = 0; x < width; ++x) {
        const uint16_t* s = sum + x * D_;
        // Key = cost * 65536 + d: the smallest key is the smallest cost at
        // the smallest disparity.
        uint32_t best = UINT32_MAX;
        for (int d = 0; d < D; ++d) best = std::min(best, (static_cast<uint32_t>(s[d]) << 16) | static_cast<uint32_t>(d));
        // Right pixel x - d sees this pixel at disparity d.
        uint32_t* kr = keysR + (width - 1 - x);
        const int n = std::min(D, x + 1);
        for (int d = 0; d < n; ++d)
            kr[d] = std::min(kr[d], (static_cast<uint32_t>(s[d]) << 16) | static_cast<uint32_t>(d));

        const int dStar = static_cast<int>(best & 0xFFFFu);
        const int C = static_cast<int>(best >> 16);
        const bool inner = dStar > 0 && dStar < D - 1;
        if (conf != nullptr) {
            int v = 0;
            if (inner) {
                const int t = s[dStar - 1] + s[dStar + 1] - 2 * C;
                v = t > 10 ? std::min(t - 10, 120) : 0;
            }
            conf[x] = static_cast<float>((300 - std::min(C, 300)) * v) / 36000.0f;
        }
        int value = 16 * dStar;
        if (inner && s[dStar - 1] != C && s[dStar + 1] != C) {
            const int den = s[dStar - 1] - 2 * C + s[dStar + 1];
            value += ((s[dStar - 1] - s[dStar + 1]) * 16 + den) / (2 * den);
        }
        dispL[x] = static_cast<int16_t>(value);
    }
    for (int x = 0; x < width; ++x) dispR[x] = static_cast<int16_t>(16 * (keysR[width - 1 - x] & 0xFFFFu));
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

void census(const uint8_t* image, uint32_t* words, int width, int height, bool mirrored) {
    std::memset(words, 0, static_cast<size_t>(width) * height * sizeof(uint32_t));
    if (width <= 8 || height < kCensusRows) return;
#pragma omp parallel for schedule(static)
    for (int y = 3; y < height - 3; ++y) censusRow(image, words + static_cast<size_t>(y) * width, width, y, mirrored);
}

void costRow(const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D) {
    costRowImpl(leftWords, rightMirrored, cost, width, D);
}

namespace {
// Per thread: two padded pixels (horizontal paths), two padded strip rows
// (vertical paths) or one row of right-map keys, rounded up to a cache line.
size_t perThreadScratch(int width, int D) {
    const size_t bytes = std::max({static_cast<size_t>(2) * kStrip * paddedStride(D),
                                   static_cast<size_t>(width) * sizeof(uint32_t)});
    return (bytes + 63) / 64 * 64;
}
}  // namespace

size_t scratchSize(int width, int D, int threads) {
    return perThreadScratch(width, D) * static_cast<size_t>(threads);
}

void aggregate(const uint8_t* cost, uint16_t* sum, int width, int height, int D, int P1, int P2, uint8_t* scratch,
               int threads) {
    const size_t rowElems = static_cast<size_t>(width) * D;
    const size_t per = perThreadScratch(width, D);
    // The padding bytes are never written by the passes: set them once.
    std::memset(scratch, 255, per * threads);

#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < height; ++y)
        horizontalRow(cost + y * rowElems, sum + y * rowElems, width, D, P1, P2, scratch + per * omp_get_thread_num());

    const int strips = (width + kStrip - 1) / kStrip;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < strips; ++i) {
        const int x0 = i * kStrip;
        const int x1 = std::min(width, x0 + kStrip);
        verticalStrip(cost, sum, width, height, D, P1, P2, x0, x1, scratch + per * omp_get_thread_num());
    }
}

void winnerTakesAll(const uint16_t* sum, int16_t* dispL, int16_t* dispR, float* conf, int width, int height,
                    int D, uint8_t* scratch, int threads) {
    const size_t rowElems = static_cast<size_t>(width) * D;
    const size_t per = perThreadScratch(width, D);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * width;
        uint32_t* keys = reinterpret_cast<uint32_t*>(scratch + per * omp_get_thread_num());
        winnerRow(sum + y * rowElems, dispL + row, dispR + row, conf != nullptr ? conf + row : nullptr, width, D,
                  keys);
        invalidateBorders(dispL + row, width, y, height);
        invalidateBorders(dispR + row, width, y, height);
    }
}

void leftRightCheck(int16_t* dispL, const int16_t* dispR, int width, int height) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        int16_t* l = dispL + static_cast<size_t>(y) * width;
        const int16_t* r = dispR + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int d = wholePixels(l[x]);
            const int xr = x - d;
            if (d <= 0 || xr < 0 || xr >= width || std::abs(wholePixels(r[xr]) - d) >= 2) l[x] = kInvalid;
        }
    }
}

void rightLeftCheck(const int16_t* dispL, int16_t* dispR, int width, int height) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const int16_t* l = dispL + static_cast<size_t>(y) * width;
        int16_t* r = dispR + static_cast<size_t>(y) * width;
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
