// The GPU obstacle detector when the device refuses a buffer of its init
// (the emulation's injected allocation failures): it refuses every frame
// with one line and keeps its results, whichever buffer is missing, its
// ground model's included.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>

#include <string>
#include <vector>

#include "device_frame.h"
#include "kav/obstacle_detector_cuda.h"

namespace kav {
namespace tovi {
namespace {

constexpr int W = 64, H = 48;

class ObstacleDetectorCudaFaults : public testing::Test {
protected:
    void SetUp() override { kav::emu::reset(); }
    void TearDown() override { kav::emu::reset(); }
};

// An empty frame (no disparity): it has no ground line, so a frame that runs
// turns the horizon from -1 into +infinity.
test::Frame emptyFrame() {
    test::Frame f;
    f.width = W;
    f.height = H;
    f.disparity.assign(static_cast<size_t>(W) * H, 0.0f);
    f.xyz.assign(3 * f.disparity.size(), test::kInf);
    f.left = test::patternImage(W, H, 4);
    return f;
}

// Failing device allocation n of init, for n = 1, 2, ... until init needs
// fewer: each such detector refuses the frame with one line, its horizon,
// pitch and height stay those before a frame, it gives no per-column arrays
// and no views but the ground map, and nothing crashes. The first n that
// init does not reach gives a detector that runs.
TEST_F(ObstacleDetectorCudaFaults, EachFailedBufferOfInitRefusesFrames) {
    const test::Frame f = emptyFrame();
    const test::DeviceFrame device(f);
    int failing = 0;
    for (unsigned n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        ObstacleDetectorCUDA detector(W, H, OBSTACLE_DETECTION_ALGORITHM_CUDA_UV, 64);
        kav::emu::injectFault(kav::emu::Fault::Allocation, n);
        testing::internal::CaptureStderr();
        detector.init();
        const bool failed = testing::internal::GetCapturedStderr().find("GPUassert") != std::string::npos;
        kav::emu::clearFaults();
        testing::internal::CaptureStderr();
        detector.execute(device.disparityView(), device.xyzView(), device.leftView());
        const std::string refusal = testing::internal::GetCapturedStderr();
        if (!failed) {
            EXPECT_EQ("", refusal);
            EXPECT_EQ(test::kInf, detector.retrieve_horizontal_point());
            ASSERT_NE(nullptr, detector.retrieve_obstacle_2d_raw());
            EXPECT_EQ(H - 1, detector.retrieve_obstacle_2d_raw()[W - 1].y);
            break;
        }
        ++failing;
        EXPECT_EQ("obstacle detector: frame refused: not initialised\n", refusal);
        EXPECT_EQ(-1.0f, detector.retrieve_horizontal_point());
        EXPECT_EQ(0.0f, detector.retrieve_camera_pitch());
        EXPECT_EQ(0.0f, detector.retrieve_camera_height());
        EXPECT_EQ(nullptr, detector.retrieve_obstacle_2d_raw());
        EXPECT_EQ(nullptr, detector.retrieve_obstacle_3d_raw());
        EXPECT_TRUE(detector.retrieve_obstacle_2d().empty());
        for (MAT_TYPE type : {MAT_TYPE_CPU, MAT_TYPE_GPU}) {
            EXPECT_EQ(nullptr, detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE, type).data);
            EXPECT_EQ(nullptr, detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW, type).data);
            detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, type);
        }
    }
    // The ground model's 19 device buffers, then the detector's 4.
    EXPECT_EQ(23, failing);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
