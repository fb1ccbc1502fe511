// GS_SGM (128 disparities) against OpenCV's StereoSGBM in its 3-way and
// 4-path modes (128 disparities) on the Middlebury Aloe pair at half and
// quarter size, on the same thread count; then the DepthGenerator frame
// time at 1280 x 800 in each work mode.
//
// Quality against the ground truth, over the pixels with a known disparity:
// valid = share with a disparity, bad = share of those off by more than 2
// pixels. After the runs a table gives each time as a ratio to GS_SGM.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "kav/depth_generator.h"
#include "kav/gs_sgm.h"
#include "bench_support.h"

namespace {

// Disparity range used by both GS_SGM and StereoSGBM; OpenCV requires StereoSGBM's count to be
// divisible by 16, and 128 is.
constexpr int kDisparities = 128;

// One size of the pair. ok stays false when any of the three files failed to load.
struct Pair {
    cv::Mat left, right;  // grey
    cv::Mat truth;        // float disparity in this size's pixels, 0 unknown
    bool ok = false;
};

// The pair reduced by `divisor`, grey, with the ground truth scaled to match.
const Pair& aloe(int divisor) {
    // Keyed by divisor, so each size is read and resized once, however many thread counts and
    // modes ask for it. The returned reference stays valid because std::map never moves its nodes
    // on insert.
    static std::map<int, Pair> cache;
    auto it = cache.find(divisor);
    if (it != cache.end()) return it->second;
    Pair p;
    // KAV_ALOE_DIR must be defined at build time as the directory that holds the three images.
    const std::string dir = KAV_ALOE_DIR;
    const cv::Mat l = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_GRAYSCALE);
    const cv::Mat r = cv::imread(dir + "/aloeR.jpg", cv::IMREAD_GRAYSCALE);
    const cv::Mat gt = cv::imread(dir + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
    if (!l.empty() && !r.empty() && !gt.empty()) {
        // Integer division, so an odd width loses its last column, e.g. 1281 / 2 = 640.
        const cv::Size size(l.cols / divisor, l.rows / divisor);
        cv::resize(l, p.left, size, 0, 0, cv::INTER_AREA);
        cv::resize(r, p.right, size, 0, 0, cv::INTER_AREA);
        cv::Mat g;
        // Nearest-neighbour keeps each truth value as a real sample, so unknown zeros are never
        // blended with neighbours into false disparities.
        cv::resize(gt, g, size, 0, 0, cv::INTER_NEAREST);
        // Disparity shrinks with the image width, so each value is divided by the divisor: 100 at
        // full size becomes 50 at divisor 2. Zero stays zero, meaning unknown.
        g.convertTo(p.truth, CV_32F, 1.0 / divisor);
        p.ok = true;
    }
    // A failed load is cached too, so later calls return ok == false without reading the files
    // again.
    return cache.emplace(divisor, p).first->second;
}

struct Quality {
    double valid = 0, bad = 0;
};

// Both images must be CV_32F and the same size, because at<float> reads them directly. A known
// pixel (truth > 0) counts as valid only when d > 0, so NaN and negative invalid markers fail.
// Example: 1000 known, 800 valid, 40 off by more than 2 gives valid 0.8 and bad 0.05. A zero
// denominator yields 0.
Quality score(const cv::Mat& disparity, const cv::Mat& truth) {
    long known = 0, valid = 0, bad = 0;
    for (int y = 0; y < truth.rows; ++y) {
        for (int x = 0; x < truth.cols; ++x) {
            const float t = truth.at<float>(y, x);
            if (t <= 0) continue;
            ++known;
            const float d = disparity.at<float>(y, x);
            if (!(d > 0)) continue;
            ++valid;
            bad += std::fabs(d - t) > 2.0f;
        }
    }
    Quality q;
    q.valid = known ? static_cast<double>(valid) / known : 0;
    q.bad = valid ? static_cast<double>(bad) / valid : 0;
    return q;
}

// Sets both OpenMP and OpenCV to the same count, so GS_SGM and StereoSGBM run on the same thread
// count.
void setThreads(int threads) {
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}

void report(benchmark::State& state, const Quality& q) {
    state.counters["valid%"] = 100.0 * q.valid;
    state.counters["bad2px%"] = 100.0 * q.bad;
}

void BM_GS_SGM(benchmark::State& state) {
    const Pair& p = aloe(static_cast<int>(state.range(0)));
    if (!p.ok) {
        state.SkipWithError("Aloe pair not found (opencv-doc)");
        return;
    }
    setThreads(static_cast<int>(state.range(1)));
    // The outputs are passed as raw data pointers. Each cv::Mat is allocated here at the pair's
    // size, so each one is a single continuous float block.
    kav::depth::GS_SGM matcher(p.left.cols, p.left.rows, kDisparities);
    cv::Mat dispL(p.left.size(), CV_32F), dispR(p.left.size(), CV_32F), conf(p.left.size(), CV_32F);
    // Every peer makes its working memory on its first frame: not timed.
    matcher.execute(p.left.data, p.right.data, dispL.data, conf.data, dispR.data, nullptr, p.left.cols, p.left.rows);
    for (auto _ : state) {
        matcher.execute(p.left.data, p.right.data, dispL.data, conf.data, dispR.data, nullptr, p.left.cols,
                        p.left.rows);
        benchmark::DoNotOptimize(dispL.data);
    }
    // Quality comes from the last timed frame's left disparity.
    report(state, score(dispL, p.truth));
}

void BM_StereoSGBM(benchmark::State& state) {
    const Pair& p = aloe(static_cast<int>(state.range(0)));
    if (!p.ok) {
        state.SkipWithError("Aloe pair not found (opencv-doc)");
        return;
    }
    setThreads(static_cast<int>(state.range(1)));
    // The settings of OpenCV's stereo_match sample for a grey pair.
    const int block = 3;
    // Arguments in OpenCV's order: minDisparity 0, 128 disparities, block 3, P1 = 72, P2 = 288,
    // disp12MaxDiff 1, preFilterCap 63, uniqueness 10, speckle window 100, speckle range 32, then
    // the mode from range(2).
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, kDisparities, block, 8 * block * block,
                                                          32 * block * block, 1, 63, 10, 100, 32,
                                                          static_cast<int>(state.range(2)));
    cv::Mat raw, disparity;
    sgbm->compute(p.left, p.right, raw);  // first frame not timed
    for (auto _ : state) {
        sgbm->compute(p.left, p.right, raw);
        benchmark::DoNotOptimize(raw.data);
    }
    // StereoSGBM returns 16-bit fixed point with 4 fractional bits, hence the division by 16.
    // Invalid pixels come out as -1 here, and score treats them as not valid.
    raw.convertTo(disparity, CV_32F, 1.0 / 16.0);
    report(state, score(disparity, p.truth));
}

