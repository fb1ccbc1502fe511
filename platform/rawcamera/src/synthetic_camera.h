// A synthetic stereo camera: a room scene rendered through a calibrated
// stereo pair in a known attitude, on a real or virtual clock, with a
// simulated IMU. Frames and samples are made on demand; no threads.
#pragma once

#include <memory>
#include <vector>

#include "kav/camera_types.h"
#include "kav/types.h"
#include "settings.h"

namespace kav {
namespace tovi {

struct GroundTruth;
struct TrueImuModel;
struct SyntheticState;

class SyntheticCamera {
public:
    SyntheticCamera();
    ~SyntheticCamera();

    // Sets up camera `index` with model `model` in `mode` (a mode the model
    // offers).
    int open(RESOLUTION_FPS_MODE mode, int index, int model, const SyntheticSettings& settings);

    ImageSizeFPS size() const;
    int channels() const;
    StereoParameters rawParameters() const;
    LENS_TYPE lensType() const;
    unsigned int serial() const;
    PRODUCT_NAME product() const;

    // 0 with the newest due frame not delivered yet, or 7. The view's
    // pixels are made by render(), before anyone reads them.
    int grab(Mat<unsigned char>* frame, float* timeCode);
    void render();
    float frameExposure() const;  // exposure of the last delivered frame

    int setExposure(float milliseconds);
    float exposure() const;
    float minExposure() const;
    float maxExposure() const;
    // Auto exposure holds the reference exposure; mode, threshold and
    // region are stored and change nothing.
    int setAutoExposure(bool enable);
    bool autoExposure() const;
    AUTO_EXPOSURE_MODE autoExposureMode = AUTO_EXPOSURE_MODE(0);
    float autoExposureThreshold[2] = {0.0f, 0.0f};
    int autoExposureRoi[4] = {0, 0, 0, 0};

    bool hasImu() const;
    // Starts the stream at the current time; false for a camera without IMU.
    void startImu(double stopAfterSeconds);
    void stopImu();
    int setImuRate(int hertz);
    // Raw samples due since the previous call.
    std::vector<imu::IMUData> takeImuSamples();
    imu::IMUParameters factoryImuParameters() const;

    // Test access.
    void advance(double seconds);
    double now() const;
    void setMotion(Motion motion, float rollDegrees, float restSeconds);
    bool groundTruth(GroundTruth* truth, const StereoParameters& rectified) const;
    TrueImuModel trueImuModel() const;
    float trueRoll() const;  // radians, at the last delivered frame
    void trueAttitude(double t, float quaternion[4]) const;

private:
    std::unique_ptr<SyntheticState> s;
};

}  // namespace tovi
}  // namespace kav
