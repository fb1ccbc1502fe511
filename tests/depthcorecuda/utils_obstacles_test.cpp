// Column obstacles, their drawing and the top view of DepthCoreCUDAUtils
// against host references.
#include <gtest/gtest.h>

#include <cmath>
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
using test::kInf;

// ---- column obstacles ---------------------------------------------------------

struct Columns {
    // Column x of the result is stored at points2d[2x] (x itself) and points2d[2x + 1] (the chosen
    // row), and at points3d[3x .. 3x + 2] (the XYZ of that row).
    std::vector<int> points2d;
    std::vector<float> points3d;
};

// Host reference. Each column is scanned from the bottom row up, counting map-0 rows since the
// last 255 row. Once the count reaches band, the row band - 1 below the current one becomes a
// candidate. The candidate with the smallest pitched distance whose pitched height stays under
// maxH wins, and a column without a winner reports the bottom row.
Columns ref_columns(const std::vector<unsigned char>& map, const std::vector<float>& xyz, int w, int h, int band,
                    double pitch, double camH, double maxH) {
    // One entry per column, and every entry is overwritten below.
    Columns c{std::vector<int>(2 * w), std::vector<float>(3 * w)};
    // NaN also fails isfinite. So a NaN or infinite pitch or camera height never accepts a
    // candidate, and every column falls back to the bottom row.
    const bool examine = std::isfinite(pitch) && std::isfinite(camH);
    for (int x = 0; x < w; ++x) {
        // best starts at the bottom row, so a column without a candidate still gets a row and a 3D
        // point. bestD starts at infinity, so the first accepted candidate always wins.
        int count = 0, best = h - 1;
        double bestD = INFINITY;
        for (int r = h - 1; r >= 0; --r) {
            const unsigned char m = map[idx(x, r, w)];
            // Only 255 resets the run and is then skipped by the next test. 127 and 119 neither
            // reset nor count, so obstacle rows separated by them still add up.
            if (m == 255) count = 0;
            if (m != 0) continue;
            ++count;
            // While the candidate test is off, rows still build the count but are never examined.
            if (count < band || !examine) continue;
            // s lies band - 1 rows below r: with band 3 and r = 1, s = 3. When 127 or 119 rows lie
            // inside the run, s need not be an obstacle row.
            const int s = r + band - 1;
            const double Y = xyz[3 * idx(x, s, w) + 1], Z = xyz[3 * idx(x, s, w) + 2];
            // Y and Z are rotated by the pitch into height above ground and distance along it. At
            // pitch 0 these are camH - Y and Z. At pitch 0.5, camH 1500, Y 0 and Z 1000 they give
            // 1500 + 1000 sin 0.5 = 1979 and 1000 cos 0.5 = 878.
            const double above = camH - Y * std::cos(pitch) + Z * std::sin(pitch);
            const double along = Y * std::sin(pitch) + Z * std::cos(pitch);
            // Both tests are strict. On equal distance the lower row, found first, is kept, and a
            // height equal to maxH is rejected.
            if (along < bestD && above < maxH) {
                best = s;
                bestD = along;
            }
        }
        c.points2d[2 * x] = x;
        c.points2d[2 * x + 1] = best;
        // The 3D point is copied from the chosen row, also when that row is the fallback.
        for (int k = 0; k < 3; ++k) c.points3d[3 * x + k] = xyz[3 * idx(x, best, w) + k];
    }
    return c;
}

// Runs the kernel on device copies of the inputs, without the optional found flags.
Columns run_columns(const std::vector<unsigned char>& map, const std::vector<float>& xyz, int w, int h, int band,
                    float pitch, float camH, float maxH) {
    DeviceBuffer<unsigned char> dMap(map);
    DeviceBuffer<float> dXyz(xyz), p3(3 * w);
    DeviceBuffer<int> p2(2 * w);
    // The -9 fills make any entry the kernel leaves unwritten differ from the reference.
    p2.fill(-9);
    p3.fill(-9.0f);
    DepthCoreCUDAUtils::getColumnObstacles(dMap.get(), dXyz.get(), p2.get(), p3.get(), w, h, band, pitch, camH, maxH);
    return Columns{p2.download(), p3.download()};
}

