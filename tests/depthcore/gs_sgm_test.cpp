/*
 * Tests the GS_SGM stereo matcher and its sgm kernel stages. The whole matcher is compared bit for
 * bit with the plain sgmref reference under each kernel set, and the stages are checked on their
 * own: census, the cost row, and aggregation with winner selection. Further tests pin down ties
 * and range ends, identical and shifted pairs, the short execute form with null outputs, null
 * input, thread counts and size changes, and init and uninit orders. sgm::useKernels is a
 * process-wide choice, so a test that switches it sets it back to Best before returning.
 */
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

// Runs the 8-argument execute, passing left disparity, confidence, right disparity and a null
// sixth pointer.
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
    // D is the disparity count the matcher searches, and shift is the scene's base disparity.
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

    const sgmref::Result ref = sgmref::match(left, right, c.width, c.height, c.D);
    // Every road through the kernels: this CPU's fastest, AVX2 without the
    // AVX-512 cost recomputation, and the kernels built for any CPU.
    for (sgm::KernelSet set : {sgm::KernelSet::Best, sgm::KernelSet::Avx2, sgm::KernelSet::Portable}) {
        sgm::useKernels(set);
        // A fresh matcher per kernel set, so nothing from the previous set carries over.
        GS_SGM matcher(c.width, c.height, c.D);
        const Output o = run(matcher, left, right, c.width, c.height);
        ASSERT_EQ(o.dispL.size(), ref.dispL.size());
        for (size_t i = 0; i < o.dispL.size(); ++i) {
            // ASSERT stops at the first differing pixel instead of flooding the log.
            ASSERT_EQ(o.dispL[i], ref.dispL[i]) << "left, pixel " << i << ", kernel set " << int(set);
            ASSERT_EQ(o.dispR[i], ref.dispR[i]) << "right, pixel " << i << ", kernel set " << int(set);
            ASSERT_EQ(o.conf[i], ref.conf[i]) << "confidence, pixel " << i << ", kernel set " << int(set);
        }
    }
    // Restores the process-wide choice for the tests that follow.
    sgm::useKernels(sgm::KernelSet::Best);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GsSgmReference,
                         ::testing::Values(RefCase{64, 40, 32, 7, 1}, RefCase{67, 23, 16, 3, 2},
                                           RefCase{40, 30, 128, 12, 3}, RefCase{8, 12, 8, 2, 4},
                                           RefCase{9, 7, 4, 1, 5}, RefCase{100, 9, 48, 20, 6}),
                         [](const ::testing::TestParamInfo<RefCase>& info) {
                             const RefCase& c = info.param;
                             // For example "64x40_D32".
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_D" +
                                    std::to_string(c.D);
                         });

struct Selected {
    // Disparities as the kernels produce them, in 1/16 pixel (see TiesAndTheEndsOfTheRange).
    std::vector<int16_t> left, right;
    std::vector<float> conf;
};

// Runs the aggregation and winner selection on a given cost volume.
Selected select(const std::vector<uint8_t>& cost, int width, int height, int D, int threads) {
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<uint8_t> costCopy(cost), down(cost.size());
    std::vector<uint16_t> horizontal(cost.size());
    std::vector<uint32_t> keys(sgm::rightKeysSize(width, height, D, threads));
    std::vector<uint8_t> scratch(sgm::scratchSize(width, D, threads));
    sgm::Workspace ws;
    ws.cost = costCopy.data();
    ws.horizontal = horizontal.data();
    ws.down = down.data();
    ws.rightKeys = keys.data();
    ws.scratch = scratch.data();
    // Confidence starts at -1 so unwritten pixels would show.
    Selected s{std::vector<int16_t>(n), std::vector<int16_t>(n), std::vector<float>(n, -1.0f)};
    // The same 20 and 120 are given to sgmref::aggregate below, so both apply the same rules.
    sgm::aggregateAndSelect(ws, width, height, D, 20, 120, s.left.data(), s.right.data(), s.conf.data(), threads);
    return s;
}

