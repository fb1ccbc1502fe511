#include "kav/gs_sgm.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sgm_kernels.h"
#include "sgm_reference.h"
#include "test_images.h"

namespace {

using kav::depth::GS_SGM;
namespace sgm = kav::depth::sgm;

struct Output {
    std::vector<float> dispL, dispR, conf;
};

Output run(GS_SGM& matcher, const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, int width,
           int height) {
    Output o;
    const size_t n = static_cast<size_t>(width) * height;
    // Pre-filled with a marker so that unwritten pixels show.
    o.dispL.assign(n, -7.0f);
    o.dispR.assign(n, -7.0f);
    o.conf.assign(n, -7.0f);
    matcher.execute(left.data(), right.data(), o.dispL.data(), o.conf.data(), o.dispR.data(), nullptr, width,
                    height);
    return o;
}

struct RefCase {
    int width, height, D, shift;
    uint32_t seed;
};

class GsSgmReference : public ::testing::TestWithParam<RefCase> {};

// The fast matcher gives bit for bit what the plain reference gives.
TEST_P(GsSgmReference, MatchesPlainImplementation) {
    const RefCase c = GetParam();
    const std::vector<uint8_t> left = depthtest::texture(c.width, c.height, c.seed);
    // A scene with two depths: a nearer band in the middle rows.
    std::vector<uint8_t> right = depthtest::shiftedRight(left, c.width, c.height, c.shift, c.seed + 1);
    const std::vector<uint8_t> nearer = depthtest::shiftedRight(left, c.width, c.height, c.shift + 5, c.seed + 2);
    for (int y = c.height / 3; y < 2 * c.height / 3; ++y)
        std::copy_n(nearer.begin() + y * c.width, c.width, right.begin() + y * c.width);

    GS_SGM matcher(c.width, c.height, c.D);
    const Output o = run(matcher, left, right, c.width, c.height);
    const sgmref::Result ref = sgmref::match(left, right, c.width, c.height, c.D);
    ASSERT_EQ(o.dispL.size(), ref.dispL.size());
    for (size_t i = 0; i < o.dispL.size(); ++i) {
        ASSERT_EQ(o.dispL[i], ref.dispL[i]) << "left, pixel " << i;
        ASSERT_EQ(o.dispR[i], ref.dispR[i]) << "right, pixel " << i;
        ASSERT_EQ(o.conf[i], ref.conf[i]) << "confidence, pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GsSgmReference,
                         ::testing::Values(RefCase{64, 40, 32, 7, 1}, RefCase{67, 23, 16, 3, 2},
                                           RefCase{40, 30, 128, 12, 3}, RefCase{8, 12, 8, 2, 4},
                                           RefCase{9, 7, 4, 1, 5}, RefCase{100, 9, 48, 20, 6}),
                         [](const ::testing::TestParamInfo<RefCase>& info) {
                             const RefCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_D" +
                                    std::to_string(c.D);
                         });

// The summed path costs over random cost volumes, including costs of 64 at
// every disparity (where the byte arithmetic is tightest).
TEST(GsSgmKernels, AggregationMatchesPlainSum) {
    std::mt19937 rng(11);
    for (int D : {1, 2, 5, 64, 128}) {
        const int width = 37, height = 19;
        std::vector<uint8_t> cost(static_cast<size_t>(width) * height * D);
        std::uniform_int_distribution<int> dist(0, 64);
        for (size_t i = 0; i < cost.size(); ++i) cost[i] = static_cast<uint8_t>(i % 7 == 0 ? 64 : dist(rng));
        for (int y = 5; y < 8; ++y)
            std::fill_n(cost.begin() + static_cast<size_t>(y) * width * D, width * D, uint8_t{64});
        std::vector<uint16_t> sum(cost.size());
        std::vector<uint8_t> scratch(sgm::scratchSize(width, D, 3));
        sgm::aggregate(cost.data(), sum.data(), width, height, D, 20, 120, scratch.data(), 3);
        EXPECT_EQ(sum, sgmref::aggregate(cost, width, height, D, 20, 120)) << "D = " << D;
    }
}

TEST(GsSgmKernels, CensusMatchesPlainRuleAndStaysZeroWhenNarrow) {
    for (int width : {8, 9, 31}) {
        const int height = 11;
        const std::vector<uint8_t> image = depthtest::texture(width, height, 5);
        for (bool mirrored : {false, true}) {
            std::vector<uint32_t> words(static_cast<size_t>(width) * height, 0xDEADBEEF);
            sgm::census(image.data(), words.data(), width, height, mirrored);
            EXPECT_EQ(words, sgmref::census(image, width, height, mirrored));
            if (width <= 8) {
                EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](uint32_t w) { return w == 0; }));
            }
        }
    }
}

