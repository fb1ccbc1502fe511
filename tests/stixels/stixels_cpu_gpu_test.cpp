// Stixels and StixelsCUDA on the same frames: views 1, 4 and 5 byte for
// byte on distances in whole millimetres (cell sums exact in any order); on
// raw float distances only cells whose mean lies within rounding of a level
// boundary may differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stixels_adapters.h"

namespace kav {
namespace tovi {
namespace {

using test::StixelScene;

// Obstacle blobs of random distances over a floor, with holes.
StixelScene randomScene(int w, int h, uint32_t seed, bool wholeMillimetres) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(300.0f, 4800.0f), unit(0.0f, 1.0f);
    StixelScene s;
    s.width = w;
    s.height = h;
    s.left.resize(static_cast<size_t>(w) * h * 4);
    for (auto& b : s.left) b = static_cast<unsigned char>(rng());
    s.distance.assign(static_cast<size_t>(w) * h, std::numeric_limits<float>::infinity());
    s.ground.assign(static_cast<size_t>(w) * h, 255);
    for (int blob = 0; blob < 12; ++blob) {
        const int x0 = static_cast<int>(unit(rng) * w), y0 = static_cast<int>(unit(rng) * h);
        const int bw = 5 + static_cast<int>(unit(rng) * 40), bh = 5 + static_cast<int>(unit(rng) * 60);
        const float base = dist(rng);
        for (int y = y0; y < std::min(h, y0 + bh); ++y)
            for (int x = x0; x < std::min(w, x0 + bw); ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                float d = base + 30.0f * unit(rng);
                if (wholeMillimetres) d = std::floor(d);
                if (unit(rng) < 0.2f) d = std::numeric_limits<float>::infinity();
                s.distance[i] = d;
                s.ground[i] = unit(rng) < 0.1f ? 127 : 0;
            }
    }
    return s;
}

struct Margins {
    int horizontal, vertical;
};

class StixelsCpuGpu : public ::testing::TestWithParam<Margins> {};

TEST_P(StixelsCpuGpu, ViewsAreEqualOnWholeMillimetres) {
    const Margins m = GetParam();
    for (uint32_t seed : {1u, 2u, 3u}) {
        StixelScene s = randomScene(160, 120, seed, true);
        test::CpuStixels cpu(160, 120, 200.0f, 5000.0f);
        test::GpuStixels gpu(160, 120, 200.0f, 5000.0f);
        cpu.object.set_margin(m.horizontal, m.vertical);
        gpu.object.set_margin(m.horizontal, m.vertical);
        cpu.execute(s);
        gpu.execute(s);
        for (OBSTACLE_VIEW_TYPE v : {OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND, OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS,
                                     OBSTACLE_VIEW_TYPE_STIXELS})
            EXPECT_EQ(cpu.view(v), gpu.view(v)) << "view " << v << ", seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Margins, StixelsCpuGpu,
                         ::testing::Values(Margins{1, 1}, Margins{0, 0}, Margins{2, 5}, Margins{4, 3}));

// A vertical margin above half a cell (unit height 4, margin 3): the CPU
// class applies both row rules to the rows in both margins, a row cleared
// when its partner above (5 rows up) or its partner below (5 rows down)
// holds another value, rows 7 to 16 in order; the GPU class skips the step
// (as with margin 0). One column of cells, values 300 for cell rows 0 to 2,
// 700 for 3 to 5: rows 9 and 10 have equal partners above and differing
// ones below, row 12 compares with row 7, already cleared.
TEST(StixelsCpuGpuMargins, VerticalMarginAboveHalfACell) {
    const int w = 10, h = 24;
    StixelScene s;
    s.width = w;
    s.height = h;
    s.left.assign(static_cast<size_t>(w) * h * 4, 90);
    s.distance.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::fill(s.distance.begin() + y * w, s.distance.begin() + (y + 1) * w, y < 12 ? 300.0f : 700.0f);
    s.ground.assign(static_cast<size_t>(w) * h, 0);
    test::CpuStixels cpu(w, h, 0.0f, 1000.0f), cpuNone(w, h, 0.0f, 1000.0f);
    test::GpuStixels gpu(w, h, 0.0f, 1000.0f), gpuNone(w, h, 0.0f, 1000.0f);
    for (Stixels* st : {&cpu.object, &cpuNone.object}) st->set_unit_min_height(4);
    for (StixelsCUDA* st : {&gpu.object, &gpuNone.object}) st->set_unit_min_height(4);
    cpu.object.set_margin(0, 3);
    gpu.object.set_margin(0, 3);
    cpuNone.object.set_margin(0, 0);
    gpuNone.object.set_margin(0, 0);
    for (auto* st : {&cpu, &cpuNone}) st->execute(s);
    for (auto* st : {&gpu, &gpuNone}) st->execute(s);
    const std::vector<unsigned char> none = cpuNone.view(OBSTACLE_VIEW_TYPE_STIXELS);
    ASSERT_EQ(none, gpuNone.view(OBSTACLE_VIEW_TYPE_STIXELS));
    // Cleared rows are empty places: opaque black.
    std::vector<unsigned char> want = none;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    for (int y : {7, 9, 10, 11, 12, 13, 14, 16})
        for (size_t i = y * rowBytes; i < (y + 1) * rowBytes; i += 4) {
            want[i] = want[i + 1] = want[i + 2] = 0;
            want[i + 3] = 255;
        }
    EXPECT_EQ(want, cpu.view(OBSTACLE_VIEW_TYPE_STIXELS));
    EXPECT_EQ(none, gpu.view(OBSTACLE_VIEW_TYPE_STIXELS));
}

// Raw float distances: the cell sums are added in any order, so a mean
// within rounding of a level boundary may take the next level on one side.
TEST(StixelsCpuGpuRaw, OnlyCellsAtALevelBoundaryDiffer) {
    int differing = 0;
    for (uint32_t seed : {4u, 5u, 6u}) {
        StixelScene s = randomScene(160, 120, seed, false);
        test::CpuStixels cpu(160, 120, 200.0f, 5000.0f);
        test::GpuStixels gpu(160, 120, 200.0f, 5000.0f);
        cpu.execute(s);
        gpu.execute(s);
        const std::vector<unsigned char> a = cpu.view(OBSTACLE_VIEW_TYPE_STIXELS);
        const std::vector<unsigned char> b = gpu.view(OBSTACLE_VIEW_TYPE_STIXELS);
        for (int cy = 0; cy < 12; ++cy)
            for (int cx = 0; cx < 16; ++cx) {
                const size_t i = 4 * (static_cast<size_t>(cy * 10 + 5) * 160 + cx * 10 + 5);
                if (a[i] == b[i]) continue;
                ++differing;
                // One level apart at most: q = 480 mm, 25.5 in the red byte.
                EXPECT_LE(std::abs(a[i] - b[i]), 26) << "cell " << cx << ", " << cy;
            }
    }
    RecordProperty("differing_cells", differing);
    std::printf("cells on a level boundary that differ: %d of %d\n", differing, 3 * 16 * 12);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
