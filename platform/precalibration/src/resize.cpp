#include "kav/pre_calibration.h"

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace kav {
namespace tovi {

namespace {

// One output coordinate's two source taps and the weight of the second.
struct Tap {
    int i0, i1;
    float w;
};

std::vector<Tap> linearTaps(int srcSize, int dstSize) {
    std::vector<Tap> taps(static_cast<size_t>(dstSize));
    const double scale = static_cast<double>(srcSize) / dstSize;
    for (int i = 0; i < dstSize; ++i) {
        double s = (i + 0.5) * scale - 0.5;
        if (s < 0) s = 0;
        int i0 = static_cast<int>(s);
        if (i0 > srcSize - 1) i0 = srcSize - 1;
        const int i1 = i0 + 1 < srcSize ? i0 + 1 : i0;
        taps[i] = Tap{i0, i1, static_cast<float>(s - i0)};
    }
    return taps;
}

std::vector<int> nearestTaps(int srcSize, int dstSize) {
    std::vector<int> taps(static_cast<size_t>(dstSize));
    for (int i = 0; i < dstSize; ++i) {
        const long long s = static_cast<long long>(i) * srcSize / dstSize;
        taps[i] = static_cast<int>(s < srcSize ? s : srcSize - 1);
    }
    return taps;
}

template <typename T>
T fromFloat(float v) {
    if constexpr (std::is_same_v<T, unsigned char>) {
        // Blends of bytes stay within [0, 255]; round to nearest.
        return static_cast<unsigned char>(v + 0.5f);
    } else {
        return v;
    }
}

template <typename T>
int resize(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int flag) {
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return -1;
    const size_t sw = static_cast<size_t>(srcWidth);
    const size_t dw = static_cast<size_t>(dstWidth);
    if (flag == 1) {
        const std::vector<Tap> tx = linearTaps(srcWidth, dstWidth);
        const std::vector<Tap> ty = linearTaps(srcHeight, dstHeight);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < dstHeight; ++y) {
            const T* r0 = src + ty[y].i0 * sw;
            const T* r1 = src + ty[y].i1 * sw;
            const float wy = ty[y].w;
            T* out = dst + y * dw;
            for (int x = 0; x < dstWidth; ++x) {
                const Tap& t = tx[x];
                const float top = static_cast<float>(r0[t.i0]) * (1.0f - t.w) + static_cast<float>(r0[t.i1]) * t.w;
                const float bottom =
                    static_cast<float>(r1[t.i0]) * (1.0f - t.w) + static_cast<float>(r1[t.i1]) * t.w;
                out[x] = fromFloat<T>(top * (1.0f - wy) + bottom * wy);
            }
        }
    } else {
        const std::vector<int> tx = nearestTaps(srcWidth, dstWidth);
        const std::vector<int> ty = nearestTaps(srcHeight, dstHeight);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < dstHeight; ++y) {
            const T* row = src + ty[y] * sw;
            T* out = dst + y * dw;
            for (int x = 0; x < dstWidth; ++x) out[x] = row[tx[x]];
        }
    }
    return 0;
}

}  // namespace

int PreCalibration::resize_8uc1(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight, int flag) {
    return resize(src, dst, srcWidth, srcHeight, dstWidth, dstHeight, flag);
}

int PreCalibration::resize_32fc1(const float* src, float* dst, int srcWidth, int srcHeight, int dstWidth,
                                 int dstHeight, int flag) {
    return resize(src, dst, srcWidth, srcHeight, dstWidth, dstHeight, flag);
}

}  // namespace tovi
}  // namespace kav
