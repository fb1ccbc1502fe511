// Binary STL triangle meshes, and the camera body model that the library
// carries for the point-cloud views.
//
// Each reader fills four vectors with one element per triangle, in file
// order: the facet normal as stored and the three vertices.
#pragma once

#include <vector>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace data {

class KAV_EXPORT ModelFile_STL {
public:
    ModelFile_STL() = default;
    ~ModelFile_STL() = default;

    // Result 0, or 19 when the file cannot be opened or is shorter than its
    // triangle count announces; on 19 the vectors are left as they were.
    static RESULT_CODE read_data(const char* path, std::vector<Size3_<float>>* normals,
                                 std::vector<Size3_<float>>* vertices1, std::vector<Size3_<float>>* vertices2,
                                 std::vector<Size3_<float>>* vertices3);

    // The same from a complete binary STL image in memory; the caller
    // guarantees 84 + 50 T bytes for the count T stored in it.
    static void read_data_array(const unsigned char* data, std::vector<Size3_<float>>* normals,
                                std::vector<Size3_<float>>* vertices1, std::vector<Size3_<float>>* vertices2,
                                std::vector<Size3_<float>>* vertices3);

    // The embedded camera body model: 2936 triangles.
    static void get_vistrel_model_vector(std::vector<Size3_<float>>* normals, std::vector<Size3_<float>>* vertices1,
                                         std::vector<Size3_<float>>* vertices2,
                                         std::vector<Size3_<float>>* vertices3);
};

}  // namespace data
}  // namespace kav
