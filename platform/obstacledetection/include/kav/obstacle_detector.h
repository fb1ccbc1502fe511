// The CPU obstacle detector (libkav_obstacledetection64), the host twin of
// ObstacleDetectorCUDA (kav/obstacle_detector_cuda.h) that the CPU camera
// uses: from one frame's host disparity, XYZ and left image it finds the
// ground (v-disparity ground line), per image column the nearest point
// standing out of the ground, and the objects those points form; it draws
// the left image with the obstacle points and the horizon, a bird's-eye top
// view and the ground map, and reports the camera pitch and height. Same
// defaults, rules and results as the GPU detector.
#pragma once

#include <vector>

#include "kav/camera_types.h"
#include "kav/export.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct ObstacleDetectorVars;

class KAV_EXPORT ObstacleDetector {
public:
    // width and height size the buffers (every frame must have that size);
    // disparityRange: disparities 0 to range - 1 of the ground model. An
    // algorithm other than OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY prints
    // "no such obstacle detection algorithm..." and gives a detector that
    // does nothing: its views are empty and its results keep their initial
    // values.
    ObstacleDetector(int width, int height, ObstacleDetectionAlgorithm algorithm, int disparityRange);
    // Frees every buffer, with or without a prior uninit.
    ~ObstacleDetector();
    ObstacleDetector(const ObstacleDetector&) = delete;
    ObstacleDetector& operator=(const ObstacleDetector&) = delete;

    void init();
    void uninit();
    // fy, cy of the left camera and the baseline |Tx| / unit.
    void set_stereo_parameters(StereoParameters parameters);

    // One frame of host views of the constructor's size: disparity 1 float
    // a pixel (0 invalid), XYZ 3 floats, left 1, 3 or 4 bytes. Any other
    // frame, or one before init, is refused with one line on standard error
    // and the previous results stay.
    void execute(Mat<float> disparity, Mat<float> XYZ, Mat<unsigned char> left);

    // Host views: 0 the left image with the obstacle points and the horizon
    // (drawn on every call), 2 the top view (4 channels), 3 the ground map;
    // the empty view for any other.
    Mat<unsigned char> retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view);

    // Of the last execute: -1, 0 and 0 before the first; +infinity without a
    // ground line.
    float retrieve_horizontal_point();
    float retrieve_camera_pitch();
    float retrieve_camera_height();
    // Points of the kept objects, in column order.
    std::vector<Size2_<int>> retrieve_obstacle_2d();
    std::vector<Size3_<float>> retrieve_obstacle_3d();
    // Per column the nearest obstacle point (the bottom row without one);
    // W entries, borrowed until the next execute, uninit or destruction.
    // Before the first frame every column holds its bottom row and the
    // point +infinity; null when init did not get every buffer.
    Size2_<int>* retrieve_obstacle_2d_raw();
    Size3_<float>* retrieve_obstacle_3d_raw();

    // The settings, as ObstacleDetectorCUDA's (same defaults and rules).
    void set_line_point_number_threshold(unsigned int threshold);
    unsigned int get_line_point_number_threshold();
    void set_v_disparity_threshold(unsigned char threshold);
    unsigned char get_v_disparity_threshold();
    void set_groundmap_parameters(float a, float b);
    void get_groundmap_parameters(float* a, float* b);
    void set_object_range(float minWidth, float maxStep);
    void get_object_range(float* minWidth, float* maxStep);
    void set_object_max_height_to_ground(float height);
    float get_object_max_height_to_ground();
    void set_side_range(float range);
    float get_side_range();
    void set_top_view_range(float halfWidth, float minDistance, float maxDistance, float scale);
    void get_top_view_range(float* halfWidth, float* minDistance, float* maxDistance, float* scale);
    void set_top_view_color_range(float far, float mid, float near);
    void get_top_view_color_range(float* far, float* mid, float* near);

private:
    ObstacleDetectorVars* vars;
};

}  // namespace tovi
}  // namespace kav
