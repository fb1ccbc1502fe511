// Test controls of the camera access stand-in (not installed): settings and
// faults without environment variables, the virtual clock, the scene's
// ground truth and the true IMU model of an open synthetic camera.
#pragma once

#include <string>
#include <vector>

#include "kav/export.h"
#include "kav/raw_camera.h"

namespace kav {
namespace tovi {

// What a rectified left pixel shows.
enum GroundTruthSurface : int8_t {
    SURFACE_FLOOR = 0,
    SURFACE_WALL = 1,  // any wall or the ceiling
    SURFACE_BOX0 = 2,  // box i is SURFACE_BOX0 + i
    SURFACE_BOX1 = 3,
    SURFACE_BOX2 = 4,
};

// For every pixel of the rectified left image of the last delivered frame
// (row-major, width x height of one eye).
struct GroundTruth {
    int width = 0;
    int height = 0;
    std::vector<float> distance;   // mm along the ray from the left eye
    std::vector<float> depth;      // mm along the rectified optical axis
    std::vector<float> disparity;  // px; NaN where the right eye cannot see the point
    std::vector<int8_t> surface;
};

// The simulated IMU: raw = matrix * true + offset (accelerometer in g,
// magnetometer in uT); gyroscope raw = true + bias (rad/s).
struct TrueImuModel {
    float gyroBias[3];
    float accelOffset[3];
    float accelMatrix[9];  // row-major, symmetric positive definite
    float magnetOffset[3];
    float magnetMatrix[9];
    float magnetField;  // uT
    float gyroNoise, accelNoise, magnetNoise;  // standard deviations
    float outlierShare;
};

struct SceneLayout {
    float cameraHeight;  // mm above the floor
    float cameraPitch;   // radians, positive down
    float boxCentre[3][3];  // level camera frame (x right, y down, z forward), mm
    float boxSize[3][3];
    float wallDistance;  // mm ahead
};

struct KAV_EXPORT RawCameraTesting {
    // Replace the settings of KAV_RAWCAMERA_SYNTHETIC / KAV_RAWCAMERA_FAULTS
    // (same syntax) until the next rescan; "" restores the defaults.
    static void setSynthetic(const std::string& text);
    static void setFaults(const std::string& text);

    // Virtual clock: moves world time of an open synthetic camera.
    static bool advance(RawCamera& camera, double seconds);
    // Motion of an open synthetic camera (as motion=, roll=, rest=).
    static bool setMotion(RawCamera& camera, const std::string& motion, float rollDegrees, float restSeconds);
    static bool groundTruth(RawCamera& camera, GroundTruth* truth);
    static bool trueImuModel(RawCamera& camera, TrueImuModel* model);
    // Roll about the optical axis at the last delivered frame, radians.
    static bool trueRoll(RawCamera& camera, float* roll);
    // Attitude at world time t (seconds): the quaternion (x, y, z, w) that
    // turns camera axes into the level frame (x right, y down, z ahead).
    static bool trueAttitude(RawCamera& camera, double t, float quaternion[4]);
    static SceneLayout sceneLayout();
};

}  // namespace tovi
}  // namespace kav
