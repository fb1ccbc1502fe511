// The stages of the CPU semi-global matcher, on raw row-major buffers.
// Internal to the depth library; the tests call them one by one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kav {
namespace depth {
namespace sgm {

constexpr int kCensusRows = 7;        // window height
constexpr int kCensusColumns = 9;     // window width
constexpr uint8_t kOutsideCost = 64;  // cost of a disparity that leaves the right image
constexpr int16_t kInvalid = -16;     // invalid disparity in sixteenths of a pixel

// Centre-symmetric census words (31 bits) of rows 3 .. height-4 and columns
// 4 .. width-5 (only when width > 8); every other word is 0. The right
// image's words are stored mirrored: the word of pixel x at column
// width-1-x.
void censusPair(const uint8_t* left, const uint8_t* right, uint32_t* leftWords, uint32_t* rightWords, int width,
                int height);

// Matching costs of one row: cost[x * D + d] = popcount(left[x] ^ right
// word of pixel x - d), or 64 when x - d < 0. rightMirrored is the mirrored
// census row of the right image.
void costRow(const uint32_t* leftWords, const uint32_t* rightMirrored, uint8_t* cost, int width, int D);

// Working memory of aggregateAndSelect for a width x height x D volume.
struct Workspace {
    // Census maps; when both are set the costs are computed into `cost`
    // row by row, otherwise `cost` must hold them already.
    const uint32_t* censusLeft = nullptr;
    const uint32_t* censusRightMirrored = nullptr;
    uint8_t* cost = nullptr;       // width x height x D bytes
    uint16_t* horizontal = nullptr;  // width x height x D: left-to-right plus right-to-left
    uint8_t* down = nullptr;       // width x height x D: top-to-bottom path costs
    uint32_t* rightKeys = nullptr;   // rightKeysSize(width, height, D, threads) words
    uint8_t* scratch = nullptr;    // scratchSize(width, D, threads) bytes
};

// Bytes of per-thread scratch memory for the given thread count.
size_t scratchSize(int width, int D, int threads);
// 32-bit words of right-map candidates (per column strip) for the given
// thread count.
size_t rightKeysSize(int width, int height, int D, int threads);

// Aggregates the costs along the four path directions (left to right, top
// to bottom, right to left, bottom to top), sums them and picks the
// winners: the left map in sixteenths with the sub-pixel step, the right
// map without, the confidence when conf is not null, and the invalid border
// bands of both maps. Every thread count gives the same result.
void aggregateAndSelect(const Workspace& ws, int width, int height, int D, int P1, int P2, int16_t* dispL,
                        int16_t* dispR, float* conf, int threads);

// Tests: which kernels run. Best is the fastest this CPU has; Avx2 leaves out
// the AVX-512 cost recomputation (the road of CPUs with AVX2 only); Portable
// runs the kernels built for any CPU (the road of ARM boards).
enum class KernelSet { Best, Avx2, Portable };
void useKernels(KernelSet set);

// Consistency checks in whole pixels: a left pixel is rejected unless the
// right map at x - d agrees within one pixel; then a right pixel is rejected
// unless the (checked) left map at x + d agrees. Both look only within a
// row, so each row runs both checks in turn.
void consistencyChecks(int16_t* dispL, int16_t* dispR, int width, int height);

}  // namespace sgm
}  // namespace depth
}  // namespace kav
