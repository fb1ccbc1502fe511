// Affine warps and constant-alpha composition on host images, by the rules
// of their GPU twins (the shared host references), rows in parallel.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kav/pre_calibration.h"
#include "npp_reference/alpha_composition.h"
#include "npp_reference/geometry.h"

namespace kav {
namespace tovi {

namespace {

// The source pixel (row * sw + column) of the nearest warp at columns
// first..end - 1 of a row, all of them on the source: positions as
// warpNearestRow computes them; on the image s + 0.5 is at least 0, so its
// floor is its truncation.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void nearestPixels(double m00, double ox, double m02, double m10, double oy, double m12, int sw, int sh, int first,
                   int end, int32_t* pixels) {
    for (int i = first; i < end; ++i) {
        const double x = i;
        const double sx = m00 * x + ox + m02;
        const double sy = m10 * x + oy + m12;
        const int ix = std::min(static_cast<int>(sx + 0.5), sw - 1);
        const int iy = std::min(static_cast<int>(sy + 0.5), sh - 1);
        pixels[i - first] = iy * sw + ix;
    }
}

// Destination row y of an affine nearest-neighbour warp: warpRow's
// positions (the same products and sums) and pixels, with the channel count
// fixed and the floor of a position on the image taken as its truncation.
// Along the row each position coordinate is a monotone function of the
// column (rounded products and sums keep the order), so the columns that
// fall on the source form one run, whose ends bisection finds exactly; only
// its columns are sampled and written.
template <typename T, int C>
void warpNearestRow(const T* src, int sw, int sh, const npp_reference::WarpInverse& inv, int y, T* dst, int dw) {
    const double yy = y;
    const double m00 = inv.m[0][0], m02 = inv.m[0][2], m10 = inv.m[1][0], m12 = inv.m[1][2];
    const double ox = inv.m[0][1] * yy, oy = inv.m[1][1] * yy;
    auto sxAt = [&](int i) { return m00 * static_cast<double>(i) + ox + m02; };
    auto syAt = [&](int i) { return m10 * static_cast<double>(i) + oy + m12; };
    // The first column in [0, dw] where a predicate that turns from false to
    // true along the row holds (dw when it never does).
    auto firstTrue = [dw](auto holds) {
        int left = 0, right = dw;
        while (left < right) {
            const int m = left + (right - left) / 2;
            if (holds(m))
                right = m;
            else
                left = m + 1;
        }
        return left;
    };
    int first = 0, end = dw;  // the run [first, end)
    auto clip = [&](auto at, double slope, double limit) {
        auto above = [&](int i) { return at(i) >= -0.5; };
        auto below = [&](int i) { return at(i) < limit; };
        if (slope > 0.0) {
            first = std::max(first, firstTrue(above));
            end = std::min(end, firstTrue([&](int i) { return !below(i); }));
        } else if (slope < 0.0) {
            first = std::max(first, firstTrue(below));
            end = std::min(end, firstTrue([&](int i) { return !above(i); }));
        } else if (!(above(0) && below(0))) {
            end = 0;
        }
    };
    clip(sxAt, m00, sw - 0.5);
    clip(syAt, m10, sh - 0.5);
    if (end <= first) return;
    if (static_cast<int64_t>(sw) * sh > INT32_MAX) {  // pixel numbers beyond 32 bits
        for (int i = first; i < end; ++i) {
            const int ix = std::min(static_cast<int>(sxAt(i) + 0.5), sw - 1);
            const int iy = std::min(static_cast<int>(syAt(i) + 0.5), sh - 1);
            const T* p = src + (static_cast<size_t>(iy) * sw + ix) * C;
            for (int c = 0; c < C; ++c) dst[static_cast<size_t>(i) * C + c] = p[c];
        }
        return;
    }
    // The run's source pixels first (a loop that vectorises), then the copies.
    thread_local std::vector<int32_t> pixels;
    if (pixels.size() < static_cast<size_t>(dw)) pixels.resize(static_cast<size_t>(dw));
    nearestPixels(m00, ox, m02, m10, oy, m12, sw, sh, first, end, pixels.data());
    // A pixel is one move of its whole size.
    const int32_t* pixel = pixels.data();
    for (int i = first; i < end; ++i)
        std::memcpy(dst + static_cast<size_t>(i) * C, src + static_cast<size_t>(pixel[i - first]) * C, sizeof(T) * C);
}

// The destination-to-source matrix of a warp's arguments; false when they
// are refused.
template <typename T>
bool warpArguments(const T* src, T* dst, const double* coeffs, int srcWidth, int srcHeight, int dstWidth,
                   int dstHeight, npp_reference::WarpInverse* inv) {
    if (src == nullptr || dst == nullptr || coeffs == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
        dstHeight <= 0)
        return false;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(coeffs[i])) return false;
    const double c[2][3] = {{coeffs[0], coeffs[1], coeffs[2]}, {coeffs[3], coeffs[4], coeffs[5]}};
    double m[3][3];
    npp_reference::affineMatrix(c, m);
    return npp_reference::warpInverse(m, inv);
}

// The destination rows [*first, *end) that the warped source can reach:
// the rows of the destination image of the source's outer pixel edges
// (coeffs map source to destination), one row wider on each side for the
// rounding of the inverse positions; every other row keeps its values.
void reachedRows(const double* coeffs, int srcWidth, int srcHeight, int dstHeight, int* first, int* end) {
    const double xs[2] = {-0.5, srcWidth - 0.5}, ys[2] = {-0.5, srcHeight - 0.5};
    double low = INFINITY, high = -INFINITY;
    for (double x : xs)
        for (double y : ys) {
            const double dy = coeffs[3] * x + coeffs[4] * y + coeffs[5];
            low = std::min(low, dy);
            high = std::max(high, dy);
        }
    // Clamped in double first: a far-off image gives no rows, not an
    // overflowing conversion.
    low = std::max(std::floor(low) - 1.0, 0.0);
    high = std::min(std::ceil(high) + 2.0, static_cast<double>(dstHeight));
    *first = static_cast<int>(std::min(low, static_cast<double>(dstHeight)));
    *end = std::max(*first, static_cast<int>(std::max(high, 0.0)));
}

template <typename T>
int warpAffine(const T* src, T* dst, const double* coeffs, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
               int mode, int channels) {
    npp_reference::WarpInverse inv;
    if (!warpArguments(src, dst, coeffs, srcWidth, srcHeight, dstWidth, dstHeight, &inv)) return -1;
    const int interpolation = mode == 1 ? npp_reference::kInterLinear : npp_reference::kInterNearest;
    const size_t row = static_cast<size_t>(dstWidth) * channels;
    if (interpolation == npp_reference::kInterNearest && (channels == 1 || channels == 3 || channels == 4)) {
        // Only the rows the image reaches, handed out in small blocks: the
        // turned image's rows differ in length, and a canvas larger than the
        // image leaves bands that take no work.
        int first = 0, end = 0;
        reachedRows(coeffs, srcWidth, srcHeight, dstHeight, &first, &end);
#pragma omp parallel for schedule(dynamic, 8)
        for (int y = first; y < end; ++y) {
            T* d = dst + y * row;
            if (channels == 1)
                warpNearestRow<T, 1>(src, srcWidth, srcHeight, inv, y, d, dstWidth);
            else if (channels == 3)
                warpNearestRow<T, 3>(src, srcWidth, srcHeight, inv, y, d, dstWidth);
            else
                warpNearestRow<T, 4>(src, srcWidth, srcHeight, inv, y, d, dstWidth);
        }
        return 0;
    }
#pragma omp parallel for schedule(static)
    for (int y = 0; y < dstHeight; ++y)
        npp_reference::warpRow(src, srcWidth, srcHeight, channels, inv, false, y, dst + y * row, dstWidth,
                               interpolation);
    return 0;
}

// alphaCompRow, built also for CPUs with AVX2 (twice the bytes a vector
// instruction; the same single-precision operations).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void alphaRow(const unsigned char* a, const unsigned char* b, size_t n, npp_reference::AlphaWeights k,
              unsigned char* dst) {
    npp_reference::alphaCompRow(a, b, n, k, dst);
}

