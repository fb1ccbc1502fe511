// Left-right checks of DepthCoreCUDAUtils against a host reference that
// decides every pixel against the unchanged maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::idx;

// A float pixel is valid only when it is positive, and a byte pixel when it is nonzero.
bool valid(float v) { return v > 0.0f; }
bool valid(unsigned char v) { return v != 0; }
// Written as not greater than 1, this also counts a NaN difference as a match, whereas
// strict_match rejects it.
bool own_match(float r, float d) { return !(std::fabs(double(r) - double(d)) > 1.0); }
bool own_match(unsigned char r, unsigned char d) { return std::abs(int(r) - int(d)) < 2; }
bool strict_match(float l, float d) { return std::fabs(double(l) - double(d)) <= 1.0; }
bool strict_match(unsigned char l, unsigned char d) { return own_match(l, d); }

// Tallies how the left reference decided each pixel; lentByRejected counts second chances whose
// lending neighbour failed its own test.
struct LeftStats {
    int ownPass = 0, secondChance = 0, rejected = 0, lentByRejected = 0;
};

// Left map against the right map. Counts how pixels were decided.
template <typename T>
std::vector<T> ref_left(const std::vector<T>& left, const std::vector<T>& right, int w, int h, LeftStats& st) {
    std::vector<T> out = left;
    std::vector<bool> ownOk(left.size(), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const T d = left[idx(x, y, w)];
            if (!valid(d)) continue;
            const double t = double(x) - double(d);
            // The partner column x - d is rounded half away from zero: x 5 with d 2.5 gives 3, and
            // t = -0.5 gives -1, which is out of range.
            const int p = static_cast<int>(t > 0 ? std::trunc(t + 0.5) : -std::trunc(-t + 0.5));
            ownOk[idx(x, y, w)] = p >= 0 && p < w && own_match(right[idx(p, y, w)], d);
        }
    // The second pass reads the unchanged left map and ownOk rather than out, so each pixel's
    // decision does not depend on how its neighbours were decided. Holes also pass through here
    // and end up counted as second chances or rejections, but they stay 0 either way.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (ownOk[idx(x, y, w)]) {
                ++st.ownPass;
                continue;
            }
            bool stays = false;
            // The last column has no right neighbour to lend a match, so it survives only by its
            // own test.
            if (x < w - 1) {
                const T n = left[idx(x + 1, y, w)];
                const double t = double(x) - double(n);
                // For x 31 and a neighbour value of 8, t is 23 and q is 24, which is the
                // neighbour's own partner column 32 - 8. The match there is loosened to 1.5.
                const int q = static_cast<int>(t > 1 ? std::trunc(t + 1.5) : -std::trunc(-t - 0.5));
                stays = valid(n) && q >= 0 && q < w &&
                        !(std::fabs(double(right[idx(q, y, w)]) - double(n)) > 1.5);
            }
            if (stays) {
                ++st.secondChance;
                if (!ownOk[idx(x + 1, y, w)]) ++st.lentByRejected;
            } else {
                ++st.rejected;
                out[idx(x, y, w)] = T(0);
            }
        }
    return out;
}

template <typename T>
std::vector<T> ref_right(const std::vector<T>& left, const std::vector<T>& right, int w, int h) {
    std::vector<T> out = right;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const T d = right[idx(x, y, w)];
            bool stays = false;
            if (valid(d)) {
                // A right pixel's partner is x + d rounded half up. It is kept only if the left
                // value there is within 1, and there is no second chance.
                const int p = static_cast<int>(std::trunc(double(x) + double(d) + 0.5));
                stays = p >= 0 && p < w && strict_match(left[idx(p, y, w)], d);
            }
            if (!stays) out[idx(x, y, w)] = T(0);
        }
    return out;
}

