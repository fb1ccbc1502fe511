// Sums, normalisation, channels, window copies and point-cloud packing on
// host arrays.
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kav/gpu/float_conversions.h"
#include "kav/gpu/normalize_map.h"
#include "kav/utils.h"

namespace kav {
namespace {

inline size_t pixelCount(int32_t width, int32_t height) {
    // Any non-positive side gives 0, so the loops that use it do nothing for empty or negative
    // sizes.
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// NaN fails the comparison and infinity exceeds FLT_MAX, so both count as not finite.
inline bool isFinite(float v) { return std::fabs(v) <= FLT_MAX; }

// Contiguous block [begin, end) of thread t out of n over count items:
// count / n each, the first count % n threads one more.
inline void staticBlock(uint32_t count, int t, int n, uint32_t& begin, uint32_t& end) {
    const uint32_t base = count / static_cast<uint32_t>(n);
    const uint32_t extra = count % static_cast<uint32_t>(n);
    const uint32_t ut = static_cast<uint32_t>(t);
    // Example with count 10 over 4 threads: base 2, extra 2, so the blocks are [0,3), [3,6), [6,8)
    // and [8,10).
    begin = ut * base + (ut < extra ? ut : extra);
    end = begin + base + (ut < extra ? 1 : 0);
}

template <typename T>
void copyWindow(const T* src, T* dst, int32_t srcWidth, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t channels) {
    if (width <= 0 || height <= 0) return;
    // The destination rows are packed with no padding: row r starts at r times width times
    // channels.
    const size_t rowElements = static_cast<size_t>(width) * channels;
    // Rows over threads for large windows only: waking the threads costs
    // more than copying a few megabytes.
    const bool large = rowElements * sizeof(T) * static_cast<size_t>(height) >= (size_t{1} << 22);
#pragma omp parallel for schedule(static) if (large)
    for (int32_t r = 0; r < height; ++r) {
        // No bounds are checked. The window at x, y with the given width and height must lie
        // inside the source rows.
        const size_t srcOffset = (static_cast<size_t>(y + r) * srcWidth + x) * channels;
        std::memcpy(dst + r * rowElements, src + srcOffset, rowElements * sizeof(T));
    }
}

// Colour byte layouts of the packed fourth float, named by their memory order.
enum class Layout { BGRA, RGBA, ABGR, ARGB };

template <int InChannels, Layout L>
void packPoints(const float* xyz, const unsigned char* color, float* dst, int32_t width, int32_t height) {
    const size_t n = pixelCount(width, height);
    // These bits are float +infinity. A point whose Z is NaN or infinite gets it as its colour
    // word, and its colour bytes are not read.
    constexpr uint32_t infinityBits = 0x7F800000u;
    for (size_t p = 0; p < n; ++p) {
        const float* in = xyz + 3 * p;
        float* out = dst + 4 * p;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        if (!isFinite(in[2])) {
            std::memcpy(&out[3], &infinityBits, 4);
            continue;
        }
        const unsigned char* c = color + InChannels * p;
        const unsigned char b = c[0];
        // A gray byte fills blue, green and red alike. A fourth input byte is never read, and the
        // unused byte is written as 0.
        const unsigned char g = InChannels == 1 ? c[0] : c[1];
        const unsigned char r = InChannels == 1 ? c[0] : c[2];
        unsigned char bytes[4];
        switch (L) {
            case Layout::BGRA: bytes[0] = b, bytes[1] = g, bytes[2] = r, bytes[3] = 0; break;
            case Layout::RGBA: bytes[0] = r, bytes[1] = g, bytes[2] = b, bytes[3] = 0; break;
            case Layout::ABGR: bytes[0] = 0, bytes[1] = b, bytes[2] = g, bytes[3] = r; break;
            case Layout::ARGB: bytes[0] = 0, bytes[1] = r, bytes[2] = g, bytes[3] = b; break;
        }
        // The bytes are copied into the float's storage instead of being stored through a cast
        // pointer.
        std::memcpy(&out[3], bytes, 4);
    }
}

// Unpacks X, Y, Z and OutChannels colour bytes picked from the fourth float.
template <int OutChannels>
void unpackPoints(const float* src, float* xyz, unsigned char* color, int32_t width, int32_t height,
                  const int (&byteOrder)[OutChannels]) {
    const size_t n = pixelCount(width, height);
    for (size_t p = 0; p < n; ++p) {
        const float* in = src + 4 * p;
        xyz[3 * p + 0] = in[0];
        xyz[3 * p + 1] = in[1];
        xyz[3 * p + 2] = in[2];
        unsigned char bytes[4];
        std::memcpy(bytes, &in[3], 4);
        // byteOrder[c] names the byte of the fourth float that becomes output channel c. Z is not
        // checked here, so an infinity marker is unpacked as bytes like any other.
        for (int c = 0; c < OutChannels; ++c) color[OutChannels * p + c] = bytes[byteOrder[c]];
    }
}

}  // namespace

uint32_t Utils::sum_8u(const unsigned char* data, uint32_t n) {
    uint32_t sum = 0;
    // The sum is unsigned and wraps modulo 2^32 on very large inputs.
    for (uint32_t i = 0; i < n; ++i) sum += data[i];
    return sum;
}

uint32_t Utils::sum_parallel_8u(const unsigned char* data, uint32_t n) {
    uint32_t total = 0;
    if (n == 0) return 0;
#pragma omp parallel
    {
        uint32_t begin, end;
        // Each thread sums its own contiguous block, and a single atomic add per thread merges the
        // partial sums. Unsigned wrap-around gives the same total as sum_8u.
        staticBlock(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
        uint32_t partial = 0;
        for (uint32_t i = begin; i < end; ++i) partial += data[i];
#pragma omp atomic
        total += partial;
    }
    return total;
}

float Utils::average_8u(const unsigned char* data, uint32_t n) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) sum += data[i];
    // With n of 0 this divides 0 by 0 and returns NaN.
    return sum / static_cast<float>(n);
}

float Utils::average_parallel_8u(const unsigned char* data, uint32_t n) {
    float total = 0.0f;
    if (n > 0) {
#pragma omp parallel
        {
            uint32_t begin, end;
            staticBlock(n, omp_get_thread_num(), omp_get_num_threads(), begin, end);
            float partial = 0.0f;
            // The float partial sums are added in a different order from average_8u, so the result
            // can differ from it in the last bits.
            for (uint32_t i = begin; i < end; ++i) partial += data[i];
#pragma omp atomic
            total += partial;
        }
    }
    // n of 0 skips the parallel region and returns 0/0, which is NaN, like average_8u.
    return total / static_cast<float>(n);
}

uint32_t Utils::sum_step_8u(const unsigned char* data, uint32_t n, uint32_t step) {
    if (step == 0) return 0;
    uint32_t sum = 0;
    // A 64-bit index keeps i += step from wrapping around before it passes n. With n 10 and step
    // 4, bytes 0, 4 and 8 are read.
    for (uint64_t i = 0; i < n; i += step) sum += data[i];
    return sum;
}

float Utils::average_step_8u(const unsigned char* data, uint32_t n, uint32_t step) {
    if (step == 0) return NAN;
    float sum = 0.0f;
    for (uint64_t i = 0; i < n; i += step) sum += data[i];
    // The number of bytes visited: ceil(n / step).
    const uint32_t visited = n / step + (n % step != 0 ? 1 : 0);
    return sum / static_cast<float>(visited);
}

void Utils::normalize_32fc1_8uc1(const float* src, unsigned char* dst, int32_t width, int32_t height,
                                 float minValue, float maxValue, unsigned char minOut, unsigned char maxOut) {
    const gpu::NormalizeMap map = gpu::normalizeMap(minValue, maxValue, minOut, maxOut);
    const size_t n = pixelCount(width, height);
    for (size_t i = 0; i < n; ++i) {
        const float v = src[i];
        // Values below or above the range are clamped to minOut and maxOut, so only values within
        // [minValue, maxValue] go through the map.
        if (v < minValue)
            dst[i] = minOut;
        else if (v > maxValue)
            dst[i] = maxOut;
        else
            dst[i] = gpu::truncateToByte(gpu::mapValue(v, map));
    }
}

namespace {

// n values of normalize_32fc1, built also for CPUs with FMA so that
// mapValue's fused multiply-add is one instruction instead of a library call
// (the result is the same). A run of values with the same bits, common in
// maps of cells, takes the result of its first value.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("fma", "default")))
#endif
void normalizeSpan(const float* src, float* dst, size_t n, float minValue, float maxValue, float minOut,
                   float maxOut, gpu::NormalizeMap map) {
    size_t i = 0;
    while (i < n) {
        const float v = src[i];
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        // NaN fails both comparisons and goes through mapValue.
        const float out = v < minValue ? minOut : (v > maxValue ? maxOut : gpu::mapValue(v, map));
        do {
            dst[i++] = out;
            if (i >= n) break;
            uint32_t next;
            std::memcpy(&next, src + i, 4);
            // Bits are compared instead of values, so -0 and +0 end a run while equal NaNs
            // continue one. For src {5, 5, 5, 7} the mapping runs twice.
            if (next != bits) break;
        } while (true);
    }
}

}  // namespace

void Utils::normalize_32fc1(const float* src, float* dst, int32_t width, int32_t height, float minValue,
                            float maxValue, float minOut, float maxOut) {
    // The map is built once, and each row then reuses it.
    const gpu::NormalizeMap map = gpu::normalizeMap(minValue, maxValue, minOut, maxOut);
    if (pixelCount(width, height) == 0) return;
    const size_t w = static_cast<size_t>(width);
#pragma omp parallel for schedule(static)
    // Each row is its own span, so a run of equal values never crosses a row, and rows split over
    // threads give the same result as a single thread.
    for (int32_t y = 0; y < height; ++y)
        normalizeSpan(src + y * w, dst + y * w, w, minValue, maxValue, minOut, maxOut, map);
}

void Utils::getChannel_32f(const float* src, float* dst, int32_t width, int32_t height, int32_t channels,
                           int32_t channel) {
    const size_t n = pixelCount(width, height);
    // channel is not checked against channels. Pixel p reads element p times channels plus
    // channel.
    for (size_t p = 0; p < n; ++p) dst[p] = src[p * channels + channel];
}

void Utils::addChannel_32f(const float* src, float* dst, int32_t width, int32_t height, int32_t srcChannels,
                           int32_t dstChannels, float value) {
    const size_t n = pixelCount(width, height);
    for (size_t p = 0; p < n; ++p) {
        const float* in = src + p * srcChannels;
        float* out = dst + p * dstChannels;
        int32_t c = 0;
        for (; c < srcChannels; ++c) out[c] = in[c];
        // Channels past srcChannels take value. For example, x, y, z with value 1 and four output
        // channels gives x, y, z, 1.
        for (; c < dstChannels; ++c) out[c] = value;
    }
}

int32_t Utils::remove_infinity_32f(const float* src, float* dst, int32_t n) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (isFinite(src[i])) dst[count++] = src[i];
    return count;
}

