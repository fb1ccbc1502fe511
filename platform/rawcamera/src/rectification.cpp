/*
 * Rectification keeps one source's raw calibration and allocates the 4x4 Q matrix in CUDA managed
 * memory at setUp(). The four maps and the rectified block are computed once, on the first
 * accessor call, by a single calibration library call that also fills Q. release() frees
 * everything and clears the computed flag, so after the next setUp() the maps are computed again
 * for the new source.
 */
#include "rectification.h"

#include <cuda_runtime.h>
#include <iostream>

#include "kav/pre_calibration.h"

namespace kav {
namespace tovi {

int Rectification::setUp(int w, int h, const StereoParameters& rawBlock, LENS_TYPE lensType) {
    release();
    void* managed = nullptr;
    if (cudaMallocManaged(&managed, 16 * sizeof(float)) != cudaSuccess || managed == nullptr) {
        // The failed allocation's error is cleared so later CUDA calls do not report it.
        cudaGetLastError();
        return RESULT_CODE_GPU_MEMORY_NOT_ENOUGH;
    }
    q = static_cast<float*>(managed);
    for (int i = 0; i < 16; ++i) q[i] = 0.0f;
    width = w;
    height = h;
    raw = rawBlock;
    lens = lensType;
    return RESULT_CODE_OK;
}

void Rectification::compute() {
    if (computed || q == nullptr) return;
    // The flag is set before the call, so a block the library cannot rectify is not tried again.
    computed = true;
    // Each map holds one float per pixel; at 1280x720 that is 921600 floats for each of the four
    // maps.
    const size_t n = size_t(width) * size_t(height);
    for (std::vector<float>& m : maps) m.assign(n, 0.0f);
    // The calibration library answers -1 with identity maps for a block it
    // cannot rectify; the source still works.
    if (PreCalibration::preCalibrationFromStereoParameter(&rectified, maps[0].data(), maps[1].data(),
                                                          maps[2].data(), maps[3].data(), q, width, height, raw,
                                                          lens) != 0)
        std::cerr << "rawcamera: the calibration cannot be rectified, frames stay as recorded" << std::endl;
}

void Rectification::release() {
    if (q != nullptr) cudaFree(q);
    q = nullptr;
    // Swapping with an empty vector releases the maps' storage, not just their contents.
    for (std::vector<float>& m : maps) std::vector<float>().swap(m);
    rectified = StereoParameters{};
    computed = false;
}

}  // namespace tovi
}  // namespace kav
