// One frame through each GPU matcher at the GPU depth generator's reduced
// sizes, on a textured pair. On the emulation this measures the CPU run of
// the kernels, not device speed. Counter: pixels per second.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kav/ba_sgm_cuda.h"
#include "kav/sgm_cuda.h"

namespace {

using kav::depth::Ba_SGM_CUDA;
using kav::depth::DepthCoreCUDAInterface;
using kav::depth::SGM_CUDA;

// Device images of a random texture and the same texture shifted by 12
// pixels, with the outputs of one match.
struct Frame {
    int w, h;
    uint8_t *left = nullptr, *right = nullptr;
    float *dispL = nullptr, *conf = nullptr, *dispR = nullptr;

    Frame(int width, int height) : w(width), h(height) {
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint8_t> tex(n + 12);
        std::mt19937 rng(7);
        for (uint8_t& v : tex) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> l(n), r(n);
        for (size_t i = 0; i < n; ++i) {
            l[i] = tex[i];
            r[i] = tex[i + 12];
        }
        cudaMalloc(reinterpret_cast<void**>(&left), n);
        cudaMalloc(reinterpret_cast<void**>(&right), n);
        cudaMemcpy(left, l.data(), n, cudaMemcpyHostToDevice);
        cudaMemcpy(right, r.data(), n, cudaMemcpyHostToDevice);
        for (float** out : {&dispL, &conf, &dispR}) cudaMalloc(reinterpret_cast<void**>(out), n * sizeof(float));
    }
    ~Frame() {
        for (void* p : {static_cast<void*>(left), static_cast<void*>(right), static_cast<void*>(dispL),
                        static_cast<void*>(conf), static_cast<void*>(dispR)})
            cudaFree(p);
    }
};

void run(benchmark::State& state, DepthCoreCUDAInterface& matcher, const Frame& f) {
    matcher.init();
    for (auto _ : state) {
        matcher.execute(f.left, f.right, f.dispL, f.conf, f.dispR, nullptr, f.w, f.h);
        cudaDeviceSynchronize();
    }
    state.counters["pixels_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * f.w * f.h, benchmark::Counter::kIsRate);
}

void BM_BaSgmCuda(benchmark::State& state) {
    const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Ba_SGM_CUDA matcher(f.w, f.h);
    run(state, matcher, f);
}
BENCHMARK(BM_BaSgmCuda)->Args({320, 180})->Args({640, 360})->Unit(benchmark::kMillisecond);

void BM_SgmCuda128(benchmark::State& state) {
    const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SGM_CUDA matcher(f.w, f.h, 128, 8);
    run(state, matcher, f);
}
BENCHMARK(BM_SgmCuda128)->Args({320, 180})->Args({640, 360})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
