// Random test images: bytes over their whole range, floats uniform in
// [lo, hi).
#pragma once

#include <random>
#include <type_traits>
#include <vector>

namespace test_images {

template <class T>
std::vector<T> randomImage(size_t n, unsigned seed, float lo = -10.0f, float hi = 300.0f) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = std::uniform_real_distribution<float>(lo, hi)(rng);
        else
            x = static_cast<T>(rng());
    }
    return v;
}

}  // namespace test_images
