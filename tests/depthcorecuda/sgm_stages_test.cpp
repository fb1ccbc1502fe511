// Each stage of SGM_CUDA against its host reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device_buffer.h"
#include "sgm_census.h"
#include "sgm_matching_cost.h"
#include "sgm_path_aggregation.h"
#include "sgm_reference.h"
#include "sgm_winner_takes_all.h"
#include "test_images.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::expect_maps_equal;
using test::random_values;

// Image width and height in pixels. Every buffer here is sized as w * h pixels, and cost volumes
// as w * h * D.
struct Size {
    int w, h;
};

// Sizes that are not multiples of 32 in width or of 4 in height, next to
// ones that are.
const Size kOddSizes[] = {{70, 14}, {64, 8}, {38, 6}};

// Runs the census kernel on random images of three sizes and compares the whole output, border
// included, with ref::sgm_census. The bit depth is passed separately from the element type T, so
// the two must agree. maxValue bounds the random pixel values.
template <typename T>
void expect_census_matches(int bits, uint64_t maxValue) {
    // With the border of 4 columns and 3 rows seen in the next test, 9 x 7 has exactly one
    // interior pixel, (4, 3). The other two sizes have widths that are not multiples of 32.
    for (Size s : {Size{9, 7}, Size{40, 36}, Size{70, 14}}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << s.w << " x " << s.h);
        const size_t n = static_cast<size_t>(s.w) * s.h;
        const std::vector<T> img = random_values<T>(n, 31, maxValue);
        DeviceBuffer<T> dImg(img);
        DeviceBuffer<uint64_t> census(n);
        // The zero fill gives the pixels the kernel does not write a fixed value, so the
        // comparison holds only if the reference also gives zero there.
        census.fill(0);
        launch_sgm_census(dImg.get(), census.get(), s.w, s.h, bits, nullptr);
        expect_equal(census.download(), ref::sgm_census(img, s.w, s.h), "census");
    }
}

// Pixel values 0 to 4 make equal neighbours common in the 8-bit case.
TEST(SgmCensus, MatchesReference8Bit) { expect_census_matches<uint8_t>(8, 4); }
// The 16-bit case draws from the full range 0 to 65535.
TEST(SgmCensus, MatchesReference16Bit) { expect_census_matches<uint16_t>(16, 65535); }

// A 12-bit depth must leave the whole buffer at the marker. An 8-bit launch must overwrite exactly
// the interior: with w 20 and h 10 that is x 4 to 15 and y 3 to 6, so 12 x 4 = 48 pixels, while
// the other 152 keep the marker.
TEST(SgmCensus, LeavesBordersAndOtherDepthsAlone) {
    const int w = 20, h = 10;
    const std::vector<uint8_t> img = random_values<uint8_t>(w * h, 32, 255);
    DeviceBuffer<uint8_t> dImg(img);
    DeviceBuffer<uint64_t> census(w * h);
    const uint64_t marker = 0xABABABABABABABABull;
    census.fill(marker);
    launch_sgm_census(dImg.get(), census.get(), w, h, 12, nullptr);
    EXPECT_EQ(census.download(), std::vector<uint64_t>(w * h, marker)) << "12-bit input launches nothing";
    launch_sgm_census(dImg.get(), census.get(), w, h, 8, nullptr);
    const std::vector<uint64_t> out = census.download();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Interior means at least 4 columns and 3 rows away from every edge. The expectation
            // runs both ways, so a written border pixel fails just as an unwritten interior one
            // does.
            const bool interior = y >= 3 && y < h - 3 && x >= 4 && x < w - 4;
            EXPECT_EQ(out[y * w + x] == marker, !interior) << x << ", " << y;
        }
}

// Compares the cost volume, D bytes per pixel, with ref::sgm_costs for both disparity counts.
// Width 20 is below either D and 150 above both, so both mixes are checked. The census words are
// random values below 2 to the power 62.
TEST(SgmMatchingCost, MatchesReference) {
    for (int D : {64, 128}) {
        for (Size s : {Size{70, 5}, Size{150, 3}, Size{20, 4}}) {
            SCOPED_TRACE(testing::Message() << "D " << D << ", " << s.w << " x " << s.h);
            const size_t n = static_cast<size_t>(s.w) * s.h;
            const std::vector<uint64_t> cl = random_values<uint64_t>(n, 33, (uint64_t{1} << 62) - 1);
            const std::vector<uint64_t> cr = random_values<uint64_t>(n, 34, (uint64_t{1} << 62) - 1);
            DeviceBuffer<uint64_t> dl(cl), dr(cr);
            // 64 bytes past the n * D volume are filled with 0xCD and stay 0xCD in the expected
            // vector, so any write beyond the image shows up as a mismatch. For 70 x 5 with D 64,
            // the volume is 22400 bytes plus those 64.
            DeviceBuffer<uint8_t> cost(n * D + 64);
            cost.fill(0xCD);
            launch_sgm_matching_cost(dl.get(), dr.get(), cost.get(), s.w, s.h, D, nullptr);
            std::vector<uint8_t> expected = ref::sgm_costs(cl, cr, s.w, s.h, D);
            expected.resize(n * D + 64, 0xCD);  // nothing past the image
            expect_equal(cost.download(), expected, "cost volume");
        }
    }
}

