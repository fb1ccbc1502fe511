// DepthCamera: construction, opening (GPU choice, maps and Q, generators,
// memory check), closing and the change of work mode.
#include <cstdint>
#include <cstdio>
#include <limits>

#include "Camera/depth_camera_vars.h"
#include "kav/pre_calibration.h"

namespace kav {
namespace tovi {

namespace {

// Median size passed as the last constructor argument of every DepthGeneratorCUDA built here, both
// in init_objects and in changeWorkMode, so both builds keep the same filter.
constexpr int kMedianSize = 3;

// Turns an unsigned byte count into int64_t, clamping at INT64_MAX: on a 64-bit size_t any count
// above 2^63-1 becomes INT64_MAX, and addSaturating then keeps the total at INT64_MAX so no memory
// check can pass.
int64_t toBytes(size_t n) {
    return n > static_cast<size_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(n);
}

// Bytes to megabytes by dividing by 1024 twice, e.g. 2097152 bytes gives 2.0; a negative byte
// count gives a negative result.
float megabytes(int64_t bytes) { return static_cast<float>(bytes) * (1.0f / 1024.0f) * (1.0f / 1024.0f); }

}  // namespace

DepthCamera::DepthCamera() : vars(new DepthCameraVars()) {}

// close() runs before the delete because it works through vars.
DepthCamera::~DepthCamera() {
    close();
    delete vars;
}

RESULT_CODE DepthCamera::open(RESOLUTION_FPS_MODE mode, int cameraIndex, WORK_MODE workMode, int gpuIndex,
                              bool flag) {
    // Closing first releases the buffers, generators and GPU state of an earlier opening before
    // the raw camera is reopened with a possibly different size.
    close();
    // The raw camera's int result is read as a RESULT_CODE and, on failure, returned unchanged to
    // the caller.
    const RESULT_CODE opened = static_cast<RESULT_CODE>(vars->camera.open(mode, cameraIndex, flag));
    if (opened != RESULT_CODE_OK) {
        std::fprintf(stderr, "RawCamera open failed: camera #%d, resolution: %s\n", cameraIndex,
                     resolutionFpsModeName(mode));
        std::fflush(stderr);
        // Closes the raw camera again after a failed open, then returns without touching the GPU.
        vars->camera.close();
        return opened;
    }
    return vars->init(workMode, gpuIndex);
}

RESULT_CODE DepthCamera::open(const char* path, WORK_MODE workMode, int gpuIndex) {
    close();
    // Any nonzero result from the file open becomes RESULT_CODE_OPEN_FILE_FAILED; a null path
    // prints as an empty name.
    if (vars->camera.open(path) != 0) {
        std::fprintf(stderr, ".kav file: %s open failed.\n", path != nullptr ? path : "");
        std::fflush(stderr);
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    return vars->init(workMode, gpuIndex);
}

// Size and channel count are read first because every buffer, map and generator below is sized
// from them; the steps then run as GPU choice, allocation, map computation, upload and generator
// creation, each returning its own code on failure.
RESULT_CODE DepthCameraVars::init(WORK_MODE mode, int gpu) {
    channels = camera.getImageChannel();
    const ImageSizeFPS size = camera.getImageSizeFPS();
    width = size.width;
    height = size.height;
    workMode = mode;
    gpuIndex = gpu;
    // Only the unrectified parameters come from the camera; the rectified ones are computed below
    // by PreCalibration.
    blocks.raw = camera.getStereoParameters(false);

    if (!select_gpu()) {
        gpuStatus = false;
        std::fprintf(stderr, "select to use GPU: #%d failed.\n", gpuIndex);
        std::fflush(stderr);
        camera.close();
        return RESULT_CODE_INVALID_GPU;
    }
    gpuStatus = true;
    // The indexing is in range because select_gpu only succeeds when gpuIndex is below the sizes
    // of both deviceNames and deviceCores.
    std::printf("Select to use GPU: #%d %s, with CUDA cores: %d.\n", gpuIndex, deviceNames[gpuIndex].c_str(),
                deviceCores[gpuIndex]);
    std::fflush(stdout);

    // Keeps the chosen GPU current through allocation, upload and init_objects, so every device
    // buffer and generator lives on it; the caller's device comes back when the guard leaves
    // scope.
    DeviceGuard guard(gpuIndex);
    const RESULT_CODE allocated = init_vector();
    if (allocated != RESULT_CODE_OK) return allocated;

    // Fills the four host maps and the host Q and writes the rectified parameters into
    // blocks.rectified, from the raw parameters and the lens type; this needs the host buffers
    // init_vector allocated.
    PreCalibration::preCalibrationFromStereoParameter(&blocks.rectified, hostMaps[0], hostMaps[1], hostMaps[2],
                                                      hostMaps[3], hostQ, width, height, blocks.raw,
                                                      camera.getLensType());
    // One map holds one float per pixel, e.g. 1280 x 720 x 4 = 3,686,400 bytes.
    const size_t mapBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float);
    bool uploaded = upload_q();
    // The loop stops at the first failed upload because it also tests uploaded; Q is uploaded
    // before any map.
    for (int i = 0; i < 4 && uploaded; ++i) uploaded = CudaFunctions::upload(hostMaps[i], deviceMaps[i], mapBytes);
    if (!uploaded) {
        gpuStatus = false;
        std::fprintf(stderr, "DepthCamera: upload of the rectification maps and Q failed.\n");
        std::fflush(stderr);
        return RESULT_CODE_INVALID_GPU;
    }
    // Runs after blocks.rectified is set, since the flipped blocks are derived from it.
    setFlippedStereoParameters();
    return init_objects();
}

// Q is a 4 x 4 float matrix, 64 bytes.
bool DepthCameraVars::upload_q() { return CudaFunctions::upload(hostQ, deviceQ, 16 * sizeof(float)); }

bool DepthCameraVars::select_gpu() {
    deviceNames = CudaFunctions::getSupportedDevicesNames();
    deviceCores = CudaFunctions::getSupportedDevicesCUDACores();
    // -1 asks for the device with the most CUDA cores; any other negative index, or a negative
    // result of that choice, fails the check below.
    if (gpuIndex == -1) gpuIndex = CudaFunctions::getMostCUDACoresDeviceIndex();
    return gpuIndex >= 0 && static_cast<size_t>(gpuIndex) < deviceNames.size() &&
           static_cast<size_t>(gpuIndex) < deviceCores.size();
}

// Each registry frees its buffers, drops its entries, is deleted and set to null, so a second call
// does nothing; init_vector and close both rely on this.
void DepthCameraVars::release_registries() {
    if (hostRegistry != nullptr) {
        hostRegistry->deallocate_all();
        hostRegistry->clear_vector();
        delete hostRegistry;
        hostRegistry = nullptr;
    }
    if (deviceRegistry != nullptr) {
        deviceRegistry->deallocate_all();
        deviceRegistry->clear_vector();
        delete deviceRegistry;
        deviceRegistry = nullptr;
    }
}

RESULT_CODE DepthCameraVars::init_vector() {
    // Drops any registries of an earlier opening before new ones of the current size are made.
    release_registries();
    hostRegistry = new MatPointerVector_CPU();
    // Each entry records the address of a pointer field, so allocate_all writes the new buffer
    // into hostQ, hostMaps, deviceQ or deviceMaps: Q as 4 x 4 floats, each map as width x height
    // single-channel floats.
    hostRegistry->add_pointer(reinterpret_cast<void**>(&hostQ), 4, 4, 1, sizeof(float));
    for (float*& map : hostMaps) hostRegistry->add_pointer(reinterpret_cast<void**>(&map), width, height, 1, sizeof(float));
    deviceRegistry = new MatPointerVector_CUDA();
    deviceRegistry->add_pointer(reinterpret_cast<void**>(&deviceQ), 4, 4, 1, sizeof(float));
    for (float*& map : deviceMaps)
        deviceRegistry->add_pointer(reinterpret_cast<void**>(&map), width, height, 1, sizeof(float));
    // Host memory first: maps written through a null pointer must not happen.
    if (!hostRegistry->allocate_all() || !camera::allocateSaveCopy(save, width, height)) {
        gpuStatus = false;
        std::fprintf(stderr, "DepthCamera: not enough host memory for the rectification maps.\n");
        std::fflush(stderr);
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    }
    // A failed device allocation returns the same code as a host failure but prints nothing here.
    if (!deviceRegistry->allocate_all(false)) {
        gpuStatus = false;
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    }
    return RESULT_CODE_OK;
}

RESULT_CODE DepthCameraVars::init_objects() {
    // The old generator is disposed of before a new one is built for the current size, channels
    // and work mode.
    camera::deleteEngine(viewGenerator);
    viewGenerator = new StereoViewGenerator_CUDA(width, height, channels);
    camera::deleteEngine(depthGenerator);
    depthGenerator = new DepthGeneratorCUDA(width, height, channels, matcher, workMode, kMedianSize);
    disparityRange = camera::disparityRange(workMode);
    // The memory check runs before viewGenerator->init, so a shortage is found before the maps are
    // handed over.
    if (!is_enough_gpu_memory()) return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    if (!viewGenerator->init(deviceMaps[0], deviceMaps[1], deviceMaps[2], deviceMaps[3])) {
        gpuStatus = false;
        std::fprintf(stderr, "not enough GPU memory...\n");
        std::fflush(stderr);
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    }
    depthGenerator->init();
    depthGenerator->setMatrixQ(deviceQ, blocks.rectified.unit);
    // enginesReady and then opened are set last; with the release store, code that sees opened
    // through an acquire load also sees the generators and flags set above.
    enginesReady = true;
    opened.store(true, std::memory_order_release);
    return RESULT_CODE_OK;
}

// Sums the device registry and both generators' needs; it needs all three objects to exist.
bool DepthCameraVars::is_enough_gpu_memory() {
    if (deviceRegistry == nullptr || viewGenerator == nullptr || depthGenerator == nullptr) {
        std::fprintf(stderr, "DepthCamera not opened...\n");
        std::fflush(stderr);
        return false;
    }
    // Set true first so the result of this check alone decides gpuStatus: report_gpu_memory clears
    // it when the need does not fit.
    gpuStatus = true;
    int64_t needed = addSaturating(deviceRegistry->get_total_memory_size(), viewGenerator->get_total_memory_size());
    // The depth generator reports a size_t, so toBytes clamps it before the saturating sum.
    needed = addSaturating(needed, toBytes(depthGenerator->get_total_memory_size()));
    return report_gpu_memory("DepthCamera", needed);
}

bool DepthCameraVars::report_gpu_memory(const char* who, int64_t needed) {
    // Total and free memory are read for the printed lines only; the decision uses the later free
    // reading.
    const int64_t total = CudaFunctions::getTotalMemory();
    const int64_t free = CudaFunctions::getFreeMemory();
    std::printf("%s GPU memory using: %g MB\n", who, static_cast<double>(megabytes(needed)));
    std::printf("Total GPU memory: %g MB, Free: %g MB\n", static_cast<double>(megabytes(total)),
                static_cast<double>(megabytes(free)));
    std::fflush(stdout);
    const int64_t freeAgain = CudaFunctions::getFreeMemory();
    // A negative free reading fails, as does a need above it, e.g. 500 MB needed with 400 MB free;
    // a saturated INT64_MAX need never passes.
    if (freeAgain >= 0 && freeAgain >= needed) return true;
    std::fprintf(stderr, "not enough GPU memory...\n");
    std::fflush(stderr);
    gpuStatus = false;
    return false;
}

void DepthCameraVars::setFlippedStereoParameters() { camera::setFlippedBlocks(blocks, width, height); }

void DepthCamera::close() {
    DepthCameraVars& v = *vars;
    // Cleared first so new grabs and retrievals see the camera closed, then any running grab and
    // asynchronous save are waited for before anything is freed.
    v.opened.store(false, std::memory_order_release);
    camera::waitWhileSet(v.grabbing);
    camera::waitWhileSet(v.save.running);
    v.enginesReady = false;
    {
        // Device work and freeing happen on the camera's GPU; with gpuIndex -1 the guard does not
        // switch.
        DeviceGuard guard(v.gpuIndex);
        const bool onGpu = v.viewGenerator != nullptr || v.depthGenerator != nullptr || v.deviceRegistry != nullptr;
        // Synchronizes only when GPU objects exist, so queued work that uses these buffers
        // finishes before they are released.
        if (onGpu) CudaFunctions::deviceSynchronize();
        v.camera.close();
        camera::deleteEngine(v.viewGenerator);
        camera::deleteEngine(v.depthGenerator);
        camera::releaseSave(v.save);
        v.releaseObstacle();
        v.release_registries();
    }
    // Sizes and the region of interest go back to zero, so nothing sized for the closed opening
    // remains.
    v.roll = 0.0;
    v.width = v.height = 0;
    v.roiWidth = v.roiHeight = v.roiX = v.roiY = 0;
}

RESULT_CODE DepthCamera::changeWorkMode(WORK_MODE workMode) {
    DepthCameraVars& v = *vars;
    // Needs a completed opening, since the depth generator and deviceQ are reused below.
    if (!v.opened.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "DepthCamera is not opened.\n");
        std::fflush(stderr);
        return RESULT_CODE_INVALID_CAMERA;
    }
    // Waits for a running grab before the depth generator is replaced under it.
    camera::waitWhileSet(v.grabbing);
    DeviceGuard guard(v.gpuIndex);
    // Both flags stay false until the new generator has passed the memory check and been
    // initialised; a failed check returns with them false.
    v.gpuStatus = false;
    v.enginesReady = false;
    v.workMode = workMode;
    // The distance limit is read before the old generator goes and set on the new one below, so it
    // survives the change; only the depth generator is rebuilt, as size and maps are unchanged.
    const float maxDistance = v.depthGenerator->getDistanceMaxValue();
    camera::deleteEngine(v.depthGenerator);
    v.depthGenerator = new DepthGeneratorCUDA(v.width, v.height, v.channels, v.matcher, workMode, kMedianSize);
    if (!v.is_enough_gpu_memory()) return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    v.depthGenerator->init();
    v.depthGenerator->setMatrixQ(v.deviceQ, v.blocks.rectified.unit);
    v.depthGenerator->setDistanceMaxValue(maxDistance);
    v.gpuStatus = true;
    v.enginesReady = true;
    v.disparityRange = camera::disparityRange(workMode);
    // A running detection starts again with the same settings and the new
    // disparity range.
    if (v.obstacleDetector != nullptr) return startObstacleDetection(v.useImu, v.nineAxis);
    return RESULT_CODE_OK;
}

}  // namespace tovi
}  // namespace kav
