// Obstacle detection inside StereoCamera on the synthetic camera's virtual
// clock (still scene rolled by 10 degrees), work mode 0: grab without
// detection, with it unlevelled and with it levelled by the IMU; the
// levelled stage split into canvas preparation (fills and four warps) and
// the stage on the canvas (detector and stixel map); the crops the obstacle
// viewer takes each frame (views 0 and 1, view 4, XYZ). Goals: unlevelled
// detection adds at most a quarter of the frame time; canvas preparation and
// crops together cost no more than the stage on the canvas. The GPU camera
// on the emulation is reported for watching.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Camera/canvas_fill_host.h"
#include "kav/depth_camera.h"
#include "kav/obstacle_detector.h"
#include "kav/pre_calibration.h"
#include "kav/raw_camera_testing.h"
#include "kav/stereo_camera.h"
#include "kav/stixels.h"
#include "bench_support.h"

namespace {

using namespace kav;
using namespace kav::tovi;

const RESOLUTION_FPS_MODE kModes[2] = {SD400_90FPS, HD720_60FPS};
const char* const kSizeNames[2] = {"640x400", "1280x720"};

GrabParameters fullGrab() { return GrabParameters{true, DEPTH_MODE_STANDARD, true, true, 0, 0, 0, 0}; }

// An open camera whose IMU has run for two seconds of virtual time.
template <typename Camera, typename Open>
bool prepare(Camera& cam, Open open) {
    if (open() != RESULT_CODE_OK) return false;
    if (cam.startRetrieveIMU(imu::IMU_ACCEL_RANGE_4G, imu::IMU_GYRO_RANGE_500DPS) != RESULT_CODE_OK) return false;
    GrabParameters views = fullGrab();
    views.calc_depth = false;
    for (int i = 0; i < 180; ++i) cam.grab(views);
    return true;
}

// variant 0: detection off; 1: on without the IMU; 2: on with it.
bool startVariant(StereoCamera& cam, int variant) {
    if (variant == 0) return true;
    return cam.startObstacleDetection(variant == 2, true) == RESULT_CODE_OK;
}

void BM_StereoCameraGrab(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0)), variant = static_cast<int>(state.range(1));
    StereoCamera cam;
    if (!prepare(cam, [&] { return cam.open(kModes[size], 0, WORK_MODE_FAST, true); }) || !startVariant(cam, variant)) {
        state.SkipWithError("camera did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(cam.grab(fullGrab()));
}

// The viewer's crops of a levelled frame.
void BM_ViewerCrops(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    StereoCamera cam;
    if (!prepare(cam, [&] { return cam.open(kModes[size], 0, WORK_MODE_FAST, true); }) || !startVariant(cam, 2) ||
        cam.grab(fullGrab()) != RESULT_CODE_OK) {
        state.SkipWithError("camera did not start");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE).data);
        benchmark::DoNotOptimize(cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND).data);
        benchmark::DoNotOptimize(cam.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS).data);
        benchmark::DoNotOptimize(cam.retrieveDepthForObstacleDetection(DEPTH_TYPE_DISTANCE_XYZ).data);
    }
}

// The levelled stage's two parts on one frame's outputs, as the camera runs
// them: fills and warps onto the canvas; detector and stixel map on it.
struct Canvas {
    int w, h, side;
    double coeffs[6];
    std::vector<unsigned char> left;
    std::vector<float> disparity, xyz, distance;
    std::vector<unsigned char> leftSource;
    std::vector<float> disparitySource, xyzSource, distanceSource;
};

bool canvasOf(int size, Canvas& c) {
    StereoCamera cam;
    if (!prepare(cam, [&] { return cam.open(kModes[size], 0, WORK_MODE_FAST, true); }) || !startVariant(cam, 2) ||
        cam.grab(fullGrab()) != RESULT_CODE_OK)
        return false;
    const ImageSizeFPS s = cam.getImageSizeFPS();
    c.w = s.width;
    c.h = s.height;
    c.side = static_cast<int>(std::sqrt(double(c.w) * c.w + double(c.h) * c.h));
    const double roll = cam.retrieveObstacleDetectionResult().roll;
    PreCalibration::getAffineTransformCoefficients(c.coeffs, c.w * 0.5, c.h * 0.5, -roll, 1.0, (c.side - c.w) / 2.0,
                                                   (c.side - c.h) / 2.0);
    auto take = [](auto m, auto& v) { v.assign(m.data, m.data + size_t(m.width) * m.height * m.channels); };
    take(cam.retrieveView(VIEW_TYPE_LEFT), c.leftSource);
    take(cam.retrieveDepth(DEPTH_TYPE_DISPARITY), c.disparitySource);
    take(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ), c.xyzSource);
    take(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_Z), c.distanceSource);
    const size_t p = size_t(c.side) * c.side;
    c.left.resize(p * 4);
    c.disparity.resize(p);
    c.xyz.resize(p * 3);
    c.distance.resize(p);
    return true;
}

