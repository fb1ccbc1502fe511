// The synthetic camera: identity and sizes per mode, the clocks, exposure,
// moving frames against the still scene, and maps, Q and rectified frames
// equal to the calibration library's.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kav/cuda_functions.h"
#include "kav/pre_calibration.h"
#include "kav/stereo_view_generator.h"
#include "rawcamera_test_support.h"

namespace kav {
namespace tovi {
namespace {

using rawtest::RawCameraTest;

TEST_F(RawCameraTest, LiveOpenReportsModeIdentityAndChannels) {
    struct Case {
        const char* settings;
        RESOLUTION_FPS_MODE mode;
        int width, height, channels;
        float fps;
    };
    const Case cases[] = {
        {"clock=virtual", HD800_30FPS, 1280, 800, 3, 30.0f},
        {"clock=virtual;channels=1", HD720_60FPS, 1280, 720, 1, 60.0f},
        {"clock=virtual;channels=4", SD400_90FPS, 640, 400, 4, 90.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.settings);
        RawCameraTesting::setSynthetic(k.settings);
        RawCamera c;
        ASSERT_EQ(c.open(k.mode, 0, true), 0);
        EXPECT_EQ(c.getImageSizeFPS().width, k.width);
        EXPECT_EQ(c.getImageSizeFPS().height, k.height);
        EXPECT_EQ(c.getImageSizeFPS().fps, k.fps);
        EXPECT_EQ(c.getImageChannel(), k.channels);
        EXPECT_EQ(c.getSerialNumber(), 10001u);
        EXPECT_EQ(c.getProductName(), PRODUCT_NAME_VISTREL_P1);
        EXPECT_EQ(c.getHardwareVersion(), "3.0.0");
        EXPECT_EQ(c.getLensType(), LENS_TYPE_NORMAL);
        ASSERT_EQ(c.grab(false), 0);
        const Mat<unsigned char> m = c.retrieveImage(SIDE_BOTH);
        ASSERT_NE(m.data, nullptr);
        EXPECT_EQ(m.width, 2 * k.width);
        EXPECT_EQ(m.height, k.height);
        EXPECT_EQ(m.channels, k.channels);
        if (k.channels == 4) {
            for (size_t i = 3; i < size_t(m.width) * size_t(m.height) * 4; i += 4) ASSERT_EQ(m.data[i], 255);
        }
    }
}

TEST_F(RawCameraTest, VirtualClockDeliversEveryFrameWithItsTimeCode) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_60FPS, 0, true), 0);
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(c.grab(false), 0);
        EXPECT_FLOAT_EQ(c.getCurrentFrameTimeCode(), float(k) / 60.0f);
    }
    // Time moved by the grabs to frame 4; an advance makes later frames due
    // and the next grab delivers the newest of them.
    ASSERT_TRUE(RawCameraTesting::advance(c, 1.0));
    ASSERT_EQ(c.grab(false), 0);
    EXPECT_FLOAT_EQ(c.getCurrentFrameTimeCode(), 64.0f / 60.0f);
    ASSERT_EQ(c.grab(false), 0);
    EXPECT_FLOAT_EQ(c.getCurrentFrameTimeCode(), 65.0f / 60.0f);
}

