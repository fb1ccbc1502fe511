// Both camera objects: closed objects, opening again, work modes, flip and
// stereo parameter blocks, measure unit and distance settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>

#include "camera_test_support.h"
#include "Camera/camera_rules.h"
#include "Camera/depth_camera_vars.h"
#include "Camera/stereo_camera_vars.h"
#include "kav/pre_calibration.h"

namespace cameratest {
namespace {

template <typename P>
class CameraLifecycle : public testing::Test {
protected:
    void SetUp() override { useStillSyntheticCamera(); }
    void TearDown() override { RawCameraTesting::setSynthetic(""); }
    // The recording's first frame again (one frame, one set of results).
    void grabFirstFrame() {
        p.cam.setTargetKavPosition(0);
        ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    }
    P p;
};

using Pipelines = testing::Types<Cpu, Gpu>;
TYPED_TEST_SUITE(CameraLifecycle, Pipelines);

// Every public operation of a closed object: never opened, and closed after
// frames.
TYPED_TEST(CameraLifecycle, ClosedObjectAnswersEveryOperation) {
    for (bool afterFrames : {false, true}) {
        SCOPED_TRACE(afterFrames ? "closed after frames" : "never opened");
        TypeParam p;
        if (afterFrames) {
            ASSERT_EQ(RESULT_CODE_OK, p.open(SD400_60FPS, WORK_MODE_FAST));
            ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
            p.cam.close();
        }
        RawCamera closedLibrary;  // what the camera library answers when closed
        EXPECT_EQ(closedLibrary.grab(false), p.cam.grab(viewerGrab()));
        {
            StderrCapture err;
            EXPECT_TRUE(isEmpty(p.image(SIDE_LEFT)));
            EXPECT_TRUE(isEmpty(p.view(VIEW_TYPE_ANAGLYPH)));
            EXPECT_TRUE(isEmpty(p.depth(DEPTH_TYPE_DISTANCE_XYZ)));
            EXPECT_TRUE(isEmpty(p.normalized(DEPTH_TYPE_DISTANCE_Z, 255, 0)));
            EXPECT_EQ(err.text(),
                      "camera is not opened...\ncamera is not opened...\ncamera is not opened...\n"
                      "camera is not opened...\n");
        }
        {
            StderrCapture err;
            EXPECT_EQ(RESULT_CODE_INVALID_CAMERA, p.cam.changeWorkMode(WORK_MODE_SLOW));
            EXPECT_EQ(err.text(), std::string(TypeParam::name) + " is not opened.\n");
        }
        EXPECT_EQ(RESULT_CODE_CAMERA_NOT_OPEN, p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, "/tmp/x.pcd"));
        EXPECT_EQ(RESULT_CODE_CAMERA_NOT_OPEN,
                  p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PLY_ASCII, "/tmp/x.ply"));
        EXPECT_EQ(-1.0f, p.cam.getDistanceMaxValue());
        EXPECT_EQ(-1.0f, p.cam.getDistanceMinValue());
        EXPECT_EQ(-1.0f, p.cam.getConfidenceThreshold());
        EXPECT_FALSE(p.cam.setDistanceMaxValue(5000.0f));
        EXPECT_FALSE(p.cam.setDistanceMinValue(100.0f));
        p.cam.setConfidenceThreshold(0.5f);
        EXPECT_EQ(-1.0f, p.cam.getConfidenceThreshold());
        // Forwards: the library's own answers.
        EXPECT_EQ(closedLibrary.isOpened(), p.cam.isOpened());
        EXPECT_EQ(closedLibrary.getImageSizeFPS().width, p.cam.getImageSizeFPS().width);
        EXPECT_EQ(closedLibrary.getKavNumberOfFrames(), p.cam.getKavNumberOfFrames());
        EXPECT_EQ(closedLibrary.getCurrentKavPosition(), p.cam.getCurrentKavPosition());
        EXPECT_EQ(closedLibrary.setExposureTime(5.0f), p.cam.setExposureTime(5.0f));
        EXPECT_EQ(closedLibrary.record(), p.cam.record());
        EXPECT_EQ(closedLibrary.getAvailableCameraNames(), p.cam.getAvailableCameraNames());
        EXPECT_EQ(RawCamera::getSDKVersion(), p.cam.getSDKVersion());
        StderrCapture err;
        testing::internal::CaptureStdout();
        p.cam.close();
        p.cam.close();
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ("", err.text());
    }
}

