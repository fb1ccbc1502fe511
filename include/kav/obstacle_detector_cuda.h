// GPU obstacle detector: from one frame's device disparity, XYZ and left
// image it finds the ground (ObstacleDetectionCUDA_UV), per image column the
// nearest point standing out of the ground, and the objects those points
// form; it draws the left image with the obstacle points and the horizon, a
// bird's-eye top view and the ground map, and reports the camera pitch and
// height above the ground.
//
// Calling order: construct, set_stereo_parameters, init, then execute per
// frame; views and results any time after an execute.
#pragma once

#include <cstdint>
#include <vector>

#include "kav/export.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct ObstacleDetectorCUDAVars;

class KAV_EXPORT ObstacleDetectorCUDA {
public:
    // width and height size the buffers (every frame must have that size);
    // disparityRange: disparities 0 to range - 1 of the ground model. An
    // algorithm other than OBSTACLE_DETECTION_ALGORITHM_CUDA_UV prints "no
    // such obstacle detection algorithm..." and gives a detector without a
    // ground model: it does nothing, its views are empty and its results
    // keep their initial values.
    ObstacleDetectorCUDA(int width, int height, ObstacleDetectionAlgorithmCUDA algorithm, int disparityRange);
    ~ObstacleDetectorCUDA();
    ObstacleDetectorCUDA(const ObstacleDetectorCUDA&) = delete;
    ObstacleDetectorCUDA& operator=(const ObstacleDetectorCUDA&) = delete;

    // Allocates every buffer (after uninit); uninit frees them (the top
    // views stay).
    void init();
    void uninit();
    // Device bytes: ground model, the detector's buffers and the top view
    // (counted before it exists).
    int64_t get_total_memory_size();
    void set_stereo_parameters(StereoParameters parameters);

    // One frame; all three are device views of the constructor's size:
    // disparity 1 float a pixel (0 invalid), XYZ 3 floats, left 1, 3 or 4
    // bytes. Any other frame, or one before init, is refused with one line on
    // standard error and the previous results stay.
    void execute(Mat<float> disparity, Mat<float> XYZ, Mat<unsigned char> left);

    // Views 0 (image with obstacles, drawn on every call), 2 (top view, 4
    // channels) and 3 (ground map); type 0 a host copy, 1 the device image.
    // Anything else gives the empty view.
    Mat<unsigned char> retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view, MAT_TYPE type);

    // Points of the kept objects, in column order.
    std::vector<Size2_<int>> retrieve_obstacle_2d();
    std::vector<Size3_<float>> retrieve_obstacle_3d();
    // Per column the nearest obstacle point (the bottom row without one);
    // W entries, borrowed until the next execute, uninit or destruction.
    // Before the first frame every column holds its bottom row and the
    // point +infinity; null when init did not get every buffer.
    Size2_<int>* retrieve_obstacle_2d_raw();
    Size3_<float>* retrieve_obstacle_3d_raw();
    // Of the last execute: -1, 0 and 0 before the first; +infinity without a
    // ground line.
    float retrieve_horizontal_point();
    float retrieve_camera_pitch();
    float retrieve_camera_height();
    // Asks the ground model now.
    float retrieve_ground_slope();

    // Ground model parameters, forwarded (defaults 0.005, 0.003 and 0.04).
    void set_groundmap_parameters(float a, float b);
    void get_groundmap_parameters(float* a, float* b);
    void set_goundmap_min_percent(float share);
    float get_goundmap_min_percent();
    // v-disparity threshold (40) and line point threshold (30).
    void set_v_disparity_threshold(unsigned char threshold);
    unsigned char get_v_disparity_threshold();
    void set_line_point_number_threshold(unsigned int threshold);
    unsigned int get_line_point_number_threshold();
    // Smallest X extent of an object (20) and largest Z step between its
    // neighbouring columns (50).
    void set_object_range(float minWidth, float maxStep);
    void get_object_range(float* minWidth, float* maxStep);
    // Points higher above the ground are ignored (+infinity).
    void set_object_max_height_to_ground(float height);
    float get_object_max_height_to_ground();
    // Top view: half width, minimum and maximum distance, pixels per unit
    // (2000, 0, 5000, 0.1). An argument of 0 or below keeps its value. A
    // call giving a side below 1 or more bytes than an int holds, or passing
    // a non-finite value, is refused with one line on standard error.
    void set_top_view_range(float halfWidth, float minDistance, float maxDistance, float scale);
    void get_top_view_range(float* halfWidth, float* minDistance, float* maxDistance, float* scale);
    // Half width of the corridor ahead (1000).
    void set_side_range(float range);
    float get_side_range();
    // Distance limits of the top-view colours (3000, 1500, 500).
    void set_top_view_color_range(float far, float mid, float near);
    void get_top_view_color_range(float* far, float* mid, float* near);

private:
    ObstacleDetectorCUDAVars* vars;
};

}  // namespace tovi
}  // namespace kav