// Over an opaque b (alphaB 255) alphaCompRow rounds
// (alphaA a + (255 - alphaA) b) / 255 to the nearest byte; for most alphas
// integers give that exactly, in 16-bit lanes. Whether they do for alphaA
// is checked once on all 65536 pairs of bytes (else the blend itself runs).
bool opaqueIntegerBlendIsExact(unsigned char alphaA) {
    static std::atomic<int8_t> known[256] = {};  // 0 not checked, 1 exact, -1 not exact
    int8_t state = known[alphaA].load(std::memory_order_acquire);
    if (state != 0) return state > 0;
    std::vector<unsigned char> a(65536), b(65536), reference(65536);
    for (int i = 0; i < 65536; ++i) {
        a[i] = static_cast<unsigned char>(i >> 8);
        b[i] = static_cast<unsigned char>(i & 255);
    }
    npp_reference::alphaCompRow(a.data(), b.data(), a.size(),
                                npp_reference::alphaWeights(alphaA, 255, npp_reference::AlphaOp::Over),
                                reference.data());
    state = 1;
    for (int i = 0; i < 65536 && state > 0; ++i) {
        const unsigned y = alphaA * a[i] + (255u - alphaA) * b[i] + 127u;
        if (((y + 1 + (y >> 8)) >> 8) != reference[i]) state = -1;
    }
    known[alphaA].store(state, std::memory_order_release);
    return state > 0;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void opaqueIntegerRow(const unsigned char* a, const unsigned char* b, size_t n, unsigned char alphaA,
                      unsigned char* dst) {
    const uint16_t wa = alphaA, wb = static_cast<uint16_t>(255 - alphaA);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t y = static_cast<uint16_t>(wa * a[i] + wb * b[i] + 127);
        dst[i] = static_cast<unsigned char>(static_cast<uint16_t>(y + 1 + (y >> 8)) >> 8);
    }
}

}  // namespace

