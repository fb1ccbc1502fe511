// State of a DepthGeneratorCUDA, shared by the frame code and the retrievals.
#pragma once

#include "DepthCore/depth_generator_rules.h"
#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_interface.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct DepthGeneratorCUDAVars : DepthGeneratorCommonVars {
    depth::DepthCoreCUDAInterface* matcher = nullptr;
    MatPointerVector_CUDA* deviceBuffers = nullptr;
    MatPointerVector_CPU* hostBuffers = nullptr;

    int medianSize = 3;
    int edgeLowThreshold = 100, edgeHighThreshold = 200;
    int bilateralRadius = 5;
    float bilateralValueParameter = 0.1f;
    float bilateralPositionParameter = 20.0f;
    int boxSize = 10;

    // Device working images besides the shared ones.
    void* medianScratch = nullptr;
    float* leftDisparityA = nullptr;
    float* leftDisparityB = nullptr;
    float* rightDisparityA = nullptr;
    float* rightDisparityB = nullptr;
    unsigned char* edgeMap = nullptr;
    void* edgeScratch = nullptr;
    float* edgeWeight = nullptr;
    float* edgeDensity = nullptr;
    float* boxKernel = nullptr;
    float* regionQ = nullptr;  // Q with the region origin added, 16 floats

    // Reserve images: registered and counted in the memory total, used by
    // no step.
    unsigned char* spareColor = nullptr;
    float* spareSmall32f = nullptr;
    unsigned char* spareSmall8u = nullptr;
    unsigned char* spare8u = nullptr;
    float* spare32f = nullptr;

    // Host copies handed out by the retrievals (types 11 to 20 share one
    // cloud buffer) and the host box kernel.
    float* hostOutputs[OUTPUT_KINDS_32F] = {};
    unsigned char* hostOutputs8u[OUTPUT_KINDS_8U] = {};
    float* hostBoxKernel = nullptr;

    // The view last handed out for each output kind.
    Mat<float> deviceViews[OUTPUT_KINDS_32F];
    Mat<float> hostViews[OUTPUT_KINDS_32F];
    Mat<unsigned char> deviceViews8u[OUTPUT_KINDS_8U];
    Mat<unsigned char> hostViews8u[OUTPUT_KINDS_8U];
};

// The device functions that the shared generator steps call.
struct DeviceTwins : CudaFunctions, depth::DepthCoreCUDAUtils, rules::ColourPackers<CudaFunctions> {
    static constexpr rules::PackFn packGray[4] = {addChannel_xyz_gray_xyzbgra, addChannel_xyz_gray_xyzrgba,
                                                  addChannel_xyz_gray_xyzabgr, addChannel_xyz_gray_xyzargb};
};

}  // namespace tovi
}  // namespace kav
