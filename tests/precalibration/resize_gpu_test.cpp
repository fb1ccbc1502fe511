// The calibration stand-in's CPU resize against the GPU resize of
// kav::CudaFunctions: equal element for element (mode 1 is the GPU's linear
// interpolation, mode 0 its nearest neighbour).
#include <gtest/gtest.h>

#include <random>
#include <type_traits>
#include <vector>

#include "cudafunctions/device_buffer.h"
#include "kav/cuda_functions.h"
#include "kav/pre_calibration.h"
#include "precalibration/random_images.h"

namespace {

using kav::CudaFunctions;
using kav::tovi::PreCalibration;
using testing_gpu::DeviceBuffer;

class PreCalibrationVersusGpu : public testing_gpu::EmulatedGpu {};

struct Size {
    int sw, sh, dw, dh;
};

// Shrink by 2 and 4, odd sizes both ways, factor 1, enlarge by 4.
const Size kSizes[] = {{640, 400, 320, 200}, {160, 120, 40, 30}, {13, 9, 7, 5},   {13, 9, 20, 6},
                       {31, 17, 8, 5},       {17, 11, 17, 11},   {40, 30, 160, 120}};

using test_images::randomImage;

template <class T, class Cpu, class Gpu>
void compare(Cpu cpu, Gpu gpu) {
    for (const Size& s : kSizes)
        for (int mode : {0, 1}) {
            const size_t n = static_cast<size_t>(s.dw) * s.dh;
            const std::vector<T> img = randomImage<T>(static_cast<size_t>(s.sw) * s.sh, s.sw + s.dw + mode);
            std::vector<T> host(n);
            ASSERT_EQ(cpu(img.data(), host.data(), s.sw, s.sh, s.dw, s.dh, mode), 0);
            DeviceBuffer<T> src(img), dst(n);
            ASSERT_EQ(gpu(src, dst, s.sw, s.sh, s.dw, s.dh, mode == 1 ? NPPI_INTER_LINEAR : NPPI_INTER_NN),
                      NPP_NO_ERROR);
            EXPECT_EQ(host, dst.download()) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << ", mode "
                                            << mode;
        }
}

TEST_F(PreCalibrationVersusGpu, BytesEqualTheGpuResize) {
    compare<unsigned char>(PreCalibration::resize_8uc1, CudaFunctions::resize_8uc1);
}

TEST_F(PreCalibrationVersusGpu, FloatsEqualTheGpuResize) {
    compare<float>(PreCalibration::resize_32fc1, CudaFunctions::resize_32fc1);
}

}  // namespace
