/*
 * Tests `CompressAlgorithm_ZSTD`, where an image's byte count is width * height * channels *
 * elementSize. Parameterized cases compress generated data, check the zstd frame magic, and
 * require decompress to give back exactly the original bytes. Other tests require a return of 0,
 * with no byte written past the stated capacity, for too-small buffers, damaged or empty input and
 * negative dimensions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "kav/compress_algorithm.h"

namespace kav {
namespace {

// elementSize is bytes per sample. For example, 33 x 17 x 4 x 4 gives 8976 bytes.
struct ZstdCase {
    int width, height, channels, elementSize;
};

void PrintTo(const ZstdCase& c, std::ostream* os) {
    *os << c.width << " x " << c.height << " x " << c.channels << " x " << c.elementSize;
}

class ZstdRoundTrip : public ::testing::TestWithParam<ZstdCase> {};

TEST_P(ZstdRoundTrip, GivesBackTheSameBytes) {
    const ZstdCase c = GetParam();
    const size_t size = size_t(c.width) * c.height * c.channels * c.elementSize;
    std::vector<unsigned char> image(size);
    // A fixed start for the linear congruential generator makes the data identical on every run.
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Half noise, half runs: both the literal and the match paths are used.
        image[i] = (i / 64) % 2 ? static_cast<unsigned char>(state >> 24) : static_cast<unsigned char>(i / 256);
    }
    std::unique_ptr<CompressAlgorithmInterface> codec(new CompressAlgorithm_ZSTD());
    // The size plus 1024 leaves room for a frame that does not shrink.
    std::vector<unsigned char> packed(size + 1024);
    const size_t packedSize =
        codec->compress(image.data(), c.width, c.height, c.channels, c.elementSize, packed.data(), packed.size(), 3);
    ASSERT_GT(packedSize, 0u);
    // A standard zstd frame starts with the magic number 0xFD2FB528 (little-endian).
    const unsigned char magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
    EXPECT_EQ(0, std::memcmp(packed.data(), magic, 4));

    // Pre-filling with 0xAB makes any unwritten byte show up in the comparison.
    std::vector<unsigned char> out(size, 0xAB);
    EXPECT_EQ(size, codec->decompress(out.data(), out.size(), packed.data(), packedSize));
    EXPECT_EQ(image, out);
}

INSTANTIATE_TEST_SUITE_P(Images, ZstdRoundTrip,
                         ::testing::Values(ZstdCase{64, 48, 1, 1}, ZstdCase{64, 48, 3, 1}, ZstdCase{64, 48, 4, 1},
                                           ZstdCase{33, 17, 1, 4}, ZstdCase{33, 17, 4, 4}));

// Errors come back as 0, never as a zstd error code that looks like a huge
// size, and nothing is written past the capacity.
TEST(CompressZstd, TooSmallCapacityFailsWithoutOverrun) {
    std::vector<unsigned char> image(4096);
    // Bytes vary enough that 4096 of them do not compress into the 64 bytes offered below.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7919u >> 3);
    CompressAlgorithm_ZSTD codec;
    // Capacity 64 is passed, and the 16 guard bytes after it must stay 0x5A.
    std::vector<unsigned char> packed(64 + 16, 0x5A);
    EXPECT_EQ(0u, codec.compress(image.data(), 64, 64, 1, 1, packed.data(), 64, 1));
    for (size_t i = 64; i < packed.size(); ++i) ASSERT_EQ(0x5A, packed[i]) << i;

    std::vector<unsigned char> good(8192);
    const size_t goodSize = codec.compress(image.data(), 64, 64, 1, 1, good.data(), good.size(), 1);
    ASSERT_GT(goodSize, 0u);
    std::vector<unsigned char> out(4096 + 16, 0x5A);
    // A capacity of 4095, one byte short of the 4096 the frame decodes to, must fail.
    EXPECT_EQ(0u, codec.decompress(out.data(), 4095, good.data(), goodSize));
    for (size_t i = 4095; i < out.size(); ++i) ASSERT_EQ(0x5A, out[i]) << i;
}

TEST(CompressZstd, DamagedFramesFail) {
    // 3000 equal bytes fill the 100 x 10 x 3 image.
    std::vector<unsigned char> image(3000, 7);
    CompressAlgorithm_ZSTD codec;
    std::vector<unsigned char> packed(4096);
    const size_t packedSize = codec.compress(image.data(), 100, 10, 3, 1, packed.data(), packed.size(), 5);
    ASSERT_GT(packedSize, 4u);
    std::vector<unsigned char> out(3000);
    // Truncated frame.
    EXPECT_EQ(0u, codec.decompress(out.data(), out.size(), packed.data(), packedSize - 3));
    // Wrong magic number.
    std::vector<unsigned char> bad(packed.begin(), packed.begin() + packedSize);
    // Flipping the first byte breaks the magic number.
    bad[0] ^= 0xFF;
    EXPECT_EQ(0u, codec.decompress(out.data(), out.size(), bad.data(), bad.size()));
    // No data at all.
    EXPECT_EQ(0u, codec.decompress(out.data(), out.size(), packed.data(), 0));
}

TEST(CompressZstd, RefusesNegativeDimensions) {
    unsigned char byte = 0, dst[64];
    CompressAlgorithm_ZSTD codec;
    // Negative width.
    EXPECT_EQ(0u, codec.compress(&byte, -1, 4, 1, 1, dst, sizeof(dst), 1));
    // Negative element size.
    EXPECT_EQ(0u, codec.compress(&byte, 4, 4, 1, -4, dst, sizeof(dst), 1));
}

}  // namespace
}  // namespace kav
