// Private record of ObstacleDetectionCUDA_UV.
#pragma once

#include "kav/mat_pointer_vector.h"
#include "kav/mat_pointer_vector_cuda.h"
#include "kav/ransac_fits.h"
#include "kav/types.h"
#include "obstacle_detection_rules.h"

namespace kav {
namespace tovi {

struct ObstacleDetectionCUDA_UVVars {
    float horizon = -1.0f;
    float fy = -1.0f;
    float cy = -1.0f;
    float baseline = -1.0f;
    obstacle_rules::GroundLine line{0.0f, 0.0f, 0.0f, 0.0f};
    int disparityRange = 0;
    obstacle_rules::GroundModelSettings settings;
    int width = 0, height = 0;              // of the last execute
    int bufferWidth = 0, bufferHeight = 0;  // of the constructor
    bool ready = false;                     // buffers allocated

    // Device buffers (D x H unless noted).
    int* histogram = nullptr;
    unsigned char *V = nullptr, *G = nullptr, *E1 = nullptr, *E2 = nullptr;
    unsigned char *notE2 = nullptr, *VandE1 = nullptr, *M = nullptr, *T = nullptr, *R = nullptr;
    void* minMaxScratch = nullptr;
    int *K1 = nullptr, *K2 = nullptr;  // 3 x 3
    unsigned char* groundMap = nullptr;   // W x H
    unsigned char* classified = nullptr;  // W x H, the map before dilation
    float* expected = nullptr;            // per row
    float* tolerance = nullptr;           // per row
    int* groundHistogram = nullptr;       // 256 counts
    void* histogramScratch = nullptr;
    // Host buffers.
    unsigned char* hostR = nullptr;          // D x H
    unsigned char* kept = nullptr;           // D x H
    unsigned char* hostGroundMap = nullptr;  // W x H

    Mat<unsigned char> hostView = emptyMat<unsigned char>();
    Mat<unsigned char> deviceView = emptyMat<unsigned char>();
    MatPointerVector_CUDA device;
    MatPointerVector_CPU host;
    RANSAC_Line2DFit fit;
};

}  // namespace tovi
}  // namespace kav
