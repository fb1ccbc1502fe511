// The GPU obstacle detector beside the CPU one (emulation): device views and
// memory of the GPU detector, both detectors on the same frames byte for
// byte, and both ground models stage by stage.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "detector_adapters.h"
#include "ground_model.h"
#include "kav/obstacle_detection_cuda_interface.h"
#include "kav_test/seeded_ransac.h"
#include "obstacle_detection_cuda_uv_vars.h"

namespace kav {
namespace tovi {
namespace {

using test::bytesOf;
using test::Frame;
using test::idx;

const StereoParameters kCamera = test::camera(200.0f, 80.0f, 120.0f, 600.0f);

// Floor in runs of two rows a disparity (its line points lie exactly on one
// line, so every RANSAC sample gives the same line) and two boxes standing
// on it with the floor's disparity at their base row, 30 and 60 rows high,
// narrow enough (10 columns) that they give no line points.
Frame stairsWithBoxes(int channels) {
    Frame f = test::stairFrame(160, 240, 10, 2, 160, kCamera, channels);
    auto box = [&](int x0, int x1, int base, int rows) {
        const float d = f.disparity[idx(x0, base, 160)];
        for (int r = base - rows; r <= base; ++r)
            for (int x = x0; x < x1; ++x) f.disparity[idx(x, r, 160)] = d;
    };
    box(30, 40, 200, 30);
    box(100, 110, 150, 60);
    test::reproject(f, kCamera);
    return f;
}

template <class T>
std::vector<unsigned char> raw(const T* p, size_t n) {
    std::vector<unsigned char> out(sizeof(T) * n);
    if (p) std::memcpy(out.data(), p, out.size());
    return out;
}

// Ground map, horizon, pitch and height bits, per-column arrays, object
// lists and views 0, 2 and 3 for 1-, 3- and 4-channel left images.
TEST(ObstacleDetectorsCpuGpu, SameResultsByteForByte) {
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const Frame f = stairsWithBoxes(channels);
        test::CpuDetector cpu(f, kCamera);
        test::GpuDetector gpu(f, kCamera);
        cpu.execute();
        gpu.execute();
        ASSERT_EQ(cpu.object.retrieve_horizontal_point(), 10.0f);
        const float values[3][2] = {
            {cpu.object.retrieve_horizontal_point(), gpu.object.retrieve_horizontal_point()},
            {cpu.object.retrieve_camera_pitch(), gpu.object.retrieve_camera_pitch()},
            {cpu.object.retrieve_camera_height(), gpu.object.retrieve_camera_height()},
        };
        for (const auto& v : values) EXPECT_EQ(raw(&v[0], 1), raw(&v[1], 1)) << v[0] << " " << v[1];
        EXPECT_EQ(raw(cpu.object.retrieve_obstacle_2d_raw(), 160), raw(gpu.object.retrieve_obstacle_2d_raw(), 160));
        EXPECT_EQ(raw(cpu.object.retrieve_obstacle_3d_raw(), 160), raw(gpu.object.retrieve_obstacle_3d_raw(), 160));
        const std::vector<Size2_<int>> o2 = cpu.object.retrieve_obstacle_2d();
        const std::vector<Size3_<float>> o3 = cpu.object.retrieve_obstacle_3d();
        EXPECT_GE(o2.size(), 16u) << "both boxes are objects";
        EXPECT_EQ(raw(o2.data(), o2.size()), raw(gpu.object.retrieve_obstacle_2d().data(), o2.size()));
        EXPECT_EQ(gpu.object.retrieve_obstacle_2d().size(), o2.size());
        EXPECT_EQ(raw(o3.data(), o3.size()), raw(gpu.object.retrieve_obstacle_3d().data(), o3.size()));
        for (OBSTACLE_VIEW_TYPE v :
             {OBSTACLE_VIEW_TYPE_GROUND_MAP, OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE, OBSTACLE_VIEW_TYPE_TOP_VIEW}) {
            const Mat<unsigned char> a = cpu.view(v), b = gpu.view(v);
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.channels, b.channels);
            EXPECT_EQ(bytesOf(a), bytesOf(b)) << "view " << v;
        }
    }
}

// The top view shows the column points in their zone's colours; with a
// narrower side range and nearer colour limits all zones appear.
TEST(ObstacleDetectorsCpuGpu, TopViewsWithPointsAgree) {
    const Frame f = stairsWithBoxes(4);
    test::CpuDetector cpu(f, kCamera);
    test::GpuDetector gpu(f, kCamera);
    cpu.object.set_side_range(200);
    cpu.object.set_top_view_color_range(1600, 1200, 1050);
    gpu.object.set_side_range(200);
    gpu.object.set_top_view_color_range(1600, 1200, 1050);
    cpu.execute();
    gpu.execute();
    const std::vector<unsigned char> a = bytesOf(cpu.view(OBSTACLE_VIEW_TYPE_TOP_VIEW));
    EXPECT_EQ(a, bytesOf(gpu.view(OBSTACLE_VIEW_TYPE_TOP_VIEW)));
    size_t coloured = 0;
    for (size_t i = 0; i < a.size(); i += 4) coloured += a[i + 3] == 255 && a[i + 2] != 128;
    EXPECT_GT(coloured, 20u);
}

TEST(ObstacleDetectorCUDA, DeviceViewsTopViewBuffersAndMemory) {
    const Frame f = stairsWithBoxes(4);
    test::GpuDetector run(f, kCamera);
    run.execute();
    EXPECT_EQ(run.object.retrieve_ground_slope(), 0.5f);
    const Mat<unsigned char> image =
        run.object.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE, MAT_TYPE_GPU);
    EXPECT_EQ(image.type, MAT_TYPE_GPU);
    EXPECT_EQ(image.channels, 4);
    const Mat<unsigned char> map =
        run.object.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_GPU);
    EXPECT_EQ(map.type, MAT_TYPE_GPU);
    EXPECT_EQ(run.object.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW, static_cast<MAT_TYPE>(2)).type,
              MAT_TYPE_EMPTY);

    const int64_t before = run.object.get_total_memory_size();
    const Mat<unsigned char> top = run.object.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW, MAT_TYPE_GPU);
    EXPECT_EQ(top.type, MAT_TYPE_GPU);
    run.object.set_top_view_range(0, 0, 0, 0);
    EXPECT_EQ(run.object.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW, MAT_TYPE_GPU).data, top.data)
        << "no rebuild";
    run.object.set_top_view_range(3000, -1, 0, 0.2f);
    EXPECT_EQ(run.object.get_total_memory_size() - before, 1200 * 1000 * 4 - 400 * 500 * 4);
    EXPECT_EQ(run.object.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW, MAT_TYPE_GPU).width, 1200);

    // Column points (8 + 12 + 1 bytes a column), the image copy (12 bytes a
    // pixel) and the top view on top of the ground model.
    ObstacleDetectionCUDA_UV model(160, 240, test::kRange);
    EXPECT_EQ(run.object.get_total_memory_size(),
              model.get_total_memory_size() + 160 * 21 + 160 * 240 * 12 + 1200 * 1000 * 4);
}

}  // namespace
}  // namespace tovi
}  // namespace kav

