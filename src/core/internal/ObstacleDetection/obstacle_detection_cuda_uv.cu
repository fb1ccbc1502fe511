// The v-disparity ground model on the GPU: the image-sized work (histogram,
// classification, dilation) and the D x H filter chain run on the device;
// the host only reads the filtered v-disparity, e(0) and one count, and
// fits the line with the rules shared with the CPU detector.
#include <cuda_runtime.h>

#include <cmath>
#include <cstring>

#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/gpu/obstacle_rules.h"
#include "kav/obstacle_detection_cuda_interface.h"
#include "obstacle_detection_cuda_uv_vars.h"
#include "obstacle_detection_rules.h"

namespace kav {
namespace tovi {

namespace rules = obstacle_rules;
using depth::DepthCoreCUDAUtils;

namespace {

constexpr int kGreater = 4;  // NPP's NPP_CMP_GREATER

}  // namespace

ObstacleDetectionCUDA_UV::ObstacleDetectionCUDA_UV(int width, int height, int disparityRange)
    : vars(new ObstacleDetectionCUDA_UVVars) {
    ObstacleDetectionCUDA_UVVars& v = *vars;
    v.bufferWidth = width;
    v.bufferHeight = height;
    v.disparityRange = disparityRange;
    v.fit.init(rules::kRansacThreshold, rules::kRansacIterations);
    const int D = disparityRange, H = height;
    auto dev = [&](void* slot, int w, int h, int elementSize) {
        v.device.add_pointer(reinterpret_cast<void**>(slot), w, h, 1, elementSize);
    };
    dev(&v.histogram, D, H, 4);
    dev(&v.V, D, H, 1);
    dev(&v.G, D, H, 1);
    dev(&v.E1, D, H, 1);
    dev(&v.E2, D, H, 1);
    dev(&v.notE2, D, H, 1);
    dev(&v.VandE1, D, H, 1);
    dev(&v.M, D, H, 1);
    dev(&v.T, D, H, 1);
    dev(&v.R, D, H, 1);
    dev(&v.minMaxScratch, DepthCoreCUDAUtils::getNormalizeMinMaxBufferSize_32sc1(D, H), 1, 1);
    dev(&v.K1, 3, 3, 4);
    dev(&v.K2, 3, 3, 4);
    dev(&v.groundMap, width, height, 1);
    dev(&v.classified, width, height, 1);
    dev(&v.expected, height, 1, 4);
    dev(&v.tolerance, height, 1, 4);
    dev(&v.groundHistogram, 256, 1, 4);
    dev(&v.histogramScratch, CudaFunctions::getHistogramEvenBufferSize_8uc1(width, height, 256), 1, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostR), D, H, 1, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.kept), D, H, 1, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostGroundMap), width, height, 1, 1);
}

ObstacleDetectionCUDA_UV::~ObstacleDetectionCUDA_UV() {
    vars->device.deallocate_all();
    vars->host.deallocate_all();
    vars->device.clear_vector();
    vars->host.clear_vector();
    delete vars;
}

void ObstacleDetectionCUDA_UV::init() {
    uninit();
    ObstacleDetectionCUDA_UVVars& v = *vars;
    const bool host = v.host.allocate_all();
    const bool device = v.device.allocate_all(false);
    v.line = rules::initialLine(v.height);
    // Every buffer or none: a frame on a model with one missing would run
    // the filter chain on a null buffer.
    if (!host || !device) return;
    v.ready = CudaFunctions::upload(rules::kFilterK1, v.K1, sizeof rules::kFilterK1) &&
              CudaFunctions::upload(rules::kFilterK2, v.K2, sizeof rules::kFilterK2);
    CudaFunctions::deviceSynchronize();
}

void ObstacleDetectionCUDA_UV::uninit() {
    vars->ready = false;
    vars->device.deallocate_all();
    vars->host.deallocate_all();
    vars->hostView = emptyMat<unsigned char>();
    vars->deviceView = emptyMat<unsigned char>();
}

void ObstacleDetectionCUDA_UV::set_stereo_parameters(StereoParameters p) {
    vars->fy = p.left_fy;
    vars->cy = p.left_cy;
    vars->baseline = rules::baseline(p);
}

void ObstacleDetectionCUDA_UV::set_groundmap_parameters(float a, float b) {
    vars->settings.a = a;
    vars->settings.b = b;
}

void ObstacleDetectionCUDA_UV::get_groundmap_parameters(float* a, float* b) {
    *a = vars->settings.a;
    *b = vars->settings.b;
}

void ObstacleDetectionCUDA_UV::set_goundmap_min_percent(float share) { vars->settings.minShare = share; }
float ObstacleDetectionCUDA_UV::get_goundmap_min_percent() { return vars->settings.minShare; }
void ObstacleDetectionCUDA_UV::set_v_disparity_threshold(unsigned char t) { vars->settings.vDisparityThreshold = t; }
unsigned char ObstacleDetectionCUDA_UV::get_v_disparity_threshold() { return vars->settings.vDisparityThreshold; }
void ObstacleDetectionCUDA_UV::set_line_point_number_threshold(unsigned int t) {
    vars->settings.linePointThreshold = t;
}
unsigned int ObstacleDetectionCUDA_UV::get_line_point_number_threshold() {
    return vars->settings.linePointThreshold;
}

