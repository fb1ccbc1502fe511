// Grey conversion of our NPP layer, one pixel at a time.
#pragma once

#include <cstddef>

#include "npp_reference/rounding.h"

namespace npp_reference {

// The grey weights the SDK converts with, per source channel in memory order:
// BGR(A) bytes, as the camera delivers them, and RGB(A) bytes.
constexpr float kGrayWeightsBgr[4] = {0.114f, 0.587f, 0.299f, 0.0f};
constexpr float kGrayWeightsRgb[4] = {0.299f, 0.587f, 0.114f, 0.0f};

// Weighted sum in channel order in single precision, ties away from zero,
// saturated.
inline unsigned char colorToGray(const unsigned char* pixel, const float* weights, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += weights[c] * static_cast<float>(pixel[c]);
    return roundAwayToByte(sum);
}

// n pixels of C channels to grey.
template <int C>
void colorToGrayRowC(const unsigned char* src, size_t n, const float* weights, unsigned char* dst) {
    for (size_t i = 0; i < n; ++i) dst[i] = colorToGray(src + i * C, weights, C);
}

inline void colorToGrayRow(const unsigned char* src, size_t n, const float* weights, int channels,
                           unsigned char* dst) {
    switch (channels) {
        case 3: colorToGrayRowC<3>(src, n, weights, dst); break;
        case 4: colorToGrayRowC<4>(src, n, weights, dst); break;
        default:
            for (size_t i = 0; i < n; ++i) dst[i] = colorToGray(src + i * channels, weights, channels);
    }
}

}  // namespace npp_reference
