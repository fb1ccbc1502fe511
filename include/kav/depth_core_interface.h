// Interface of the CPU stereo matchers: a rectified grey pair in, the
// disparity of both images (and optionally a confidence map) out.
#pragma once

#include "kav/export.h"

namespace kav {
namespace depth {

class KAV_EXPORT DepthCoreInterface {
public:
    virtual ~DepthCoreInterface() {}

    // Prepares and frees the matcher's working buffers; init may follow
    // uninit again.
    virtual void init() = 0;
    virtual void uninit() = 0;

    // Short form: the long form with conf and confR null.
    virtual void execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) = 0;
    // Matches one pair of width x height 8-bit images (host memory). Outputs
    // are width x height floats: disparity in pixels (0 = invalid) of the
    // left and the right image, and confidence in [0, 1]. A null output is
    // not written; confR is filled only by matchers that compute it.
    virtual void execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                         int width, int height) = 0;
};

}  // namespace depth
}  // namespace kav
