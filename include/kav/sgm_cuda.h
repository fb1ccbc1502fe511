// GPU semi-global matcher: 62-bit census of 8- or 16-bit images, 64 or 128
// disparities, four path directions summed into one 16-bit volume, and a
// winner-takes-all pass with uniqueness test and sub-pixel step in inverse
// disparity for the left and the right image.
#pragma once

#include "kav/export.h"
#include "kav/depth_core_cuda_interface.h"

namespace kav {
namespace depth {

struct SGM_CUDAVars;

class KAV_EXPORT SGM_CUDA : public DepthCoreCUDAInterface {
public:
    // width, height: the largest pair to match (odd values are raised to the
    // next even one); disparitySize: 64 or 128; inputBits: 8 or 16.
    SGM_CUDA(int width, int height, int disparitySize, int inputBits);
    ~SGM_CUDA() override;
    SGM_CUDA(const SGM_CUDA&) = delete;
    SGM_CUDA& operator=(const SGM_CUDA&) = delete;

    void init() override;
    void uninit() override;

    void execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) override;
    // left and right hold 8- or 16-bit samples as set by inputBits; width
    // and height must be even. On a refused size a line goes to standard
    // error and nothing is written. A CUDA stream that could not be created
    // (construction) or buffers that could not be cleared (init, execute)
    // are reported once as "cuda error <file> : <line> <text>" and make the
    // matcher unusable: execute then writes nothing, until an init clears
    // the buffers again (a missing stream stays missing).
    void execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                 int width, int height) override;

    size_t get_total_memory_size() override;

private:
    SGM_CUDAVars* vars;
};

}  // namespace depth
}  // namespace kav
