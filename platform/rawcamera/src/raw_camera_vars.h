// The state behind one RawCamera.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imu_channel.h"
#include "kav/raw_camera.h"
#include "kav/stereo_view_generator.h"
#include "rectification.h"
#include "recorder.h"
#include "replay_source.h"
#include "synthetic_camera.h"

namespace kav {
namespace tovi {

struct RawCameraVars {
    enum class Source { none, replay, synthetic };
    Source source = Source::none;

    ImageSizeFPS size{0, 0, 0.0f};
    int channels = 0;
    StereoParameters raw{};
    LENS_TYPE lens = LENS_TYPE_NORMAL;
    unsigned int serial = 0;
    PRODUCT_NAME product = PRODUCT_NAME(-1);
    unsigned char hardware[3] = {0, 0, 0};
    Rectification rectification;

    // The frame of the last grab that returned 0; empty otherwise.
    Mat<unsigned char> frame = emptyMat<unsigned char>();
    Mat<unsigned char> rawFrame = emptyMat<unsigned char>();  // the same, never rectified (recording)
    float timeCode = 0.0f;
    float frameExposure = 0.0f;
    int grabbedFrames = 0;  // grabs that returned 0, for the recorder
    int recordedGrab = 0;   // grabbedFrames when record() last wrote
    // grab(true): the CPU view generator on this camera's maps, made at the
    // first rectified grab; its processed pair replaces the raw frame.
    std::unique_ptr<StereoViewGenerator> rectifier;

    std::unique_ptr<ReplaySource> replay;
    std::unique_ptr<SyntheticCamera> synthetic;

    ImuChannel imu;
    bool imuSupported = false;
    bool haveTempImuParameters = false;
    imu::IMUParameters tempImuParameters{};
    imu::IMUParameters factoryImuParameters{};

    Recorder recorder;

    bool open() const { return source != Source::none; }
    // Brings the samples due by now into the IMU channel.
    void pumpImu();
    imu::IMUParameters currentImuParameters() const;
    // Makes sure the delivered frame's pixels exist (a synthetic camera
    // renders on first use).
    void materialise();
};

}  // namespace tovi
}  // namespace kav
