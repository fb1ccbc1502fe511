// The seed of kav/ransac_testing.h, read by the RANSAC engine at the start of
// every estimate.
#include "kav/ransac_testing.h"

#include <atomic>

#include "ransac_engine.h"

namespace kav {
namespace {

// Bit 32 marks a seed as set; one word, so an estimate never reads a flag of
// one call with the seed of another.
std::atomic<uint64_t> testSeed{0};
constexpr uint64_t kSeedSet = uint64_t{1} << 32;

}  // namespace

void RansacTesting::seed(uint32_t seed) { testSeed.store(kSeedSet | seed); }
void RansacTesting::unseed() { testSeed.store(0); }

namespace GRANSAC {

SeededDraws seededDraws() {
    const uint64_t v = testSeed.load();
    return SeededDraws{(v & kSeedSet) != 0, static_cast<uint32_t>(v)};
}

}  // namespace GRANSAC
}  // namespace kav
