// Path aggregation of the packed-byte matcher. Each warp carries one pixel's
// 128 path costs as 32 words of four bytes; the bottom-to-top pass also sums
// the four directions and picks the winner.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

namespace kav {
namespace depth {

constexpr int kBaP1 = 20;
constexpr int kBaP2 = 120;

enum BaPathDirection : int {
    BA_PATH_LEFT_TO_RIGHT = 0,
    BA_PATH_RIGHT_TO_LEFT = 1,
    BA_PATH_TOP_TO_BOTTOM = 2,
    BA_PATH_BOTTOM_TO_TOP = 3,
};

// Path volumes, same layout as the cost volume (128 bytes per pixel).
struct BaPathVolumes {
    uint8_t* leftToRight;
    uint8_t* rightToLeft;
    uint8_t* topToBottom;
    uint8_t* bottomToTop;
};

// The first three directions write their path volume. Bottom to top reads
// the other three and, per pixel, writes dispL (and conf when not null) at
// y * w + x and offers (S << 16) + d for every d with x - d >= 1 to
// rightKeys at y * w + x - d, keeping the smallest key.
void launch_ba_aggregate(BaPathDirection direction, const uint8_t* cost, const BaPathVolumes& paths, int w, int h,
                         float* dispL, uint32_t* rightKeys, float* conf, cudaStream_t stream);

}  // namespace depth
}  // namespace kav