TEST_F(RawCameraTest, RealClockPolledForOneSecond) {
    // Each grab delivers the newest frame due at that moment, so its time
    // code lies within one period before the grab's time. The checks hold
    // however late a busy machine runs the polling loop; only the frame count
    // depends on how often the loop gets to poll.
    RawCameraTesting::setSynthetic("clock=real");
    RawCamera c;
    // The clock starts inside open: times from before open bound a time code
    // from above, times from after it from below.
    const auto beforeOpen = std::chrono::steady_clock::now();
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    const auto afterOpen = std::chrono::steady_clock::now();
    const auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    int frames = 0, notNew = 0;
    float previous = -1.0f;
    bool timeCodesOnGrid = true, timeCodesNewestDue = true;
    while (since(afterOpen) < 1.0) {
        const double before = since(afterOpen);
        const int r = c.grab(false);
        const double after = since(beforeOpen);
        if (r == 0) {
            ++frames;
            const float t = c.getCurrentFrameTimeCode();
            const float k = std::round(t * 30.0f);
            timeCodesOnGrid = timeCodesOnGrid && std::fabs(t - k / 30.0f) < 1e-5f && t > previous;
            timeCodesNewestDue = timeCodesNewestDue && t <= after + 1e-3 && t >= before - 1.0 / 30.0 - 1e-3;
            previous = t;
        } else {
            EXPECT_EQ(r, 7);
            ++notNew;
        }
        // Polls faster than the frame rate, so that some grabs find no new
        // frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LE(frames, 31);
    EXPECT_GE(frames, 10);
    EXPECT_GT(notNew, 0);
    EXPECT_TRUE(timeCodesOnGrid);
    EXPECT_TRUE(timeCodesNewestDue);
}

// A moving scene renders straight into the frame, rows shared among
// threads; a still one renders once and converts. In the same attitude (the
// roll motion starts level) both give the same bytes, for every channel
// count and lens, at a darkened exposure, with any number of threads.
TEST_F(RawCameraTest, MovingFramesRenderAsTheStillSceneInTheSameAttitude) {
    const char* const settings[] = {"channels=1", "channels=3;lens=fisheye", "channels=4"};
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        RawCameraTesting::setSynthetic(std::string("clock=virtual;imu=off;") + s);
        RawCamera still;
        ASSERT_EQ(still.open(SD400_30FPS, 0, true), 0);
        RawCameraTesting::setSynthetic(std::string("clock=virtual;imu=off;motion=roll;") + s);
        RawCamera moving;
        ASSERT_EQ(moving.open(SD400_30FPS, 0, true), 0);
        for (RawCamera* c : {&still, &moving}) ASSERT_EQ(c->setExposureTime(c->getExposureTime() / 3), 0);
        ASSERT_EQ(still.grab(false), 0);
        ASSERT_EQ(moving.grab(false), 0);
        const Mat<unsigned char> a = still.retrieveImage(SIDE_BOTH), b = moving.retrieveImage(SIDE_BOTH);
        const size_t bytes = size_t(a.width) * size_t(a.height) * size_t(a.channels);
        ASSERT_EQ(b.width * b.height * b.channels, a.width * a.height * a.channels);
        EXPECT_EQ(std::memcmp(a.data, b.data, bytes), 0);

        // A later, rolled frame differs, and one thread renders it alike.
        ASSERT_TRUE(RawCameraTesting::advance(moving, 1.0));
        ASSERT_EQ(moving.grab(false), 0);
        const Mat<unsigned char> rolled = moving.retrieveImage(SIDE_BOTH);
        const std::vector<unsigned char> threaded(rolled.data, rolled.data + bytes);
        EXPECT_NE(std::memcmp(threaded.data(), a.data, bytes), 0);
        const float time = moving.getCurrentFrameTimeCode();
        RawCamera again;
        ASSERT_EQ(again.open(SD400_30FPS, 0, true), 0);
        ASSERT_EQ(again.setExposureTime(again.getExposureTime() / 3), 0);
        ASSERT_TRUE(RawCameraTesting::advance(again, double(time)));
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        const int result = again.grab(false);
        const Mat<unsigned char> single = again.retrieveImage(SIDE_BOTH);
        omp_set_num_threads(threads);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(again.getCurrentFrameTimeCode(), time);
        EXPECT_EQ(std::memcmp(single.data, threaded.data(), bytes), 0);
    }
}

TEST_F(RawCameraTest, ExposureIsClampedQuantisedAndScalesBrightness) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    const float period = 1000.0f / 30.0f;
    EXPECT_FLOAT_EQ(c.getMaxExposureTime(), period);
    EXPECT_FLOAT_EQ(c.getMinExposureTime(), 0.05f);
    const double line = double(period) / (400 + 45);
    const float reference = c.getExposureTime();
    EXPECT_NEAR(std::fmod(double(reference), line), 0.0, 1e-4);

    ASSERT_EQ(c.grab(false), 0);
    Mat<unsigned char> m = c.retrieveImage(SIDE_BOTH);
    const size_t bytes = size_t(m.width) * size_t(m.height) * size_t(m.channels);
    double meanReference = 0;
    for (size_t i = 0; i < bytes; ++i) meanReference += m.data[i];

    struct Case {
        float request, expected;
    };
    const Case cases[] = {{1000.0f, period},
                          {0.0f, float(line)},  // below the minimum: one line time
                          {-5.0f, float(line)},
                          {5.0f, float(std::floor(5.0 / line) * line)}};
    for (const Case& k : cases) {
        EXPECT_EQ(c.setExposureTime(k.request), 0);
        EXPECT_NEAR(c.getExposureTime(), k.expected, 1e-4) << k.request;
    }
    // A quarter of the reference exposure darkens the frame.
    ASSERT_EQ(c.setExposureTime(reference / 4), 0);
    ASSERT_EQ(c.grab(false), 0);
    m = c.retrieveImage(SIDE_BOTH);
    double meanDark = 0;
    for (size_t i = 0; i < bytes; ++i) meanDark += m.data[i];
    EXPECT_NEAR(meanDark / meanReference, 0.25, 0.03);
    // Auto exposure returns to the reference.
    EXPECT_EQ(c.useAutoExposure(true), 0);
    EXPECT_FLOAT_EQ(c.getExposureTime(), reference);
}

