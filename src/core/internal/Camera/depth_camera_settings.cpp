// DepthCamera: flip, stereo parameters, measure unit, distance range and
// confidence threshold, and the operations handed to the camera library.
#include "Camera/camera_forwards.h"
#include "Camera/depth_camera_vars.h"
#include "kav/pre_calibration.h"

namespace kav {
namespace tovi {

void DepthCamera::setMeasureUnit(MEASURE_UNIT unit) {
    DepthCameraVars& v = *vars;
    DeviceGuard guard(v.gpuIndex);
    camera::applyMeasureUnit(v.blocks, v.width, v.height, unit, v.depthGenerator, v.deviceQ, [&v] {
        // Only an opened (or half-opened) camera holds Q.
        if (v.hostQ == nullptr || v.deviceQ == nullptr) return;
        PreCalibration::getReprojectImageTo3DCoefficients(v.hostQ, v.blocks.rectified);
        v.upload_q();
    });
    v.handObstacleBlock();
    camera::setStixelsRange(v.stixels, v.depthGenerator);
}

KAV_CAMERA_SETTINGS(DepthCamera)
KAV_CAMERA_FORWARDS(DepthCamera)

}  // namespace tovi
}  // namespace kav
