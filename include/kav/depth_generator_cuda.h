// GPU depth generator: the device twin of DepthGenerator. Crops and shrinks a
// rectified grey pair held in device memory, matches it on the GPU, cleans
// the disparity (medians, bilateral filter, left-right check, hole filter,
// closing in fill mode), weights the confidence by the density of image
// edges, enlarges the disparity without blending across edges and
// reprojects it. The retrievals hand out the outputs of the last frame as
// device views or host copies.
#pragma once

#include <cstddef>

#include "kav/types.h"

namespace kav {
namespace tovi {

struct DepthGeneratorCUDAVars;

class DepthGeneratorCUDA {
public:
    // channels: channels per pixel of the colour images given to execute;
    // medianSize: side of every median filter (3 or 5).
    DepthGeneratorCUDA(int width, int height, int channels, depth::DepthCoreCUDAAlgorithm algorithm, WORK_MODE mode,
                       int medianSize);
    ~DepthGeneratorCUDA();
    DepthGeneratorCUDA(const DepthGeneratorCUDA&) = delete;
    DepthGeneratorCUDA& operator=(const DepthGeneratorCUDA&) = delete;

    // Allocates (again) every device and host buffer and uploads the box
    // kernel; uninit frees them.
    void init();
    void uninit();
    // Device bytes the generator needs (matcher and working images); known
    // from construction on, before anything is allocated.
    size_t get_total_memory_size();

    // Accepted only above the minimum distance.
    bool setDistanceMaxValue(float value);
    float getDistanceMaxValue();
    // Refused at or above the maximum; below the smallest distance the
    // matcher can see, that distance is stored and false returned.
    bool setDistanceMinValue(float value);
    float getDistanceMinValue();
    // Borrows Q (16 device floats, row-major) until the next setMatrixQ;
    // derives the distance bounds from it and unit (1: millimetres, 1000:
    // metres). Null switches reprojection off.
    void setMatrixQ(float* Q, float unit);
    // Clamped to [0, 1]; 0 switches the confidence mask off.
    void setConfidenceThreshold(float value);
    float getConfidenceThreshold();

    // One frame; all four images are device pointers. Grey images: 8-bit,
    // the constructor's size; colour images: the constructor's channel count
    // (leftImage is read again by the coloured point clouds). With width and
    // height non-zero only the region at (x, y) is processed, clipped to the
    // image and rounded down to a multiple of 4 x scale; a region that leaves
    // nothing means the whole image. May return before the device has
    // finished: later work on the default stream sees the results.
    void execute(const void* leftGray, const void* rightGray, const void* leftImage, const void* rightImage,
                 DEPTH_MODE mode, bool calcXYZ, int x, int y, int width, int height);

    // matType 0: a host copy, complete on return, valid until the next host
    // retrieval of the same kind; any other value: a view of the device
    // buffer carrying that type. A type without an output gives the empty
    // Mat.
    Mat<float> retrieveDepth(DEPTH_TYPE type, MAT_TYPE matType);
    Mat<unsigned char> retrieveNormalizedDepth(DEPTH_TYPE type, MAT_TYPE matType, unsigned char outMin,
                                               unsigned char outMax);

private:
    DepthGeneratorCUDAVars* vars;
};

}  // namespace tovi
}  // namespace kav
