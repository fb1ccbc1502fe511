// Hole neighbour filters, radial fills and row fills of DepthCoreCUDAUtils
// against host references and the CPU twin.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "kav/depth_core_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::expect_floats_near;
using test::idx;
using test::kInf;
using test::random_map;

// ---- neighbour filter -----------------------------------------------------

std::vector<float> ref_neighbour(const std::vector<float>& src, int w, int h, float invalid) {
    // Counts the invalid samples in the 5 by 5 window clipped to the image, centre included. If
    // there are more than 10, the pixel becomes invalid; otherwise it is copied. Equality is
    // exact, so only the given invalid value counts as a hole.
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int n = 0;
            for (int j = y - 2; j <= y + 2; ++j)
                for (int i = x - 2; i <= x + 2; ++i)
                    if (i >= 0 && i < w && j >= 0 && j < h && src[idx(i, j, w)] == invalid) ++n;
            out[idx(x, y, w)] = n > 10 ? invalid : src[idx(x, y, w)];
        }
    return out;
}

TEST(DepthCoreCUDAUtilsHoleNeighbour, BothFormsMatchReference) {
    const int w = 70, h = 40;  // three by two blocks, tiles reaching over block borders
    // Hole shares from 0.3 to 0.6 straddle the clearing point of 11 holes in 25 samples, so both
    // outcomes occur in the interior.
    for (float share : {0.3f, 0.45f, 0.6f}) {
        SCOPED_TRACE(testing::Message() << "hole share " << share);
        const std::vector<float> disp = random_map(w, h, 31, 1.0f, 60.0f, share, 0.0f);
        const std::vector<float> dist = random_map(w, h, 32, 100.0f, 900.0f, share, kInf);
        DeviceBuffer<float> dDisp(disp), dDist(dist), out(w * h);
        DepthCoreCUDAUtils::holeNeighbourFilterDisparity_32fc1(dDisp.get(), out.get(), w, h);
        // A tolerance of 0 demands bit-exact agreement, since the filter only copies values or
        // writes the invalid value.
        expect_floats_near(out.download(), ref_neighbour(disp, w, h, 0.0f), 0.0f, "disparity", w);
        DepthCoreCUDAUtils::holeNeighbourFilterDistance_32fc1(dDist.get(), out.get(), w, h);
        expect_floats_near(out.download(), ref_neighbour(dist, w, h, kInf), 0.0f, "distance", w);
    }
}

TEST(DepthCoreCUDAUtilsHoleNeighbour, OnlySamplesInsideTheImageCount) {
    // Everything is a hole but the corner (9 samples inside, 8 holes), an
    // edge pixel (15 inside, 14 holes) and an interior pixel (25, 24).
    const int w = 9, h = 9;
    std::vector<float> src(w * h, 0.0f);
    src[idx(0, 0, w)] = 5.0f;
    src[idx(4, 0, w)] = 6.0f;
    src[idx(4, 4, w)] = 7.0f;
    DeviceBuffer<float> dSrc(src), out(w * h);
    DepthCoreCUDAUtils::holeNeighbourFilterDisparity_32fc1(dSrc.get(), out.get(), w, h);
    const std::vector<float> r = out.download();
    // The clipped corner window has only 9 samples, so it can never reach 11 holes.
    EXPECT_EQ(r[idx(0, 0, w)], 5.0f) << "a corner is never cleared";
    EXPECT_EQ(r[idx(4, 0, w)], 0.0f);
    EXPECT_EQ(r[idx(4, 4, w)], 0.0f);
}

TEST(DepthCoreCUDAUtilsHoleNeighbour, TenHolesKeepElevenClear) {
    const int w = 5, h = 5;
    for (int holes : {10, 11}) {
        std::vector<float> src(w * h, 3.0f);
        // Holes fill the lowest indices and skip index 12, so the centre stays valid. The centre's
        // window covers the whole 5 by 5 image, and 10 holes is not more than 10 while 11 is.
        for (int k = 0, placed = 0; placed < holes; ++k)
            if (k != 12) {  // not the centre
                src[k] = 0.0f;
                ++placed;
            }
        DeviceBuffer<float> dSrc(src), out(w * h);
        DepthCoreCUDAUtils::holeNeighbourFilterDisparity_32fc1(dSrc.get(), out.get(), w, h);
        EXPECT_EQ(out.download()[12], holes == 10 ? 3.0f : 0.0f) << holes << " holes";
    }
}

// ---- radial fills ----------------------------------------------------------

