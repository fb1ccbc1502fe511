// Plain host references of the GPU matchers' stages, written from the
// algorithm's definition with simple loops, to compare the kernels against.
#pragma once

#include <cstdint>
#include <vector>

namespace kav {
namespace depth {
namespace ref {

// ---- packed-byte matcher (128 disparities) ----

constexpr int kBaD = 128;

std::vector<uint32_t> ba_census(const std::vector<uint8_t>& img, int w, int h);
std::vector<uint8_t> ba_costs(const std::vector<uint32_t>& censusL, const std::vector<uint32_t>& censusR, int w,
                              int h);
// direction: 0 left to right, 1 right to left, 2 top to bottom, 3 bottom to top.
std::vector<uint8_t> ba_path(const std::vector<uint8_t>& cost, int w, int h, int direction);

struct BaWinner {
    std::vector<float> dispL;
    std::vector<float> conf;
    std::vector<uint32_t> rightKeys;  // smallest proposal per right pixel, 0xFFFFFFFF for none
};
BaWinner ba_winner(const std::vector<uint8_t>& lr, const std::vector<uint8_t>& rl, const std::vector<uint8_t>& tb,
                   const std::vector<uint8_t>& bt, int w, int h);
std::vector<float> ba_right_map(const std::vector<uint32_t>& rightKeys);

struct Disparities {
    std::vector<float> dispL;
    std::vector<float> conf;
    std::vector<float> dispR;
    std::vector<float> confR;
};
Disparities ba_match(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, int w, int h);

// ---- SGM_CUDA (64 or 128 disparities, 8- or 16-bit input) ----

template <typename T>
std::vector<uint64_t> sgm_census(const std::vector<T>& img, int w, int h);
std::vector<uint8_t> sgm_costs(const std::vector<uint64_t>& censusL, const std::vector<uint64_t>& censusR, int w,
                               int h, int D);
// direction: 0 left to right, 2 top to bottom, 4 right to left, 6 bottom to top.
std::vector<uint16_t> sgm_path(const std::vector<uint8_t>& cost, int w, int h, int D, int direction);
Disparities sgm_winner(const std::vector<uint16_t>& summed, int w, int h, int D);
template <typename T>
Disparities sgm_match(const std::vector<T>& left, const std::vector<T>& right, int w, int h, int D);

}  // namespace ref
}  // namespace depth
}  // namespace kav