// Ground map in runs of ground, obstacle, no disparity (127) and no model
// (119); XYZ with whole-numbered Y and Z, so that the pitch-0 height and
// distance are exact.
void random_scene(int w, int h, uint32_t seed, std::vector<unsigned char>& map, std::vector<float>& xyz) {
    std::mt19937 rng(seed);
    // X is drawn from the same range as Y.
    std::uniform_int_distribution<int> kind(0, 9), run(1, 6), Y(-800, 1400), Z(500, 6000);
    // Three in ten runs are ground, four obstacle, two 127 and one 119.
    const unsigned char kinds[] = {255, 255, 255, 0, 0, 0, 0, 127, 127, 119};
    map.assign(static_cast<size_t>(w) * h, 0);
    xyz.assign(3 * static_cast<size_t>(w) * h, 0.0f);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h;) {
            const unsigned char m = kinds[kind(rng)];
            // A run stops at the bottom edge, so a column's last run may be shorter than drawn.
            for (int n = run(rng); n > 0 && y < h; --n, ++y) map[idx(x, y, w)] = m;
        }
    // Every pixel gets a point whatever its map kind; only the chosen rows are read.
    for (size_t i = 0; i < map.size(); ++i) {
        xyz[3 * i] = static_cast<float>(Y(rng));
        xyz[3 * i + 1] = static_cast<float>(Y(rng));
        xyz[3 * i + 2] = static_cast<float>(Z(rng));
    }
}

TEST(DepthCoreCUDAUtilsColumnObstacles, MatchReference) {
    const int w = 70, h = 50;
    std::vector<unsigned char> map;
    std::vector<float> xyz;
    random_scene(w, h, 91, map, xyz);
    for (int band : {1, 3, 5}) {
        // At pitch 0 and camera height 1200 the height is 1200 - Y. So with Y from -800 to 1400,
        // maxH 1000 rejects every row with Y of 200 or less, and 1e9 rejects none.
        for (float maxH : {1000.0f, 1e9f}) {
            SCOPED_TRACE(testing::Message() << "band " << band << ", max height " << maxH);
            const Columns out = run_columns(map, xyz, w, h, band, 0.0f, 1200.0f, maxH);
            const Columns ref = ref_columns(map, xyz, w, h, band, 0.0, 1200.0, maxH);
            expect_equal(out.points2d, ref.points2d, "points2d");
            expect_equal(out.points3d, ref.points3d, "points3d");
        }
    }
}

TEST(DepthCoreCUDAUtilsColumnObstacles, BandCountsObstacleRowsSinceGround) {
    // Rows bottom (5) to top: column 0: ground, 2 obstacles, ground, 2
    // obstacles: never 3 in a row. Column 1: obstacle, 127, obstacle, 127,
    // obstacle, ground: 127 does not reset, qualifies at row 1 (s = 3).
    const int w = 2, h = 6;
    const std::vector<unsigned char> map = {0, 255,  0, 0,  255, 127,  0, 0,  0, 127,  255, 0};
    std::vector<float> xyz(3 * w * h);
    // At pitch 0 the height is 1100, under the limit of 5000. Every Z is distinct, so the Z check
    // below singles out the chosen row: 1000 + idx(1, 3, 2) = 1007.
    for (int i = 0; i < w * h; ++i) {
        xyz[3 * i + 1] = 100.0f;
        xyz[3 * i + 2] = 1000.0f + i;
    }
    const Columns out = run_columns(map, xyz, w, h, 3, 0.0f, 1200.0f, 5000.0f);
    // Column 0 falls back to bottom row 5; column 1 reports s = 3.
    EXPECT_EQ(out.points2d, (std::vector<int>{0, 5, 1, 3}));
    EXPECT_EQ(out.points3d[3 * 1 + 2], xyz[3 * idx(1, 3, w) + 2]);
}