template <typename T>
std::vector<T> ref_radial(const std::vector<T>& src, std::vector<T> dst, int w, int h, int size,
                          const std::vector<unsigned char>* mask) {
    // A size of 2 or less writes nothing, so dst keeps whatever it held.
    if (size <= 2) return dst;
    // Even sizes round up to odd: 4 becomes 5 (R = 2) and 10 becomes 11 (R = 5).
    if (size % 2 == 0) ++size;
    const int R = (size - 1) / 2;
    const int rays[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // A null mask masks nothing; otherwise any nonzero mask byte marks the pixel.
    auto masked = [&](size_t i) { return mask && (*mask)[i] != 0; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = idx(x, y, w);
            if (src[i] > T(0)) {
                dst[i] = src[i];
                continue;
            }
            // Masked holes are left as dst held them, like holes that gather no weight.
            if (masked(i)) continue;
            double sum = 0;
            int weight = 0;
            for (const auto& r : rays)
                for (int k = 1; k <= R; ++k) {
                    const int sx = x + k * r[0], sy = y + k * r[1];
                    if (sx < 0 || sx >= w || sy < 0 || sy >= h) break;
                    const T s = src[idx(sx, sy, w)];
                    if (!(s > T(0)) || masked(idx(sx, sy, w))) break;
                    sum += double(R - k) * double(s);
                    weight += R - k;
                }
            // Byte maps truncate the weighted mean, while float maps keep it.
            if (weight >= 1) dst[i] = static_cast<T>(sizeof(T) == 1 ? std::trunc(sum / weight) : sum / weight);
        }
    return dst;
}

TEST(DepthCoreCUDAUtilsRadialFill, FloatAndByteMatchReference) {
    const int w = 50, h = 36;
    const std::vector<float> srcF = random_map(w, h, 41, 1.0f, 60.0f, 0.35f, 0.0f);
    // Converting the float map to bytes truncates each value, and its holes stay 0.
    std::vector<unsigned char> srcB(srcF.begin(), srcF.end());
    const std::vector<unsigned char> mask = test::random_values<unsigned char>(w * h, 42, 12);  // 1 in 13 is 0
    std::vector<unsigned char> sparseMask(mask.size());
    // The sparse mask is 1 only where the random byte is 0, so it marks a small share of pixels.
    for (size_t i = 0; i < mask.size(); ++i) sparseMask[i] = mask[i] == 0 ? 1 : 0;
    for (int size : {4, 7, 10}) {
        for (const std::vector<unsigned char>* m : {static_cast<const std::vector<unsigned char>*>(nullptr),
                                                    static_cast<const std::vector<unsigned char>*>(&sparseMask)}) {
            SCOPED_TRACE(testing::Message() << "size " << size << (m ? ", masked" : ""));
            DeviceBuffer<float> dF(srcF), outF(w * h);
            DeviceBuffer<unsigned char> dB(srcB), outB(w * h), dMask(sparseMask);
            outF.fill(-9.0f);
            outB.fill(99);
            const unsigned char* mp = m ? dMask.get() : nullptr;
            DepthCoreCUDAUtils::fillHoleRadial_32fc1(dF.get(), outF.get(), w, h, size, mp);
            DepthCoreCUDAUtils::fillHoleRadial_8uc1(dB.get(), outB.get(), w, h, size, mp);
            // Both references start from the prefill values, so holes the kernel must leave
            // unwritten keep -9 or 99 on both sides.
            expect_floats_near(outF.download(), ref_radial(srcF, std::vector<float>(w * h, -9.0f), w, h, size, m),
                               1e-6f, "float", w);
            expect_equal(outB.download(), ref_radial(srcB, std::vector<unsigned char>(w * h, 99), w, h, size, m),
                         "byte");
        }
    }
}

TEST(DepthCoreCUDAUtilsRadialFill, SmallWindows) {
    // A hole with valid neighbours 2 (left) and 4 (right), and 100 two steps
    // to the right.
    const std::vector<float> src = {0, 2, 0, 4, 100, 7};
    DeviceBuffer<float> dSrc(src), out(6);
    for (int size : {2, 3}) {
        out.fill(-1.0f);
        DepthCoreCUDAUtils::fillHoleRadial_32fc1(dSrc.get(), out.get(), 6, 1, size, nullptr);
        const std::vector<float> r = out.download();
        if (size == 2)
            EXPECT_EQ(r, std::vector<float>(6, -1.0f)) << "size 2 launches nothing";
        else
            EXPECT_EQ(r, (std::vector<float>{-1, 2, -1, 4, 100, 7})) << "R = 1: the only step weighs 0";
    }
    for (int size : {4, 5}) {
        out.fill(-1.0f);
        DepthCoreCUDAUtils::fillHoleRadial_32fc1(dSrc.get(), out.get(), 6, 1, size, nullptr);
        // Sizes 4 and 5 both give R = 2. At column 2, the 2 to the left and the 4 to the right
        // weigh 1 each; the 100 two steps right weighs 0, and the left ray stops at the hole in
        // column 0, so the result is (2 + 4) / 2 = 3.
        EXPECT_EQ(out.download()[2], 3.0f) << "size " << size << ": only the adjacent samples, weight 1 each";
    }
}

// Only values below kInf count as valid, so a NaN pixel is itself filled. The rays run only
// leftward: straight, up-left and down-left. Each ray's first sample is its reference, and later
// samples must differ from that first one, not from the previous sample, by strictly less than
// tol.
std::vector<float> ref_radial_threshold(const std::vector<float>& src, std::vector<float> dst, int w, int h,
                                        int size, float tol) {
    if (size <= 2) return dst;
    if (size % 2 == 0) ++size;
    const int R = (size - 1) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = idx(x, y, w);
            if (src[i] < kInf) {
                dst[i] = src[i];
                continue;
            }
            double sum = 0;
            int weight = 0;
            for (int dy : {0, -1, 1}) {
                float first = 0;
                for (int k = 1; k <= R; ++k) {
                    const int sx = x - k, sy = y + k * dy;
                    // No right-border test is needed because sx = x - k is always below x.
                    if (sx < 0 || sy < 0 || sy >= h) break;
                    const float s = src[idx(sx, sy, w)];
                    if (std::isnan(s) || s == kInf) break;
                    if (k == 1) first = s;
                    else if (!(std::fabs(s - first) < tol)) break;
                    // Weights here fall from R for the nearest sample to 1 for the farthest,
                    // unlike the radial fill, so R = 1 still fills from the adjacent sample.
                    sum += double(R - k + 1) * s;
                    weight += R - k + 1;
                }
            }
            if (weight >= 1) dst[i] = static_cast<float>(sum / weight);
        }
    return dst;
}

