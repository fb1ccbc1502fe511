// Byte layouts of the .kav blocks and the conversion of stored headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kav/kav_format.h"
#include "kav_test_support.h"
#include "package_generator.h"

using namespace kav;
using namespace kav::tovi;
using namespace kavtest;

namespace {

// Writes the 25 floats through a pointer from left_fx, which treats the fields as laid out one
// after another; the distinct values 10 to 34 make any swapped or shifted field show up in a
// comparison.
StereoParameters numbered_parameters() {
    StereoParameters p;
    float* f = &p.left_fx;
    for (int i = 0; i < 25; ++i) f[i] = 10.0f + float(i);  // left_fx = 10 ... unit = 34
    return p;
}

// Field of StereoParameters (index in its 25 floats) -> offset in the stored
// calibration record.
struct FieldOffset {
    // Position of the float in StereoParameters, counted from left_fx.
    int field;
    // Byte offset of that float in package::CalibrationData, whose first four bytes hold valid,
    // year, month and day and whose bytes 4 to 7 hold the value float, as the conversion test
    // reads them.
    int offset;
};
// Only fields 0 to 23 appear: field 24, unit, has no place in the calibration record.
const FieldOffset kCalibrationTable[] = {
    {0, 52},  {1, 56},  {2, 60},  {3, 64},                                      // left fx fy cx cy
    {4, 32},  {5, 36},  {6, 40},  {7, 44},  {8, 48},                            // left d1..d5
    {9, 88},  {10, 92}, {11, 96}, {12, 100},                                    // right fx fy cx cy
    {13, 68}, {14, 72}, {15, 76}, {16, 80}, {17, 84},                           // right d1..d5
    {18, 20}, {19, 24}, {20, 28},                                               // tx ty tz
    {21, 8},  {22, 12}, {23, 16},                                               // rx ry rz
};

float field_of(const StereoParameters& p, int field) { return (&p.left_fx)[field]; }

// A 256-byte header as version 0.6 stores it, at the offsets the golden-file test writes; the
// identity fields at offsets 36 to 42 hold values that the readers under test replace.
Bytes raw_header_06() {
    Bytes h(256, 0);
    put_at<int32_t>(h, 0, 1);      // JPEG
    put_at<int32_t>(h, 4, 2560);
    put_at<int32_t>(h, 8, 800);
    put_at<int32_t>(h, 12, 3);
    put_at<int32_t>(h, 16, 2);
    put_at<int32_t>(h, 20, 7);
    put_at<uint32_t>(h, 24, 123456u);
    put_at<float>(h, 28, 25.0f);
    put_at<int32_t>(h, 32, 1);     // fisheye
    put_at<int32_t>(h, 36, 0);     // product 0
    h[40] = 1, h[41] = 2, h[42] = 3;
    h[64] = 1;                     // calibration valid
    put_at<float>(h, 64 + 20, 59.9f);
    return h;
}

// Takes raw by value so each call gets its own buffer; the version is passed as major, minor and
// patch in an int array.
bool read_header(KavFileHeader* out, Bytes raw, int major, int minor, int patch) {
    int version[3] = {major, minor, patch};
    return out->readData(reinterpret_cast<int*>(raw.data()), version);
}

}  // namespace

TEST(KavFormat, RecordSizesAndOffsets) {
    EXPECT_EQ(64u, sizeof(KavFileMagicHeader));
    EXPECT_EQ(256u, sizeof(KavFileHeader));
    EXPECT_EQ(64u, sizeof(KavFrameHeader));
    EXPECT_EQ(36u, offsetof(KavFileHeader, product_name));
    EXPECT_EQ(8u, offsetof(KavFrameHeader, time_code));
}

class KavFormatFile : public TempDir {};

