// DepthGenerator retrievals: the outputs of the last frame as views of the
// generator's buffers, derived on request.
#include <cmath>
#include <cstring>

#include "depth_generator_rules.h"
#include "depth_generator_vars.h"
#include "kav/depth_generator.h"

namespace kav {
namespace tovi {

namespace {

struct OutputTwins : HostTwins {
    // Points with a finite Z, in order, to the front of the unorganised
    // cloud; returns how many.
    static int compactCloud(const float* organized, float* unorganized, int count) {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            const float* p = organized + 4 * static_cast<size_t>(i);
            if (!std::isfinite(p[2])) continue;
            std::memcpy(unorganized + 4 * static_cast<size_t>(kept), p, 4 * sizeof(float));
            ++kept;
        }
        return kept;
    }
};

template <typename T>
Mat<T> view(Mat<T>& record, T* data, int width, int height, int channels) {
    record = Mat<T>{data, width, height, channels, MAT_TYPE_CPU};
    return record;
}

}  // namespace

Mat<float> DepthGenerator::retrieveDepth(DEPTH_TYPE type) {
    DepthGeneratorVars& v = *vars;
    return rules::retrieveFloatOutput<OutputTwins>(
        v, type, [&](OutputKind kind, float* data, int width, int height, int channels) {
            return view(v.views[kind], data, width, height, channels);
        });
}

Mat<unsigned char> DepthGenerator::retrieveNormalizedDepth(DEPTH_TYPE type, unsigned char outMin,
                                                           unsigned char outMax) {
    DepthGeneratorVars& v = *vars;
    return rules::retrieveByteOutput<OutputTwins>(
        v, type, outMin, outMax, [&](OutputKind8u kind, unsigned char* data, int channels) {
            return view(v.views8u[kind], data, v.regionWidth, v.regionHeight, channels);
        });
}

}  // namespace tovi
}  // namespace kav