TYPED_TEST(CameraLifecycle, OpenObjectsOpenAgainAndDeliverFrames) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(SD400_60FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.grab(viewerGrab()));
    const std::vector<unsigned char> first = copyOf(this->p.view(VIEW_TYPE_LEFT));
    ASSERT_FALSE(first.empty());
    // Open again while open, at another size, then once more after close.
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(HD720_60FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.grab(viewerGrab()));
    const Mat<unsigned char> large = this->p.view(VIEW_TYPE_LEFT);
    EXPECT_EQ(1280, large.width);
    EXPECT_EQ(720, large.height);
    EXPECT_EQ(720, this->p.depth(DEPTH_TYPE_DISTANCE_Z).height);
    this->p.cam.close();
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(SD400_60FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.grab(viewerGrab()));
    EXPECT_EQ(first, copyOf(this->p.view(VIEW_TYPE_LEFT)));
}

// A grab that throws (here a frame whose buffers the camera library cannot
// have) leaves the object as a grab that returned: close does not wait for
// it, and the object opens and grabs again. close runs on a thread of its
// own and is given 20 s, so that a stuck object fails the test instead of
// hanging it (a grab that returns then releases the waiting close).
TYPED_TEST(CameraLifecycle, GrabThatThrowsLeavesTheObjectUsable) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(SD400_60FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.grab(viewerGrab()));
    RawCameraTesting::setFaults("grab_throws=1");
    EXPECT_THROW(this->p.cam.grab(viewerGrab()), std::bad_alloc);
    RawCameraTesting::setFaults("");
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        this->p.cam.close();
        closed = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool closedInTime = closed;
    if (!closedInTime) this->p.cam.grab(viewerGrab());
    closer.join();
    EXPECT_TRUE(closedInTime) << "close waited for a grab that had thrown";
    EXPECT_FALSE(this->p.cam.isOpened());
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(SD400_60FPS, WORK_MODE_FAST));
    EXPECT_EQ(RESULT_CODE_OK, this->p.cam.grab(viewerGrab()));
}

// The private record of a camera object: the object holds nothing but the
// pointer to it, and a standard-layout object shares its address with its
// first member.
template <typename Vars, typename Camera>
Vars& recordOf(Camera& camera) {
    static_assert(std::is_standard_layout<Camera>::value && sizeof(Camera) == sizeof(Vars*), "a pointer alone");
    return **reinterpret_cast<Vars**>(&camera);
}
StereoCameraVars& recordOf(StereoCamera& camera) { return recordOf<StereoCameraVars>(camera); }
DepthCameraVars& recordOf(DepthCamera& camera) { return recordOf<DepthCameraVars>(camera); }

// Work modes 0, 1, 2 and 3 give the full-resolution disparity ranges 512,
// 256, 128 and 512 that the obstacle detector is built with, after open and
// after changeWorkMode from another mode.
TYPED_TEST(CameraLifecycle, WorkModesGiveTheirDisparityRanges) {
    struct Case {
        int mode;
        int range;
    };
    const Case cases[] = {{0, 512}, {1, 256}, {2, 128}, {3, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "work mode " << c.mode);
        const WORK_MODE mode = static_cast<WORK_MODE>(c.mode);
        ASSERT_EQ(RESULT_CODE_OK, this->p.open(fixtureRecording().c_str(), mode));
        EXPECT_EQ(c.range, recordOf(this->p.cam).disparityRange);
        ASSERT_EQ(RESULT_CODE_OK, this->p.cam.changeWorkMode(c.mode == 2 ? WORK_MODE_FAST : WORK_MODE_SLOW));
        ASSERT_EQ(RESULT_CODE_OK, this->p.cam.changeWorkMode(mode));
        EXPECT_EQ(c.range, recordOf(this->p.cam).disparityRange);
        this->grabFirstFrame();
    }
}

