// State of a DepthGenerator, shared by the frame code and the retrievals.
#pragma once

#include <cstring>

#include "depth_generator_rules.h"
#include "kav/depth_core_interface.h"
#include "kav/depth_core_utils.h"
#include "kav/mat_pointer_vector.h"
#include "kav/types.h"
#include "kav/utils.h"

namespace kav {
namespace tovi {

struct DepthGeneratorVars : DepthGeneratorCommonVars {
    depth::DepthCoreInterface* matcher = nullptr;
    MatPointerVector_CPU* buffers = nullptr;

    // Working images besides the shared ones (registered slots).
    float* smallDisparity = nullptr;
    float* smallDisparityScratch = nullptr;
    float* smallRightDisparity = nullptr;

    // The view last handed out for each output kind.
    Mat<float> views[OUTPUT_KINDS_32F];
    Mat<unsigned char> views8u[OUTPUT_KINDS_8U];
};

// The host functions that the shared generator steps call.
struct HostTwins : Utils, depth::DepthCoreUtils, rules::ColourPackers<Utils> {
    static void copy(const void* src, void* dst, size_t bytes) { std::memcpy(dst, src, bytes); }
    // A grey pixel has the same bytes in BGRA and RGBA, and in ABGR and ARGB.
    static constexpr rules::PackFn packGray[4] = {addChannel_xyz_gray_xyzbgra, addChannel_xyz_gray_xyzbgra,
                                                  addChannel_xyz_gray_xyzabgr, addChannel_xyz_gray_xyzabgr};
};

}  // namespace tovi
}  // namespace kav
