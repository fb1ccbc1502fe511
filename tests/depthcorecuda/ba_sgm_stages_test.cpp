// Each stage of the packed-byte matcher against its host reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ba_aggregation.h"
#include "ba_census.h"
#include "ba_matching_cost.h"
#include "ba_right_map.h"
#include "device_buffer.h"
#include "sgm_reference.h"
#include "test_images.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::expect_maps_equal;
using test::random_values;

constexpr int D = kBaDisparities;

struct Size {
    int w, h;
};

TEST(BaCensus, MatchesReferenceWithBorderReplicate) {
    // A tiny image (every window clamped), one partial block, several blocks.
    for (Size s : {Size{8, 4}, Size{40, 36}, Size{100, 70}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        const size_t n = static_cast<size_t>(s.w) * s.h;
        // Few grey levels, so equal samples (which set the bit) are common.
        const std::vector<uint8_t> left = random_values<uint8_t>(n, 1, 3);
        const std::vector<uint8_t> right = random_values<uint8_t>(n, 2, 255);
        DeviceBuffer<uint8_t> dLeft(left), dRight(right);
        DeviceBuffer<uint32_t> censusL(n), censusR(n);
        launch_ba_census(dLeft.get(), dRight.get(), censusL.get(), censusR.get(), s.w, s.h, nullptr);
        expect_equal(censusL.download(), ref::ba_census(left, s.w, s.h), "left census");
        expect_equal(censusR.download(), ref::ba_census(right, s.w, s.h), "right census");
    }
}

TEST(BaCensus, BitOrderOfOneWindow) {
    // A flat image except the sample at (y + 3, x + 4): bit 0 compares
    // (y - 3, x - 4) with it and is the only clear bit of pixel (x, y), since
    // equal samples set their bit; bit 31 is always 0.
    const int w = 12, h = 8, x = 5, y = 4;
    std::vector<uint8_t> img(w * h, 10);
    img[(y + 3) * w + (x + 4)] = 200;
    DeviceBuffer<uint8_t> dImg(img);
    DeviceBuffer<uint32_t> census(w * h), other(w * h);
    launch_ba_census(dImg.get(), dImg.get(), census.get(), other.get(), w, h, nullptr);
    EXPECT_EQ(census.download()[y * w + x], 0x7FFFFFFEu);
}

TEST(BaMatchingCost, MatchesReference) {
    // Narrower than one chunk, exactly one chunk, several with a partial one.
    for (Size s : {Size{36, 3}, Size{128, 2}, Size{300, 2}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        const size_t n = static_cast<size_t>(s.w) * s.h;
        const std::vector<uint32_t> cl = random_values<uint32_t>(n, 3, 0x7FFFFFFF);
        const std::vector<uint32_t> cr = random_values<uint32_t>(n, 4, 0x7FFFFFFF);
        DeviceBuffer<uint32_t> dl(cl), dr(cr);
        DeviceBuffer<uint8_t> cost(n * D);
        launch_ba_matching_cost(dl.get(), dr.get(), cost.get(), s.w, s.h, nullptr);
        expect_equal(cost.download(), ref::ba_costs(cl, cr, s.w, s.h), "cost volume");
    }
}

TEST(BaAggregation, FirstThreeDirectionsMatchReference) {
    const struct {
        BaPathDirection direction;
        int refDirection;
    } cases[] = {{BA_PATH_LEFT_TO_RIGHT, 0}, {BA_PATH_RIGHT_TO_LEFT, 1}, {BA_PATH_TOP_TO_BOTTOM, 2}};
    for (Size s : {Size{44, 9}, Size{12, 40}}) {
        const size_t n = static_cast<size_t>(s.w) * s.h;
        const std::vector<uint8_t> cost = random_values<uint8_t>(n * D, 5, 31);
        DeviceBuffer<uint8_t> dCost(cost);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << ", direction " << c.refDirection);
            DeviceBuffer<uint8_t> path(n * D);
            BaPathVolumes paths{path.get(), path.get(), path.get(), nullptr};
            launch_ba_aggregate(c.direction, dCost.get(), paths, s.w, s.h, nullptr, nullptr, nullptr, nullptr);
            expect_equal(path.download(), ref::ba_path(cost, s.w, s.h, c.refDirection), "path volume");
        }
    }
}