Mat<unsigned char> groundMap(Cpu& c) { return c.cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP); }
Mat<unsigned char> groundMap(Gpu& c) {
    return c.cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_CPU);
}

// Opening again closes first: a running obstacle detection stops with its
// engines and buffers of the old size, and an asynchronous save (held in the
// open of a FIFO until the FIFO is read) has written its whole file from the
// copy of the old size before open returns.
TYPED_TEST(CameraLifecycle, OpenAgainStopsDetectionAndWaitsForTheSave) {
    TypeParam& p = this->p;
    ASSERT_EQ(RESULT_CODE_OK, p.open(fixtureRecording().c_str(), WORK_MODE_FAST));  // 320 x 192
    ASSERT_EQ(RESULT_CODE_OK, p.cam.startObstacleDetection(false, true));
    ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    ASSERT_EQ(320, groundMap(p).width);
    const kav_test::ScopedTempDir dir("kav_camera_reopen");
    const std::string reference = dir.file("reference.ply");
    ASSERT_EQ(RESULT_CODE_OK, p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PLY_ASCII, reference.c_str()));
    FifoFile fifo("reopen.ply");
    ASSERT_EQ(RESULT_CODE_OK, p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PLY_ASCII, fifo.path.c_str()));
    fifo.startReading();
    ASSERT_EQ(RESULT_CODE_OK, p.open(SD400_60FPS, WORK_MODE_FAST));
    const size_t readAtOpen = fifo.readSoFar();
    const std::string written = fifo.contents();
    EXPECT_GE(readAtOpen + fifo.inFlight(), written.size());
    EXPECT_TRUE(written == fileBytes(reference)) << written.size() << " bytes written";
    {
        StderrCapture err;
        EXPECT_TRUE(isEmpty(groundMap(p)));
        EXPECT_EQ("call startObstacleDetection() first\n", err.text());
    }
    ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    EXPECT_EQ(640, p.depth(DEPTH_TYPE_DISTANCE_Z).width);
    ASSERT_EQ(RESULT_CODE_OK, p.cam.startObstacleDetection(false, true));
    ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    const Mat<unsigned char> ground = groundMap(p);
    EXPECT_EQ(640, ground.width);
    EXPECT_EQ(400, ground.height);
}

