// Point-cloud packing and unpacking for every colour and layout, checked
// against byte orders spelled by the member names, and the compaction of
// finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"

namespace {

using kav::CudaFunctions;
using testing_gpu::DeviceBuffer;

// Every test in this file runs under the EmulatedGpu fixture; the class adds nothing of its own.
class PointCloud : public testing_gpu::EmulatedGpu {};

const float kInf = std::numeric_limits<float>::infinity();
// Points with a NaN or infinite z count as invalid in the packing tests.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

using Packer = void (*)(const float*, const unsigned char*, float*, int, int);
using Unpacker = void (*)(const float*, float*, unsigned char*, int, int);

// One packer under test, with the two letter strings that also make up its member name.
struct PackCase {
    const char* colour;  // byte order of the source colour image
    const char* layout;  // byte order of the fourth float, after "xyz"
    Packer fn;
};

// For example, PACK(bgr, rgba) names CudaFunctions::addChannel_xyz_bgr_xyzrgba with the strings
// "bgr" and "rgba".
#define PACK(C, L) PackCase{#C, #L, CudaFunctions::addChannel_xyz_##C##_xyz##L}
#define PACKS(L) PACK(gray, L), PACK(bgr, L), PACK(bgra, L), PACK(rgb, L), PACK(rgba, L)
// Four layouts times five colours: twenty packers.
const PackCase kPackers[] = {PACKS(argb), PACKS(rgba), PACKS(abgr), PACKS(bgra)};
#undef PACKS
#undef PACK

// Expected bytes of the fourth float: each layout letter takes the source
// byte of the same letter ('a' is 0; a grey source gives g for r, g and b).
std::vector<unsigned char> expectedBytes(const std::string& colour, const std::string& layout,
                                         const unsigned char* pixel) {
    // For colour "bgr", layout "rgba" and pixel {10, 20, 30}: r is found at index 2 and gives 30,
    // g gives 20, b gives 10, and a gives 0, so the result is {30, 20, 10, 0}. The alpha byte is 0
    // even when the source has an alpha channel.
    std::vector<unsigned char> bytes;
    for (char letter : layout) {
        if (letter == 'a')
            bytes.push_back(0);
        else if (colour == "gray")
            bytes.push_back(pixel[0]);
        else
            bytes.push_back(pixel[colour.find(letter)]);
    }
    return bytes;
}

TEST_F(PointCloud, EveryPackerWritesTheBytesItsLayoutNames) {
    const int n = 4;
    // Four points: (1, 2, 3), (-4, 5.5, 6), (7, 8, inf) and (0, 0, NaN); the last two have a
    // non-finite z.
    const std::vector<float> xyz = {1, 2, 3, -4, 5.5f, 6, 7, 8, kInf, 0, 0, kNaN};
    // Sixteen bytes cover four pixels at four channels; sources with fewer channels read only the
    // first 4 * channels bytes.
    const std::vector<unsigned char> colour = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    DeviceBuffer<float> in(xyz), out(4 * n);
    DeviceBuffer<unsigned char> col(colour);
    for (const PackCase& c : kPackers) {
        // The channel count is the length of the colour name, so "bgr" gives 3 and "rgba" gives 4,
        // except grey, which has 1.
        const int channels = std::string(c.colour) == "gray" ? 1 : int(std::strlen(c.colour));
        c.fn(in, col, out, n, 1);
        const std::vector<float> got = out.download();
        for (int i = 0; i < n; ++i) {
            // The coordinates are compared bit for bit with memcmp, so the copied infinity and NaN
            // must match exactly, which == could not check for NaN.
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(std::memcmp(&got[4 * i + k], &xyz[3 * i + k], 4) == 0) << c.colour << " " << c.layout;
            // An invalid point carries +infinity in the fourth float instead of colour bytes.
            if (!std::isfinite(xyz[3 * i + 2])) {
                EXPECT_EQ(got[4 * i + 3], kInf) << c.colour << " " << c.layout << " point " << i;
                continue;
            }
            unsigned char bytes[4];
            std::memcpy(bytes, &got[4 * i + 3], 4);
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4),
                      expectedBytes(c.colour, c.layout, &colour[i * channels]))
                << c.colour << " " << c.layout << " point " << i;
        }
    }
}

