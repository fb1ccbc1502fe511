/*
 * Tests PointCloudFile_PCD against the header it writes and reads: fixed VERSION, FIELDS, SIZE,
 * TYPE, COUNT, WIDTH, HEIGHT, VIEWPOINT, POINTS and DATA lines, then raw floats or CRLF text
 * lines. Clouds are interleaved floats of three or four channels built by makeCloud; the fourth
 * float holds four colour bytes written as one unsigned rgb value. Tests cover exact file images,
 * round trips in both modes, colour order, empty clouds and a table of refused files. They also
 * cover open and write failures, whole stderr lines beside another thread, refused clouds and a
 * comma locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files_test_support.h"
#include "kav/point_cloud_file.h"
#include "kav/utils.h"

namespace kav {
namespace data {
namespace {

using testing_files::readFile;
using testing_files::TempDir;
using testing_files::writeFile;

// +inf, set as x of point 1, so both writers and the reader must carry infinity.
const float kInf = std::numeric_limits<float>::infinity();

// Copies four bytes into a float's bit pattern, b0 first in memory; the PCD writer treats this
// float as the rgb field.
float packColour(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    const unsigned char bytes[4] = {b0, b1, b2, b3};
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
}

// A cloud with varied coordinates, one +inf point and distinct colours.
std::vector<float> makeCloud(int width, int height, int channels) {
    std::vector<float> data;
    // Point i is x = 0.25i - 3 (inf for i = 1), y = -1.5i + 0.125, z = 1000 + 3i, with colour
    // bytes i, 2i + 1, 255 - i, 0. For i = 2 that gives (-2.5, -2.875, 1006) with bytes 2, 5, 253,
    // 0.
    for (int i = 0; i < width * height; ++i) {
        data.push_back(i == 1 ? kInf : 0.25f * i - 3.0f);
        data.push_back(-1.5f * i + 0.125f);
        data.push_back(1000.0f + 3.0f * i);
        if (channels == 4)
            data.push_back(packColour(static_cast<unsigned char>(i), static_cast<unsigned char>(2 * i + 1),
                                      static_cast<unsigned char>(255 - i), 0));
    }
    return data;
}

// A 2 by 2 cloud must produce the header for its channel count, with TYPE U for rgb, followed by
// the raw cloud memory.
TEST(PointCloudPcd, BinaryFileIsTheHeaderAndAByteCopy) {
    TempDir dir;
    for (int channels : {3, 4}) {
        std::vector<float> data = makeCloud(2, 2, channels);
        PointCloudFile_PCD pcd;
        const std::string path = dir.file("c.pcd");
        ASSERT_EQ(RESULT_CODE_OK, pcd.save_binary(path.c_str(), Mat<float>{data.data(), 2, 2, channels, MAT_TYPE_CPU}));
        const std::string header = channels == 3 ? "VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n"
                                                 : "VERSION .7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\n";
        const std::string expected = header +
                                     "WIDTH 2\nHEIGHT 2\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 4\nDATA binary\n" +
                                     std::string(reinterpret_cast<const char*>(data.data()), data.size() * 4);
        EXPECT_EQ(expected, readFile(path)) << channels;
        // After the field lines come 62 bytes (8 + 9 + 24 + 9 + 12 for the WIDTH, HEIGHT,
        // VIEWPOINT, POINTS and DATA lines), then 4 points times channels times 4 bytes.
        EXPECT_EQ(header.size() + 62 + size_t(16 * channels), expected.size());
    }
}

TEST(PointCloudPcd, AsciiLinesUsePrintfFormatAndCrLf) {
    // (1, 2.5, -3) with colour bytes 10, 20, 30, 0: 30 << 16 | 20 << 8 | 10.
    std::vector<float> data = {1.0f, 2.5f, -3.0f, packColour(10, 20, 30, 0), kInf, -kInf, 0.0f, packColour(0, 0, 0, 0)};
    TempDir dir;
    const std::string path = dir.file("a.pcd");
    PointCloudFile_PCD pcd;
    // Infinite coordinates print as inf and -inf, and a colour of four zero bytes prints as 0.
    ASSERT_EQ(RESULT_CODE_OK, pcd.save_ascii(path.c_str(), Mat<float>{data.data(), 2, 1, 4, MAT_TYPE_CPU}));
    EXPECT_EQ("VERSION .7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\nWIDTH 2\nHEIGHT 1\n"
              "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS 2\nDATA ascii\n"
              "1.000000 2.500000 -3.000000 1971210\r\n"
              "inf -inf 0.000000 0\r\n",
              readFile(path));
}

struct RoundTripCase {
    int channels;
    bool binary;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.channels << (c.binary ? " binary" : " ascii"); }

class PcdRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PcdRoundTrip, ReadsBackEveryPoint) {
    const RoundTripCase c = GetParam();
    // 7 by 3 gives 21 points; the five-element vectors pre-filled below must be replaced by
    // exactly that count.
    const int width = 7, height = 3;
    std::vector<float> data = makeCloud(width, height, c.channels);
    TempDir dir;
    const std::string path = dir.file("r.pcd");
    PointCloudFile_PCD pcd;
    const Mat<float> cloud{data.data(), width, height, c.channels, MAT_TYPE_CPU};
    ASSERT_EQ(RESULT_CODE_OK, c.binary ? pcd.save_binary(path.c_str(), cloud) : pcd.save_ascii(path.c_str(), cloud));

    std::vector<Size3_<float>> points(5);
    std::vector<Size4_<unsigned char>> colours(5);
    ASSERT_EQ(RESULT_CODE_OK, pcd.read_data(path.c_str(), &points, &colours));
    ASSERT_EQ(size_t(width * height), points.size());
    ASSERT_EQ(c.channels == 4 ? points.size() : 0u, colours.size());
    for (int i = 0; i < width * height; ++i) {
        const float* p = &data[size_t(i) * c.channels];
        const float got[3] = {points[i].x, points[i].y, points[i].z};
        for (int k = 0; k < 3; ++k) {
            // ASCII keeps six decimals; for z = 1000 + 3 * 20 = 1060 the tolerance is 5e-7 +
            // 1.06e-4.
            if (c.binary || std::isinf(p[k]))
                EXPECT_EQ(p[k], got[k]) << i << " " << k;
            else
                EXPECT_NEAR(p[k], got[k], 5e-7 + std::fabs(p[k]) * 1e-7) << i << " " << k;
        }
        if (c.channels == 4) {
            unsigned char bytes[4];
            std::memcpy(bytes, p + 3, 4);
            EXPECT_EQ(bytes[0], colours[i].x);
            EXPECT_EQ(bytes[1], colours[i].y);
            EXPECT_EQ(bytes[2], colours[i].z);
            EXPECT_EQ(bytes[3], colours[i].w);
        }
    }
    // Point 1's x is the +inf from makeCloud, checked directly in every mode.
    EXPECT_EQ(kInf, points[1].x);
}

INSTANTIATE_TEST_SUITE_P(Clouds, PcdRoundTrip,
                         ::testing::Values(RoundTripCase{3, true}, RoundTripCase{4, true}, RoundTripCase{3, false},
                                           RoundTripCase{4, false}));

// The camera packs B, G, R, A for PCD, which is what the common tools read
// as rgb = 0x00RRGGBB: a blue pixel must be the value 255, a red one 0xFF0000.
TEST(PointCloudPcd, PackedBlueIsBlueInTheRgbField) {
    const float xyz[6] = {1, 2, 3, 4, 5, 6};
    const unsigned char bgr[6] = {255, 0, 0, 0, 0, 255};  // blue, red
    float packed[8];
    // The bgra packer stores B first, so blue writes 255 and red writes 255 << 16 = 16711680.
    Utils::addChannel_xyz_bgr_xyzbgra(xyz, bgr, packed, 2, 1);
    TempDir dir;
    const std::string path = dir.file("blue.pcd");
    PointCloudFile_PCD pcd;
    ASSERT_EQ(RESULT_CODE_OK, pcd.save_ascii(path.c_str(), Mat<float>{packed, 2, 1, 4, MAT_TYPE_CPU}));
    const std::string text = readFile(path);
    EXPECT_NE(std::string::npos, text.find("1.000000 2.000000 3.000000 255\r\n"));
    EXPECT_NE(std::string::npos, text.find("4.000000 5.000000 6.000000 16711680\r\n"));

    std::vector<Size3_<float>> points;
    std::vector<Size4_<unsigned char>> colours;
    // Reading back, the red pixel's red byte is the third in memory, so it lands in z.
    ASSERT_EQ(RESULT_CODE_OK, pcd.read_data(path.c_str(), &points, &colours));
    ASSERT_EQ(2u, colours.size());
    EXPECT_EQ(255, colours[0].x);  // B first, as in memory
    EXPECT_EQ(0, colours[0].z);
    EXPECT_EQ(255, colours[1].z);
}

// A 640 by 0 cloud has no points. data points at one float so the pointer is not null, which
// save_ascii otherwise refuses. Both modes write a header with POINTS 0 ending in a newline, and
// reading it clears the three-element vectors.
TEST(PointCloudPcd, HeightZeroWritesAnEmptyCloud) {
    TempDir dir;
    const std::string path = dir.file("empty.pcd");
    PointCloudFile_PCD pcd;
    float unused = 0;
    for (bool binary : {true, false}) {
        const Mat<float> cloud{&unused, 640, 0, 4, MAT_TYPE_CPU};
        ASSERT_EQ(RESULT_CODE_OK, binary ? pcd.save_binary(path.c_str(), cloud) : pcd.save_ascii(path.c_str(), cloud));
        const std::string text = readFile(path);
        EXPECT_NE(std::string::npos, text.find("\nWIDTH 640\nHEIGHT 0\n"));
        EXPECT_NE(std::string::npos, text.find("\nPOINTS 0\nDATA "));
        EXPECT_EQ('\n', text.back());
        std::vector<Size3_<float>> points(3);
        std::vector<Size4_<unsigned char>> colours(3);
        EXPECT_EQ(RESULT_CODE_OK, pcd.read_data(path.c_str(), &points, &colours));
        EXPECT_TRUE(points.empty());
        EXPECT_TRUE(colours.empty());
    }
}

struct BadFile {
    const char* name;
    std::string content;
    const char* message;  // expected at the start of standard error
    // Points left in the vector, which starts empty here, when read_data fails.
    size_t pointsKept;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

const std::string kHeader3 = "VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

// Builds a three-field header with the given WIDTH, HEIGHT and DATA kind. POINTS is always 0, and
// the cases below show the reader's expected count following WIDTH and HEIGHT instead.
std::string header3(const std::string& width, const std::string& height, const char* data) {
    return kHeader3 + "WIDTH " + width + "\nHEIGHT " + height + "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 0\nDATA " + data +
           "\n";
}

class PcdBadFile : public ::testing::TestWithParam<BadFile> {};

// Unlike the PLY helper, the vectors start empty; both streams are captured around the read, and
// only standard error is checked.
TEST_P(PcdBadFile, IsRefusedWith17) {
    const BadFile c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.pcd");
    writeFile(path, c.content);
    PointCloudFile_PCD pcd;
    std::vector<Size3_<float>> points;
    std::vector<Size4_<unsigned char>> colours;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const RESULT_CODE result = pcd.read_data(path.c_str(), &points, &colours);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(RESULT_CODE_INVALID_PCD_FILE, result);
    EXPECT_EQ(0u, err.find(c.message)) << err;
    EXPECT_EQ(c.pointsKept, points.size());
}

// A header must start with VERSION on an LF line, SIZE must match FIELDS, and a normal_x field is
// refused. WIDTH must be a number, HEIGHT must follow it, and binary_compressed is refused. A
// binary body must hold every announced point: 3 by 1 needs 36 bytes, and only 30 are present.
// ASCII points are read line by line, so a huge count fails after one point at the missing next
// line. Decimal commas are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, PcdBadFile,
    ::testing::Values(
        BadFile{"CrLfHeader", "VERSION .7\r\nFIELDS x y z\r\n", "1st row not correct: VERSION .7\r\n", 0},
        BadFile{"CommentFirst", "# .PCD v0.7\n" + kHeader3, "1st row not correct: # .PCD v0.7\n", 0},
        BadFile{"SizeOfRgbWithoutRgb", "VERSION .7\nFIELDS x y z\nSIZE 4 4 4 4\n", "3rd row not supported: SIZE 4 4 4 4\n",
                0},
        BadFile{"NormalsField", "VERSION .7\nFIELDS x y z normal_x\n", "2nd row not supported: ", 0},
        BadFile{"WidthNotANumber", header3("many", "1", "ascii"), "WIDTH many\n", 0},
        BadFile{"MissingHeight", kHeader3 + "WIDTH 1\nPOINTS 1\n", "7th row not supported: POINTS 1\n", 0},
        BadFile{"CompressedData", header3("1", "1", "binary_compressed"), "10th row not supported: ", 0},
        // 4e18 points announced, a few bytes present: refused before any allocation.
        BadFile{"HugeCountBinary", header3("2000000000", "2000000000", "binary") + std::string(24, '\0'),
                "data size not correct: ", 0},
        BadFile{"TruncatedBinary", header3("3", "1", "binary") + std::string(30, '\0'), "data size not correct: ", 0},
        BadFile{"HugeCountAscii", header3("2000000000", "2000000000", "ascii") + "1 2 3\r\n", "point error: \n", 1},
        BadFile{"BadAsciiPoint", header3("3", "1", "ascii") + "1 2 3\r\n4 5\r\n7 8 9\r\n", "point error: 4 5\r\n", 1},
        BadFile{"CommaDecimals", header3("1", "1", "ascii") + "1,5 2,5 3,5\r\n", "point error: 1,5 2,5 3,5\r\n",
                0}));

// All three calls on a path in a missing directory fail to open, and the read also empties vectors
// that started with two entries.
TEST(PointCloudPcd, UnopenablePathGives9) {
    std::vector<float> data = makeCloud(1, 1, 4);
    const Mat<float> cloud{data.data(), 1, 1, 4, MAT_TYPE_CPU};
    const char* path = "/nonexistent-dir/x.pcd";
    PointCloudFile_PCD pcd;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, pcd.save_binary(path, cloud));
    EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, pcd.save_ascii(path, cloud));
    std::vector<Size3_<float>> points(2);
    std::vector<Size4_<unsigned char>> colours(2);
    EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, pcd.read_data(path, &points, &colours));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("can not open file: /nonexistent-dir/x.pcd\n"));
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(colours.empty());
}

// A camera's save thread writes while its owner prints lines of its own: each
// message leaves in one piece, never split by the other thread's lines.
TEST(PointCloudPcd, MessagesStayWholeBesideAnotherThreadsLines) {
    std::vector<float> data = makeCloud(1, 1, 4);
    const Mat<float> cloud{data.data(), 1, 1, 4, MAT_TYPE_CPU};
    const std::string failure = "can not open file: /nonexistent-dir/x.pcd", other = "a line of another thread";
    const int count = 10000;
    PointCloudFile_PCD pcd;
    ::testing::internal::CaptureStderr();
    std::thread printer([&] {
        for (int i = 0; i < count; ++i) std::fprintf(stderr, "%s\n", other.c_str());
    });
    // Every save fails with the open error, so this thread prints 10000 messages while the printer
    // thread prints 10000 lines of its own.
    for (int i = 0; i < count; ++i) pcd.save_binary("/nonexistent-dir/x.pcd", cloud);
    printer.join();
    std::istringstream text(::testing::internal::GetCapturedStderr());
    int failures = 0, others = 0;
    // A line equal to neither string means two writes interleaved, and counting both kinds
    // confirms that no line was lost.
    for (std::string line; std::getline(text, line);) {
        if (line == failure) {
            ++failures;
        } else if (line == other) {
            ++others;
        } else {
            ADD_FAILURE() << "split line: " << line;
            break;
        }
    }
    EXPECT_EQ(count, failures);
    EXPECT_EQ(count, others);
}

// /dev/full accepts the open and fails every write: a full disk.
TEST(PointCloudPcd, FullDiskGives10) {
    std::vector<float> data = makeCloud(64, 64, 4);
    // 4096 four-channel points; both modes must report the write failure.
    const Mat<float> cloud{data.data(), 64, 64, 4, MAT_TYPE_CPU};
    PointCloudFile_PCD pcd;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RESULT_CODE_FILE_WRITE_FAILED, pcd.save_binary("/dev/full", cloud));
    EXPECT_EQ(RESULT_CODE_FILE_WRITE_FAILED, pcd.save_ascii("/dev/full", cloud));
    ::testing::internal::GetCapturedStderr();
}

// A cloud with two channels, one with a null data pointer and one with a negative width are each
// refused; only the first case's message is checked.
TEST(PointCloudPcd, RefusesCloudsItCannotDescribe) {
    float data[8] = {};
    PointCloudFile_PCD pcd;
    TempDir dir;
    const std::string path = dir.file("x.pcd");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RESULT_CODE_INVALID_POINT_CLOUD_TYPE, pcd.save_binary(path.c_str(), Mat<float>{data, 2, 1, 2, MAT_TYPE_CPU}));
    EXPECT_EQ(RESULT_CODE_INVALID_POINT_CLOUD_TYPE, pcd.save_ascii(path.c_str(), Mat<float>{nullptr, 2, 1, 4, MAT_TYPE_CPU}));
    EXPECT_EQ(RESULT_CODE_INVALID_POINT_CLOUD_TYPE, pcd.save_ascii(path.c_str(), Mat<float>{data, -2, 1, 4, MAT_TYPE_CPU}));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("data channels: 2 is not correct.\n"));
}

// A program that runs in the user's locale (Qt sets it) still writes and
// reads '.' as the decimal point.
TEST(PointCloudPcd, CommaLocaleStillWritesAndReadsDots) {
    testing_files::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma could be set up";
    std::vector<float> data = {1.0f, 2.5f, -3.0f, packColour(1, 2, 3, 0)};
    TempDir dir;
    const std::string path = dir.file("locale.pcd");
    PointCloudFile_PCD pcd;
    ASSERT_EQ(RESULT_CODE_OK, pcd.save_ascii(path.c_str(), Mat<float>{data.data(), 1, 1, 4, MAT_TYPE_CPU}));
    // Colour bytes 1, 2, 3, 0 print as 3 << 16 | 2 << 8 | 1 = 197121, and coordinates keep '.'
    // despite the locale.
    EXPECT_NE(std::string::npos, readFile(path).find("1.000000 2.500000 -3.000000 197121\r\n"));
    std::vector<Size3_<float>> points;
    std::vector<Size4_<unsigned char>> colours;
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the read and dropped.
    ASSERT_EQ(RESULT_CODE_OK, pcd.read_data(path.c_str(), &points, &colours));
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, points.size());
    EXPECT_EQ(2.5f, points[0].y);
    EXPECT_EQ(-3.0f, points[0].z);
}

}  // namespace
}  // namespace data
}  // namespace kav
