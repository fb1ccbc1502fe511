// The RANSAC engine with small test models whose scores are known.
#include <omp.h>

#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kav/ransac_testing.h"
#include "ransac_engine.h"

namespace kav::GRANSAC {
namespace {

struct Item : AbstractParameter {
    explicit Item(int v) : value(v) {}
    int value;
};

// Distance of an item from the model: |value - value of the first sample|.
// A sample holding a negative value is refused with an exception.
struct NearModel : AbstractModel<2> {
    explicit NearModel(const ParameterList& params) { Initialize(params); }
    double ComputeDistanceMeasure(const std::shared_ptr<AbstractParameter>& p) override {
        return std::abs(static_cast<const Item&>(*p).value - centre);
    }
    void Initialize(const ParameterList& params) override {
        for (std::size_t k = 0; k < 2; ++k) {
            if (static_cast<const Item&>(*params[k]).value < 0) throw std::runtime_error("refused");
            samples[k] = params[k];
        }
        centre = static_cast<const Item&>(*params[0]).value;
    }
    std::pair<double, ParameterList> Evaluate(const ParameterList& params, double threshold) override {
        return EvaluateList(params, threshold);
    }
    int centre = 0;
};

// Exposes the engine's state.
struct Engine : RANSAC<NearModel, 2> {
    using RANSAC::best_inliers;
    using RANSAC::best_score;
    using RANSAC::generators;
    using RANSAC::hypotheses;
};

ParameterList items(std::initializer_list<int> values) {
    ParameterList list;
    for (int v : values) list.push_back(std::make_shared<Item>(v));
    return list;
}

TEST(RansacEngine, RefusesNItemsWithTheWarningAcceptsNPlusOne) {
    Engine engine;
    engine.Configure(1.0, 10);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.Estimate(items({1, 2})));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ WARN ]: RANSAC - Number of data points is too less. Not doing anything.\n");
    EXPECT_EQ(engine.BestModel(), nullptr);
    EXPECT_TRUE(engine.Estimate(items({1, 2, 3})));
    EXPECT_NE(engine.BestModel(), nullptr);
}

TEST(RansacEngine, NoIterationsOrZeroThresholdGiveNoModel) {
    for (auto [threshold, iterations] : {std::pair{1.0, 0}, std::pair{0.0, 50}, std::pair{1.0, -3}}) {
        Engine engine;
        engine.Configure(threshold, iterations);
        EXPECT_TRUE(engine.Estimate(items({1, 1, 1, 1})));
        EXPECT_EQ(engine.BestModel(), nullptr);
        EXPECT_EQ(engine.best_score, 0.0);
    }
}

TEST(RansacEngine, EqualScoresGoToTheLowestIteration) {
    // Every item is within the threshold of every centre: all score 1.
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Engine engine;
        engine.Configure(100.0, 37);
        ASSERT_TRUE(engine.Estimate(items({1, 2, 3, 4, 5})));
        ASSERT_EQ(engine.hypotheses.size(), 37u);
        EXPECT_EQ(engine.BestModel(), engine.hypotheses[0]);
        EXPECT_EQ(engine.best_score, 1.0);
    }
}

TEST(RansacEngine, EveryIterationRunsOnceWhateverTheThreadCount) {
    for (int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        Engine engine;
        EXPECT_EQ(engine.generators.size(), static_cast<std::size_t>(threads));
        engine.Configure(0.5, 203);
        ASSERT_TRUE(engine.Estimate(items({0, 1, 2, 3, 4, 5, 6})));
        ASSERT_EQ(engine.hypotheses.size(), 203u);
        for (const auto& h : engine.hypotheses) ASSERT_NE(h, nullptr);
        // Threads never share or overrun the generator table.
        EXPECT_EQ(omp_get_dynamic(), 0);
        EXPECT_EQ(omp_get_max_threads(), threads);
    }
}

