// One stereo frame through StereoViewGenerator_CUDA: eyes of 1280 x 800
// (a 2560 x 800 side-by-side frame) uploaded from the host, split,
// rectified with linear remaps, turned, converted to grey and rebuilt; then
// the colour display views composed. On the emulation this measures the
// CPU run of the kernels, not device speed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kav/cuda_functions.h"
#include "kav/stereo_view_generator_cuda.h"

namespace {

using kav::CudaFunctions;
using kav::tovi::StereoViewGenerator_CUDA;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Maps of a mild rectification: a small rotation and scale about the centre.
struct DeviceMaps {
    float* m[4] = {nullptr, nullptr, nullptr, nullptr};
    DeviceMaps() {
        std::vector<float> x(static_cast<size_t>(kWidth) * kHeight), y(x.size());
        for (int eye = 0; eye < 2; ++eye) {
            const double angle = eye == 0 ? 0.01 : -0.008, scale = 1.01;
            for (int j = 0; j < kHeight; ++j)
                for (int i = 0; i < kWidth; ++i) {
                    const double dx = i - kWidth / 2.0, dy = j - kHeight / 2.0;
                    x[static_cast<size_t>(j) * kWidth + i] =
                        static_cast<float>(kWidth / 2.0 + scale * (std::cos(angle) * dx - std::sin(angle) * dy));
                    y[static_cast<size_t>(j) * kWidth + i] =
                        static_cast<float>(kHeight / 2.0 + scale * (std::sin(angle) * dx + std::cos(angle) * dy));
                }
            for (int k = 0; k < 2; ++k) {
                void* p = nullptr;
                CudaFunctions::createDeviceBuffer(&p, x.size() * sizeof(float));
                CudaFunctions::upload(k == 0 ? x.data() : y.data(), p, x.size() * sizeof(float));
                m[eye * 2 + k] = static_cast<float*>(p);
            }
        }
    }
    ~DeviceMaps() {
        for (float* p : m) CudaFunctions::releaseBuffer(p);
    }
};

std::vector<unsigned char> frame(int channels) {
    std::vector<unsigned char> f(static_cast<size_t>(2) * kWidth * kHeight * channels);
    std::mt19937 rng(channels);
    for (unsigned char& b : f) b = static_cast<unsigned char>(rng());
    return f;
}

// execute: upload, split, rectify, flip, grey, rebuild.
void BM_ViewGeneratorFrame(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    DeviceMaps maps;
    StereoViewGenerator_CUDA generator(kWidth, kHeight, channels);
    if (!generator.init(maps.m[0], maps.m[1], maps.m[2], maps.m[3])) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<unsigned char> raw = frame(channels);
    const kav::Mat<unsigned char> input{raw.data(), 2 * kWidth, kHeight, channels, kav::MAT_TYPE_CPU};
    for (auto _ : state) {
        generator.execute(input, true, true);
        CudaFunctions::deviceSynchronize();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ViewGeneratorFrame)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// The colour display views of one frame, as device views.
void BM_ViewGeneratorDisplayViews(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    StereoViewGenerator_CUDA generator(kWidth, kHeight, channels);
    if (!generator.init(nullptr, nullptr, nullptr, nullptr)) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<unsigned char> raw = frame(channels);
    generator.execute({raw.data(), 2 * kWidth, kHeight, channels, kav::MAT_TYPE_CPU}, false, false);
    for (auto _ : state) {
        for (int v = kav::tovi::VIEW_TYPE_LEFT; v <= kav::tovi::VIEW_TYPE_OVERLAY; ++v)
            generator.retrieveView(static_cast<kav::tovi::VIEW_TYPE>(v), kav::MAT_TYPE_GPU);
        CudaFunctions::deviceSynchronize();
    }
}
BENCHMARK(BM_ViewGeneratorDisplayViews)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
