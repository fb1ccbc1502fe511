// The v-disparity ground model on the GPU (emulation): worked examples of
// the model and its derived values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "device_frame.h"
#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/obstacle_detection_cuda_interface.h"
#include "kav_test/seeded_ransac.h"
#include "obstacle_scenes.h"

namespace kav {
namespace tovi {
namespace {

using test::DeviceFrame;
using test::Frame;
using test::idx;
using test::kInf;

constexpr int kRange = 128;

std::vector<unsigned char> hostMap(ObstacleDetectionCUDA_UV& model) {
    const Mat<unsigned char> m = model.retrieve_ground_map(MAT_TYPE_CPU);
    return std::vector<unsigned char>(m.data, m.data + static_cast<size_t>(m.width) * m.height);
}

TEST(GroundModelCUDA, AllZeroDisparityHasNoGround) {
    const int w = 64, h = 48;
    Frame f;
    f.width = w;
    f.height = h;
    f.disparity.assign(static_cast<size_t>(w) * h, 0.0f);
    f.xyz.assign(3 * f.disparity.size(), kInf);
    f.left.assign(4 * f.disparity.size(), 0);
    DeviceFrame d(f);
    ObstacleDetectionCUDA_UV model(w, h, kRange);
    model.set_stereo_parameters(test::camera(100.0f, 32.0f, 24.0f, 60.0f));
    model.init();
    model.execute(d.disparityView(), d.leftView());
    EXPECT_EQ(hostMap(model), std::vector<unsigned char>(static_cast<size_t>(w) * h, 119));
    EXPECT_EQ(model.retrieve_horizontal_point(), kInf);
    EXPECT_EQ(model.retrieve_ground_slope(), kInf);
    EXPECT_EQ(model.retrieve_camera_pitch(), kInf);
    EXPECT_EQ(model.retrieve_camera_height(), kInf);
}

// Level camera 600 mm above a flat floor, baseline 120 mm: the floor's
// disparity rises by 0.2 per row below cy. A box stands on the floor. The
// fit draws at random among lines that hold every line point, so the bounds
// are those any of them meets (kBoxSceneSpread).
TEST(GroundModelCUDA, FlatFloorSeenByALevelCamera) {
    const int w = 640, h = 480;
    const StereoParameters p = test::boxSceneCamera();
    const Frame f = test::boxScene();
    DeviceFrame d(f);
    ObstacleDetectionCUDA_UV model(w, h, kRange);
    model.set_stereo_parameters(p);
    model.init();
    model.execute(d.disparityView(), d.leftView());
    const test::GroundLineSpread& spread = test::kBoxSceneSpread;
    EXPECT_NEAR(model.retrieve_horizontal_point(), 240.0f, spread.horizonRows);
    EXPECT_NEAR(model.retrieve_ground_slope(), 0.2f, spread.slope);
    EXPECT_NEAR(model.retrieve_camera_pitch(), 0.0f, spread.pitch);
    EXPECT_NEAR(model.retrieve_camera_height(), 600.0f, spread.heightMm);
    const std::vector<unsigned char> map = hostMap(model);
    // Floor away from the box is ground; the box face is obstacle (bar its
    // dilated rim); above the floor there is no disparity.
    EXPECT_EQ(map[idx(20, 400, w)], 255);
    EXPECT_EQ(map[idx(600, 470, w)], 255);
    EXPECT_EQ(map[idx(320, 330, w)], 0);
    EXPECT_EQ(map[idx(20, 100, w)], 127);
}

struct ModelRun {
    explicit ModelRun(const Frame& f, int range = kRange) : device(f), model(f.width, f.height, range) {
        model.set_stereo_parameters(test::camera(100.0f, f.width / 2.0f, f.height / 2.0f, 60.0f));
        model.init();
    }
    void execute() { model.execute(device.disparityView(), device.leftView()); }
    DeviceFrame device;
    ObstacleDetectionCUDA_UV model;
};

// Runs of two rows a disparity below row 10 in the first 8 columns: the
// line points lie on r = 2 d + 10 exactly. With a tolerance of W x 0.01 =
// 1.28 every one of the 8 x 117 = 936 floor pixels is ground.
Frame stairs() { return test::stairFrame(128, 128, 10, 2, 8, test::camera(100.0f, 64.0f, 64.0f, 60.0f)); }
constexpr float kStairsShare = 936.0f / 16384.0f;  // exact: 117 / 2048

TEST(GroundModelCUDA, ExactLineGivesExactDerivedValues) {
    ModelRun run(stairs());
    run.execute();
    EXPECT_EQ(run.model.retrieve_horizontal_point(), 10.0f);
    EXPECT_EQ(run.model.retrieve_ground_slope(), 0.5f);
    const float pitch = -std::atan((64.0f - 10.0f) / 100.0f);
    EXPECT_EQ(run.model.retrieve_camera_pitch(), pitch);
    EXPECT_EQ(run.model.retrieve_camera_height(), std::cos(pitch) * 60.0f / 0.5f);
}

// The baseline is |Tx| / unit as it is: Tx = -59.9999 mm is not cut to 59.
TEST(GroundModelCUDA, BaselineKeepsTheFractionOfTx) {
    ModelRun run(stairs());
    StereoParameters p = test::camera(100.0f, 64.0f, 64.0f, 59.9999f);
    run.model.set_stereo_parameters(p);
    run.execute();
    run.model.retrieve_horizontal_point();
    const float pitch = run.model.retrieve_camera_pitch();
    EXPECT_EQ(run.model.retrieve_camera_height(), std::cos(pitch) * 59.9999f / 0.5f);
    p.unit = 1000.0f;
    run.model.set_stereo_parameters(p);
    EXPECT_EQ(run.model.retrieve_camera_height(), std::cos(pitch) * (59.9999f / 1000.0f) / 0.5f);
}

// 936 ground pixels against W x H x share = 936: kept and dilated; one
// ground pixel fewer gives the all-119 map.
TEST(GroundModelCUDA, GroundShareAtAndJustBelowTheMinimum) {
    Frame f = stairs();
    ModelRun at(f);
    at.model.set_groundmap_parameters(0.0f, 0.01f);
    at.model.set_goundmap_min_percent(kStairsShare);
    at.execute();
    std::vector<unsigned char> map = hostMap(at.model);
    EXPECT_EQ(map[idx(5, 100, 128)], 255);
    EXPECT_EQ(map[idx(8, 100, 128)], 255) << "ground grows by one pixel";
    EXPECT_EQ(map[idx(9, 100, 128)], 127);
    EXPECT_EQ(map[idx(0, 127, 128)], 255) << "the border keeps its value";
    EXPECT_EQ(map[idx(9, 127, 128)], 127) << "the border is not dilated";

    f.disparity[idx(7, 127, 128)] = 0.0f;
    ModelRun below(f);
    below.model.set_groundmap_parameters(0.0f, 0.01f);
    below.model.set_goundmap_min_percent(kStairsShare);
    below.execute();
    EXPECT_EQ(below.model.retrieve_horizontal_point(), 10.0f) << "the line itself is found";
    EXPECT_EQ(hostMap(below.model), std::vector<unsigned char>(128 * 128, 119));
}

// With a line point threshold of 0 an empty frame is still fitted; the fit
// has no model, so the line set by init stays: (1, 3) through (0, 0) on a
// fresh model, through (0, H / 2) after a frame.
TEST(GroundModelCUDA, FitWithoutAModelKeepsTheStoredLine) {
    Frame f;
    f.width = 64;
    f.height = 48;
    f.disparity.assign(64 * 48, 0.0f);
    f.xyz.assign(3 * f.disparity.size(), kInf);
    f.left.assign(4 * f.disparity.size(), 0);
    ModelRun run(f);
    run.model.set_line_point_number_threshold(0);
    run.execute();
    EXPECT_EQ(run.model.retrieve_horizontal_point(), 0.0f);
    EXPECT_EQ(run.model.retrieve_ground_slope(), 1.0f / 3.0f);
    EXPECT_EQ(hostMap(run.model), std::vector<unsigned char>(64 * 48, 119)) << "no ground pixels";
    run.execute();
    EXPECT_EQ(run.model.retrieve_horizontal_point(), 0.0f);
    run.model.init();
    run.execute();
    EXPECT_EQ(run.model.retrieve_horizontal_point(), 24.0f);
}

TEST(GroundModelCUDA, HostGroundMapIsDownloadedOnEveryCall) {
    ModelRun run(stairs());
    run.execute();
    const Mat<unsigned char> first = run.model.retrieve_ground_map(MAT_TYPE_CPU);
    const unsigned char kept = first.data[0];
    first.data[0] = static_cast<unsigned char>(kept + 1);
    const Mat<unsigned char> second = run.model.retrieve_ground_map(MAT_TYPE_CPU);
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(second.data[0], kept);
    EXPECT_EQ(second.type, MAT_TYPE_CPU);
    EXPECT_EQ(second.width, 128);
    const Mat<unsigned char> device = run.model.retrieve_ground_map(MAT_TYPE_GPU);
    EXPECT_EQ(device.type, MAT_TYPE_GPU);
    EXPECT_NE(device.data, first.data);
}

// Frames the buffers do not fit, host frames and frames before init are
// refused with one line; the previous results stay.
TEST(GroundModelCUDA, RefusesFramesItCannotTake) {
    Frame f = stairs();
    ModelRun run(f);
    run.execute();
    const std::vector<unsigned char> map = hostMap(run.model);
    Frame small = test::stairFrame(64, 64, 10, 2, 64, test::camera(100.0f, 32.0f, 32.0f, 60.0f));
    DeviceFrame smallDevice(small);
    const Mat<float> good = run.device.disparityView();
    const Mat<float> refused[] = {
        smallDevice.disparityView(),
        Mat<float>{f.disparity.data(), 128, 128, 1, MAT_TYPE_CPU},
        Mat<float>{good.data, 128, 128, 2, MAT_TYPE_GPU},
        Mat<float>{nullptr, 128, 128, 1, MAT_TYPE_GPU},
    };
    for (const Mat<float>& m : refused) {
        testing::internal::CaptureStderr();
        run.model.execute(m, run.device.leftView());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ground model: frame refused"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(hostMap(run.model), map);
        EXPECT_EQ(run.model.retrieve_horizontal_point(), 10.0f);
    }
    ObstacleDetectionCUDA_UV fresh(128, 128, kRange);
    testing::internal::CaptureStderr();
    fresh.execute(good, run.device.leftView());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not initialised"), std::string::npos);
    run.model.uninit();
    testing::internal::CaptureStderr();
    run.model.execute(good, run.device.leftView());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not initialised"), std::string::npos);
}

TEST(GroundModelCUDA, ParametersAndMemory) {
    ObstacleDetectionCUDA_UV model(100, 50, 64);
    float a = 0, b = 0;
    model.get_groundmap_parameters(&a, &b);
    EXPECT_EQ(a, 0.005f);
    EXPECT_EQ(b, 0.003f);
    EXPECT_EQ(model.get_goundmap_min_percent(), 0.04f);
    EXPECT_EQ(model.get_v_disparity_threshold(), 40);
    EXPECT_EQ(model.get_line_point_number_threshold(), 30u);
    model.set_groundmap_parameters(0.5f, -1.0f);
    model.get_groundmap_parameters(&a, &b);
    EXPECT_EQ(a, 0.5f);
    EXPECT_EQ(b, -1.0f);
    // 11 D x H planes (the histogram 4 bytes a cell), two kernels, two W x H
    // maps, two rows of floats, 256 counts and the two scratch buffers of
    // the sizes their functions ask for.
    const int64_t fixed = 64 * 50 * (4 + 9) + 2 * 36 + 2 * 100 * 50 + 2 * 50 * 4 + 256 * 4;
    const int64_t minMaxScratch = depth::DepthCoreCUDAUtils::getNormalizeMinMaxBufferSize_32sc1(64, 50);
    const int64_t histogramScratch = CudaFunctions::getHistogramEvenBufferSize_8uc1(100, 50, 256);
    ASSERT_GT(minMaxScratch, 0);
    ASSERT_GT(histogramScratch, 0);
    EXPECT_EQ(model.get_total_memory_size(), fixed + minMaxScratch + histogramScratch);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
