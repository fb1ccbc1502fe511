// Synthetic stereo pairs for the depth tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace depthtest {

// Random texture smoothed a little so that census words are not pure noise.
inline std::vector<uint8_t> texture(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<int> raw(static_cast<size_t>(width) * height);
    for (int& v : raw) v = dist(rng);
    std::vector<uint8_t> out(raw.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int x1 = x + 1 < width ? x + 1 : x;
            const int y1 = y + 1 < height ? y + 1 : y;
            const int s = raw[y * width + x] * 2 + raw[y * width + x1] + raw[y1 * width + x];
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(s / 4);
        }
    }
    return out;
}

// The right view of a fronto-parallel scene at disparity `shift`: right(x)
// = left(x + shift); columns that the left image does not cover are new
// texture.
inline std::vector<uint8_t> shiftedRight(const std::vector<uint8_t>& left, int width, int height, int shift,
                                         uint32_t seed) {
    std::vector<uint8_t> fill = texture(width, height, seed);
    std::vector<uint8_t> right(left.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = x + shift;
            right[static_cast<size_t>(y) * width + x] =
                sx < width ? left[static_cast<size_t>(y) * width + sx] : fill[static_cast<size_t>(y) * width + x];
        }
    return right;
}

}  // namespace depthtest
