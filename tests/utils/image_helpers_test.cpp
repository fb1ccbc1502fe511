/*
 * Tests the `Utils` pixel routines. Covered are range normalization to bytes and to floats,
 * including clamping, NaN and degenerate ranges. Also covered are the packers that put XYZ and a
 * colour into four floats, the fourth carrying colour bytes, and the matching unpackers. The rest
 * checks dropping non-finite values, serial and parallel byte sums and averages, including
 * wraparound and stepped sums, window copies, and channel extraction, insertion and scaling.
 * `bitsOf` and `bytesOf` expose a float's raw representation for byte-level checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "kav/utils.h"

namespace kav {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `memcpy` reads the bits without breaking strict aliasing.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Bytes in host memory order, the same order the packers place colour bytes in.
std::vector<unsigned char> bytesOf(float f) {
    std::vector<unsigned char> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

// With input range [0, 10] and output [0, 255], a value maps to v * 25.5, truncated. 5 gives
// 127.5, so 127, and 9.99 gives 254.745, so 254. Values above the range give 255, and values below
// it, and NaN, give 0.
TEST(Normalize8u, MapsClampsAndTruncates) {
    const struct {
        float in;
        unsigned char out;
    } cases[] = {
        {5.0f, 127},  // 127.5 truncated
        {0.0f, 0},     {10.0f, 255},  // the ends map exactly
        {9.99f, 254},  {kInf, 255}, {-1.0f, 0}, {-kInf, 0}, {kNaN, 0},
    };
    for (const auto& c : cases) {
        // Pre-filled so an unwritten output does not pass for a 0 result.
        unsigned char out = 77;
        Utils::normalize_32fc1_8uc1(&c.in, &out, 1, 1, 0.0f, 10.0f, 0, 255);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Normalize8u, InvertedOutputRange) {
    const float in[3] = {0.0f, 10.0f, 20.0f};
    unsigned char out[3];
    // The range minimum maps to minOut 255 and the maximum to maxOut 0.
    Utils::normalize_32fc1_8uc1(in, out, 3, 1, 0.0f, 10.0f, 255, 0);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);  // above the range: maxOut
}

TEST(Normalize8u, UnitRangeMapsOneOntoTheTop) {
    // Confidence views: 1.0 in [0, 1] must give 255, not 254.
    const float in[3] = {0.0f, 0.5f, 1.0f};
    unsigned char out[3];
    Utils::normalize_32fc1_8uc1(in, out, 3, 1, 0.0f, 1.0f, 0, 255);
    // 0.5 gives 127.5, which truncates to 127.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3), (std::vector<unsigned char>{0, 127, 255}));
}

TEST(NormalizeFloat, MapsClampsAndKeepsNaN) {
    const float in[5] = {10.0f, 20.0f, 5.0f, -3.0f, kNaN};
    float out[5];
    // 10 and the clamped 20 map to 1, 5 maps to 0.5, and -3 clamps to 0. Unlike the byte version,
    // NaN stays NaN.
    Utils::normalize_32fc1(in, out, 5, 1, 0.0f, 10.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);
    EXPECT_TRUE(std::isnan(out[4]));
}

TEST(Normalize, EmptyRangesHaveDefinedResults) {
    const float in[4] = {3.0f, 2.0f, 4.0f, kNaN};
    unsigned char bytes[4];
    float floats[4];
    // Every value equal (an empty frame's histogram): in range maps to 0, no 0 / 0.
    Utils::normalize_32fc1_8uc1(in, bytes, 4, 1, 3.0f, 3.0f, 10, 200);
    // With min equal to max, the in-range 3 gives 0, not minOut 10. 2, below, gives minOut 10, 4,
    // above, gives maxOut 200, and NaN gives 0.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0, 10, 200, 0}));
    Utils::normalize_32fc1(in, floats, 4, 1, 3.0f, 3.0f, 0.0f, 1.0f);
    EXPECT_EQ(floats[0], 0.0f);
    // In this degenerate range NaN becomes 0, whereas in a normal range it stays NaN.
    EXPECT_EQ(floats[3], 0.0f);
    // An empty output range maps everything to minOut.
    Utils::normalize_32fc1_8uc1(in, bytes, 4, 1, 0.0f, 10.0f, 7, 7);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{7, 7, 7, 7}));
}

TEST(Normalize, HeightZeroTouchesNothing) {
    const float in[1] = {5.0f};
    unsigned char out[1] = {42};
    // Height 0 means no rows are processed, so out keeps its 42.
    Utils::normalize_32fc1_8uc1(in, out, 1, 0, 0.0f, 10.0f, 0, 255);
    EXPECT_EQ(out[0], 42);
}

// The ten packers on one valid point (B 10, G 20, R 30, A 255) and one with Z = +inf.
TEST(PointPacking, ColourBytesFollowTheNameAndAlphaIsZero) {
    using Packer = void (*)(const float*, const unsigned char*, float*, int32_t, int32_t);
    const struct {
        const char* name;
        Packer pack;
        int inChannels;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"gray_xyzbgra", Utils::addChannel_xyz_gray_xyzbgra, 1, {10, 10, 10, 0}},
        {"gray_xyzabgr", Utils::addChannel_xyz_gray_xyzabgr, 1, {0, 10, 10, 10}},
        {"bgr_xyzbgra", Utils::addChannel_xyz_bgr_xyzbgra, 3, {10, 20, 30, 0}},
        {"bgra_xyzbgra", Utils::addChannel_xyz_bgra_xyzbgra, 4, {10, 20, 30, 0}},
        {"bgr_xyzrgba", Utils::addChannel_xyz_bgr_xyzrgba, 3, {30, 20, 10, 0}},
        {"bgra_xyzrgba", Utils::addChannel_xyz_bgra_xyzrgba, 4, {30, 20, 10, 0}},
        {"bgr_xyzabgr", Utils::addChannel_xyz_bgr_xyzabgr, 3, {0, 10, 20, 30}},
        {"bgra_xyzabgr", Utils::addChannel_xyz_bgra_xyzabgr, 4, {0, 10, 20, 30}},
        {"bgr_xyzargb", Utils::addChannel_xyz_bgr_xyzargb, 3, {0, 30, 20, 10}},
        {"bgra_xyzargb", Utils::addChannel_xyz_bgra_xyzargb, 4, {0, 30, 20, 10}},
    };
    // Three points: a finite one, one with Z +inf and one with Z NaN.
    const float xyz[9] = {1.0f, 2.0f, 1000.0f, 4.0f, 5.0f, kInf, 7.0f, 8.0f, kNaN};
    for (const auto& c : cases) {
        // Pixel colours: (10, 20, 30, 255) for every pixel in the input's channel count.
        std::vector<unsigned char> colour;
        // Each of the 3 pixels takes the first inChannels bytes of B 10, G 20, R 30, A 255.
        for (int p = 0; p < 3; ++p) {
            const unsigned char bgra[4] = {10, 20, 30, 255};
            colour.insert(colour.end(), bgra, bgra + c.inChannels);
        }
        float out[12];
        // Arguments are width 3 and height 1.
        c.pack(xyz, colour.data(), out, 3, 1);
        EXPECT_EQ(out[0], 1.0f) << c.name;
        EXPECT_EQ(out[2], 1000.0f) << c.name;
        // The fourth float of the valid point holds the colour bytes, and alpha comes out 0
        // although the input alpha is 255.
        EXPECT_EQ(bytesOf(out[3]), c.bytes) << c.name;
        EXPECT_EQ(out[6], kInf) << c.name;
        // For a point with a non-finite Z, the colour float is +inf (bits 0x7F800000) instead of
        // packed colour.
        EXPECT_EQ(bitsOf(out[7]), 0x7F800000u) << c.name;
        EXPECT_TRUE(std::isnan(out[10])) << c.name;
        EXPECT_EQ(bitsOf(out[11]), 0x7F800000u) << c.name;
    }
}

// The colour float holds bytes 10, 20, 30, 40.
TEST(PointUnpacking, ByteOrderOfBothLayouts) {
    float packed[4] = {1.0f, 2.0f, 3.0f, 0.0f};
    const unsigned char bgra[4] = {10, 20, 30, 40};
    std::memcpy(&packed[3], bgra, 4);

    float xyz[3];
    unsigned char rgba[4];
    Utils::getChannel_xyzbgra_xyz_rgba(packed, xyz, rgba, 1, 1);
    EXPECT_EQ(xyz[2], 3.0f);
    // Read as B, G, R, A, the bytes come out in R, G, B, A order.
    EXPECT_EQ(std::vector<unsigned char>(rgba, rgba + 4), (std::vector<unsigned char>{30, 20, 10, 40}));

    unsigned char rgb[3];
    Utils::getChannel_xyzabgr_xyz_rgb(packed, xyz, rgb, 1, 1);  // read as a, b, g, r
    // With the same bytes read as A 10, B 20, G 30, R 40, the RGB result is 40, 30, 20.
    EXPECT_EQ(std::vector<unsigned char>(rgb, rgb + 3), (std::vector<unsigned char>{40, 30, 20}));
}

TEST(PointUnpacking, MarkerPixelIsUnpackedAsItsBytes) {
    const float packed[4] = {0.0f, 0.0f, kInf, kInf};  // 0x7F800000: bytes 00 00 80 7F
    float xyz[3];
    unsigned char rgba[4];
    Utils::getChannel_xyzbgra_xyz_rgba(packed, xyz, rgba, 1, 1);
    // No special case: read as B 0, G 0, R 0x80, A 0x7F, giving RGBA 128, 0, 0, 127.
    EXPECT_EQ(std::vector<unsigned char>(rgba, rgba + 4), (std::vector<unsigned char>{128, 0, 0, 127}));
}

TEST(RemoveInfinity, KeepsFiniteValuesInOrder) {
    const float in[6] = {1.0f, kInf, kNaN, -2.0f, -kInf, std::numeric_limits<float>::max()};
    float out[6] = {};
    // The count of kept values is returned. +inf, NaN and -inf are dropped, while the largest
    // finite float is kept.
    EXPECT_EQ(Utils::remove_infinity_32f(in, out, 6), 3);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[2], std::numeric_limits<float>::max());
}

TEST(Sums, WrapModulo2To32) {
    std::vector<unsigned char> ones(size_t{1} << 25, 255);
    // 255 * 2^24 = 4278190080 still fits. 255 * 2^25 = 8556380160, minus 2^32, gives 4261412864.
    EXPECT_EQ(Utils::sum_8u(ones.data(), 1u << 24), 4278190080u);
    EXPECT_EQ(Utils::sum_8u(ones.data(), 1u << 25), 4261412864u);
    EXPECT_EQ(Utils::sum_parallel_8u(ones.data(), 1u << 25), 4261412864u);
}

TEST(Sums, ParallelVersionsAgreeWithSerialOnes) {
    // The fixed seed makes the data repeatable.
    std::mt19937 rng(7);
    std::vector<unsigned char> data(1000003);  // not a multiple of any thread count
    for (auto& v : data) v = static_cast<unsigned char>(rng());
    const uint32_t n = static_cast<uint32_t>(data.size());
    EXPECT_EQ(Utils::sum_parallel_8u(data.data(), n), Utils::sum_8u(data.data(), n));
    // The tolerance allows the parallel average to differ from the serial one by rounding.
    EXPECT_NEAR(Utils::average_parallel_8u(data.data(), n), Utils::average_8u(data.data(), n), 0.01f);
    EXPECT_EQ(Utils::sum_parallel_8u(data.data(), 0), 0u);
    // A single byte sums to itself.
    EXPECT_EQ(Utils::sum_parallel_8u(data.data(), 1), data[0]);
}

TEST(Sums, AverageOfNothingIsNaN) {
    const unsigned char b = 9;
    // An empty input gives NaN rather than a number.
    EXPECT_TRUE(std::isnan(Utils::average_8u(&b, 0)));
    EXPECT_TRUE(std::isnan(Utils::average_parallel_8u(&b, 0)));
}

TEST(SteppedSums, AverageDividesByTheBytesVisited) {
    unsigned char data[10];
    std::iota(data, data + 10, 0);
    // Step 3 over 0 to 9 visits indices 0, 3, 6 and 9.
    EXPECT_EQ(Utils::sum_step_8u(data, 10, 3), 0u + 3 + 6 + 9);
    EXPECT_FLOAT_EQ(Utils::average_step_8u(data, 10, 3), 18.0f / 4.0f);  // four bytes visited
    // With n 9, indices 0, 3 and 6 are visited, summing to 9.
    EXPECT_FLOAT_EQ(Utils::average_step_8u(data, 9, 3), 9.0f / 3.0f);
    EXPECT_FLOAT_EQ(Utils::average_step_8u(data + 7, 2, 5), 7.0f);  // n < step: one byte
    EXPECT_EQ(Utils::sum_step_8u(data, 10, 0), 0u);               // step 0 visits nothing
    EXPECT_TRUE(std::isnan(Utils::average_step_8u(data, 10, 0)));
}

TEST(WindowCopy, CopiesTheRequestedRows) {
    // 8 x 4 image of 4 channels; element value = pixel index * 4 + channel.
    std::vector<unsigned char> src(8 * 4 * 4);
    std::iota(src.begin(), src.end(), 0);
    std::vector<unsigned char> dst(3 * 2 * 4, 0xEE);
    // Arguments are source width 8, height 4, window origin x 2, y 1, and window size 3 x 2, as
    // the check below reads them.
    Utils::getPart_8uc4(src.data(), dst.data(), 8, 4, 2, 1, 3, 2);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(dst[(r * 3 + x) * 4 + c], src[((1 + r) * 8 + 2 + x) * 4 + c]);

    std::vector<float> fsrc(5 * 3 * 3);
    std::iota(fsrc.begin(), fsrc.end(), 0.0f);
    std::vector<float> fdst(2 * 2 * 3);
    // For a 5 x 3, 3-channel source, the 2 x 2 window at (3, 1) runs from pixel (3, 1) channel 0
    // to pixel (4, 2) channel 2.
    Utils::getPart_32fc3(fsrc.data(), fdst.data(), 5, 3, 3, 1, 2, 2);
    EXPECT_EQ(fdst[0], fsrc[(1 * 5 + 3) * 3]);
    EXPECT_EQ(fdst.back(), fsrc[(2 * 5 + 4) * 3 + 2]);
}

TEST(Channels, ExtractInsertAndScale) {
    const float src[6] = {1, 2, 3, 4, 5, 6};  // two 3-channel pixels
    float one[2];
    // Width 2, height 1, 3 channels in, channel index 1 taken.
    Utils::getChannel_32f(src, one, 2, 1, 3, 1);
    EXPECT_EQ(one[0], 2.0f);
    EXPECT_EQ(one[1], 5.0f);

    float four[8];
    // Three channels widened to four, with -1 filling the new channel.
    Utils::addChannel_32f(src, four, 2, 1, 3, 4, -1.0f);
    EXPECT_EQ(std::vector<float>(four, four + 8), (std::vector<float>{1, 2, 3, -1, 4, 5, 6, -1}));

    float data[3] = {1.0f, -2.0f, kInf};
    // Scaling by 0.5 leaves infinity unchanged.
    Utils::multiple_self_32fc1(data, 0.5f, 3, 1);
    EXPECT_EQ(data[0], 0.5f);
    EXPECT_EQ(data[1], -1.0f);
    EXPECT_EQ(data[2], kInf);
}

}  // namespace
}  // namespace kav
