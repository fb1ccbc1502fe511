// DepthCamera: obstacle detection with the GPU obstacle detector and stixel
// map, on the whole image or, with the IMU, on a canvas levelled by the
// camera's roll. Crops run on the device; a download only when host memory
// is asked for.
#include <cstdio>
#include <cstring>
#include <limits>

#include "Camera/canvas_fill.h"
#include "Camera/depth_camera_vars.h"

namespace kav {
namespace tovi {

namespace {

template <typename T>
Mat<T> makeMat(T* data, int width, int height, int channels, MAT_TYPE type) {
    // The aggregate order is data, width, height, channels, type.
    return Mat<T>{data, width, height, channels, type};
}

// Channel counts of the three cropped depth slots, indexed like croppedDepthDevice and
// croppedDepthHost. Slot 1 holds three floats per pixel.
const int kDepthChannels[3] = {1, 3, 1};  // disparity, XYZ, distance
// View slot 2 has one byte per pixel, matching the getPart_8uc1 crop of the ground map. All other
// slots have four.
int viewChannels(int index) { return index == 2 ? 1 : 4; }

}  // namespace

RESULT_CODE DepthCamera::startObstacleDetection(bool useImu, bool nineAxis) {
    DepthCameraVars& v = *vars;
    // Stopping first waits for any grab in flight and releases the engines and registries of an
    // earlier start. A restart therefore never leaks or reuses them.
    stopObstacleDetection();
    const RESULT_CODE refusal = camera::startRefusal(
        v.opened.load(std::memory_order_acquire) && v.depthGenerator != nullptr, useImu, useImu && v.camera.isRetrievingIMU());
    if (refusal != RESULT_CODE_OK) return refusal;
    DeviceGuard guard(v.gpuIndex);
    v.useImu = useImu;
    v.nineAxis = nineAxis;
    const int w = v.width, h = v.height;
    v.obstacleDeviceRegistry = new MatPointerVector_CUDA();
    v.obstacleHostRegistry = new MatPointerVector_CPU();
    MatPointerVector_CUDA& device = *v.obstacleDeviceRegistry;
    MatPointerVector_CPU& host = *v.obstacleHostRegistry;
    // Host arrays for the result: w entries of two and of three 4-byte values, sized once per
    // start.
    host.add_pointer(reinterpret_cast<void**>(&v.obstacleResult.obstacle_2d_raw), w, 1, 2, 4);
    host.add_pointer(reinterpret_cast<void**>(&v.obstacleResult.obstacle_3d_raw), w, 1, 3, 4);
    // The generator's current limits are read once here and handed to the StixelsCUDA constructor.
    const float minDistance = v.depthGenerator->getDistanceMinValue();
    const float maxDistance = v.depthGenerator->getDistanceMaxValue();
    // canvasSide 0 marks an unlevelled run. runObstacleStage and both crop retrievals branch on
    // it, and with the IMU the engines work on the side x side canvas instead of w x h.
    const int side = useImu ? camera::canvasSide(w, h) : 0;
    const int engineWidth = useImu ? side : w, engineHeight = useImu ? side : h;
    v.canvasSide = side;
    if (!useImu) v.roll = 0.0;  // the result of an unlevelled run reports no roll
    v.obstacleDetector = new ObstacleDetectorCUDA(engineWidth, engineHeight, v.obstacleAlgorithm, v.disparityRange);
    v.stixels = new StixelsCUDA(engineWidth, engineHeight, minDistance, maxDistance);
    if (useImu) {
        // Canvases use the same element sizes as the outputs they receive: 4 bytes for the left
        // image, 1 float for disparity and distance, 3 floats for XYZ.
        device.add_pointer(reinterpret_cast<void**>(&v.leftCanvas), side, side, 4, 1);
        device.add_pointer(reinterpret_cast<void**>(&v.disparityCanvas), side, side, 1, 4);
        device.add_pointer(reinterpret_cast<void**>(&v.xyzCanvas), side, side, 3, 4);
        device.add_pointer(reinterpret_cast<void**>(&v.distanceCanvas), side, side, 1, 4);
        // Cropped buffers are camera-sized on both device and host. Levelled retrievals then hand
        // out w x h images, just as an unlevelled run does.
        for (int i = 0; i < 3; ++i)
            device.add_pointer(reinterpret_cast<void**>(&v.croppedDepthDevice[i]), w, h, kDepthChannels[i], 4);
        for (int i = 0; i < 5; ++i)
            device.add_pointer(reinterpret_cast<void**>(&v.croppedViewsDevice[i]), w, h, viewChannels(i), 1);
        for (int i = 0; i < 3; ++i)
            host.add_pointer(reinterpret_cast<void**>(&v.croppedDepthHost[i]), w, h, kDepthChannels[i], 4);
        for (int i = 0; i < 5; ++i)
            host.add_pointer(reinterpret_cast<void**>(&v.croppedViewsHost[i]), w, h, viewChannels(i), 1);
    }
    // The check sums the registry's counted sizes and the engines' before anything is allocated.
    // On failure, releaseObstacle deletes the engines and both registries.
    if (!v.is_enough_gpu_memory_obstacle_detection()) {
        v.releaseObstacle();
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    }
    // A buffer the check counted but the device did not give, here or in
    // an engine's init, is a shortage all the same.
    auto shortage = [&v] {
        v.gpuStatus = false;
        std::fprintf(stderr, "not enough GPU memory...\n");
        std::fflush(stderr);
        v.releaseObstacle();
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    };
    if (!device.allocate_all(false) || !host.allocate_all()) return shortage();
    if (useImu) {
        // Quaternion data is requested so that chooseQuaternion in prepareObstacleFrame has an
        // orientation to read each frame.
        v.camera.setIMUDataType(nineAxis ? imu::IMU_DATA_TYPE_QUATERNION_9AXIS : imu::IMU_DATA_TYPE_QUATERNION_6AXIS);
        camera::setCanvasBlocks(v.blocks, w, h, side);
        // Index 0 holds the host views and index 1 the device views. The retrievals pick one by
        // matType and return it without copying the Mat.
        for (int i = 0; i < 5; ++i) {
            v.croppedViewMats[0][i] = makeMat(v.croppedViewsHost[i], w, h, viewChannels(i), MAT_TYPE_CPU);
            v.croppedViewMats[1][i] = makeMat(v.croppedViewsDevice[i], w, h, viewChannels(i), MAT_TYPE_GPU);
        }
        for (int i = 0; i < 3; ++i) {
            v.croppedDepthMats[0][i] = makeMat(v.croppedDepthHost[i], w, h, kDepthChannels[i], MAT_TYPE_CPU);
            v.croppedDepthMats[1][i] = makeMat(v.croppedDepthDevice[i], w, h, kDepthChannels[i], MAT_TYPE_GPU);
        }
    }
    // The stereo block is handed over before the engines' init, using the current flip and
    // canvasSide.
    v.handObstacleBlock();
    v.obstacleDetector->init();
    v.stixels->init();
    const Mat<unsigned char> stixelsView = v.stixels->retrieveStixelsView(OBSTACLE_VIEW_TYPE_STIXELS, MAT_TYPE_GPU);
    if (!camera::enginesReady(*v.obstacleDetector, stixelsView)) return shortage();
    // The flag is set last, with release. processOnce loads it with acquire, so a frame that sees
    // it set also sees fully built engines and buffers.
    v.obstacle.store(true, std::memory_order_release);
    return RESULT_CODE_OK;
}

bool DepthCameraVars::is_enough_gpu_memory_obstacle_detection() {
    if (obstacleDetector == nullptr || stixels == nullptr || obstacleDeviceRegistry == nullptr) {
        std::fprintf(stderr, "DepthCamera (Obstacle Detection) can not start...\n");
        std::fflush(stderr);
        return false;
    }
    // gpuStatus is set before the report, and the report's answer alone decides whether the start
    // continues.
    gpuStatus = true;
    int64_t needed = addSaturating(obstacleDeviceRegistry->get_total_memory_size(),
                                   obstacleDetector->get_total_memory_size());
    needed = addSaturating(needed, stixels->get_total_memory_size());
    return report_gpu_memory("DepthCamera (Obstacle Detection)", needed);
}

void DepthCameraVars::handObstacleBlock() { camera::handBlock(obstacleDetector, blocks, flip, canvasSide); }

void DepthCamera::stopObstacleDetection() {
    // Engines are deleted only after any grab in flight has left processOnce, so the stage never
    // runs on freed engines.
    camera::waitWhileSet(vars->grabbing);
    DeviceGuard guard(vars->gpuIndex);
    vars->releaseObstacle();
}

void DepthCameraVars::releaseObstacle() {
    // Clearing this first makes any later frame skip both obstacle steps before the engines go
    // away.
    obstacle.store(false, std::memory_order_release);
    camera::dropRegistry(obstacleDeviceRegistry);
    camera::dropRegistry(obstacleHostRegistry);
    // The registries have just freed the cropped buffers, so the Mats that pointed into them are
    // reset to empty.
    for (auto& kind : croppedViewMats)
        for (auto& m : kind) m = emptyMat<unsigned char>();
    for (auto& kind : croppedDepthMats)
        for (auto& m : kind) m = emptyMat<float>();
    camera::deleteEngine(obstacleDetector);
    camera::deleteEngine(stixels);
}

// Before the views: the orientation of this frame, and the whole image.
void DepthCameraVars::prepareObstacleFrame() {
    // nineAxis chooses which quaternion kind chooseQuaternion takes from the IMU copy for this
    // frame's time code.
    if (useImu)
        camera::chooseQuaternion(camera.retrieveIMUDataCopy(), camera.getCurrentFrameTimeCode(), nineAxis,
                                 quaternion);
    roiX = 0;
    roiY = 0;
    roiWidth = width;
    roiHeight = height;
}

// After the depth: the detector and the stixel map on this frame's device
// outputs, turned onto the canvas first when the IMU is used.
void DepthCameraVars::runObstacleStage() {
    const Mat<float> disparity = depthGenerator->retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_GPU);
    const Mat<float> xyz = depthGenerator->retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_GPU);
    const Mat<float> distance = depthGenerator->retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_GPU);
    const Mat<unsigned char> left = viewGenerator->retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_GPU);
    // Without the IMU, the detector and the stixel map take the generator's and view generator's
    // device outputs directly.
    if (canvasSide == 0) {
        obstacleDetector->execute(disparity, xyz, left);
        stixels->execute(left, distance,
                         obstacleDetector->retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_GPU));
        return;
    }
    const int d = canvasSide;
    // The roll is kept in vars, and retrieveObstacleDetectionResult reports it.
    roll = camera::rollFromQuaternion(quaternion);
    const camera::CanvasTransform t = camera::canvasTransform(width, height, d, roll);
    // Rotation about the computed centre by t.angle at scale 1.0, then the shift into the canvas.
    // All four warps below reuse these coefficients.
    CudaFunctions::getAffineTransformCoefficients(affine, t.centerX, t.centerY, t.angle, 1.0, t.shiftX, t.shiftY);
    const size_t pixels = static_cast<size_t>(d) * d;
    // Where the turned image does not reach: no disparity (0), no point
    // (+infinity), a black left canvas.
    const float inf = std::numeric_limits<float>::infinity();
    // Sizes are in bytes. For example, d = 1000 gives 4,000,000 bytes for each of the two
    // canvases. All-zero bytes read as the float 0.0 on the disparity canvas.
    CudaFunctions::clean(leftCanvas, pixels * 4, 0);
    CudaFunctions::clean(disparityCanvas, pixels * sizeof(float), 0);
    // Infinity cannot be written with a byte value through clean, so fillDevice_32f fills these
    // two canvases float by float.
    camera::fillDevice_32f(xyzCanvas, d, d, 3, inf);
    camera::fillDevice_32f(distanceCanvas, d, d, 1, inf);
    CudaFunctions::warpAffine_8uc4(left.data, leftCanvas, affine, width, height, d, d, 1);
    CudaFunctions::warpAffine_32fc1(disparity.data, disparityCanvas, affine, width, height, d, d, 1);
    CudaFunctions::warpAffine_32fc3(xyz.data, xyzCanvas, affine, width, height, d, d, 1);
    CudaFunctions::warpAffine_32fc1(distance.data, distanceCanvas, affine, width, height, d, d, 1);
    const Mat<unsigned char> leftMat = makeMat(leftCanvas, d, d, 4, MAT_TYPE_GPU);
    obstacleDetector->execute(makeMat(disparityCanvas, d, d, 1, MAT_TYPE_GPU), makeMat(xyzCanvas, d, d, 3, MAT_TYPE_GPU),
                              leftMat);
    stixels->execute(leftMat, makeMat(distanceCanvas, d, d, 1, MAT_TYPE_GPU),
                     obstacleDetector->retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_GPU));
}

