// The stixel map on the GPU: every image stays on the device; a view is
// copied to the host only when a host view is asked for.
#include "kav/stixels_cuda.h"

#include <cmath>
#include <cstdio>

#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"
#include "stixels_rules.h"

namespace kav {
namespace tovi {

namespace rules = stixels_rules;
using depth::DepthCoreCUDAUtils;

struct StixelsCUDAVars {
    MatPointerVector_CUDA device;
    MatPointerVector_CPU host;
    float* maskedDistance = nullptr;
    float* stixelMap = nullptr;
    float* normalisedMap = nullptr;
    unsigned char* colourStixels = nullptr;
    unsigned char* imageWithStixels = nullptr;
    unsigned char* imageWithGround = nullptr;
    unsigned char* groundColour = nullptr;
    unsigned char* hostImageWithStixels = nullptr;
    unsigned char* hostColourStixels = nullptr;
    unsigned char* hostImageWithGround = nullptr;
    int width = 0, height = 0;
    int bufferWidth = 0, bufferHeight = 0;
    bool ready = false;
    rules::Settings settings;
    // Device views 4, 5, 1, then host views 4, 5, 1.
    Mat<unsigned char> views[6] = {emptyMat<unsigned char>(), emptyMat<unsigned char>(), emptyMat<unsigned char>(),
                                   emptyMat<unsigned char>(), emptyMat<unsigned char>(), emptyMat<unsigned char>()};
};

StixelsCUDA::StixelsCUDA(int width, int height, float minDistance, float maxDistance) : vars(new StixelsCUDAVars) {
    StixelsCUDAVars& v = *vars;
    v.bufferWidth = width;
    v.bufferHeight = height;
    v.settings.minDistance = minDistance;
    v.settings.maxDistance = maxDistance;
    v.device.add_pointer(reinterpret_cast<void**>(&v.maskedDistance), width, height, 1, 4);
    v.device.add_pointer(reinterpret_cast<void**>(&v.stixelMap), width, height, 1, 4);
    v.device.add_pointer(reinterpret_cast<void**>(&v.normalisedMap), width, height, 1, 4);
    v.device.add_pointer(reinterpret_cast<void**>(&v.colourStixels), width, height, 4, 1);
    v.device.add_pointer(reinterpret_cast<void**>(&v.imageWithStixels), width, height, 4, 1);
    v.device.add_pointer(reinterpret_cast<void**>(&v.imageWithGround), width, height, 4, 1);
    v.device.add_pointer(reinterpret_cast<void**>(&v.groundColour), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostImageWithStixels), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostColourStixels), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostImageWithGround), width, height, 4, 1);
}

StixelsCUDA::~StixelsCUDA() {
    vars->device.deallocate_all();
    vars->host.deallocate_all();
    vars->device.clear_vector();
    vars->host.clear_vector();
    delete vars;
}

void StixelsCUDA::init() {
    uninit();
    const bool device = vars->device.allocate_all(false);
    const bool host = vars->host.allocate_all();
    vars->ready = device && host && vars->bufferWidth > 0 && vars->bufferHeight > 0;
}

void StixelsCUDA::uninit() {
    vars->ready = false;
    vars->device.deallocate_all();
    vars->host.deallocate_all();
    for (Mat<unsigned char>& m : vars->views) m = emptyMat<unsigned char>();
}

int64_t StixelsCUDA::get_total_memory_size() { return vars->device.get_total_memory_size(); }