// The optional flag output tells a candidate from the bottom-row fallback,
// also for an obstacle that touches the bottom edge.
TEST(DepthCoreCUDAUtilsColumnObstacles, FoundFlagsTellCandidatesFromTheFallback) {
    // Columns bottom (row 4) up: 0 all ground; 1 three obstacle rows from
    // the bottom (candidate at row 4); 2 three obstacle rows above ground.
    const int w = 3, h = 5;
    // Row-major, three bytes per row, starting from row 0 at the top.
    const std::vector<unsigned char> map = {255, 255, 255,  255, 0, 0,  255, 0, 0,  255, 0, 0,  255, 0, 255};
    std::vector<float> xyz(3 * w * h, 0.0f);
    // With Y 0 and Z 1000 everywhere, every candidate has height 1200 and distance 1000, so the
    // first candidate, the lowest one, stays. In column 1 the count reaches 3 at row 2, giving s =
    // 4, the same as the fallback row; only the flag shows a candidate was found.
    for (int i = 0; i < w * h; ++i) xyz[3 * i + 2] = 1000.0f;
    DeviceBuffer<unsigned char> dMap(map), found(w);
    DeviceBuffer<float> dXyz(xyz), p3(3 * w);
    DeviceBuffer<int> p2(2 * w);
    // 9 is neither 0 nor 1, so every flag has to be written.
    found.fill(9);
    DepthCoreCUDAUtils::getColumnObstacles(dMap.get(), dXyz.get(), p2.get(), p3.get(), w, h, 3, 0.0f, 1200.0f,
                                           1e9f, found.get());
    EXPECT_EQ(found.download(), (std::vector<unsigned char>{0, 1, 1}));
    EXPECT_EQ(p2.download(), (std::vector<int>{0, 4, 1, 4, 2, 3}));
    DeviceBuffer<unsigned char> none(w);
    none.fill(9);
    // With an infinite pitch nothing is examined, so every flag reads 0, column 1 included.
    DepthCoreCUDAUtils::getColumnObstacles(dMap.get(), dXyz.get(), p2.get(), p3.get(), w, h, 3, kInf, 1200.0f, 1e9f,
                                           none.get());
    EXPECT_EQ(none.download(), (std::vector<unsigned char>{0, 0, 0}));
}

TEST(DepthCoreCUDAUtilsColumnObstacles, InfinitePitchOrHeightReportsBottomRow) {
    const int w = 40, h = 20;
    std::vector<unsigned char> map;
    std::vector<float> xyz;
    random_scene(w, h, 92, map, xyz);
    // Infinite pitch, infinite camera height and NaN pitch each turn the candidate test off.
    for (auto ph : {std::pair<float, float>{kInf, 1200.0f}, {0.1f, kInf}, {std::nanf(""), 1200.0f}}) {
        const Columns out = run_columns(map, xyz, w, h, 1, ph.first, ph.second, 1e9f);
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(out.points2d[2 * x], x);
            ASSERT_EQ(out.points2d[2 * x + 1], h - 1) << "column " << x;
            ASSERT_EQ(out.points3d[3 * x + 2], xyz[3 * idx(x, h - 1, w) + 2]);
        }
    }
}

