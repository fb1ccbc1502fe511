/*
 * Recorder turns grabbed raw frames into a .kav file through KavWriter and, when asked and the
 * source has an IMU, writes IMU groups to a sidecar through IMUWriter. init() opens both writers,
 * and addImuSamples() collects samples between frames. record() writes a frame, then writes the
 * collected samples as a group carrying the same frame index. Any write failure is sticky: further
 * records fail, and end() reports the failure even when both writers close cleanly.
 */
#include "recorder.h"

#include "kav/kav_format.h"
#include "replay_source.h"

namespace kav {
namespace tovi {

int Recorder::init(const char* path, bool withImu, COMPRESS_ALGORITHM algorithm, int quality,
                   const RecordingSource& source) {
    // A new init ends the running recording first and discards that result.
    if (active()) end();
    if (path == nullptr || path[0] == '\0') return RESULT_CODE_OPEN_FILE_FAILED;
    // The raw calibration, valid, without date; value -1.
    package::CalibrationData calibration{};
    stereoParametersToCalibrationData(&calibration, source.raw, 1, 0, 0, 0, -1.0f);
    unsigned char hardware[3] = {source.hardware[0], source.hardware[1], source.hardware[2]};
    std::unique_ptr<KavWriter> writer(new KavWriter(0, source.product, hardware, source.serial));
    int result = writer->init(path, source.size.width, source.size.height, source.channels, SIDE_BOTH,
                              source.size.fps, source.lens, calibration, algorithm, quality);
    // The previous recording is already ended and kav is not assigned, so active() stays false
    // after a failed open.
    if (result != RESULT_CODE_OK) return result;
    if (withImu && source.hasImu) {
        std::unique_ptr<imu::IMUWriter> imuWriter(
            new imu::IMUWriter(source.serial, source.product, hardware, source.imuParameters));
        result = imuWriter->init(imuSidecarPath(path).c_str());
        if (result != RESULT_CODE_OK) {
            // Closing the .kav writer here means a failed sidecar leaves no half-open recording.
            writer->end();
            return result;
        }
        imu = std::move(imuWriter);
    }
    kav = std::move(writer);
    pendingImu.clear();
    nextIndex = 0;
    failed = false;
    return RESULT_CODE_OK;
}

int Recorder::record(const Mat<unsigned char>& frame, float timeCode, float exposure) {
    if (!active()) return RESULT_CODE_OPEN_FILE_FAILED;
    if (failed) return RESULT_CODE_FILE_WRITE_FAILED;
    // Frame indices count successful writes from 0, not grabs, so they stay dense.
    const int index = nextIndex;
    int result = kav->record(frame.data, index, timeCode, exposure);
    // The samples since the previous recorded frame form this frame's group.
    if (result == RESULT_CODE_OK && imu && !pendingImu.empty()) result = imu->record(pendingImu, index);
    // Pending samples are dropped even when a write fails, since the recording takes nothing more.
    pendingImu.clear();
    if (result != RESULT_CODE_OK) {
        failed = true;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    ++nextIndex;
    return RESULT_CODE_OK;
}

void Recorder::addImuSamples(const std::vector<imu::IMUData>& samples) {
    // A failed recording takes no more groups: keep nothing for it.
    if (imu && !failed) pendingImu.insert(pendingImu.end(), samples.begin(), samples.end());
}

int Recorder::end() {
    if (!active()) return RESULT_CODE_OPEN_FILE_FAILED;
    int result = kav->end();
    if (imu && imu->end() != RESULT_CODE_OK) result = RESULT_CODE_FILE_WRITE_FAILED;
    // A sticky failure overrides a clean close, and the state is reset for the next init.
    if (failed) result = RESULT_CODE_FILE_WRITE_FAILED;
    kav.reset();
    imu.reset();
    pendingImu.clear();
    nextIndex = 0;
    failed = false;
    return result;
}

}  // namespace tovi
}  // namespace kav
