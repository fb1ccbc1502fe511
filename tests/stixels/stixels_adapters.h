// The two stixel classes behind one test interface: host vectors in, host
// copies of the views out.
#pragma once

#include <vector>

#include "kav/stixels.h"
#if KAV_TEST_STIXELS_GPU
#include "device_buffer.h"
#include "kav/stixels_cuda.h"
#endif

namespace kav {
namespace tovi {
namespace test {

// left holds width * height * channels bytes, distance one float per pixel, and ground either
// width * height bytes or nothing.
struct StixelScene {
    int width = 0, height = 0, channels = 4;
    std::vector<unsigned char> left;
    std::vector<float> distance;
    std::vector<unsigned char> ground;  // empty: no ground map
};

// A view that was not made has a null data pointer and becomes an empty vector, which the tests
// compare against.
inline std::vector<unsigned char> copyOf(const Mat<unsigned char>& m) {
    if (m.data == nullptr) return {};
    return std::vector<unsigned char>(m.data, m.data + static_cast<size_t>(m.width) * m.height * m.channels);
}

struct CpuStixels {
    using Object = Stixels;
    static constexpr const char* name = "CPU";
    // init runs here, so a test can set margins or cell sizes on object and then call execute.
    CpuStixels(int w, int h, float minDistance, float maxDistance) : object(w, h, minDistance, maxDistance) {
        object.init();
    }
    void execute(StixelScene& s) {
        // An empty ground vector goes in as a null pointer, the form for no ground map.
        object.execute(Mat<unsigned char>{s.left.data(), s.width, s.height, s.channels, MAT_TYPE_CPU},
                       Mat<float>{s.distance.data(), s.width, s.height, 1, MAT_TYPE_CPU},
                       Mat<unsigned char>{s.ground.empty() ? nullptr : s.ground.data(), s.width, s.height, 1,
                                          MAT_TYPE_CPU});
    }
    std::vector<unsigned char> view(OBSTACLE_VIEW_TYPE v) { return copyOf(object.retrieveStixelsView(v)); }
    Stixels object;
};

#if KAV_TEST_STIXELS_GPU
struct GpuStixels {
    using Object = StixelsCUDA;
    static constexpr const char* name = "GPU";
    GpuStixels(int w, int h, float minDistance, float maxDistance) : object(w, h, minDistance, maxDistance) {
        object.init();
    }
    void execute(StixelScene& s) {
        // With no ground map a one-byte vector fills the buffer, but the Mat still gets nullptr,
        // so those bytes never act as a map.
        depth::test::DeviceBuffer<unsigned char> left(s.left), ground(s.ground.empty() ? std::vector<unsigned char>(1)
                                                                                      : s.ground);
        depth::test::DeviceBuffer<float> distance(s.distance);
        object.execute(Mat<unsigned char>{left.get(), s.width, s.height, s.channels, MAT_TYPE_GPU},
                       Mat<float>{distance.get(), s.width, s.height, 1, MAT_TYPE_GPU},
                       Mat<unsigned char>{s.ground.empty() ? nullptr : ground.get(), s.width, s.height, 1,
                                          MAT_TYPE_GPU});
        // Waits for the device work before the buffers are destroyed at the end of the scope and
        // before any view is read.
        cudaDeviceSynchronize();
    }
    std::vector<unsigned char> view(OBSTACLE_VIEW_TYPE v) {
        // The view is asked for as MAT_TYPE_CPU so that copyOf reads host memory.
        return copyOf(object.retrieveStixelsView(v, MAT_TYPE_CPU));
    }
    StixelsCUDA object;
};
#endif

}  // namespace test
}  // namespace tovi
}  // namespace kav