// Runs each of the four paths alone into a zeroed buffer and compares it with ref::sgm_path. The
// enum is passed to the reference as its direction number, so the test relies on the enum values
// matching the reference codes 0, 2, 4 and 6.
TEST(SgmPathAggregation, EachDirectionMatchesReference) {
    for (int D : {64, 128}) {
        for (Size s : kOddSizes) {
            const size_t n = static_cast<size_t>(s.w) * s.h;
            // Costs up to 255, the value of disparities that leave the image.
            const std::vector<uint8_t> cost = random_values<uint8_t>(n * D, 35, 255);
            DeviceBuffer<uint8_t> dCost(cost);
            for (SgmPathDirection dir :
                 {SGM_PATH_LEFT_TO_RIGHT, SGM_PATH_TOP_TO_BOTTOM, SGM_PATH_RIGHT_TO_LEFT, SGM_PATH_BOTTOM_TO_TOP}) {
                SCOPED_TRACE(testing::Message() << "D " << D << ", " << s.w << " x " << s.h << ", direction " << dir);
                // Zeroing before each direction matters because the kernel adds into the buffer,
                // as the next test shows. Without it, a path would be compared with the sum of the
                // earlier ones. The 64 trailing elements must stay 0.
                DeviceBuffer<uint16_t> summed(n * D + 64);
                summed.fill(0);
                launch_sgm_path(dir, dCost.get(), summed.get(), s.w, s.h, D, nullptr);
                std::vector<uint16_t> expected = ref::sgm_path(cost, s.w, s.h, D, dir);
                expected.resize(n * D + 64, 0);
                expect_equal(summed.download(), expected, "path costs");
            }
        }
    }
}

// Runs all four paths into one buffer without clearing it in between. It expects the element-wise
// sum of the four reference paths over 40 x 10 x 128 = 51200 elements.
TEST(SgmPathAggregation, FourDirectionsAddUp) {
    const int D = 128, w = 40, h = 10;
    const size_t n = static_cast<size_t>(w) * h * D;
    const std::vector<uint8_t> cost = random_values<uint8_t>(n, 36, 255);
    DeviceBuffer<uint8_t> dCost(cost);
    DeviceBuffer<uint16_t> summed(n);
    summed.fill(0);
    std::vector<uint16_t> expected(n, 0);
    for (SgmPathDirection dir :
         {SGM_PATH_LEFT_TO_RIGHT, SGM_PATH_TOP_TO_BOTTOM, SGM_PATH_RIGHT_TO_LEFT, SGM_PATH_BOTTOM_TO_TOP}) {
        launch_sgm_path(dir, dCost.get(), summed.get(), w, h, D, nullptr);
        const std::vector<uint16_t> l = ref::sgm_path(cost, w, h, D, dir);
        // The cast wraps the sum modulo 65536, the same as adding into 16-bit storage.
        for (size_t i = 0; i < n; ++i) expected[i] = static_cast<uint16_t>(expected[i] + l[i]);
    }
    expect_equal(summed.download(), expected, "summed volume");
}

// Cost curves with one clear valley (random depth and position) mixed with
// flat random curves, so that refined, whole and refused winners all occur.
std::vector<uint16_t> valley_volume(int w, int h, int D, uint32_t seed) {
    // Starts with flat random curves with values 0 to 1580, then overwrites four pixels in five
    // with a V-shaped curve. The random centre runs from 0 to D - 1, so valleys at both ends of
    // the range occur.
    std::vector<uint16_t> v = random_values<uint16_t>(static_cast<size_t>(w) * h * D, seed, 1580);
    const std::vector<uint16_t> centres = random_values<uint16_t>(static_cast<size_t>(w) * h, seed + 1, D - 1);
    const std::vector<uint16_t> noise = random_values<uint16_t>(v.size(), seed + 2, 6);
    for (size_t p = 0; p < centres.size(); ++p) {
        // Every fifth pixel, p = 0, 5, 10 and so on, keeps its flat random curve.
        if (p % 5 == 0) continue;
        for (int d = 0; d < D; ++d) {
            const int dist = d > centres[p] ? d - centres[p] : centres[p] - d;
            // For centre 20, d 23 costs 100 + 27 + noise, which is 127 to 133. The centre itself
            // costs 100 to 106 and its neighbours 109 to 115, so the minimum always lies at the
            // centre.
            v[p * D + d] = static_cast<uint16_t>(100 + 9 * dist + noise[p * D + d]);
        }
    }
    return v;
}

