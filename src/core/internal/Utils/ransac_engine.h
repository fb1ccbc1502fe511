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
#pragma omp parallel num_threads(maxThreads)
        {
            const int threads = omp_get_num_threads();
            const int t = omp_get_thread_num();
            // Contiguous blocks: the first r threads take one iteration more.
            const int q = count / threads;
            const int r = count % threads;
            const int begin = t < r ? t * (q + 1) : r + t * q;
            const int end = begin + (t < r ? q + 1 : q);
            std::mt19937& generator = generators[static_cast<std::size_t>(t)];
            try {
                // The sample is drawn as N distinct positions of data by the
                // first N steps of a Fisher-Yates shuffle of an index array:
                // the same distribution of samples as shuffling a copy of the
                // whole handle list, without copying handles or drawing for
                // positions that are never used. Any permutation left by the
                // previous iteration serves as the start.
                std::vector<std::size_t> order(n);
                std::iota(order.begin(), order.end(), std::size_t{0});
                ParameterList sample(static_cast<std::size_t>(N));
                for (int i = begin; i < end; ++i) {
                    const auto slot = static_cast<std::size_t>(i);
                    try {
                        for (std::size_t k = 0; k < static_cast<std::size_t>(N); ++k) {
                            std::uniform_int_distribution<std::size_t> pick(k, n - 1);
                            std::swap(order[k], order[pick(generator)]);
                            sample[k] = data[order[k]];
                        }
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
};

}  // namespace GRANSAC
}  // namespace kav
