// Cost of the calibration program's ellipsoid fits: 600 accelerometer and
// 1200 magnetometer points, the plain fit and the fit with the noise filter.
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "kav/imu_utils.h"

namespace {

// Places n points on an ellipsoid with semi-axes 42, 47 and 51 centred at (7, -3, 12). z steps
// evenly from 1 - 1/n to -1 + 1/n, and phi advances by a fixed step. Each coordinate gets noise in
// [-0.3, 0.3).
std::vector<kav::Size3_<float>> magnetPoints(int n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<kav::Size3_<float>> pts;
    for (int i = 0; i < n; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1 - z * z), phi = i * 2.399963229728653;
        // Points with i % 50 == 49 are pushed out by 1.4, which gives 12 outliers for 600 points
        // and 24 for 1200.
        const double scale = (i % 50 == 49) ? 1.4 : 1.0;  // a few outliers
        pts.push_back({static_cast<float>(scale * 42 * r * std::cos(phi) + 7) + noise(rng),
                       static_cast<float>(scale * 47 * r * std::sin(phi) - 3) + noise(rng),
                       static_cast<float>(scale * 51 * z + 12) + noise(rng)});
    }
    return pts;
}

void BM_CalibrateEllipsoid(benchmark::State& state) {
    const auto pts = magnetPoints(static_cast<int>(state.range(0)));
    kav::imu::IMUUtils imu;
    float offset[3], matrix[9];
    for (auto _ : state) {
        imu.calibrate_ellipsoid(pts, offset, matrix, 1.f);
        // Reading the fitted matrix keeps the call from being optimised away.
        benchmark::DoNotOptimize(matrix[0]);
    }
}
BENCHMARK(BM_CalibrateEllipsoid)->Arg(600)->Arg(1200)->Unit(benchmark::kMicrosecond);

void BM_CalibrateEllipsoidRemoveError(benchmark::State& state) {
    const auto pts = magnetPoints(static_cast<int>(state.range(0)));
    kav::imu::IMUUtils imu;
    float offset[3], matrix[9], radius;
    // The filter reports each result on standard output.
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        auto kept = imu.calibrate_ellipsoid_remove_error(pts, offset, matrix, 6.f, &radius, false);
        benchmark::DoNotOptimize(kept.data());
        // Emptying the sink every iteration keeps its memory from growing over the run.
        sink.str("");
    }
    // cout gets its own buffer back before the benchmark returns.
    std::cout.rdbuf(old);
}
// UseRealTime reports wall time instead of CPU time.
BENCHMARK(BM_CalibrateEllipsoidRemoveError)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
