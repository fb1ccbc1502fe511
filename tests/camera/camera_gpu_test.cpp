// DepthCamera on the CUDA emulation: GPU choice, failures of memory, uploads
// and the memory check, the device guard, host copies against device views,
// and agreement with StereoCamera.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "camera_test_support.h"
#include "kav/cuda_functions.h"
#include "kav/pre_calibration.h"

namespace cameratest {
namespace {

class DepthCameraGpu : public testing::Test {
protected:
    void SetUp() override {
        kav::emu::reset();
        useStillSyntheticCamera();
    }
    void TearDown() override {
        kav::emu::reset();
        RawCameraTesting::setFaults("");
        RawCameraTesting::setSynthetic("");
    }
};

kav::emu::DeviceSpec device(const char* name, int major, int minor, int multiProcessors, size_t megabytes) {
    kav::emu::DeviceSpec d;
    d.name = name;
    d.major = major;
    d.minor = minor;
    d.multiProcessors = multiProcessors;
    d.memoryBytes = megabytes << 20;
    return d;
}

// After a failed open: every grab answers "GPU status failed." and 1 (or the
// camera library's code when it was closed), retrievals say the camera is
// not opened.
void expectRefusesFrames(DepthCamera& cam, bool libraryOpen) {
    for (int i = 0; i < 2; ++i) {
        StderrCapture err;
        if (libraryOpen) {
            EXPECT_EQ(RESULT_CODE_INVALID_GPU, cam.grab(viewerGrab()));
            EXPECT_EQ("GPU status failed.\n", err.text());
        } else {
            EXPECT_EQ(RESULT_CODE_CAMERA_NOT_OPEN, cam.grab(viewerGrab()));
        }
    }
    StderrCapture err;
    EXPECT_TRUE(isEmpty(cam.retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_GPU)));
    EXPECT_TRUE(isEmpty(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_CPU)));
    EXPECT_EQ("camera is not opened...\ncamera is not opened...\n", err.text());
}

struct OpenFailure {
    const char* name;
    std::function<void()> arrange;  // devices and faults before open
    int gpuIndex;
    RESULT_CODE result;
    bool libraryOpen;       // the camera library stays open
    const char* errorLine;  // a line standard error must hold
    const char* outputLine;
};

TEST_F(DepthCameraGpu, OpenFailures) {
    // Allocation 1 is the camera library's Q, 2 the first of the camera
    // object's maps and Q.
    const OpenFailure cases[] = {
        // The camera library needs a device for its Q: the device count
        // fails for the camera object's listing only.
        {"no device", [] { kav::emu::injectFault(kav::emu::Fault::DeviceCount, 1, cudaSuccess, 100); }, -1, RESULT_CODE_INVALID_GPU, false,
         "select to use GPU: #-1 failed.\n", ""},
        {"index equal to the device count", [] {}, 1, RESULT_CODE_INVALID_GPU, false,
         "select to use GPU: #1 failed.\n", ""},
        {"maps and Q cannot be allocated", [] { kav::emu::injectFault(kav::emu::Fault::Allocation, 2); }, 0,
         RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, true, "", "Select to use GPU: #0"},
        // The registry refuses host buffers of a size past 2^63 bytes: the
        // host maps cannot be had, before any device memory is asked for.
        {"maps cannot be allocated on the host",
         [] { RawCameraTesting::setFaults("reported_size=2147483647x2147483647"); }, 0,
         RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, true, "DepthCamera: not enough host memory for the rectification maps.\n",
         "Select to use GPU: #0"},
        {"maps and Q cannot be uploaded", [] { kav::emu::injectFault(kav::emu::Fault::Copy); }, 0,
         RESULT_CODE_INVALID_GPU, true, "upload of the rectification maps and Q failed", "Select to use GPU: #0"},
        {"device too small for the generators", [] { kav::emu::setDevices({device("Small", 6, 2, 2, 24)}); }, 0,
         RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, true, "not enough GPU memory...\n", "DepthCamera GPU memory using: "},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        kav::emu::reset();
        DepthCamera cam;
        c.arrange();
        StderrCapture err;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, cam.open(SD400_60FPS, 0, WORK_MODE_FAST, c.gpuIndex, true));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, err.text().find(c.errorLine)) << err.text();
        EXPECT_NE(std::string::npos, out.find(c.outputLine)) << out;
        // Only the memory check prints the memory lines.
        const bool memoryChecked = std::string(c.errorLine) == "not enough GPU memory...\n";
        EXPECT_EQ(memoryChecked, out.find("Total GPU memory: ") != std::string::npos) << out;
        kav::emu::clearFaults();
        RawCameraTesting::setFaults("");
        EXPECT_EQ(c.libraryOpen, cam.isOpened());
        err.text();
        expectRefusesFrames(cam, c.libraryOpen);
        // A later open on a good device recovers (close first: a reset of the
        // emulation frees what the camera object still holds).
        cam.close();
        EXPECT_EQ(0u, kav::emu::usedMemory(0));
        kav::emu::reset();
        testing::internal::CaptureStdout();
        EXPECT_EQ(RESULT_CODE_OK, cam.open(SD400_60FPS, 0, WORK_MODE_FAST, 0, true));
        EXPECT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        testing::internal::GetCapturedStdout();
    }
}