// The CPU camera's open fails with one line and leaves the object closed,
// also when it was open with frames, when the camera library hands out no
// maps or no Q (2), or a size whose point-cloud copy cannot be allocated
// (6); the next open delivers frames again.
TEST(StereoCameraOpen, FailuresLeaveTheObjectClosed) {
    struct Case {
        const char* faults;  // of the camera library, during the open
        RESULT_CODE result;
        const char* line;
    };
    const Case cases[] = {
        {"rectify_missing=maps", RESULT_CODE_INVALID_CAMERA,
         "StereoCamera open failed: the camera gave no rectification maps or Q\n"},
        {"rectify_missing=q", RESULT_CODE_INVALID_CAMERA,
         "StereoCamera open failed: the camera gave no rectification maps or Q\n"},
        {"reported_size=2147483647x2147483647", RESULT_CODE_GPU_MEMORY_NOT_ENOUGH,
         "StereoCamera open failed: not enough memory for the point cloud copy\n"},
    };
    struct Defaults {
        ~Defaults() {
            RawCameraTesting::setFaults("");
            RawCameraTesting::setSynthetic("");
        }
    } restore;
    useStillSyntheticCamera();
    RawCamera closedLibrary;
    Cpu p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_EQ(RESULT_CODE_OK, p.open(SD400_60FPS, WORK_MODE_FAST));
        ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
        RawCameraTesting::setFaults(c.faults);
        {
            StderrCapture err;
            EXPECT_EQ(c.result, p.open(SD400_60FPS, WORK_MODE_FAST));
            EXPECT_EQ(c.line, err.text());
        }
        RawCameraTesting::setFaults("");
        EXPECT_FALSE(p.cam.isOpened());
        EXPECT_EQ(closedLibrary.grab(false), p.cam.grab(viewerGrab()));
        StderrCapture err;
        EXPECT_TRUE(isEmpty(p.depth(DEPTH_TYPE_DISTANCE_Z)));
        EXPECT_TRUE(isEmpty(p.view(VIEW_TYPE_LEFT)));
        EXPECT_EQ(RESULT_CODE_INVALID_CAMERA, p.cam.changeWorkMode(WORK_MODE_SLOW));
        EXPECT_EQ(-1.0f, p.cam.getDistanceMaxValue());
        EXPECT_EQ("camera is not opened...\ncamera is not opened...\nStereoCamera is not opened.\n", err.text());
    }
    ASSERT_EQ(RESULT_CODE_OK, p.open(SD400_60FPS, WORK_MODE_FAST));
    ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    EXPECT_EQ(400, p.depth(DEPTH_TYPE_DISTANCE_Z).height);
}

// changeWorkMode keeps only the maximum distance; the minimum and the
// confidence threshold return to the new generator's defaults.
TYPED_TEST(CameraLifecycle, ChangeWorkModeKeepsTheMaximumOnly) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    const float defaultMin = this->p.cam.getDistanceMinValue();
    const float defaultConfidence = this->p.cam.getConfidenceThreshold();
    ASSERT_TRUE(this->p.cam.setDistanceMaxValue(4321.0f));
    ASSERT_TRUE(this->p.cam.setDistanceMinValue(defaultMin + 500.0f));
    this->p.cam.setConfidenceThreshold(0.7f);
    for (WORK_MODE mode : {WORK_MODE_MEDIUM, WORK_MODE_SLOW, WORK_MODE_FAST}) {
        ASSERT_EQ(RESULT_CODE_OK, this->p.cam.changeWorkMode(mode));
        EXPECT_EQ(4321.0f, this->p.cam.getDistanceMaxValue());
        EXPECT_EQ(defaultConfidence, this->p.cam.getConfidenceThreshold());
        EXPECT_LT(this->p.cam.getDistanceMinValue(), defaultMin + 500.0f);
        this->grabFirstFrame();
    }
    EXPECT_EQ(defaultMin, this->p.cam.getDistanceMinValue());
}

void expectFlipped(const StereoParameters& f, const StereoParameters& s, int w, int h) {
    EXPECT_EQ(f.left_fx, s.right_fx);
    EXPECT_EQ(f.left_fy, s.right_fy);
    EXPECT_EQ(f.left_cx, static_cast<float>(w) - s.right_cx);
    EXPECT_EQ(f.left_cy, static_cast<float>(h) - s.right_cy);
    EXPECT_EQ(f.right_fx, s.left_fx);
    EXPECT_EQ(f.right_fy, s.left_fy);
    EXPECT_EQ(f.right_cx, static_cast<float>(w) - s.left_cx);
    EXPECT_EQ(f.right_cy, static_cast<float>(h) - s.left_cy);
    EXPECT_EQ(f.tx, s.tx);
    EXPECT_EQ(f.ty, s.ty);
    EXPECT_EQ(f.tz, -s.tz);
    EXPECT_EQ(f.rx, s.rx);
    EXPECT_EQ(f.ry, s.ry);
    EXPECT_EQ(f.rz, -s.rz);
    EXPECT_EQ(f.unit, s.unit);
    const float distortion[10] = {f.left_d1,  f.left_d2,  f.left_d3,  f.left_d4,  f.left_d5,
                                  f.right_d1, f.right_d2, f.right_d3, f.right_d4, f.right_d5};
    for (float d : distortion) EXPECT_EQ(0.0f, d);
}