// Maps, Q and the rectified block of an open camera equal a direct call of
// the calibration library on its raw block; Q reads back by a device copy.
void expectRectificationOfTheLibrary(RawCamera& c) {
    const ImageSizeFPS size = c.getImageSizeFPS();
    const size_t n = size_t(size.width) * size_t(size.height);
    std::vector<float> maps[4];
    for (std::vector<float>& m : maps) m.assign(n, 0.0f);
    float q[16];
    StereoParameters rectified{};
    PreCalibration::preCalibrationFromStereoParameter(&rectified, maps[0].data(), maps[1].data(), maps[2].data(),
                                                      maps[3].data(), q, size.width, size.height,
                                                      c.getStereoParameters(false), c.getLensType());
    float* got[5] = {};
    ASSERT_EQ(c.getRectifyMap(&got[0], &got[1], &got[2], &got[3], &got[4]), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(got[i], maps[i].data(), n * sizeof(float)), 0) << i;
    float downloaded[16];
    ASSERT_TRUE(CudaFunctions::download(got[4], downloaded, sizeof(downloaded)));
    EXPECT_EQ(std::memcmp(downloaded, q, sizeof(q)), 0);
    const StereoParameters mine = c.getStereoParameters(true);
    EXPECT_EQ(std::memcmp(&mine, &rectified, sizeof(rectified)), 0);

    // grab(true) is the CPU view generator's processed pair on these maps.
    ASSERT_EQ(c.grab(false), 0);
    const Mat<unsigned char> raw = c.retrieveImage(SIDE_BOTH);
    std::vector<unsigned char> rawCopy(raw.data, raw.data + size_t(raw.width) * size_t(raw.height) * size_t(raw.channels));
    StereoViewGenerator generator(size.width, size.height, c.getImageChannel());
    ASSERT_TRUE(generator.init(maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data()));
    ASSERT_TRUE(generator.execute(Mat<unsigned char>{rawCopy.data(), raw.width, raw.height, raw.channels, MAT_TYPE_CPU},
                                  true, false));
    const Mat<unsigned char> expected = generator.retrieveImage(SIDE_BOTH);
    // The same frame again: a still scene renders the same, a recording seeks back.
    if (c.getKavNumberOfFrames() > 0) {
        ASSERT_EQ(c.setTargetKavPosition(0), 0);
    }
    ASSERT_EQ(c.grab(true), 0);
    const Mat<unsigned char> rect = c.retrieveImage(SIDE_BOTH);
    ASSERT_EQ(rect.width, expected.width);
    ASSERT_EQ(rect.channels, expected.channels);
    EXPECT_EQ(std::memcmp(rect.data, expected.data, rawCopy.size()), 0);
    EXPECT_NE(std::memcmp(rect.data, rawCopy.data(), rawCopy.size()), 0);
}

TEST_F(RawCameraTest, MapsQAndRectifiedFramesAreTheCalibrationLibrarys) {
    struct Case {
        const char* settings;
        RESOLUTION_FPS_MODE mode;
    };
    const Case cases[] = {{"clock=virtual", HD800_30FPS},
                          {"clock=virtual;channels=1", HD720_30FPS},
                          {"clock=virtual;channels=4", SD400_30FPS},
                          {"clock=virtual;lens=fisheye", SD400_30FPS}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.settings);
        RawCameraTesting::setSynthetic(k.settings);
        RawCamera c;
        ASSERT_EQ(c.open(k.mode, 0, true), 0);
        EXPECT_EQ(c.getLensType(), std::strstr(k.settings, "fisheye") ? LENS_TYPE_FISHEYE : LENS_TYPE_NORMAL);
        expectRectificationOfTheLibrary(c);
    }
}

TEST_F(RawCameraTest, ReplayMapsAndQAreTheCalibrationLibrarys) {
    rawtest::writeRecording(path("r.kav"), 64, 40, 3, 2);
    RawCamera c;
    ASSERT_EQ(c.open(path("r.kav").c_str()), 0);
    expectRectificationOfTheLibrary(c);
}

TEST_F(RawCameraTest, CalibrationOfTheModeFamilies) {
    // The eyes' raw rows disagree; HD720 crops 40 rows, SD400 halves.
    RawCamera c;
    ASSERT_EQ(c.open(HD800_30FPS, 0, true), 0);
    const StereoParameters hd800 = c.getStereoParameters(false);
    EXPECT_GE(std::fabs(hd800.left_cy - hd800.right_cy), 3.0f);
    EXPECT_NEAR(hd800.left_fx, 0.8f * 1280, 10.0f);
    EXPECT_NEAR(hd800.tx, -60.0f, 1e-6f);
    EXPECT_LT(std::fabs(hd800.ty), 1.0f);
    EXPECT_LT(std::fabs(hd800.tz), 1.0f);
    ASSERT_EQ(c.open(HD720_30FPS, 0, true), 0);
    const StereoParameters hd720 = c.getStereoParameters(false);
    EXPECT_FLOAT_EQ(hd720.left_cy, hd800.left_cy - 40.0f);
    EXPECT_FLOAT_EQ(hd720.left_fx, hd800.left_fx);
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    const StereoParameters sd400 = c.getStereoParameters(false);
    EXPECT_FLOAT_EQ(sd400.right_fx, hd800.right_fx / 2);
    EXPECT_FLOAT_EQ(sd400.right_cx, (hd800.right_cx + 0.5f) / 2 - 0.5f);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
