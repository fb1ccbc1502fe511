// DepthGeneratorCUDA: the frame time (execute and a host copy of the
// disparity) at camera sizes in each work mode, and the quality of both
// depth generators on the Middlebury Aloe pair at quarter size against its
// ground truth. On the emulation the times measure the CPU run of the
// kernels, not device speed.
//
// Quality over the pixels with a known disparity: valid = share with a
// disparity, bad = share of those off by more than 2 pixels.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "kav/depth_generator.h"
#include "kav/depth_generator_cuda.h"

namespace {

using kav::Mat;
using namespace kav::tovi;

// Host images uploaded once; freed at the end.
struct DeviceImage {
    void* data = nullptr;
    explicit DeviceImage(const cv::Mat& m) {
        const size_t bytes = m.total() * m.elemSize();
        cudaMalloc(&data, bytes);
        cudaMemcpy(data, m.data, bytes, cudaMemcpyHostToDevice);
    }
    explicit DeviceImage(const std::vector<float>& v) {
        cudaMalloc(&data, v.size() * sizeof(float));
        cudaMemcpy(data, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice);
    }
    ~DeviceImage() { cudaFree(data); }
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;
};

std::vector<float> reprojection(int w, int h) {
    return {1, 0, 0, -w / 2.0f, 0, 1, 0, -h / 2.0f, 0, 0, 0, 700.0f, 0, 0, 1.0f / 60.0f, 0};
}

void BM_FrameTime(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto mode = static_cast<WORK_MODE>(state.range(2));
    // A smooth random texture and the same texture 24 pixels to the left.
    cv::Mat noise(h, w + 24, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0);
    const cv::Mat left = noise(cv::Rect(0, 0, w, h)).clone(), right = noise(cv::Rect(24, 0, w, h)).clone();
    cv::Mat colour;
    cv::cvtColor(left, colour, cv::COLOR_GRAY2BGR);
    DeviceImage dl(left), dr(right), dc(colour), dq(reprojection(w, h));
    DepthGeneratorCUDA gen(w, h, 3, kav::depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, mode, 3);
    gen.init();
    gen.setMatrixQ(static_cast<float*>(dq.data), 1.0f);
    for (auto _ : state) {
        gen.execute(dl.data, dr.data, dc.data, nullptr, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
        benchmark::DoNotOptimize(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, kav::MAT_TYPE_CPU).data);
    }
}

struct Pair {
    cv::Mat left, right;  // grey
    cv::Mat truth;        // float disparity in this size's pixels, 0 unknown
    bool ok = false;
};

// The Aloe pair at quarter size, cropped to a multiple of 16 so that every
// work mode matches the whole of it.
const Pair& aloeQuarter() {
    static Pair p;
    static bool loaded = false;
    if (loaded) return p;
    loaded = true;
    const std::string dir = KAV_ALOE_DIR;
    const cv::Mat l = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_GRAYSCALE);
    const cv::Mat r = cv::imread(dir + "/aloeR.jpg", cv::IMREAD_GRAYSCALE);
    const cv::Mat gt = cv::imread(dir + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
    if (l.empty() || r.empty() || gt.empty()) return p;
    const cv::Size size(l.cols / 4, l.rows / 4);
    cv::Mat sl, sr, sg;
    cv::resize(l, sl, size, 0, 0, cv::INTER_AREA);
    cv::resize(r, sr, size, 0, 0, cv::INTER_AREA);
    cv::resize(gt, sg, size, 0, 0, cv::INTER_NEAREST);
    const cv::Rect crop(0, 0, size.width / 16 * 16, size.height / 16 * 16);
    p.left = sl(crop).clone();
    p.right = sr(crop).clone();
    sg(crop).convertTo(p.truth, CV_32F, 1.0 / 4.0);
    p.ok = true;
    return p;
}

void score(benchmark::State& state, const float* disparity, const cv::Mat& truth) {
    long known = 0, valid = 0, bad = 0;
    for (int y = 0; y < truth.rows; ++y)
        for (int x = 0; x < truth.cols; ++x) {
            const float t = truth.at<float>(y, x);
            if (t <= 0) continue;
            ++known;
            const float d = disparity[static_cast<size_t>(y) * truth.cols + x];
            if (!(d > 0)) continue;
            ++valid;
            bad += std::fabs(d - t) > 2.0f;
        }
    state.counters["valid%"] = known ? 100.0 * valid / known : 0.0;
    state.counters["bad2px%"] = valid ? 100.0 * bad / valid : 0.0;
}

void BM_AloeGPU(benchmark::State& state) {
    const Pair& p = aloeQuarter();
    if (!p.ok) {
        state.SkipWithError("Aloe pair not found (opencv-doc)");
        return;
    }
    const int w = p.left.cols, h = p.left.rows;
    DeviceImage dl(p.left), dr(p.right);
    DepthGeneratorCUDA gen(w, h, 1, kav::depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM,
                           static_cast<WORK_MODE>(state.range(0)), 3);
    gen.init();
    Mat<float> d = kav::emptyMat<float>();
    for (auto _ : state) {
        gen.execute(dl.data, dr.data, nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
        d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, kav::MAT_TYPE_CPU);
    }
    score(state, d.data, p.truth);
}

void BM_AloeCPU(benchmark::State& state) {
    const Pair& p = aloeQuarter();
    if (!p.ok) {
        state.SkipWithError("Aloe pair not found (opencv-doc)");
        return;
    }
    DepthGenerator gen(p.left.cols, p.left.rows, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM,
                       static_cast<WORK_MODE>(state.range(0)));
    gen.init();
    Mat<float> d = kav::emptyMat<float>();
    for (auto _ : state) {
        gen.execute(p.left.data, p.right.data, nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
        d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY);
    }
    score(state, d.data, p.truth);
}

}  // namespace

BENCHMARK(BM_FrameTime)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({640, 360, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AloeGPU)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AloeCPU)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