void Utils::multiple_self_32fc1(float* data, float factor, int32_t width, int32_t height) {
    const size_t n = pixelCount(width, height);
    for (size_t i = 0; i < n; ++i) data[i] *= factor;
}

// The unnamed parameter is the source height, which is not read.
void Utils::getPart_8uc1(const unsigned char* src, unsigned char* dst, int32_t srcWidth, int32_t, int32_t x,
                         int32_t y, int32_t width, int32_t height) {
    copyWindow(src, dst, srcWidth, x, y, width, height, 1);
}
void Utils::getPart_8uc3(const unsigned char* src, unsigned char* dst, int32_t srcWidth, int32_t, int32_t x,
                         int32_t y, int32_t width, int32_t height) {
    copyWindow(src, dst, srcWidth, x, y, width, height, 3);
}
void Utils::getPart_8uc4(const unsigned char* src, unsigned char* dst, int32_t srcWidth, int32_t, int32_t x,
                         int32_t y, int32_t width, int32_t height) {
    copyWindow(src, dst, srcWidth, x, y, width, height, 4);
}
void Utils::getPart_32fc1(const float* src, float* dst, int32_t srcWidth, int32_t, int32_t x, int32_t y,
                          int32_t width, int32_t height) {
    copyWindow(src, dst, srcWidth, x, y, width, height, 1);
}
void Utils::getPart_32fc3(const float* src, float* dst, int32_t srcWidth, int32_t, int32_t x, int32_t y,
                          int32_t width, int32_t height) {
    copyWindow(src, dst, srcWidth, x, y, width, height, 3);
}
void Utils::getPart_32fc4(const float* src, float* dst, int32_t srcWidth, int32_t, int32_t x, int32_t y,
                          int32_t width, int32_t height) {
    copyWindow(src, dst, srcWidth, x, y, width, height, 4);
}

