// The obstacle stage against the depth frame it follows, on the synthetic
// camera's rectified pair at 640 x 400 and 1280 x 720, work mode 0, one run
// of each, all threads:
//   CPU: ObstacleDetector::execute + Stixels::execute + views 0 and 2,
//        against DepthGenerator::execute with distance (goal: at most 0.25);
//   GPU (emulation, for watching): ObstacleDetectorCUDA + StixelsCUDA and
//        their views against DepthGeneratorCUDA::execute.
#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/depth_generator.h"
#include "kav/depth_generator_cuda.h"
#include "kav/obstacle_detector.h"
#include "kav/obstacle_detector_cuda.h"
#include "kav/raw_camera.h"
#include "kav/raw_camera_testing.h"
#include "kav/stixels.h"
#include "kav/stixels_cuda.h"
#include "bench_support.h"

namespace {

using namespace kav;
using namespace kav::tovi;

// Shared last constructor argument of the CPU and the CUDA obstacle detector, so both pipelines
// are built with the same value.
constexpr int kRange = 128;

// One rectified grey pair, its left image as RGBA, and the calibration.
struct Pair {
    // Stay 0 when the synthetic camera fails to open or grab; every benchmark checks width == 0
    // and skips instead of running on empty buffers.
    int width = 0, height = 0;
    // Each eye holds width * height grey bytes, row by row; leftRgba repeats each grey byte in the
    // first three channels and sets the fourth to 255.
    std::vector<unsigned char> left, right, leftRgba;
    StereoParameters parameters{};
    // A 4 x 4 matrix in 16 row-major floats, filled in pair() and handed to setMatrixQ.
    std::vector<float> Q;
};

// Builds the pair for a mode once and caches it, including a failed, empty one, which later calls
// return without retrying; std::map keeps each entry in place on insert, so the returned reference
// stays valid when the other mode is added.
const Pair& pair(RESOLUTION_FPS_MODE mode) {
    static std::map<int, Pair> cache;
    auto it = cache.find(mode);
    if (it != cache.end()) return it->second;
    Pair p;
    // One channel gives one byte per pixel, which the split below relies on: it indexes the frame
    // by pixel with no channel stride.
    RawCameraTesting::setSynthetic("clock=virtual;channels=1");
    RawCamera camera;
    if (camera.open(mode, 0, true) == 0 && camera.grab(true) == 0) {
        // The side-by-side frame holds the left eye in columns [0, width) and the right eye in
        // [width, 2 * width); with 640-pixel eyes, pixel (x 10, y 2) is read at 2 * 1280 + 10 =
        // 2570 for the left and 2 * 1280 + 650 = 3210 for the right.
        const Mat<unsigned char> both = camera.retrieveImage(SIDE_BOTH);
        p.width = both.width / 2;
        p.height = both.height;
        // Multiplied as size_t so the pixel count does not overflow int.
        const size_t n = static_cast<size_t>(p.width) * p.height;
        p.left.resize(n);
        p.right.resize(n);
        p.leftRgba.resize(4 * n);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const size_t i = static_cast<size_t>(y) * p.width + x;
                p.left[i] = both.data[static_cast<size_t>(y) * both.width + x];
                p.right[i] = both.data[static_cast<size_t>(y) * both.width + p.width + x];
                for (int c = 0; c < 3; ++c) p.leftRgba[4 * i + c] = p.left[i];
                p.leftRgba[4 * i + 3] = 255;
            }
        p.parameters = camera.getStereoParameters(true);
        // A reprojection matrix: identity in the first two rows, the principal point negated in
        // column 3, the focal length at row 2 column 3 and unit / |tx| at row 3 column 2, so the
        // sign of tx does not matter.
        p.Q.assign(16, 0.0f);
        p.Q[0] = p.Q[5] = 1.0f;
        p.Q[3] = -p.parameters.left_cx;
        p.Q[7] = -p.parameters.left_cy;
        p.Q[11] = p.parameters.left_fx;
        p.Q[14] = p.parameters.unit / std::fabs(p.parameters.tx);
    }
    // Cached even when empty, so a missing frame is reported once per mode through SkipWithError
    // rather than retried.
    return cache.emplace(mode, std::move(p)).first->second;
}

// ---- CPU -----------------------------------------------------------------------