TEST(RansacEngine, ThreadCountRaisedAfterConstructionGetsGenerators) {
    omp_set_num_threads(1);
    Engine engine;
    ASSERT_EQ(engine.generators.size(), 1u);
    omp_set_num_threads(6);
    engine.Configure(0.5, 60);
    ASSERT_TRUE(engine.Estimate(items({0, 1, 2, 3})));
    EXPECT_GE(engine.generators.size(), 6u);
    for (const auto& h : engine.hypotheses) EXPECT_NE(h, nullptr);
}

TEST(RansacEngine, ClearWinnerIsFoundAndThrowingModelsNeverEscape) {
    // Five 7s form the clear consensus; negative items make the model throw.
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        Engine engine;
        engine.Configure(0.5, 300);
        engine.Clear();
        ASSERT_TRUE(engine.Estimate(items({7, -1, 7, 3, 7, -2, 7, 11, 7})));
        ASSERT_NE(engine.BestModel(), nullptr);
        EXPECT_EQ(engine.BestModel()->centre, 7);
        EXPECT_DOUBLE_EQ(engine.best_score, 5.0 / 9.0);
        ASSERT_EQ(engine.best_inliers.size(), 5u);
        for (const auto& p : engine.best_inliers) EXPECT_EQ(static_cast<const Item&>(*p).value, 7);
    }
}

TEST(RansacEngine, SamplesAreDistinctItems) {
    omp_set_num_threads(4);
    Engine engine;
    engine.Configure(0.5, 500);
    const auto list = items({0, 1, 2});
    ASSERT_TRUE(engine.Estimate(list));
    for (const auto& h : engine.hypotheses) {
        const auto s = h->SampleParameters();
        EXPECT_NE(s[0], s[1]);
    }
}

// The values of every hypothesis's first and second sample items.
std::vector<std::pair<int, int>> drawnSamples(const Engine& engine) {
    std::vector<std::pair<int, int>> drawn;
    for (const auto& h : engine.hypotheses) {
        const auto s = h->SampleParameters();
        drawn.emplace_back(static_cast<const Item&>(*s[0]).value, static_cast<const Item&>(*s[1]).value);
    }
    return drawn;
}

// Seeded, the draws of an estimate follow from the seed and the number of
// estimates the engine made before: the same for every thread count and
// every engine, new for the engine's next estimate and for another seed.
// Every ordered pair of distinct items is drawn (the swaps of a draw are
// undone, so no iteration inherits its predecessor's order).
TEST(RansacEngine, SeededDrawsFollowTheSeedWhateverTheThreadCount) {
    const auto list = items({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    auto run = [&](uint32_t seed, int threads, int estimates) {
        RansacTesting::seed(seed);
        omp_set_num_threads(threads);
        Engine engine;
        engine.Configure(0.5, 301);
        std::vector<std::vector<std::pair<int, int>>> all;
        for (int e = 0; e < estimates; ++e) {
            engine.Clear();
            EXPECT_TRUE(engine.Estimate(list));
            all.push_back(drawnSamples(engine));
        }
        return all;
    };
    const auto reference = run(5, 1, 2);
    ASSERT_EQ(reference[0].size(), 301u);
    for (int threads : {2, 3, 8}) EXPECT_EQ(run(5, threads, 2), reference) << threads << " threads";
    EXPECT_NE(reference[0], reference[1]);
    EXPECT_NE(run(6, 3, 1)[0], reference[0]);
    std::set<std::pair<int, int>> pairs;
    for (const auto& d : reference) {
        for (const auto& p : d) {
            EXPECT_NE(p.first, p.second);
            pairs.insert(p);
        }
    }
    EXPECT_EQ(pairs.size(), 90u);
    RansacTesting::unseed();
}

TEST(RansacEngine, ClearForgetsTheLastEstimate) {
    Engine engine;
    engine.Configure(0.5, 20);
    ASSERT_TRUE(engine.Estimate(items({1, 1, 1})));
    ASSERT_NE(engine.BestModel(), nullptr);
    engine.Clear();
    EXPECT_EQ(engine.BestModel(), nullptr);
    EXPECT_TRUE(engine.hypotheses.empty());
    EXPECT_EQ(engine.best_score, 0.0);
}

}  // namespace
}  // namespace kav::GRANSAC
