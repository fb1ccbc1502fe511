// The two obstacle detectors behind one test interface: built on a frame,
// run on it, views as host copies.
#pragma once

#include <vector>

#include "kav/obstacle_detector.h"
#include "obstacle_scenes.h"
#if KAV_TEST_OBSTACLE_GPU
#include "device_frame.h"
#include "kav/obstacle_detector_cuda.h"
#endif

namespace kav {
namespace tovi {
namespace test {

// Passed as the last constructor argument of both detectors, so the CPU and GPU versions are built
// alike.
inline constexpr int kRange = 128;

// The detector keeps its own copy of the frame, and the views point into that copy, so they stay
// valid only while the adapter lives.
struct CpuDetector {
    static constexpr MAT_TYPE kind = MAT_TYPE_CPU;
    CpuDetector(const Frame& f, const StereoParameters& p, int algorithm = 0)
        : frame(f), object(f.width, f.height, static_cast<ObstacleDetectionAlgorithm>(algorithm), kRange) {
        object.set_stereo_parameters(p);
        // Both adapters set the stereo parameters before init, in that order.
        object.init();
    }
    // Wraps the frame's host vectors without copying: disparity has one channel, xyz three, and
    // left uses the frame's channel count.
    Mat<float> disparity() { return Mat<float>{frame.disparity.data(), frame.width, frame.height, 1, kind}; }
    Mat<float> xyz() { return Mat<float>{frame.xyz.data(), frame.width, frame.height, 3, kind}; }
    Mat<unsigned char> left() {
        return Mat<unsigned char>{frame.left.data(), frame.width, frame.height, frame.channels, kind};
    }
    // Builds fresh views for each run, so they always point at the current frame vectors.
    void execute() { object.execute(disparity(), xyz(), left()); }
    Mat<unsigned char> view(OBSTACLE_VIEW_TYPE v) { return object.retrieveObstacleDetectionView(v); }
    Frame frame;
    ObstacleDetector object;
};

#if KAV_TEST_OBSTACLE_GPU
// The frame is uploaded to DeviceFrame before the detector is built. Execute reads the device
// views, and views are requested as CPU copies so bytesOf can read them.
struct GpuDetector {
    static constexpr MAT_TYPE kind = MAT_TYPE_GPU;
    GpuDetector(const Frame& f, const StereoParameters& p, int algorithm = 0)
        : frame(f), device(f),
          object(f.width, f.height, static_cast<ObstacleDetectionAlgorithmCUDA>(algorithm), kRange) {
        object.set_stereo_parameters(p);
        object.init();
    }
    Mat<float> disparity() { return device.disparityView(); }
    Mat<float> xyz() { return device.xyzView(); }
    Mat<unsigned char> left() { return device.leftView(); }
    void execute() { object.execute(disparity(), xyz(), left()); }
    Mat<unsigned char> view(OBSTACLE_VIEW_TYPE v) { return object.retrieveObstacleDetectionView(v, MAT_TYPE_CPU); }
    Frame frame;
    DeviceFrame device;
    ObstacleDetectorCUDA object;
};
#endif

// Copies width x height x channels packed bytes. Any row padding is not taken into account. A null
// data pointer gives an empty vector, and the size_t cast keeps the product from overflowing int.
inline std::vector<unsigned char> bytesOf(const Mat<unsigned char>& m) {
    if (m.data == nullptr) return {};
    return std::vector<unsigned char>(m.data, m.data + static_cast<size_t>(m.width) * m.height * m.channels);
}

}  // namespace test
}  // namespace tovi
}  // namespace kav
