// Stixel map on the GPU: the obstacle pixels of a distance map (ground map
// value 0) averaged per cell of unit width x unit min height pixels,
// quantised to colour step levels between the minimum and maximum distance,
// coloured by distance (near red, far blue) and blended over the left image;
// also the ground map blended over the left image. Stixels
// (kav/stixels.h) is its CPU twin: same steps, settings and views.
#pragma once

#include <cstdint>

#include "kav/export.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct StixelsCUDAVars;

class KAV_EXPORT StixelsCUDA {
public:
    // width and height size the buffers (every frame must have that size);
    // the distances of the cells run from minDistance to maxDistance.
    StixelsCUDA(int width, int height, float minDistance, float maxDistance);
    ~StixelsCUDA();
    StixelsCUDA(const StixelsCUDA&) = delete;
    StixelsCUDA& operator=(const StixelsCUDA&) = delete;

    // Allocates the device and host buffers (after uninit); uninit frees them.
    void init();
    void uninit();
    // Device bytes: 7 x W x H x 4 for the constructor's size.
    int64_t get_total_memory_size();

    // One frame of device views, as Stixels::execute. A vertical margin
    // above half a cell is not applied here.
    void execute(Mat<unsigned char> left, Mat<float> distance, Mat<unsigned char> groundMap);

    // Views 4 (image with stixels), 5 (stixels) and 1 (image with ground):
    // type 1 the device image, any other type a host copy made on every
    // call. Any other view prints "Do not support this OBSTACLE_VIEW_TYPE"
    // and gives the empty view.
    Mat<unsigned char> retrieveStixelsView(OBSTACLE_VIEW_TYPE view, MAT_TYPE type);

    // Settings, as Stixels.
    void set_min_distance(float distance);
    void set_max_distance(float distance);
    void set_unit_width(int width);
    int get_unit_width();
    void set_unit_min_height(int height);
    int get_unit_min_height();
    void set_margin(int horizontal, int vertical);
    void get_margin(int* horizontal, int* vertical);
    void set_color_step(int steps);
    int get_color_step();
    void set_disparity_available_ratio(float ratio);
    float get_disparity_available_ratio();

private:
    StixelsCUDAVars* vars;
};

}  // namespace tovi
}  // namespace kav
