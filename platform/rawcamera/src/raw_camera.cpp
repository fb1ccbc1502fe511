/*
 * RawCamera fronts one source at a time: a synthetic camera picked by index from the current
 * settings, or a recorded .kav file with an optional IMU sidecar. All of its state lives in the
 * RawCameraVars it owns. open() always closes first, then copies size, channels, calibration,
 * identity and IMU parameters from the source and sets up Rectification; a failure at that point
 * closes again, so the camera is left closed. grab() fetches a frame along with the IMU samples
 * due with it, hands those samples to both the IMU channel and the recorder, and can replace the
 * frame with its rectified pair. Setters go through a live-only or a replay-only check, and
 * record() writes the raw frame of each grab at most once.
 */
#include "kav/raw_camera.h"

#include <cmath>
#include <iostream>
#include <new>

#include "imu_storage.h"
#include "raw_camera_vars.h"
#include "settings.h"
#include "synthetic_state.h"

namespace kav {
namespace tovi {

namespace {

// grab(true): the pair rectified with this camera's maps replaces the raw
// frame. False when the generator cannot be set up.
bool rectifyFrame(RawCameraVars* v) {
    Rectification& r = v->rectification;
    // A synthetic frame is rendered on first use, and execute below reads the pixels of v->frame,
    // so they must exist before the call.
    v->materialise();
    // The generator is built at the first rectified grab and kept until close() resets it. Asking
    // for the maps here makes Rectification compute them if nothing has asked before.
    if (!v->rectifier) {
        std::unique_ptr<StereoViewGenerator> generator(
            new StereoViewGenerator(v->size.width, v->size.height, v->channels));
        // On failure the local unique_ptr drops the generator and v->rectifier stays empty, so the
        // next rectified grab tries again.
        if (!generator->init(r.map(0), r.map(1), r.map(2), r.map(3))) return false;
        v->rectifier = std::move(generator);
    }
    if (!v->rectifier->execute(v->frame, true, false)) return false;
    // Only v->frame is replaced; v->rawFrame keeps the unrectified grab that record() writes.
    v->frame = v->rectifier->retrieveImage(SIDE_BOTH);
    return v->frame.data != nullptr;
}

// Reads the record as sizeof(imu::IMUParameters) / sizeof(float) consecutive floats starting at
// gyro_offset. A single NaN or infinity anywhere rejects the whole record.
bool finiteRecord(const imu::IMUParameters& p) {
    const float* f = &p.gyro_offset[0];
    for (size_t i = 0; i < sizeof(imu::IMUParameters) / sizeof(float); ++i)
        if (!std::isfinite(f[i])) return false;
    return true;
}

}  // namespace

void RawCameraVars::pumpImu() {
    if (source != Source::synthetic || !synthetic->hasImu()) return;
    // Samples are made while the stream runs; the camera drops them
    // otherwise.
    std::vector<imu::IMUData> samples = synthetic->takeImuSamples();
    // Samples are always taken from the synthetic camera, even when they are then dropped here.
    // This keeps a later start from delivering a backlog built up while the stream was stopped.
    if (!imu.running || samples.empty()) return;
    // The recorder gets its copy first because deliver() receives the vector by move.
    recorder.addImuSamples(samples);
    imu.deliver(std::move(samples));
}

// Rendering happens only when a grab has left a frame; an empty frame has nothing to draw.
void RawCameraVars::materialise() {
    if (source == Source::synthetic && frame.data != nullptr) synthetic->render();
}

// Precedence: temporary parameters set through setIMUParametersToTemp, then the stored record
// (synthetic sources only, read from file on every call), then the factory record. A recording
// therefore reports its sidecar's parameters, or a zeroed record when it has no sidecar.
imu::IMUParameters RawCameraVars::currentImuParameters() const {
    if (haveTempImuParameters) return tempImuParameters;
    imu::IMUParameters stored{};
    if (source == Source::synthetic && loadStoredImuParameters(serial, &stored)) return stored;
    return factoryImuParameters;
}

RawCamera::RawCamera() : vars(new RawCameraVars) {}

// close() ends any active recording and frees the Rectification's managed Q before the state is
// deleted.
RawCamera::~RawCamera() {
    close();
    delete vars;
}

int RawCamera::open(RESOLUTION_FPS_MODE mode, int index, bool /*flag*/) {
    close();
    RawCameraVars& v = *vars;
    const SyntheticSettings settings = currentSyntheticSettings();
    // The index selects an entry of the settings' camera list, so it is valid only when it falls
    // between 0 and cameras.size() - 1.
    if (index < 0 || size_t(index) >= settings.cameras.size()) return RESULT_CODE_INVALID_CAMERA;
    const int model = settings.cameras[size_t(index)];
    const std::vector<RESOLUTION_FPS_MODE> modes = cameraModelModes(model).modes;
    bool offered = false;
    // The mode is accepted only when the model lists it; an empty list rejects every mode.
    for (RESOLUTION_FPS_MODE m : modes) offered = offered || m == mode;
    if (!offered) return RESULT_CODE_INVALID_RESOLUTION_MODE;

    std::unique_ptr<SyntheticCamera> camera(new SyntheticCamera);
    int result = camera->open(mode, index, model, settings);
    // close() already reset the state, so on this return nothing has changed and the local
    // unique_ptr frees the camera.
    if (result != RESULT_CODE_OK) return result;
    v.size = camera->size();
    v.channels = camera->channels();
    v.raw = camera->rawParameters();
    v.lens = camera->lensType();
    // setUp only keeps the raw block and allocates Q; the maps wait until something asks for them.
    result = v.rectification.setUp(v.size.width, v.size.height, v.raw, v.lens);
    // Size and calibration are already written at this point, so close() wipes them again; source
    // is still none, so open() reports false.
    if (result != RESULT_CODE_OK) {
        close();
        return result;
    }
    v.serial = camera->serial();
    v.product = camera->product();
    v.hardware[0] = 3;
    v.hardware[1] = 0;
    v.hardware[2] = 0;
    v.imuSupported = camera->hasImu();
    v.factoryImuParameters = camera->factoryImuParameters();
    // The source is set last, so open() becomes true only once every field has been filled.
    v.synthetic = std::move(camera);
    v.source = RawCameraVars::Source::synthetic;
    // This must follow the source assignment: currentImuParameters() reads the stored record only
    // when the source is synthetic.
    v.imu.setParameters(v.currentImuParameters());
    return RESULT_CODE_OK;
}

int RawCamera::open(const char* path) {
    close();
    RawCameraVars& v = *vars;
    // A null or empty path is rejected before any reader is created.
    if (path == nullptr || path[0] == '\0') return RESULT_CODE_OPEN_FILE_FAILED;
    std::unique_ptr<ReplaySource> replay(new ReplaySource);
    int result = replay->open(path);
    if (result != RESULT_CODE_OK) return result;
    KavReader& reader = replay->reader;
    v.size = reader.getImageSizeFPS();
    v.channels = reader.getImageChannel();
    v.raw = reader.getStereoParameters();
    v.lens = reader.getLensType();
    result = v.rectification.setUp(v.size.width, v.size.height, v.raw, v.lens);
    if (result != RESULT_CODE_OK) {
        close();
        return result;
    }
    v.serial = reader.getSerialNumber();
    v.product = reader.getProductName();
    const unsigned char* hw = reader.getHardwareVersionArray();
    // The hardware version is copied byte for byte from the recording, whereas a synthetic source
    // gets the fixed bytes set in the other open().
    for (int i = 0; i < 3; ++i) v.hardware[i] = hw[i];
    v.imuSupported = replay->hasImu;
    if (replay->hasImu) {
        v.factoryImuParameters = replay->imuReader.getIMUParameters();
        // A recording's stream runs from open: levelled obstacle detection
        // on a recording does not start the IMU.
        v.imu.running = true;
    }
    v.replay = std::move(replay);
    v.source = RawCameraVars::Source::replay;
    // With source set to replay, the stored record is skipped, so the channel gets the sidecar's
    // parameters or a zeroed record.
    v.imu.setParameters(v.currentImuParameters());
    return RESULT_CODE_OK;
}

void RawCamera::close() {
    RawCameraVars& v = *vars;
    // Ending the recording first lets its writers close while the source that fed them still
    // exists.
    if (v.recorder.active()) v.recorder.end();
    // The generator is dropped so the next open builds one on its own maps and size.
    v.rectifier.reset();
    v.rawFrame = emptyMat<unsigned char>();
    v.rectification.release();
    // Both readers are ended explicitly before the replay source is destroyed.
    if (v.replay) {
        v.replay->reader.end();
        v.replay->imuReader.end();
    }
    v.replay.reset();
    v.synthetic.reset();
    v.imu.running = false;
    v.imu.reset();
    // The data type goes back to raw so the next open starts from the default. Calling close() on
    // an already closed camera only resets the fields again.
    v.imu.setDataType(imu::IMU_DATA_TYPE_RAW);
    v.source = RawCameraVars::Source::none;
    v.size = ImageSizeFPS{0, 0, 0.0f};
    v.channels = 0;
    v.raw = StereoParameters{};
    v.lens = LENS_TYPE_NORMAL;
    v.serial = 0;
    v.product = PRODUCT_NAME(-1);
    v.hardware[0] = v.hardware[1] = v.hardware[2] = 0;
    v.frame = emptyMat<unsigned char>();
    v.timeCode = 0.0f;
    v.frameExposure = 0.0f;
    v.grabbedFrames = 0;
    v.recordedGrab = 0;
    v.imuSupported = false;
    v.haveTempImuParameters = false;
    v.tempImuParameters = imu::IMUParameters{};
    v.factoryImuParameters = imu::IMUParameters{};
}

bool RawCamera::isOpened() { return vars->open(); }

int RawCamera::grab(bool rectify) {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    // A frame whose buffers cannot be had, before anything changes.
    if (takeGrabThrow()) throw std::bad_alloc();
    Mat<unsigned char> frame = emptyMat<unsigned char>();
    int result = RESULT_CODE_OK;
    if (v.source == RawCameraVars::Source::replay) {
        std::vector<imu::IMUData> samples;
        // The samples of groups recorded up to the frame just read arrive even when reading that
        // frame fails, and they are delivered only while the stream runs.
        result = v.replay->grab(&frame, &samples);
        if (v.imu.running && !samples.empty()) {
            v.recorder.addImuSamples(samples);
            v.imu.deliver(std::move(samples));
        }
        // Time code and exposure change only on a successful read, so a failure keeps the previous
        // values.
        if (result == RESULT_CODE_OK) {
            v.timeCode = v.replay->reader.getCurrentFrameTimeCode();
            v.frameExposure = v.replay->reader.getCurrentFrameExposureTime();
        }
    } else {
        float timeCode = 0.0f;
        result = v.synthetic->grab(&frame, &timeCode);
        // IMU samples are pumped whether or not the frame came through.
        v.pumpImu();
        if (result != RESULT_CODE_OK) return result;  // 7: the last frame stays
        v.timeCode = timeCode;
        v.frameExposure = v.synthetic->frameExposure();
    }
    // This point is reached only by a failed replay read; both frames are cleared.
    if (result != RESULT_CODE_OK) {
        // A damaged or missing frame leaves no stale picture behind.
        v.frame = v.rawFrame = emptyMat<unsigned char>();
        return result;
    }
    v.frame = frame;
    v.rawFrame = frame;
    // Counting successful grabs is what lets record() write this frame exactly once.
    ++v.grabbedFrames;
    if (rectify && !rectifyFrame(&v)) {
        std::cerr << "rawcamera: the frame cannot be rectified" << std::endl;
        // With frame empty, record() refuses this grab even though rawFrame and grabbedFrames
        // still hold it.
        v.frame = emptyMat<unsigned char>();
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    }
    return RESULT_CODE_OK;
}

Mat<unsigned char> RawCamera::retrieveImage(SIDE side) {
    RawCameraVars& v = *vars;
    // Only the side-by-side pair is offered; asking for any single side gets an empty Mat.
    if (!v.open() || side != SIDE_BOTH) return emptyMat<unsigned char>();
    // A synthetic frame is drawn here when it has not been rendered yet.
    v.materialise();
    return v.frame;
}

ImageSizeFPS RawCamera::getImageSizeFPS() {
    ImageSizeFPS size = vars->size;
    const FaultSettings faults = currentFaults();
    // The fault override applies only to an open camera with a positive reportedWidth, and then
    // replaces width and height together. For example, reportedWidth 640 with reportedHeight 0
    // reports 640 by 0, while fps keeps the source's value.
    if (vars->open() && faults.reportedWidth > 0) {
        size.width = faults.reportedWidth;
        size.height = faults.reportedHeight;
    }
    return size;
}

int RawCamera::getImageChannel() { return vars->channels; }

StereoParameters RawCamera::getStereoParameters(bool rectified) {
    RawCameraVars& v = *vars;
    if (!v.open()) return StereoParameters{};
    // Asking for the rectified block triggers the one-time computation of all the maps.
    return rectified ? v.rectification.rectifiedBlock() : v.raw;
}

LENS_TYPE RawCamera::getLensType() { return vars->lens; }

int RawCamera::getRectifyMap(float** leftX, float** leftY, float** rightX, float** rightY, float** Q) {
    RawCameraVars& v = *vars;
    const bool ready = v.open() && v.rectification.ready();
    const FaultSettings faults = currentFaults();
    const bool maps = ready && !faults.mapsMissing, q = ready && !faults.qMissing;
    // All five entries are evaluated before any copy, so the maps are computed even when the
    // caller passes null for every map pointer.
    float* const out[5] = {maps ? v.rectification.map(0) : nullptr, maps ? v.rectification.map(1) : nullptr,
                           maps ? v.rectification.map(2) : nullptr, maps ? v.rectification.map(3) : nullptr,
                           q ? v.rectification.matrixQ() : nullptr};
    float** const to[5] = {leftX, leftY, rightX, rightY, Q};
    // Every non-null destination is written, with null when the camera is not ready or a fault
    // withholds that output; null destinations are skipped.
    for (int i = 0; i < 5; ++i)
        if (to[i] != nullptr) *to[i] = out[i];
    // Withheld maps or Q still return OK when the camera is ready; only a missing setup returns
    // the not-open code.
    return ready ? RESULT_CODE_OK : RESULT_CODE_CAMERA_NOT_OPEN;
}

std::vector<int> RawCamera::getAvailableCameraNames() { return currentSyntheticSettings().cameras; }

int RawCamera::rescanAvailableCameraNames() { return rescanSettings(); }

// A closed camera reports time code 0.
float RawCamera::getCurrentFrameTimeCode() { return vars->open() ? vars->timeCode : 0.0f; }

// ---- exposure ----------------------------------------------------------------

namespace {

// Live-only setters: 3 closed, 2 on a recording.
int liveSetterCheck(const RawCameraVars& v) {
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    if (v.source != RawCameraVars::Source::synthetic) return RESULT_CODE_INVALID_CAMERA;
    return RESULT_CODE_OK;
}

}  // namespace

int RawCamera::setExposureTime(float milliseconds) {
    const int check = liveSetterCheck(*vars);
    if (check != RESULT_CODE_OK) return check;
    // The synthetic camera's own code is returned unchanged, so its range checks decide.
    return vars->synthetic->setExposure(milliseconds);
}

float RawCamera::getExposureTime() {
    RawCameraVars& v = *vars;
    // None of these getters checks open(); a closed camera falls through to 0 because its source
    // is none.
    if (v.source == RawCameraVars::Source::synthetic) return v.synthetic->exposure();
    // A recording reports the exposure stored with the last frame grabbed successfully.
    if (v.source == RawCameraVars::Source::replay) return v.frameExposure;
    return 0.0f;
}

float RawCamera::getMinExposureTime() {
    RawCameraVars& v = *vars;
    if (v.source == RawCameraVars::Source::synthetic) return v.synthetic->minExposure();
    // A recording reports the synthetic camera's fixed minimum.
    if (v.source == RawCameraVars::Source::replay) return SyntheticState::kMinExposure;
    return 0.0f;
}

// A recording reports the synthetic camera's range for its frame rate, so
// programs that divide by the maximum never divide by zero.
float RawCamera::getMaxExposureTime() {
    RawCameraVars& v = *vars;
    if (v.source == RawCameraVars::Source::synthetic) return v.synthetic->maxExposure();
    // For example, a recording at 30 fps reports 1000 / 30 = 33.3 ms; an fps of 0 or less reports
    // 0.
    if (v.source == RawCameraVars::Source::replay && v.size.fps > 0) return 1000.0f / v.size.fps;
    return 0.0f;
}

int RawCamera::useAutoExposure(bool enable) {
    const int check = liveSetterCheck(*vars);
    if (check != RESULT_CODE_OK) return check;
    return vars->synthetic->setAutoExposure(enable);
}

int RawCamera::setAutoExposureMode(AUTO_EXPOSURE_MODE mode) {
    const int check = liveSetterCheck(*vars);
    if (check != RESULT_CODE_OK) return check;
    vars->synthetic->autoExposureMode = mode;
    return RESULT_CODE_OK;
}

int RawCamera::setAutoExposureThreshold(float low, float high) {
    const int check = liveSetterCheck(*vars);
    if (check != RESULT_CODE_OK) return check;
    vars->synthetic->autoExposureThreshold[0] = low;
    vars->synthetic->autoExposureThreshold[1] = high;
    return RESULT_CODE_OK;
}

int RawCamera::setAutoExposureROI(int x, int y, int width, int height) {
    const int check = liveSetterCheck(*vars);
    if (check != RESULT_CODE_OK) return check;
    int* roi = vars->synthetic->autoExposureRoi;
    roi[0] = x;
    roi[1] = y;
    roi[2] = width;
    roi[3] = height;
    return RESULT_CODE_OK;
}

// ---- IMU -------------------------------------------------------------------

int RawCamera::startRetrieveIMU(imu::IMU_ACCEL_RANGE accelRange, imu::IMU_GYRO_RANGE gyroRange) {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    // Both ranges must lie between 0 and 3, and an open camera without an IMU is rejected the same
    // way.
    if (!v.imuSupported || accelRange < 0 || accelRange > 3 || gyroRange < 0 || gyroRange > 3)
        return RESULT_CODE_INVALID_IMU;
    // A recording's samples come from its sidecar, so starting only sets the flag and never
    // triggers the start-failure hook.
    if (v.source == RawCameraVars::Source::replay) {
        v.imu.running = true;
        return RESULT_CODE_OK;
    }
    if (takeImuStartFailure()) return RESULT_CODE_INVALID_IMU;
    // The synthetic stream starts only when it is not already running, so a repeated start does
    // not restart it; the imuStopAfter fault travels with the start.
    if (!v.imu.running) v.synthetic->startImu(currentFaults().imuStopAfter);
    v.imu.running = true;
    return RESULT_CODE_OK;
}

bool RawCamera::stopRetrieveIMU() {
    RawCameraVars& v = *vars;
    if (!v.open() || !v.imuSupported) return false;
    // Only a synthetic stream is stopped at its source; a recording just stops delivering.
    // Resetting the channel discards samples not yet retrieved.
    if (v.source == RawCameraVars::Source::synthetic) v.synthetic->stopImu();
    v.imu.running = false;
    v.imu.reset();
    return true;
}

bool RawCamera::isRetrievingIMU() { return vars->open() && vars->imu.running; }

bool RawCamera::isIMUSupported() { return vars->open() && vars->imuSupported; }

int RawCamera::setIMUDataType(imu::IMU_DATA_TYPE type) {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    // Only the raw type and the two quaternion types are accepted.
    if (type != imu::IMU_DATA_TYPE_RAW && type != imu::IMU_DATA_TYPE_QUATERNION_6AXIS &&
        type != imu::IMU_DATA_TYPE_QUATERNION_9AXIS)
        return RESULT_CODE_INVALID_IMU_DATA_TYPE;
    v.imu.setDataType(type);
    return RESULT_CODE_OK;
}

int RawCamera::setIMUDataRetrieveMode(imu::IMU_DATA_RETRIEVE_MODE mode) {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    // Only the new-data mode is accepted; any other mode returns the invalid data type code.
    return mode == imu::IMU_DATA_RETRIEVE_MODE_NEW_DATA ? int(RESULT_CODE_OK) : int(RESULT_CODE_INVALID_IMU_DATA_TYPE);
}

int RawCamera::setIMUSamplingRate(int hertz) {
    const int check = liveSetterCheck(*vars);
    if (check != RESULT_CODE_OK) return check;
    // Rates must lie between 1 and 1000 Hz; the synthetic camera may still refuse a rate inside
    // that range.
    if (hertz < 1 || hertz > 1000) return RESULT_CODE_INVALID_IMU_SAMPLING_RATE;
    return vars->synthetic->setImuRate(hertz);
}

std::vector<imu::IMUData> RawCamera::retrieveIMUDataCopy() {
    RawCameraVars& v = *vars;
    if (!v.open()) return {};
    // Pumping first includes the synthetic samples due by now.
    v.pumpImu();
    return v.imu.copy();
}

std::vector<imu::IMUData> RawCamera::retrieveIMUData() {
    RawCameraVars& v = *vars;
    if (!v.open()) return {};
    v.pumpImu();
    return v.imu.takeNew();
}

imu::IMUParameters RawCamera::getIMUParameters() {
    RawCameraVars& v = *vars;
    if (!v.open()) return imu::IMUParameters{};
    return v.currentImuParameters();
}

bool RawCamera::setIMUParametersToTemp(imu::IMUParameters parameters) {
    RawCameraVars& v = *vars;
    // A record containing any non-finite value is refused, as is any record on a closed camera or
    // one without an IMU.
    if (!v.open() || !v.imuSupported || !finiteRecord(parameters)) return false;
    // This one-shot fault hook refuses the call without changing anything.
    if (takeTempFailure()) return false;
    v.tempImuParameters = parameters;
    v.haveTempImuParameters = true;
    // The channel takes the new parameters at once, and they outrank the stored and factory
    // records until close().
    v.imu.setParameters(parameters);
    return true;
}

bool RawCamera::overrideParametersToStorage() {
    RawCameraVars& v = *vars;
    // A synthetic source implies an open camera, so no separate open() check is needed; recordings
    // are never stored.
    if (v.source != RawCameraVars::Source::synthetic || !v.imuSupported) return false;
    if (takeStoreFailure()) return false;
    // The value stored is whatever currentImuParameters() yields, so temporary parameters become
    // the stored record for this serial.
    return storeImuParameters(v.serial, v.currentImuParameters());
}

// ---- recording ---------------------------------------------------------------

int RawCamera::initRecording(const char* path, bool withImu, COMPRESS_ALGORITHM algorithm, int quality) {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    // currentImuParameters() is used so temporary parameters, not only the factory ones, go into
    // the sidecar.
    const RecordingSource source{v.product,  v.hardware, v.serial,           v.size,
                                 v.channels, v.lens,     v.raw,              v.imuSupported,
                                 v.currentImuParameters()};
    return v.recorder.init(path, withImu, algorithm, quality, source);
}

int RawCamera::record() {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    if (!v.recorder.active()) return RESULT_CODE_OPEN_FILE_FAILED;
    // Writing is refused when no successful grab has happened since the last write, or when the
    // frame is empty. For example, grab then record gives recordedGrab 1; a second record returns
    // the not-a-new-frame code until the next grab.
    if (v.grabbedFrames == v.recordedGrab || v.frame.data == nullptr) return RESULT_CODE_NOT_A_NEW_FRAME;
    // Pumping first makes samples due by now part of this frame's IMU group.
    v.pumpImu();
    v.materialise();
    const int result = v.recorder.record(v.rawFrame, v.timeCode, v.frameExposure);
    // The grab is marked as written only when the write succeeds.
    if (result == RESULT_CODE_OK) v.recordedGrab = v.grabbedFrames;
    return result;
}

int RawCamera::endRecording() {
    RawCameraVars& v = *vars;
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    return v.recorder.end();
}

// ---- replay positions ----------------------------------------------------------

namespace {

// Replay-only operations: 3 closed, 2 on a live camera.
int replayCheck(const RawCameraVars& v) {
    if (!v.open()) return RESULT_CODE_CAMERA_NOT_OPEN;
    if (v.source != RawCameraVars::Source::replay) return RESULT_CODE_INVALID_CAMERA;
    return RESULT_CODE_OK;
}

}  // namespace

int RawCamera::setTargetKavPosition(int index) {
    RawCameraVars& v = *vars;
    const int check = replayCheck(v);
    if (check != RESULT_CODE_OK) return check;
    // On success, the replay source also repositions its IMU reader, and the channel is cleared so
    // samples from the old position are not delivered.
    const int result = v.replay->setTargetKavPosition(index);
    if (result == RESULT_CODE_OK) v.imu.reset();
    return result;
}

int RawCamera::setCurrentKavPosition(int index) {
    RawCameraVars& v = *vars;
    const int check = replayCheck(v);
    if (check != RESULT_CODE_OK) return check;
    const int result = v.replay->setCurrentKavPosition(index);
    if (result == RESULT_CODE_OK) v.imu.reset();
    return result;
}

int RawCamera::getTargetKavPosition() {
    RawCameraVars& v = *vars;
    // A live camera reports target 0, current -1 and 0 frames.
    if (v.source == RawCameraVars::Source::replay) return v.replay->reader.getTargetKavPosition();
    return 0;
}

int RawCamera::getCurrentKavPosition() {
    RawCameraVars& v = *vars;
    if (v.source == RawCameraVars::Source::replay) return v.replay->reader.getCurrentKavPosition();
    return -1;
}

int RawCamera::getKavNumberOfFrames() {
    RawCameraVars& v = *vars;
    if (v.source == RawCameraVars::Source::replay) return v.replay->reader.getKavNumberOfFrames();
    return 0;
}

// ---- identity ------------------------------------------------------------------

unsigned int RawCamera::getSerialNumber() { return vars->serial; }

std::string RawCamera::getHardwareVersion() {
    RawCameraVars& v = *vars;
    if (!v.open()) return std::string();
    // The three hardware bytes are joined as "a.b.c"; a closed camera gives an empty string.
    return std::to_string(v.hardware[0]) + "." + std::to_string(v.hardware[1]) + "." + std::to_string(v.hardware[2]);
}

PRODUCT_NAME RawCamera::getProductName() { return vars->product; }

std::string RawCamera::getSDKVersion() { return KAV_RAWCAMERA_VERSION; }

}  // namespace tovi
}  // namespace kav