// Synthetic sums on the one interior row of a 20 x 7 image (interior
// columns 4 to 15): ties, the ends of the range and the sub-pixel step.
TEST(GsSgmKernels, WinnerRules) {
    const int width = 20, height = 7, D = 8, row = 3;
    std::vector<uint16_t> sum(static_cast<size_t>(width) * height * D, 500);
    auto S = [&](int x, int d) -> uint16_t& { return sum[(static_cast<size_t>(row) * width + x) * D + d]; };
    S(9, 2) = 100;  // tie between 2 and 6
    S(9, 6) = 100;
    S(10, 7) = 90;  // winner at D - 1
    S(11, 0) = 90;  // winner at 0
    S(12, 3) = 100;  // interior winner with unequal neighbours
    S(12, 2) = 130;
    S(12, 4) = 190;
    S(15, 1) = 80;  // right pixel 14 ties between d = 1 and d = 3
    S(17, 3) = 80;
    std::vector<int16_t> l(static_cast<size_t>(width) * height), r(l.size());
    std::vector<float> conf(l.size(), -1.0f);
    std::vector<uint8_t> scratch(sgm::scratchSize(width, D, 2));
    sgm::winnerTakesAll(sum.data(), l.data(), r.data(), conf.data(), width, height, D, scratch.data(), 2);
    auto at = [&](const std::vector<int16_t>& m, int x) { return m[static_cast<size_t>(row) * width + x]; };
    auto confAt = [&](int x) { return conf[static_cast<size_t>(row) * width + x]; };

    EXPECT_EQ(at(l, 9), 16 * 2);  // neighbours equal: step (0 + 800) / 1600 = 0
    EXPECT_EQ(at(l, 10), 16 * 7);
    EXPECT_EQ(confAt(10), 0.0f);
    EXPECT_EQ(at(l, 11), 0);
    EXPECT_EQ(confAt(11), 0.0f);
    // den = 130 - 200 + 190 = 120; ((130 - 190) * 16 + 120) / 240 = -3.5, truncated to -3.
    EXPECT_EQ(at(l, 12), 16 * 3 - 3);
    // t = 130 + 190 - 200 = 120, v = min(110, 120); (300 - 100) * 110 / 36000.
    EXPECT_FLOAT_EQ(confAt(12), 200.0f * 110.0f / 36000.0f);
    EXPECT_EQ(at(l, 15), 16);

    EXPECT_EQ(at(r, 7), 16 * 2);   // seen by left 9 at d = 2
    EXPECT_EQ(at(r, 9), 16 * 3);   // left 12 at d = 3
    EXPECT_EQ(at(r, 10), 16 * 2);  // left 12 at d = 2 (130 beats 500)
    EXPECT_EQ(at(r, 11), 0);       // left 11 at d = 0
    EXPECT_EQ(at(r, 14), 16 * 1);  // tie: the smaller disparity
    EXPECT_EQ(at(r, 5), 0);        // all 500: the smallest disparity

    for (int x = 0; x < width; ++x) {
        for (int y : {0, 1, 2, 4, 5, 6}) {
            EXPECT_EQ(l[static_cast<size_t>(y) * width + x], sgm::kInvalid);
            EXPECT_EQ(r[static_cast<size_t>(y) * width + x], sgm::kInvalid);
        }
    }
    for (int x : {0, 3, 16, 19}) {
        EXPECT_EQ(at(l, x), sgm::kInvalid) << x;
        EXPECT_EQ(at(r, x), sgm::kInvalid) << x;
    }
}