TEST_F(PointCloud, WorkedPackingExamples) {
    DeviceBuffer<float> xyz(std::vector<float>{1, 2, 3}), packed(4);
    DeviceBuffer<unsigned char> bgr(std::vector<unsigned char>{10, 20, 30});
    CudaFunctions::addChannel_xyz_bgr_xyzrgba(xyz, bgr, packed, 1, 1);
    std::vector<float> p = packed.download();
    unsigned char bytes[4];
    std::memcpy(bytes, &p[3], 4);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{30, 20, 10, 0}));

    DeviceBuffer<float> back(3);
    DeviceBuffer<unsigned char> colour(4);
    // A bgr output has three bytes per point, so only the first three bytes of the four-byte
    // buffer are compared.
    CudaFunctions::getChannel_xyzrgba_xyz_bgr(packed, back, colour, 1, 1);
    EXPECT_EQ(back.download(), (std::vector<float>{1, 2, 3}));
    std::vector<unsigned char> c = colour.download();
    EXPECT_EQ(std::vector<unsigned char>(c.begin(), c.begin() + 3), (std::vector<unsigned char>{10, 20, 30}));
    // An rgba output gives back the stored bytes in the same order, including the zero alpha.
    CudaFunctions::getChannel_xyzrgba_xyz_rgba(packed, back, colour, 1, 1);
    EXPECT_EQ(colour.download(), (std::vector<unsigned char>{30, 20, 10, 0}));

    DeviceBuffer<unsigned char> grey(std::vector<unsigned char>{77});
    // A grey pixel fills r, g and b with its one value, and the leading alpha byte is 0.
    CudaFunctions::addChannel_xyz_gray_xyzargb(xyz, grey, packed, 1, 1);
    p = packed.download();
    std::memcpy(bytes, &p[3], 4);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0, 77, 77, 77}));
}

struct UnpackCase {
    const char* layout;
    const char* colour;
    Unpacker fn;
};

// For example, UNPACK(rgba, bgr) names CudaFunctions::getChannel_xyzrgba_xyz_bgr.
#define UNPACK(L, C) UnpackCase{#L, #C, CudaFunctions::getChannel_xyz##L##_xyz_##C}
#define UNPACKS(L) UNPACK(L, bgr), UNPACK(L, bgra), UNPACK(L, rgb), UNPACK(L, rgba)
// Four layouts times four output orders: sixteen unpackers.
const UnpackCase kUnpackers[] = {UNPACKS(argb), UNPACKS(rgba), UNPACKS(abgr), UNPACKS(bgra)};
#undef UNPACKS
#undef UNPACK

TEST_F(PointCloud, EveryUnpackerWritesTheColourInItsOutputOrder) {
    // Packed bytes 11, 22, 33, 44 in the fourth float; an invalid point too.
    std::vector<float> packed = {1, 2, 3, 0, 4, 5, 6, kInf};
    const unsigned char stored[4] = {11, 22, 33, 44};
    // The four bytes are copied into the fourth float's bit pattern, so the test sets the bytes
    // directly instead of choosing a float value.
    std::memcpy(&packed[3], stored, 4);
    DeviceBuffer<float> in(packed), xyz(6);
    DeviceBuffer<unsigned char> colour(8);
    for (const UnpackCase& c : kUnpackers) {
        const std::string layout = c.layout, out = c.colour;
        c.fn(in, xyz, colour, 2, 1);
        // Unpacking keeps the three coordinates of each point and drops the fourth float.
        EXPECT_EQ(xyz.download(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        const std::vector<unsigned char> got = colour.download();
        for (int point = 0; point < 2; ++point) {
            unsigned char bytes[4];
            std::memcpy(bytes, &packed[4 * point + 3], 4);
            for (size_t k = 0; k < out.size(); ++k)  // each output letter from the same layout letter
                EXPECT_EQ(got[point * out.size() + k], bytes[layout.find(out[k])])
                    << layout << " -> " << out << " point " << point << " byte " << k;
        }
    }
}

TEST_F(PointCloud, RemoveInfinityKeepsFiniteValuesInOrder) {
    DeviceBuffer<float> in(std::vector<float>{1, kInf, 2, kNaN, -kInf, 3}), out(6, -9.0f);
    // The finite values 1, 2 and 3 are packed to the front in their original order, the return
    // value is their count, and the last three slots keep -9.
    EXPECT_EQ(CudaFunctions::remove_infinity_32f(in, out, 6), 3);
    EXPECT_EQ(out.download(), (std::vector<float>{1, 2, 3, -9, -9, -9}));

    DeviceBuffer<float> none(std::vector<float>{kInf, -kInf, kNaN}), untouched(3, 5.0f);
    // With no finite value the call returns 0 and leaves every output slot unchanged.
    EXPECT_EQ(CudaFunctions::remove_infinity_32f(none, untouched, 3), 0);
    EXPECT_EQ(untouched.download(), std::vector<float>(3, 5.0f));
    // A length of 0 returns 0.
    EXPECT_EQ(CudaFunctions::remove_infinity_32f(none, untouched, 0), 0);
}

}  // namespace