// Aggregation and winners over random cost volumes (with rows of 64 at
// every disparity, where the byte arithmetic is tightest) give what the
// plain rules give, on any thread count, with the kernels for this CPU and
// with those for any CPU.
TEST(GsSgmKernels, AggregationAndWinnersMatchPlainRules) {
    std::mt19937 rng(11);
    for (int D : {1, 2, 5, 64, 128}) {
        for (int threads : {1, 3}) {
            // One thread pairs with the fastest kernels and three threads with the portable ones,
            // so both paths and both thread counts run.
            sgm::useKernels(threads == 3 ? sgm::KernelSet::Portable : sgm::KernelSet::Best);
            // The width grows with D, so wide volumes also get rows longer than the disparity
            // range.
            const int width = 37 + D / 2, height = 19;
            std::vector<uint8_t> cost(static_cast<size_t>(width) * height * D);
            std::uniform_int_distribution<int> dist(0, 64);
            // Every seventh cost is 64, the top of the range 0..64.
            for (size_t i = 0; i < cost.size(); ++i) cost[i] = static_cast<uint8_t>(i % 7 == 0 ? 64 : dist(rng));
            // Rows 5..7 are all 64, the tightest case for the byte arithmetic.
            for (int y = 5; y < 8; ++y)
                std::fill_n(cost.begin() + static_cast<size_t>(y) * width * D, width * D, uint8_t{64});
            const Selected got = select(cost, width, height, D, threads);
            std::vector<int16_t> l, r;
            std::vector<float> conf;
            sgmref::winners(sgmref::aggregate(cost, width, height, D, 20, 120), width, height, D, l, r, conf);
            EXPECT_EQ(got.left, l) << "D = " << D << ", threads = " << threads;
            EXPECT_EQ(got.right, r) << "D = " << D << ", threads = " << threads;
            EXPECT_EQ(got.conf, conf) << "D = " << D << ", threads = " << threads;
        }
    }
    sgm::useKernels(sgm::KernelSet::Best);
}

TEST(GsSgmKernels, CostsMatchPlainRuleOnEveryKernel) {
    const int width = 150;
    std::mt19937 rng(3);
    std::vector<uint32_t> left(width), right(width);
    for (int i = 0; i < width; ++i) {
        // The shift leaves 31-bit census words.
        left[i] = rng() >> 1;
        right[i] = rng() >> 1;
    }
    for (int D : {32, 128, 48}) {
        std::vector<uint8_t> expected(static_cast<size_t>(width) * D);
        for (int x = 0; x < width; ++x)
            for (int d = 0; d < D; ++d)
                expected[static_cast<size_t>(x) * D + d] =
                    x - d < 0 ? 64 : static_cast<uint8_t>(__builtin_popcount(left[x] ^ right[width - 1 - (x - d)]));
        for (bool portable : {false, true}) {
            sgm::useKernels(portable ? sgm::KernelSet::Portable : sgm::KernelSet::Best);
            // Pre-filled with 7 so an unwritten entry would differ from the expected value.
            std::vector<uint8_t> cost(expected.size(), 7);
            sgm::costRow(left.data(), right.data(), cost.data(), width, D);
            EXPECT_EQ(cost, expected) << "D = " << D << (portable ? ", portable" : "");
        }
    }
    sgm::useKernels(sgm::KernelSet::Best);
}

// Equal costs everywhere: every winner is disparity 0 (ties go to the
// smaller disparity) with confidence 0; the lowest cost at D - 1 gives
// 16 * (D - 1) without a sub-pixel step, also with confidence 0.
TEST(GsSgmKernels, TiesAndTheEndsOfTheRange) {
    const int width = 40, height = 12, D = 16;
    const std::vector<uint8_t> flat(static_cast<size_t>(width) * height * D, 10);
    const Selected a = select(flat, width, height, D, 2);
    std::vector<uint8_t> far(flat.size(), 30);
    // The only zero cost is at the last disparity, D - 1.
    for (size_t i = D - 1; i < far.size(); i += D) far[i] = 0;
    const Selected b = select(far, width, height, D, 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t p = static_cast<size_t>(y) * width + x;
            // The three outer rows and four outer columns are marked kInvalid, not 0.
            const bool border = y < 3 || y >= height - 3 || x < 4 || x >= width - 4;
            EXPECT_EQ(a.left[p], border ? sgm::kInvalid : 0);
            EXPECT_EQ(a.right[p], border ? sgm::kInvalid : 0);
            EXPECT_EQ(a.conf[p], 0.0f);
            // 16 * 15 = 240.
            EXPECT_EQ(b.left[p], border ? sgm::kInvalid : 16 * (D - 1));
            EXPECT_EQ(b.conf[p], 0.0f);
        }
    }
}

