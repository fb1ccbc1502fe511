// StereoCamera's obstacle start when the host refuses a buffer: this test
// program replaces the global operator new so that, while armed on the
// test's thread, the nth allocation of a buffer (4 KiB or more) throws
// std::bad_alloc, as a host out of memory does. Each refused buffer of a
// start is a memory shortage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "camera_test_support.h"

namespace {

constexpr std::size_t kBuffer = 4096;
thread_local long failAt = 0;  // 0: disarmed
thread_local long buffers = 0;

void* allocate(std::size_t n) {
    if (failAt > 0 && n >= kBuffer && ++buffers == failAt) throw std::bad_alloc();
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace cameratest {
namespace {

// Failing each buffer of a start in turn (the engines' own and those of
// their init), without and with the IMU: every such start answers 6 with the
// shortage line and leaves detection stopped; the next start that gets
// every buffer runs detection again.
TEST(StereoCameraObstacleAllocation, EachRefusedBufferOfAStartIsAShortage) {
    useStillSyntheticCamera();
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;imu=silent");
    StereoCamera cam;
    ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_90FPS, 0, WORK_MODE_FAST, true));
    ASSERT_EQ(RESULT_CODE_OK, cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS));
    for (bool useImu : {false, true}) {
        SCOPED_TRACE(useImu);
        int failing = 0;
        for (long n = 1; n <= 200; ++n) {
            SCOPED_TRACE(n);
            RESULT_CODE started;
            std::string err;
            {
                StderrCapture capture;
                buffers = 0;
                failAt = n;
                started = cam.startObstacleDetection(useImu, true);
                failAt = 0;
                err = capture.text();
            }
            if (started == RESULT_CODE_OK) break;
            ++failing;
            EXPECT_EQ(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, started);
            EXPECT_EQ("StereoCamera (Obstacle Detection) can not start: not enough memory\n", err);
            {
                StderrCapture again;
                EXPECT_TRUE(isEmpty(cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP)));
                EXPECT_EQ("call startObstacleDetection() first\n", again.text());
            }
        }
        EXPECT_GT(failing, 10);  // 23 on the 640 x 400 camera
        ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        EXPECT_FALSE(isEmpty(cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP)));
    }
    cam.close();
    RawCameraTesting::setSynthetic("");
}

}  // namespace
}  // namespace cameratest
