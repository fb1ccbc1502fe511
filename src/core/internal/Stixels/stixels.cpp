// The stixel map on the host, with the host twins of the GPU steps and the
// calibration library's composition, so it gives StixelsCUDA's bytes.
#include "kav/stixels.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kav/depth_core_utils.h"
#include "kav/mat_pointer_vector.h"
#include "kav/pre_calibration.h"
#include "kav/utils.h"
#include "stixels_rules.h"

namespace kav {
namespace tovi {

namespace rules = stixels_rules;
using depth::DepthCoreUtils;

struct StixelsVars {
    MatPointerVector_CPU host;
    float* maskedDistance = nullptr;
    float* stixelMap = nullptr;
    float* normalisedMap = nullptr;
    unsigned char* colourStixels = nullptr;
    unsigned char* imageWithStixels = nullptr;
    unsigned char* imageWithGround = nullptr;
    unsigned char* groundColour = nullptr;
    int width = 0, height = 0;
    int bufferWidth = 0, bufferHeight = 0;
    bool ready = false;
    rules::Settings settings;
    Mat<unsigned char> views[3] = {emptyMat<unsigned char>(), emptyMat<unsigned char>(), emptyMat<unsigned char>()};
};

Stixels::Stixels(int width, int height, float minDistance, float maxDistance) : vars(new StixelsVars) {
    StixelsVars& v = *vars;
    v.bufferWidth = width;
    v.bufferHeight = height;
    v.settings.minDistance = minDistance;
    v.settings.maxDistance = maxDistance;
    v.host.add_pointer(reinterpret_cast<void**>(&v.maskedDistance), width, height, 1, 4);
    v.host.add_pointer(reinterpret_cast<void**>(&v.stixelMap), width, height, 1, 4);
    v.host.add_pointer(reinterpret_cast<void**>(&v.normalisedMap), width, height, 1, 4);
    v.host.add_pointer(reinterpret_cast<void**>(&v.colourStixels), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.imageWithStixels), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.imageWithGround), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.groundColour), width, height, 4, 1);
}

Stixels::~Stixels() {
    vars->host.deallocate_all();
    vars->host.clear_vector();
    delete vars;
}

void Stixels::init() {
    uninit();
    vars->ready = vars->host.allocate_all() && vars->bufferWidth > 0 && vars->bufferHeight > 0;
}

void Stixels::uninit() {
    vars->ready = false;
    vars->host.deallocate_all();
    for (Mat<unsigned char>& m : vars->views) m = emptyMat<unsigned char>();
}

namespace {

// The host twins of the GPU steps; the composition of the calibration
// library.
struct HostSteps {
    static void setValueByMask(const float* src, const unsigned char* mask, float* dst, int w, int h, float v) {
        DepthCoreUtils::setValueByMask_32fc1(src, mask, dst, w, h, v);
    }
    static void copy(const void* src, void* dst, size_t bytes) { std::memcpy(dst, src, bytes); }
    static void computeStixels(const float* src, float* dst, float mn, float mx, int w, int h, int uw, int uh,
                               int levels, int marginX, int marginY, float ratio) {
        DepthCoreUtils::computeStixels_32fc1(src, dst, mn, mx, w, h, uw, uh, levels, marginX, marginY, ratio);
    }
    static void normalize(const float* src, float* dst, int w, int h, float mn, float mx, float a, float b) {
        Utils::normalize_32fc1(src, dst, w, h, mn, mx, a, b);
    }
    static void colour(const float* src, unsigned char* dst, int w, int h) {
        DepthCoreUtils::depthColorDisplay_32fc1_8uc4(src, dst, w, h, 0.0f, 255.0f, 0.0f, 255.0f);
    }
    static void compose(const unsigned char* a, const unsigned char* b, unsigned char* dst, int w, int h,
                        unsigned char alphaA, unsigned char alphaB) {
        PreCalibration::alphaCompC_8uc4(a, b, dst, w, h, alphaA, alphaB);
    }
    static void maskToColor(const unsigned char* mask, unsigned char* dst, int w, int h, unsigned char c0,
                            unsigned char c1, unsigned char c2) {
        DepthCoreUtils::maskToColor_8uc1_8uc4(mask, dst, w, h, c0, c1, c2);
    }
};

}  // namespace

void Stixels::execute(Mat<unsigned char> left, Mat<float> distance, Mat<unsigned char> groundMap) {
    StixelsVars& v = *vars;
    if (!rules::acceptFrame(v.ready, v.bufferWidth, v.bufferHeight, MAT_TYPE_CPU, left, distance, groundMap)) return;
    v.width = left.width;
    v.height = left.height;
    rules::executeFrame<HostSteps>(v.settings, left, distance, groundMap,
                                   rules::Buffers{v.maskedDistance, v.stixelMap, v.normalisedMap, v.colourStixels,
                                                  v.imageWithStixels, v.imageWithGround, v.groundColour});
}

Mat<unsigned char> Stixels::retrieveStixelsView(OBSTACLE_VIEW_TYPE view) {
    const int i = rules::viewIndex(view);
    if (i < 0 || !vars->ready) return emptyMat<unsigned char>();
    unsigned char* const buffers[3] = {vars->imageWithStixels, vars->colourStixels, vars->imageWithGround};
    vars->views[i] = Mat<unsigned char>{buffers[i], vars->width, vars->height, 4, MAT_TYPE_CPU};
    return vars->views[i];
}

void Stixels::set_min_distance(float d) { vars->settings.minDistance = d; }
void Stixels::set_max_distance(float d) { vars->settings.maxDistance = d; }
void Stixels::set_unit_width(int w) { rules::setUnitWidth(vars->settings, w); }
int Stixels::get_unit_width() { return vars->settings.unitWidth; }
void Stixels::set_unit_min_height(int h) { rules::setUnitHeight(vars->settings, h); }
int Stixels::get_unit_min_height() { return vars->settings.unitHeight; }
void Stixels::set_margin(int horizontal, int vertical) {
    vars->settings.marginX = horizontal;
    vars->settings.marginY = vertical;
}
void Stixels::get_margin(int* horizontal, int* vertical) {
    *horizontal = vars->settings.marginX;
    *vertical = vars->settings.marginY;
}
void Stixels::set_color_step(int steps) { rules::setColourStep(vars->settings, steps); }
int Stixels::get_color_step() { return vars->settings.colourStep; }
void Stixels::set_disparity_available_ratio(float ratio) { vars->settings.ratio = ratio; }
float Stixels::get_disparity_available_ratio() { return vars->settings.ratio; }

}  // namespace tovi
}  // namespace kav