TEST(DepthCoreCUDAUtilsColumnObstacles, PitchTiltsHeightAndDistance) {
    // One column, all obstacle, pitch 0.5, camera height 1500. Bottom up:
    // row 2 (Y 0, Z 1000): height 1979, distance 878, the first best; row 1
    // (Y 1000, Z 500): distance 918, farther; row 0 (Y -500, Z 400):
    // distance 111 but height 2131, above the limit of 2100.
    const std::vector<unsigned char> map = {0, 0, 0};
    // Rows 0 to 2 as X, Y, Z triples.
    const std::vector<float> xyz = {0, -500, 400, 0, 1000, 500, 0, 0, 1000};
    const double p = 0.5;
    // The reference runs in double and the kernel in float. The distances 111, 918 and 878 lie far
    // enough apart for both to choose the same row.
    const Columns ref = ref_columns(map, xyz, 1, 3, 1, p, 1500.0, 2100.0);
    const Columns out = run_columns(map, xyz, 1, 3, 1, 0.5f, 1500.0f, 2100.0f);
    EXPECT_EQ(out.points2d, ref.points2d);
    EXPECT_EQ(out.points2d[1], 2);
    const Columns all = run_columns(map, xyz, 1, 3, 1, 0.5f, 1500.0f, 1e9f);
    EXPECT_EQ(all.points2d[1], 0) << "without the height limit the nearest row wins";
}

TEST(DepthCoreCUDAUtilsColumnObstacles, BandBelowOneCountsAsOne) {
    const int w = 30, h = 12;
    std::vector<unsigned char> map;
    std::vector<float> xyz;
    random_scene(w, h, 93, map, xyz);
    // Kernel is compared with kernel, band 0 against band 1.
    const Columns zero = run_columns(map, xyz, w, h, 0, 0.0f, 1200.0f, 1e9f);
    const Columns one = run_columns(map, xyz, w, h, 1, 0.0f, 1200.0f, 1e9f);
    EXPECT_EQ(zero.points2d, one.points2d);
}

// ---- drawing the obstacles -------------------------------------------------------

std::vector<unsigned char> ref_draw(std::vector<unsigned char> img, int w, int h, int ch, float horizon,
                                    const std::vector<int>& p2, int count, int length) {
    for (int x = 0; x < w; ++x) {
        // The horizon is drawn at row int(horizon) only when it lies strictly inside (0, h): 12.7
        // draws row 12, while 0 and 30 draw nothing. Multi-channel images take it in channel 1,
        // one-channel images in channel 0.
        if (horizon > 0 && horizon < h) img[idx(x, static_cast<int>(horizon), w) * ch + (ch == 1 ? 0 : 1)] = 200;
        // Only the first count entries of p2 draw segments.
        if (x >= count) continue;
        const int px = p2[2 * x], py = p2[2 * x + 1];
        // A segment covers rows py to py + length - 1 in channel 0, each pixel clipped on its own,
        // so a start at row -2 with length 3 leaves one pixel at row 0. In a one-channel image, a
        // segment in its own column is drawn after that column's horizon pixel and overwrites it.
        for (int k = 0; k < length; ++k)
            if (px >= 0 && px < w && py + k >= 0 && py + k < h) img[idx(px, py + k, w) * ch] = 255;
    }
    return img;
}

TEST(DepthCoreCUDAUtilsDrawObstacles, MatchesReference) {
    const int w = 45, h = 30;
    std::mt19937 rng(94);
    // Rows start at -2, so some segments begin above the image and are clipped.
    std::uniform_int_distribution<int> row(-2, h - 1);
    std::vector<int> p2(2 * w);
    for (int x = 0; x < w; ++x) {
        p2[2 * x] = x;
        p2[2 * x + 1] = row(rng);
    }
    p2[2 * 3 + 1] = h - 1;  // a segment starting in the last row draws one pixel
    p2[2 * 4] = w + 3;      // a column outside the image draws nothing
    p2[2 * 5] = -1;
    for (int channels : {1, 3, 4}) {
        for (float horizon : {0.0f, 12.7f, 30.0f}) {
            // Count 20 leaves the segments of the remaining columns undrawn.
            for (int count : {w, 20}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, horizon " << horizon << ", count " << count);
                const std::vector<unsigned char> img = test::random_values<unsigned char>(w * h * channels, 95, 100);
                DeviceBuffer<unsigned char> dImg(img);
                DeviceBuffer<int> dP(p2);
                DepthCoreCUDAUtils::drawObstacles(dImg.get(), w, h, channels, horizon, dP.get(), count, 3);
                expect_equal(dImg.download(), ref_draw(img, w, h, channels, horizon, p2, count, 3), "image");
            }
        }
    }
}

