// DepthCamera: one frame through the GPU engines, the retrievals and the
// point-cloud files.
#include <cstdio>

#include "Camera/depth_camera_vars.h"

namespace kav {
namespace tovi {

// Builds a ScopedFlag on the grabbing flag for the whole call. The flag clears on every return,
// the early one included, so stopObstacleDetection's waitWhileSet waits exactly as long as this
// frame is being processed. When the camera's grab fails, its code is returned before any
// parameter is stored, so the previous frame's settings stay in vars.
RESULT_CODE DepthCamera::grab(GrabParameters parameters) {
    DepthCameraVars& v = *vars;
    const camera::ScopedFlag grabbing(v.grabbing);
    const RESULT_CODE grabbed = static_cast<RESULT_CODE>(v.camera.grab(false));
    if (grabbed != RESULT_CODE_OK) return grabbed;
    // The parameters are copied into vars only after a grab succeeds. processOnce reads them from
    // vars, and prepareObstacleFrame may overwrite the four roi fields there.
    v.rectify = parameters.rectify;
    v.depthMode = parameters.depth_mode;
    v.calcDepth = parameters.calc_depth;
    v.calcDistance = parameters.calc_distance;
    v.roiX = parameters.roi_x;
    v.roiY = parameters.roi_y;
    v.roiWidth = parameters.roi_width;
    v.roiHeight = parameters.roi_height;
    return v.processOnce();
}

// Runs one stage after another: obstacle preparation, views, then depth, then the obstacle stage.
// Each stage consumes the device outputs of the one before it in the same frame.
RESULT_CODE DepthCameraVars::processOnce() {
    // Frames run only on engines initialised after a passed memory check.
    if (!gpuStatus || !enginesReady) {
        std::fprintf(stderr, "GPU status failed.\n");
        std::fflush(stderr);
        return RESULT_CODE_INVALID_GPU;
    }
    DeviceGuard guard(gpuIndex);
    // The flag is read once, so the preparation at the top and the stage at the bottom make the
    // same choice for this frame.
    const bool withObstacles = obstacle.load(std::memory_order_acquire);
    // Only a frame with distance runs the obstacle stage; any other keeps
    // the region asked for.
    if (withObstacles && calcDistance) prepareObstacleFrame();
    viewGenerator->execute(camera.retrieveImage(SIDE_BOTH), rectify, flip);
    // Unrectified frames, and frames without calcDepth, skip the depth generator entirely. Its
    // outputs are then not refreshed by this frame, and the obstacle stage does not run either.
    if (rectify && calcDepth) {
        const Mat<unsigned char> leftGray = viewGenerator->retrieveView(VIEW_TYPE_LEFT_GRAY, MAT_TYPE_GPU);
        const Mat<unsigned char> rightGray = viewGenerator->retrieveView(VIEW_TYPE_RIGHT_GRAY, MAT_TYPE_GPU);
        const Mat<unsigned char> left = viewGenerator->retrieveImage(SIDE_LEFT, MAT_TYPE_GPU);
        const Mat<unsigned char> right = viewGenerator->retrieveImage(SIDE_RIGHT, MAT_TYPE_GPU);
        depthGenerator->execute(leftGray.data, rightGray.data, left.data, right.data, depthMode, calcDistance, roiX,
                                roiY, roiWidth, roiHeight);
        // Placed after the depth execute because the stage retrieves this frame's disparity, XYZ
        // and distance from the generator.
        if (withObstacles && calcDistance) runObstacleStage();
    }
    return RESULT_CODE_OK;
}

Mat<unsigned char> DepthCamera::retrieveImage(SIDE side, MAT_TYPE matType) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<unsigned char>();
    DeviceGuard guard(vars->gpuIndex);
    return vars->viewGenerator->retrieveImage(side, matType);
}

Mat<unsigned char> DepthCamera::retrieveView(VIEW_TYPE view, MAT_TYPE matType) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<unsigned char>();
    DeviceGuard guard(vars->gpuIndex);
    return vars->viewGenerator->retrieveView(view, matType);
}

namespace {

// Depth outputs exist only while the depth generator holds its buffers
// (not after a change of work mode that found too little GPU memory).
bool depthReady(const DepthCameraVars& v) {
    // This tests only enginesReady. processOnce already refuses frames when it is false, so
    // retrievals here would otherwise hand out buffers the generator does not hold.
    if (v.enginesReady) return true;
    std::fprintf(stderr, "depth is not available: the depth generator has no GPU memory\n");
    std::fflush(stderr);
    return false;
}

}  // namespace

// An empty Mat is returned both when the camera is closed and when the engines are missing. The
// save lambdas below rely on that empty data: prepareSave turns it into
// RESULT_CODE_CAMERA_NOT_OPEN.
Mat<float> DepthCamera::retrieveDepth(DEPTH_TYPE type, MAT_TYPE matType) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<float>();
    if (!depthReady(*vars)) return emptyMat<float>();
    DeviceGuard guard(vars->gpuIndex);
    return vars->depthGenerator->retrieveDepth(type, matType);
}

Mat<unsigned char> DepthCamera::retrieveNormalizedDepth(DEPTH_TYPE type, MAT_TYPE matType, unsigned char outMin,
                                                        unsigned char outMax) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<unsigned char>();
    if (!depthReady(*vars)) return emptyMat<unsigned char>();
    DeviceGuard guard(vars->gpuIndex);
    return vars->depthGenerator->retrieveNormalizedDepth(type, matType, outMin, outMax);
}

RESULT_CODE DepthCamera::savePointCloudFile(POINT_CLOUD_FILE_FORMAT format, const char* path) {
    // The file format picks the depth type through formatDepthType, and the lambda downloads it to
    // host memory. The file is then written on the caller's thread, before this returns.
    return camera::savePointCloudFile(vars->save, vars->opened.load(std::memory_order_acquire), format, path,
                                      [this](DEPTH_TYPE type) { return retrieveDepth(type, MAT_TYPE_CPU); });
}

RESULT_CODE DepthCamera::savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT format, const char* path) {
    // The points are copied into the record's save copy before the thread starts. A following grab
    // may therefore overwrite the generator's host output while the file is still being written.
    return camera::savePointCloudFileAsync(vars->save, vars->opened.load(std::memory_order_acquire), format, path,
                                           [this](DEPTH_TYPE type) { return retrieveDepth(type, MAT_TYPE_CPU); });
}

}  // namespace tovi
}  // namespace kav