void ObstacleDetectionCUDA_UV::execute(Mat<float> disparity, Mat<unsigned char> /*image*/) {
    ObstacleDetectionCUDA_UVVars& v = *vars;
    const char* why = nullptr;
    if (!v.ready)
        why = "not initialised";
    else if (disparity.data == nullptr || disparity.width != v.bufferWidth || disparity.height != v.bufferHeight)
        why = "size differs from the ground model's";
    else if (disparity.channels != 1 || disparity.type != MAT_TYPE_GPU)
        why = "not a one-channel device disparity map";
    if (why) {
        std::fprintf(stderr, "ground model: frame refused: %s\n", why);
        return;
    }
    const int W = disparity.width, H = disparity.height, D = v.disparityRange;
    v.width = W;
    v.height = H;
    const int s = rules::startRow(H);

    // v-disparity and its filter chain, on the device.
    DepthCoreCUDAUtils::vDisparity_32fc1(disparity.data, v.histogram, W, H, D - 1, s);
    DepthCoreCUDAUtils::normalizeMinMax_32sc1_8uc1(v.histogram, v.V, D, H, v.minMaxScratch, 0, 255);
    CudaFunctions::gaussFilter_8uc1(v.V, v.G, D, H, rules::kGaussSize, rules::kGaussSize);
    CudaFunctions::filter_8uc1(v.G, v.E1, D, H, 3, 3, v.K1);
    CudaFunctions::filter_8uc1(v.G, v.E2, D, H, 3, 3, v.K2);
    CudaFunctions::bitwise_and_8uc1(v.V, v.E1, v.VandE1, D, H);
    CudaFunctions::bitwise_not_8uc1(v.E2, v.notE2, D, H);
    CudaFunctions::bitwise_and_8uc1(v.VandE1, v.notE2, v.M, D, H);
    CudaFunctions::threshold_8uc1(v.M, v.T, D, H, 1, kGreater);
    CudaFunctions::multiple_8uc1(v.V, v.T, v.R, D, H);
    CudaFunctions::download(v.R, v.hostR, static_cast<size_t>(D) * static_cast<size_t>(H));

    // The line, on the host.
    rules::keepDominantRows(v.hostR, v.kept, D, H, s);
    v.line = rules::fitGroundLine(v.fit, v.kept, D, H, v.settings, v.line);

    const size_t mapBytes = static_cast<size_t>(W) * static_cast<size_t>(H);
    if (!rules::hasDirection(v.line)) {
        CudaFunctions::clean(v.groundMap, mapBytes, gpu::obstacle::kNoGroundModel);
        return;
    }
    DepthCoreCUDAUtils::groundLineDisparity_32fc1(v.expected, H,
                                                  Size4_<float>{v.line.dx, v.line.dy, v.line.x0, v.line.y0});
    float top = 0.0f;
    CudaFunctions::download(v.expected, &top, sizeof top);
    DepthCoreCUDAUtils::groundTolerance_32fc1(v.tolerance, W, H, top, v.settings.a, v.settings.b);
    DepthCoreCUDAUtils::groundMap_32fc1_8uc1(v.tolerance, v.expected, disparity.data, v.classified, W, H);
    CudaFunctions::histogramEven_8uc1(v.classified, reinterpret_cast<unsigned char*>(v.groundHistogram), W, H, 256, 0,
                                      256, v.histogramScratch);
    int groundCount = 0;
    CudaFunctions::download(v.groundHistogram + 255, &groundCount, sizeof groundCount);
    if (rules::groundShareTooSmall(groundCount, W, H, v.settings.minShare)) {
        CudaFunctions::clean(v.groundMap, mapBytes, gpu::obstacle::kNoGroundModel);
        return;
    }
    // The border keeps the classified values; the interior takes the 3 x 3
    // maximum.
    CudaFunctions::copy(v.classified, v.groundMap, mapBytes);
    CudaFunctions::dilate3x3_8uc1(v.classified, v.groundMap, W, H);
}

Mat<unsigned char> ObstacleDetectionCUDA_UV::retrieve_ground_map(MAT_TYPE type) {
    ObstacleDetectionCUDA_UVVars& v = *vars;
    if (type == MAT_TYPE_CPU) {
        if (v.hostGroundMap && v.groundMap)
            CudaFunctions::download(v.groundMap, v.hostGroundMap,
                                    static_cast<size_t>(v.width) * static_cast<size_t>(v.height));
        v.hostView = Mat<unsigned char>{v.hostGroundMap, v.width, v.height, 1, MAT_TYPE_CPU};
        return v.hostView;
    }
    v.deviceView = Mat<unsigned char>{v.groundMap, v.width, v.height, 1, MAT_TYPE_GPU};
    return v.deviceView;
}

float ObstacleDetectionCUDA_UV::retrieve_horizontal_point() {
    vars->horizon = rules::horizonRow(vars->line);
    return vars->horizon;
}

float ObstacleDetectionCUDA_UV::retrieve_ground_slope() { return rules::groundSlope(vars->line); }

float ObstacleDetectionCUDA_UV::retrieve_camera_pitch() {
    return rules::cameraPitch(vars->horizon, vars->cy, vars->fy);
}

float ObstacleDetectionCUDA_UV::retrieve_camera_height() {
    return rules::cameraHeight(vars->line, retrieve_camera_pitch(), vars->baseline);
}

int64_t ObstacleDetectionCUDA_UV::get_total_memory_size() { return vars->device.get_total_memory_size(); }

}  // namespace tovi
}  // namespace kav