// Every byte of the 64-byte magic header, the 256-byte file header and the single frame header is
// compared with values built here, so any change of layout fails this test.
TEST_F(KavFormatFile, WriterProducesGoldenMagicHeaderAndFrameHeader) {
    RecordingSpec s;
    s.width = 8, s.height = 4, s.channels = 1, s.side = SIDE_BOTH, s.frames = 1, s.serial = 0xA1B2C3D4u;
    s.lens = LENS_TYPE_FISHEYE, s.fps = 12.5f;
    write_recording(path("g.kav"), s, PRODUCT_NAME_VISTREL_R1, 9);
    const Bytes file = read_file(path("g.kav"));
    ASSERT_GT(file.size(), 384u);

    Bytes magic(64, 0);
    // Each letter starts a 4-byte field; the version is kept as minor 6 at offset 16 and patch 2
    // at offset 20, which set_minor and the transcoder test also rely on.
    magic[0] = 'K', magic[4] = 'A', magic[8] = 'V', magic[16] = 6, magic[20] = 2;
    EXPECT_EQ(magic, Bytes(file.begin(), file.begin() + 64));

    Bytes header(256, 0);
    put_at<int32_t>(header, 0, 0);   // zstd
    // SIDE_BOTH stores both eyes side by side, so a width of 8 per eye gives 16.
    put_at<int32_t>(header, 4, 16);  // both eyes
    put_at<int32_t>(header, 8, 4);
    put_at<int32_t>(header, 12, 1);
    put_at<int32_t>(header, 16, 2);
    put_at<int32_t>(header, 20, 1);  // frame count after end
    put_at<uint32_t>(header, 24, 0xA1B2C3D4u);
    put_at<float>(header, 28, 12.5f);
    put_at<int32_t>(header, 32, 1);
    put_at<int32_t>(header, 36, 51);
    header[40] = 9, header[41] = 0, header[42] = 0;
    const package::CalibrationData cal = make_calibration();
    std::memcpy(header.data() + 64, &cal, 104);
    EXPECT_EQ(header, Bytes(file.begin() + 64, file.begin() + 320));
    // File offset 128 is the 64 bytes of the magic header plus the calibration's offset of 64 in
    // the file header.
    EXPECT_EQ(26, file[128 + 1]);                       // year byte of the stored calibration
    EXPECT_EQ(-60.0f, get_at<float>(file, 128 + 20));   // tx at calibration offset 20

    Bytes frame(64, 0);
    // With a single frame, its compressed size is everything after the 384 bytes of headers; index
    // 100 and exposure 2 follow write_recording's numbering for frame 0.
    put_at<int32_t>(frame, 0, int32_t(file.size() - 384));
    put_at<int32_t>(frame, 4, 100);
    put_at<float>(frame, 8, 0.0f);
    put_at<float>(frame, 12, 2.0f);
    EXPECT_EQ(frame, Bytes(file.begin() + 320, file.begin() + 384));
}

TEST(KavFormat, AcceptsOnlyVersionsZeroFourToZeroSix) {
    struct Case {
        int major, minor, patch;
        bool accepted;
    };
    const Case cases[] = {{0, 3, 0, false}, {0, 7, 0, false}, {1, 6, 0, false}, {0, 6, 0, true},
                          {0, 6, 99, true}, {0, 5, 1, true},  {0, 4, 0, true},  {-1, 6, 2, false}};
    for (const Case& c : cases) {
        KavFileHeader h;
        // Filling the header with 0x5A lets the test check that a refused read leaves every byte
        // as it was.
        std::memset(&h, 0x5A, sizeof(h));
        const KavFileHeader before = h;
        EXPECT_EQ(c.accepted, read_header(&h, raw_header_06(), c.major, c.minor, c.patch))
            << c.major << "." << c.minor << "." << c.patch;
        if (!c.accepted) {
            EXPECT_EQ(0, std::memcmp(&h, &before, sizeof(h)));
        }
    }
}

// Everything stored is taken over except the product name and hardware version, which come out as
// 101 and 3.0.0 instead of the stored 0 and 1.2.3.
TEST(KavFormat, VersionSixIsTakenAsStoredExceptTheIdentity) {
    KavFileHeader h{};
    ASSERT_TRUE(read_header(&h, raw_header_06(), 0, 6, 2));
    EXPECT_EQ(1, h.compress_algorithm);
    EXPECT_EQ(2560, h.width);
    EXPECT_EQ(800, h.height);
    EXPECT_EQ(7, h.frame_count);
    EXPECT_EQ(123456u, h.serial_number);
    EXPECT_EQ(LENS_TYPE_FISHEYE, h.lens_type);
    EXPECT_FLOAT_EQ(59.9f, h.calibration_data.tx);
    EXPECT_EQ(101, h.product_name);
    EXPECT_EQ(3, h.hardware_version[0]);
    EXPECT_EQ(0, h.hardware_version[1]);
    EXPECT_EQ(0, h.hardware_version[2]);
}

TEST(KavFormat, VersionFiveRewritesTxAsMinusItsWholePart) {
    const struct {
        float stored, expected;
    } cases[] = {{59.9f, -59.0f}, {-120.4f, -120.0f}, {0.4f, 0.0f}, {-0.7f, 0.0f}, {60.0f, -60.0f}};
    for (const auto& c : cases) {
        Bytes raw = raw_header_06();
        put_at<float>(raw, 64 + 20, c.stored);
        KavFileHeader h{};
        ASSERT_TRUE(read_header(&h, raw, 0, 5, 0));
        EXPECT_EQ(c.expected, h.calibration_data.tx) << c.stored;
        EXPECT_FALSE(std::signbit(h.calibration_data.tx) && c.expected == 0.0f) << "zero keeps a plus sign";
        EXPECT_EQ(101, h.product_name);
        EXPECT_EQ(3, h.hardware_version[0]);
    }
}

