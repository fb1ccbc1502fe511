// Attitude quaternions for the samples: the fusion of the IMU utilities,
// fed samples corrected by the IMU record and turned from camera axes
// (x right, y down, z forward) into the fusion's z-up frame. The result
// turns camera axes into the level frame: identity when level, a roll r
// about the optical axis gives (0, 0, sin(r/2), cos(r/2)).
#pragma once

#include <memory>

#include "kav/camera_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

class AttitudeFusion {
public:
    AttitudeFusion();
    ~AttitudeFusion();
    void reset();
    void setParameters(const imu::IMUParameters& parameters);
    // Fills sample->quaternion (type 2) or quaternion_9axis (type 3).
    void update(imu::IMUData* sample, imu::IMU_DATA_TYPE type);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace tovi
}  // namespace kav
