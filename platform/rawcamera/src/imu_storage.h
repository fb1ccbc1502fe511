// Persistent IMU records by camera serial:
// $XDG_CONFIG_HOME/kav/rawcamera/<serial>.imuparams (~/.config when unset).
#pragma once

#include <string>

#include "kav/types.h"

namespace kav {
namespace tovi {

// The stored record of a serial; false when there is none or the file fails
// its checks (one line on standard error then).
bool loadStoredImuParameters(unsigned int serial, imu::IMUParameters* parameters);
// Writes a temporary file and renames it over the record; true only after
// the rename.
bool storeImuParameters(unsigned int serial, const imu::IMUParameters& parameters);
// The file of a serial; empty when no configuration directory is known.
std::string imuParametersPath(unsigned int serial);

}  // namespace tovi
}  // namespace kav
