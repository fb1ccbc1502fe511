// GPU depth generator: the device twin of DepthGenerator. Crops and shrinks a
// rectified grey pair held in device memory, matches it on the GPU, cleans
// the disparity (medians, bilateral filter, left-right check, hole filter,
// closing in fill mode), weights the confidence by the density of image
// edges, enlarges the disparity without blending across edges and
// reprojects it. The retrievals hand out the outputs of the last frame as
// device views or host copies.
#pragma once

#include <cstddef>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct DepthGeneratorCUDAVars;

class KAV_EXPORT DepthGeneratorCUDA {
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

    // The settings of DepthGenerator (kav/depth_generator.h), same rules;
    // here Q is 16 device floats.
    bool setDistanceMaxValue(float value);
    float getDistanceMaxValue();
    bool setDistanceMinValue(float value);
    float getDistanceMinValue();
    void setMatrixQ(float* Q, float unit);
    void setConfidenceThreshold(float value);
    float getConfidenceThreshold();

    // One frame as DepthGenerator::execute (same region rule); all four
    // images are device pointers. May return before the device has finished:
    // later work on the default stream sees the results.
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
