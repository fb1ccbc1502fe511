// Post-processing of disparity and distance maps on the GPU, and the GPU
// building blocks of the obstacle analysis. The GPU twin of DepthCoreUtils:
// same names, same parameters (device pointers) and the same per-pixel rules
// unless noted here.
//
// Every function queues its kernels on the default stream and returns
// without waiting (normalizeMinMax_32sc1_8uc1, computeStixels_32fc1 and the
// left-map check wait for part of their work, see there). Images are
// row-major and tightly packed; no function checks its arguments or reports
// a failed launch. Invalid values: disparity 0, distance and XYZ +infinity.
#pragma once

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace depth {

class KAV_EXPORT DepthCoreCUDAUtils {
public:
    DepthCoreCUDAUtils() = delete;

    // ---- reprojection and conversions --------------------------------------

    // Q (16 device floats) for this calibration: Q[0] = Q[5] = 1,
    // Q[3] = -left_cx, Q[7] = -left_cy, Q[11] = left_fx, Q[14] = unit / |tx|.
    static void getReprojectImageTo3DCoefficients(float* Q, kav::tovi::StereoParameters sp);

    // XYZ per pixel; disparity 0 or Z outside [minDistance, maxDistance]
    // gives +inf. The _32fc4 forms add a fourth float 0.
    static void reprojectImageTo3D_8uc1_32fc3(const unsigned char* disparity, float* xyz, int width, int height,
                                              const float* Q, float minDistance, float maxDistance);
    static void reprojectImageTo3D_8uc1_32fc4(const unsigned char* disparity, float* xyz, int width, int height,
                                              const float* Q, float minDistance, float maxDistance);
    static void reprojectImageTo3D_32fc1_32fc3(const float* disparity, float* xyz, int width, int height,
                                               const float* Q, float minDistance, float maxDistance);
    static void reprojectImageTo3D_32fc1_32fc4(const float* disparity, float* xyz, int width, int height,
                                               const float* Q, float minDistance, float maxDistance);

    // Z = Q[11] / (d * Q[14]); d == 0 or Z outside [minDistance, maxDistance]
    // gives +inf.
    static void disparityToDistance_8uc1_32fc1(const unsigned char* disparity, float* distance, int width,
                                               int height, const float* Q, float minDistance, float maxDistance);
    static void disparityToDistance_32fc1_32fc1(const float* disparity, float* distance, int width, int height,
                                                const float* Q, float minDistance, float maxDistance);

    // d = Q[11] / (Z * Q[14]); a non-finite Z or a d above maxDisparity gives
    // 0. The byte form truncates d toward zero (negative d gives 0).
    static void distanceToDisparity_32fc1_8uc1(const float* distance, unsigned char* disparity, int width,
                                               int height, const float* Q, unsigned char maxDisparity);
    static void distanceToDisparity_32fc1_32fc1(const float* distance, float* disparity, int width, int height,
                                                const float* Q, float maxDisparity);

    // The same conversion from the Z channel of an XYZ image, without an
    // upper limit. A non-finite Z or d gives 0; the byte form truncates and
    // writes 0 for a d that does not fit a byte.
    static void xyzToDisparity_32fc3_8uc1(const float* xyz, unsigned char* disparity, int width, int height,
                                          const float* Q);
    static void xyzToDisparity_32fc3_32fc1(const float* xyz, float* disparity, int width, int height,
                                           const float* Q);

    // Every point becomes M (3 x 4, row-major, device memory) times (X, Y, Z, 1).
    static void transformPointCloud_32fc3(float* xyz, int width, int height, const float* M);

    // ---- confidence, brightness, colour ------------------------------------

    // dst = src where confidence >= threshold, else fillValue (NaN confidence
    // gives fillValue). May run in place.
    static void confidenceFilter_32fc1_8uc1(const float* src, float* dst, const unsigned char* confidence,
                                            unsigned char threshold, int width, int height, float fillValue);
    static void confidenceFilter_32fc1(const float* src, float* dst, const float* confidence, float threshold,
                                       int width, int height, float fillValue);

    // Confidence c weighted by edge weight w: w > 0.8 gives 0 for c < 0.1,
    // else w * c; otherwise 0.25 + 0.75 c for c > 0, else c. May run in place.
    static void weightConfidence_32fc1(const float* confidence, const float* weight, float* dst, int width,
                                       int height);

    // Brightness curve: v * 2.7 below 31, 81.2 ln(v) - 194.9 from 31 on,
    // truncated.
    static void brightness_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);

    // Three-channel ramp from colorA (channel 0 at minValue) to colorB, alpha
    // 255; 0 and values outside [minValue, maxValue] are black. Nothing is
    // written when maxValue == minValue.
    static void depthColorDisplay_8uc1_8uc4(const unsigned char* src, unsigned char* dst, int width, int height,
                                            unsigned char minValue, unsigned char maxValue, unsigned char colorA,
                                            unsigned char colorB);
    static void depthColorDisplay_8uc1_32fc4(const unsigned char* src, float* dst, int width, int height,
                                             unsigned char minValue, unsigned char maxValue, float colorA,
                                             float colorB);
    static void depthColorDisplay_32fc1_8uc4(const float* src, unsigned char* dst, int width, int height,
                                             float minValue, float maxValue, unsigned char colorA,
                                             unsigned char colorB);
    static void depthColorDisplay_32fc1_32fc4(const float* src, float* dst, int width, int height, float minValue,
                                              float maxValue, float colorA, float colorB);

    // ---- left-right checks -------------------------------------------------

    // checkLeft true: rejects (sets to 0) the left disparities that the right
    // map does not confirm, with a second chance through the right neighbour;
    // false: the same for the right map against the left one. Every pixel is
    // decided against the unchanged maps. The left-map check works on a
    // device copy of the left map, which it allocates and frees (freeing
    // waits for the check); when that allocation fails the maps are left
    // unchanged.
    static void leftRightCheck_8uc1(unsigned char* left, unsigned char* right, int width, int height,
                                    bool checkLeft);
    static void leftRightCheck_32fc1(float* left, float* right, int width, int height, bool checkLeft);

    // ---- hole filters and fills (src and dst must differ) ------------------

    // dst = invalid value (0 or +inf) where more than 10 samples of the
    // centred 5 x 5 window inside the image are invalid, else src.
    static void holeNeighbourFilterDisparity_32fc1(const float* src, float* dst, int width, int height);
    static void holeNeighbourFilterDistance_32fc1(const float* src, float* dst, int width, int height);

    // Fills holes (values <= 0, NaN) with the weighted mean along eight rays
    // of radius (size - 1) / 2 (size raised to odd; nothing for size <= 2).
    // Holes and samples whose mask byte is non-zero are neither filled nor
    // used; mask may be null. Unfilled holes are not written.
    static void fillHoleRadial_8uc1(const unsigned char* src, unsigned char* dst, int width, int height, int size,
                                    const unsigned char* mask);
    static void fillHoleRadial_32fc1(const float* src, float* dst, int width, int height, int size,
                                     const unsigned char* mask);

    // Fills +inf (and NaN) distances from the left, up-left and down-left
    // rays; after the first step a sample must lie within tolerance
    // (strictly) of the ray's first sample.
    static void fillHoleRadialThreshold_32fc1(const float* src, float* dst, int width, int height, int size,
                                              float tolerance);

    // Copies valid pixels (> 0, or < threshold) and fills each other pixel
    // with the nearest valid pixel at most maxGap - 1 to its left; a mask
    // byte of 255 on the way stops the search. Unfilled holes are not
    // written.
    static void fillHoleRow_32fc1(const float* src, float* dst, int width, int height, int maxGap);
    static void fillHoleRow_32fc1(const float* src, float* dst, int width, int height, int maxGap,
                                  const unsigned char* mask);
    static void fillHoleRowThreshold_32fc1(const float* src, float* dst, int width, int height, int maxGap,
                                           float threshold);
    static void fillHoleRowThreshold_32fc1(const float* src, float* dst, int width, int height, int maxGap,
                                           float threshold, const unsigned char* mask);

    // ---- upsampling (scale 2 or 4; width and height of the source) ---------

    // Neighbours further apart than maxJump are not blended. The last scale
    // rows and columns of dst are not written.
    static void upsampleDisparity_32fc1(const float* src, float* dst, int width, int height, int scale,
                                        float maxJump);
    static void upsampleDistance_32fc1(const float* src, float* dst, int width, int height, int scale,
                                       float maxJump);
    // Neighbours are blended when within 7 % of their summed magnitude and no
    // edge-mask byte of 255 (source resolution) lies between them. A null
    // mask writes nothing.
    static void upsampleDisparity_32fc1(const float* src, float* dst, int width, int height, int scale,
                                        const unsigned char* edgeMask);
    static void upsampleDistance_32fc1(const float* src, float* dst, int width, int height, int scale,
                                       const unsigned char* edgeMask);

    // ---- v-disparity and ground model --------------------------------------

    // Clears height x (maxDisparity + 1) counts, then counts each pixel of
    // rows startRow.. by its disparity rounded half up, bins 1..maxDisparity.
    static void vDisparity_8uc1(const unsigned char* disparity, int* histogram, int width, int height,
                                int maxDisparity, int startRow);
    static void vDisparity_32fc1(const float* disparity, int* histogram, int width, int height, int maxDisparity,
                                 int startRow);

    // Scratch bytes that normalizeMinMax_32sc1_8uc1 needs in buffer.
    static int getNormalizeMinMaxBufferSize_32sc1(int width, int height);
    // Maps [min, max] of src linearly onto [outMin, outMax]; a constant image
    // (min == max) gives 0 everywhere. Waits until min and max are known.
    static void normalizeMinMax_32sc1_8uc1(const int* src, unsigned char* dst, int width, int height, void* buffer,
                                           unsigned char outMin, unsigned char outMax);

    // expected[r] = line.z - (line.w - r) * line.x / line.y.
    static void groundLineDisparity_32fc1(float* expected, int height, kav::Size4_<float> line);
    // width * baseFactor above the horizon, growing linearly by up to
    // width * rampFactor toward the bottom row below it.
    static void groundTolerance_32fc1(float* tolerance, int width, int height, float horizon, float rampFactor,
                                      float baseFactor);
    // 127 where disparity is 0, 255 where |d - expected| < tolerance, else 0.
    static void groundMap_32fc1_8uc1(const float* tolerance, const float* expected, const float* disparity,
                                     unsigned char* groundMap, int width, int height);

    // ---- column obstacles and drawing --------------------------------------

    // Per column the nearest obstacle point lower than maxHeight above the
    // ground: points2d (column, row) pairs, points3d its XYZ. A column
    // without a candidate reports its bottom row; found (optional, one byte
    // a column) tells 1 for a candidate, 0 for none.
    static void getColumnObstacles(const unsigned char* groundMap, const float* xyz, int* points2d,
                                   float* points3d, int width, int height, int band, float pitch,
                                   float cameraHeight, float maxHeight, unsigned char* found = nullptr);
    // Horizon row (200 in channel 1) and a segment of length pixels from each
    // obstacle point down (255 in channel 0).
    static void drawObstacles(unsigned char* image, int width, int height, int channels, float horizon,
                              const int* points2d, int count, int length);
    // Bird's-eye view of the obstacle points with grey guide lines.
    static void drawTopView_8uc4(unsigned char* canvas, int width, int height, const float* points3d, int count,
                                 float centreHalfWidth, float nearLimit, float midLimit, float farLimit,
                                 float viewHalfWidth, float minZ, float maxZ, float scale);

    // ---- stixels and masks --------------------------------------------------

    // Quantised mean of (v - minValue) per cellWidth x cellHeight cell, with
    // column and row margins; empty and sparse cells read maxValue - minValue.
    // Allocates and frees two scratch arrays (freeing waits for the kernels).
    // The row-margin pass is skipped when rowMargin > cellHeight / 2. Cell
    // sums are added atomically in any order, so a mean may differ from run
    // to run in its last bits.
    static void computeStixels_32fc1(const float* src, float* dst, float minValue, float maxValue, int width,
                                     int height, int cellWidth, int cellHeight, int levels, int columnMargin,
                                     int rowMargin, float minRatio);
    // dst = value where mask != 0, else src. May run in place.
    static void setValueByMask_32fc1(const float* src, const unsigned char* mask, float* dst, int width,
                                     int height, float value);
    // (c0, c1, c2, 255) where the mask byte is 255, else (0, 0, 0, 255).
    static void maskToColor_8uc1_8uc4(const unsigned char* mask, unsigned char* dst, int width, int height,
                                      unsigned char c0, unsigned char c1, unsigned char c2);
};

}  // namespace depth
}  // namespace kav