// range(0) is the work mode and range(1) the thread count; the full-size pair is resized to 1280 x
// 800 and the colour input is its grey left eye as BGR.
void BM_DepthGenerator(benchmark::State& state) {
    const Pair& p = aloe(1);
    if (!p.ok) {
        state.SkipWithError("Aloe pair not found (opencv-doc)");
        return;
    }
    setThreads(static_cast<int>(state.range(1)));
    const int w = 1280, h = 800;
    cv::Mat left, right, colour;
    cv::resize(p.left, left, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::resize(p.right, right, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::cvtColor(left, colour, cv::COLOR_GRAY2BGR);
    // Row-major 4 x 4 in OpenCV's reprojection layout: principal point at the image centre (640,
    // 400) and 700 in entry [2][3].
    std::vector<float> Q = {1, 0, 0, -w / 2.0f, 0, 1, 0, -h / 2.0f, 0, 0, 0, 700.0f, 0, 0, 1.0f / 60.0f, 0};
    kav::tovi::DepthGenerator gen(w, h, 3, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM,
                                  static_cast<kav::tovi::WORK_MODE>(state.range(0)));
    gen.init();
    gen.setMatrixQ(Q.data(), 1.0f);
    // The first frame is untimed, as with the other matchers.
    gen.execute(left.data, right.data, colour.data, nullptr, kav::tovi::DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    for (auto _ : state) {
        gen.execute(left.data, right.data, colour.data, nullptr, kav::tovi::DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
        benchmark::DoNotOptimize(gen.retrieveDepth(kav::tovi::DEPTH_TYPE_DISPARITY).data);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kav_bench::restartWithPassiveWaiting(argv);
    const std::vector<int> threads = kav_bench::threadCounts();
    // Each size and thread count registers three runs with args divisor/threads/mode; GS_SGM
    // always uses mode 0, so the key rebuilt below can find it.
    for (int divisor : {2, 4}) {
        for (int t : threads) {
            benchmark::RegisterBenchmark("GS_SGM", BM_GS_SGM)->Args({divisor, t, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark("SGBM_3WAY", BM_StereoSGBM)
                ->Args({divisor, t, cv::StereoSGBM::MODE_SGBM_3WAY})
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark("SGBM_HH4", BM_StereoSGBM)
                ->Args({divisor, t, cv::StereoSGBM::MODE_HH4})
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    // Args are work mode then thread count; these runs are not in the ratio table.
    for (int mode : {0, 1, 2})
        for (int t : threads)
            benchmark::RegisterBenchmark("DepthGenerator_1280x800_mode", BM_DepthGenerator)
                ->Args({mode, t})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();

    benchmark::Initialize(&argc, argv);
    kav_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Each peer's time divided by GS_SGM's on the same size and threads.
    std::printf("\nTime relative to GS_SGM (args: divisor/threads/mode); > 1 means GS_SGM is faster\n");
    // For the commented example, rest is "2/8/3/...", so a = 1, b = 3 and c = 5. The key keeps
    // "2/8/", puts 0 in place of the mode and appends "/..." from c. When there is no text after
    // the mode, c is npos and nothing is appended.
    for (const auto& [name, time] : reporter.times) {
        if (name.rfind("SGBM_", 0) != 0) continue;
        // "SGBM_3WAY/2/8/3/..." -> "GS_SGM/2/8/0/..."
        const size_t slash = name.find('/');
        std::string rest = name.substr(slash + 1);  // divisor/threads/mode/...
        const size_t a = rest.find('/');
        const size_t b = rest.find('/', a + 1);
        const size_t c = rest.find('/', b + 1);
        std::string key = "GS_SGM/" + rest.substr(0, b + 1) + "0" + (c == std::string::npos ? "" : rest.substr(c));
        auto it = reporter.times.find(key);
        // Skips an SGBM run with no matching GS_SGM time (skipped or filtered out) or a
        // nonpositive one, so the division never uses zero.
        if (it == reporter.times.end() || it->second <= 0) continue;
        std::printf("  %-40s %6.2f\n", name.c_str(), time / it->second);
    }
    benchmark::Shutdown();
    return 0;
}
