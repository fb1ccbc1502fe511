// The linear normalisation rule shared by the host helpers and the GPU
// kernels, so both map a value the same way: [min, max] onto
// [outMin, outMax]. Values below or above the input range are handled by the
// callers (they give outMin or outMax); this is the rule for the values in
// between, NaN included.
//
// The value is first placed in the input range, t = (v - min) / (max - min),
// then out = outMin + t * (outMax - outMin) as one fused multiply-add. The
// ends map exactly (t is exactly 0 or 1 there), which the textbook form
// (v - b) / a with a = (max - min) / (outMax - outMin) misses in single
// precision: it maps 1.0 in [0, 1] onto 254.99998, one short of 255 once
// truncated to a byte.
#pragma once

#include <math.h>

#include "kav/gpu/float_conversions.h"

namespace kav::gpu {

struct NormalizeMap {
    float min;
    float inSpan;   // max - min; 0 when every value is equal
    float outMin;
    float outSpan;  // outMax - outMin; 0 maps every value to outMin
};

KAV_GPU_HD NormalizeMap normalizeMap(float min, float max, float outMin, float outMax) {
    return NormalizeMap{min, max - min, outMin, outMax - outMin};
}

// An empty input range (every value equal) maps to 0 instead of 0 / 0.
KAV_GPU_HD float mapValue(float v, NormalizeMap m) {
    if (m.outSpan == 0.0f) return m.outMin;
    if (m.inSpan == 0.0f) return 0.0f;
    return fmaf((v - m.min) / m.inSpan, m.outSpan, m.outMin);
}

}  // namespace kav::gpu
