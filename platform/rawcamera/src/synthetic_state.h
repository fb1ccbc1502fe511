// Inner state of a synthetic camera, shared by its source files.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "geometry.h"
#include "kav/raw_camera_testing.h"
#include "kav/types.h"
#include "settings.h"
#include "synthetic_scene.h"

namespace kav {
namespace tovi {

// Raw calibration of the synthetic pair for an eye size and lens.
StereoParameters syntheticCalibration(int width, int height, LENS_TYPE lens);
// Unit viewing ray (camera axes) of every raw pixel of one eye, row-major,
// three floats a pixel: the inverse of the lens model.
std::vector<float> pixelRays(const StereoParameters& p, LENS_TYPE lens, int width, int height, bool right);
// The simulated IMU of every synthetic camera.
TrueImuModel syntheticImuModel(float outlierShare);

struct SyntheticState {
    static constexpr float kMinExposure = 0.05f;

    SyntheticSettings settings;
    ImageSizeFPS size{0, 0, 0.0f};
    unsigned int serial = 0;
    PRODUCT_NAME product = PRODUCT_NAME_VISTREL_P1;
    StereoParameters raw{};
    SyntheticScene scene;

    // Rays of both eyes in the left eye's axes; the right eye's centre there.
    // Planar rows: the x of a row's pixels, then their y, then their z.
    std::vector<float> rays[2];
    Vec3 rightCentre{0, 0, 0};
    float pixelAngle = 0.0f;  // radians a raw pixel spans, for the texture footprint

    std::vector<uint8_t> albedo;  // 2w x h x 3 (blue, green, red) at the reference exposure
    bool albedoValid = false;
    float albedoExposure = -1.0f;  // exposure the frame was last converted for
    std::vector<uint8_t> frame;    // 2w x h x channels, what grab delivers

    double framePeriod = 0.0;
    double lineTime = 0.0;  // ms
    float maxExposure = 0.0f;
    float exposure = 0.0f;
    float lastExposure = 0.0f;
    bool autoExposure = true;

    std::chrono::steady_clock::time_point openTime;
    double virtualNow = 0.0;
    int64_t lastFrame = -1;
    double lastFrameTime = 0.0;
    bool rendered = false;  // the frame buffer holds the last delivered frame

    bool imuRunning = false;
    int imuRate = 200;
    int64_t imuNext = 0;    // index of the next sample on the rate's grid
    double imuStopAt = -1.0;
    uint64_t imuSerial = 0;  // samples made, seeds their noise
    TrueImuModel imu{};

    float quantiseExposure(float ms) const;
    float referenceExposure() const;
    // world_from_camera: the left eye's axes in the level frame at time t.
    Mat3 attitudeAt(double t) const;
    bool moving() const;
    // Makes the frame of time t, taken with the given exposure, in `frame`.
    void render(double t, float frameExposure);
    // Casts every pixel in the attitude: albedo when lut is null, else the
    // frame through lut.
    void castAll(const Mat3& attitude, const uint8_t* lut);
    void exposureTable(float frameExposure, uint8_t lut[256]) const;
    void convertFrame(float frameExposure);
    imu::IMUData imuSample(double t);
};

}  // namespace tovi
}  // namespace kav