// Index -1 with two devices chooses the one with more cores, prints it, puts
// all the camera object's memory there, leaves the caller's current device
// alone and computes the frames the CPU pipeline's views agree with.
TEST_F(DepthCameraGpu, ChosenDeviceHoldsEverything) {
    kav::emu::setDevices({device("Small", 6, 2, 2, 4096), device("Big", 7, 2, 8, 8192)});
    size_t libraryOnDevice0 = 0;
    {
        RawCamera raw;  // the camera library's own device memory (Q)
        ASSERT_EQ(0, raw.open(SD400_60FPS, 0, true));
        libraryOnDevice0 = kav::emu::usedMemory(0);
    }
    DepthCamera cam;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_60FPS, 0, WORK_MODE_FAST, -1, true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Select to use GPU: #1 Big, with CUDA cores: ")) << out;
    EXPECT_EQ(0, CudaFunctions::getDevice());
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    EXPECT_FALSE(isEmpty(cam.retrieveView(VIEW_TYPE_ANAGLYPH, MAT_TYPE_GPU)));
    EXPECT_FALSE(isEmpty(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_CPU)));
    EXPECT_EQ(0, CudaFunctions::getDevice());
    EXPECT_EQ(libraryOnDevice0, kav::emu::usedMemory(0));
    EXPECT_GT(kav::emu::usedMemory(1), size_t(50) << 20);

    // Another thread (current device 0 there too) grabs on the camera's
    // device and keeps its own current device.
    std::thread other([&] {
        EXPECT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        EXPECT_FALSE(isEmpty(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_CPU)));
        EXPECT_EQ(0, CudaFunctions::getDevice());
    });
    other.join();
    EXPECT_EQ(libraryOnDevice0, kav::emu::usedMemory(0));
    // Its frames are the ones the CPU pipeline's views agree with.
    StereoCamera cpu;
    ASSERT_EQ(RESULT_CODE_OK, cpu.open(SD400_60FPS, 0, WORK_MODE_FAST, true));
    ASSERT_EQ(RESULT_CODE_OK, cpu.grab(viewerGrab()));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    EXPECT_EQ(copyOf(cpu.retrieveView(VIEW_TYPE_LEFT)), copyOf(cam.retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_CPU)));
    cam.close();
    EXPECT_EQ(0u, kav::emu::usedMemory(1));
    EXPECT_EQ(0, CudaFunctions::getDevice());
}

// A work mode that does not fit: 6, frames refused, depth retrievals empty
// with one line, views kept; a change back recovers.
TEST_F(DepthCameraGpu, WorkModeThatDoesNotFit) {
    kav::emu::setDevices({device("Medium", 6, 2, 2, 30)});
    DepthCamera cam;
    ASSERT_EQ(RESULT_CODE_OK, cam.open(fixtureRecording().c_str(), WORK_MODE_FAST, 0));
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    const std::vector<unsigned char> view = copyOf(cam.retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_CPU));
    {
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_GPU_MEMORY_NOT_ENOUGH, cam.changeWorkMode(WORK_MODE_SLOW));
        EXPECT_EQ("not enough GPU memory...\n", err.text());
    }
    {
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_INVALID_GPU, cam.grab(viewerGrab()));
        EXPECT_EQ("GPU status failed.\n", err.text());
    }
    {
        StderrCapture err;
        EXPECT_TRUE(isEmpty(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_GPU)));
        EXPECT_TRUE(isEmpty(cam.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_CPU, 255, 0)));
        EXPECT_EQ(RESULT_CODE_CAMERA_NOT_OPEN,
                  cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, "/tmp/kav_unused.pcd"));
        const std::string text = err.text();
        EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n')) << text;
    }
    EXPECT_EQ(view, copyOf(cam.retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_CPU)));
    EXPECT_EQ(RESULT_CODE_OK, cam.changeWorkMode(WORK_MODE_FAST));
    cam.setTargetKavPosition(0);
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    EXPECT_FALSE(isEmpty(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_GPU)));
    cam.close();
    EXPECT_EQ(0u, kav::emu::usedMemory(0));
}

