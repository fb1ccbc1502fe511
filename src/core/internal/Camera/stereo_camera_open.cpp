// StereoCamera: construction, opening (maps and Q from the camera library,
// generators), closing and the change of work mode.
#include <cstdio>

#include "Camera/stereo_camera_vars.h"
#include "kav/cuda_functions.h"

namespace kav {
namespace tovi {

namespace {

// Prints the reason and hands back the given code unchanged.
RESULT_CODE openFailed(RESULT_CODE code, const char* why) {
    std::fprintf(stderr, "StereoCamera open failed: %s\n", why);
    std::fflush(stderr);
    return code;
}

}  // namespace

StereoCamera::StereoCamera() : vars(new StereoCameraVars()) {}

StereoCamera::~StereoCamera() {
    close();
    delete vars;
}

// Closing first, as the GPU camera does: a detector or buffers of an earlier
// size must never see the new frames. An opening that cannot complete
// leaves the object closed.
RESULT_CODE StereoCamera::open(RESOLUTION_FPS_MODE mode, int cameraIndex, WORK_MODE workMode, bool flag) {
    close();
    const RESULT_CODE opened = static_cast<RESULT_CODE>(vars->camera.open(mode, cameraIndex, flag));
    if (opened != RESULT_CODE_OK) return opened;
    // Opened is set before init; any init failure goes through close, so the object ends closed.
    vars->opened.store(true, std::memory_order_release);
    const RESULT_CODE ready = vars->init(workMode);
    if (ready != RESULT_CODE_OK) close();
    return ready;
}

RESULT_CODE StereoCamera::open(const char* path, WORK_MODE workMode) {
    close();
    // Unlike the GPU camera, a file failure returns the raw camera's own code.
    const RESULT_CODE opened = static_cast<RESULT_CODE>(vars->camera.open(path));
    if (opened != RESULT_CODE_OK) return opened;
    vars->opened.store(true, std::memory_order_release);
    const RESULT_CODE ready = vars->init(workMode);
    if (ready != RESULT_CODE_OK) close();
    return ready;
}

RESULT_CODE StereoCameraVars::init(WORK_MODE mode) {
    channels = camera.getImageChannel();
    const ImageSizeFPS size = camera.getImageSizeFPS();
    width = size.width;
    height = size.height;
    workMode = mode;
    disparityRange = camera::disparityRange(mode);
    // The maps and Q come ready from the camera library; all five pointers must be non-null.
    camera.getRectifyMap(&maps[0], &maps[1], &maps[2], &maps[3], &Q);
    if (maps[0] == nullptr || maps[1] == nullptr || maps[2] == nullptr || maps[3] == nullptr || Q == nullptr)
        return openFailed(RESULT_CODE_INVALID_CAMERA, "the camera gave no rectification maps or Q");
    // Copies the 16 floats of Q into QCopy, which the depth generator gets below and
    // changeWorkMode reuses.
    if (!CudaFunctions::download(Q, QCopy, 16 * sizeof(float)))
        return openFailed(RESULT_CODE_INVALID_GPU, "Q could not be copied");
    // Point-cloud copy sized for this opening.
    if (!camera::allocateSaveCopy(save, width, height))
        return openFailed(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, "not enough memory for the point cloud copy");
    blocks.raw = camera.getStereoParameters(false);
    // Both raw and rectified parameters come from the camera, and the flipped blocks are derived
    // after them.
    blocks.rectified = camera.getStereoParameters(true);
    setFlippedStereoParameters();

    // The old view generator goes before one of the new size is built.
    camera::deleteEngine(viewGenerator);
    viewGenerator = new StereoViewGenerator(width, height, channels);
    if (!viewGenerator->init(maps[0], maps[1], maps[2], maps[3]))
        return openFailed(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, "not enough memory for the view generator");
    camera::deleteEngine(depthGenerator);
    // The CPU depth generator takes no median size.
    depthGenerator = new DepthGenerator(width, height, channels, matcher, workMode);
    depthGenerator->init();
    depthGenerator->setMatrixQ(QCopy, blocks.rectified.unit);
    return RESULT_CODE_OK;
}

void StereoCameraVars::setFlippedStereoParameters() { camera::setFlippedBlocks(blocks, width, height); }

void StereoCamera::close() {
    StereoCameraVars& v = *vars;
    v.opened.store(false, std::memory_order_release);
    camera::waitWhileSet(v.grabbing);
    camera::waitWhileSet(v.save.running);
    // Detection is released before the camera and generators whose outputs it reads.
    v.releaseObstacle();
    v.camera.close();
    camera::deleteEngine(v.viewGenerator);
    camera::deleteEngine(v.depthGenerator);
    camera::releaseSave(v.save);
    // Only the pointers are cleared here, after the camera has closed.
    for (float*& map : v.maps) map = nullptr;
    v.Q = nullptr;
    v.obstacle.store(false, std::memory_order_release);
    v.roll = 0.0;
    v.width = v.height = v.channels = 0;
}

RESULT_CODE StereoCamera::changeWorkMode(WORK_MODE workMode) {
    StereoCameraVars& v = *vars;
    if (!v.opened.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "StereoCamera is not opened.\n");
        std::fflush(stderr);
        return RESULT_CODE_INVALID_CAMERA;
    }
    // Waits for a running grab before the depth generator is replaced.
    camera::waitWhileSet(v.grabbing);
    v.workMode = workMode;
    v.disparityRange = camera::disparityRange(workMode);
    // The distance limit is kept across the rebuild; no memory check is made for the CPU
    // generator.
    const float maxDistance = v.depthGenerator->getDistanceMaxValue();
    camera::deleteEngine(v.depthGenerator);
    v.depthGenerator = new DepthGenerator(v.width, v.height, v.channels, v.matcher, workMode);
    v.depthGenerator->init();
    v.depthGenerator->setMatrixQ(v.QCopy, v.blocks.rectified.unit);
    v.depthGenerator->setDistanceMaxValue(maxDistance);
    // A running detection starts again with the same settings and the new
    // disparity range.
    if (v.obstacleDetector != nullptr) return startObstacleDetection(v.useImu, v.nineAxis);
    return RESULT_CODE_OK;
}

}  // namespace tovi
}  // namespace kav
