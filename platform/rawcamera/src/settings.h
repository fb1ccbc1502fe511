// Process-wide state of the library: the synthetic camera settings, the
// camera list and the injected faults, read from the environment at first
// use and by a rescan, guarded by one mutex.
#pragma once

#include <string>
#include <vector>

#include "kav/types.h"

namespace kav {
namespace tovi {

enum class ImuPresence { on, off, silent };
enum class Motion { still, roll, tumble };

struct SyntheticSettings {
    std::vector<int> cameras{PRODUCT_NAME_VISTREL_P1};  // model codes by index
    int channels = 3;
    LENS_TYPE lens = LENS_TYPE_NORMAL;
    ImuPresence imu = ImuPresence::on;
    Motion motion = Motion::still;
    float rollDegrees = 0.0f;  // still scene: tilt about the optical axis
    float restSeconds = 0.0f;  // tumble: time at rest first
    bool virtualClock = false;
    double speed = 1.0;       // world time per wall time
    float outlierShare = 0.0f;  // share of IMU samples replaced by outliers
};

struct FaultSettings {
    int storeFailures = 0;
    int tempFailures = 0;        // setIMUParametersToTemp refusals
    int imuStartFailures = 0;
    int grabThrows = 0;          // grabs of an open camera that throw std::bad_alloc
    double imuStopAfter = -1.0;  // seconds after start; negative: never
    bool mapsMissing = false;    // getRectifyMap hands out no maps
    bool qMissing = false;       // getRectifyMap hands out no Q
    int reportedWidth = 0;       // getImageSizeFPS reports this eye size
    int reportedHeight = 0;      // (0 x 0: the real one)
};

// Parse "key=value;key=value". Each bad key or value prints one line on
// standard error and leaves that setting as it was.
void parseSyntheticSettings(const std::string& text, SyntheticSettings* settings);
void parseFaultSettings(const std::string& text, FaultSettings* faults);

SyntheticSettings currentSyntheticSettings();
FaultSettings currentFaults();
// Rereads both variables and rebuilds the camera list; returns its length.
int rescanSettings();
// Replaces the settings (test header); the environment is not read again
// until the next rescan.
void replaceSyntheticSettings(const SyntheticSettings& settings);
void replaceFaults(const FaultSettings& faults);
// Consumes one injected failure; true when one was pending.
bool takeStoreFailure();
bool takeTempFailure();
bool takeImuStartFailure();
bool takeGrabThrow();

}  // namespace tovi
}  // namespace kav