// Frames allocate nothing: with every allocation failing after open, grabs
// and the viewer's retrievals still succeed.
TEST_F(DepthCameraGpu, FramesAllocateNothing) {
    DepthCamera cam;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RESULT_CODE_OK, cam.open(SD400_60FPS, 0, WORK_MODE_FAST, -1, true));
    testing::internal::GetCapturedStdout();
    kav::emu::injectFault(kav::emu::Fault::Allocation, 1, cudaSuccess, 100000);
    kav::emu::injectFault(kav::emu::Fault::HostAllocation, 1, cudaSuccess, 100000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
        EXPECT_FALSE(isEmpty(cam.retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_GPU)));
        EXPECT_FALSE(isEmpty(cam.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_GPU, 255, 0)));
        EXPECT_FALSE(isEmpty(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_GPU)));
        EXPECT_FALSE(isEmpty(cam.retrieveImage(SIDE_LEFT, MAT_TYPE_GPU)));
    }
    kav::emu::clearFaults();
    cam.close();
    EXPECT_EQ(0u, kav::emu::usedMemory(0));
}

// Every host copy equals its device view, downloaded.
TEST_F(DepthCameraGpu, HostCopiesEqualTheirDeviceViews) {
    DepthCamera cam;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RESULT_CODE_OK, cam.open(fixtureRecording().c_str(), WORK_MODE_FAST, -1));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(RESULT_CODE_OK, cam.grab(viewerGrab()));
    auto same = [](auto device, auto host) {
        ASSERT_EQ(MAT_TYPE_GPU, device.type);
        ASSERT_EQ(MAT_TYPE_CPU, host.type);
        ASSERT_EQ(device.width, host.width);
        ASSERT_EQ(device.height, host.height);
        ASSERT_EQ(device.channels, host.channels);
        const size_t bytes = static_cast<size_t>(device.width) * device.height * device.channels * sizeof(*device.data);
        std::vector<unsigned char> downloaded(bytes);
        ASSERT_TRUE(CudaFunctions::download(device.data, downloaded.data(), bytes));
        EXPECT_EQ(0, std::memcmp(downloaded.data(), host.data, bytes));
    };
    for (int s = 0; s <= 2; ++s)
        same(cam.retrieveImage(static_cast<SIDE>(s), MAT_TYPE_GPU), cam.retrieveImage(static_cast<SIDE>(s), MAT_TYPE_CPU));
    for (int v = 0; v <= 6; ++v) {
        SCOPED_TRACE(v);
        same(cam.retrieveView(static_cast<VIEW_TYPE>(v), MAT_TYPE_GPU),
             cam.retrieveView(static_cast<VIEW_TYPE>(v), MAT_TYPE_CPU));
    }
    for (int t : {0, 1, 2, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) {
        SCOPED_TRACE(t);
        same(cam.retrieveDepth(static_cast<DEPTH_TYPE>(t), MAT_TYPE_GPU),
             cam.retrieveDepth(static_cast<DEPTH_TYPE>(t), MAT_TYPE_CPU));
    }
    for (int t : {0, 1, 2, 8, 9}) {
        SCOPED_TRACE(t);
        same(cam.retrieveNormalizedDepth(static_cast<DEPTH_TYPE>(t), MAT_TYPE_GPU, 0, 255),
             cam.retrieveNormalizedDepth(static_cast<DEPTH_TYPE>(t), MAT_TYPE_CPU, 0, 255));
    }
}

