// A test frame uploaded to the device, with its views.
#pragma once

#include "device_buffer.h"
#include "obstacle_scenes.h"

namespace kav {
namespace tovi {
namespace test {

struct DeviceFrame {
    explicit DeviceFrame(const Frame& f)
        : disparity(f.disparity), xyz(f.xyz), left(f.left), width(f.width), height(f.height), channels(f.channels) {}
    Mat<float> disparityView() const { return Mat<float>{disparity.get(), width, height, 1, MAT_TYPE_GPU}; }
    Mat<float> xyzView() const { return Mat<float>{xyz.get(), width, height, 3, MAT_TYPE_GPU}; }
    Mat<unsigned char> leftView() const {
        return Mat<unsigned char>{left.get(), width, height, channels, MAT_TYPE_GPU};
    }
    depth::test::DeviceBuffer<float> disparity, xyz;
    depth::test::DeviceBuffer<unsigned char> left;
    int width, height, channels;
};

}  // namespace test
}  // namespace tovi
}  // namespace kav
