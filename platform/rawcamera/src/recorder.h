// Recording of an open source: the raw frames into a .kav file and, on
// request, the IMU samples into its <name>.imu sidecar, one group a frame.
#pragma once

#include <memory>
#include <vector>

#include "kav/imu_writer.h"
#include "kav/kav_writer.h"

namespace kav {
namespace tovi {

struct RecordingSource {
    PRODUCT_NAME product;
    const unsigned char* hardware;  // three bytes
    unsigned int serial;
    ImageSizeFPS size;  // one eye
    int channels;
    LENS_TYPE lens;
    StereoParameters raw;
    bool hasImu;
    imu::IMUParameters imuParameters;
};

class Recorder {
public:
    // Ends a running recording, then opens the files: 0, or the writers'
    // codes (9, 10, 11).
    int init(const char* path, bool withImu, COMPRESS_ALGORITHM algorithm, int quality, const RecordingSource& source);
    // 0, 9 no recording, 10 after a write failure (sticky).
    int record(const Mat<unsigned char>& frame, float timeCode, float exposure);
    // Samples arrived since the previous recorded frame.
    void addImuSamples(const std::vector<imu::IMUData>& samples);
    // 0, 9 no recording, or 10.
    int end();
    bool active() const { return kav != nullptr; }
    bool recordsImu() const { return imu != nullptr; }

private:
    std::unique_ptr<KavWriter> kav;
    std::unique_ptr<imu::IMUWriter> imu;
    std::vector<imu::IMUData> pendingImu;
    int nextIndex = 0;
    bool failed = false;
};

}  // namespace tovi
}  // namespace kav
