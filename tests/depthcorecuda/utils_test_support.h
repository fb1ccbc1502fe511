// Inputs and comparisons shared by the DepthCoreCUDAUtils tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "test_images.h"

namespace kav {
namespace depth {
namespace test {

constexpr float kInf = std::numeric_limits<float>::infinity();

inline size_t idx(int x, int y, int w) { return static_cast<size_t>(y) * w + x; }

// Values uniform in [lo, hi); a share of the pixels holds holeValue instead.
inline std::vector<float> random_map(int w, int h, uint32_t seed, float lo, float hi, float holeShare,
                                     float holeValue) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(lo, hi);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> m(static_cast<size_t>(w) * h);
    for (float& v : m) v = unit(rng) < holeShare ? holeValue : value(rng);
    return m;
}

// Whole numbers in [lo, hi], holes as above.
inline std::vector<float> random_integer_map(int w, int h, uint32_t seed, int lo, int hi, float holeShare,
                                             float holeValue) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(lo, hi);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> m(static_cast<size_t>(w) * h);
    for (float& v : m) v = unit(rng) < holeShare ? holeValue : static_cast<float>(value(rng));
    return m;
}

// Floats equal within a relative tolerance (0: exactly); infinities and NaN
// must match exactly. Reports the count and the first mismatch.
inline void expect_floats_near(const std::vector<float>& actual, const std::vector<float>& expected, float rel,
                               const std::string& name, int width = 0) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const float a = actual[i], e = expected[i];
        bool same;
        if (std::isnan(e) || std::isinf(e))
            same = std::isnan(e) ? std::isnan(a) : a == e;
        else
            same = std::fabs(a - e) <= rel * std::fabs(e) || a == e;
        if (!same && mismatches++ == 0) first = i;
    }
    if (width > 0)
        EXPECT_EQ(mismatches, 0u) << name << ": first mismatch at x " << first % width << ", y " << first / width
                                  << ": " << actual[first] << " instead of " << expected[first];
    else
        EXPECT_EQ(mismatches, 0u) << name << ": first mismatch at element " << first << ": " << actual[first]
                                  << " instead of " << expected[first];
}

}  // namespace test
}  // namespace depth
}  // namespace kav
