// CPU depth generator: shrinks a rectified grey pair by the work mode,
// matches it, cleans and enlarges the disparity and reprojects it; the
// retrievals hand out distance, disparity, confidence, XYZ, point clouds and
// colour and 8-bit views of the last frame.
#pragma once

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct DepthGeneratorVars;

class KAV_EXPORT DepthGenerator {
public:
    // channels: channels per pixel of the colour images given to execute.
    DepthGenerator(int width, int height, int channels, depth::DepthCoreAlgorithm algorithm, WORK_MODE mode);
    ~DepthGenerator();
    DepthGenerator(const DepthGenerator&) = delete;
    DepthGenerator& operator=(const DepthGenerator&) = delete;

    // Allocates (again) every working buffer; uninit frees them.
    void init();
    void uninit();

    // Accepted only above the minimum distance.
    bool setDistanceMaxValue(float value);
    float getDistanceMaxValue();
    // Refused at or above the maximum; below the smallest distance the
    // matcher can see, that distance is stored and false returned.
    bool setDistanceMinValue(float value);
    float getDistanceMinValue();
    // Borrows Q (16 floats, row-major) until the next setMatrixQ; derives the
    // distance bounds from it and unit (1: millimetres, 1000: metres). Null
    // switches reprojection off.
    void setMatrixQ(float* Q, float unit);
    // Clamped to [0, 1]; 0 switches the confidence mask off.
    void setConfidenceThreshold(float value);
    float getConfidenceThreshold();

    // One frame. Grey images: 8-bit, the constructor's size; colour images:
    // the constructor's channel count (leftImage is read again by the
    // coloured point clouds). With width and height non-zero only the region
    // at (x, y) is processed, clipped to the image and rounded down to a
    // multiple of 4 x scale; a region that leaves nothing means the whole
    // image.
    void execute(const void* leftGray, const void* rightGray, const void* leftImage, const void* rightImage,
                 DEPTH_MODE mode, bool calcXYZ, int x, int y, int width, int height);

    // Views of the generator's buffers, valid until the next execute, uninit
    // or destruction. A type without an output gives the empty Mat.
    Mat<float> retrieveDepth(DEPTH_TYPE type);
    Mat<unsigned char> retrieveNormalizedDepth(DEPTH_TYPE type, unsigned char outMin, unsigned char outMax);

private:
    DepthGeneratorVars* vars;
};

}  // namespace tovi
}  // namespace kav
