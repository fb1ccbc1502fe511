// State of a DepthCamera, shared by its opening, frame, retrieval and
// settings code.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Camera/camera_obstacle_rules.h"
#include "Camera/camera_rules.h"
#include "kav/cuda_functions.h"
#include "kav/depth_camera.h"
#include "kav/depth_generator_cuda.h"
#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"
#include "kav/obstacle_detector_cuda.h"
#include "kav/raw_camera.h"
#include "kav/stereo_view_generator_cuda.h"
#include "kav/stixels_cuda.h"

namespace kav {
namespace tovi {

struct DepthCameraVars {
    RawCamera camera;
    WORK_MODE workMode = WORK_MODE_FAST;
    DEPTH_MODE depthMode = DEPTH_MODE_STANDARD;
    StereoViewGenerator_CUDA* viewGenerator = nullptr;
    DepthGeneratorCUDA* depthGenerator = nullptr;
    depth::DepthCoreCUDAAlgorithm matcher = depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM;
    std::vector<std::string> deviceNames;
    std::vector<int> deviceCores;
    int gpuIndex = -1;
    bool gpuStatus = false;
    // Both generators were initialised after a passed memory check; frames
    // need it as well as gpuStatus (a later check may set gpuStatus alone).
    bool enginesReady = false;
    std::atomic<bool> opened{false};
    bool flip = false;
    bool rectify = true;
    bool calcDepth = false;
    bool calcDistance = false;
    std::atomic<bool> obstacle{false};
    std::atomic<bool> grabbing{false};
    int disparityRange = 0;
    int channels = 3;
    int width = 0, height = 0;
    int roiWidth = 0, roiHeight = 0, roiX = 0, roiY = 0;
    camera::StereoBlocks blocks = camera::initialBlocks();
    float* hostQ = nullptr;
    float* hostMaps[4] = {};  // left x, left y, right x, right y
    float* deviceQ = nullptr;
    float* deviceMaps[4] = {};
    camera::PointCloudSave save;
    MatPointerVector_CPU* hostRegistry = nullptr;
    MatPointerVector_CUDA* deviceRegistry = nullptr;
    // Obstacle detection (depth_camera_obstacle.cpp).
    ObstacleDetectorCUDA* obstacleDetector = nullptr;
    ObstacleDetectionAlgorithmCUDA obstacleAlgorithm = static_cast<ObstacleDetectionAlgorithmCUDA>(0);
    int canvasSide = 0;
    bool useImu = false;
    bool nineAxis = true;
    float quaternion[4] = {};
    double affine[2][3] = {};
    double roll = 0.0;
    unsigned char* leftCanvas = nullptr;
    float* disparityCanvas = nullptr;
    float* xyzCanvas = nullptr;
    float* distanceCanvas = nullptr;
    float* croppedDepthDevice[3] = {};          // disparity, XYZ, distance
    float* croppedDepthHost[3] = {};
    unsigned char* croppedViewsDevice[5] = {};  // views 0, 1, 3, 4, 5
    unsigned char* croppedViewsHost[5] = {};
    Mat<unsigned char> croppedViewMats[2][5] = {};  // [0] host, [1] device
    Mat<float> croppedDepthMats[2][3] = {};
    MatPointerVector_CUDA* obstacleDeviceRegistry = nullptr;
    MatPointerVector_CPU* obstacleHostRegistry = nullptr;
    StixelsCUDA* stixels = nullptr;
    ObstacleDetectionResult obstacleResult = camera::initialResult();

    RESULT_CODE init(WORK_MODE mode, int gpu);
    bool select_gpu();
    RESULT_CODE init_vector();
    RESULT_CODE init_objects();
    bool is_enough_gpu_memory();
    bool is_enough_gpu_memory_obstacle_detection();
    // The memory lines for a need of `needed` bytes; false (GPU status
    // flag cleared, "not enough GPU memory...") when it does not fit.
    bool report_gpu_memory(const char* who, int64_t needed);
    void prepareObstacleFrame();
    void runObstacleStage();
    void handObstacleBlock();
    void releaseObstacle();
    void setFlippedStereoParameters();
    RESULT_CODE processOnce();
    void release_registries();
    // Uploads the host Q to the device Q.
    bool upload_q();
};

// a + b for byte counts, saturating at INT64_MAX (a refused registration
// already reports INT64_MAX, so no memory check can pass).
inline int64_t addSaturating(int64_t a, int64_t b) {
    if (a < 0 || b < 0) return std::numeric_limits<int64_t>::max();
    return b > std::numeric_limits<int64_t>::max() - a ? std::numeric_limits<int64_t>::max() : a + b;
}

// Makes the camera's device current for the length of a call and restores
// the caller's current device afterwards.
class DeviceGuard {
public:
    explicit DeviceGuard(int device) : previous(CudaFunctions::getDevice()) {
        if (device >= 0 && previous != device) switched = CudaFunctions::setDevice(device);
    }
    ~DeviceGuard() {
        if (switched && previous >= 0) CudaFunctions::setDevice(previous);
    }
    DeviceGuard(const DeviceGuard&) = delete;
    DeviceGuard& operator=(const DeviceGuard&) = delete;

private:
    int previous;
    bool switched = false;
};

}  // namespace tovi
}  // namespace kav
