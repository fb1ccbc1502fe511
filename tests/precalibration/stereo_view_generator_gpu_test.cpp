// The CPU stereo view generator against StereoViewGenerator_CUDA on the
// emulation: the same bytes for every side and view, 1-, 3- and 4-channel
// cameras, rectification and flip on and off, maps of a rectified
// calibration with entries on and just beyond the image's edges and
// non-finite ones, views retrieved in different orders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cudafunctions/device_buffer.h"
#include "kav/pre_calibration.h"
#include "kav/stereo_view_generator.h"
#include "kav/stereo_view_generator_cuda.h"
#include "kav_test/scoped_temp_dir.h"
#include "precalibration/made_up_calibration.h"

#ifdef KAV_OPENCV_DATA_DIR
#include <unistd.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "precalibration/opencv_sample_calibration.h"
#endif

namespace {

using kav::Mat;
using kav::tovi::PreCalibration;
using kav::tovi::SIDE;
using kav::tovi::StereoViewGenerator;
using kav::tovi::StereoViewGenerator_CUDA;
using kav::tovi::VIEW_TYPE;
using testing_gpu::DeviceBuffer;
using Bytes = std::vector<unsigned char>;

class ViewGeneratorVersusGpu : public testing_gpu::EmulatedGpu {};

// Draws one Mersenne twister value per byte and keeps its low 8 bits. A fixed seed gives the same
// frame on every run and for both generators.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (unsigned char& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Copies width*height*channels bytes out of a host Mat so that two results compare with a single
// EXPECT_EQ. The product is taken in size_t so that it does not overflow int.
Bytes bytesOf(const Mat<unsigned char>& m) {
    EXPECT_EQ(m.type, kav::MAT_TYPE_CPU);
    return Bytes(m.data, m.data + static_cast<size_t>(m.width) * m.height * m.channels);
}

// Maps of a mildly distorted rectified calibration, with hand-set entries
// at the edges of the sampled area: -0.5 (on the image), just below -0.5
// and w - 0.5 (off it), NaN and both infinities.
std::vector<std::vector<float>> testMaps(int w, int h) {
    // Four w*h maps, passed to init in this order: left X, left Y, right X, right Y.
    std::vector<std::vector<float>> maps(4, std::vector<float>(static_cast<size_t>(w) * h));
    kav::tovi::StereoParameters rectified;
    float q[16];
    // A result of 0 is success. Only the four maps are used afterwards; the rectified parameters
    // and q are filled but not read.
    EXPECT_EQ(PreCalibration::preCalibrationFromStereoParameter(
                  &rectified, maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data(), q, w, h,
                  test_calibration::madeUpCalibration(w, h, kav::tovi::LENS_TYPE_NORMAL, 1.0f),
                  kav::tovi::LENS_TYPE_NORMAL),
              0);
    const float inf = std::numeric_limits<float>::infinity();
    // Nine values. -0.5 is on the image and its nextafter toward -1 is just off it. w - 0.5 and h
    // - 0.5 are off the image, and their nextafter toward 0 is just inside it. NaN and both
    // infinities are also included.
    const float specials[] = {-0.5f,
                              std::nextafter(-0.5f, -1.0f),
                              static_cast<float>(w) - 0.5f,
                              std::nextafter(static_cast<float>(w) - 0.5f, 0.0f),
                              static_cast<float>(h) - 0.5f,
                              std::nextafter(static_cast<float>(h) - 0.5f, 0.0f),
                              std::numeric_limits<float>::quiet_NaN(),
                              inf,
                              -inf};
    // With a fixed seed, each map gets 3*w entries replaced at random positions, and a position
    // may repeat. For 48x32 that is 144 draws among 1536 entries. The count of specials, 9, comes
    // from the sizeof ratio.
    std::mt19937 rng(7);
    for (auto& m : maps)
        for (int k = 0; k < 3 * w; ++k) m[rng() % m.size()] = specials[rng() % (sizeof(specials) / sizeof(float))];
    // Whole first rows on the edges, in both coordinates.
    for (int x = 0; x < w; ++x) {
        // These overwrite any specials drawn into row 0. Left X is exactly -0.5 and left Y cycles
        // -0.5, 0.5, 1.5. Right X is just beyond the left edge. Right Y alternates h - 0.5 and h -
        // 1.5, which is 31.5 and 30.5 for h = 32.
        maps[0][x] = -0.5f;
        maps[1][x] = static_cast<float>(x % 3) - 0.5f;
        maps[2][x] = std::nextafter(-0.5f, -1.0f);
        maps[3][x] = static_cast<float>(h) - 0.5f - static_cast<float>(x % 2);
    }
    return maps;
}

// The CPU and GPU generators are built from the same width, height and channel count, so the same
// calls drive both.
struct Pair {
    StereoViewGenerator cpu;
    StereoViewGenerator_CUDA gpu;
    Pair(int w, int h, int ch) : cpu(w, h, ch), gpu(w, h, ch) {}
};

// Compares sides 0 to 2 first, then the views in the order given. GPU results are requested as
// host Mats so that bytesOf can read them.
void expectSameViews(Pair& p, const std::vector<int>& order) {
    for (int side = 0; side < 3; ++side)
        EXPECT_EQ(bytesOf(p.cpu.retrieveImage(static_cast<SIDE>(side))),
                  bytesOf(p.gpu.retrieveImage(static_cast<SIDE>(side), kav::MAT_TYPE_CPU)))
            << "side " << side;
    // The orders differ between frames, so a view whose bytes depended on which views were fetched
    // before it would show up as a mismatch.
    for (int view : order) {
        const Mat<unsigned char> c = p.cpu.retrieveView(static_cast<VIEW_TYPE>(view));
        const Mat<unsigned char> g = p.gpu.retrieveView(static_cast<VIEW_TYPE>(view), kav::MAT_TYPE_CPU);
        // Height is not compared on its own, because the length of the byte vectors already
        // reflects it.
        EXPECT_EQ(c.width, g.width);
        EXPECT_EQ(c.channels, g.channels);
        EXPECT_EQ(bytesOf(c), bytesOf(g)) << "view " << view;
    }
}

struct Size {
    int w, h;
};

TEST_F(ViewGeneratorVersusGpu, EverySideAndViewIsTheGpusBytes) {
    // The three orders are cycled by frame number. The third order leaves out views 5 and 6.
    const std::vector<int> orders[] = {{0, 1, 2, 3, 4, 5, 6}, {6, 4, 3, 2, 5, 1, 0}, {2, 4, 0, 3, 1}};
    // An even size and an odd size, so that odd widths and heights are covered.
    for (const Size s : {Size{48, 32}, Size{37, 23}})
        for (int ch : {1, 3, 4}) {
            // The maps depend only on the size, but they are rebuilt for each channel count
            // together with their device copies.
            const auto maps = testMaps(s.w, s.h);
            DeviceBuffer<float> lx(maps[0]), ly(maps[1]), rx(maps[2]), ry(maps[3]);
            Pair p(s.w, s.h, ch);
            ASSERT_TRUE(p.cpu.init(maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data()));
            ASSERT_TRUE(p.gpu.init(lx, ly, rx, ry));
            // Before the first frame: views alike only where the GPU's
            // buffers are defined, so start with a frame.
            int frameNo = 0;
            // Four frames per pair, the first with rectification on. frameNo runs across the
            // loops, giving each frame seed 100 + frameNo and order frameNo % 3, that is orders 0,
            // 1, 2, 0.
            for (bool rectify : {true, false})
                for (bool flip : {false, true}) {
                    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << ", " << ch << " channels, rectify "
                                                    << rectify << ", flip " << flip);
                    // Left and right halves side by side: the frame is 2*w wide, h high and ch
                    // channels deep.
                    Bytes frame = randomBytes(2 * static_cast<size_t>(s.w) * s.h * ch, 100 + frameNo);
                    const Mat<unsigned char> m{frame.data(), 2 * s.w, s.h, ch, kav::MAT_TYPE_CPU};
                    ASSERT_TRUE(p.cpu.execute(m, rectify, flip));
                    ASSERT_TRUE(p.gpu.execute(m, rectify, flip));
                    expectSameViews(p, orders[frameNo % 3]);
                    ++frameNo;
                }
        }
}

