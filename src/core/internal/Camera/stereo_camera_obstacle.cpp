// StereoCamera: obstacle detection with the CPU obstacle detector and stixel
// map, on the whole image or, with the IMU, on a canvas levelled by the
// camera's roll.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Camera/canvas_fill_host.h"
#include "Camera/stereo_camera_vars.h"
#include "kav/pre_calibration.h"
#include "kav/utils.h"

namespace kav {
namespace tovi {

namespace {

// Wraps an existing host buffer in a Mat of type MAT_TYPE_CPU; nothing is allocated.
template <typename T>
Mat<T> hostMat(T* data, int width, int height, int channels) {
    return Mat<T>{data, width, height, channels, MAT_TYPE_CPU};
}

}  // namespace

RESULT_CODE StereoCamera::startObstacleDetection(bool useImu, bool nineAxis) {
    StereoCameraVars& v = *vars;
    // Any earlier detection is stopped and released first, so a restart always builds its buffers
    // for the current size and mode.
    stopObstacleDetection();
    // Refuses when the camera is not open with a depth generator, or when the IMU is asked for
    // while the camera is not retrieving it.
    const RESULT_CODE refusal = camera::startRefusal(
        v.opened.load(std::memory_order_acquire) && v.depthGenerator != nullptr, useImu, useImu && v.camera.isRetrievingIMU());
    if (refusal != RESULT_CODE_OK) return refusal;
    v.useImu = useImu;
    v.nineAxis = nineAxis;
    const int w = v.width, h = v.height;
    // A buffer not given, here, in the engines or in their init, stops the
    // start.
    auto shortage = [&v] {
        std::fprintf(stderr, "StereoCamera (Obstacle Detection) can not start: not enough memory\n");
        std::fflush(stderr);
        v.releaseObstacle();
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    };
    try {
        v.obstacleRegistry = new MatPointerVector_CPU();
        MatPointerVector_CPU& reg = *v.obstacleRegistry;
        // The result rows: one row of width entries, 2 and 3 channels of 4-byte elements.
        reg.add_pointer(reinterpret_cast<void**>(&v.obstacleResult.obstacle_2d_raw), w, 1, 2, 4);
        reg.add_pointer(reinterpret_cast<void**>(&v.obstacleResult.obstacle_3d_raw), w, 1, 3, 4);
        const float minDistance = v.depthGenerator->getDistanceMinValue();
        const float maxDistance = v.depthGenerator->getDistanceMaxValue();
        if (useImu) {
            // With the IMU the detector and stixel map run on a square d x d canvas that holds the
            // image turned by the roll.
            const int d = camera::canvasSide(w, h);
            v.canvasSide = d;
            v.obstacleDetector = new ObstacleDetector(d, d, v.obstacleAlgorithm, v.disparityRange);
            v.stixels = new Stixels(d, d, minDistance, maxDistance);
            reg.add_pointer(reinterpret_cast<void**>(&v.leftCanvas), d, d, 4, 1);
            reg.add_pointer(reinterpret_cast<void**>(&v.disparityCanvas), d, d, 1, 4);
            reg.add_pointer(reinterpret_cast<void**>(&v.xyzCanvas), d, d, 3, 4);
            reg.add_pointer(reinterpret_cast<void**>(&v.distanceCanvas), d, d, 1, 4);
            // Cropped depth buffers are full-image sized with 1, 3 and 1 channels, in the order
            // disparity, XYZ, distance.
            static const int depthChannels[3] = {1, 3, 1};
            for (int i = 0; i < 3; ++i)
                reg.add_pointer(reinterpret_cast<void**>(&v.croppedDepth[i]), w, h, depthChannels[i], 4);
            for (int i = 0; i < 5; ++i)
                reg.add_pointer(reinterpret_cast<void**>(&v.croppedViews[i]), w, h, i == 2 ? 1 : 4, 1);
        } else {
            // canvasSide 0 marks an unlevelled run; runObstacleStage and both retrievals test it.
            v.canvasSide = 0;
            v.roll = 0.0;  // the result of an unlevelled run reports no roll
            v.obstacleDetector = new ObstacleDetector(w, h, v.obstacleAlgorithm, v.disparityRange);
            v.stixels = new Stixels(w, h, minDistance, maxDistance);
        }
        if (!reg.allocate_all()) return shortage();
        if (useImu) {
            v.camera.setIMUDataType(nineAxis ? imu::IMU_DATA_TYPE_QUATERNION_9AXIS : imu::IMU_DATA_TYPE_QUATERNION_6AXIS);
            camera::setCanvasBlocks(v.blocks, w, h, v.canvasSide);
            // The Mats are built after allocate_all so they point at the allocated buffers.
            for (int i = 0; i < 5; ++i) v.croppedViewMats[i] = hostMat(v.croppedViews[i], w, h, i == 2 ? 1 : 4);
            static const int depthChannels[3] = {1, 3, 1};
            for (int i = 0; i < 3; ++i) v.croppedDepthMats[i] = hostMat(v.croppedDepth[i], w, h, depthChannels[i]);
        }
        // The detector gets its parameter block before its init.
        v.handObstacleBlock();
        v.obstacleDetector->init();
        v.stixels->init();
    } catch (const std::bad_alloc&) {
        return shortage();
    }
    if (!camera::enginesReady(*v.obstacleDetector, v.stixels->retrieveStixelsView(OBSTACLE_VIEW_TYPE_STIXELS)))
        return shortage();
    // Set last with release order, so grab only runs the stage once every buffer and engine is
    // ready.
    v.obstacle.store(true, std::memory_order_release);
    return RESULT_CODE_OK;
}

void StereoCameraVars::handObstacleBlock() { camera::handBlock(obstacleDetector, blocks, flip, canvasSide); }

void StereoCamera::stopObstacleDetection() {
    // Waits for a running grab so the stage is not using the detector while it is freed.
    camera::waitWhileSet(vars->grabbing);
    vars->releaseObstacle();
}

void StereoCameraVars::releaseObstacle() {
    // Cleared first so no new frame enters the stage; the Mats are reset so none points into the
    // freed registry buffers.
    obstacle.store(false, std::memory_order_release);
    camera::dropRegistry(obstacleRegistry);
    for (auto& m : croppedViewMats) m = emptyMat<unsigned char>();
    for (auto& m : croppedDepthMats) m = emptyMat<float>();
    camera::deleteEngine(obstacleDetector);
    camera::deleteEngine(stixels);
}

// Before the views: the orientation of this frame, and the whole image.
void StereoCameraVars::prepareObstacleFrame(GrabParameters& parameters) {
    // Picks the quaternion for this frame from a copy of the IMU data and the frame's time code.
    if (useImu)
        camera::chooseQuaternion(camera.retrieveIMUDataCopy(), camera.getCurrentFrameTimeCode(), nineAxis,
                                 quaternion);
    // The caller's region is overwritten for this grab only, since grab holds its own copy of the
    // parameters.
    parameters.roi_x = 0;
    parameters.roi_y = 0;
    parameters.roi_width = width;
    parameters.roi_height = height;
}

// After the depth: the detector and the stixel map on this frame's outputs,
// turned onto the canvas first when the IMU is used.
void StereoCameraVars::runObstacleStage() {
    const Mat<float> disparity = depthGenerator->retrieveDepth(DEPTH_TYPE_DISPARITY);
    const Mat<float> xyz = depthGenerator->retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    const Mat<float> distance = depthGenerator->retrieveDepth(DEPTH_TYPE_DISTANCE_Z);
    const Mat<unsigned char> left = viewGenerator->retrieveView(VIEW_TYPE_LEFT);
    // Without a canvas the detector and stixel map run on the generators' outputs directly.
    if (canvasSide == 0) {
        obstacleDetector->execute(disparity, xyz, left);
        stixels->execute(left, distance, obstacleDetector->retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP));
        return;
    }
    const int d = canvasSide;
    // The roll is kept in vars so the result of this frame can report it.
    roll = camera::rollFromQuaternion(quaternion);
    const camera::CanvasTransform t = camera::canvasTransform(width, height, d, roll);
    // Builds the 2 x 3 affine that turns the width x height image onto the d x d canvas at scale
    // 1.0.
    PreCalibration::getAffineTransformCoefficients(affine, t.centerX, t.centerY, t.angle, 1.0, t.shiftX, t.shiftY);
    // Where the turned image does not reach: no disparity (0), no point
    // (+infinity), a black left canvas; the nearest warps write only where
    // it does.
    const float inf = std::numeric_limits<float>::infinity();
    // Computed in size_t so d x d and its multiples by 3 and 4 do not overflow int.
    const size_t pixels = static_cast<size_t>(d) * d;
    camera::fillHost<unsigned char>(leftCanvas, pixels * 4, 0);
    camera::fillHost(disparityCanvas, pixels, 0.0f);
    camera::fillHost(xyzCanvas, pixels * 3, inf);
    camera::fillHost(distanceCanvas, pixels, inf);
    PreCalibration::warpAffine_8uc4(left.data, leftCanvas, affine, width, height, d, d, 0);
    PreCalibration::warpAffine_32fc1(disparity.data, disparityCanvas, affine, width, height, d, d, 0);
    PreCalibration::warpAffine_32fc3(xyz.data, xyzCanvas, affine, width, height, d, d, 0);
    PreCalibration::warpAffine_32fc1(distance.data, distanceCanvas, affine, width, height, d, d, 0);
    // The stixel map gets the same levelled left canvas the detector saw.
    const Mat<unsigned char> leftMat = hostMat(leftCanvas, d, d, 4);
    obstacleDetector->execute(hostMat(disparityCanvas, d, d, 1), hostMat(xyzCanvas, d, d, 3), leftMat);
    stixels->execute(leftMat, hostMat(distanceCanvas, d, d, 1),
                     obstacleDetector->retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP));
}

