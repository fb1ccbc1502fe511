// The camera access stand-in against a peer measured in the same run:
// - synthetic grab + retrieveImage per frame (virtual clock, 3 channels, 4
//   OpenMP threads), still and rolling, against a memcpy of the same frame
//   bytes (vs_memcpy; goals: still at most 1, rolling HD720 under 8 ms);
// - replay until the end of a 100-frame 1280 x 720 recording of the rolling
//   scene against KavReader reading the same file (vs_reader; goal within
//   5 %), also with grab(true) and for JPEG.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kav/kav_reader.h"
#include "kav/raw_camera.h"
#include "kav/raw_camera_testing.h"

using namespace kav;
using namespace kav::tovi;

namespace {

double secondsOf(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One frame of grab and retrieval, then the same number of bytes copied.
void BM_SyntheticGrab(benchmark::State& state) {
    const RESOLUTION_FPS_MODE mode = RESOLUTION_FPS_MODE(state.range(0));
    const bool rolling = state.range(1) != 0;
    omp_set_num_threads(4);
    RawCameraTesting::setSynthetic(std::string("clock=virtual;channels=3;motion=") + (rolling ? "roll" : "still"));
    RawCamera camera;
    if (camera.open(mode, 0, true) != 0) std::abort();
    const ImageSizeFPS size = camera.getImageSizeFPS();
    const size_t bytes = size_t(2 * size.width) * size_t(size.height) * 3;
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    double grabTime = 0, copyTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (camera.grab(false) != 0) std::abort();
        benchmark::DoNotOptimize(camera.retrieveImage(SIDE_BOTH).data);
        const double t = secondsOf(t0);
        state.SetIterationTime(t);
        grabTime += t;
        t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        copyTime += secondsOf(t0);
        from[0]++;
    }
    state.SetLabel(resolutionFpsModeName(mode));
    state.counters["vs_memcpy"] = grabTime / copyTime;
    state.counters["ms_per_frame"] = 1e3 * grabTime / double(state.iterations());
}

const std::string& recording(COMPRESS_ALGORITHM algorithm) {
    static std::string paths[2];
    std::string& p = paths[algorithm == COMPRESS_ALGORITHM_JPEG];
    if (!p.empty()) return p;
    char tmpl[] = "/tmp/rawcamera_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    p = std::string(tmpl) + (algorithm == COMPRESS_ALGORITHM_JPEG ? "/roll_jpeg.kav" : "/roll_zstd.kav");
    RawCameraTesting::setSynthetic("clock=virtual;channels=3;motion=roll;imu=off");
    RawCamera camera;
    if (camera.open(HD720_30FPS, 0, true) != 0) std::abort();
    if (camera.initRecording(p.c_str(), false, algorithm, -1) != 0) std::abort();
    for (int i = 0; i < 100; ++i)
        if (camera.grab(false) != 0 || camera.record() != 0) std::abort();
    camera.close();
    return p;
}

void readAll(const std::string& path) {
    KavReader reader;
    if (reader.init(path.c_str()) != 0) std::abort();
    while (true) {
        const Mat<unsigned char> m = reader.read();
        if (m.data == nullptr) break;
        benchmark::DoNotOptimize(m.data);
    }
}

// Replays the whole recording, then reads it with KavReader.
void BM_Replay(benchmark::State& state) {
    const COMPRESS_ALGORITHM algorithm = COMPRESS_ALGORITHM(state.range(0));
    const bool rectify = state.range(1) != 0;
    omp_set_num_threads(4);
    const std::string& path = recording(algorithm);
    readAll(path);  // warm cache
    double replayTime = 0, readerTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        RawCamera camera;
        if (camera.open(path.c_str()) != 0) std::abort();
        int result;
        while ((result = camera.grab(rectify)) == 0) benchmark::DoNotOptimize(camera.retrieveImage(SIDE_BOTH).data);
        if (result != 8) std::abort();
        camera.close();
        const double t = secondsOf(t0);
        state.SetIterationTime(t);
        replayTime += t;
        t0 = std::chrono::steady_clock::now();
        readAll(path);
        readerTime += secondsOf(t0);
    }
    state.SetLabel(std::string(algorithm == COMPRESS_ALGORITHM_JPEG ? "jpeg" : "zstd") + (rectify ? " rectified" : ""));
    state.counters["vs_reader"] = replayTime / readerTime;
}

}  // namespace

// Fixed iteration counts: a still frame takes microseconds, so a minimum
// time would make the memcpy peer run for minutes.
BENCHMARK(BM_SyntheticGrab)->Args({HD720_30FPS, 0})->Args({SD400_30FPS, 0})->Args({HD800_30FPS, 0})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SyntheticGrab)->Args({HD720_30FPS, 1})->Args({SD400_30FPS, 1})->Args({HD800_30FPS, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Replay)
    ->Args({COMPRESS_ALGORITHM_ZSTD, 0})
    ->Args({COMPRESS_ALGORITHM_ZSTD, 1})
    ->Args({COMPRESS_ALGORITHM_JPEG, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
