// Grey conversion of our NPP layer, one pixel at a time.
#pragma once

#include "npp_reference/rounding.h"

namespace npp_reference {

// Weighted sum in channel order in single precision, ties away from zero,
// saturated.
inline unsigned char colorToGray(const unsigned char* pixel, const float* weights, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += weights[c] * static_cast<float>(pixel[c]);
    return saturate<unsigned char>(roundAway(sum));
}

}  // namespace npp_reference
