// DepthCamera's obstacle detection against the emulation's memory limits.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>

#include <limits>
#include <string>
#include <vector>

#include "Camera/canvas_fill.h"
#include "camera_test_support.h"
#include "kav/cuda_functions.h"

namespace cameratest {
namespace {

class DepthCameraObstacleMemory : public testing::Test {
protected:
    void SetUp() override {
        kav::emu::reset();
        useStillSyntheticCamera();
        kav::emu::DeviceSpec d;
        d.name = "Small";
        d.major = 6;
        d.minor = 2;
        d.multiProcessors = 2;
        // The 640 x 400 camera fits, detection without the IMU fits, the
        // levelling canvases do not.
        d.memoryBytes = size_t(80) << 20;
        kav::emu::setDevices({d});
    }
    void TearDown() override {
        kav::emu::reset();
        RawCameraTesting::setSynthetic("");
    }
};

void expectFramesRefused(DepthCamera& cam) {
    StderrCapture err;
    EXPECT_EQ(RESULT_CODE_INVALID_GPU, cam.grab(viewerGrab()));
    EXPECT_EQ("GPU status failed.\n", err.text());
}

// After a refused start: detection is stopped and frames are refused.
void expectStoppedAndFramesRefused(DepthCamera& cam) {
    {
        StderrCapture err;
        EXPECT_EQ(nullptr, cam.retrieveObstacleDetectionResult().obstacle_2d_raw);
        EXPECT_EQ("call startObstacleDetection() first\n", err.text());
    }
    expectFramesRefused(cam);
}

TEST_F(DepthCameraObstacleMemory, ShortageStopsDetectionAndRefusesFrames) {
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;imu=silent");
    DepthCamera cam;
    ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_90FPS, 0, WORK_MODE_FAST, -1, true));
    ASSERT_EQ(RESULT_CODE_OK, cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS));
    {
        testing::internal::CaptureStdout();
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, cam.startObstacleDetection(true, true));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0u, out.find("DepthCamera (Obstacle Detection) GPU memory using: ")) << out;
        EXPECT_NE(std::string::npos, out.find("\nTotal GPU memory: ")) << out;
        EXPECT_EQ("not enough GPU memory...\n", err.text());
    }
    expectStoppedAndFramesRefused(cam);
    // A start that fits lets frames run again.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    EXPECT_EQ(640, cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_CPU).width);
    cam.close();
    EXPECT_EQ(0u, kav::emu::usedMemory(0));
}

// Failing each device allocation of a start in turn (the obstacle buffers,
// then the detector's, its ground model's and the stixel map's in their
// init), with memory enough by the check: each start answers 6 as on a
// shortage, detection stopped and frames refused, and the next start that
// gets every buffer lets frames run again.
TEST_F(DepthCameraObstacleMemory, EachFailedBufferOfAStartIsAShortage) {
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;imu=silent");
    DepthCamera cam;
    ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_90FPS, 0, WORK_MODE_FAST, -1, true));
    int failing = 0;
    for (unsigned n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        kav::emu::injectFault(kav::emu::Fault::Allocation, n);
        testing::internal::CaptureStdout();
        RESULT_CODE started;
        std::string err;
        {
            StderrCapture capture;
            started = cam.startObstacleDetection(false, true);
            err = capture.text();
        }
        testing::internal::GetCapturedStdout();
        kav::emu::clearFaults();
        if (started == RESULT_CODE_OK) break;
        ++failing;
        EXPECT_EQ(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, started);
        EXPECT_NE(std::string::npos, err.find("not enough GPU memory...\n")) << err;
        expectStoppedAndFramesRefused(cam);
        testing::internal::CaptureStdout();
        ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
        testing::internal::GetCapturedStdout();
    }
    // The detector's ground model (19), the detector (4), the stixel map (7).
    EXPECT_EQ(30, failing);
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    EXPECT_EQ(640, cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_CPU).width);
    cam.close();
    EXPECT_EQ(0u, kav::emu::usedMemory(0));
}

// After a work mode that did not fit, the depth engines hold no buffers: an
// obstacle start whose own check passes does not let frames run.
TEST_F(DepthCameraObstacleMemory, WorkModeShortageKeepsFramesRefused) {
    DepthCamera cam;
    ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_90FPS, 0, WORK_MODE_FAST, -1, true));
    testing::internal::CaptureStdout();
    {
        StderrCapture err;
        ASSERT_EQ(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, cam.changeWorkMode(WORK_MODE_SLOW));
    }
    EXPECT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(false, true));
    testing::internal::GetCapturedStdout();
    expectFramesRefused(cam);
    expectFramesRefused(cam);
}