TYPED_TEST(CameraLifecycle, FlipSelectsTheFlippedBlocks) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(SD400_60FPS, WORK_MODE_FAST));
    RawCamera raw;
    ASSERT_EQ(0, raw.open(SD400_60FPS, 0, true));
    const StereoParameters rawBlock = this->p.cam.getStereoParameters(false);
    const StereoParameters rectified = this->p.cam.getStereoParameters(true);
    EXPECT_EQ(0, std::memcmp(&rawBlock, &(const StereoParameters&)raw.getStereoParameters(false), sizeof(rawBlock)));
    EXPECT_FALSE(this->p.cam.getFlip());
    this->p.cam.setFlip(true);
    EXPECT_TRUE(this->p.cam.getFlip());
    expectFlipped(this->p.cam.getStereoParameters(false), rawBlock, 640, 400);
    expectFlipped(this->p.cam.getStereoParameters(true), rectified, 640, 400);
    this->p.cam.setFlip(false);
    const StereoParameters back = this->p.cam.getStereoParameters(false);
    EXPECT_EQ(0, std::memcmp(&back, &rawBlock, sizeof(back)));
}

// The shared rule on a block with a 1280-pixel width: width - cx, and no
// distortion carried over.
TEST(FlippedBlock, MirrorsThePrincipalPointInTheWholeWidth) {
    StereoParameters s{};
    s.left_cx = 640.5f;
    s.right_cx = 630.25f;
    s.left_cy = 400.5f;
    s.left_d1 = 0.25f;
    s.right_d5 = -0.5f;
    s.tz = 2.0f;
    s.rz = 0.125f;
    s.unit = 1000.0f;
    const StereoParameters f = camera::flippedBlock(s, 1280, 800);
    EXPECT_EQ(639.5f, f.right_cx);
    EXPECT_EQ(649.75f, f.left_cx);
    expectFlipped(f, s, 1280, 800);
}

// Metres give the millimetre distances divided by 1000 (to float rounding);
// back to millimetres gives the first distances exactly; changeWorkMode
// keeps metres.
TYPED_TEST(CameraLifecycle, MeasureUnitScalesDistances) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    this->grabFirstFrame();
    const std::vector<float> millimetres = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    const float maxMillimetres = this->p.cam.getDistanceMaxValue();

    this->p.cam.setMeasureUnit(MEASURE_UNIT_METER);
    for (bool rectified : {false, true})
        for (bool flip : {false, true}) {
            this->p.cam.setFlip(flip);
            EXPECT_EQ(1000.0f, this->p.cam.getStereoParameters(rectified).unit);
        }
    this->p.cam.setFlip(false);
    EXPECT_FLOAT_EQ(maxMillimetres / 1000.0f, this->p.cam.getDistanceMaxValue());
    this->grabFirstFrame();
    const std::vector<float> metres = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    ASSERT_EQ(millimetres.size(), metres.size());
    size_t finite = 0;
    for (size_t i = 0; i < metres.size(); ++i) {
        if (!std::isfinite(millimetres[i])) {
            EXPECT_FALSE(std::isfinite(metres[i])) << i;
            continue;
        }
        ++finite;
        ASSERT_NEAR(metres[i] * 1000.0f, millimetres[i], millimetres[i] * 1e-5f) << i;
    }
    EXPECT_GT(finite, metres.size() / 2);

    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.changeWorkMode(WORK_MODE_FAST));
    this->grabFirstFrame();
    const std::vector<float> stillMetres = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    EXPECT_EQ(0, std::memcmp(stillMetres.data(), metres.data(), metres.size() * sizeof(float)));

    this->p.cam.setMeasureUnit(MEASURE_UNIT_MILLIMETER);
    EXPECT_EQ(1.0f, this->p.cam.getStereoParameters(true).unit);
    EXPECT_EQ(maxMillimetres, this->p.cam.getDistanceMaxValue());
    this->grabFirstFrame();
    const std::vector<float> again = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    EXPECT_EQ(0, std::memcmp(again.data(), millimetres.data(), again.size() * sizeof(float)));
}

