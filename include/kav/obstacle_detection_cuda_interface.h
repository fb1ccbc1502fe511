// Ground model of the GPU obstacle detector: finds the ground of a device
// disparity map from its v-disparity image (per image row, a histogram of
// the row's disparities) and a RANSAC line through the dominant
// (disparity, row) points, and derives from the line the ground map, the
// horizon row, the ground slope, the camera pitch and the camera height.
//
// Ground map: one byte a pixel, 255 ground, 0 obstacle, 127 no disparity;
// 119 everywhere when the frame has no usable ground model.
//
// Calling order: construct, set_stereo_parameters, init; per frame execute,
// retrieve_ground_map, retrieve_horizontal_point, then the pitch and the
// height (the pitch uses the horizon stored by retrieve_horizontal_point).
#pragma once

#include <cstdint>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

class KAV_EXPORT ObstacleDetectionCUDAInterface {
public:
    virtual ~ObstacleDetectionCUDAInterface() = default;
    virtual void init() = 0;
    virtual void uninit() = 0;
    virtual void set_stereo_parameters(StereoParameters parameters) = 0;
    virtual void set_groundmap_parameters(float a, float b) = 0;
    virtual void get_groundmap_parameters(float* a, float* b) = 0;
    virtual void set_goundmap_min_percent(float share) = 0;
    virtual float get_goundmap_min_percent() = 0;
    virtual void execute(Mat<float> disparity, Mat<unsigned char> image) = 0;
    virtual Mat<unsigned char> retrieve_ground_map(MAT_TYPE type) = 0;
    virtual float retrieve_horizontal_point() = 0;
    virtual float retrieve_ground_slope() = 0;
    virtual float retrieve_camera_pitch() = 0;
    virtual float retrieve_camera_height() = 0;
    virtual int64_t get_total_memory_size() = 0;
};

struct ObstacleDetectionCUDA_UVVars;

class KAV_EXPORT ObstacleDetectionCUDA_UV : public ObstacleDetectionCUDAInterface {
public:
    // width and height size the buffers: every frame must have that size.
    // disparityRange: columns of the v-disparity image (disparities 0 to
    // range - 1).
    ObstacleDetectionCUDA_UV(int width, int height, int disparityRange);
    ~ObstacleDetectionCUDA_UV() override;
    ObstacleDetectionCUDA_UV(const ObstacleDetectionCUDA_UV&) = delete;
    ObstacleDetectionCUDA_UV& operator=(const ObstacleDetectionCUDA_UV&) = delete;

    // Allocates every buffer (after uninit) and sets the ground line to
    // direction (1, 3) through (0, height / 2) of the last frame.
    void init() override;
    // Frees every buffer; init may allocate again.
    void uninit() override;
    // fy, cy of the left camera and the baseline |Tx| / unit.
    void set_stereo_parameters(StereoParameters parameters) override;
    // Tolerance of row r: W b above the start row, growing towards W (a + b)
    // at the bottom (defaults 0.005, 0.003).
    void set_groundmap_parameters(float a, float b) override;
    void get_groundmap_parameters(float* a, float* b) override;
    // Fewest ground pixels, as a share of W x H, for a usable map (0.04).
    void set_goundmap_min_percent(float share) override;
    float get_goundmap_min_percent() override;
    // One frame of the device disparity map (one float a pixel, 0 invalid).
    // A frame of another size, channel count or memory kind, or before init,
    // is refused with one line on standard error; the results stay. The
    // image is not used.
    void execute(Mat<float> disparity, Mat<unsigned char> image) override;
    // Type 0: the map downloaded into a host copy (on every call); any other
    // type: the device map. Borrowed until the next execute, uninit or
    // destruction.
    Mat<unsigned char> retrieve_ground_map(MAT_TYPE type) override;
    // Row where the ground line reaches disparity 0 (stored for the pitch);
    // -1 before the first frame, +infinity without a ground line.
    float retrieve_horizontal_point() override;
    // Disparity per row; +infinity without a ground line.
    float retrieve_ground_slope() override;
    // Radians, negative looking down; +infinity without a horizon.
    float retrieve_camera_pitch() override;
    // In the unit of the stereo parameters; +infinity without a ground line.
    float retrieve_camera_height() override;
    // Device bytes of the model.
    int64_t get_total_memory_size() override;

    // A v-disparity value must exceed it to give a line point (40).
    void set_v_disparity_threshold(unsigned char threshold);
    unsigned char get_v_disparity_threshold();
    // Fewest line points for a ground line (30).
    void set_line_point_number_threshold(unsigned int threshold);
    unsigned int get_line_point_number_threshold();

private:
    friend struct ObstacleDetectionCUDA_UVAccess;  // the tests' view of the private record
    friend class ObstacleDetectorCUDA;             // asks whether the model holds its buffers
    ObstacleDetectionCUDA_UVVars* vars;
};

}  // namespace tovi
}  // namespace kav