struct CpuPipeline {
    // Built outside the timing loops so init and setup are never timed; depth receives Q after its
    // init, and the detector gets the stereo parameters before its own init.
    explicit CpuPipeline(const Pair& p)
        : depth(p.width, p.height, 1, depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_FAST),
          detector(p.width, p.height, OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY, kRange),
          stixels(p.width, p.height, 0.0f, 5000.0f), Q(p.Q) {
        depth.init();
        depth.setMatrixQ(Q.data(), p.parameters.unit);
        detector.set_stereo_parameters(p.parameters);
        detector.init();
        stixels.init();
    }
    void runDepth(const Pair& p) {
        // The same grey pair fills both image arguments; results are read back through
        // retrieveDepth in runObstacles.
        depth.execute(p.left.data(), p.right.data(), p.left.data(), p.right.data(), DEPTH_MODE_STANDARD, true, 0, 0, 0,
                      0);
    }
    // Reads whatever the last runDepth produced, so at least one runDepth must come first.
    void runObstacles(const Pair& p) {
        // Disparity and XYZ feed the detector; the Z distance feeds the stixels.
        const Mat<float> disparity = depth.retrieveDepth(DEPTH_TYPE_DISPARITY);
        const Mat<float> xyz = depth.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
        const Mat<float> distance = depth.retrieveDepth(DEPTH_TYPE_DISTANCE_Z);
        Mat<unsigned char> left{const_cast<unsigned char*>(p.leftRgba.data()), p.width, p.height, 4, MAT_TYPE_CPU};
        detector.execute(disparity, xyz, left);
        // The stixels take the detector's ground map, so the detector must run before them on each
        // frame.
        stixels.execute(left, distance, detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP));
        // Both views are requested each iteration so producing them counts as part of the stage;
        // DoNotOptimize keeps the calls.
        benchmark::DoNotOptimize(detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE).data);
        benchmark::DoNotOptimize(detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW).data);
    }
    DepthGenerator depth;
    ObstacleDetector detector;
    Stixels stixels;
    // The pipeline's own copy of the matrix; this vector's buffer is the one passed to setMatrixQ.
    std::vector<float> Q;
};

// Argument 0 picks the 640 x 400 mode and any other value the 1280 x 720 one, matching the indices
// into sizes in main.
RESOLUTION_FPS_MODE modeOf(int64_t arg) { return arg == 0 ? SD400_90FPS : HD720_60FPS; }

void BM_CpuDepth(benchmark::State& state) {
    const Pair& p = pair(modeOf(state.range(0)));
    if (p.width == 0) return state.SkipWithError("no synthetic frame");
    CpuPipeline pipeline(p);
    for (auto _ : state) pipeline.runDepth(p);
}

void BM_CpuObstacleStage(benchmark::State& state) {
    const Pair& p = pair(modeOf(state.range(0)));
    if (p.width == 0) return state.SkipWithError("no synthetic frame");
    CpuPipeline pipeline(p);
    // One untimed depth frame so the obstacle stage has disparity and distance to read; only
    // runObstacles is measured.
    pipeline.runDepth(p);
    for (auto _ : state) pipeline.runObstacles(p);
}

// ---- GPU (emulation) -------------------------------------------------------------

template <class T>
T* upload(const std::vector<T>& host) {
    // Allocates size * sizeof(T) bytes on the device and copies the vector in; 16 floats of Q take
    // 64 bytes. The caller releases the buffer, as ~GpuPipeline does.
    void* d = nullptr;
    CudaFunctions::createDeviceBuffer(&d, host.size() * sizeof(T));
    CudaFunctions::upload(host.data(), d, host.size() * sizeof(T));
    return static_cast<T*>(d);
}

struct GpuPipeline {
    explicit GpuPipeline(const Pair& p)
        : depth(p.width, p.height, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_SGM, WORK_MODE_FAST, 3),
          detector(p.width, p.height, OBSTACLE_DETECTION_ALGORITHM_CUDA_UV, kRange),
          stixels(p.width, p.height, 0.0f, 5000.0f) {
        left = upload(p.left);
        right = upload(p.right);
        leftRgba = upload(p.leftRgba);
        // Q goes to the device as well, since setMatrixQ here receives a device pointer.
        Q = upload(p.Q);
        depth.init();
        depth.setMatrixQ(Q, p.parameters.unit);
        detector.set_stereo_parameters(p.parameters);
        detector.init();
        stixels.init();
    }
    ~GpuPipeline() {
        // Releases every buffer upload allocated in the constructor.
        for (void* b : {static_cast<void*>(left), static_cast<void*>(right), static_cast<void*>(leftRgba),
                        static_cast<void*>(Q)})
            CudaFunctions::releaseBuffer(b);
    }
    void runDepth() {
        depth.execute(left, right, left, right, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
        // Waits for the queued device work so each timed iteration includes its completion.
        cudaDeviceSynchronize();
    }
    void runObstacles(const Pair& p) {
        const Mat<float> disparity = depth.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_GPU);
        const Mat<float> xyz = depth.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_GPU);
        const Mat<float> distance = depth.retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_GPU);
        // Wraps the device RGBA copy as a 4-channel GPU Mat.
        Mat<unsigned char> image{leftRgba, p.width, p.height, 4, MAT_TYPE_GPU};
        detector.execute(disparity, xyz, image);
        stixels.execute(image, distance,
                        detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP, MAT_TYPE_GPU));
        // The results are discarded, but the views are still produced inside the timed stage.
        detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE, MAT_TYPE_GPU);
        detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW, MAT_TYPE_GPU);
        // Waits for the detector, stixels and views before the iteration's time is taken.
        cudaDeviceSynchronize();
    }
    DepthGeneratorCUDA depth;
    ObstacleDetectorCUDA detector;
    StixelsCUDA stixels;
    // Device buffers owned by the pipeline and freed in its destructor.
    unsigned char *left = nullptr, *right = nullptr, *leftRgba = nullptr;
    float* Q = nullptr;
};