// As the camera prepares the canvas: each canvas filled with its value
// where the turned image does not reach, then warped.
void prepareCanvas(Canvas& c) {
    const float inf = std::numeric_limits<float>::infinity();
    const int d = c.side;
    camera::fillHost<unsigned char>(c.left.data(), c.left.size(), 0);
    camera::fillHost(c.disparity.data(), c.disparity.size(), 0.0f);
    camera::fillHost(c.xyz.data(), c.xyz.size(), inf);
    camera::fillHost(c.distance.data(), c.distance.size(), inf);
    PreCalibration::warpAffine_8uc4(c.leftSource.data(), c.left.data(), c.coeffs, c.w, c.h, d, d, 0);
    PreCalibration::warpAffine_32fc1(c.disparitySource.data(), c.disparity.data(), c.coeffs, c.w, c.h, d, d, 0);
    PreCalibration::warpAffine_32fc3(c.xyzSource.data(), c.xyz.data(), c.coeffs, c.w, c.h, d, d, 0);
    PreCalibration::warpAffine_32fc1(c.distanceSource.data(), c.distance.data(), c.coeffs, c.w, c.h, d, d, 0);
}

void BM_CanvasPreparation(benchmark::State& state) {
    Canvas c;
    if (!canvasOf(static_cast<int>(state.range(0)), c)) {
        state.SkipWithError("camera did not start");
        return;
    }
    for (auto _ : state) prepareCanvas(c);
}

void BM_StageOnCanvas(benchmark::State& state) {
    Canvas c;
    if (!canvasOf(static_cast<int>(state.range(0)), c)) {
        state.SkipWithError("camera did not start");
        return;
    }
    prepareCanvas(c);
    const int d = c.side;
    StereoCamera cam;
    cam.open(kModes[state.range(0)], 0, WORK_MODE_FAST, true);
    ObstacleDetector detector(d, d, OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY, 512);
    StereoParameters block = cam.getStereoParameters(true);
    block.left_cx += d * 0.5f - c.w * 0.5f;
    block.left_cy += d * 0.5f - c.h * 0.5f;
    detector.set_stereo_parameters(block);
    detector.init();
    Stixels stixels(d, d, cam.getDistanceMinValue(), cam.getDistanceMaxValue());
    stixels.init();
    const Mat<unsigned char> left{c.left.data(), d, d, 4, MAT_TYPE_CPU};
    for (auto _ : state) {
        detector.execute(Mat<float>{c.disparity.data(), d, d, 1, MAT_TYPE_CPU}, Mat<float>{c.xyz.data(), d, d, 3, MAT_TYPE_CPU},
                         left);
        stixels.execute(left, Mat<float>{c.distance.data(), d, d, 1, MAT_TYPE_CPU},
                        detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP));
    }
}

void BM_DepthCameraGrab(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    DepthCamera cam;
    if (!prepare(cam, [&] { return cam.open(HD720_60FPS, 0, WORK_MODE_FAST, -1, true); }) ||
        (variant > 0 && cam.startObstacleDetection(variant == 2, true) != RESULT_CODE_OK)) {
        state.SkipWithError("camera did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(cam.grab(fullGrab()));
}

BENCHMARK(BM_StereoCameraGrab)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"size", "variant"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CanvasPreparation)->Arg(0)->Arg(1)->ArgNames({"size"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StageOnCanvas)->Arg(0)->Arg(1)->ArgNames({"size"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ViewerCrops)->Arg(0)->Arg(1)->ArgNames({"size"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_DepthCameraGrab)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"variant"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // As the obstacle stage benchmark: OpenMP threads that spin while they
    // wait take the cores from each other on a busy machine; the policy is
    // read when the runtime loads, so the program restarts itself with
    // passive waiting unless a policy was chosen.
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
    }
    std::printf("OMP_WAIT_POLICY=%s\n", std::getenv("OMP_WAIT_POLICY"));
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;roll=10");
    benchmark::Initialize(&argc, argv);
    kav_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto t = [&](const std::string& name) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? std::nan("") : it->second;
    };
    std::printf("\nStereoCamera obstacle detection, work mode 0 (ratios):\n");
    for (int size : {0, 1}) {
        const std::string s = std::to_string(size);
        const double off = t("BM_StereoCameraGrab/size:" + s + "/variant:0/iterations:5/real_time");
        const double plain = t("BM_StereoCameraGrab/size:" + s + "/variant:1/iterations:5/real_time");
        const double levelled = t("BM_StereoCameraGrab/size:" + s + "/variant:2/iterations:5/real_time");
        const double prep = t("BM_CanvasPreparation/size:" + s + "/iterations:20/real_time");
        const double stage = t("BM_StageOnCanvas/size:" + s + "/iterations:5/real_time");
        const double crops = t("BM_ViewerCrops/size:" + s + "/iterations:20/real_time");
        std::printf("%-9s grab off %.1f ms, unlevelled %.1f ms, levelled %.1f ms\n", kSizeNames[size], off, plain,
                    levelled);
        std::printf("%-9s unlevelled stage / frame without it: %.3f (goal <= 0.25)\n", kSizeNames[size],
                    (plain - off) / off);
        std::printf("%-9s (canvas preparation %.2f ms + crops %.2f ms) / stage on canvas %.2f ms: %.3f (goal <= 1)\n",
                    kSizeNames[size], prep, crops, stage, (prep + crops) / stage);
    }
    std::printf("DepthCamera 1280x720 on %s, for watching: off %.1f ms, unlevelled %.1f ms, levelled %.1f ms\n",
#if defined(KAV_GPU_EMULATION)
                "the CUDA emulation",
#else
                "the GPU",
#endif
                t("BM_DepthCameraGrab/variant:0/iterations:2/real_time"),
                t("BM_DepthCameraGrab/variant:1/iterations:2/real_time"),
                t("BM_DepthCameraGrab/variant:2/iterations:2/real_time"));
    return 0;
}