// ---- top view ----------------------------------------------------------------------

struct TopView {
    // centre is the half-width in X of the centre band. nearL, midL and farL are Z limits, view
    // bounds |X|, minZ and maxZ bound Z, and scale turns scene units into pixels.
    float centre, nearL, midL, farL, view, minZ, maxZ, scale;
};

// Host reference. It clears the canvas and draws grey guide rows at the three Z limits and guide
// columns at plus and minus centre. It then colours each point in view by band and distance.
std::vector<unsigned char> ref_top_view(int w, int h, const std::vector<float>& pts, int count, const TopView& t) {
    std::vector<unsigned char> c(4 * w * h, 0);
    auto grey = [&](int x, int y) {
        if (x < 0 || x >= w || y < 0 || y >= h) return;
        unsigned char* p = &c[4 * idx(x, y, w)];
        p[0] = p[1] = p[2] = 128;
        p[3] = 255;
    };
    // Z is turned into a row with halves rounded up: z 3000, minZ 200 and scale 1/64 give 43.75 +
    // 0.5, floored to 44, so row h - 44.
    auto rowOf = [&](double z) { return h - static_cast<int>(std::floor((z - t.minZ) * t.scale + 0.5)); };
    for (double limit : {t.nearL, t.midL, t.farL})
        for (int x = 0; x < w; ++x) grey(x, rowOf(limit));
    // 640 / 64 + 0.5 truncates to 10, so the guide columns for w 64 are 22 and 42.
    const int half = static_cast<int>(std::trunc(t.centre * t.scale + 0.5));
    for (int y = 0; y < h; ++y) {
        grey(w / 2 - half, y);
        grey(w / 2 + half, y);
    }
    for (int i = 0; i < count; ++i) {
        const double X = pts[3 * i], Z = pts[3 * i + 2];
        // The bounds are strict, so points exactly at plus or minus view, minZ or maxZ are
        // dropped.
        if (!(X > -t.view && X < t.view && Z > t.minZ && Z < t.maxZ)) continue;
        const int col = w / 2 + static_cast<int>(std::round(X * t.scale));  // half away from zero
        const int row = rowOf(Z);
        if (col < 0 || col >= w || row < 0 || row >= h) continue;
        unsigned char* p = &c[4 * idx(col, row, w)];
        // -1 leaves the channel as it is, for example the 128 of a guide pixel.
        int c0 = -1, c1 = -1;
        // In the centre band (|X| < centre) the cuts are farL, midL and nearL. Outside it they
        // move one step: from midL a point reads as far, from nearL as middle, and below nearL as
        // near.
        if (std::fabs(X) < t.centre) {
            if (Z >= t.farL) c1 = 255;
            else if (Z >= t.midL) c0 = c1 = 128;
            else if (Z >= t.nearL) { c0 = 255; c1 = 128; }
            else c0 = 255;
        } else {
            if (Z >= t.midL) c1 = 255;
            else if (Z >= t.nearL) c0 = c1 = 128;
            else { c0 = 255; c1 = 128; }
        }
        // A point never changes channel 2, and a later point overwrites an earlier one on the same
        // pixel.
        if (c0 >= 0) p[0] = static_cast<unsigned char>(c0);
        if (c1 >= 0) p[1] = static_cast<unsigned char>(c1);
        p[3] = 255;
    }
    return c;
}

