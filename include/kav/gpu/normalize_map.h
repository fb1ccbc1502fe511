// The linear normalisation rule shared by the host helpers and the GPU
// kernels, so both map a value the same way: [min, max] onto
// [outMin, outMax] as (v - offset) / scale in single precision. Values below
// or above the input range are handled by the callers (they give outMin or
// outMax); this is the rule for the values in between, NaN included.
#pragma once

#include "kav/gpu/float_conversions.h"

namespace kav::gpu {

struct NormalizeMap {
    float offset;   // (outMax * min - outMin * max) / (outMax - outMin)
    float scale;    // (max - min) / (outMax - outMin)
    bool constant;  // empty output range: every value maps to outMin
};

KAV_GPU_HD NormalizeMap normalizeMap(float min, float max, float outMin, float outMax) {
    const float span = outMax - outMin;
    if (span == 0.0f) return NormalizeMap{0.0f, 1.0f, true};
    return NormalizeMap{(outMax * min - outMin * max) / span, (max - min) / span, false};
}

// An empty input range (every value equal) maps to 0 instead of 0 / 0.
KAV_GPU_HD float mapValue(float v, NormalizeMap m, float outMin) {
    if (m.constant) return outMin;
    if (m.scale == 0.0f) return 0.0f;
#if defined(__CUDA_ARCH__)
    return __fdividef(v - m.offset, m.scale);
#else
    return (v - m.offset) / m.scale;
#endif
}

}  // namespace kav::gpu