// Any unit but 1 is millimetres: 2, like 0, brings the blocks, the range
// and the distances back from metres exactly.
TYPED_TEST(CameraLifecycle, MeasureUnitOtherThanMetresIsMillimetres) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    this->grabFirstFrame();
    const std::vector<float> millimetres = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    const float maxMillimetres = this->p.cam.getDistanceMaxValue();
    const StereoParameters rectified = this->p.cam.getStereoParameters(true);
    for (int unit : {2, 0}) {
        SCOPED_TRACE(testing::Message() << "unit " << unit);
        this->p.cam.setMeasureUnit(MEASURE_UNIT_METER);
        ASSERT_EQ(1000.0f, this->p.cam.getStereoParameters(true).unit);
        this->p.cam.setMeasureUnit(static_cast<MEASURE_UNIT>(unit));
        for (bool flip : {false, true}) {
            this->p.cam.setFlip(flip);
            EXPECT_EQ(1.0f, this->p.cam.getStereoParameters(false).unit);
            EXPECT_EQ(1.0f, this->p.cam.getStereoParameters(true).unit);
        }
        this->p.cam.setFlip(false);
        const StereoParameters back = this->p.cam.getStereoParameters(true);
        EXPECT_EQ(0, std::memcmp(&back, &rectified, sizeof(back)));
        EXPECT_EQ(maxMillimetres, this->p.cam.getDistanceMaxValue());
        this->grabFirstFrame();
        const std::vector<float> again = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
        ASSERT_EQ(millimetres.size(), again.size());
        EXPECT_EQ(0, std::memcmp(again.data(), millimetres.data(), again.size() * sizeof(float)));
    }
}

// Points outside the distance range become +inf; refused values change
// nothing.
TYPED_TEST(CameraLifecycle, DistanceRangeLimitsTheOutput) {
    ASSERT_EQ(RESULT_CODE_OK, this->p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
    const float maxBefore = this->p.cam.getDistanceMaxValue();
    const float minBefore = this->p.cam.getDistanceMinValue();
    EXPECT_FALSE(this->p.cam.setDistanceMaxValue(minBefore));
    EXPECT_FALSE(this->p.cam.setDistanceMinValue(maxBefore + 1.0f));
    EXPECT_FALSE(this->p.cam.setDistanceMaxValue(std::nanf("")));
    EXPECT_EQ(maxBefore, this->p.cam.getDistanceMaxValue());
    EXPECT_EQ(minBefore, this->p.cam.getDistanceMinValue());

    ASSERT_TRUE(this->p.cam.setDistanceMaxValue(3500.0f));
    ASSERT_TRUE(this->p.cam.setDistanceMinValue(2000.0f));
    this->grabFirstFrame();
    const Mat<float> z = this->p.depth(DEPTH_TYPE_DISTANCE_Z);
    size_t inside = 0;
    for (int i = 0; i < z.width * z.height; ++i) {
        const float v = z.data[i];
        if (std::isfinite(v)) {
            ++inside;
            EXPECT_GE(v, 2000.0f);
            EXPECT_LE(v, 3500.0f);
        } else {
            EXPECT_EQ(std::numeric_limits<float>::infinity(), v);
        }
    }
    EXPECT_GT(inside, 0u);
}

}  // namespace
}  // namespace cameratest
