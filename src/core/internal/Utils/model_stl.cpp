// Binary STL meshes: an 80-byte header, a little-endian triangle count and
// 50-byte triangle records (normal, three vertices, attribute word).
#include <cstdint>
#include <cstring>

#include "file_streams.h"
#include "kav/model_file_stl.h"

namespace kav {
namespace data {

namespace {

// 80 bytes of free header text followed by the 4-byte triangle count.
constexpr uint64_t kHeaderBytes = 84;
// Four triples of floats take 48 bytes, plus a 2-byte attribute word that is skipped.
constexpr uint64_t kRecordBytes = 50;

Size3_<float> floatTriple(const unsigned char* bytes) {
    Size3_<float> v;
    // Floats are copied in host byte order, while the file stores them little-endian.
    std::memcpy(&v.x, bytes, 4);
    std::memcpy(&v.y, bytes + 4, 4);
    std::memcpy(&v.z, bytes + 8, 4);
    return v;
}

// Builds the count from bytes 80 to 83 by shifts, little-endian, whatever the host order is.
uint32_t triangleCount(const unsigned char* header) {
    return uint32_t(header[80]) | uint32_t(header[81]) << 8 | uint32_t(header[82]) << 16 |
           uint32_t(header[83]) << 24;
}

// Groups the four output vectors. Index i in each vector belongs to triangle i, so they are always
// appended to together.
struct MeshVectors {
    std::vector<Size3_<float>>* normals;
    std::vector<Size3_<float>>* vertices1;
    std::vector<Size3_<float>>* vertices2;
    std::vector<Size3_<float>>* vertices3;

    void reset(uint32_t count) {
        for (std::vector<Size3_<float>>* v : {normals, vertices1, vertices2, vertices3}) {
            v->clear();
            v->reserve(count);
        }
    }
    // Reads the normal and three vertices at offsets 0, 12, 24 and 36. Bytes 48 and 49 are not
    // read.
    void append(const unsigned char* record) {
        normals->push_back(floatTriple(record));
        vertices1->push_back(floatTriple(record + 12));
        vertices2->push_back(floatTriple(record + 24));
        vertices3->push_back(floatTriple(record + 36));
    }
};

}  // namespace

RESULT_CODE ModelFile_STL::read_data(const char* path, std::vector<Size3_<float>>* normals,
                                     std::vector<Size3_<float>>* vertices1, std::vector<Size3_<float>>* vertices2,
                                     std::vector<Size3_<float>>* vertices3) {
    if (normals == nullptr || vertices1 == nullptr || vertices2 == nullptr || vertices3 == nullptr)
        return RESULT_CODE_INVALID_STL_FILE;
    files::InputFile in;
    // A failure to open returns the invalid-STL code without printing anything.
    if (!in.open(path)) return RESULT_CODE_INVALID_STL_FILE;
    unsigned char header[kHeaderBytes];
    if (!in.readBytes(header, sizeof(header))) {
        files::printError("stl file too short: ", path, "\n");
        return RESULT_CODE_INVALID_STL_FILE;
    }
    const uint32_t count = triangleCount(header);
    // Checked before anything is allocated or the vectors are touched.
    if (uint64_t(count) * kRecordBytes > in.remaining()) {
        files::printError("stl file too short: ", path, " announces ", count, " triangles\n");
        return RESULT_CODE_INVALID_STL_FILE;
    }
    MeshVectors mesh{normals, vertices1, vertices2, vertices3};
    mesh.reset(count);
    unsigned char record[kRecordBytes];
    for (uint32_t i = 0; i < count; ++i) {
        if (!in.readBytes(record, sizeof(record))) {
            // The file shrank while it was read.
            mesh.reset(0);
            files::printError("stl file too short: ", path, "\n");
            return RESULT_CODE_INVALID_STL_FILE;
        }
        mesh.append(record);
    }
    return RESULT_CODE_OK;
}

// Precondition: data holds at least 84 + 50 × count bytes. No length is passed, so this is not
// checked.
void ModelFile_STL::read_data_array(const unsigned char* data, std::vector<Size3_<float>>* normals,
                                    std::vector<Size3_<float>>* vertices1, std::vector<Size3_<float>>* vertices2,
                                    std::vector<Size3_<float>>* vertices3) {
    if (data == nullptr || normals == nullptr || vertices1 == nullptr || vertices2 == nullptr ||
        vertices3 == nullptr)
        return;
    const uint32_t count = triangleCount(data);
    MeshVectors mesh{normals, vertices1, vertices2, vertices3};
    mesh.reset(count);
    // The offset is computed in 64 bits. Record i starts at 84 + 50i.
    for (uint32_t i = 0; i < count; ++i) mesh.append(data + kHeaderBytes + uint64_t(i) * kRecordBytes);
}

}  // namespace data
}  // namespace kav
