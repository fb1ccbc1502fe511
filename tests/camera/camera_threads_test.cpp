// The camera object's thread guarantees, as a viewer uses them: a frame
// thread grabs and retrieves under a mutex while a second thread, under the
// same mutex, reads the point under the mouse, changes settings and the
// work mode, seeks and starts asynchronous saves, and finally closes the
// camera. Meant for ThreadSanitizer (.ci/run builds this test with it; run
// with one OpenMP and one OpenCV thread, whose pools are not instrumented).
//
// KAV_CAMERA_TEST_SKIP_MUTEX=1 lets the second thread skip the mutex: the
// sanitizer must then report a race (shows that the harness can see one).
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include "camera_test_support.h"

namespace cameratest {
namespace {

template <typename P>
void frameAndControlThreads(P& p, const std::string& dir, int rounds) {
    cv::setNumThreads(1);  // before open: the calibration runs OpenCV too
    ASSERT_EQ(RESULT_CODE_OK, p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    const bool skipMutex = std::getenv("KAV_CAMERA_TEST_SKIP_MUTEX") != nullptr;
    std::mutex frameMutex;
    std::atomic<bool> running{true};
    std::atomic<int> frames{0};

    std::thread frameThread([&] {
        omp_set_num_threads(1);
        std::vector<unsigned char> widget;  // the viewer's own copy of a view
        while (running.load()) {
            {
                std::lock_guard<std::mutex> lock(frameMutex);
                const RESULT_CODE r = p.cam.grab(viewerGrab());
                if (r == RESULT_CODE_END_OF_KAV_FILE) p.cam.setTargetKavPosition(0);
                if (r == RESULT_CODE_OK) {
                    widget = copyOf(p.view(VIEW_TYPE_LEFT));
                    copyOf(p.normalized(DEPTH_TYPE_DISTANCE_Z, 255, 0));
                    copyOf(p.depth(DEPTH_TYPE_DISTANCE_XYZ));
                    copyOf(p.image(SIDE_LEFT));
                    ++frames;
                }
            }
            // Paced like the viewer's frame thread, which leaves the mutex
            // free a moment between frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::thread controlThread([&] {
        omp_set_num_threads(1);
        testing::internal::CaptureStdout();
        for (int i = 0; i < rounds; ++i) {
            std::unique_lock<std::mutex> lock(frameMutex, std::defer_lock);
            if (!skipMutex) lock.lock();
            const Mat<float> xyz = p.depth(DEPTH_TYPE_DISTANCE_XYZ);
            if (xyz.data != nullptr) {
                volatile float z = xyz.data[3 * (xyz.width * xyz.height / 2) + 2];
                (void)z;
            }
            p.cam.setFlip(i % 2 == 1);
            p.cam.setDistanceMaxValue(3000.0f + 100.0f * (i % 7));
            p.cam.setConfidenceThreshold(0.1f * (i % 5));
            if (i % 10 == 5) {
                EXPECT_EQ(RESULT_CODE_OK, p.cam.changeWorkMode(static_cast<WORK_MODE>((i / 10) % 3)));
            }
            p.cam.setTargetKavPosition(i % 8);
            if (i % 4 == 0) {
                const std::string path = dir + "/threads" + std::to_string(i) + ".ply";
                const RESULT_CODE r =
                    p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PLY_BINARY, path.c_str());
                EXPECT_TRUE(r == RESULT_CODE_OK || r == RESULT_CODE_POINT_CLOUD_SAVING) << r;
            }
            if (lock.owns_lock()) lock.unlock();
            // Paced like clicks: frames are grabbed between the changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            p.cam.close();
        }
        running.store(false);
        testing::internal::GetCapturedStdout();
    });
    controlThread.join();
    frameThread.join();
    EXPECT_GT(frames.load(), 0);
}

TEST(CameraThreads, StereoCameraUnderTheViewersMutex) {
    Cpu p;
    const kav_test::ScopedTempDir dir("kav_camera_threads_cpu");
    frameAndControlThreads(p, dir.path(), 40);
}

#if !defined(KAV_CAMERA_TEST_CPU_ONLY)
// The GPU pipeline on the emulation: kernels run on the emulation's own
// threads and fibers, which ThreadSanitizer is not told about, so this case
// is left out of the sanitizer build.
TEST(CameraThreads, DepthCameraUnderTheViewersMutex) {
    Gpu p;
    const kav_test::ScopedTempDir dir("kav_camera_threads_gpu");
    frameAndControlThreads(p, dir.path(), 16);
}
#endif

}  // namespace
}  // namespace cameratest