void BM_GpuDepth(benchmark::State& state) {
    const Pair& p = pair(modeOf(state.range(0)));
    if (p.width == 0) return state.SkipWithError("no synthetic frame");
    GpuPipeline pipeline(p);
    for (auto _ : state) pipeline.runDepth();
}

void BM_GpuObstacleStage(benchmark::State& state) {
    const Pair& p = pair(modeOf(state.range(0)));
    if (p.width == 0) return state.SkipWithError("no synthetic frame");
    GpuPipeline pipeline(p);
    // Untimed depth frame, as in the CPU benchmark.
    pipeline.runDepth();
    for (auto _ : state) pipeline.runObstacles(p);
}

}  // namespace

int main(int argc, char** argv) {
    // OpenMP threads that spin while they wait take the cores from each
    // other on a busy machine; the wait policy is read when the runtime
    // loads, so the program restarts itself with passive waiting unless a
    // policy was chosen (as the depth benchmark does).
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
        // The restarted process finds the variable set and skips this branch, so it restarts only
        // once; if execv fails, the run continues with the variable already set.
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
    }
    // Shows which policy is in effect, whether inherited or set here.
    std::printf("OMP_WAIT_POLICY=%s\n", std::getenv("OMP_WAIT_POLICY"));
    // The synthetic camera keeps its settings under the configuration
    // directory: a scratch one.
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("obstacle_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The index s is also the benchmark argument, which modeOf turns into the camera mode.
    const char* sizes[] = {"640x400", "1280x720"};
    for (int s = 0; s < 2; ++s) {
        const std::string size = sizes[s];
        // The framework appends the argument and real-time suffix to each name, giving for example
        // "CPU_ObstacleStage_640x400/0/real_time".
        benchmark::RegisterBenchmark(("CPU_DepthGenerator_" + size).c_str(), BM_CpuDepth)
            ->Arg(s)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("CPU_ObstacleStage_" + size).c_str(), BM_CpuObstacleStage)
            ->Arg(s)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("GPU_DepthGeneratorCUDA_" + size).c_str(), BM_GpuDepth)
            ->Arg(s)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("GPU_ObstacleStage_" + size).c_str(), BM_GpuObstacleStage)
            ->Arg(s)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    kav_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nObstacle stage time / depth frame time (CPU goal: at most 0.25)\n");
    for (const char* size : sizes) {
        for (const auto& [stage, depthName] :
             {std::pair<std::string, std::string>{"CPU_ObstacleStage_", "CPU_DepthGenerator_"},
              {"GPU_ObstacleStage_", "GPU_DepthGeneratorCUDA_"}}) {
            // Rebuilds that full name, with argument 0 for 640x400 and 1 otherwise, to look up the
            // recorded times.
            auto a = reporter.times.find(stage + size + "/" + (std::string(size) == "640x400" ? "0" : "1") +
                                         "/real_time");
            auto b = reporter.times.find(depthName + size + "/" + (std::string(size) == "640x400" ? "0" : "1") +
                                         "/real_time");
            // Skips a pair when either run is missing, for example because it was filtered out or
            // skipped, or when the depth time is not positive, which avoids division by zero.
            if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
            std::printf("  %-30s %6.3f\n", (stage + size).c_str(), a->second / b->second);
        }
    }
    benchmark::Shutdown();
    // Removes the scratch configuration directory once all runs are done.
    std::filesystem::remove_all(config);
    return 0;
}