TEST(GsSgm, IdenticalImagesGiveZeroEverywhere) {
    const int width = 80, height = 48;
    const std::vector<uint8_t> image = depthtest::texture(width, height, 9);
    GS_SGM matcher(width, height, 64);
    const Output o = run(matcher, image, image, width, height);
    EXPECT_TRUE(std::all_of(o.dispL.begin(), o.dispL.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(o.dispR.begin(), o.dispR.end(), [](float v) { return v == 0.0f; }));
}

TEST(GsSgm, ShiftedPairGivesTheShiftInTheInterior) {
    const int width = 160, height = 64, shift = 13, D = 48;
    const std::vector<uint8_t> left = depthtest::texture(width, height, 21);
    const std::vector<uint8_t> right = depthtest::shiftedRight(left, width, height, shift, 22);
    GS_SGM matcher(width, height, D);
    const Output o = run(matcher, left, right, width, height);
    int good = 0, total = 0;
    for (int y = 6; y < height - 6; ++y) {
        for (int x = shift + 8; x < width - 8; ++x) {
            ++total;
            const float l = o.dispL[static_cast<size_t>(y) * width + x];
            good += std::fabs(l - shift) < 0.25f;
        }
        for (int x = 8; x < width - shift - 8; ++x)
            EXPECT_EQ(o.dispR[static_cast<size_t>(y) * width + x], static_cast<float>(shift)) << x << "," << y;
    }
    EXPECT_GT(good, total * 99 / 100);
    // The outermost 3 rows and 4 columns of the right map are 0.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (y < 3 || y >= height - 3 || x < 4 || x >= width - 4) {
                EXPECT_EQ(o.dispR[static_cast<size_t>(y) * width + x], 0.0f);
            }
        }
    }
}

TEST(GsSgm, ShortFormAndNullOutputs) {
    const int width = 48, height = 32;
    const std::vector<uint8_t> left = depthtest::texture(width, height, 31);
    const std::vector<uint8_t> right = depthtest::shiftedRight(left, width, height, 4, 32);
    GS_SGM matcher(width, height, 16);
    const Output full = run(matcher, left, right, width, height);

    std::vector<float> l(left.size(), -7.0f), r(left.size(), -7.0f);
    matcher.execute(left.data(), right.data(), l.data(), r.data(), width, height);
    EXPECT_EQ(l, full.dispL);
    EXPECT_EQ(r, full.dispR);

    std::vector<float> onlyRight(left.size(), -7.0f);
    matcher.execute(left.data(), right.data(), nullptr, nullptr, onlyRight.data(), nullptr, width, height);
    EXPECT_EQ(onlyRight, full.dispR);
    std::vector<float> onlyLeft(left.size(), -7.0f);
    matcher.execute(left.data(), right.data(), onlyLeft.data(), nullptr, nullptr, nullptr, width, height);
    EXPECT_EQ(onlyLeft, full.dispL);
}

// The same result on one thread and on many, and again when the size changes.
TEST(GsSgm, ResultDoesNotDependOnThreadsOrHistory) {
    const int width = 96, height = 40;
    const std::vector<uint8_t> left = depthtest::texture(width, height, 41);
    const std::vector<uint8_t> right = depthtest::shiftedRight(left, width, height, 9, 42);
    GS_SGM matcher(width, height, 32);
    omp_set_num_threads(1);
    const Output one = run(matcher, left, right, width, height);
    omp_set_num_threads(7);
    const std::vector<uint8_t> small = depthtest::texture(30, 20, 43);
    run(matcher, small, small, 30, 20);
    const Output many = run(matcher, left, right, width, height);
    EXPECT_EQ(one.dispL, many.dispL);
    EXPECT_EQ(one.dispR, many.dispR);
    EXPECT_EQ(one.conf, many.conf);
}

TEST(GsSgm, NullInputClearsOutputsInsteadOfThrowing) {
    const int width = 20, height = 10;
    std::vector<float> l(200, 5.0f), r(200, 5.0f), c(200, 5.0f);
    GS_SGM matcher(width, height, 16);
    testing::internal::CaptureStderr();
    matcher.execute(nullptr, nullptr, l.data(), c.data(), r.data(), nullptr, width, height);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float v) { return v == 0.0f; }));
}

TEST(GsSgm, DestroyWithoutInitAndAfterUninit) {
    std::unique_ptr<kav::depth::DepthCoreInterface> a(new GS_SGM(10, 10, 8));
    std::unique_ptr<kav::depth::DepthCoreInterface> b(new GS_SGM(10, 10, 8));
    b->init();
    b->uninit();
    b->uninit();
    SUCCEED();
}

}  // namespace
