// One camera frame with 1280 x 800 eyes through the CPU stereo view
// generator (split, remap with the maps of a mildly distorted calibration,
// grey views, rebuilt pair, then the left RGBA view) against OpenCV doing
// the same work on the same thread count: the halves as ROIs, cv::remap
// (bilinear, constant border 0) into preallocated images, grey conversion of
// each eye, both eyes copied side by side and the left eye to RGBA. After the
// runs a table gives OpenCV's time over the generator's (> 1: the generator
// is faster), for 1, 3 and 4 channels.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kav/pre_calibration.h"
#include "kav/stereo_view_generator.h"
#include "bench_support.h"
#include "precalibration/made_up_calibration.h"

namespace {

// Size of one eye; frames hold both eyes side by side, 2 * kWidth wide.
constexpr int kWidth = 1280, kHeight = 800;

// Four maps, each kWidth * kHeight floats, in the order left X, left Y, right X, right Y, as
// BM_OpenCV reads them; the rectified parameters and q that are also produced are discarded.
struct Maps {
    std::vector<float> m[4];
    Maps() {
        for (auto& v : m) v.resize(static_cast<size_t>(kWidth) * kHeight);
        kav::tovi::StereoParameters rectified;
        float q[16];
        kav::tovi::PreCalibration::preCalibrationFromStereoParameter(
            &rectified, m[0].data(), m[1].data(), m[2].data(), m[3].data(), q, kWidth, kHeight,
            test_calibration::madeUpCalibration(kWidth, kHeight, kav::tovi::LENS_TYPE_NORMAL, 1.0f),
            kav::tovi::LENS_TYPE_NORMAL);
    }
};

// Built on first use and shared by every benchmark, so map generation is never timed.
const Maps& maps() {
    static const Maps m;
    return m;
}

// A textured side-by-side frame (smooth gradients with noise).
cv::Mat frame(int channels) {
    // The fixed seed gives both sides the same frame for each channel count; each byte is (column
    // + 3y + 40 * channel) / 4 plus noise 0 to 31, so column 100, row 0, channel 1 gives 35 to 66.
    cv::Mat f(kHeight, 2 * kWidth, CV_8UC(channels));
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = f.ptr<unsigned char>(y);
        for (int i = 0; i < 2 * kWidth * channels; ++i)
            row[i] = static_cast<unsigned char>((i / channels + 3 * y + (i % channels) * 40) / 4 + rng() % 32);
    }
    return f;
}

// Sets both the OpenMP and OpenCV thread counts, so each side runs on the requested number of
// threads.
void setThreads(int threads) {
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}

void BM_ViewGenerator(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    setThreads(static_cast<int>(state.range(1)));
    const Maps& m = maps();
    cv::Mat f = frame(channels);
    kav::tovi::StereoViewGenerator g(kWidth, kHeight, channels);
    g.init(m.m[0].data(), m.m[1].data(), m.m[2].data(), m.m[3].data());
    // The input spans both eyes: 2 * kWidth wide over the cv::Mat's bytes.
    const kav::Mat<unsigned char> in{f.data, 2 * kWidth, kHeight, channels, kav::MAT_TYPE_CPU};
    for (auto _ : state) {
        g.execute(in, true, false);
        benchmark::DoNotOptimize(g.retrieveView(kav::tovi::VIEW_TYPE_LEFT).data);
    }
}

void BM_OpenCV(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    setThreads(static_cast<int>(state.range(1)));
    const Maps& m = maps();
    cv::Mat f = frame(channels);
    // Wraps the shared map memory without copying; the const_cast exists only because cv::Mat
    // takes a non-const pointer.
    const cv::Mat mapLX(kHeight, kWidth, CV_32FC1, const_cast<float*>(m.m[0].data()));
    const cv::Mat mapLY(kHeight, kWidth, CV_32FC1, const_cast<float*>(m.m[1].data()));
    const cv::Mat mapRX(kHeight, kWidth, CV_32FC1, const_cast<float*>(m.m[2].data()));
    const cv::Mat mapRY(kHeight, kWidth, CV_32FC1, const_cast<float*>(m.m[3].data()));
    // All outputs are allocated before the loop so that no timed iteration allocates.
    cv::Mat left(kHeight, kWidth, CV_8UC(channels)), right(kHeight, kWidth, CV_8UC(channels));
    cv::Mat leftGray(kHeight, kWidth, CV_8UC1), rightGray(kHeight, kWidth, CV_8UC1);
    cv::Mat pair(kHeight, 2 * kWidth, CV_8UC(channels)), rgba(kHeight, kWidth, CV_8UC4);
    // Only used with 3 or 4 channels; a single channel is copied to grey instead.
    const int toGray = channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY;
    const int toRgba = channels == 4 ? cv::COLOR_BGRA2RGBA : channels == 3 ? cv::COLOR_BGR2RGBA : cv::COLOR_GRAY2RGBA;
    for (auto _ : state) {
        // The ROIs share the frame's memory, so splitting copies nothing.
        const cv::Mat l = f(cv::Rect(0, 0, kWidth, kHeight)), r = f(cv::Rect(kWidth, 0, kWidth, kHeight));
        cv::remap(l, left, mapLX, mapLY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::remap(r, right, mapRX, mapRY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        if (channels == 1) {
            left.copyTo(leftGray);
            right.copyTo(rightGray);
        } else {
            cv::cvtColor(left, leftGray, toGray);
            cv::cvtColor(right, rightGray, toGray);
        }
        // Both eyes are copied side by side into one pair image, like the generator's rebuilt
        // pair.
        left.copyTo(pair(cv::Rect(0, 0, kWidth, kHeight)));
        right.copyTo(pair(cv::Rect(kWidth, 0, kWidth, kHeight)));
        cv::cvtColor(left, rgba, toRgba);
        benchmark::DoNotOptimize(rgba.data);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kav_bench::restartWithPassiveWaiting(argv);
    const std::vector<int> threads = kav_bench::threadCounts();
    // Both sides are registered with identical arguments, so their result names differ only by
    // prefix.
    for (int channels : {1, 3, 4})
        for (int t : threads) {
            benchmark::RegisterBenchmark("ViewGenerator", BM_ViewGenerator)
                ->Args({channels, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("OpenCV", BM_OpenCV)
                ->Args({channels, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    benchmark::Initialize(&argc, argv);
    kav_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nOpenCV's time over the view generator's (args: channels/threads); > 1 means the generator is "
                "faster\n");
    for (const auto& [name, time] : reporter.times) {
        // Keeps only the OpenCV entries; substr(7) drops "OpenCV/" to leave for example
        // "3/4/real_time" for the lookup of the generator's time.
        if (name.rfind("OpenCV/", 0) != 0) continue;
        const auto it = reporter.times.find("ViewGenerator/" + name.substr(7));
        // Skips a missing or non-positive generator time, which avoids division by zero.
        if (it == reporter.times.end() || it->second <= 0) continue;
        std::printf("  %-40s %6.2f\n", name.substr(7).c_str(), time / it->second);
    }
    benchmark::Shutdown();
    return 0;
}
