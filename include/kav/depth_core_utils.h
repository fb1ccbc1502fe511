// Post-processing of float disparity and distance maps on the host:
// reprojection, hole filters, upsampling, confidence mask, colour ramps and
// the stixel cell grid. All images are row-major and tightly packed; no
// function checks its arguments.
#pragma once

#include "kav/export.h"

namespace kav {
namespace depth {

class KAV_EXPORT DepthCoreUtils {
public:
    DepthCoreUtils() = delete;

    // XYZ from disparity with the reprojection matrix Q (16 floats, row-major;
    // reads Q[3], Q[7], Q[11], Q[14]). Disparity 0 and Z outside
    // [minDistance, maxDistance] give (+inf, +inf, +inf).
    static void reprojectImageTo3D_32fc1_32fc3(const float* disparity, float* xyz, int width, int height,
                                               const float* Q, float minDistance, float maxDistance);

    // Three-channel colour ramp from colorA (channel 0 at minValue) to colorB,
    // alpha 255. 0, NaN and values outside [minValue, maxValue] are black;
    // minValue == maxValue leaves dst untouched.
    static void depthColorDisplay_32fc1_8uc4(const float* src, unsigned char* dst, int width, int height,
                                             float minValue, float maxValue, float colorA, float colorB);
    static void depthColorDisplay_32fc1_32fc4(const float* src, float* dst, int width, int height, float minValue,
                                              float maxValue, float colorA, float colorB);

    // Zeroes pixels with more than 10 zeros in the 4 x 4 window from (x-2, y-2)
    // to (x+1, y+1); the two-pixel frame of dst is not written.
    static void holeNeighbourFilterDisparity_32fc1(const float* src, float* dst, int width, int height);

    // Enlarges by scale into (width * scale) x (height * scale); neighbours
    // whose truncated difference exceeds maxJump are not blended. The last
    // scale rows and columns of dst are not written.
    static void upsampleDisparity_32fc1(const float* src, float* dst, int width, int height, int scale,
                                        float maxJump);

    // Fills each non-positive pixel from the nearest positive pixel at most
    // maxGap - 1 to its left.
    static void fillHoleRow_32fc1(const float* src, float* dst, int width, int height, int maxGap);

    // dst = src where confidence >= threshold, else fillValue. May run in place.
    static void confidenceFilter_32fc1(const float* src, float* dst, const float* confidence, float threshold,
                                       int width, int height, float fillValue);

    // dst = value where mask != 0, else src. May run in place.
    static void setValueByMask_32fc1(const float* src, const unsigned char* mask, float* dst, int width,
                                     int height, float value);

    // Quantised mean of (v - minValue) per cellWidth x cellHeight cell, with
    // column and row margins; empty and sparse cells read maxValue - minValue.
    static void computeStixels_32fc1(const float* src, float* dst, float minValue, float maxValue, int width,
                                     int height, int cellWidth, int cellHeight, int levels, int columnMargin,
                                     int rowMargin, float minRatio);

    // (c0, c1, c2, 255) where the mask byte is 255, else (0, 0, 0, 255).
    static void maskToColor_8uc1_8uc4(const unsigned char* mask, unsigned char* dst, int width, int height,
                                      unsigned char c0, unsigned char c1, unsigned char c2);
};

}  // namespace depth
}  // namespace kav
