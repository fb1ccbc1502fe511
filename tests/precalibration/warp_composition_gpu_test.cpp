// The calibration stand-in's affine warps, alpha composition and affine
// coefficients against their GPU twins of kav::CudaFunctions, and its Q
// against the GPU depth utilities' Q: equal bit for bit, including the
// levelling canvas's half-pixel shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "cudafunctions/device_buffer.h"
#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/pre_calibration.h"
#include "precalibration/random_images.h"

namespace {

using kav::CudaFunctions;
using kav::tovi::PreCalibration;
using testing_gpu::DeviceBuffer;

class TwinsVersusGpu : public testing_gpu::EmulatedGpu {};

// Floats carry +inf for "no measurement", as depth images do.
template <class T>
std::vector<T> randomImage(size_t n, unsigned seed) {
    // Values come from the shared helper with range arguments -5 and 20. For floats, every 7th
    // element from index 0 is then set to +inf.
    std::vector<T> v = test_images::randomImage<T>(n, seed, -5.0f, 20.0f);
    if constexpr (std::is_floating_point_v<T>)
        for (size_t i = 0; i < n; i += 7) v[i] = std::numeric_limits<float>::infinity();
    return v;
}

// Bitwise, so that NaNs from blending infinities compare too.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    // The sizes are checked first so that memcmp never reads past the shorter vector. Bitwise
    // comparison also tells +0 from -0.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

struct Canvas {
    int w, h, side;  // an eye image turned onto a side x side canvas
    double roll;
};

// Rotates about the eye's centre at scale 1 and centres the eye on the square canvas. For 64x40 on
// 75 the shifts are 5.5 and 17.5. The CPU writes 6 flat doubles; the GPU fills a 2x3 array.
void canvasCoefficients(const Canvas& c, double cpu[6], double gpu[2][3]) {
    const double shiftX = (c.side - c.w) / 2.0, shiftY = (c.side - c.h) / 2.0;
    PreCalibration::getAffineTransformCoefficients(cpu, c.w / 2.0, c.h / 2.0, c.roll, 1.0, shiftX, shiftY);
    CudaFunctions::getAffineTransformCoefficients(gpu, c.w / 2.0, c.h / 2.0, c.roll, 1.0, shiftX, shiftY);
}

TEST_F(TwinsVersusGpu, AffineCoefficientsAreTheGpusBits) {
    // Each row holds centre x, centre y, angle, scale, shift x and shift y. The seventh slot stays
    // 0 and is not used. The rows cover a zero centre, fractional centres, a negative scale-free
    // shift and a rotation by -pi.
    const double cases[][7] = {{640, 400, 0.0, 1.0, 114.5, 354.5},
                               {640, 400, 0.3, 1.0, 114.5, 354.5},
                               {31.5, 17.25, -1.2, 0.75, -3.0, 2.5},
                               {0, 0, M_PI / 2, 2.0, 0, 0},
                               {100, 50, -M_PI, 1.0, 1e-3, -7.0}};
    for (const auto& c : cases) {
        double cpu[6], gpu[2][3];
        PreCalibration::getAffineTransformCoefficients(cpu, c[0], c[1], c[2], c[3], c[4], c[5]);
        CudaFunctions::getAffineTransformCoefficients(gpu, c[0], c[1], c[2], c[3], c[4], c[5]);
        // The 2x3 array is row-major, so its 48 bytes line up with the 6 flat doubles.
        EXPECT_EQ(std::memcmp(cpu, gpu, sizeof(cpu)), 0) << "angle " << c[2];
    }
}

template <class T, class Cpu, class Gpu>
void compareWarp(const Canvas& c, int channels, int mode, Cpu cpu, Gpu gpu, T sentinel) {
    double k[6], g[2][3];
    canvasCoefficients(c, k, g);
    // The seed is w + channels + mode, so each channel count and mode gets its own image.
    const std::vector<T> img = randomImage<T>(static_cast<size_t>(c.w) * c.h * channels, c.w + channels + mode);
    const size_t n = static_cast<size_t>(c.side) * c.side * channels;
    // Both destinations are filled with the sentinel beforehand, so pixels the warp leaves alone
    // are compared too.
    std::vector<T> host(n, sentinel);
    ASSERT_EQ(cpu(img.data(), host.data(), k, c.w, c.h, c.side, c.side, mode), 0);
    DeviceBuffer<T> src(img), dst(n, sentinel);
    // Mode 1 becomes linear interpolation on the GPU and every other mode (0 and 5) nearest. The
    // CPU receives the mode unchanged.
    ASSERT_EQ(gpu(src, dst, g, c.w, c.h, c.side, c.side, mode == 1 ? NPPI_INTER_LINEAR : NPPI_INTER_NN),
              NPP_NO_ERROR);
    EXPECT_TRUE(sameBits(host, dst.download()))
        << c.w << "x" << c.h << " onto " << c.side << ", roll " << c.roll << ", " << channels << " channels, mode "
        << mode;
    // The canvas's corners are not reached and keep their value.
    EXPECT_TRUE(std::memcmp(&host[0], &sentinel, sizeof(T)) == 0);
}

using Warp8 = NppStatus (*)(const unsigned char*, unsigned char*, const double[2][3], int, int, int, int, int);
using Warp32 = NppStatus (*)(const float*, float*, const double[2][3], int, int, int, int, int);

TEST_F(TwinsVersusGpu, WarpsAreTheGpusBytes) {
    // Half-pixel canvas shifts as the levelling canvas makes them, several
    // rolls including none.
    for (double roll : {0.0, 0.05, -0.3, 1.2, M_PI / 2})
        for (int mode : {0, 1, 5}) {
            // (75 - 64) / 2 = 5.5 and (75 - 40) / 2 = 17.5, so every mapped position starts on a
            // half pixel.
            const Canvas c{64, 40, 75, roll};  // shifts 5.5 and 17.5
            compareWarp<unsigned char>(c, 4, mode, PreCalibration::warpAffine_8uc4,
                                       static_cast<Warp8>(CudaFunctions::warpAffine_8uc4), 77);
            compareWarp<float>(c, 1, mode, PreCalibration::warpAffine_32fc1,
                               static_cast<Warp32>(CudaFunctions::warpAffine_32fc1), -9.0f);
            compareWarp<float>(c, 3, mode, PreCalibration::warpAffine_32fc3,
                               static_cast<Warp32>(CudaFunctions::warpAffine_32fc3), -9.0f);
        }
}

TEST_F(TwinsVersusGpu, FullSizeCanvasIsTheGpusBytes) {
    // 1280 x 800 onto 1509 x 1509: shifts of 114.5 and 354.5.
    for (double roll : {0.0, 0.1})
        compareWarp<unsigned char>(Canvas{1280, 800, 1509, roll}, 4, 0, PreCalibration::warpAffine_8uc4,
                                   static_cast<Warp8>(CudaFunctions::warpAffine_8uc4), 0);
}

TEST_F(TwinsVersusGpu, AlphaCompositionIsTheGpusBytes) {
    // Odd sizes, so the rows are not a multiple of any block width.
    const int w = 37, h = 11;
    const size_t n = static_cast<size_t>(w) * h * 4;
    const std::vector<unsigned char> a = randomImage<unsigned char>(n, 1), b = randomImage<unsigned char>(n, 2);
    // Pairs of alphaA over alphaB, including 0, 255 and a pair in which neither is opaque.
    for (auto alphas : {std::pair<int, int>{150, 255}, {127, 255}, {0, 255}, {255, 0}, {33, 200}}) {
        // The host output is filled with 1. The whole device buffer is compared, so every byte has
        // to be written.
        std::vector<unsigned char> host(n, 1);
        ASSERT_EQ(PreCalibration::alphaCompC_8uc4(a.data(), b.data(), host.data(), w, h, alphas.first, alphas.second),
                  0);
        DeviceBuffer<unsigned char> da(a), db(b), dst(n);
        ASSERT_EQ(CudaFunctions::alphaCompC_8uc4(da, db, dst, w, h, alphas.first, alphas.second), NPP_NO_ERROR);
        EXPECT_EQ(host, dst.download()) << alphas.first << " over " << alphas.second;
    }
}

TEST_F(TwinsVersusGpu, QIsTheGpuDepthUtilitiesQ) {
    const float blocks[][5] = {// fx, cx, cy, tx, unit
                               {600.0f, 320.5f, 200.25f, -60.0f, 1.0f},
                               {1023.7f, 641.3f, 398.9f, 59.87f, 1000.0f},
                               {512.25f, 0.0f, -3.5f, -0.3f, 10.0f}};
    for (const auto& b : blocks) {
        // The parameters start zeroed; only fx = fy, cx, cy, tx and unit are set.
        kav::tovi::StereoParameters p{};
        p.left_fx = p.left_fy = b[0];
        p.left_cx = b[1];
        p.left_cy = b[2];
        p.tx = b[3];
        p.unit = b[4];
        float cpu[16];
        ASSERT_EQ(PreCalibration::getReprojectImageTo3DCoefficients(cpu, p), 0);
        // The GPU utility fills 16 floats on the device, which are compared bit for bit with the
        // CPU Q.
        DeviceBuffer<float> q(16);
        kav::depth::DepthCoreCUDAUtils::getReprojectImageTo3DCoefficients(q, p);
        const std::vector<float> gpu = q.download();
        EXPECT_EQ(std::memcmp(cpu, gpu.data(), sizeof(cpu)), 0) << "tx " << b[3] << ", unit " << b[4];
    }
}

}  // namespace