// A consistent pair (constant disparity per run of columns) disturbed by
// holes and by offsets of up to +-2.5 in steps of 0.25.
template <typename T>
void make_pair(int w, int h, uint32_t seed, std::vector<T>& left, std::vector<T>& right) {
    std::mt19937 rng(seed);
    // Truth disparities run from 4 to 24 in runs of 3 to 12 columns.
    std::uniform_int_distribution<int> disparity(4, 24), runLength(3, 12), offset(-10, 10), pct(0, 99);
    const float step = sizeof(T) == 1 ? 1.0f : 0.25f;
    std::vector<float> truth(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w;) {
            const float d = static_cast<float>(disparity(rng));
            for (int n = runLength(rng); n > 0 && x < w; --n, ++x) truth[idx(x, y, w)] = d;
        }
    left.assign(truth.size(), T(0));
    right.assign(truth.size(), T(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = truth[idx(x, y, w)];
            const int r = pct(rng);
            float l = d;
            // Left pixels: 10% become holes and 35% are offset by up to 10 steps, which is 2.5 for
            // floats and 10 for bytes, clamped at 0.
            if (r < 10) l = 0.0f;
            else if (r < 45) l = std::max(0.0f, d + offset(rng) * step);
            left[idx(x, y, w)] = static_cast<T>(l);
            // Each truth pixel writes its right partner at x - d, with 10% holes and 30% offsets.
            // A later x overwrites an earlier one landing on the same column, and columns nobody
            // writes stay 0.
            if (x - static_cast<int>(d) >= 0) {
                const int s = pct(rng);
                right[idx(x - static_cast<int>(d), y, w)] =
                    static_cast<T>(s < 10 ? 0.0f : std::max(0.0f, d + (s < 40 ? offset(rng) * step : 0.0f)));
            }
        }
}

template <typename T>
void check_pair(void (*fn)(T*, T*, int, int, bool), uint32_t seed) {
    const int w = 70, h = 34;
    std::vector<T> left, right;
    make_pair(w, h, seed, left, right);
    LeftStats st;
    const std::vector<T> expLeft = ref_left(left, right, w, h, st);
    const std::vector<T> expRight = ref_right(left, right, w, h);
    // The data exercise every way of deciding a left pixel.
    EXPECT_GT(st.ownPass, 0);
    EXPECT_GT(st.secondChance, 0);
    EXPECT_GT(st.rejected, 0);

    DeviceBuffer<T> dl(left), dr(right);
    // Passing true runs the check on the left map, and false runs it on the right map; each call
    // must leave the other map unchanged.
    fn(dl.get(), dr.get(), w, h, true);
    expect_equal(dl.download(), expLeft, "left map");
    expect_equal(dr.download(), right, "right map untouched by the left check");

    DeviceBuffer<T> dl2(left), dr2(right);
    fn(dl2.get(), dr2.get(), w, h, false);
    expect_equal(dr2.download(), expRight, "right map");
    expect_equal(dl2.download(), left, "left map untouched by the right check");
}

TEST(DepthCoreCUDAUtilsLeftRight, FloatMapsMatchReference) {
    for (uint32_t seed : {1u, 2u, 3u}) check_pair<float>(DepthCoreCUDAUtils::leftRightCheck_32fc1, seed);
}

TEST(DepthCoreCUDAUtilsLeftRight, ByteMapsMatchReference) {
    for (uint32_t seed : {4u, 5u}) check_pair<unsigned char>(DepthCoreCUDAUtils::leftRightCheck_8uc1, seed);
}

// Pixel x fails its own test; its neighbour x + 1 fails its own test too
// (off by 1.25) but lends x its match (within 1.5). Decided against the
// unchanged map, x keeps its value and x + 1 becomes 0, at every column
// pair, block boundaries included.
TEST(DepthCoreCUDAUtilsLeftRight, RejectedNeighbourStillLendsItsTest) {
    const int w = 68, h = 2;
    std::vector<float> left(w * h, 0.0f), right(w * h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 10; x + 1 < w; x += 3) {
            // At column x, the 3 looks at partner x - 3, which holds 0, so its own test fails. The
            // 8 at x + 1 looks at partner x - 7, which holds 9.25: it is off by 1.25, so it fails
            // its own test, but it is within 1.5, so it lends its match to x.
            left[idx(x, y, w)] = 3.0f;      // partner x - 3 holds 0: own test fails
            left[idx(x + 1, y, w)] = 8.0f;  // partner x - 7 holds 9.25
            right[idx(x - 7, y, w)] = 9.25f;
        }
    LeftStats st;
    const std::vector<float> expected = ref_left(left, right, w, h, st);
    ASSERT_GT(st.lentByRejected, 0);
    DeviceBuffer<float> dl(left), dr(right);
    DepthCoreCUDAUtils::leftRightCheck_32fc1(dl.get(), dr.get(), w, h, true);
    const std::vector<float> out = dl.download();
    expect_equal(out, expected, "left map");
    // Columns start at 10 in steps of 3, so 31 is a left pixel and its lender at 32 lies across a
    // 32-column boundary.
    EXPECT_EQ(out[idx(31, 0, w)], 3.0f) << "column 31 borrows from column 32 in the next block";
    EXPECT_EQ(out[idx(32, 0, w)], 0.0f);
}

TEST(DepthCoreCUDAUtilsLeftRight, FailingPixelInLastColumnBecomesZero) {
    const int w = 6;
    std::vector<float> left = {0, 0, 0, 0, 2.0f, 2.0f}, right(w, 0.0f);
    // Column 4 finds 2 at partner column 2. Column 5's partner at column 3 holds 0, and as the
    // last column it has no neighbour to lend a match.
    right[2] = 2.0f;  // confirms column 4 only
    DeviceBuffer<float> dl(left), dr(right);
    DepthCoreCUDAUtils::leftRightCheck_32fc1(dl.get(), dr.get(), w, 1, true);
    const std::vector<float> out = dl.download();
    EXPECT_EQ(out[4], 2.0f);
    EXPECT_EQ(out[5], 0.0f);
}

}  // namespace
}  // namespace depth
}  // namespace kav