namespace {

// The GPU functions of the steps (default stream, no wait).
struct DeviceSteps {
    static void setValueByMask(const float* src, const unsigned char* mask, float* dst, int w, int h, float v) {
        DepthCoreCUDAUtils::setValueByMask_32fc1(src, mask, dst, w, h, v);
    }
    static void copy(const void* src, void* dst, size_t bytes) { CudaFunctions::copy(src, dst, bytes); }
    static void computeStixels(const float* src, float* dst, float mn, float mx, int w, int h, int uw, int uh,
                               int levels, int marginX, int marginY, float ratio) {
        DepthCoreCUDAUtils::computeStixels_32fc1(src, dst, mn, mx, w, h, uw, uh, levels, marginX, marginY, ratio);
    }
    static void normalize(const float* src, float* dst, int w, int h, float mn, float mx, float a, float b) {
        CudaFunctions::normalize_32fc1(src, dst, w, h, mn, mx, a, b);
    }
    static void colour(const float* src, unsigned char* dst, int w, int h) {
        DepthCoreCUDAUtils::depthColorDisplay_32fc1_8uc4(src, dst, w, h, 0.0f, 255.0f, 0, 255);
    }
    static void compose(const unsigned char* a, const unsigned char* b, unsigned char* dst, int w, int h,
                        unsigned char alphaA, unsigned char alphaB) {
        CudaFunctions::alphaCompC_8uc4(a, b, dst, w, h, alphaA, alphaB);
    }
    static void maskToColor(const unsigned char* mask, unsigned char* dst, int w, int h, unsigned char c0,
                            unsigned char c1, unsigned char c2) {
        DepthCoreCUDAUtils::maskToColor_8uc1_8uc4(mask, dst, w, h, c0, c1, c2);
    }
};

}  // namespace

void StixelsCUDA::execute(Mat<unsigned char> left, Mat<float> distance, Mat<unsigned char> groundMap) {
    StixelsCUDAVars& v = *vars;
    if (!rules::acceptFrame(v.ready, v.bufferWidth, v.bufferHeight, MAT_TYPE_GPU, left, distance, groundMap)) return;
    v.width = left.width;
    v.height = left.height;
    rules::executeFrame<DeviceSteps>(v.settings, left, distance, groundMap,
                                     rules::Buffers{v.maskedDistance, v.stixelMap, v.normalisedMap, v.colourStixels,
                                                    v.imageWithStixels, v.imageWithGround, v.groundColour});
}

Mat<unsigned char> StixelsCUDA::retrieveStixelsView(OBSTACLE_VIEW_TYPE view, MAT_TYPE type) {
    StixelsCUDAVars& v = *vars;
    const int i = rules::viewIndex(view);
    if (i < 0 || !v.ready) return emptyMat<unsigned char>();
    unsigned char* const device[3] = {v.imageWithStixels, v.colourStixels, v.imageWithGround};
    unsigned char* const host[3] = {v.hostImageWithStixels, v.hostColourStixels, v.hostImageWithGround};
    if (type == MAT_TYPE_GPU) {
        v.views[i] = Mat<unsigned char>{device[i], v.width, v.height, 4, MAT_TYPE_GPU};
        return v.views[i];
    }
    CudaFunctions::download(device[i], host[i], static_cast<size_t>(v.width) * static_cast<size_t>(v.height) * 4);
    v.views[3 + i] = Mat<unsigned char>{host[i], v.width, v.height, 4, MAT_TYPE_CPU};
    return v.views[3 + i];
}

void StixelsCUDA::set_min_distance(float d) { vars->settings.minDistance = d; }
void StixelsCUDA::set_max_distance(float d) { vars->settings.maxDistance = d; }
void StixelsCUDA::set_unit_width(int w) { rules::setUnitWidth(vars->settings, w); }
int StixelsCUDA::get_unit_width() { return vars->settings.unitWidth; }
void StixelsCUDA::set_unit_min_height(int h) { rules::setUnitHeight(vars->settings, h); }
int StixelsCUDA::get_unit_min_height() { return vars->settings.unitHeight; }
void StixelsCUDA::set_margin(int horizontal, int vertical) {
    vars->settings.marginX = horizontal;
    vars->settings.marginY = vertical;
}
void StixelsCUDA::get_margin(int* horizontal, int* vertical) {
    *horizontal = vars->settings.marginX;
    *vertical = vars->settings.marginY;
}
void StixelsCUDA::set_color_step(int steps) { rules::setColourStep(vars->settings, steps); }
int StixelsCUDA::get_color_step() { return vars->settings.colourStep; }
void StixelsCUDA::set_disparity_available_ratio(float ratio) { vars->settings.ratio = ratio; }
float StixelsCUDA::get_disparity_available_ratio() { return vars->settings.ratio; }

}  // namespace tovi
}  // namespace kav