Mat<unsigned char> DepthCamera::retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view, MAT_TYPE matType) {
    DepthCameraVars& v = *vars;
    const int type = static_cast<int>(view);
    if (!camera::viewAllowed(v.obstacleDetector, type)) return emptyMat<unsigned char>();
    DeviceGuard guard(v.gpuIndex);
    // The top view is never cropped, so it comes back in the requested memory type like an
    // unlevelled view.
    const bool levelled = v.canvasSide > 0 && view != OBSTACLE_VIEW_TYPE_TOP_VIEW;
    // Levelled views are always taken from the device, because the crop runs there. A host copy is
    // made only afterwards, by download.
    const MAT_TYPE sourceType = levelled ? MAT_TYPE_GPU : matType;
    const Mat<unsigned char> source = camera::stixelView(type)
                                          ? v.stixels->retrieveStixelsView(view, sourceType)
                                          : v.obstacleDetector->retrieveObstacleDetectionView(view, sourceType);
    // An empty source, for instance from a refused view, is passed through without cropping.
    if (!levelled || source.data == nullptr) return source;
    const int d = v.canvasSide, i = camera::croppedViewIndex(type);
    // The offsets of the w x h window inside the d x d canvas, which getPart copies out.
    const int x = camera::windowX(d, v.width), y = camera::windowY(d, v.height);
    if (view == OBSTACLE_VIEW_TYPE_GROUND_MAP)
        CudaFunctions::getPart_8uc1(source.data, v.croppedViewsDevice[i], d, d, x, y, v.width, v.height);
    else
        CudaFunctions::getPart_8uc4(source.data, v.croppedViewsDevice[i], d, d, x, y, v.width, v.height);
    // Device callers get the device crop itself. The next call for the same view overwrites it.
    if (matType != MAT_TYPE_CPU) return v.croppedViewMats[1][i];
    CudaFunctions::download(v.croppedViewsDevice[i], v.croppedViewsHost[i],
                            static_cast<size_t>(v.width) * v.height * viewChannels(i));
    return v.croppedViewMats[0][i];
}

