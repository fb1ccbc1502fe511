// Stixel map on the host: the obstacle pixels of a distance map (ground map
// value 0) averaged per cell of unit width x unit min height pixels,
// quantised to colour step levels between the minimum and maximum distance,
// coloured by distance (near red, far blue) and blended over the left image;
// also the ground map blended over the left image. The CPU twin of
// StixelsCUDA (kav/stixels_cuda.h), same steps, settings and views.
#pragma once

#include "kav/export.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct StixelsVars;

class KAV_EXPORT Stixels {
public:
    // width and height size the buffers (every frame must have that size);
    // the distances of the cells run from minDistance to maxDistance.
    Stixels(int width, int height, float minDistance, float maxDistance);
    ~Stixels();
    Stixels(const Stixels&) = delete;
    Stixels& operator=(const Stixels&) = delete;

    // Allocates the buffers (after uninit); uninit frees them.
    void init();
    void uninit();

    // One frame of host views: the left colour image (4 bytes a pixel for
    // views 4 and 1; any other count prints "do not support this left
    // channels now: <channels>" and makes view 5 only), the distance map (1
    // float a pixel, +infinity invalid) and the ground map (1 byte a pixel;
    // null data: no masking, view 1 is the plain left image). A frame of
    // another size, channel count or memory kind, or one before init, is
    // refused with one line on standard error.
    void execute(Mat<unsigned char> left, Mat<float> distance, Mat<unsigned char> groundMap);

    // Views 4 (image with stixels), 5 (stixels) and 1 (image with ground) as
    // host views of the buffers; any other view prints "Do not support this
    // OBSTACLE_VIEW_TYPE" and gives the empty view.
    Mat<unsigned char> retrieveStixelsView(OBSTACLE_VIEW_TYPE view);

    // Settings, applied from the next execute. A unit width, unit min height
    // or colour step below 1 is refused with one line on standard error.
    void set_min_distance(float distance);
    void set_max_distance(float distance);
    void set_unit_width(int width);  // 10
    int get_unit_width();
    void set_unit_min_height(int height);  // 10
    int get_unit_min_height();
    // Empty columns at each side of a cell, empty rows between cells of
    // different values (1, 1).
    void set_margin(int horizontal, int vertical);
    void get_margin(int* horizontal, int* vertical);
    void set_color_step(int steps);  // 10 levels
    int get_color_step();
    // Share of a cell's pixels that must hold a distance (0.5).
    void set_disparity_available_ratio(float ratio);
    float get_disparity_available_ratio();

private:
    StixelsVars* vars;
};

}  // namespace tovi
}  // namespace kav