void Utils::addChannel_xyz_gray_xyzbgra(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                        int32_t height) {
    packPoints<1, Layout::BGRA>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_gray_xyzabgr(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                        int32_t height) {
    packPoints<1, Layout::ABGR>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgr_xyzbgra(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                       int32_t height) {
    packPoints<3, Layout::BGRA>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgra_xyzbgra(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                        int32_t height) {
    packPoints<4, Layout::BGRA>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgr_xyzrgba(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                       int32_t height) {
    packPoints<3, Layout::RGBA>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgra_xyzrgba(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                        int32_t height) {
    packPoints<4, Layout::RGBA>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgr_xyzabgr(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                       int32_t height) {
    packPoints<3, Layout::ABGR>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgra_xyzabgr(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                        int32_t height) {
    packPoints<4, Layout::ABGR>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgr_xyzargb(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                       int32_t height) {
    packPoints<3, Layout::ARGB>(xyz, color, dst, width, height);
}
void Utils::addChannel_xyz_bgra_xyzargb(const float* xyz, const unsigned char* color, float* dst, int32_t width,
                                        int32_t height) {
    packPoints<4, Layout::ARGB>(xyz, color, dst, width, height);
}

void Utils::getChannel_xyzabgr_xyz_rgb(const float* src, float* xyz, unsigned char* color, int32_t width,
                                       int32_t height) {
    // The output is red, green, blue.
    static const int order[3] = {3, 2, 1};  // layout a, b, g, r
    unpackPoints<3>(src, xyz, color, width, height, order);
}

void Utils::getChannel_xyzbgra_xyz_rgba(const float* src, float* xyz, unsigned char* color, int32_t width,
                                        int32_t height) {
    // The output is red, green, blue, alpha.
    static const int order[4] = {2, 1, 0, 3};  // layout b, g, r, a
    unpackPoints<4>(src, xyz, color, width, height, order);
}

}  // namespace kav
