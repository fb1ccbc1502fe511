// Synthetic inputs for the matcher tests: random images and a textured
// stereo pair with known shifts (a foreground rectangle over a background).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kav {
namespace depth {
namespace test {

template <typename T>
std::vector<T> random_values(size_t count, uint32_t seed, uint64_t maxValue) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> dist(0, maxValue);
    std::vector<T> v(count);
    for (T& e : v) e = static_cast<T>(dist(rng));
    return v;
}

struct Rect {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

template <typename T>
struct StereoPair {
    int w, h;
    std::vector<T> left, right;
    std::vector<int> truthL;  // true disparity of each left pixel
    std::vector<int> truthR;  // true disparity of each right pixel
};

// Left pixel (x, y) shows the foreground texture inside fg and the
// background texture elsewhere; the right image shows the background
// shifted by bgShift and the foreground shifted by fgShift.
template <typename T>
StereoPair<T> textured_pair(int w, int h, int bgShift, int fgShift, Rect fg, uint32_t seed, uint64_t maxValue) {
    const int tw = w + fgShift + bgShift;
    const std::vector<T> bg = random_values<T>(static_cast<size_t>(tw) * h, seed, maxValue);
    const std::vector<T> fgTex = random_values<T>(static_cast<size_t>(tw) * h, seed + 1, maxValue);
    StereoPair<T> p{w, h, {}, {}, {}, {}};
    const size_t n = static_cast<size_t>(w) * h;
    p.left.resize(n);
    p.right.resize(n);
    p.truthL.resize(n);
    p.truthR.resize(n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const bool inFg = fg.contains(x, y);
            p.left[i] = inFg ? fgTex[static_cast<size_t>(y) * tw + x] : bg[static_cast<size_t>(y) * tw + x];
            p.truthL[i] = inFg ? fgShift : bgShift;
            const bool seesFg = fg.contains(x + fgShift, y);
            p.right[i] = seesFg ? fgTex[static_cast<size_t>(y) * tw + x + fgShift]
                                : bg[static_cast<size_t>(y) * tw + x + bgShift];
            p.truthR[i] = seesFg ? fgShift : bgShift;
        }
    }
    return p;
}

// Element-wise equality of two maps, reported once with the first mismatch.
inline void expect_maps_equal(const std::vector<float>& actual, const std::vector<float>& expected, int w,
                              const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    size_t mismatches = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!(std::fabs(actual[i] - expected[i]) <= 1e-6f * std::fabs(expected[i]))) {
            if (mismatches++ == 0) first = i;
        }
    }
    EXPECT_EQ(mismatches, 0u) << name << ": first mismatch at x " << first % w << ", y " << first / w << ": "
                              << actual[first] << " instead of " << expected[first];
}

template <typename T>
void expect_equal(const std::vector<T>& actual, const std::vector<T>& expected, const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    size_t mismatches = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i] && mismatches++ == 0) first = i;
    }
    EXPECT_EQ(mismatches, 0u) << name << ": first mismatch at element " << first << ": " << +actual[first]
                              << " instead of " << +expected[first];
}

}  // namespace test
}  // namespace depth
}  // namespace kav