TEST_F(ViewGeneratorVersusGpu, WithoutMapsNeitherRectifies) {
    Pair p(21, 13, 3);
    const auto maps = testMaps(21, 13);
    // Only three maps are copied to the device, because left X is passed as nullptr to both
    // generators.
    DeviceBuffer<float> ly(maps[1]), rx(maps[2]), ry(maps[3]);
    // Left X missing: no rectification on either.
    ASSERT_TRUE(p.cpu.init(nullptr, maps[1].data(), maps[2].data(), maps[3].data()));
    ASSERT_TRUE(p.gpu.init(nullptr, ly, rx, ry));
    // 21*13*3 bytes per eye, so the side-by-side frame is 42 pixels wide.
    Bytes frame = randomBytes(2 * 21 * 13 * 3, 5);
    const Mat<unsigned char> m{frame.data(), 42, 13, 3, kav::MAT_TYPE_CPU};
    ASSERT_TRUE(p.cpu.execute(m, true, true));
    ASSERT_TRUE(p.gpu.execute(m, true, true));
    expectSameViews(p, {0, 1, 2, 3, 4, 5, 6});
}

#ifdef KAV_OPENCV_DATA_DIR
// A real 640 x 480 pair (opencv-doc's chessboards) with the maps of its own
// calibration, grey and as BGR.
TEST_F(ViewGeneratorVersusGpu, RealPairIsTheGpusBytes) {
    const std::string data = test_calibration::kOpenCvDataDir;
    // A machine without the sample data skips the test instead of failing it.
    if (!std::filesystem::exists(data + "/stereo_calib.xml"))
        GTEST_SKIP() << "opencv-doc's stereo images are not installed (" << data << ")";
    // The intrinsics and extrinsics files are written from the sample data into a temporary
    // directory, and then read back through the OpenCV file reader.
    const kav_test::ScopedTempDir scratch("kav_view_generator_pair");
    test_calibration::SampleCalibration c;
    std::string error;
    ASSERT_TRUE(test_calibration::writeSampleCalibrationFiles(data, scratch.path(), &c, &error)) << error;
    kav::tovi::StereoParameters raw{};
    raw.unit = 1.0f;
    ASSERT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&raw, c.intrinsicsPath, c.extrinsicsPath,
                                                                 kav::tovi::LENS_TYPE_NORMAL),
              0);
    // The maps are sized from the sample calibration's image size, so the frame built below has to
    // match it.
    const int w = c.imageSize.width, h = c.imageSize.height;
    std::vector<std::vector<float>> maps(4, std::vector<float>(static_cast<size_t>(w) * h));
    kav::tovi::StereoParameters rectified;
    float q[16];
    ASSERT_EQ(PreCalibration::preCalibrationFromStereoParameter(&rectified, maps[0].data(), maps[1].data(),
                                                                maps[2].data(), maps[3].data(), q, w, h, raw,
                                                                kav::tovi::LENS_TYPE_NORMAL),
              0);
    // The device copies are made once and used for both channel counts.
    DeviceBuffer<float> lx(maps[0]), ly(maps[1]), rx(maps[2]), ry(maps[3]);
    for (int ch : {1, 3}) {
        cv::Mat frame;
        // OpenCV decodes the pair either as grey or as 3-channel BGR.
        const int mode = ch == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
        // hconcat puts left before right. The width check catches a pair whose size differs from
        // the calibration.
        cv::hconcat(cv::imread(c.leftFiles[0], mode), cv::imread(c.rightFiles[0], mode), frame);
        ASSERT_EQ(frame.cols, 2 * w);
        // A new pair for each channel count, because the channel count is fixed when the
        // generators are constructed.
        Pair p(w, h, ch);
        ASSERT_TRUE(p.cpu.init(maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data()));
        ASSERT_TRUE(p.gpu.init(lx, ly, rx, ry));
        const Mat<unsigned char> m{frame.data, 2 * w, h, ch, kav::MAT_TYPE_CPU};
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << ch << " channels, flip " << flip);
            ASSERT_TRUE(p.cpu.execute(m, true, flip));
            ASSERT_TRUE(p.gpu.execute(m, true, flip));
            expectSameViews(p, {4, 0, 1, 2, 3, 5, 6});
        }
    }
}
#endif

}  // namespace
