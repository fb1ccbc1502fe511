// A closed object answers every call quietly: never opened, after close and
// after each kind of failed open. Also the open codes.
#include <cuda_runtime.h>
#include <fstream>
#include <functional>

#include "rawcamera_test_support.h"
#if KAV_GPU_EMULATION
#include <cuda_emulation/control.h>
#endif

namespace kav {
namespace tovi {
namespace {

using rawtest::RawCameraTest;

// Every operation of a closed object and what it must answer.
void expectClosed(RawCamera& c, const std::string& when) {
    // Every call made while closed must return its closed answer: RESULT_CODE_CAMERA_NOT_OPEN for
    // actions, and zero, empty, false or a fixed value for queries. No call may change state.
    SCOPED_TRACE(when);
    EXPECT_FALSE(c.isOpened());
    EXPECT_EQ(c.grab(false), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.grab(true), RESULT_CODE_CAMERA_NOT_OPEN);
    for (SIDE side : {SIDE_LEFT, SIDE_RIGHT, SIDE_BOTH}) {
        // Each side, including both, gives an empty image: null data, zero sizes and
        // MAT_TYPE_EMPTY.
        const Mat<unsigned char> m = c.retrieveImage(side);
        EXPECT_TRUE(m.data == nullptr && m.width == 0 && m.height == 0 && m.channels == 0 && m.type == MAT_TYPE_EMPTY);
    }
    const ImageSizeFPS size = c.getImageSizeFPS();
    EXPECT_TRUE(size.width == 0 && size.height == 0 && size.fps == 0.0f);
    EXPECT_EQ(c.getImageChannel(), 0);
    // Value-initialised records are compared byte by byte, so every field must be zero.
    const StereoParameters zero{};
    for (bool rectified : {false, true}) {
        const StereoParameters p = c.getStereoParameters(rectified);
        EXPECT_EQ(std::memcmp(&p, &zero, sizeof(p)), 0);
    }
    float* maps[5];
    // Each output pointer starts as a non-null address (the array's own). The check below then
    // proves that the call writes nullptr to every output rather than leaving it alone.
    for (float*& m : maps) m = reinterpret_cast<float*>(&maps);
    EXPECT_EQ(c.getRectifyMap(&maps[0], &maps[1], &maps[2], &maps[3], &maps[4]), RESULT_CODE_CAMERA_NOT_OPEN);
    for (float* m : maps) EXPECT_EQ(m, nullptr);
    EXPECT_EQ(c.getCurrentFrameTimeCode(), 0.0f);
    EXPECT_EQ(c.setExposureTime(5.0f), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.getExposureTime(), 0.0f);
    EXPECT_EQ(c.getMinExposureTime(), 0.0f);
    EXPECT_EQ(c.getMaxExposureTime(), 0.0f);
    EXPECT_EQ(c.useAutoExposure(true), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setAutoExposureMode(AUTO_EXPOSURE_MODE(0)), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setAutoExposureThreshold(0.1f, 0.9f), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setAutoExposureROI(0, 0, 10, 10), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(3), imu::IMU_GYRO_RANGE(3)), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_FALSE(c.stopRetrieveIMU());
    EXPECT_FALSE(c.isRetrievingIMU());
    EXPECT_FALSE(c.isIMUSupported());
    EXPECT_EQ(c.setIMUDataType(imu::IMU_DATA_TYPE(2)), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setIMUDataRetrieveMode(imu::IMU_DATA_RETRIEVE_MODE(0)), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setIMUSamplingRate(200), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_TRUE(c.retrieveIMUDataCopy().empty());
    EXPECT_TRUE(c.retrieveIMUData().empty());
    const imu::IMUParameters params = c.getIMUParameters();
    const imu::IMUParameters zeroParams{};
    EXPECT_EQ(std::memcmp(&params, &zeroParams, sizeof(params)), 0);
    EXPECT_FALSE(c.setIMUParametersToTemp(imu::IMUParameters{}));
    EXPECT_FALSE(c.overrideParametersToStorage());
    EXPECT_EQ(c.initRecording("unused.kav", true, COMPRESS_ALGORITHM_ZSTD, -1), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.record(), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.endRecording(), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setTargetKavPosition(0), RESULT_CODE_CAMERA_NOT_OPEN);
    EXPECT_EQ(c.setCurrentKavPosition(0), RESULT_CODE_CAMERA_NOT_OPEN);
    // While closed, the current position reads -1 and the target position reads 0.
    EXPECT_EQ(c.getCurrentKavPosition(), -1);
    EXPECT_EQ(c.getTargetKavPosition(), 0);
    EXPECT_EQ(c.getKavNumberOfFrames(), 0);
    EXPECT_EQ(c.getSerialNumber(), 0u);
    EXPECT_EQ(c.getHardwareVersion(), "");
    EXPECT_EQ(c.getProductName(), PRODUCT_NAME(-1));
    EXPECT_EQ(c.getLensType(), LENS_TYPE_NORMAL);
    // A second close on an object that is already closed must also leave it closed.
    c.close();  // harmless
    EXPECT_FALSE(c.isOpened());
}

TEST_F(RawCameraTest, NeverOpenedObjectIsQuietlyClosed) {
    RawCamera c;
    expectClosed(c, "never opened");
    // The list and the version need no open object.
    EXPECT_EQ(c.getAvailableCameraNames(), std::vector<int>{1});
    EXPECT_FALSE(RawCamera::getSDKVersion().empty());
}

// Closing must give the same closed state after each source type: a live camera first, then a
// recording.
TEST_F(RawCameraTest, ClosedAfterCloseOfEachSource) {
    rawtest::writeRecording(path("a.kav"), 64, 32, 3, 2);
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    ASSERT_EQ(c.grab(false), 0);
    c.close();
    expectClosed(c, "after closing a live camera");
    ASSERT_EQ(c.open(path("a.kav").c_str()), 0);
    ASSERT_EQ(c.grab(false), 0);
    c.close();
    expectClosed(c, "after closing a recording");
}

TEST_F(RawCameraTest, OpenCodesAndClosedAfterEachFailedOpen) {
    // The synthetic source lists three cameras of models 1, 100 and 7, at indices 0, 1 and 2.
    RawCameraTesting::setSynthetic("clock=virtual;cameras=1,100,7");
    rawtest::writeRecording(path("one_eye.kav"), 64, 32, 3, 1, SIDE_LEFT);
    rawtest::writeRecording(path("good.kav"), 64, 32, 3, 1);
    {
        // 400 bytes of 'x' make a file that exists but is not a recording, so the open fails with
        // 11 rather than 9.
        std::ofstream garbage(path("garbage.kav"), std::ios::binary);
        garbage << std::string(400, 'x');
    }
    struct Case {
        const char* what;
        std::function<int(RawCamera&)> open;
        int code;
    };
    // Codes by cause: a bad index gives 2, a mode the model does not offer gives 4, a path that
    // cannot be opened gives 9, and an unusable file gives 11. A recording with only the left side
    // counts as unusable.
    const std::vector<Case> cases = {
        {"index beyond the list", [](RawCamera& c) { return c.open(HD800_50FPS, 3, true); }, 2},
        {"negative index", [](RawCamera& c) { return c.open(HD800_50FPS, -1, true); }, 2},
        {"mode not offered by model 100", [](RawCamera& c) { return c.open(HD800_120FPS, 1, true); }, 4},
        {"unnamed mode", [](RawCamera& c) { return c.open(RESOLUTION_FPS_MODE(7), 0, true); }, 4},
        {"model without modes", [](RawCamera& c) { return c.open(HD800_50FPS, 2, true); }, 4},
        {"null path", [](RawCamera& c) { return c.open(static_cast<const char*>(nullptr)); }, 9},
        {"empty path", [](RawCamera& c) { return c.open(""); }, 9},
        {"missing file", [this](RawCamera& c) { return c.open(path("missing.kav").c_str()); }, 9},
        {"not a recording", [this](RawCamera& c) { return c.open(path("garbage.kav").c_str()); }, 11},
        {"one eye only", [this](RawCamera& c) { return c.open(path("one_eye.kav").c_str()); }, 11},
    };
    for (const Case& k : cases) {
        RawCamera c;
        EXPECT_EQ(k.open(c), k.code) << k.what;
        expectClosed(c, std::string("failed open: ") + k.what);
        // A failed open also closes what was open before.
        ASSERT_EQ(c.open(path("good.kav").c_str()), 0);
        EXPECT_EQ(k.open(c), k.code) << k.what;
        expectClosed(c, std::string("failed open after an open: ") + k.what);
    }
    RawCamera c;
    // Index 1 is the model-100 camera. Its name, serial number and hardware version are readable
    // once it is open.
    EXPECT_EQ(c.open(HD800_50FPS, 1, false), 0);  // model 100 offers HD800_50FPS
    EXPECT_EQ(c.getProductName(), PRODUCT_NAME_VISTREL_Q0);
    EXPECT_EQ(c.getSerialNumber(), 10002u);
    EXPECT_EQ(c.getHardwareVersion(), "3.0.0");
}

#if KAV_GPU_EMULATION
// Under GPU emulation an allocation fault is injected just before open. The recording (0) and the
// live camera (1) must both answer 6.
TEST_F(RawCameraTest, OpenWithoutManagedMemoryAnswers6AndStaysClosed) {
    rawtest::writeRecording(path("good.kav"), 64, 32, 3, 1);
    for (int live = 0; live < 2; ++live) {
        RawCamera c;
        kav::emu::injectFault(kav::emu::Fault::Allocation);
        EXPECT_EQ(live ? c.open(SD400_30FPS, 0, true) : c.open(path("good.kav").c_str()), 6);
        // Faults are cleared before expectClosed, so the closed checks run without injected
        // failures.
        kav::emu::clearFaults();
        expectClosed(c, live ? "live without managed memory" : "recording without managed memory");
    }
}
#endif

}  // namespace
}  // namespace tovi
}  // namespace kav
