// Frame time of StereoCamera (grab plus the live viewer's retrievals: view
// 0, normalised distance, XYZ, left image) on the synthetic camera's
// virtual clock, at 640 x 400 and 1280 x 720 in each work mode, against its
// peer measured in the same run: the same stages called alone (camera
// library grab, StereoViewGenerator::execute, DepthGenerator::execute, the
// same retrievals on the engines). 8 threads, and 2 for information; the
// camera library's grab alone, for its share. Then DepthCamera on the GPU
// (the emulation in a default build) at 640 x 400, work mode 0, for
// watching only. After the runs a table gives each camera-object time as a
// ratio to its peer (the camera object should add at most 5 %) and the
// frame rates. The camera object and its peer run in turns, a frame each,
// and the medians are compared, so a busy machine slows both alike; the
// process's processor time per frame is given beside the wall time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kav/cuda_functions.h"
#include "kav/depth_camera.h"
#include "kav/depth_generator.h"
#include "kav/raw_camera.h"
#include "kav/raw_camera_testing.h"
#include "kav/stereo_camera.h"
#include "kav/stereo_view_generator.h"

namespace {

using namespace kav;
using namespace kav::tovi;

const GrabParameters kViewerGrab{true, DEPTH_MODE_STANDARD, true, true, 0, 0, 0, 0};

RESOLUTION_FPS_MODE modeOf(int size) { return size == 0 ? SD400_60FPS : HD720_60FPS; }
const char* sizeName(int size) { return size == 0 ? "640x400" : "1280x720"; }

// Mean seconds per frame by (kind, size, work mode, threads), from the
// reporter.
std::map<std::tuple<std::string, int, int, int>, double> g_seconds;

void countFrames(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void viewerRetrievals(StereoCamera& cam) {
    benchmark::DoNotOptimize(cam.retrieveView(VIEW_TYPE_LEFT).data);
    benchmark::DoNotOptimize(cam.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, 255, 0).data);
    benchmark::DoNotOptimize(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ).data);
    benchmark::DoNotOptimize(cam.retrieveImage(SIDE_LEFT).data);
}

// The camera object and its peer built side by side and run in turns, one
// frame each per iteration, so that both see the same machine; medians of
// the per-frame times.
struct Peer {
    RawCamera raw;
    StereoViewGenerator* views = nullptr;
    DepthGenerator* depth = nullptr;
    float Q[16] = {};
    ~Peer() {
        delete views;
        delete depth;
    }
    bool open(int size, int mode) {
        if (raw.open(modeOf(size), 0, true) != 0) return false;
        const ImageSizeFPS s = raw.getImageSizeFPS();
        const int channels = raw.getImageChannel();
        float *lx, *ly, *rx, *ry, *q;
        raw.getRectifyMap(&lx, &ly, &rx, &ry, &q);
        CudaFunctions::download(q, Q, sizeof(Q));
        views = new StereoViewGenerator(s.width, s.height, channels);
        views->init(lx, ly, rx, ry);
        depth = new DepthGenerator(s.width, s.height, channels, depth::DEPTH_CORE_ALGORITHM_GS_SGM,
                                   static_cast<WORK_MODE>(mode));
        depth->init();
        depth->setMatrixQ(Q, raw.getStereoParameters(true).unit);
        return true;
    }
    void frame() {
        raw.grab(false);
        views->execute(raw.retrieveImage(SIDE_BOTH), true, false);
        depth->execute(views->retrieveView(VIEW_TYPE_LEFT_GRAY).data, views->retrieveView(VIEW_TYPE_RIGHT_GRAY).data,
                       views->retrieveImage(SIDE_LEFT).data, views->retrieveImage(SIDE_RIGHT).data,
                       DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
        benchmark::DoNotOptimize(views->retrieveView(VIEW_TYPE_LEFT).data);
        benchmark::DoNotOptimize(depth->retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, 255, 0).data);
        benchmark::DoNotOptimize(depth->retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ).data);
        benchmark::DoNotOptimize(views->retrieveImage(SIDE_LEFT).data);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time and the process's processor time (all threads) of one call: on
// a busy machine the processor time still shows the work done.
struct Times {
    double wall, cpu;
};

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <typename F>
Times seconds(F f) {
    const double cpu = processSeconds();
    const auto start = std::chrono::steady_clock::now();
    f();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Times{wall, processSeconds() - cpu};
}

void BM_StereoCameraAgainstStages(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    omp_set_num_threads(threads);
    StereoCamera cam;
    Peer peer;
    if (cam.open(modeOf(size), 0, static_cast<WORK_MODE>(mode), true) != RESULT_CODE_OK || !peer.open(size, mode)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> camera, stages, cameraCpu, stagesCpu;
    for (auto _ : state) {
        const Times c = seconds([&] {
            cam.grab(kViewerGrab);
            viewerRetrievals(cam);
        });
        const Times s = seconds([&] { peer.frame(); });
        camera.push_back(c.wall);
        cameraCpu.push_back(c.cpu);
        stages.push_back(s.wall);
        stagesCpu.push_back(s.cpu);
    }
    const double c = median(camera), s = median(stages);
    state.counters["camera_ms"] = c * 1e3;
    state.counters["stages_ms"] = s * 1e3;
    state.counters["ratio"] = c / s;
    g_seconds[{"camera", size, mode, threads}] = c;
    g_seconds[{"stages", size, mode, threads}] = s;
    g_seconds[{"camera cpu", size, mode, threads}] = median(cameraCpu);
    g_seconds[{"stages cpu", size, mode, threads}] = median(stagesCpu);
}

void BM_CameraLibraryGrab(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    RawCamera raw;
    if (raw.open(modeOf(size), 0, true) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        raw.grab(false);
        benchmark::DoNotOptimize(raw.retrieveImage(SIDE_BOTH).data);
    }
    countFrames(state);
}

void BM_DepthCamera(benchmark::State& state) {
    DepthCamera cam;
    if (cam.open(SD400_60FPS, 0, WORK_MODE_FAST, -1, true) != RESULT_CODE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        cam.grab(kViewerGrab);
        benchmark::DoNotOptimize(cam.retrieveView(VIEW_TYPE_LEFT, MAT_TYPE_GPU).data);
        benchmark::DoNotOptimize(cam.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_GPU, 255, 0).data);
        benchmark::DoNotOptimize(cam.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_GPU).data);
        benchmark::DoNotOptimize(cam.retrieveImage(SIDE_LEFT, MAT_TYPE_GPU).data);
        CudaFunctions::deviceSynchronize();
    }
    countFrames(state);
}

