/*
 * Tests ModelFile_PLY by writing synthetic point clouds and reading them back, and by reading
 * hand-made PLY headers and bodies. Clouds are interleaved float arrays with three or four
 * channels per point. The fourth float carries four colour bytes copied bit for bit: makeCloud
 * builds the clouds and packColour makes the colour float. readPly wraps read_data, pre-filling
 * the output vectors and capturing standard output and error, so tests can check both what was
 * cleared and the message printed. Parameterised suites cover the four save modes and a table of
 * refused files, each with its expected message prefix and kept point count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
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

// Positive infinity, placed in one coordinate of each synthetic cloud to show that infinite values
// survive writing and reading.
const float kInf = std::numeric_limits<float>::infinity();

// Copies four bytes into a float's bit pattern, with b0 first in memory, so the cloud's fourth
// channel holds colour bytes rather than a number; tests get the bytes back with memcpy and
// compare them one by one.
float packColour(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    const unsigned char bytes[4] = {b0, b1, b2, b3};
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
}

// Builds width*height points in row order, channels floats each; point 2 gets x = +inf and the
// others x = 0.5i - 2. For i = 3 the point is (-0.5, -2.1875, 521) and, with four channels, its
// colour bytes are 9, 103, 247, 255. Only channels == 4 adds the colour float; any other value
// gives three floats per point.
std::vector<float> makeCloud(int width, int height, int channels) {
    std::vector<float> data;
    for (int i = 0; i < width * height; ++i) {
        data.push_back(i == 2 ? kInf : 0.5f * i - 2.0f);
        data.push_back(-0.75f * i + 0.0625f);
        data.push_back(500.0f + 7.0f * i);
        if (channels == 4)
            data.push_back(packColour(static_cast<unsigned char>(3 * i), static_cast<unsigned char>(100 + i),
                                      static_cast<unsigned char>(250 - i), 255));
    }
    return data;
}

// Everything one read_data call leaves behind: points, colours and faces as returned, its result
// code, and the text it printed on standard error.
struct PlyContent {
    std::vector<Size3_<float>> points;
    std::vector<Size4_<unsigned char>> colours;
    std::vector<Size3_<int>> faces;
    RESULT_CODE result;
    std::string err;
};

PlyContent readPly(const std::string& path) {
    PlyContent c;
    c.points.resize(2);  // the reader empties what it is given
    c.colours.resize(2);
    c.faces.resize(2);
    ModelFile_PLY ply;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Capture starts before the call and ends after it, so every message from read_data lands in
    // err; standard output is captured only to keep it off the test log, and is dropped.
    c.result = ply.read_data(path.c_str(), &c.points, &c.colours, &c.faces);
    c.err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return c;
}

// The four header lines the writer emits when a cloud has four channels; a three-channel cloud has
// none.
const char* const kColourProperties =
    "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";

// For three and four channels, a 3 by 2 cloud (6 points) must produce exactly the fixed header
// followed by the cloud's memory: 6 * channels * 4 bytes, that is 72 or 96, so the writer neither
// reorders nor converts values. The same path is reused, so each save must replace the earlier
// file.
TEST(ModelPly, BinaryFileIsTheHeaderAndAByteCopy) {
    TempDir dir;
    for (int channels : {3, 4}) {
        std::vector<float> data = makeCloud(3, 2, channels);
        const std::string path = dir.file("b.ply");
        ModelFile_PLY ply;
        ASSERT_EQ(RESULT_CODE_OK, ply.save_binary(path.c_str(), Mat<float>{data.data(), 3, 2, channels, MAT_TYPE_CPU}));
        const std::string expected =
            std::string("ply\nformat binary_little_endian 1.0\ncomment made by KavToviSDK\nelement vertex 6\n"
                        "property float x\nproperty float y\nproperty float z\n") +
            (channels == 4 ? kColourProperties : "") + "end_header\n" +
            std::string(reinterpret_cast<const char*>(data.data()), data.size() * 4);
        EXPECT_EQ(expected, readFile(path)) << channels;
    }
}

// A 1 by 2 four-channel cloud. Coordinates print with six decimals and +inf prints as inf. The
// colour float prints as its four bytes in memory order, as decimal integers, so packColour(255,
// 128, 0, 255) gives 255 128 0 255. Header lines end in LF while data lines end in CRLF.
TEST(ModelPly, AsciiLinesUsePrintfFormatAndCrLf) {
    std::vector<float> data = {1.0f, 2.5f, -3.0f, packColour(255, 128, 0, 255), kInf, 0.0f, -0.5f, packColour(0, 0, 0, 0)};
    TempDir dir;
    const std::string path = dir.file("a.ply");
    ModelFile_PLY ply;
    ASSERT_EQ(RESULT_CODE_OK, ply.save_ascii(path.c_str(), Mat<float>{data.data(), 1, 2, 4, MAT_TYPE_CPU}));
    EXPECT_EQ(std::string("ply\nformat ascii 1.0\ncomment made by KavToviSDK\nelement vertex 2\n"
                          "property float x\nproperty float y\nproperty float z\n") +
                  kColourProperties +
                  "end_header\n"
                  "1.000000 2.500000 -3.000000 255 128 0 255\r\n"
                  "inf 0.000000 -0.500000 0 0 0 0\r\n",
              readFile(path));
}

// One parameter set: channels per point (3 or 4), and whether save_binary or save_ascii writes the
// file.
struct RoundTripCase {
    int channels;
    bool binary;
};

// Lets gtest show a case as, say, 4 binary instead of raw bytes in its output.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.channels << (c.binary ? " binary" : " ascii"); }

class PlyRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Writes a 5 by 4 cloud (20 points) in the chosen mode and reads it back through readPly. The
// point count must match, colours appear only for four channels, and no faces are produced.
TEST_P(PlyRoundTrip, ReadsBackEveryPoint) {
    const RoundTripCase c = GetParam();
    const int width = 5, height = 4;
    std::vector<float> data = makeCloud(width, height, c.channels);
    TempDir dir;
    const std::string path = dir.file("r.ply");
    ModelFile_PLY ply;
    const Mat<float> cloud{data.data(), width, height, c.channels, MAT_TYPE_CPU};
    ASSERT_EQ(RESULT_CODE_OK, c.binary ? ply.save_binary(path.c_str(), cloud) : ply.save_ascii(path.c_str(), cloud));
    const PlyContent got = readPly(path);
    ASSERT_EQ(RESULT_CODE_OK, got.result) << got.err;
    ASSERT_EQ(size_t(width * height), got.points.size());
    ASSERT_EQ(c.channels == 4 ? got.points.size() : 0u, got.colours.size());
    EXPECT_TRUE(got.faces.empty());
    for (int i = 0; i < width * height; ++i) {
        const float* p = &data[size_t(i) * c.channels];
        const float xyz[3] = {got.points[i].x, got.points[i].y, got.points[i].z};
        for (int k = 0; k < 3; ++k) {
            // Binary output and inf are compared exactly. ASCII keeps six decimals, so a value can
            // move by up to 5e-7, plus float rounding of large numbers: for z = 500 + 7 * 19 = 633
            // the tolerance is 5e-7 + 6.33e-5.
            if (c.binary || std::isinf(p[k]))
                EXPECT_EQ(p[k], xyz[k]) << i << " " << k;
            else
                EXPECT_NEAR(p[k], xyz[k], 5e-7 + std::fabs(p[k]) * 1e-7) << i << " " << k;
        }
        // Each colour byte in memory order must land in x, y, z, w of the read colour, so byte 0
        // is x.
        if (c.channels == 4) {
            unsigned char bytes[4];
            std::memcpy(bytes, p + 3, 4);
            EXPECT_EQ(bytes[0], got.colours[i].x);
            EXPECT_EQ(bytes[1], got.colours[i].y);
            EXPECT_EQ(bytes[2], got.colours[i].z);
            EXPECT_EQ(bytes[3], got.colours[i].w);
        }
    }
}

// Runs the round trip for every combination of channel count and mode.
INSTANTIATE_TEST_SUITE_P(Clouds, PlyRoundTrip,
                         ::testing::Values(RoundTripCase{3, true}, RoundTripCase{4, true}, RoundTripCase{3, false},
                                           RoundTripCase{4, false}));

// The camera packs R, G, B, A for PLY: a blue pixel is red 0, green 0, blue 255.
TEST(ModelPly, PackedBlueIsTheBlueProperty) {
    const float xyz[3] = {1, 2, 3};
    const unsigned char bgr[3] = {255, 0, 0};
    float packed[4];
    // The pixel is given in B, G, R order; the expected line below also shows that the packer
    // leaves the alpha byte at 0.
    Utils::addChannel_xyz_bgr_xyzrgba(xyz, bgr, packed, 1, 1);
    TempDir dir;
    const std::string path = dir.file("blue.ply");
    ModelFile_PLY ply;
    ASSERT_EQ(RESULT_CODE_OK, ply.save_ascii(path.c_str(), Mat<float>{packed, 1, 1, 4, MAT_TYPE_CPU}));
    EXPECT_NE(std::string::npos, readFile(path).find("end_header\n1.000000 2.000000 3.000000 0 0 255 0\r\n"));
}

// A PLY of the given format: vertices with three coordinates of one type and
// RGB uchar colours, then triangles.
std::string buildBinaryPly(bool bigEndian, const char* coordinateType, int coordinateSize) {
    // The header announces two vertices and one face. coordinateType only names the type written
    // for x, y and z, while coordinateSize alone decides whether 8-byte doubles or 4-byte floats
    // follow.
    std::string text = std::string("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                       " 1.0\ncomment test\nelement vertex 2\n";
    for (const char* axis : {"x", "y", "z"}) text += std::string("property ") + coordinateType + " " + axis + "\n";
    text += "property uchar red\nproperty uchar green\nproperty uchar blue\n"
            "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // Appends a value's bytes in memory order, or reversed when bigEndian; on a little-endian host
    // this yields the byte order the header announces.
    auto put = [&](const void* value, int size) {
        const unsigned char* b = static_cast<const unsigned char*>(value);
        for (int i = 0; i < size; ++i) text += char(b[bigEndian ? size - 1 - i : i]);
    };
    // Values chosen so the float read back equals the float literal compared later: 1.5, -2.25 and
    // 3e5 are exact, and float(0.1) equals 0.1f.
    const double coordinates[2][3] = {{1.5, -2.25, 3e5}, {0.1, 1e-3, -7}};
    const unsigned char rgb[2][3] = {{10, 20, 30}, {200, 100, 50}};
    for (int v = 0; v < 2; ++v) {
        for (double d : coordinates[v]) {
            if (coordinateSize == 8) {
                put(&d, 8);
            } else {
                const float f = float(d);
                put(&f, 4);
            }
        }
        // One uchar per colour property, so byte order does not matter here.
        put(rgb[v], 1);
        put(rgb[v] + 1, 1);
        put(rgb[v] + 2, 1);
    }
    // The face's list count is a single uchar, followed by three int32 indices. 70000 does not fit
    // in 16 bits, so reading it back shows that four-byte indices are kept whole, and it is
    // accepted even though only two vertices exist.
    text += char(3);
    const int32_t indices[3] = {0, 1, 70000};
    for (int32_t i : indices) put(&i, 4);
    return text;
}

// Four variants: little- and big-endian float, little-endian double, and big-endian float64, so
// both 8-byte type names must be accepted. Each variant overwrites v.ply.
TEST(ModelPly, ReadsBothByteOrdersAndDoubleCoordinates) {
    TempDir dir;
    struct Variant {
        bool big;
        const char* type;
        int size;
    };
    for (const Variant& v : {Variant{false, "float", 4}, Variant{true, "float", 4}, Variant{false, "double", 8},
                             Variant{true, "float64", 8}}) {
        const std::string path = dir.file("v.ply");
        writeFile(path, buildBinaryPly(v.big, v.type, v.size));
        const PlyContent got = readPly(path);
        ASSERT_EQ(RESULT_CODE_OK, got.result) << got.err << v.big << v.type;
        ASSERT_EQ(2u, got.points.size());
        EXPECT_EQ(1.5f, got.points[0].x);
        EXPECT_EQ(-2.25f, got.points[0].y);
        EXPECT_EQ(3e5f, got.points[0].z);
        EXPECT_EQ(0.1f, got.points[1].x);
        EXPECT_EQ(-7.0f, got.points[1].z);
        ASSERT_EQ(2u, got.colours.size());
        EXPECT_EQ(200, got.colours[1].x);
        EXPECT_EQ(100, got.colours[1].y);
        EXPECT_EQ(50, got.colours[1].z);
        EXPECT_EQ(0, got.colours[1].w);  // no fourth colour property
        // Face indices come back in file order as x, y, z.
        ASSERT_EQ(1u, got.faces.size());
        EXPECT_EQ(0, got.faces[0].x);
        EXPECT_EQ(1, got.faces[0].y);
        EXPECT_EQ(70000, got.faces[0].z);
    }
}

// An ASCII body with LF-only line ends, two comment lines, an exponent (1e1 reads as 10) and an
// out-of-range colour 511, for three coloured vertices and two triangles.
TEST(ModelPly, ReadsAsciiColoursAndFaces) {
    TempDir dir;
    const std::string path = dir.file("m.ply");
    writeFile(path,
              "ply\nformat ascii 1.0\ncomment one\ncomment two\nelement vertex 3\nproperty float x\n"
              "property float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
              "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
              "0 0 0 255 0 0\n1.5 0 0 0 255 0\n0 1e1 -2 0 0 511\n3 0 1 2\n3 2 1 0\n");
    const PlyContent got = readPly(path);
    ASSERT_EQ(RESULT_CODE_OK, got.result) << got.err;
    ASSERT_EQ(3u, got.points.size());
    EXPECT_EQ(1.5f, got.points[1].x);
    EXPECT_EQ(10.0f, got.points[2].y);
    ASSERT_EQ(3u, got.colours.size());
    EXPECT_EQ(255, got.colours[0].x);
    EXPECT_EQ(0, got.colours[0].w);
    EXPECT_EQ(255, got.colours[2].z);  // 511: the low eight bits
    ASSERT_EQ(2u, got.faces.size());
    // The second face, 3 2 1 0, has indices 2, 1, 0 in x, y, z.
    EXPECT_EQ(2, got.faces[1].x);
    EXPECT_EQ(0, got.faces[1].z);
}

// A face element with no vertex element is accepted. The pre-filled points and colours are
// cleared, and index 3 is taken even though no vertex exists.
TEST(ModelPly, FacesWithoutVertices) {
    TempDir dir;
    const std::string path = dir.file("f.ply");
    writeFile(path,
              "ply\nformat ascii 1.0\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
              "3 0 1 2\n3 1 2 3\n");
    const PlyContent got = readPly(path);
    ASSERT_EQ(RESULT_CODE_OK, got.result);
    EXPECT_TRUE(got.points.empty());
    EXPECT_TRUE(got.colours.empty());
    ASSERT_EQ(2u, got.faces.size());
    EXPECT_EQ(3, got.faces[1].z);
}

// One refused file. name labels the case, content is written verbatim, message must start standard
// error, and pointsKept is how many points read_data leaves in the two-element vector that readPly
// pre-fills.
struct BadFile {
    const char* name;
    std::string content;
    const char* message;
    size_t pointsKept;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

// Header lines for two vertices with float x, y, z, shared by several bad files.
const std::string kVertexHeader = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";

class PlyBadFile : public ::testing::TestWithParam<BadFile> {};

// Each file must give the invalid-PLY code, print its message at position 0 of standard error, and
// leave pointsKept points. 0 means the pre-filled vector was cleared; 1 means the vertex parsed
// before the error stays.
TEST_P(PlyBadFile, IsRefusedWith18) {
    const BadFile c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.ply");
    writeFile(path, c.content);
    const PlyContent got = readPly(path);
    EXPECT_EQ(RESULT_CODE_INVALID_PLY_FILE, got.result);
    EXPECT_EQ(0u, got.err.find(c.message)) << got.err;
    EXPECT_EQ(c.pointsKept, got.points.size());
}

// The first line must be lowercase ply ending in LF, and format must name ascii or a binary byte
// order. After x, y, z a float property counts as a colour and is refused, as are a list
// coordinate, a fifth colour and a ushort colour. Faces must be a uchar-counted list of int, and
// any other element stops the header. In data, a short ASCII vertex keeps the vertex before it and
// a four-index face is refused in either format. 2e9 vertices need 24e9 bytes against 12 present;
// two need 24 against 20.
INSTANTIATE_TEST_SUITE_P(
    Files, PlyBadFile,
    ::testing::Values(
        BadFile{"UpperCaseMagic", "PLY\nformat ascii 1.0\n", "1st row not correct: PLY\n", 0},
        BadFile{"CrLfHeader", "ply\r\nformat ascii 1.0\r\n", "1st row not correct: ply\r\n", 0},
        BadFile{"UnknownFormat", "ply\nformat binary 1.0\n", "2nd row not correct: format binary 1.0\n", 0},
        BadFile{"VertexCountNotANumber", "ply\nformat ascii 1.0\nelement vertex n\n", "element vertex n\n", 0},
        BadFile{"FloatNormalAfterCoordinates",
                "ply\nformat ascii 1.0\n" + kVertexHeader + "property float nx\nend_header\n",
                "color float no implement now\n", 0},
        BadFile{"ListAsCoordinate", "ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar float x\n",
                "unsupported vertex property: ", 0},
        BadFile{"FiveColourProperties",
                "ply\nformat ascii 1.0\n" + kVertexHeader +
                    "property uchar a\nproperty uchar b\nproperty uchar c\nproperty uchar d\nproperty uchar e\n",
                "too many color properties: property uchar e\n", 0},
        BadFile{"UnknownColour", "ply\nformat ascii 1.0\n" + kVertexHeader + "property ushort red\n",
                "unknown color property ushort red\n", 0},
        BadFile{"QuadFaceProperty",
                "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar uint vertex_indices\n",
                "no implement now: property list uchar uint vertex_indices\n", 0},
        BadFile{"OtherElement", "ply\nformat ascii 1.0\nelement edge 1\n", "should be end_header? element edge 1\n",
                0},
        BadFile{"ShortAsciiVertex", "ply\nformat ascii 1.0\n" + kVertexHeader + "end_header\n1 2 3\n1 2\n",
                "vertex error: 1 2\n", 1},
        BadFile{"AsciiQuad",
                "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                "4 0 1 2 3\n",
                "face start not correct: 4\n", 0},
        BadFile{"BinaryQuad",
                "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list uchar int vertex_indices\n"
                "end_header\n" +
                    std::string(1, '\4') + std::string(12, '\0'),
                "face start not correct: 4\n", 0},
        // Two billion vertices announced, 12 bytes present: refused before any allocation.
        BadFile{"HugeCountBinary",
                "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
                "property float y\nproperty float z\nend_header\n" +
                    std::string(12, '\0'),
                "data size not correct: ", 0},
        BadFile{"TruncatedBinary",
                "ply\nformat binary_big_endian 1.0\n" + kVertexHeader + "end_header\n" + std::string(20, '\0'),
                "data size not correct: ", 0}));

// Saving into a directory that does not exist fails to open in both modes; reading the same path
// prints exactly one line and empties all three pre-filled vectors.
TEST(ModelPly, UnopenablePathGives9) {
    std::vector<float> data = makeCloud(1, 1, 4);
    const Mat<float> cloud{data.data(), 1, 1, 4, MAT_TYPE_CPU};
    ModelFile_PLY ply;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, ply.save_binary("/nonexistent-dir/x.ply", cloud));
    EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, ply.save_ascii("/nonexistent-dir/x.ply", cloud));
    ::testing::internal::GetCapturedStderr();
    const PlyContent got = readPly("/nonexistent-dir/x.ply");
    EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED, got.result);
    EXPECT_EQ("can not open file: /nonexistent-dir/x.ply\n", got.err);
    EXPECT_TRUE(got.points.empty() && got.colours.empty() && got.faces.empty());
}

// /dev/full opens but fails writes. A 64 by 64 cloud gives 4096 points, 64 KiB of binary data, and
// both modes must report the write failure on standard error.
TEST(ModelPly, FullDiskGives10) {
    std::vector<float> data = makeCloud(64, 64, 4);
    const Mat<float> cloud{data.data(), 64, 64, 4, MAT_TYPE_CPU};
    ModelFile_PLY ply;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RESULT_CODE_FILE_WRITE_FAILED, ply.save_binary("/dev/full", cloud));
    EXPECT_EQ(RESULT_CODE_FILE_WRITE_FAILED, ply.save_ascii("/dev/full", cloud));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("write file failed: /dev/full\n"));
}

// CommaLocale tries to switch to a locale with a decimal comma, and the test skips when none
// exists. Output must still use dots and the reader must parse 2.5 back, so number formatting and
// parsing must not follow the locale.
TEST(ModelPly, CommaLocaleStillWritesAndReadsDots) {
    testing_files::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma could be set up";
    std::vector<float> data = {1.0f, 2.5f, -3.0f, packColour(1, 2, 3, 4)};
    TempDir dir;
    const std::string path = dir.file("locale.ply");
    ModelFile_PLY ply;
    ASSERT_EQ(RESULT_CODE_OK, ply.save_ascii(path.c_str(), Mat<float>{data.data(), 1, 1, 4, MAT_TYPE_CPU}));
    EXPECT_NE(std::string::npos, readFile(path).find("end_header\n1.000000 2.500000 -3.000000 1 2 3 4\r\n"));
    const PlyContent got = readPly(path);
    ASSERT_EQ(RESULT_CODE_OK, got.result);
    ASSERT_EQ(1u, got.points.size());
    EXPECT_EQ(2.5f, got.points[0].y);
}

}  // namespace
}  // namespace data
}  // namespace kav
