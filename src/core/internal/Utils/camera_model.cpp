// The camera body model drawn by the point-cloud views, carried in the
// library's own data as a binary STL image.
#include "kav/model_file_stl.h"

namespace kav {
namespace tovi {
namespace {

// Rounded body with two lens barrels, 2936 triangles; made by
// scripts/generate_camera_model.py.
const unsigned char vistrel_stl_binary_data[] = {
#include "camera_model_data.inc"
};
static_assert(sizeof(vistrel_stl_binary_data) == 84 + 50 * 2936, "one binary STL image of 2936 triangles");

}  // namespace
}  // namespace tovi

namespace data {

void ModelFile_STL::get_vistrel_model_vector(std::vector<Size3_<float>>* normals,
                                             std::vector<Size3_<float>>* vertices1,
                                             std::vector<Size3_<float>>* vertices2,
                                             std::vector<Size3_<float>>* vertices3) {
    read_data_array(tovi::vistrel_stl_binary_data, normals, vertices1, vertices2, vertices3);
}

}  // namespace data
}  // namespace kav