TEST(DepthCoreCUDAUtilsRadialThresholdFill, MatchesReference) {
    const int w = 45, h = 34;
    std::vector<float> src = test::random_integer_map(w, h, 51, 100, 130, 0.3f, kInf);
    // The NaN is filled like a hole, and it stops any ray that reaches it.
    src[5] = std::nanf("");
    for (float tol : {5.0f, 20.0f}) {
        // Size 3 gives R = 1, while 6 and 9 give R = 3 and 4, which is long enough for the
        // tolerance to cut rays short.
        for (int size : {3, 6, 9}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", tolerance " << tol);
            DeviceBuffer<float> dSrc(src), out(w * h);
            out.fill(-1.0f);
            DepthCoreCUDAUtils::fillHoleRadialThreshold_32fc1(dSrc.get(), out.get(), w, h, size, tol);
            expect_floats_near(out.download(), ref_radial_threshold(src, std::vector<float>(w * h, -1.0f), w, h, size, tol),
                               0.0f, "filled", w);
        }
    }
}

TEST(DepthCoreCUDAUtilsRadialThresholdFill, RayStopsAtTheFirstSampleOutsideTolerance) {
    // Left ray from column 4 with R = 3: 10 (k=1, weight 3), 13 (k=2, |13 -
    // 10| = 3 is not below 3: stop); 30 beyond is never reached.
    const std::vector<float> src = {30, 13, 10, kInf, kInf};
    DeviceBuffer<float> dSrc(src), out(5);
    // Size 7 gives R = 3, and with tolerance 3 only the 10 is used. With 3.5 the 13 joins with
    // weight 2, and 30 stops the ray, giving (30 + 26) / 5 = 11.2.
    DepthCoreCUDAUtils::fillHoleRadialThreshold_32fc1(dSrc.get(), out.get(), 5, 1, 7, 3.0f);
    EXPECT_EQ(out.download()[3], 10.0f);
    DepthCoreCUDAUtils::fillHoleRadialThreshold_32fc1(dSrc.get(), out.get(), 5, 1, 7, 3.5f);
    EXPECT_FLOAT_EQ(out.download()[3], (3 * 10.0f + 2 * 13.0f) / 5.0f);
}

// ---- row fills ------------------------------------------------------------------

std::vector<float> ref_row(const std::vector<float>& src, std::vector<float> dst, int w, int h, int maxGap,
                           bool threshold, float thr, const std::vector<unsigned char>* mask) {
    // In threshold mode a value is valid when it is below thr; otherwise it is valid when it is
    // above 0.
    auto ok = [&](float v) { return threshold ? v < thr : v > 0.0f; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = idx(x, y, w);
            if (ok(src[i])) {
                dst[i] = src[i];
                continue;
            }
            // Searches left at most maxGap - 1 steps and takes the first valid sample. A mask of
            // exactly 255 on a searched sample stops the search even if that sample is valid,
            // while the hole's own mask is never read. A maxGap of 1 therefore fills nothing.
            for (int k = 1; k < maxGap && x - k >= 0; ++k) {
                if (mask && (*mask)[idx(x - k, y, w)] == 255) break;
                if (ok(src[idx(x - k, y, w)])) {
                    dst[i] = src[idx(x - k, y, w)];
                    break;
                }
            }
        }
    return dst;
}