Mat<float> DepthCamera::retrieveDepthForObstacleDetection(DEPTH_TYPE type, MAT_TYPE matType) {
    DepthCameraVars& v = *vars;
    const int t = static_cast<int>(type);
    if (!camera::depthAllowed(v.obstacleDetector, t)) return emptyMat<float>();
    // Unlevelled runs have no canvases, so the generator's own output is returned.
    if (v.canvasSide == 0) return retrieveDepth(type, matType);
    DeviceGuard guard(v.gpuIndex);
    const int d = v.canvasSide, i = camera::croppedDepthIndex(t);
    const int x = camera::windowX(d, v.width), y = camera::windowY(d, v.height);
    if (type == DEPTH_TYPE_DISTANCE_XYZ)
        CudaFunctions::getPart_32fc3(v.xyzCanvas, v.croppedDepthDevice[i], d, d, x, y, v.width, v.height);
    else
        CudaFunctions::getPart_32fc1(type == DEPTH_TYPE_DISPARITY ? v.disparityCanvas : v.distanceCanvas,
                                     v.croppedDepthDevice[i], d, d, x, y, v.width, v.height);
    if (matType != MAT_TYPE_CPU) return v.croppedDepthMats[1][i];
    // The count is in bytes: for XYZ at 1280 x 720 that is 1280 x 720 x 3 x 4 = 11,059,200.
    CudaFunctions::download(v.croppedDepthDevice[i], v.croppedDepthHost[i],
                            static_cast<size_t>(v.width) * v.height * kDepthChannels[i] * sizeof(float));
    return v.croppedDepthMats[0][i];
}

ObstacleDetectionResult DepthCamera::retrieveObstacleDetectionResult() {
    DepthCameraVars& v = *vars;
    ObstacleDetectionResult& r = v.obstacleResult;
    if (v.obstacleDetector == nullptr) {
        camera::reportNotStarted();
        // A stopped detector returns the stored result unchanged, holding whatever the last update
        // left in it.
        return r;
    }
    DeviceGuard guard(v.gpuIndex);
    // The current roll and canvasSide go with the detector's output into the stored result. The
    // update writes into the host arrays allocated at start.
    camera::updateResult(r, *v.obstacleDetector, v.roll, v.width, v.height, v.canvasSide);
    return r;
}

KAV_CAMERA_OBSTACLE_PARAMETERS(DepthCamera)

}  // namespace tovi
}  // namespace kav