Mat<unsigned char> StereoCamera::retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view) {
    StereoCameraVars& v = *vars;
    const int type = static_cast<int>(view);
    // Refuses views not allowed for the current detector state with an empty image.
    if (!camera::viewAllowed(v.obstacleDetector, type)) return emptyMat<unsigned char>();
    const Mat<unsigned char> source = camera::stixelView(type) ? v.stixels->retrieveStixelsView(view)
                                                               : v.obstacleDetector->retrieveObstacleDetectionView(view);
    // Unlevelled runs, the top view and null sources are returned as they are; other canvas views
    // are cut back to the image window.
    if (v.canvasSide == 0 || view == OBSTACLE_VIEW_TYPE_TOP_VIEW || source.data == nullptr) return source;
    // The window offset places the width x height image inside the d x d canvas.
    const int d = v.canvasSide, i = camera::croppedViewIndex(type);
    const int x = camera::windowX(d, v.width), y = camera::windowY(d, v.height);
    if (view == OBSTACLE_VIEW_TYPE_GROUND_MAP)
        Utils::getPart_8uc1(source.data, v.croppedViews[i], d, d, x, y, v.width, v.height);
    else
        Utils::getPart_8uc4(source.data, v.croppedViews[i], d, d, x, y, v.width, v.height);
    // The returned Mat shares croppedViews[i], which the next retrieval of the same view
    // overwrites.
    return v.croppedViewMats[i];
}