// The two pipelines agree: the GPU computes maps and Q with the calibration
// library, the CPU takes the camera library's; the views of one frame are
// byte-identical.
TEST_F(DepthCameraGpu, PipelinesAgreeOnViewsAndQ) {
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        useStillSyntheticCamera(channels);
        DepthCamera gpu;
        StereoCamera cpu;
        testing::internal::CaptureStdout();
        ASSERT_EQ(RESULT_CODE_OK, gpu.open(SD400_60FPS, 0, WORK_MODE_FAST, -1, true));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(RESULT_CODE_OK, cpu.open(SD400_60FPS, 0, WORK_MODE_FAST, true));
        GrabParameters viewsOnly = viewerGrab();
        viewsOnly.calc_depth = false;  // only the views are compared
        for (bool flip : {false, true}) {
            gpu.setFlip(flip);
            cpu.setFlip(flip);
            ASSERT_EQ(RESULT_CODE_OK, gpu.grab(viewsOnly));
            ASSERT_EQ(RESULT_CODE_OK, cpu.grab(viewsOnly));
            for (int v = 0; v <= 6; ++v) {
                SCOPED_TRACE(v);
                EXPECT_EQ(copyOf(cpu.retrieveView(static_cast<VIEW_TYPE>(v))),
                          copyOf(gpu.retrieveView(static_cast<VIEW_TYPE>(v), MAT_TYPE_CPU)));
            }
            for (int s = 0; s <= 2; ++s)
                EXPECT_EQ(copyOf(cpu.retrieveImage(static_cast<SIDE>(s))),
                          copyOf(gpu.retrieveImage(static_cast<SIDE>(s), MAT_TYPE_CPU)));
        }
        gpu.setFlip(false);
        cpu.setFlip(false);
        if (channels != 3) continue;  // Q does not depend on the channels
        // Q: the calibration library's for the rectified block equals the
        // camera library's.
        RawCamera raw;
        ASSERT_EQ(0, raw.open(SD400_60FPS, 0, true));
        float *lx, *ly, *rx, *ry, *q;
        ASSERT_EQ(0, raw.getRectifyMap(&lx, &ly, &rx, &ry, &q));
        float cameraQ[16], calibrationQ[16];
        ASSERT_TRUE(CudaFunctions::download(q, cameraQ, sizeof(cameraQ)));
        PreCalibration::getReprojectImageTo3DCoefficients(calibrationQ, gpu.getStereoParameters(true));
        EXPECT_EQ(0, std::memcmp(cameraQ, calibrationQ, sizeof(cameraQ)));
        const StereoParameters a = gpu.getStereoParameters(true), b = cpu.getStereoParameters(true);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
    }
}

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// The camera library's own open failures: the GPU camera names them (and
// gives 9 for a recording), the CPU camera passes the code on silently.
TEST_F(DepthCameraGpu, CameraLibraryOpenFailures) {
    const kav_test::ScopedTempDir dir("kav_camera_missing");
    const std::string missing = dir.file("none.kav");
    {
        DepthCamera gpu;
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, gpu.open(missing.c_str(), WORK_MODE_FAST, -1));
        EXPECT_EQ(".kav file: " + missing + " open failed.\n", err.text());
    }
    {
        DepthCamera gpu;
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_INVALID_CAMERA, gpu.open(SD400_60FPS, 5, WORK_MODE_FAST, -1, true));
        EXPECT_EQ("RawCamera open failed: camera #5, resolution: SD400_60FPS\n", err.text());
        EXPECT_FALSE(gpu.isOpened());
    }
    {
        DepthCamera gpu;
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_INVALID_RESOLUTION_MODE,
                  gpu.open(static_cast<RESOLUTION_FPS_MODE>(7), 0, WORK_MODE_FAST, -1, true));
        EXPECT_EQ("RawCamera open failed: camera #0, resolution: \n", err.text());
    }
    RawCamera library;
    const int code = library.open(missing.c_str());
    StereoCamera cpu;
    StderrCapture err;
    EXPECT_EQ(code, cpu.open(missing.c_str(), WORK_MODE_FAST));
    EXPECT_EQ(RESULT_CODE_INVALID_CAMERA, cpu.open(SD400_60FPS, 5, WORK_MODE_FAST, true));
    EXPECT_EQ("", err.text());
}

// A Q that cannot be copied from the camera library fails the CPU open
// with 1 and one line, and leaves the object closed.
TEST_F(DepthCameraGpu, StereoCameraQCopyFails) {
    StereoCamera cpu;
    kav::emu::injectFault(kav::emu::Fault::Copy, 1, cudaSuccess, 1000);
    StderrCapture err;
    EXPECT_EQ(RESULT_CODE_INVALID_GPU, cpu.open(SD400_60FPS, 0, WORK_MODE_FAST, true));
    kav::emu::clearFaults();
    EXPECT_EQ("StereoCamera open failed: Q could not be copied\n", err.text());
    EXPECT_FALSE(cpu.isOpened());
    EXPECT_EQ(-1.0f, cpu.getDistanceMaxValue());
    EXPECT_EQ(RESULT_CODE_OK, cpu.open(SD400_60FPS, 0, WORK_MODE_FAST, true));
    EXPECT_EQ(RESULT_CODE_OK, cpu.grab(viewerGrab()));
}

}  // namespace
}  // namespace cameratest
