// Interface of the GPU stereo matchers: a rectified grey pair in device
// memory in, the disparity of both images (and optionally a confidence map)
// out, queued on the matcher's own CUDA streams.
#pragma once

#include "kav/export.h"

#include <cstddef>

namespace kav {
namespace depth {

class KAV_EXPORT DepthCoreCUDAInterface {
public:
    virtual ~DepthCoreCUDAInterface() {}

    // Allocates and clears, or frees, the matcher's device buffers; init may
    // follow uninit again.
    virtual void init() = 0;
    virtual void uninit() = 0;

    // Short form: the long form with conf and confR null.
    virtual void execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) = 0;
    // Matches one pair of width x height images (device memory; 0 for either
    // size means the size given to the constructor). Outputs are
    // width x height floats in device memory: disparity in pixels (0 =
    // invalid) of the left and the right image, and confidence in [0, 1]. A
    // null confidence output is not written; confR is filled only by
    // matchers that compute it. Returns once the work is queued: work queued
    // afterwards on the default stream sees complete outputs.
    virtual void execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                         int width, int height) = 0;

    // Bytes of device memory the matcher's buffers occupy when allocated.
    virtual size_t get_total_memory_size() = 0;
};

}  // namespace depth
}  // namespace kav
