// StereoCamera: one frame through the CPU engines, the retrievals and the
// point-cloud files.
#include "Camera/stereo_camera_vars.h"

namespace kav {
namespace tovi {

// The scoped flag keeps grabbing set for the whole call, which is what close, changeWorkMode and
// stopObstacleDetection wait on.
RESULT_CODE StereoCamera::grab(GrabParameters parameters) {
    StereoCameraVars& v = *vars;
    const camera::ScopedFlag grabbing(v.grabbing);
    const RESULT_CODE grabbed = static_cast<RESULT_CODE>(v.camera.grab(false));
    if (grabbed != RESULT_CODE_OK) return grabbed;
    // Read once so the preparation and the obstacle stage of this frame agree even if detection
    // stops during the call.
    const bool obstacle = v.obstacle.load(std::memory_order_acquire);
    // Only a frame with distance runs the obstacle stage; any other keeps
    // the region asked for.
    if (obstacle && parameters.calc_distance) v.prepareObstacleFrame(parameters);
    v.viewGenerator->execute(v.camera.retrieveImage(SIDE_BOTH), parameters.rectify, v.flip);
    // Depth is computed only from rectified views; with rectify off, calc_depth has no effect.
    if (parameters.rectify && parameters.calc_depth) {
        const Mat<unsigned char> leftGray = v.viewGenerator->retrieveView(VIEW_TYPE_LEFT_GRAY);
        const Mat<unsigned char> rightGray = v.viewGenerator->retrieveView(VIEW_TYPE_RIGHT_GRAY);
        const Mat<unsigned char> left = v.viewGenerator->retrieveImage(SIDE_LEFT);
        const Mat<unsigned char> right = v.viewGenerator->retrieveImage(SIDE_RIGHT);
        // The region arguments are the whole image when prepareObstacleFrame ran, otherwise the
        // ones the caller asked for.
        v.depthGenerator->execute(leftGray.data, rightGray.data, left.data, right.data, parameters.depth_mode,
                                  parameters.calc_distance, parameters.roi_x, parameters.roi_y,
                                  parameters.roi_width, parameters.roi_height);
        // Runs after the depth so the detector works on this frame's disparity, XYZ and distance.
        if (obstacle && parameters.calc_distance) v.runObstacleStage();
    }
    return RESULT_CODE_OK;
}

Mat<unsigned char> StereoCamera::retrieveImage(SIDE side) {
    // A closed camera returns the notOpened image instead of reading a generator.
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<unsigned char>();
    return vars->viewGenerator->retrieveImage(side);
}

Mat<unsigned char> StereoCamera::retrieveView(VIEW_TYPE view) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<unsigned char>();
    return vars->viewGenerator->retrieveView(view);
}

Mat<float> StereoCamera::retrieveDepth(DEPTH_TYPE type) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<float>();
    return vars->depthGenerator->retrieveDepth(type);
}

Mat<unsigned char> StereoCamera::retrieveNormalizedDepth(DEPTH_TYPE type, unsigned char outMin,
                                                         unsigned char outMax) {
    if (!vars->opened.load(std::memory_order_acquire)) return camera::notOpened<unsigned char>();
    return vars->depthGenerator->retrieveNormalizedDepth(type, outMin, outMax);
}

// Asks the raw camera directly, with no opened check.
int StereoCamera::getImageChannel() { return vars->camera.getImageChannel(); }

// Passes the opened state and a retriever that goes through retrieveDepth, so a closed camera's
// depth is never read.
RESULT_CODE StereoCamera::savePointCloudFile(POINT_CLOUD_FILE_FORMAT format, const char* path) {
    return camera::savePointCloudFile(vars->save, vars->opened.load(std::memory_order_acquire), format, path,
                                      [this](DEPTH_TYPE type) { return retrieveDepth(type); });
}

RESULT_CODE StereoCamera::savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT format, const char* path) {
    return camera::savePointCloudFileAsync(vars->save, vars->opened.load(std::memory_order_acquire), format, path,
                                           [this](DEPTH_TYPE type) { return retrieveDepth(type); });
}

}  // namespace tovi
}  // namespace kav