// Keeps the mean time of every run for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);  // mean
            const std::string& name = r.run_name.function_name;
            const auto& args = r.run_name.args;
            int a[3] = {0, 0, 0};
            size_t start = 0;
            for (int i = 0; i < 3 && start < args.size(); ++i) {
                const size_t slash = args.find('/', start);
                const std::string arg = args.substr(start, slash - start);  // "name:value"
                a[i] = std::atoi(arg.substr(arg.find(':') + 1).c_str());
                start = slash == std::string::npos ? args.size() : slash + 1;
            }
            if (name == "BM_CameraLibraryGrab") g_seconds[{"library grab", a[0], 0, 0}] = seconds;
            if (name == "BM_DepthCamera") g_seconds[{"gpu camera", 0, 0, 0}] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_StereoCameraAgainstStages)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {8, 2}})
    ->ArgNames({"size", "mode", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(11);
BENCHMARK(BM_CameraLibraryGrab)->Arg(0)->Arg(1)->ArgNames({"size"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthCamera)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    RawCameraTesting::setSynthetic("clock=virtual;motion=still");
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf("\nStereoCamera frame (grab + viewer retrievals) against the same stages alone:\n");
    std::printf("%-9s %-5s %-8s %12s %12s %8s %8s %14s %14s %10s\n", "size", "mode", "threads", "camera ms",
                "stages ms", "ratio", "fps", "camera cpu ms", "stages cpu ms", "cpu ratio");
    for (int size : {0, 1})
        for (int mode : {0, 1, 2})
            for (int threads : {8, 2}) {
                const auto c = g_seconds.find({"camera", size, mode, threads});
                const auto s = g_seconds.find({"stages", size, mode, threads});
                if (c == g_seconds.end() || s == g_seconds.end()) continue;
                const double cc = g_seconds[{"camera cpu", size, mode, threads}];
                const double sc = g_seconds[{"stages cpu", size, mode, threads}];
                std::printf("%-9s %-5d %-8d %12.2f %12.2f %8.3f %8.1f %14.2f %14.2f %10.3f\n", sizeName(size), mode,
                            threads, c->second * 1e3, s->second * 1e3, c->second / s->second, 1.0 / c->second,
                            cc * 1e3, sc * 1e3, cc / sc);
            }
    for (int size : {0, 1}) {
        const auto g = g_seconds.find({"library grab", size, 0, 0});
        if (g != g_seconds.end())
            std::printf("camera library grab alone, %s: %.3f ms\n", sizeName(size), g->second * 1e3);
    }
    const auto gpu = g_seconds.find({"gpu camera", 0, 0, 0});
    if (gpu != g_seconds.end())
        std::printf("DepthCamera 640x400 work mode 0 (%s): %.1f ms a frame\n",
#if defined(KAV_GPU_EMULATION)
                    "CUDA emulation",
#else
                    "GPU",
#endif
                    gpu->second * 1e3);
    return 0;
}
