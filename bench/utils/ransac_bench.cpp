// Cost of one ground-line fit as the ground model runs it every frame: a few
// hundred v-disparity points, threshold 1.5, 200 hypotheses.
#include <omp.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kav/ransac_fits.h"

namespace {

std::vector<kav::Size2_<float>> groundPoints(int count) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> row(200.f, 480.f), noise(-0.8f, 0.8f), other(0.f, 64.f);
    std::vector<kav::Size2_<float>> pts;
    for (int i = 0; i < count; ++i) {
        const float v = row(rng);
        // Three quarters on the ground line d = 0.2 v - 30, the rest obstacles.
        pts.push_back(i % 4 ? kav::Size2_<float>{v, 0.2f * v - 30.f + noise(rng)} : kav::Size2_<float>{v, other(rng)});
    }
    return pts;
}

void BM_GroundLineFit(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(1)));
    const auto pts = groundPoints(static_cast<int>(state.range(0)));
    kav::RANSAC_Line2DFit fit;
    fit.init(1.5, 200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fit.estimate(pts));
        benchmark::DoNotOptimize(fit.get_best_model());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_GroundLineFit)
    ->ArgNames({"points", "threads"})
    ->Args({300, 1})
    ->Args({300, 2})
    ->Args({600, 1})
    ->Args({600, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
