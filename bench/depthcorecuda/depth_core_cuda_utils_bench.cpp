// Per-frame cost of the GPU post-processing and obstacle primitives at the
// depth generator's reduced size (640 x 360) on a synthetic disparity map.
// On the emulation this measures the CPU run of the kernels, not device
// speed. Counter: pixels per second.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <random>
#include <vector>

#include "kav/depth_core_cuda_utils.h"

namespace {

using kav::depth::DepthCoreCUDAUtils;

// Every buffer size comes from these two values. One map is 640 * 360 = 230400 pixels, which is
// the count each iteration adds to the rate counter.
constexpr int W = 640, H = 360;

// Allocates a device buffer of host.size() elements and copies the host data into it. The caller
// owns the pointer, and Scene releases each one with cudaFree. Passing a value-initialised vector
// gives a zero-filled device buffer.
template <typename T>
T* upload(const std::vector<T>& host) {
    T* d = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&d), host.size() * sizeof(T));
    cudaMemcpy(d, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
    return d;
}

// Disparity falling from 40 at the bottom to 5 at the top, with noise and
// 10 % holes; XYZ, ground map and an edge mask to go with it.
struct Scene {
    float *disp, *dispR, *xyz, *work, *big, *dist;
    unsigned char *groundMap, *edges;
    int *hist, *points2d;
    float* points3d;

    Scene() {
        const size_t n = static_cast<size_t>(W) * H;
        // The fixed seed 3 gives the same map on every run and in every benchmark.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f), unit(0.0f, 1.0f);
        std::vector<float> d(n), hostXyz(3 * n), hostDist(n);
        std::vector<unsigned char> ground(n), hostEdges(n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = static_cast<size_t>(y) * W + x;
                // About one pixel in ten becomes a hole of 0. Otherwise, for example, y = 180
                // gives 5 + 35 * 180 / 360 = 22.5 plus noise in [-0.5, 0.5).
                const float v = unit(rng) < 0.1f ? 0.0f : 5.0f + 35.0f * y / H + noise(rng);
                d[i] = v;
                // Distance is 25000 divided by the disparity, so 22.5 gives about 1111, and holes
                // get infinity.
                hostDist[i] = v > 0.0f ? 25000.0f / v : INFINITY;
                // xyz interleaves three floats per pixel: column, row and that distance.
                hostXyz[3 * i] = static_cast<float>(x);
                hostXyz[3 * i + 1] = static_cast<float>(y);
                hostXyz[3 * i + 2] = hostDist[i];
                // About 70 % of the ground map and about 5 % of the edge mask are 255, and the
                // rest are 0.
                ground[i] = unit(rng) < 0.7f ? 255 : 0;
                hostEdges[i] = unit(rng) < 0.05f ? 255 : 0;
            }
        disp = upload(d);
        // The right map holds the same values as the left one.
        dispR = upload(d);
        xyz = upload(hostXyz);
        dist = upload(hostDist);
        groundMap = upload(ground);
        edges = upload(hostEdges);
        work = upload(std::vector<float>(n));
        // big holds 4 * W * H floats, as many as a 1280 x 720 map.
        big = upload(std::vector<float>(4 * n));
        hist = upload(std::vector<int>(static_cast<size_t>(H) * 129));
        // points2d and points3d hold two ints and three floats per column.
        points2d = upload(std::vector<int>(2 * W));
        points3d = upload(std::vector<float>(3 * W));
    }
    // Frees all eleven device buffers allocated in the constructor.
    ~Scene() {
        for (void* p : {static_cast<void*>(disp), static_cast<void*>(dispR), static_cast<void*>(xyz),
                        static_cast<void*>(work), static_cast<void*>(big), static_cast<void*>(dist),
                        static_cast<void*>(groundMap), static_cast<void*>(edges), static_cast<void*>(hist),
                        static_cast<void*>(points2d), static_cast<void*>(points3d)})
            cudaFree(p);
    }
};

template <class F>
void run(benchmark::State& state, F&& step) {
    // Each benchmark gets a fresh Scene, built before the timed loop. Its generation and uploads
    // are therefore not timed, and no benchmark sees buffers another one wrote.
    Scene s;
    for (auto _ : state) {
        step(s);
        // Waits for the launched device work so that each iteration's time covers that work and
        // not only the launch.
        cudaDeviceSynchronize();
    }
    // kIsRate divides by the elapsed time. For example, 50 iterations in 0.5 s give 50 * 230400 /
    // 0.5 = 23.04 million pixels per second.
    state.counters["pixels_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * W * H, benchmark::Counter::kIsRate);
}

// Includes a device copy of the map, since the check changes it in place.
void BM_LeftRightCheck(benchmark::State& state) {
    run(state, [](Scene& s) {
        cudaMemcpy(s.work, s.disp, static_cast<size_t>(W) * H * sizeof(float), cudaMemcpyDeviceToDevice);
        DepthCoreCUDAUtils::leftRightCheck_32fc1(s.work, s.dispR, W, H, true);
    });
}
void BM_HoleNeighbourFilter(benchmark::State& state) {
    run(state, [](Scene& s) { DepthCoreCUDAUtils::holeNeighbourFilterDisparity_32fc1(s.disp, s.work, W, H); });
}
void BM_UpsampleWithEdges(benchmark::State& state) {
    run(state, [](Scene& s) { DepthCoreCUDAUtils::upsampleDisparity_32fc1(s.disp, s.big, W, H, 2, s.edges); });
}
void BM_GroundModel(benchmark::State& state) {
    // The four calls run in this order each iteration. They share s.work through its start and
    // through s.work + H, and the last call also takes s.disp and s.groundMap.
    run(state, [](Scene& s) {
        DepthCoreCUDAUtils::vDisparity_32fc1(s.disp, s.hist, W, H, 128, 0);
        DepthCoreCUDAUtils::groundLineDisparity_32fc1(s.work, H, kav::Size4_<float>{35.0f, 360.0f, 40.0f, 360.0f});
        DepthCoreCUDAUtils::groundTolerance_32fc1(s.work + H, W, H, 5.0f, 0.01f, 0.002f);
        DepthCoreCUDAUtils::groundMap_32fc1_8uc1(s.work + H, s.work, s.disp, s.groundMap, W, H);
    });
}
void BM_ColumnObstacles(benchmark::State& state) {
    run(state, [](Scene& s) {
        // Reads s.groundMap and s.xyz as uploaded by the constructor and passes the per-column
        // buffers as outputs.
        DepthCoreCUDAUtils::getColumnObstacles(s.groundMap, s.xyz, s.points2d, s.points3d, W, H, 3, 0.05f, 1200.0f,
                                               2000.0f);
    });
}
void BM_Stixels(benchmark::State& state) {
    run(state, [](Scene& s) {
        // Takes the distance map and s.work.
        DepthCoreCUDAUtils::computeStixels_32fc1(s.dist, s.work, 500.0f, 5000.0f, W, H, 10, 10, 16, 1, 2, 0.3f);
    });
}

// Results are reported in milliseconds per iteration.
BENCHMARK(BM_LeftRightCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoleNeighbourFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsampleWithEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnObstacles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stixels)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