TEST(DepthCoreCUDAUtilsRowFill, MatchesReferenceAndCpuTwin) {
    const int w = 60, h = 33;
    const std::vector<float> disp = random_map(w, h, 61, 1.0f, 50.0f, 0.4f, 0.0f);
    const std::vector<float> dist = random_map(w, h, 62, 100.0f, 900.0f, 0.4f, kInf);
    std::vector<unsigned char> mask = test::random_values<unsigned char>(w * h, 63, 255);
    // Mask bytes become either 255, which blocks, or 254, which must not block.
    for (unsigned char& m : mask) m = m >= 230 ? 255 : 254;
    DeviceBuffer<float> dDisp(disp), dDist(dist), out(w * h);
    DeviceBuffer<unsigned char> dMask(mask);
    for (int maxGap : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << "max gap " << maxGap);
        // With the destination cleared to 0, holes the kernel leaves unwritten read as 0, the same
        // value as a disparity hole.
        out.fill(0.0f);
        DepthCoreCUDAUtils::fillHoleRow_32fc1(dDisp.get(), out.get(), w, h, maxGap);
        std::vector<float> twin(w * h);
        DepthCoreUtils::fillHoleRow_32fc1(disp.data(), twin.data(), w, h, maxGap);
        expect_floats_near(out.download(), twin, 0.0f, "CPU twin with a cleared destination", w);

        // The -5 prefill shows exactly which holes the kernel writes.
        out.fill(-5.0f);
        DepthCoreCUDAUtils::fillHoleRow_32fc1(dDisp.get(), out.get(), w, h, maxGap, dMask.get());
        expect_floats_near(out.download(), ref_row(disp, std::vector<float>(w * h, -5.0f), w, h, maxGap, false, 0, &mask),
                           0.0f, "masked", w);

        out.fill(-5.0f);
        // Distances at or above 600, the kInf holes included, are treated as holes.
        DepthCoreCUDAUtils::fillHoleRowThreshold_32fc1(dDist.get(), out.get(), w, h, maxGap, 600.0f);
        expect_floats_near(out.download(), ref_row(dist, std::vector<float>(w * h, -5.0f), w, h, maxGap, true, 600.0f, nullptr),
                           0.0f, "threshold", w);
        out.fill(-5.0f);
        DepthCoreCUDAUtils::fillHoleRowThreshold_32fc1(dDist.get(), out.get(), w, h, maxGap, 600.0f, dMask.get());
        expect_floats_near(out.download(), ref_row(dist, std::vector<float>(w * h, -5.0f), w, h, maxGap, true, 600.0f, &mask),
                           0.0f, "threshold, masked", w);
    }
}

TEST(DepthCoreCUDAUtilsRowFill, GapsAndUnwrittenHoles) {
    const std::vector<float> src = {0, 7, 0, 0, 0, 9};
    DeviceBuffer<float> dSrc(src), out(6);
    out.fill(-1.0f);
    DepthCoreCUDAUtils::fillHoleRow_32fc1(dSrc.get(), out.get(), 6, 1, 1);
    EXPECT_EQ(out.download(), (std::vector<float>{-1, 7, -1, -1, -1, 9})) << "max gap 1 writes no hole";
    // The output is not refilled here; the -1 left in unfilled holes from the previous call stays
    // because only filled holes are written.
    DepthCoreCUDAUtils::fillHoleRow_32fc1(dSrc.get(), out.get(), 6, 1, 3);
    EXPECT_EQ(out.download(), (std::vector<float>{-1, 7, 7, 7, -1, 9}))
        << "holes one and two away are filled, three away and column 0 are not";
    const std::vector<unsigned char> mask = {0, 0, 254, 255, 0, 0};
    DeviceBuffer<unsigned char> dMask(mask);
    out.fill(-1.0f);
    // With maxGap 5, column 3 searches past the 254 at column 2 and reaches 7 at column 1. Column
    // 4 stops at once on the 255 at column 3, even though column 3's own 255 did not stop its own
    // fill.
    DepthCoreCUDAUtils::fillHoleRow_32fc1(dSrc.get(), out.get(), 6, 1, 5, dMask.get());
    EXPECT_EQ(out.download(), (std::vector<float>{-1, 7, 7, 7, -1, 9}))
        << "254 lets the search pass, 255 stops it";
}

}  // namespace
}  // namespace depth
}  // namespace kav
