// State of a StereoCamera, shared by its opening, frame, retrieval and
// settings code.
#pragma once

#include <atomic>

#include "Camera/camera_obstacle_rules.h"
#include "Camera/camera_rules.h"
#include "kav/depth_generator.h"
#include "kav/mat_pointer_vector.h"
#include "kav/obstacle_detector.h"
#include "kav/raw_camera.h"
#include "kav/stereo_camera.h"
#include "kav/stereo_view_generator.h"
#include "kav/stixels.h"

namespace kav {
namespace tovi {

struct StereoCameraVars {
    RawCamera camera;
    StereoViewGenerator* viewGenerator = nullptr;
    DepthGenerator* depthGenerator = nullptr;
    depth::DepthCoreAlgorithm matcher = depth::DEPTH_CORE_ALGORITHM_GS_SGM;
    int disparityRange = 0;
    int width = 0, height = 0, channels = 0;
    WORK_MODE workMode = WORK_MODE_FAST;
    float* maps[4] = {};  // the camera library's: left x, left y, right x, right y
    float* Q = nullptr;   // the camera library's (a device-readable pointer)
    float* QCopy = new float[16]();
    std::atomic<bool> opened{false};
    std::atomic<bool> grabbing{false};
    bool flip = false;
    camera::StereoBlocks blocks = camera::initialBlocks();
    camera::PointCloudSave save;
    // Obstacle detection (stereo_camera_obstacle.cpp).
    ObstacleDetector* obstacleDetector = nullptr;
    ObstacleDetectionAlgorithm obstacleAlgorithm = OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY;
    std::atomic<bool> obstacle{false};
    int canvasSide = 0;
    bool useImu = false;
    bool nineAxis = true;
    float quaternion[4] = {};
    double affine[6] = {};
    double roll = 0.0;
    unsigned char* leftCanvas = nullptr;
    float* disparityCanvas = nullptr;
    float* xyzCanvas = nullptr;
    float* distanceCanvas = nullptr;
    float* croppedDepth[3] = {};          // disparity, XYZ, distance
    unsigned char* croppedViews[5] = {};  // views 0, 1, 3, 4, 5
    Mat<unsigned char> croppedViewMats[5] = {};
    Mat<float> croppedDepthMats[3] = {};
    MatPointerVector_CPU* obstacleRegistry = nullptr;
    Stixels* stixels = nullptr;
    ObstacleDetectionResult obstacleResult = camera::initialResult();

    StereoCameraVars() = default;
    ~StereoCameraVars() { delete[] QCopy; }
    StereoCameraVars(const StereoCameraVars&) = delete;
    StereoCameraVars& operator=(const StereoCameraVars&) = delete;

    RESULT_CODE init(WORK_MODE mode);
    void setFlippedStereoParameters();
    // The obstacle stage's two pieces of a frame (see grab).
    void prepareObstacleFrame(GrabParameters& parameters);
    void runObstacleStage();
    // The detector's block for the current flip and canvas.
    void handObstacleBlock();
    void releaseObstacle();
};

}  // namespace tovi
}  // namespace kav