// An open that failed half-way leaves the camera library open and some
// engines behind, but the camera object not opened: a start is refused as on
// a closed camera (3, the message, nothing created).
TEST(DepthCameraObstacleHalfOpen, StartIsRefused) {
    struct Case {
        const char* name;
        void (*arrange)();
    };
    const Case cases[] = {
        {"maps and Q cannot be allocated", [] { kav::emu::injectFault(kav::emu::Fault::Allocation, 2); }},
        {"device too small for the generators",
         [] {
             kav::emu::DeviceSpec d;
             d.name = "Small";
             d.major = 6;
             d.minor = 2;
             d.multiProcessors = 2;
             d.memoryBytes = size_t(24) << 20;
             kav::emu::setDevices({d});
         }},
    };
    useStillSyntheticCamera();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        kav::emu::reset();
        k.arrange();
        DepthCamera cam;
        testing::internal::CaptureStdout();
        {
            StderrCapture err;
            EXPECT_NE(RESULT_CODE_OK, cam.open(SD400_60FPS, 0, WORK_MODE_FAST, 0, true));
        }
        testing::internal::GetCapturedStdout();
        kav::emu::clearFaults();
        ASSERT_TRUE(cam.isOpened());
        {
            StderrCapture err;
            EXPECT_EQ(RESULT_CODE_CAMERA_NOT_OPEN, cam.startObstacleDetection(false, true));
            EXPECT_EQ("camera is not opened...\n", err.text());
        }
        StderrCapture err;
        EXPECT_TRUE(isEmpty(cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_CPU)));
        EXPECT_EQ("call startObstacleDetection() first\n", err.text());
        cam.close();
    }
    RawCameraTesting::setSynthetic("");
    kav::emu::reset();
}

// The obstacle memory line of a block of output ("" when there is none).
std::string obstacleMemoryLine(const std::string& out) {
    const std::string head = "DepthCamera (Obstacle Detection) GPU memory using: ";
    const size_t at = out.rfind(head);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

// changeWorkMode restarts detection with the same IMU setting and the new
// work mode's disparity range: the detector's device memory then equals that
// of a start in the new work mode, and differs from the old one's.
TEST(DepthCameraObstacleWorkMode, RestartTakesTheNewDisparityRange) {
    kav::emu::reset();
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;imu=silent");
    for (bool useImu : {false, true}) {
        SCOPED_TRACE(useImu);
        std::string before, restarted, fresh;
        {
            DepthCamera cam;
            testing::internal::CaptureStdout();
            ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_90FPS, 0, WORK_MODE_FAST, -1, true));
            ASSERT_EQ(RESULT_CODE_OK, cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS));
            ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(useImu, true));
            before = obstacleMemoryLine(testing::internal::GetCapturedStdout());
            testing::internal::CaptureStdout();
            ASSERT_EQ(RESULT_CODE_OK, cam.changeWorkMode(WORK_MODE_MEDIUM));
            restarted = obstacleMemoryLine(testing::internal::GetCapturedStdout());
            ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
            EXPECT_EQ(640, cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_CPU).width);
        }
        {
            DepthCamera cam;
            testing::internal::CaptureStdout();
            ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_90FPS, 0, WORK_MODE_MEDIUM, -1, true));
            ASSERT_EQ(RESULT_CODE_OK, cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS));
            ASSERT_EQ(RESULT_CODE_OK, cam.startObstacleDetection(useImu, true));
            fresh = obstacleMemoryLine(testing::internal::GetCapturedStdout());
        }
        ASSERT_NE("", before);
        EXPECT_EQ(fresh, restarted);
        EXPECT_NE(before, restarted);
    }
    RawCameraTesting::setSynthetic("");
    kav::emu::reset();
}

// The canvas fill against a host fill: every float of the image set, nothing
// past it (a guard float after the image keeps its value).
TEST(CanvasFill, EqualsTheHostFill) {
    kav::emu::reset();
    struct Case {
        int width, height, channels;
    };
    for (const Case& k : {Case{1, 1, 1}, Case{33, 31, 3}, Case{754, 754, 1}, Case{70, 2, 4}}) {
        const size_t n = size_t(k.width) * k.height * k.channels;
        std::vector<float> host(n + 1, 7.0f);
        float* device = nullptr;
        ASSERT_EQ(cudaSuccess, cudaMalloc(reinterpret_cast<void**>(&device), (n + 1) * sizeof(float)));
        ASSERT_TRUE(CudaFunctions::upload(host.data(), device, (n + 1) * sizeof(float)));
        const float inf = std::numeric_limits<float>::infinity();
        camera::fillDevice_32f(device, k.width, k.height, k.channels, inf);
        std::vector<float> got(n + 1);
        ASSERT_TRUE(CudaFunctions::download(device, got.data(), (n + 1) * sizeof(float)));
        std::vector<float> want(n, inf);
        want.push_back(7.0f);
        EXPECT_EQ(want, got) << k.width << " x " << k.height << " x " << k.channels;
        cudaFree(device);
    }
    kav::emu::reset();
}

}  // namespace
}  // namespace cameratest
