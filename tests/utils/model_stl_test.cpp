/*
 * Tests ModelFile_STL on binary STL images built in memory: an 80-byte header, a uint32 triangle
 * count, then 50-byte records of twelve floats (normal and three corners) plus a two-byte
 * attribute word. read_data takes a path and read_data_array a raw buffer; both fill four parallel
 * vectors with one entry per triangle. Other tests check that unreadable files leave the caller's
 * vectors alone. They also check that the built-in camera mesh from get_vistrel_model_vector has
 * its stated count, outward unit normals, extent and a closed surface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "files_test_support.h"
#include "kav/model_file_stl.h"

namespace kav {
namespace data {
namespace {

using testing_files::TempDir;
using testing_files::writeFile;
using Vec = Size3_<float>;

// Four parallel arrays: index i of each holds triangle i's normal and its corners in file order.
struct Mesh {
    std::vector<Vec> normals, v1, v2, v3;
};

// The header is padded with '#' or cut to 80 bytes. count is written in host byte order and need
// not match the records given, which lets tests announce more triangles than exist. Each record
// must hold at least 12 floats, since 48 bytes are copied; three records make 84 + 150 = 234
// bytes.
std::string stlImage(const std::string& header, uint32_t count, const std::vector<std::vector<float>>& records) {
    std::string bytes = header;
    bytes.resize(80, '#');
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const std::vector<float>& r : records) {
        bytes.append(reinterpret_cast<const char*>(r.data()), 48);
        bytes.append("\x7f\x01", 2);  // attribute word, ignored
    }
    return bytes;
}

// Exact float equality per component; -0.0 equals 0.0 under this comparison.
bool same(const Vec& a, const Vec& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A header beginning with solid is still read as binary, and bytes past the three announced
// records are ignored. The same image read from memory must give identical, exact values,
// including 1e30 and -1e-7.
TEST(ModelStl, ReadsRecordsExactlyFromFileAndArray) {
    const std::vector<std::vector<float>> records = {
        {0, 0, 1, 0.5f, -1.25f, 3, 7, 8, 9, -1e-7f, 1e30f, 2},
        {1, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18},
        {0, -1, 0, -0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
    };
    const std::string image = stlImage("solid but binary", 3, records);
    TempDir dir;
    const std::string path = dir.file("m.stl");
    writeFile(path, image + "trailing bytes are ignored");

    Mesh file, array;
    // Pre-filled with nine entries to show that read_data replaces rather than appends.
    file.normals.resize(9);
    ASSERT_EQ(RESULT_CODE_OK, ModelFile_STL::read_data(path.c_str(), &file.normals, &file.v1, &file.v2, &file.v3));
    // The array reader receives only a pointer, so the buffer must hold every record its count
    // announces.
    ModelFile_STL::read_data_array(reinterpret_cast<const unsigned char*>(image.data()), &array.normals, &array.v1,
                                   &array.v2, &array.v3);
    for (const Mesh* m : {&file, &array}) {
        ASSERT_EQ(3u, m->normals.size());
        ASSERT_EQ(3u, m->v1.size());
        ASSERT_EQ(3u, m->v2.size());
        ASSERT_EQ(3u, m->v3.size());
        for (size_t i = 0; i < 3; ++i) {
            const float* r = records[i].data();
            EXPECT_TRUE(same(Vec{r[0], r[1], r[2]}, m->normals[i])) << i;
            EXPECT_TRUE(same(Vec{r[3], r[4], r[5]}, m->v1[i])) << i;
            EXPECT_TRUE(same(Vec{r[6], r[7], r[8]}, m->v2[i])) << i;
            EXPECT_TRUE(same(Vec{r[9], r[10], r[11]}, m->v3[i])) << i;
        }
    }
}

// An 84-byte file announcing zero triangles is valid, and it clears vectors that held two entries
// each.
TEST(ModelStl, ZeroTrianglesEmptiesTheVectors) {
    TempDir dir;
    const std::string path = dir.file("empty.stl");
    writeFile(path, stlImage("", 0, {}));
    Mesh m;
    m.normals.resize(2);
    m.v1.resize(2);
    m.v2.resize(2);
    m.v3.resize(2);
    ASSERT_EQ(RESULT_CODE_OK, ModelFile_STL::read_data(path.c_str(), &m.normals, &m.v1, &m.v2, &m.v3));
    EXPECT_TRUE(m.normals.empty() && m.v1.empty() && m.v2.empty() && m.v3.empty());
}

// Files that cannot be read give 19 and leave the caller's vectors alone.
TEST(ModelStl, UnreadableFilesGive19AndKeepTheVectors) {
    TempDir dir;
    const std::vector<float> record(12, 1.0f);
    // short.stl stops before the count, and huge.stl announces 4294967295 triangles but holds one.
    // cut.stl is 84 + 149 = 233 bytes, one byte short of three 50-byte records.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"short.stl", std::string(50, 'x')},                                 // no count at all
        {"huge.stl", stlImage("", 0xFFFFFFFFu, {record})},                    // count far beyond the data
        {"cut.stl", stlImage("", 3, {record, record, record}).substr(0, 84 + 149)},  // last record cut short
    };
    for (const auto& f : files) writeFile(dir.file(f.first), f.second);
    std::vector<std::string> paths = {"/nonexistent-dir/m.stl", dir.file("")};  // missing, a directory
    for (const auto& f : files) paths.push_back(dir.file(f.first));
    for (const std::string& path : paths) {
        Mesh m;
        // Distinct sizes per vector (1, 0, 0, 2) show that none of them is touched on failure.
        m.normals.assign(1, Vec{1, 2, 3});
        m.v3.assign(2, Vec{4, 5, 6});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RESULT_CODE_INVALID_STL_FILE,
                  ModelFile_STL::read_data(path.c_str(), &m.normals, &m.v1, &m.v2, &m.v3))
            << path;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(1u, m.normals.size()) << path;
        EXPECT_EQ(2u, m.v3.size()) << path;
        EXPECT_TRUE(m.v1.empty()) << path;
    }
}

// The embedded camera body: its count, unit normals that agree with the
// winding, its extent, and a closed surface.
class CameraModel : public ::testing::Test {
protected:
    // Each test gets a fresh copy of the built-in mesh.
    void SetUp() override { ModelFile_STL::get_vistrel_model_vector(&m.normals, &m.v1, &m.v2, &m.v3); }
    Mesh m;
};

TEST_F(CameraModel, Has2936Triangles) {
    EXPECT_EQ(2936u, m.normals.size());
    EXPECT_EQ(2936u, m.v1.size());
    EXPECT_EQ(2936u, m.v2.size());
    EXPECT_EQ(2936u, m.v3.size());
}

// The cross product of edges v2 - v1 and v3 - v1 gives the winding's normal, and its dot with the
// stored normal must be positive. Summing v1 · cross / 6 adds the signed volume of the tetrahedron
// each triangle forms with the origin. For a closed mesh that sum is the enclosed volume, positive
// only when normals point out.
TEST_F(CameraModel, NormalsAreUnitAndPointOutwards) {
    double volume = 0;
    for (size_t i = 0; i < m.normals.size(); ++i) {
        const Vec& n = m.normals[i];
        EXPECT_NEAR(1.0, std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z), 1e-6) << i;
        const double ux = m.v2[i].x - m.v1[i].x, uy = m.v2[i].y - m.v1[i].y, uz = m.v2[i].z - m.v1[i].z;
        const double vx = m.v3[i].x - m.v1[i].x, vy = m.v3[i].y - m.v1[i].y, vz = m.v3[i].z - m.v1[i].z;
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        EXPECT_GT(cx * n.x + cy * n.y + cz * n.z, 0.0) << i;  // same side as the winding
        volume += (m.v1[i].x * cx + m.v1[i].y * cy + m.v1[i].z * cz) / 6.0;
    }
    // Body 152 x 30 x 30.6 less its rounded edges, plus the protruding barrels:
    // positive, so the faces point out.
    EXPECT_GT(volume, 120000.0);
    // The box spanned by the extent, 152 by 30 by 35 = 159600, bounds the volume from above.
    EXPECT_LT(volume, 152.0 * 30.0 * 35.0);
}

TEST_F(CameraModel, SpansTheStatedExtent) {
    // Starts far outside any coordinate, so the first vertex sets both bounds.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (const std::vector<Vec>* vs : {&m.v1, &m.v2, &m.v3})
        for (const Vec& v : *vs) {
            const float c[3] = {v.x, v.y, v.z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], c[k]);
                hi[k] = std::fmax(hi[k], c[k]);
            }
        }
    // Spans of 152, 30 and 35 along x, y and z, each matched to within 1e-4.
    const float expectLo[3] = {-16, -15, -30.6f}, expectHi[3] = {136, 15, 4.4f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(expectLo[k], lo[k], 1e-4) << k;
        EXPECT_NEAR(expectHi[k], hi[k], 1e-4) << k;
    }
}

// Corners are keyed by exact float coordinates, so shared corners must be bitwise equal, and
// sorting each edge's two ends makes it undirected. In a closed surface every edge is used by
// exactly two triangles, and then the edge count is 2936 * 3 / 2 = 4404.
TEST_F(CameraModel, EveryEdgeIsSharedByExactlyTwoTriangles) {
    using Key = std::tuple<float, float, float>;
    auto key = [](const Vec& v) { return Key(v.x, v.y, v.z); };
    std::map<std::pair<Key, Key>, int> edges;
    for (size_t i = 0; i < m.v1.size(); ++i) {
        const Key corners[3] = {key(m.v1[i]), key(m.v2[i]), key(m.v3[i])};
        for (int k = 0; k < 3; ++k) {
            Key a = corners[k], b = corners[(k + 1) % 3];
            ASSERT_NE(a, b) << "degenerate triangle " << i;
            if (b < a) std::swap(a, b);
            ++edges[{a, b}];
        }
    }
    for (const auto& e : edges) ASSERT_EQ(2, e.second);
    EXPECT_EQ(2936u * 3 / 2, edges.size());
}

}  // namespace
}  // namespace data
}  // namespace kav
