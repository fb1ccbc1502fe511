// The GPU obstacle detector: ground model, column obstacles and drawing on
// the device; object grouping and the settings with the rules shared with
// the CPU detector.
#include <cuda_runtime.h>

#include <cmath>
#include <cstdlib>

#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"
#include "kav/obstacle_detection_cuda_interface.h"
#include "kav/obstacle_detector_cuda.h"
#include "obstacle_detection_cuda_uv_vars.h"
#include "obstacle_detection_rules.h"

namespace kav {
namespace tovi {

namespace rules = obstacle_rules;
using depth::DepthCoreCUDAUtils;

struct ObstacleDetectorCUDAVars {
    MatPointerVector_CUDA device;
    MatPointerVector_CPU host;
    ObstacleDetectionCUDAInterface* groundModel = nullptr;
    ObstacleDetectionAlgorithmCUDA algorithm = OBSTACLE_DETECTION_ALGORITHM_CUDA_UV;
    int width = 0, height = 0, channels = 0;  // of the last execute
    int imageBytes = 0;
    int bufferWidth = 0, bufferHeight = 0;  // of the constructor
    bool ready = false;
    const float* xyz = nullptr;               // borrowed, of the last execute
    const unsigned char* groundMap = nullptr;  // the ground model's, borrowed
    unsigned char* hostImage = nullptr;        // W x H x 4
    unsigned char* hostTopView = nullptr;
    Size2_<int>* columnPoints2d = nullptr;  // device, W
    Size3_<float>* columnPoints3d = nullptr;
    unsigned char* columnFound = nullptr;
    Size2_<int>* hostColumnPoints2d = nullptr;  // host, W
    Size3_<float>* hostColumnPoints3d = nullptr;
    unsigned char* hostColumnFound = nullptr;
    std::vector<Size2_<int>> obstacles2d;
    std::vector<Size3_<float>> obstacles3d;
    Mat<unsigned char> hostImageView = emptyMat<unsigned char>();
    Mat<unsigned char> hostTopViewView = emptyMat<unsigned char>();
    Mat<unsigned char> deviceImageView = emptyMat<unsigned char>();
    Mat<unsigned char> deviceTopViewView = emptyMat<unsigned char>();
    unsigned char* deviceImage = nullptr;  // the frame's left image, drawn on
    unsigned char* deviceTopView = nullptr;
    rules::DetectorSettings settings;
    bool rebuildTopView = true;
    float horizon = -1.0f;
    float pitch = 0.0f;
    float cameraHeight = 0.0f;

    ObstacleDetectionCUDA_UV* uv() { return static_cast<ObstacleDetectionCUDA_UV*>(groundModel); }
    void freeTopViews() {
        std::free(hostTopView);
        hostTopView = nullptr;
        if (deviceTopView) CudaFunctions::releaseBuffer(deviceTopView);
        deviceTopView = nullptr;
        hostTopViewView = deviceTopViewView = emptyMat<unsigned char>();
    }
};

ObstacleDetectorCUDA::ObstacleDetectorCUDA(int width, int height, ObstacleDetectionAlgorithmCUDA algorithm,
                                           int disparityRange)
    : vars(new ObstacleDetectorCUDAVars) {
    ObstacleDetectorCUDAVars& v = *vars;
    v.algorithm = algorithm;
    v.bufferWidth = width;
    v.bufferHeight = height;
    if (algorithm == OBSTACLE_DETECTION_ALGORITHM_CUDA_UV)
        v.groundModel = new ObstacleDetectionCUDA_UV(width, height, disparityRange);
    else
        rules::report(rules::kNoSuchAlgorithm);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostImage), width, height, 4, 1);
    v.device.add_pointer(reinterpret_cast<void**>(&v.columnPoints2d), width, 1, 1, sizeof(Size2_<int>));
    v.device.add_pointer(reinterpret_cast<void**>(&v.columnPoints3d), width, 1, 1, sizeof(Size3_<float>));
    v.device.add_pointer(reinterpret_cast<void**>(&v.columnFound), width, 1, 1, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostColumnPoints2d), width, 1, 1, sizeof(Size2_<int>));
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostColumnPoints3d), width, 1, 1, sizeof(Size3_<float>));
    v.host.add_pointer(reinterpret_cast<void**>(&v.hostColumnFound), width, 1, 1, 1);
    v.device.add_pointer(reinterpret_cast<void**>(&v.deviceImage), width, height, 12, 1);
}

