// State of a DepthGenerator, shared by the frame code and the retrievals.
#pragma once

#include "kav/depth_core_interface.h"
#include "kav/mat_pointer_vector.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct DepthGeneratorVars {
    depth::DepthCoreInterface* matcher = nullptr;
    MatPointerVector_CPU* buffers = nullptr;
    bool allocated = false;  // every registered buffer exists

    int width = 0, height = 0;
    int smallWidth = 0, smallHeight = 0;
    int regionWidth = 0, regionHeight = 0;
    int workWidth = 0, workHeight = 0;
    int regionX = 0, regionY = 0;
    int channels = 1;
    WORK_MODE workMode = WORK_MODE_FAST;
    int scale = 4;
    float maxDistance = 15000.0f;
    float minDistance = 0.0f;
    float minDistanceLimit = 0.0f;
    float largestDisparity = 511.0f;
    float confidenceThreshold = 0.0f;
    const void* leftImage = nullptr;
    const void* rightImage = nullptr;
    const float* Q = nullptr;

    // Working images (registered slots).
    unsigned char* leftGrayRegion = nullptr;
    unsigned char* rightGrayRegion = nullptr;
    unsigned char* leftGraySmall = nullptr;
    unsigned char* rightGraySmall = nullptr;
    float* smallDisparity = nullptr;
    float* smallDisparityScratch = nullptr;
    float* smallRightDisparity = nullptr;
    float* smallConfidence = nullptr;
    float* disparity = nullptr;
    float* disparityScratch = nullptr;
    float* confidence = nullptr;
    float* xyz = nullptr;

    // Output images.
    float* z = nullptr;
    float* zColor = nullptr;
    float* disparityColor = nullptr;
    float* organizedCloud = nullptr;
    float* unorganizedCloud = nullptr;
    unsigned char* colorRegion = nullptr;
    unsigned char* disparity8u = nullptr;
    unsigned char* disparityColor8u = nullptr;
    unsigned char* z8u = nullptr;
    unsigned char* zColor8u = nullptr;
    unsigned char* confidence8u = nullptr;

    // The view last handed out for each output kind.
    Mat<float> disparityView = emptyMat<float>();
    Mat<float> disparityColorView = emptyMat<float>();
    Mat<float> zView = emptyMat<float>();
    Mat<float> zColorView = emptyMat<float>();
    Mat<float> xyzView = emptyMat<float>();
    Mat<float> pointCloudView = emptyMat<float>();
    Mat<float> confidenceView = emptyMat<float>();
    Mat<unsigned char> disparity8uView = emptyMat<unsigned char>();
    Mat<unsigned char> disparityColor8uView = emptyMat<unsigned char>();
    Mat<unsigned char> z8uView = emptyMat<unsigned char>();
    Mat<unsigned char> zColor8uView = emptyMat<unsigned char>();
    Mat<unsigned char> confidence8uView = emptyMat<unsigned char>();
};

}  // namespace tovi
}  // namespace kav
