// StereoCamera: flip, stereo parameters, measure unit, distance range and
// confidence threshold, and the operations handed to the camera library.
#include "Camera/camera_forwards.h"
#include "Camera/stereo_camera_vars.h"
#include "kav/pre_calibration.h"

namespace kav {
namespace tovi {

void StereoCamera::setMeasureUnit(MEASURE_UNIT unit) {
    StereoCameraVars& v = *vars;
    camera::applyMeasureUnit(v.blocks, v.width, v.height, unit, v.depthGenerator, v.QCopy,
                             [&v] { PreCalibration::getReprojectImageTo3DCoefficients(v.QCopy, v.blocks.rectified); });
    v.handObstacleBlock();
    camera::setStixelsRange(v.stixels, v.depthGenerator);
}

KAV_CAMERA_SETTINGS(StereoCamera)
KAV_CAMERA_FORWARDS(StereoCamera)

}  // namespace tovi
}  // namespace kav
