// Generic random-sample-consensus engine: one model per iteration from a
// random minimal sample, scored by the share of all data within a distance
// threshold; iterations run in one OpenMP region with one generator per
// thread, and the best model is picked afterwards on the calling thread.
//
// Internal to libkav_utils64; the public face is the fits in
// kav/ransac_fits.h.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace kav {
namespace GRANSAC {

// The seed that tests set through kav/ransac_testing.h: when `on`, iteration
// i of an engine's e-th estimate draws its sample from a generator of its
// own, seeded from `seed`, e and i, instead of from its thread's generator.
struct SeededDraws {
    bool on = false;
    uint32_t seed = 0;
};
SeededDraws seededDraws();

// The seed of one iteration's generator: SplitMix64 steps over the seed, the
// estimate and the iteration, so that neighbouring values get unrelated
// streams.
inline uint64_t splitMix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
inline std::mt19937::result_type iterationSeed(uint32_t seed, uint32_t estimate, int i) {
    const uint64_t base = splitMix64(static_cast<uint64_t>(seed) << 32 | estimate);
    return static_cast<std::mt19937::result_type>(splitMix64(base ^ static_cast<uint32_t>(i)));
}

// One datum; always held through shared handles.
class AbstractParameter {
public:
    virtual ~AbstractParameter() = default;
};

using ParameterList = std::vector<std::shared_ptr<AbstractParameter>>;

// A model built from a sample of N data. Models are owned through handles of
// their concrete class, so the base needs no virtual destructor.
template <int N>
class AbstractModel {
public:
    std::array<std::shared_ptr<AbstractParameter>, N> samples;

    // Distance of one datum from the model: not negative, NaN for a
    // degenerate model (so that it never counts as an inlier).
    virtual double ComputeDistanceMeasure(const std::shared_ptr<AbstractParameter>& param) = 0;
    virtual void Initialize(const ParameterList& params) = 0;
    // Share of the list strictly closer than threshold, and those items.
    // Every model applies the rule of Score and EvaluateList.
    virtual std::pair<double, ParameterList> Evaluate(const ParameterList& params, double threshold) = 0;

    std::array<std::shared_ptr<AbstractParameter>, N> SampleParameters() const { return samples; }

    // The score of Evaluate without the inlier list: the engine ranks its
    // hypotheses with it, so that threads never copy shared handles (whose
    // reference counts they would all contend for).
    double Score(const ParameterList& params, double threshold) {
        int32_t count = 0;
        for (const auto& p : params) count += IsInlier(p, threshold) ? 1 : 0;
        return share(count, params.size());
    }

protected:
    AbstractModel() = default;
    ~AbstractModel() = default;
    AbstractModel(const AbstractModel&) = default;
    AbstractModel& operator=(const AbstractModel&) = default;

    // The scoring rule every model shares: items in list order, strictly
    // below the threshold (a NaN distance never is), share as count / size.
    std::pair<double, ParameterList> EvaluateList(const ParameterList& params, double threshold) {
        ParameterList inliers;
        for (const auto& p : params) {
            if (IsInlier(p, threshold)) inliers.push_back(p);
        }
        const double score = share(static_cast<int32_t>(inliers.size()), params.size());
        return {score, std::move(inliers)};
    }

private:
    bool IsInlier(const std::shared_ptr<AbstractParameter>& p, double threshold) {
        return ComputeDistanceMeasure(p) < threshold;
    }
    static double share(int32_t count, std::size_t size) {
        const int32_t total = static_cast<int32_t>(size);
        return total > 0 ? static_cast<double>(count) / static_cast<double>(total) : 0.0;
    }
};

template <class Model, int N>
class RANSAC {
public:
    RANSAC() {
        const int count = std::max(omp_get_max_threads(), 1);
        addGenerators(static_cast<std::size_t>(count));
        Clear();
    }
    virtual ~RANSAC() = default;

    RANSAC(const RANSAC&) = delete;
    RANSAC& operator=(const RANSAC&) = delete;

    void Configure(double threshold_, int iterations_) {
        threshold = threshold_;
        iterations = iterations_;
    }

    void Clear() {
        data.clear();
        hypotheses.clear();
        best_model.reset();
        best_score = 0.0;
    }

