/*
 * Tests the JPEG codec through `CompressAlgorithm_JPEG::compress` and both `decompress` overloads.
 * Synthetic gradients are round-tripped and held to a mean absolute error bound. Each encoded
 * stream's headers are walked up to the first scan to check the frame type, component count and
 * sampling. Further tests check B, G, R byte order, the row stride of four-channel input,
 * too-small buffers, damaged streams and impossible sizes. Every failure shows as a return of 0,
 * and several tests also capture stderr to match the logged message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "kav/compress_algorithm.h"

namespace kav {
namespace {

// Smooth colour gradients: JPEG's loss on them is small and predictable.
std::vector<unsigned char> gradient(int width, int height, int channels) {
    // The size is multiplied in `size_t`, so a large image does not overflow `int` first.
    std::vector<unsigned char> image(size_t(width) * height * channels);
    // Each sample is 30 + x * (c + 1) / 2 + y * (4 - c) / 2, using integer division. For example,
    // x 10, y 4, c 0 gives 30 + 5 + 8 = 43. The largest value in the 96 x 40 round trip is at x
    // 95, y 39, c 3: 30 + 190 + 19 = 239, so no sample wraps.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                image[(size_t(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(30 + x * (c + 1) / 2 + y * (4 - c) / 2);
    return image;
}

// Marker segments of a JPEG stream up to the first scan.
struct JpegMarkers {
    // Set when a start-of-frame segment with marker 0xC0 is met.
    bool baselineFrame = false;     // SOF0
    bool otherFrame = false;        // any other SOFn
    int components = 0;
    // High nibble is the horizontal factor, low nibble the vertical one.
    std::vector<int> samplingFactors;  // one byte per component, 0x11 = 1 x 1
};

// Walks from offset 2, just past the FF D8 start marker. Each segment is 0xFF, a marker byte, then
// a big-endian length that counts the length bytes but not the marker. The walk stops at the
// start-of-scan marker, when fewer than 4 bytes remain, or at a byte that is not 0xFF.
JpegMarkers scanMarkers(const std::vector<unsigned char>& jpeg) {
    JpegMarkers m;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const int marker = jpeg[i + 1];
        // For example, length bytes 0x00 0x11 give 17, so the next segment starts at i + 2 + 17.
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // The 0xC0 to 0xCF range holds the frame headers except 0xC4 (Huffman tables), 0xC8 and
        // 0xCC (arithmetic conditioning).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (marker == 0xC0)
                m.baselineFrame = true;
            else
                m.otherFrame = true;
            // In a frame header, byte i + 9 is the component count, after precision, height and
            // width. Each component then takes 3 bytes (id, sampling, table), so component c's
            // sampling byte is at i + 11 + 3c.
            m.components = jpeg[i + 9];
            for (int c = 0; c < m.components; ++c) m.samplingFactors.push_back(jpeg[i + 11 + 3 * c]);
        }
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return m;
}

// `channels` is what compress is given, `decodedChannels` what decompress must report.
// `maxMeanError` bounds the mean absolute difference per compared sample.
struct JpegCase {
    int channels;
    int quality;
    int decodedChannels;
    double maxMeanError;
};

// Google Test uses this to name a parameter in test output, instead of dumping its bytes.
void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.channels << " channels, quality " << c.quality;
}

class JpegRoundTrip : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegRoundTrip, DecodesWithinTolerance) {
    const JpegCase c = GetParam();
    const int width = 96, height = 40;
    const std::vector<unsigned char> image = gradient(width, height, c.channels);
    std::unique_ptr<CompressAlgorithmInterface> codec(new CompressAlgorithm_JPEG());
    // Twice the raw size plus 4096 leaves room for headers and tables even when compression gains
    // nothing.
    std::vector<unsigned char> packed(image.size() * 2 + 4096);
    const size_t packedSize =
        codec->compress(image.data(), width, height, c.channels, 1, packed.data(), packed.size(), c.quality);
    ASSERT_GT(packedSize, 0u);
    packed.resize(packedSize);
    EXPECT_EQ(0xFF, packed[0]);
    EXPECT_EQ(0xD8, packed[1]);
    // The stream must end with the FF D9 end-of-image marker, so the last byte is 0xD9.
    EXPECT_EQ(0xD9, packed[packedSize - 1]);

    // Baseline, and no component subsampled (4:4:4).
    const JpegMarkers markers = scanMarkers(packed);
    EXPECT_TRUE(markers.baselineFrame);
    EXPECT_FALSE(markers.otherFrame);
    EXPECT_EQ(c.decodedChannels, markers.components);
    for (int f : markers.samplingFactors) EXPECT_EQ(0x11, f);

    std::vector<unsigned char> out(size_t(width) * height * c.decodedChannels);
    int w = 0, h = 0, ch = 0;
    CompressAlgorithm_JPEG jpeg;
    // The header-reporting overload returns the bytes written, which must be exactly width *
    // height * decodedChannels.
    ASSERT_EQ(out.size(), jpeg.decompress(out.data(), out.size(), &w, &h, &ch, packed.data(), packed.size()));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(c.decodedChannels, ch);

    // For four-channel input only the first three bytes of each source pixel are compared, since
    // output pixels are 3 bytes. The mean is then over 96 * 40 * 3 = 11520 samples.
    double error = 0;
    for (int p = 0; p < width * height; ++p)
        for (int k = 0; k < c.decodedChannels; ++k)
            error += std::abs(int(out[size_t(p) * c.decodedChannels + k]) - int(image[size_t(p) * c.channels + k]));
    EXPECT_LE(error / (double(width) * height * c.decodedChannels), c.maxMeanError);
}

// A 4-channel B, G, R, A frame comes back as B, G, R: alpha is not stored.
INSTANTIATE_TEST_SUITE_P(Frames, JpegRoundTrip,
                         ::testing::Values(JpegCase{1, 80, 1, 2.0}, JpegCase{3, 80, 3, 3.0}, JpegCase{4, 80, 3, 3.0},
                                           JpegCase{1, 100, 1, 1.0}, JpegCase{3, 100, 3, 1.5},
                                           JpegCase{4, 100, 3, 1.5}));

// Byte order is B, G, R on both sides: pure blue must not come back red.
TEST(CompressJpeg, BlueStaysBlue) {
    const int width = 32, height = 16;
    for (int channels : {3, 4}) {
        std::vector<unsigned char> image(size_t(width) * height * channels, 0);
        for (int p = 0; p < width * height; ++p) {
            // Only the first byte, B, is set. For four channels the fourth, alpha, is also 255,
            // and G and R stay 0.
            image[size_t(p) * channels + 0] = 255;  // B
            if (channels == 4) image[size_t(p) * channels + 3] = 255;
        }
        CompressAlgorithm_JPEG codec;
        std::vector<unsigned char> packed(16384);
        const size_t packedSize = codec.compress(image.data(), width, height, channels, 1, packed.data(),
                                                 packed.size(), 90);
        ASSERT_GT(packedSize, 0u);
        std::vector<unsigned char> out(size_t(width) * height * 3);
        // The short overload reports no header fields. Output is 3 bytes per pixel for both
        // inputs.
        ASSERT_EQ(out.size(), codec.decompress(out.data(), out.size(), packed.data(), packedSize));
        for (int p = 0; p < width * height; ++p) {
            // The 245 and 10 limits leave room for the loss at quality 90.
            ASSERT_GE(out[size_t(p) * 3 + 0], 245) << p;
            ASSERT_LE(out[size_t(p) * 3 + 1], 10) << p;
            ASSERT_LE(out[size_t(p) * 3 + 2], 10) << p;
        }
    }
}

TEST(CompressJpeg, FourChannelRowsAreWidthTimesFourBytes) {
    // The left half dark, the right half bright: a wrong row stride would
    // shear the edge across rows.
    const int width = 640, height = 8;
    std::vector<unsigned char> image(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) image[(size_t(y) * width + x) * 4 + c] = x < width / 2 ? 20 : 220;
    CompressAlgorithm_JPEG codec;
    std::vector<unsigned char> packed(image.size());
    const size_t packedSize = codec.compress(image.data(), width, height, 4, 1, packed.data(), packed.size(), 95);
    ASSERT_GT(packedSize, 0u);
    std::vector<unsigned char> out(size_t(width) * height * 3);
    ASSERT_EQ(size_t(width) * height * 3, codec.decompress(out.data(), out.size(), packed.data(), packedSize));
    for (int y = 0; y < height; ++y) {
        // Columns 100 and 540 lie 220 pixels either side of the edge at 320, away from its
        // ringing. Only channel 0 is read.
        EXPECT_NEAR(out[(size_t(y) * width + 100) * 3], 20, 6) << y;
        EXPECT_NEAR(out[(size_t(y) * width + 540) * 3], 220, 6) << y;
    }
}

// Two channels are logged as unsupported, yet compress still produces a two-component stream, and
// decoding reports 2 channels.
TEST(CompressJpeg, TwoChannelsAreStoredAsTwoComponents) {
    const std::vector<unsigned char> image = gradient(16, 16, 2);
    CompressAlgorithm_JPEG codec;
    std::vector<unsigned char> packed(8192);
    ::testing::internal::CaptureStderr();
    const size_t packedSize = codec.compress(image.data(), 16, 16, 2, 1, packed.data(), packed.size(), 90);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("do not support channels: 2\n"));
    ASSERT_GT(packedSize, 0u);
    packed.resize(packedSize);
    EXPECT_EQ(2, scanMarkers(packed).components);
    std::vector<unsigned char> out(16 * 16 * 2);
    int w = 0, h = 0, ch = 0;
    ::testing::internal::CaptureStderr();
    // The decoder's stderr output is captured only to keep it out of the test log.
    EXPECT_EQ(out.size(), codec.decompress(out.data(), out.size(), &w, &h, &ch, packed.data(), packed.size()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(2, ch);
}

// Capacities are checked both ways and nothing is written past them.
TEST(CompressJpeg, TooSmallBuffersFailWithoutOverrun) {
    const int width = 64, height = 64;
    const std::vector<unsigned char> image = gradient(width, height, 3);
    CompressAlgorithm_JPEG codec;
    // Only 100 bytes are offered as capacity. The 32 trailing guard bytes of 0x5A must survive the
    // failed compress.
    std::vector<unsigned char> packed(100 + 32, 0x5A);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0u, codec.compress(image.data(), width, height, 3, 1, packed.data(), 100, 90));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("jpeg compress failed"));
    for (size_t i = 100; i < packed.size(); ++i) ASSERT_EQ(0x5A, packed[i]) << i;

    packed.assign(image.size() * 2, 0);
    const size_t packedSize = codec.compress(image.data(), width, height, 3, 1, packed.data(), packed.size(), 90);
    ASSERT_GT(packedSize, 0u);
    // need is 64 * 64 * 3 = 12288 bytes. One byte less is offered below.
    const size_t need = image.size();
    std::vector<unsigned char> out(need + 32, 0x5A);
    int w = 0, h = 0, ch = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0u, codec.decompress(out.data(), need - 1, &w, &h, &ch, packed.data(), packedSize));
    ::testing::internal::GetCapturedStderr();
    // The whole buffer is checked, not just the tail, so a failing decompress writes no pixel at
    // all.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0x5A, out[i]) << i;
    // The header is still reported, so a caller can size its buffer.
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(3, ch);
}

// A damaged frame is a failure the caller sees, not the end of the process.
TEST(CompressJpeg, DamagedFramesFail) {
    const int width = 48, height = 32;
    const std::vector<unsigned char> image = gradient(width, height, 3);
    CompressAlgorithm_JPEG codec;
    std::vector<unsigned char> packed(image.size() * 2);
    const size_t packedSize = codec.compress(image.data(), width, height, 3, 1, packed.data(), packed.size(), 90);
    // More than 200 bytes means the cut at half the size falls after the 20-byte cut.
    ASSERT_GT(packedSize, 200u);
    packed.resize(packedSize);

    std::vector<std::vector<unsigned char>> damaged;
    damaged.emplace_back(packed.begin(), packed.begin() + packedSize / 2);  // truncated in the scan
    damaged.emplace_back(packed.begin(), packed.begin() + 20);              // truncated in the header
    // Zeros of the same length as the valid stream.
    damaged.emplace_back(packed.size(), 0);                                  // zeros
    std::vector<unsigned char> noSof = packed;
    // Each FF C0 pair is rewritten to FF C3, turning the baseline frame header into a lossless
    // one.
    for (size_t i = 2; i + 1 < noSof.size(); ++i)
        if (noSof[i] == 0xFF && noSof[i + 1] == 0xC0) noSof[i + 1] = 0xC3;  // lossless frame: unsupported here
    damaged.push_back(noSof);

    std::vector<unsigned char> out(image.size());
    // k is printed with each failure to tell which damaged stream caused it.
    for (size_t k = 0; k < damaged.size(); ++k) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(0u, codec.decompress(out.data(), out.size(), damaged[k].data(), damaged[k].size())) << k;
        EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("jpeg decompress failed")) << k;
    }
    // Zero-length input also returns 0.
    EXPECT_EQ(0u, codec.decompress(out.data(), out.size(), packed.data(), 0));
}

TEST(CompressJpeg, RefusesImpossibleImages) {
    unsigned char pixel[4] = {1, 2, 3, 4}, dst[1024];
    CompressAlgorithm_JPEG codec;
    ::testing::internal::CaptureStderr();
    // Width 0.
    EXPECT_EQ(0u, codec.compress(pixel, 0, 1, 3, 1, dst, sizeof(dst), 90));
    // Zero channels.
    EXPECT_EQ(0u, codec.compress(pixel, 1, 1, 0, 1, dst, sizeof(dst), 90));
    EXPECT_EQ(0u, codec.compress(pixel, 70000, 1, 1, 1, dst, sizeof(dst), 90));  // beyond JPEG's 65500
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace kav
