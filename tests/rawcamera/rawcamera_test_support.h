// Shared helpers of the camera access tests: a scratch directory that is
// also the configuration directory, settings reset per test, and small
// recordings written through KavWriter / IMUWriter.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kav/imu_writer.h"
#include "kav/kav_format.h"
#include "kav/kav_writer.h"
#include "kav/raw_camera.h"
#include "kav/raw_camera_testing.h"
#include "kav_test/scoped_temp_dir.h"

namespace rawtest {

using Bytes = std::vector<unsigned char>;

class RawCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        kav::tovi::RawCameraTesting::setSynthetic("clock=virtual");
        kav::tovi::RawCameraTesting::setFaults("");
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    kav_test::ScopedTempDir scratch{"rawcamera"};
    const std::filesystem::path dir = scratch.path();
};

// Frame pattern that zstd keeps exactly and JPEG closely; seed per frame.
inline Bytes makeFrame(int eyeWidth, int height, int channels, int seed) {
    Bytes img(size_t(eyeWidth) * 2 * size_t(height) * size_t(channels));
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>((i / 7 + size_t(seed) * 31) & 0xff);
    return img;
}

inline kav::tovi::StereoParameters sampleCalibration(int width, int height) {
    kav::tovi::StereoParameters p{};
    p.left_fx = p.left_fy = p.right_fx = p.right_fy = 0.8f * float(width);
    p.left_cx = p.right_cx = 0.5f * float(width);
    p.left_cy = p.right_cy = 0.5f * float(height);
    p.right_cy += 3.0f;  // eyes a little apart, so rectification moves pixels
    p.rz = 0.004f;
    p.tx = -60.0f;
    p.unit = 1.0f;
    return p;
}

// A recording of `frames` frames of makeFrame(eyeWidth, ...) (time code
// i / fps, exposure 1 + i) with the given side; valid calibration.
inline void writeRecording(const std::string& path, int eyeWidth, int height, int channels, int frames,
                           kav::tovi::SIDE side = kav::tovi::SIDE_BOTH,
                           kav::COMPRESS_ALGORITHM algorithm = kav::COMPRESS_ALGORITHM_ZSTD, float fps = 30.0f) {
    using namespace kav::tovi;
    unsigned char hw[3] = {3, 0, 0};
    KavWriter writer(0, PRODUCT_NAME_VISTREL_P1, hw, 4242);
    package::CalibrationData cal{};
    stereoParametersToCalibrationData(&cal, sampleCalibration(eyeWidth, height), 1, 0, 0, 0, -1.0f);
    ASSERT_EQ(writer.init(path.c_str(), eyeWidth, height, channels, side, fps, LENS_TYPE_NORMAL, cal, algorithm, -1), 0);
    for (int i = 0; i < frames; ++i) {
        const Bytes frame = makeFrame(side == SIDE_BOTH ? eyeWidth : eyeWidth / 2, height, channels, i);
        ASSERT_EQ(writer.record(frame.data(), i, float(i) / fps, 1.0f + float(i)), 0);
    }
    ASSERT_EQ(writer.end(), 0);
}

}  // namespace rawtest

namespace rawtest {

// An .imu sidecar with `groups` groups (group i belongs to frame i), each of
// `perGroup` samples timed just before frame i at `fps`.
inline void writeImuSidecar(const std::string& path, int groups, int perGroup, float fps = 30.0f) {
    using namespace kav;
    imu::IMUParameters params{};
    params.accel_matrix[0] = params.accel_matrix[4] = params.accel_matrix[8] = 1.0f;
    params.magnet_matrix[0] = params.magnet_matrix[4] = params.magnet_matrix[8] = 1.0f;
    params.magnet_radius = 50.0f;
    unsigned char hw[3] = {3, 0, 0};
    imu::IMUWriter writer(4242, tovi::PRODUCT_NAME_VISTREL_P1, hw, params);
    ASSERT_EQ(writer.init(path.c_str()), 0);
    for (int g = 0; g < groups; ++g) {
        std::vector<imu::IMUData> samples(size_t(perGroup), imu::IMUData{});
        for (int k = 0; k < perGroup; ++k) {
            imu::IMUData& s = samples[size_t(k)];
            s.timestamp = (float(g) - float(perGroup - 1 - k) / float(perGroup)) / fps;
            s.accel[1] = -1.0f;
            s.gyro[0] = float(g);  // marks the group
            s.magnet[2] = 50.0f;
        }
        ASSERT_EQ(writer.record(samples, g), 0);
    }
    ASSERT_EQ(writer.end(), 0);
}

}  // namespace rawtest