// Runs the bottom-to-top pass with the given costs and the three stored
// directions; compares dispL, conf and the right-map keys with the reference.
void expect_winner_matches(const std::vector<uint8_t>& cost, const std::vector<uint8_t>& lr,
                           const std::vector<uint8_t>& rl, const std::vector<uint8_t>& tb, int w, int h,
                           bool withConf) {
    const size_t n = static_cast<size_t>(w) * h;
    DeviceBuffer<uint8_t> dCost(cost), dLr(lr), dRl(rl), dTb(tb);
    DeviceBuffer<float> dispL(n), conf(n);
    DeviceBuffer<uint32_t> keys(n);
    conf.fill(-1.0f);
    keys.fill(0xFFFFFFFFu);
    BaPathVolumes paths{dLr.get(), dRl.get(), dTb.get(), nullptr};
    launch_ba_aggregate(BA_PATH_BOTTOM_TO_TOP, dCost.get(), paths, w, h, dispL.get(), keys.get(),
                        withConf ? conf.get() : nullptr, nullptr);

    const ref::BaWinner expected = ref::ba_winner(lr, rl, tb, ref::ba_path(cost, w, h, 3), w, h);
    expect_maps_equal(dispL.download(), expected.dispL, w, "dispL");
    expect_equal(keys.download(), expected.rightKeys, "right-map keys");
    if (withConf) {
        expect_maps_equal(conf.download(), expected.conf, w, "conf");
    } else {
        expect_maps_equal(conf.download(), std::vector<float>(n, -1.0f), w, "conf left alone");
    }
}

TEST(BaAggregation, BottomToTopWinnerMatchesReference) {
    for (Size s : {Size{40, 8}, Size{136, 4}}) {
        for (bool withConf : {true, false}) {
            SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << (withConf ? ", conf" : ", no conf"));
            const size_t n = static_cast<size_t>(s.w) * s.h * D;
            expect_winner_matches(random_values<uint8_t>(n, 6, 31), random_values<uint8_t>(n, 7, 151),
                                  random_values<uint8_t>(n, 8, 151), random_values<uint8_t>(n, 9, 151), s.w, s.h,
                                  withConf);
        }
    }
}

TEST(BaAggregation, WinnerEdgeCases) {
    // One row: the bottom-to-top path is one pixel long, so its costs are
    // the matching costs and, with the other directions 0, S(d) = C(d).
    const int w = 132, h = 1;
    std::vector<uint8_t> cost(static_cast<size_t>(w) * D, 31);
    auto curve = [&](int x, std::initializer_list<std::pair<int, int>> points) {
        for (auto [d, c] : points) cost[static_cast<size_t>(x) * D + d] = static_cast<uint8_t>(c);
    };
    curve(50, {{0, 0}});                      // winner 0
    curve(60, {{0, 10}, {1, 0}, {2, 20}});    // winner 1
    curve(70, {{1, 10}, {2, 0}, {3, 20}});    // winner 2, refined
    curve(130, {{126, 5}, {127, 0}});         // winner 127
    curve(5, {{4, 20}, {5, 10}, {6, 2}});     // d* = x, d* + 1 cheaper but never a candidate
    curve(7, {{6, 11}, {7, 10}, {8, 9}});     // d* = x, zero curvature through d* + 1
    const std::vector<uint8_t> zero(cost.size(), 0);
    expect_winner_matches(cost, zero, zero, zero, w, h, true);

    DeviceBuffer<uint8_t> dCost(cost), dZero(zero);
    DeviceBuffer<float> dispL(w), conf(w);
    DeviceBuffer<uint32_t> keys(w);
    keys.fill(0xFFFFFFFFu);
    BaPathVolumes paths{dZero.get(), dZero.get(), dZero.get(), nullptr};
    launch_ba_aggregate(BA_PATH_BOTTOM_TO_TOP, dCost.get(), paths, w, h, dispL.get(), keys.get(), conf.get(),
                        nullptr);
    const std::vector<float> disp = dispL.download();
    const std::vector<float> c = conf.download();
    EXPECT_EQ(disp[0], 0.0f);
    EXPECT_EQ(disp[50], 0.0f);
    EXPECT_EQ(disp[60], 1.0f);
    EXPECT_FLOAT_EQ(disp[70], 2.0f - 1.0f / 6.0f);
    EXPECT_EQ(disp[130], 127.0f);
    EXPECT_EQ(disp[5], 5.0f);
    EXPECT_EQ(disp[7], 7.0f);
    EXPECT_EQ(c[50], 0.0f);
    EXPECT_EQ(c[130], 0.0f);
    EXPECT_GT(c[60], 0.0f);
}

TEST(BaRightMap, TurnsKeysIntoDisparities) {
    const std::vector<uint32_t> keys = {0xFFFFFFFFu, (7u << 16) + 3u, 0u, (604u << 16) + 127u};
    DeviceBuffer<uint32_t> dKeys(keys);
    DeviceBuffer<float> dispR(keys.size());
    launch_ba_right_map(dispR.get(), dKeys.get(), 4, 1, nullptr);
    EXPECT_EQ(dispR.download(), (std::vector<float>{0.0f, 3.0f, 0.0f, 127.0f}));
    expect_maps_equal(dispR.download(), ref::ba_right_map(keys), 4, "dispR");
}

}  // namespace
}  // namespace depth
}  // namespace kav
