// GPU semi-global matcher with packed byte costs: 31-bit centre-symmetric
// census, 128 disparities, four path directions, the winner, its sub-pixel
// step and confidence picked in the last path pass, and the right image's
// disparity from the same summed costs.
#pragma once

#include "kav/export.h"
#include "kav/depth_core_cuda_interface.h"

namespace kav {
namespace depth {

struct Ba_SGM_CUDAVars;

class KAV_EXPORT Ba_SGM_CUDA : public DepthCoreCUDAInterface {
public:
    // The largest pair this matcher will be asked to match; the device
    // buffers are registered for it (652 bytes per pixel).
    Ba_SGM_CUDA(int width, int height);
    ~Ba_SGM_CUDA() override;
    Ba_SGM_CUDA(const Ba_SGM_CUDA&) = delete;
    Ba_SGM_CUDA& operator=(const Ba_SGM_CUDA&) = delete;

    void init() override;
    void uninit() override;

    void execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) override;
    // 8-bit inputs; width and height must be multiples of 4. confR is
    // ignored. On a refused size a line goes to standard error and nothing
    // is written.
    void execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                 int width, int height) override;

    size_t get_total_memory_size() override;

private:
    Ba_SGM_CUDAVars* vars;
};

}  // namespace depth
}  // namespace kav