Mat<float> StereoCamera::retrieveDepthForObstacleDetection(DEPTH_TYPE type) {
    StereoCameraVars& v = *vars;
    const int t = static_cast<int>(type);
    if (!camera::depthAllowed(v.obstacleDetector, t)) return emptyMat<float>();
    // Unlevelled detection uses the ordinary depth outputs.
    if (v.canvasSide == 0) return retrieveDepth(type);
    const int d = v.canvasSide, i = camera::croppedDepthIndex(t);
    const int x = camera::windowX(d, v.width), y = camera::windowY(d, v.height);
    if (type == DEPTH_TYPE_DISTANCE_XYZ)
        Utils::getPart_32fc3(v.xyzCanvas, v.croppedDepth[i], d, d, x, y, v.width, v.height);
    else
        Utils::getPart_32fc1(type == DEPTH_TYPE_DISPARITY ? v.disparityCanvas : v.distanceCanvas, v.croppedDepth[i],
                             d, d, x, y, v.width, v.height);
    // As with the views, the buffer behind this Mat is reused on the next call of the same type.
    return v.croppedDepthMats[i];
}

ObstacleDetectionResult StereoCamera::retrieveObstacleDetectionResult() {
    StereoCameraVars& v = *vars;
    ObstacleDetectionResult& r = v.obstacleResult;
    // Before a start, the stored result, initial or from an earlier run, is returned after the
    // report.
    if (v.obstacleDetector == nullptr) {
        camera::reportNotStarted();
        return r;
    }
    // Fills the stored result from the detector with the roll, image size and canvas side, and
    // returns a copy of it.
    camera::updateResult(r, *v.obstacleDetector, v.roll, v.width, v.height, v.canvasSide);
    return r;
}

KAV_CAMERA_OBSTACLE_PARAMETERS(StereoCamera)

}  // namespace tovi
}  // namespace kav