// ---- the ground models stage by stage -------------------------------------------

namespace kav {
namespace tovi {

struct ObstacleDetectionCUDA_UVAccess {
    static ObstacleDetectionCUDA_UVVars& vars(ObstacleDetectionCUDA_UV& m) { return *m.vars; }
};

struct GroundModelAccess {
    static obstacle_rules::GroundLine& line(GroundModel& g) { return g.line_; }
    static const std::vector<unsigned char>& kept(GroundModel& g) { return g.kept_; }
    static void groundMap(GroundModel& g, const float* disparity) { g.groundMap(disparity); }
};

namespace {

// Floor, a box and holes, with disparity noise: the fitted lines differ from
// run to run, so the map is compared with the GPU's line put into the CPU
// model.
Frame noisyBoxScene(uint32_t seed) {
    const StereoParameters p = test::camera(400.0f, 320.0f, 240.0f, 120.0f);
    Frame f = test::floorFrame(640, 480, p, 600.0f, {{260, 380, 2000.0f, 300.0f}, {40, 90, 1500.0f, 500.0f}});
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& d : f.disparity) {
        if (d == 0.0f) continue;
        d = unit(rng) < 0.05f ? 0.0f : std::max(0.0f, d + noise(rng));
    }
    test::reproject(f, p);
    return f;
}

TEST(GroundModelsCpuGpu, StageByStage) {
    const StereoParameters p = test::camera(400.0f, 320.0f, 240.0f, 120.0f);
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Frame f = noisyBoxScene(seed);
        test::DeviceFrame device(f);
        ObstacleDetectionCUDA_UV gpu(640, 480, test::kRange);
        GroundModel cpu(640, 480, test::kRange);
        gpu.set_stereo_parameters(p);
        cpu.set_stereo_parameters(p);
        gpu.init();
        cpu.init();
        gpu.execute(device.disparityView(), device.leftView());
        cpu.execute(f.disparity.data());
        ObstacleDetectionCUDA_UVVars& v = ObstacleDetectionCUDA_UVAccess::vars(gpu);
        // The filtered v-disparity and the kept points (the line points).
        std::vector<unsigned char> R(static_cast<size_t>(test::kRange) * 480);
        cudaMemcpy(R.data(), v.R, R.size(), cudaMemcpyDeviceToHost);
        EXPECT_EQ(cpu.filteredVDisparity(), R);
        EXPECT_EQ(GroundModelAccess::kept(cpu), std::vector<unsigned char>(v.kept, v.kept + R.size()));
        ASSERT_TRUE(obstacle_rules::hasDirection(v.line));
        // The GPU's line in the CPU model: the same map and derived values.
        GroundModelAccess::line(cpu) = v.line;
        GroundModelAccess::groundMap(cpu, f.disparity.data());
        const Mat<unsigned char> map = gpu.retrieve_ground_map(MAT_TYPE_CPU);
        EXPECT_EQ(cpu.groundMap(), std::vector<unsigned char>(map.data, map.data + 640 * 480));
        const float values[4][2] = {{gpu.retrieve_horizontal_point(), cpu.horizontalPoint()},
                                    {gpu.retrieve_ground_slope(), cpu.groundSlope()},
                                    {gpu.retrieve_camera_pitch(), cpu.cameraPitch()},
                                    {gpu.retrieve_camera_height(), cpu.cameraHeight()}};
        for (const auto& x : values) EXPECT_EQ(raw(&x[0], 1), raw(&x[1], 1)) << x[0] << " " << x[1];
    }
}

}  // namespace
}  // namespace tovi
}  // namespace kav