TEST(GsSgmKernels, CensusMatchesPlainRuleAndStaysZeroWhenNarrow) {
    for (int width : {8, 9, 31}) {
        for (int height : {6, 7, 11}) {
            const std::vector<uint8_t> left = depthtest::texture(width, height, 5);
            const std::vector<uint8_t> right = depthtest::texture(width, height, 6);
            const size_t n = static_cast<size_t>(width) * height;
            // Pre-filled so every word the census skips would show.
            std::vector<uint32_t> l(n, 0xDEADBEEF), r(n, 0xDEADBEEF);
            sgm::censusPair(left.data(), right.data(), l.data(), r.data(), width, height);
            EXPECT_EQ(l, sgmref::census(left, width, height, false)) << width << " x " << height;
            EXPECT_EQ(r, sgmref::census(right, width, height, true)) << width << " x " << height;
            // Images at most 8 wide or under 7 high are too small for the census window, so every
            // left word stays 0.
            if (width <= 8 || height < 7) {
                EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](uint32_t w) { return w == 0; }));
            }
        }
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
        // Left columns below shift + 8 have no partner, and columns near the right edge are
        // skipped too.
        for (int x = shift + 8; x < width - 8; ++x) {
            ++total;
            const float l = o.dispL[static_cast<size_t>(y) * width + x];
            good += std::fabs(l - shift) < 0.25f;
        }
        for (int x = 8; x < width - shift - 8; ++x)
            EXPECT_EQ(o.dispR[static_cast<size_t>(y) * width + x], static_cast<float>(shift)) << x << "," << y;
    }
    // The left map may carry sub-pixel offsets, so only 99 % must be within a quarter pixel.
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
    // The 6-argument form takes left and right disparity only, and must match the full form.
    matcher.execute(left.data(), right.data(), l.data(), r.data(), width, height);
    EXPECT_EQ(l, full.dispL);
    EXPECT_EQ(r, full.dispR);

    std::vector<float> onlyRight(left.size(), -7.0f);
    // Null outputs are skipped, and the remaining ones still match the full run.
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
    // The matcher runs on one thread first, then on seven.
    omp_set_num_threads(1);
    const Output one = run(matcher, left, right, width, height);
    omp_set_num_threads(7);
    const std::vector<uint8_t> small = depthtest::texture(30, 20, 43);
    // A smaller run in between checks that a size change leaves no trace.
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
    // With null images execute reports on stderr and zeroes the left and confidence outputs
    // instead of leaving the 5s.
    matcher.execute(nullptr, nullptr, l.data(), c.data(), r.data(), nullptr, width, height);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float v) { return v == 0.0f; }));
}

// Any order of init and uninit leaves a matcher that matches like a fresh
// one (its volumes are made by execute), and destroying it at any point,
// also through the interface, frees what it holds (the sanitizer build
// checks that).
TEST(GsSgm, DestroyWithoutInitAndAfterUninit) {
    const int width = 48, height = 32;
    const std::vector<uint8_t> left = depthtest::texture(width, height, 51);
    const std::vector<uint8_t> right = depthtest::shiftedRight(left, width, height, 5, 52);
    GS_SGM fresh(width, height, 16);
    const Output expected = run(fresh, left, right, width, height);
    ASSERT_TRUE(std::any_of(expected.dispL.begin(), expected.dispL.end(), [](float v) { return v != 0.0f; }));

    { std::unique_ptr<kav::depth::DepthCoreInterface> neverInitialised(new GS_SGM(width, height, 16)); }
    std::unique_ptr<kav::depth::DepthCoreInterface> cycled(new GS_SGM(width, height, 16));
    cycled->uninit();
    cycled->init();
    cycled->uninit();
    // uninit twice in a row is accepted.
    cycled->uninit();
    // Still matches a fresh matcher, because execute builds the volumes itself.
    const Output afterUninit = run(static_cast<GS_SGM&>(*cycled), left, right, width, height);
    EXPECT_EQ(afterUninit.dispL, expected.dispL);
    EXPECT_EQ(afterUninit.dispR, expected.dispR);
    EXPECT_EQ(afterUninit.conf, expected.conf);
    cycled->uninit();
    cycled->init();
    const Output again = run(static_cast<GS_SGM&>(*cycled), left, right, width, height);
    EXPECT_EQ(again.dispL, expected.dispL);
}

}  // namespace