TEST(DepthCoreCUDAUtilsTopView, MatchesReference) {
    // Scale 1/64 keeps every coordinate exact; points lie in distinct
    // columns (X = 64 k, k = -30 .. 29), so no two share a pixel.
    const int w = 64, h = 80, count = 60;
    const TopView t{640.0f, 1000.0f, 2000.0f, 3000.0f, 1600.0f, 200.0f, 4500.0f, 1.0f / 64.0f};
    std::mt19937 rng(96);
    // Z from 0 to 5200 reaches below minZ and above maxZ, so some points are dropped.
    std::uniform_int_distribution<int> Z(0, 5200);
    std::vector<float> pts(3 * count);
    for (int i = 0; i < count; ++i) {
        // X = 64 (i - 30) spans -1920 to 1856. View 1600 keeps only |k| < 25.
        pts[3 * i] = 64.0f * (i - 30);
        pts[3 * i + 1] = 5.0f;
        pts[3 * i + 2] = static_cast<float>(Z(rng));
    }
    // Point 40 has X = 640, equal to centre, so it lies outside the centre band and lands on guide
    // column 42.
    pts[3 * 40 + 2] = 1000.0f;  // exactly on the near limit and its guide row
    pts[3 * 41 + 2] = 3000.0f;
    // Point 42 moves from column 44 to 34, and point 43 from column 45 to 30.
    pts[3 * 42] = 96.0f;        // X * scale = 1.5: column + 2
    pts[3 * 43] = -96.0f;       // -1.5: column - 2
    pts[3 * 32] = 5000.0f;      // outside the view; frees column + 2
    pts[3 * 28] = -5000.0f;     // and column - 2
    DeviceBuffer<float> dPts(pts);
    DeviceBuffer<unsigned char> canvas(4 * w * h);
    // Pre-filled with 200, so the kernel's clearing shows.
    canvas.fill(200);
    DepthCoreCUDAUtils::drawTopView_8uc4(canvas.get(), w, h, dPts.get(), count, t.centre, t.nearL, t.midL, t.farL,
                                         t.view, t.minZ, t.maxZ, t.scale);
    const std::vector<unsigned char> out = canvas.download();
    expect_equal(out, ref_top_view(w, h, pts, count, t), "canvas");
    EXPECT_EQ(out[4 * idx(1, 1, w) + 3], 0) << "untouched pixels are cleared, alpha included";
}

// A centre point exactly at the far limit is far (channel 1 only); one just
// short of it is in the middle band.
TEST(DepthCoreCUDAUtilsTopView, PointOnTheFarLimitIsFar) {
    const int w = 64, h = 80;
    const TopView t{640.0f, 1000.0f, 2000.0f, 3000.0f, 1600.0f, 200.0f, 4500.0f, 1.0f / 64.0f};
    // The first point (X 0, Z 3000) lands in column 32, and the second (X 320, Z 2999) in column
    // 37. Both round to row h - 44, the far guide row.
    const std::vector<float> pts = {0.0f, 5.0f, 3000.0f, 320.0f, 5.0f, 2999.0f};
    DeviceBuffer<float> dPts(pts);
    DeviceBuffer<unsigned char> canvas(4 * w * h);
    DepthCoreCUDAUtils::drawTopView_8uc4(canvas.get(), w, h, dPts.get(), 2, t.centre, t.nearL, t.midL, t.farL, t.view,
                                         t.minZ, t.maxZ, t.scale);
    const std::vector<unsigned char> out = canvas.download();
    expect_equal(out, ref_top_view(w, h, pts, 2, t), "canvas");
    const int row = h - 44;  // (3000 - 200) / 64 = 43.75, rounded: the far guide row
    const unsigned char* far = &out[4 * idx(32, row, w)];
    EXPECT_EQ(far[0], 128) << "the guide row's grey stays";
    EXPECT_EQ(far[1], 255);
    const unsigned char* mid = &out[4 * idx(37, row, w)];
    EXPECT_EQ(mid[0], 128);
    EXPECT_EQ(mid[1], 128);
}

}  // namespace
}  // namespace depth
}  // namespace kav