// Runs the winner kernel once and compares both disparity maps with ref::sgm_winner, and both
// confidence maps too when withConf is set. Each output has 4 extra floats preset to -1 that must
// stay -1. Without confidences, the kernel gets null pointers and those buffers must stay
// untouched in full. The relative tolerance of 1e-6 means that where the reference gives 0, the
// result must be exactly 0.
void expect_winner_matches(const std::vector<uint16_t>& summed, int w, int h, int D, bool withConf) {
    const size_t n = static_cast<size_t>(w) * h;
    DeviceBuffer<uint16_t> dSummed(summed);
    DeviceBuffer<float> dispL(n + 4), dispR(n + 4), conf(n + 4), confR(n + 4);
    for (auto* b : {&dispL, &dispR, &conf, &confR}) b->fill(-1.0f);
    launch_sgm_winner_takes_all(dSummed.get(), dispL.get(), dispR.get(), withConf ? conf.get() : nullptr,
                                withConf ? confR.get() : nullptr, w, h, D, nullptr);
    ref::Disparities expected = ref::sgm_winner(summed, w, h, D);
    for (auto* v : {&expected.dispL, &expected.dispR, &expected.conf, &expected.confR}) v->resize(n + 4, -1.0f);
    expect_maps_equal(dispL.download(), expected.dispL, w, "dispL");
    expect_maps_equal(dispR.download(), expected.dispR, w, "dispR");
    if (withConf) {
        expect_maps_equal(conf.download(), expected.conf, w, "conf");
        expect_maps_equal(confR.download(), expected.confR, w, "confR");
    } else {
        expect_maps_equal(conf.download(), std::vector<float>(n + 4, -1.0f), w, "conf left alone");
        expect_maps_equal(confR.download(), std::vector<float>(n + 4, -1.0f), w, "confR left alone");
    }
}

// Covers 2 disparity counts, 3 sizes and both confidence modes, 12 runs in all, each on a valley
// volume from seed 37.
TEST(SgmWinnerTakesAll, MatchesReference) {
    for (int D : {64, 128}) {
        for (Size s : kOddSizes) {
            for (bool withConf : {true, false}) {
                SCOPED_TRACE(testing::Message() << "D " << D << ", " << s.w << " x " << s.h
                                                << (withConf ? ", conf" : ", no conf"));
                expect_winner_matches(valley_volume(s.w, s.h, D, 37), s.w, s.h, D, withConf);
            }
        }
    }
}

// Hand-built curves at pixels 0 to 4 of one row check winners at both ends of the range, near ties
// and refinement. They are checked first against the reference and then against fixed numbers.
TEST(SgmWinnerTakesAll, EdgeCases) {
    const int D = 64, w = 100, h = 1;
    // Flat, high curves except where a case needs a valley. The runner-up
    // search of pixel x covers d < w - x, so w leaves room for it.
    std::vector<uint16_t> v(static_cast<size_t>(w) * D, 1000);
    auto curve = [&](int x, std::initializer_list<std::pair<int, int>> points) {
        for (auto [d, c] : points) v[static_cast<size_t>(x) * D + d] = static_cast<uint16_t>(c);
    };
    curve(0, {{0, 100}, {1, 300}});                 // winner 0: whole
    curve(1, {{0, 300}, {1, 100}, {2, 300}});       // winner 1: whole
    curve(2, {{62, 300}, {63, 100}});               // winner D - 1: whole
    curve(3, {{10, 100}, {20, 102}});               // runner-up within 5 %, far away: 0
    curve(4, {{10, 100}, {11, 102}});               // runner-up adjacent: kept, refined
    expect_winner_matches(v, w, h, D, true);

    DeviceBuffer<uint16_t> dv(v);
    DeviceBuffer<float> dispL(w), dispR(w);
    // The second launch passes null confidence pointers and checks the winners themselves. Pixel 3
    // is refused and reads 0. Pixel 4 must lie strictly between 10 and 11, on the side of its
    // cheaper neighbour at 11.
    launch_sgm_winner_takes_all(dv.get(), dispL.get(), dispR.get(), nullptr, nullptr, w, h, D, nullptr);
    const std::vector<float> l = dispL.download();
    const std::vector<float> r = dispR.download();
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(l[1], 1.0f);
    EXPECT_EQ(l[2], 63.0f);
    EXPECT_EQ(l[3], 0.0f);
    EXPECT_GT(l[4], 10.0f);
    EXPECT_LT(l[4], 11.0f);
    EXPECT_EQ(r[w - 1], 0.0f) << "only d = 0 is a candidate at the right edge";
}

}  // namespace
}  // namespace depth
}  // namespace kav