void PreCalibration::getAffineTransformCoefficients(double* coeffs, double cx, double cy, double angle, double scale,
                                                    double shiftX, double shiftY) {
    if (coeffs == nullptr) return;
    // CudaFunctions::getAffineTransformCoefficients' expression, operation
    // for operation, so both give the same bits.
    const double a = scale * std::cos(angle), b = scale * std::sin(angle);
    coeffs[0] = a;
    coeffs[1] = b;
    coeffs[2] = (1.0 - a) * cx - b * cy + shiftX;
    coeffs[3] = -b;
    coeffs[4] = a;
    coeffs[5] = b * cx + (1.0 - a) * cy + shiftY;
}

int PreCalibration::warpAffine_8uc4(const unsigned char* src, unsigned char* dst, const double* coeffs, int srcWidth,
                                    int srcHeight, int dstWidth, int dstHeight, int mode) {
    return warpAffine(src, dst, coeffs, srcWidth, srcHeight, dstWidth, dstHeight, mode, 4);
}

int PreCalibration::warpAffine_32fc1(const float* src, float* dst, const double* coeffs, int srcWidth, int srcHeight,
                                     int dstWidth, int dstHeight, int mode) {
    return warpAffine(src, dst, coeffs, srcWidth, srcHeight, dstWidth, dstHeight, mode, 1);
}

int PreCalibration::warpAffine_32fc3(const float* src, float* dst, const double* coeffs, int srcWidth, int srcHeight,
                                     int dstWidth, int dstHeight, int mode) {
    return warpAffine(src, dst, coeffs, srcWidth, srcHeight, dstWidth, dstHeight, mode, 3);
}

int PreCalibration::alphaCompC_8uc4(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width,
                                    int height, unsigned char alphaA, unsigned char alphaB) {
    if (a == nullptr || b == nullptr || dst == nullptr || width <= 0 || height <= 0) return -1;
    const npp_reference::AlphaWeights k = npp_reference::alphaWeights(alphaA, alphaB, npp_reference::AlphaOp::Over);
    const size_t row = static_cast<size_t>(width) * 4;
    const bool integer = alphaB == 255 && opaqueIntegerBlendIsExact(alphaA);
#pragma omp parallel for schedule(static) if (height > 1)
    for (int y = 0; y < height; ++y) {
        if (integer)
            opaqueIntegerRow(a + y * row, b + y * row, row, alphaA, dst + y * row);
        else
            alphaRow(a + y * row, b + y * row, row, k, dst + y * row);
    }
    return 0;
}

}  // namespace tovi
}  // namespace kav