ObstacleDetectorCUDA::~ObstacleDetectorCUDA() {
    vars->device.deallocate_all();
    vars->host.deallocate_all();
    vars->freeTopViews();
    delete vars->groundModel;
    delete vars;
}

void ObstacleDetectorCUDA::init() {
    ObstacleDetectorCUDAVars& v = *vars;
    if (!v.groundModel) return;
    uninit();
    v.groundModel->init();
    const bool host = v.host.allocate_all();
    const bool device = v.device.allocate_all(false);
    // Frames run only when every buffer is there, the ground model's too:
    // after a model that refused a frame there is no ground map to scan.
    v.ready = host && device && v.uv()->vars->ready;
    if (v.hostColumnPoints2d && v.hostColumnPoints3d && v.hostColumnFound)
        rules::initialColumns(v.hostColumnPoints2d, v.hostColumnPoints3d, v.hostColumnFound, v.bufferWidth,
                              v.bufferHeight);
}

void ObstacleDetectorCUDA::uninit() {
    ObstacleDetectorCUDAVars& v = *vars;
    if (!v.groundModel) return;
    v.ready = false;
    v.xyz = nullptr;
    v.groundMap = nullptr;
    v.groundModel->uninit();
    v.host.deallocate_all();
    v.device.deallocate_all();
    v.hostImageView = v.deviceImageView = emptyMat<unsigned char>();
}

int64_t ObstacleDetectorCUDA::get_total_memory_size() {
    ObstacleDetectorCUDAVars& v = *vars;
    const int64_t model = v.groundModel ? v.groundModel->get_total_memory_size() : 0;
    return model + v.device.get_total_memory_size() +
           static_cast<int64_t>(v.settings.topView.width) * v.settings.topView.height * 4;
}

void ObstacleDetectorCUDA::set_stereo_parameters(StereoParameters parameters) {
    if (vars->groundModel) vars->groundModel->set_stereo_parameters(parameters);
}

void ObstacleDetectorCUDA::execute(Mat<float> disparity, Mat<float> XYZ, Mat<unsigned char> left) {
    ObstacleDetectorCUDAVars& v = *vars;
    if (!v.groundModel) return;
    if (!rules::acceptFrame("obstacle detector", v.ready, v.bufferWidth, v.bufferHeight, MAT_TYPE_GPU, disparity,
                            XYZ, left))
        return;
    const int W = left.width, H = left.height;
    v.width = W;
    v.height = H;
    v.channels = left.channels;
    v.imageBytes = W * H * left.channels;
    CudaFunctions::copy(left.data, v.deviceImage, static_cast<size_t>(v.imageBytes));
    v.xyz = XYZ.data;

    v.groundModel->execute(disparity, left);
    v.groundMap = v.groundModel->retrieve_ground_map(MAT_TYPE_GPU).data;
    v.horizon = v.groundModel->retrieve_horizontal_point();
    v.pitch = v.groundModel->retrieve_camera_pitch();
    v.cameraHeight = v.groundModel->retrieve_camera_height();

    DepthCoreCUDAUtils::getColumnObstacles(v.groundMap, v.xyz, &v.columnPoints2d->x, &v.columnPoints3d->x, W, H,
                                           rules::columnBand(H), v.pitch, v.cameraHeight,
                                           v.settings.objectMaxHeightToGround, v.columnFound);
    CudaFunctions::download(v.columnPoints2d, v.hostColumnPoints2d, sizeof(Size2_<int>) * W);
    CudaFunctions::download(v.columnPoints3d, v.hostColumnPoints3d, sizeof(Size3_<float>) * W);
    CudaFunctions::download(v.columnFound, v.hostColumnFound, W);
    rules::groupObjects(v.hostColumnPoints2d, v.hostColumnPoints3d, v.hostColumnFound, W, v.settings.objectMinWidth,
                        v.settings.objectMaxStep, v.obstacles2d, v.obstacles3d);
}

