// The IMU side of one open source: the running flag, the data type, the
// ring of the newest samples, the samples not yet taken by retrieveIMUData,
// and the attitude fusion that fills the quaternions.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "kav/camera_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

class AttitudeFusion;

class ImuChannel {
public:
    static constexpr size_t kRingSize = 1024;

    ImuChannel();
    ~ImuChannel();

    // Empties ring and pending samples and restarts the fusion.
    void reset();
    // Takes raw samples (accelerometer, gyroscope, magnetometer and time
    // set); fills the quaternions the data type asks for.
    void deliver(std::vector<imu::IMUData> samples);
    std::vector<imu::IMUData> copy() const;
    std::vector<imu::IMUData> takeNew();

    void setDataType(imu::IMU_DATA_TYPE type);
    // The record the fusion corrects samples with.
    void setParameters(const imu::IMUParameters& parameters);

    bool running = false;

private:
    imu::IMU_DATA_TYPE type = imu::IMU_DATA_TYPE_RAW;
    std::deque<imu::IMUData> ring;
    std::deque<imu::IMUData> fresh;
    std::unique_ptr<AttitudeFusion> fusion;
};

}  // namespace tovi
}  // namespace kav
