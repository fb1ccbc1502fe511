// Point-cloud files: the writer interface that the camera pipelines save
// through, and its PCD and PLY implementations with their readers.
//
// A cloud is a host Mat<float> of width x height points, row-major, with 3
// floats per point (x, y, z) or 4, the fourth float's four bytes being the
// colour in memory order (B, G, R, A for PCD, R, G, B, A for PLY). Every
// point is written, non-finite ones included. Numbers in ASCII files are
// always written and read with '.' as the decimal point, whatever the
// process locale.
//
// Results: 0 OK, 9 the file cannot be opened, 10 writing failed (disk
// full), 17 / 18 an invalid PCD / PLY file, 23 a cloud that cannot be
// written (channels other than 3 or 4, negative sizes, no data).
#pragma once

#include <vector>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace data {

class KAV_EXPORT PointCloudFileInterface {
public:
    virtual ~PointCloudFileInterface() = default;
    virtual RESULT_CODE save_ascii(const char* path, Mat<float> cloud) = 0;
    virtual RESULT_CODE save_binary(const char* path, Mat<float> cloud) = 0;
};

// PCD 0.7 with fields x y z (F) and optionally rgb (U), ten header lines in
// a fixed order, "DATA ascii" or "DATA binary".
class KAV_EXPORT PointCloudFile_PCD : public PointCloudFileInterface {
public:
    PointCloudFile_PCD() = default;

    RESULT_CODE save_ascii(const char* path, Mat<float> cloud) override;
    RESULT_CODE save_binary(const char* path, Mat<float> cloud) override;

    // Reads a PCD file of the shape written above. With the rgb field each
    // point gets a colour: the four bytes in file order (binary) or the
    // unsigned value's bytes, least significant first (ASCII); without it
    // colours stays empty. Results 0, 9, 17.
    RESULT_CODE read_data(const char* path, std::vector<Size3_<float>>* points,
                          std::vector<Size4_<unsigned char>>* colours);
};

// PLY 1.0, vertices only, binary little-endian or ASCII; colours as the four
// uchar properties red, green, blue, alpha.
class KAV_EXPORT ModelFile_PLY : public PointCloudFileInterface {
public:
    ModelFile_PLY() = default;

    RESULT_CODE save_ascii(const char* path, Mat<float> cloud) override;
    RESULT_CODE save_binary(const char* path, Mat<float> cloud) override;

    // Reads a PLY model: an optional vertex element (x, y, z of any scalar
    // type, then up to four char/uchar colour properties) and an optional
    // face element of triangles ("property list uchar int vertex_indices"),
    // in ASCII, binary little-endian or binary big-endian. colours gets one
    // entry per vertex when there is a colour property (missing bytes 0).
    // Face indices are passed on as stored. Results 0, 9, 18.
    RESULT_CODE read_data(const char* path, std::vector<Size3_<float>>* points,
                          std::vector<Size4_<unsigned char>>* colours, std::vector<Size3_<int>>* faces);
};

}  // namespace data
}  // namespace kav
