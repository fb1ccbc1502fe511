// State of a DepthGeneratorCUDA, shared by the frame code and the retrievals.
#pragma once

#include "kav/depth_core_cuda_interface.h"
#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

// The outputs a retrieval can hand out, each with a device buffer, a host
// copy and a view record for both.
enum OutputKind : int {
    OUTPUT_DISPARITY,
    OUTPUT_DISPARITY_COLOR,
    OUTPUT_Z,
    OUTPUT_Z_COLOR,
    OUTPUT_XYZ,
    OUTPUT_POINT_CLOUD,
    OUTPUT_CONFIDENCE,
    OUTPUT_KINDS_32F,
};
enum OutputKind8u : int {
    OUTPUT_DISPARITY_8U,
    OUTPUT_DISPARITY_COLOR_8U,
    OUTPUT_Z_8U,
    OUTPUT_Z_COLOR_8U,
    OUTPUT_CONFIDENCE_8U,
    OUTPUT_KINDS_8U,
};

struct DepthGeneratorCUDAVars {
    depth::DepthCoreCUDAInterface* matcher = nullptr;
    MatPointerVector_CUDA* deviceBuffers = nullptr;
    MatPointerVector_CPU* hostBuffers = nullptr;
    bool allocated = false;  // every registered buffer exists

    int width = 0, height = 0;
    int smallWidth = 0, smallHeight = 0;
    int regionWidth = 0, regionHeight = 0;
    int workWidth = 0, workHeight = 0;
    int regionX = 0, regionY = 0;
    int channels = 1;
    WORK_MODE workMode = WORK_MODE_FAST;
    int scale = 4;
    int medianSize = 3;
    float maxDistance = 15000.0f;
    float minDistance = 0.0f;
    float minDistanceLimit = 0.0f;
    float largestDisparity = 511.0f;
    float confidenceThreshold = 0.0f;
    int edgeLowThreshold = 100, edgeHighThreshold = 200;
    int bilateralRadius = 5;
    float bilateralValueParameter = 0.1f;
    float bilateralPositionParameter = 20.0f;
    int boxSize = 10;
    const float* Q = nullptr;  // device memory, borrowed
    const void* leftImage = nullptr;   // device memory, borrowed
    const void* rightImage = nullptr;  // device memory, borrowed

    // Device working images.
    unsigned char* leftGrayRegion = nullptr;
    unsigned char* rightGrayRegion = nullptr;
    unsigned char* leftGraySmall = nullptr;
    unsigned char* rightGraySmall = nullptr;
    void* medianScratch = nullptr;
    float* leftDisparityA = nullptr;
    float* leftDisparityB = nullptr;
    float* smallConfidence = nullptr;
    float* rightDisparityA = nullptr;
    float* rightDisparityB = nullptr;
    unsigned char* edgeMap = nullptr;
    void* edgeScratch = nullptr;
    float* edgeWeight = nullptr;
    float* edgeDensity = nullptr;
    float* boxKernel = nullptr;
    float* disparity = nullptr;
    float* disparityScratch = nullptr;
    float* confidence = nullptr;
    float* xyz = nullptr;
    float* regionQ = nullptr;  // Q with the region origin added, 16 floats

    // Device output images.
    float* z = nullptr;
    float* zColor = nullptr;
    float* disparityColor = nullptr;
    float* organizedCloud = nullptr;
    float* unorganizedCloud = nullptr;
    unsigned char* colorRegion = nullptr;
    unsigned char* disparity8u = nullptr;
    unsigned char* z8u = nullptr;
    unsigned char* confidence8u = nullptr;
    unsigned char* disparityColor8u = nullptr;
    unsigned char* zColor8u = nullptr;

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

}  // namespace tovi
}  // namespace kav