TEST(KavFormat, VersionFourMovesStereoParametersIntoTheCalibrationRecord) {
    Bytes raw(256, 0xEE);  // "not read" regions hold junk
    put_at<int32_t>(raw, 0, 0);
    put_at<int32_t>(raw, 4, 1280);
    put_at<int32_t>(raw, 8, 720);
    put_at<int32_t>(raw, 12, 1);
    put_at<int32_t>(raw, 16, 0);
    put_at<int32_t>(raw, 20, 5);
    put_at<uint32_t>(raw, 24, 99u);
    put_at<float>(raw, 28, 60.0f);
    StereoParameters p = numbered_parameters();
    p.tx = -60.0f;
    // Version 0.4 keeps the StereoParameters as raw floats at header offset 64, with a translation
    // sign opposite to the one in the calibration record.
    std::memcpy(raw.data() + 64, &p, sizeof(p));

    KavFileHeader h;
    // A byte of 0x11 in the output marks a byte the conversion leaves alone, which is checked
    // below for both reserved areas.
    std::memset(&h, 0x11, sizeof(h));
    ASSERT_TRUE(read_header(&h, raw, 0, 4, 0));
    EXPECT_EQ(1280, h.width);
    EXPECT_EQ(720, h.height);
    EXPECT_EQ(5, h.frame_count);
    EXPECT_EQ(99u, h.serial_number);
    EXPECT_EQ(60.0f, h.fps);
    EXPECT_EQ(LENS_TYPE_NORMAL, h.lens_type);
    EXPECT_EQ(101, h.product_name);
    EXPECT_EQ(3, h.hardware_version[0]);
    // A converted record is marked valid with a zero date and a value of -1, because the 0.4
    // layout here holds only the parameters.
    EXPECT_EQ(1, h.calibration_data.valid);
    EXPECT_EQ(0, h.calibration_data.year);
    EXPECT_EQ(0, h.calibration_data.month);
    EXPECT_EQ(0, h.calibration_data.day);
    EXPECT_EQ(-1.0f, h.calibration_data.value);

    const unsigned char* cal = reinterpret_cast<const unsigned char*>(&h.calibration_data);
    for (const FieldOffset& f : kCalibrationTable) {
        float stored;
        std::memcpy(&stored, cal + f.offset, 4);
        // Field 18 is tx, stored as -60 and expected back as +60.
        const float expected = f.field == 18 ? 60.0f : field_of(p, f.field);  // tx negated
        EXPECT_EQ(expected, stored) << "field " << f.field;
    }
    for (int i = 0; i < 21; ++i) EXPECT_EQ(0x11, h.reserved0[i]) << "reserved bytes keep what they held";
    for (int i = 0; i < 88; ++i) EXPECT_EQ(0x11, h.reserved1[i]);
}

TEST(KavFormat, CalibrationConversionFollowsTheFieldTableAndRoundTrips) {
    const StereoParameters p = numbered_parameters();
    package::CalibrationData cal;
    stereoParametersToCalibrationData(&cal, p, 1, 26, 12, 10, 0.5f);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&cal);
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(26, bytes[1]);
    EXPECT_EQ(12, bytes[2]);
    EXPECT_EQ(10, bytes[3]);
    EXPECT_EQ(0.5f, get_at<float>(Bytes(bytes, bytes + 104), 4));
    for (const FieldOffset& f : kCalibrationTable) {
        float stored;
        std::memcpy(&stored, bytes + f.offset, 4);
        EXPECT_EQ(field_of(p, f.field), stored) << "field " << f.field;
    }

    StereoParameters back;
    // A unit of 1000 shows that the reverse conversion leaves unit untouched, since the record has
    // no slot for it.
    back.unit = 1000.0f;
    calibrationDataToStereoParameters(&back, cal);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(field_of(p, i), field_of(back, i)) << i;
    EXPECT_EQ(1000.0f, back.unit);
}

// The device block's statics are the public conversions, byte for byte.
TEST(KavFormat, PackageGeneratorConvertsLikeThePublicFunctions) {
    const StereoParameters p = numbered_parameters();
    package::CalibrationData pub, viaBlock;
    // Different fill patterns make the comparison also catch any byte that one path writes and the
    // other leaves as it was.
    std::memset(&pub, 0x5a, sizeof(pub));
    std::memset(&viaBlock, 0xa5, sizeof(viaBlock));
    stereoParametersToCalibrationData(&pub, p, 1, 26, 12, 10, 0.5f);
    PackageGenerator::stereo_parameters_2_calibration_data(&viaBlock, p, 1, 26, 12, 10, 0.5f);
    EXPECT_EQ(0, std::memcmp(&pub, &viaBlock, sizeof(pub)));

    StereoParameters a, b;
    // Equal starting units stop the field the conversion does not write from deciding the memcmp.
    a.unit = b.unit = 7.0f;
    calibrationDataToStereoParameters(&a, pub);
    PackageGenerator::calibration_data_2_stereo_parameters(&b, pub);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}