Mat<unsigned char> ObstacleDetectorCUDA::retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view, MAT_TYPE type) {
    ObstacleDetectorCUDAVars& v = *vars;
    if (!v.groundModel || !v.ready || (type != MAT_TYPE_CPU && type != MAT_TYPE_GPU)) return emptyMat<unsigned char>();
    const rules::DetectorSettings& s = v.settings;
    switch (view) {
        case OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE:
            DepthCoreCUDAUtils::drawObstacles(v.deviceImage, v.width, v.height, v.channels, v.horizon,
                                              &v.columnPoints2d->x, v.width, rules::kObstacleMarkLength);
            if (type == MAT_TYPE_GPU) {
                v.deviceImageView = Mat<unsigned char>{v.deviceImage, v.width, v.height, v.channels, MAT_TYPE_GPU};
                return v.deviceImageView;
            }
            CudaFunctions::download(v.deviceImage, v.hostImage, static_cast<size_t>(v.imageBytes));
            v.hostImageView = Mat<unsigned char>{v.hostImage, v.width, v.height, v.channels, MAT_TYPE_CPU};
            return v.hostImageView;
        case OBSTACLE_VIEW_TYPE_TOP_VIEW: {
            const int tw = s.topView.width, th = s.topView.height;
            if (v.rebuildTopView) {
                v.freeTopViews();
                v.rebuildTopView = false;
            }
            const size_t bytes = static_cast<size_t>(tw) * static_cast<size_t>(th) * 4;
            if (!v.hostTopView) {
                v.hostTopView = static_cast<unsigned char*>(std::malloc(bytes));
                v.hostTopViewView = Mat<unsigned char>{v.hostTopView, tw, th, 4, MAT_TYPE_CPU};
            }
            if (!v.deviceTopView) {
                CudaFunctions::createDeviceBuffer(reinterpret_cast<void**>(&v.deviceTopView), bytes);
                v.deviceTopViewView = Mat<unsigned char>{v.deviceTopView, tw, th, 4, MAT_TYPE_GPU};
            }
            if (!v.hostTopView || !v.deviceTopView) return emptyMat<unsigned char>();
            DepthCoreCUDAUtils::drawTopView_8uc4(v.deviceTopView, tw, th, &v.columnPoints3d->x, v.width, s.sideRange,
                                                 s.colorNear, s.colorMid, s.colorFar, s.topView.halfWidth,
                                                 s.topView.minDistance, s.topView.maxDistance, s.topView.scale);
            if (type == MAT_TYPE_GPU) return v.deviceTopViewView;
            CudaFunctions::download(v.deviceTopView, v.hostTopView, bytes);
            return v.hostTopViewView;
        }
        case OBSTACLE_VIEW_TYPE_GROUND_MAP:
            return v.groundModel->retrieve_ground_map(type);
        default:
            return emptyMat<unsigned char>();
    }
}

std::vector<Size2_<int>> ObstacleDetectorCUDA::retrieve_obstacle_2d() { return vars->obstacles2d; }
std::vector<Size3_<float>> ObstacleDetectorCUDA::retrieve_obstacle_3d() { return vars->obstacles3d; }
// A detector that cannot run frames has no per-column arrays to give.
Size2_<int>* ObstacleDetectorCUDA::retrieve_obstacle_2d_raw() {
    return vars->ready ? vars->hostColumnPoints2d : nullptr;
}
Size3_<float>* ObstacleDetectorCUDA::retrieve_obstacle_3d_raw() {
    return vars->ready ? vars->hostColumnPoints3d : nullptr;
}
float ObstacleDetectorCUDA::retrieve_horizontal_point() { return vars->horizon; }
float ObstacleDetectorCUDA::retrieve_camera_pitch() { return vars->pitch; }
float ObstacleDetectorCUDA::retrieve_camera_height() { return vars->cameraHeight; }
float ObstacleDetectorCUDA::retrieve_ground_slope() {
    return vars->groundModel ? vars->groundModel->retrieve_ground_slope() : INFINITY;
}

