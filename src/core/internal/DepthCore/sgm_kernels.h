// The stages of the CPU semi-global matcher, on raw row-major buffers.
// Internal to the depth library; the tests call them one by one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kav {
namespace depth {
namespace sgm {

constexpr int kCensusRows = 7;     // window height
constexpr int kCensusColumns = 9;  // window width
constexpr uint8_t kOutsideCost = 64;  // cost of a disparity that leaves the right image
constexpr int16_t kInvalid = -16;  // invalid disparity in sixteenths of a pixel

// Centre-symmetric census words (31 bits) of rows 3 .. height-4 and columns
// 4 .. width-5 (only when width > 8); every other word is 0. With mirrored
// the word of pixel x goes to column width-1-x.
void census(const uint8_t* image, uint32_t* words, int width, int height, bool mirrored);

// Matching costs of one row: cost[x * D + d] = popcount(left[x] ^ right
// word of pixel x - d), or 64 when x - d < 0. rightMirrored is the mirrored
// census row of the right image.
void costRow(const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D);

// Bytes of scratch memory that aggregate and winnerTakesAll need when they
// run on the given number of threads.
size_t scratchSize(int width, int D, int threads);

// Sum over the four path directions (left to right, top to bottom, right
// to left, bottom to top) of the aggregated costs, for every pixel and
// disparity: sum[(y * width + x) * D + d]. cost is the whole cost volume in
// the same layout.
void aggregate(const uint8_t* cost, uint16_t* sum, int width, int height, int D, int P1, int P2, uint8_t* scratch,
               int threads);

// Winners of the summed volume in sixteenths of a pixel (left map with the
// sub-pixel step, right map without), the confidence when conf is not
// null, and the invalid border bands of both maps.
void winnerTakesAll(const uint16_t* sum, int16_t* dispL, int16_t* dispR, float* conf, int width, int height,
                    int D, uint8_t* scratch, int threads);

// Consistency checks in whole pixels: a left pixel is rejected unless the
// right map at x - d agrees within one pixel; then a right pixel is rejected
// unless the (checked) left map at x + d agrees.
void leftRightCheck(int16_t* dispL, const int16_t* dispR, int width, int height);
void rightLeftCheck(const int16_t* dispL, int16_t* dispR, int width, int height);

}  // namespace sgm
}  // namespace depth
}  // namespace kav