    // False (with a warning) when the list holds N items or fewer. Models
    // that throw count as hypotheses without inliers: no exception leaves
    // the parallel region.
    bool Estimate(const ParameterList& list) {
        if (list.size() <= static_cast<std::size_t>(N)) {
            std::cerr << "[ WARN ]: RANSAC - Number of data points is too less. Not doing anything." << std::endl;
            return false;
        }
        data = list;
        const int count = std::max(iterations, 0);
        std::vector<double> scores(static_cast<std::size_t>(count), 0.0);
        hypotheses.assign(static_cast<std::size_t>(count), nullptr);

        const int maxThreads = std::max(omp_get_max_threads(), 1);
        omp_set_dynamic(0);
        omp_set_num_threads(maxThreads);
        // The thread count may have been raised since construction: every
        // thread of the region must own a generator.
        if (generators.size() < static_cast<std::size_t>(maxThreads)) {
            addGenerators(static_cast<std::size_t>(maxThreads) - generators.size());
        }

        const std::size_t n = data.size();
        const SeededDraws seeded = seededDraws();
        const uint32_t estimate = estimates++;
#pragma omp parallel num_threads(maxThreads)
        {
            const int threads = omp_get_num_threads();
            const int t = omp_get_thread_num();
            // Contiguous blocks: the first r threads take one iteration more.
            const int q = count / threads;
            const int r = count % threads;
            const int begin = t < r ? t * (q + 1) : r + t * q;
            const int end = begin + (t < r ? q + 1 : q);
            try {
                // The sample is drawn as N distinct positions of data by the
                // first N steps of a Fisher-Yates shuffle of an index array:
                // the same distribution of samples as shuffling a copy of the
                // whole handle list, without copying handles or drawing for
                // positions that are never used. The swaps are undone after
                // the draw, so every iteration starts from the list's order
                // and its sample depends on its generator alone.
                std::vector<std::size_t> order(n);
                std::iota(order.begin(), order.end(), std::size_t{0});
                ParameterList sample(static_cast<std::size_t>(N));
                std::array<std::size_t, static_cast<std::size_t>(N)> picked{};
                // Seeded, an iteration's draw is the same whichever thread
                // runs it and whatever the thread count.
                std::unique_ptr<std::mt19937> own;
                if (seeded.on) own = std::make_unique<std::mt19937>();
                std::mt19937& generator = seeded.on ? *own : generators[static_cast<std::size_t>(t)];
                for (int i = begin; i < end; ++i) {
                    const auto slot = static_cast<std::size_t>(i);
                    try {
                        if (seeded.on) generator.seed(iterationSeed(seeded.seed, estimate, i));
                        for (std::size_t k = 0; k < static_cast<std::size_t>(N); ++k) {
                            std::uniform_int_distribution<std::size_t> pick(k, n - 1);
                            picked[k] = pick(generator);
                            std::swap(order[k], order[picked[k]]);
                            sample[k] = data[order[k]];
                        }
                        for (std::size_t k = static_cast<std::size_t>(N); k-- > 0;)
                            std::swap(order[k], order[picked[k]]);
                        auto model = std::make_shared<Model>(sample);
                        scores[slot] = model->Score(data, threshold);
                        hypotheses[slot] = std::move(model);
                    } catch (...) {
                        scores[slot] = 0.0;
                    }
                }
            } catch (...) {
                // No work memory: this thread's iterations keep score 0.
            }
        }

        // Of equal scores the lowest iteration wins; NaN and 0 never win.
        // Only the winner's inlier list is built.
        std::size_t best = static_cast<std::size_t>(count);
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            if (scores[i] > best_score) {
                best_score = scores[i];
                best = i;
            }
        }
        if (best < static_cast<std::size_t>(count)) {
            best_model = hypotheses[best];
            try {
                best_inliers = best_model->Evaluate(data, threshold).second;
            } catch (...) {
                best_inliers.clear();
            }
        }
        return true;
    }

    std::shared_ptr<Model> BestModel() const { return best_model; }

protected:
    // Each generator gets a seed of its own from the system's random device;
    // should the device be unavailable, a clock-based seed keeps the engine
    // usable instead of throwing out of a constructor.
    void addGenerators(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            std::mt19937::result_type seed;
            try {
                std::random_device device("default");
                seed = static_cast<std::mt19937::result_type>(device());
            } catch (...) {
                seed = static_cast<std::mt19937::result_type>(
                    std::chrono::high_resolution_clock::now().time_since_epoch().count() + generators.size());
            }
            generators.emplace_back(seed);
        }
    }

    ParameterList data;
    std::vector<std::shared_ptr<Model>> hypotheses;
    std::shared_ptr<Model> best_model;
    ParameterList best_inliers;
    int32_t iterations = 0;
    double threshold = 0.0;
    double best_score = 0.0;
    std::vector<std::mt19937> generators;
    // Estimates run since construction: seeded, each estimate draws anew.
    uint32_t estimates = 0;
};

}  // namespace GRANSAC
}  // namespace kav