void ObstacleDetectorCUDA::set_groundmap_parameters(float a, float b) {
    if (vars->groundModel)
        vars->groundModel->set_groundmap_parameters(a, b);
    else
        rules::report(rules::kOnlyUV);
}

void ObstacleDetectorCUDA::get_groundmap_parameters(float* a, float* b) {
    if (vars->groundModel) return vars->groundModel->get_groundmap_parameters(a, b);
    rules::report(rules::kOnlyUV);
    const rules::GroundModelSettings defaults;
    *a = defaults.a;
    *b = defaults.b;
}

void ObstacleDetectorCUDA::set_goundmap_min_percent(float share) {
    if (vars->groundModel)
        vars->groundModel->set_goundmap_min_percent(share);
    else
        rules::report(rules::kOnlyUV);
}

float ObstacleDetectorCUDA::get_goundmap_min_percent() {
    if (vars->groundModel) return vars->groundModel->get_goundmap_min_percent();
    rules::report(rules::kOnlyUV);
    return rules::GroundModelSettings().minShare;
}

void ObstacleDetectorCUDA::set_v_disparity_threshold(unsigned char threshold) {
    if (vars->groundModel)
        vars->uv()->set_v_disparity_threshold(threshold);
    else
        rules::report(rules::kOnlyUV);
}

unsigned char ObstacleDetectorCUDA::get_v_disparity_threshold() {
    if (vars->groundModel) return vars->uv()->get_v_disparity_threshold();
    rules::report(rules::kOnlyUV);
    return rules::GroundModelSettings().vDisparityThreshold;
}

void ObstacleDetectorCUDA::set_line_point_number_threshold(unsigned int threshold) {
    if (vars->groundModel)
        vars->uv()->set_line_point_number_threshold(threshold);
    else
        rules::report(rules::kOnlyUV);
}

unsigned int ObstacleDetectorCUDA::get_line_point_number_threshold() {
    if (vars->groundModel) return vars->uv()->get_line_point_number_threshold();
    rules::report(rules::kOnlyUV);
    return rules::GroundModelSettings().linePointThreshold;
}

void ObstacleDetectorCUDA::set_object_range(float minWidth, float maxStep) {
    vars->settings.setObjectRange(minWidth, maxStep);
}

void ObstacleDetectorCUDA::get_object_range(float* minWidth, float* maxStep) {
    vars->settings.getObjectRange(minWidth, maxStep);
}

void ObstacleDetectorCUDA::set_object_max_height_to_ground(float height) {
    vars->settings.objectMaxHeightToGround = height;
}
float ObstacleDetectorCUDA::get_object_max_height_to_ground() { return vars->settings.objectMaxHeightToGround; }

void ObstacleDetectorCUDA::set_top_view_range(float halfWidth, float minDistance, float maxDistance, float scale) {
    if (rules::setTopViewRange(vars->settings.topView, halfWidth, minDistance, maxDistance, scale))
        vars->rebuildTopView = true;
}

void ObstacleDetectorCUDA::get_top_view_range(float* halfWidth, float* minDistance, float* maxDistance,
                                              float* scale) {
    vars->settings.getTopViewRange(halfWidth, minDistance, maxDistance, scale);
}

void ObstacleDetectorCUDA::set_side_range(float range) { vars->settings.sideRange = range; }
float ObstacleDetectorCUDA::get_side_range() { return vars->settings.sideRange; }

void ObstacleDetectorCUDA::set_top_view_color_range(float far, float mid, float near) {
    vars->settings.setColorRange(far, mid, near);
}

void ObstacleDetectorCUDA::get_top_view_color_range(float* far, float* mid, float* near) {
    vars->settings.getColorRange(far, mid, near);
}

}  // namespace tovi
}  // namespace kav
