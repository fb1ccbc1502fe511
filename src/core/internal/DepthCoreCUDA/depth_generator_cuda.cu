// DepthGeneratorCUDA: construction, settings and the per-frame pipeline. All
// device work goes to the default stream in call order.
#include "kav/depth_generator_cuda.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "kav/gpu/image_launch.cuh"
#include "depth_generator_cuda_vars.h"
#include "kav/ba_sgm_cuda.h"
#include "kav/cuda_functions.h"
#include "kav/depth_core_cuda_utils.h"
#include "kav/sgm_cuda.h"

namespace kav {
namespace tovi {

namespace {

using gpu::launch2d;
using gpu::linearIndex;
using gpu::PixelIndex;
using gpu::pixelIndex;

constexpr int kMatcherInputBits = 8;
constexpr int kLinear = 2;  // NPP interpolation code

template <typename T>
void clean(T* data, int width, int height) {
    CudaFunctions::clean(data, static_cast<size_t>(width) * height * sizeof(T), 0);
}

template <typename T>
void copy(const T* src, T* dst, int width, int height) {
    CudaFunctions::copy(src, dst, static_cast<size_t>(width) * height * sizeof(T));
}

// dst = Q with the region origin added (rules::regionQEntry).
__global__ void regionQ_kernel(const float* Q, float* dst, float x, float y) {
    const int i = static_cast<int>(threadIdx.x);
    if (i >= 16) return;
    dst[i] = rules::regionQEntry(Q, i, x, y);
}

void offsetQ(const float* Q, float* dst, int x, int y) {
    gpu::launch(regionQ_kernel, dim3(1, 1, 1), dim3(16, 1, 1), 0, cudaStream_t(0), Q, dst, static_cast<float>(x),
                static_cast<float>(y));
}

// Lays the rows of a packed srcWidth-wide image out at dstWidth (> srcWidth).
__global__ void spreadRows_kernel(const float* src, float* dst, int srcWidth, int height, int dstWidth) {
    const PixelIndex p = pixelIndex();
    if (p.x >= srcWidth || p.y >= height) return;
    dst[linearIndex(p.x, p.y, dstWidth)] = src[linearIndex(p.x, p.y, srcWidth)];
}

}  // namespace

DepthGeneratorCUDA::DepthGeneratorCUDA(int width, int height, int channels, depth::DepthCoreCUDAAlgorithm algorithm,
                                       WORK_MODE mode, int medianSize)
    : vars(new DepthGeneratorCUDAVars()) {
    DepthGeneratorCUDAVars& v = *vars;
    rules::setUp(v, width, height, channels, mode);
    v.medianSize = medianSize;
    v.boxSize = v.scale == 2 ? 15 : v.scale == 1 ? 20 : 10;  // edge-density box by work mode
    rules::clearViews(v.deviceViews);
    rules::clearViews(v.hostViews);
    rules::clearViews(v.deviceViews8u);
    rules::clearViews(v.hostViews8u);

    if (algorithm == depth::DEPTH_CORE_CUDA_ALGORITHM_SGM)
        v.matcher = new depth::SGM_CUDA(v.smallWidth, v.smallHeight, rules::kMatcherDisparities, kMatcherInputBits);
    else if (algorithm == depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM)
        v.matcher = new depth::Ba_SGM_CUDA(v.smallWidth, v.smallHeight);
    else
        rules::reportUnknownAlgorithm();

    const int w = width, h = height, sw = v.smallWidth, sh = v.smallHeight, b = v.boxSize;
    MatPointerVector_CUDA* d = new MatPointerVector_CUDA();
    v.deviceBuffers = d;
    rules::registerImage(d, &v.leftGrayRegion, w, h, 1);
    rules::registerImage(d, &v.rightGrayRegion, w, h, 1);
    rules::registerImage(d, &v.leftGraySmall, sw, sh, 1);
    rules::registerImage(d, &v.rightGraySmall, sw, sh, 1);
    d->add_pointer(&v.medianScratch, CudaFunctions::getMedianFilterBufferSize_32fc1(sw, sh, medianSize), 1, 1, 1);
    rules::registerImage(d, &v.leftDisparityA, sw, sh, 1);
    rules::registerImage(d, &v.leftDisparityB, sw, sh, 1);
    rules::registerImage(d, &v.smallConfidence, sw, sh, 1);
    rules::registerImage(d, &v.rightDisparityA, sw, sh, 1);
    rules::registerImage(d, &v.rightDisparityB, sw, sh, 1);
    rules::registerImage(d, &v.edgeMap, sw, sh, 1);
    d->add_pointer(&v.edgeScratch, CudaFunctions::getCannyBufferSize_8uc1(sw, sh), 1, 1, 1);
    rules::registerImage(d, &v.edgeWeight, sw, sh, 1);
    rules::registerImage(d, &v.edgeDensity, sw, sh, 1);
    rules::registerImage(d, &v.boxKernel, b, b, 1);
    rules::registerImage(d, &v.disparity, w, h, 1);
    rules::registerImage(d, &v.disparityScratch, w, h, 1);
    rules::registerImage(d, &v.confidence, w, h, 1);
    rules::registerImage(d, &v.xyz, w, h, 3);
    rules::registerImage(d, &v.regionQ, 16, 1, 1);
    rules::registerOutputImages(d, v);
    rules::registerImage(d, &v.spareColor, w, h, channels);
    rules::registerImage(d, &v.spareSmall32f, sw, sh, 1);
    rules::registerImage(d, &v.spareSmall8u, sw, sh, 1);
    rules::registerImage(d, &v.spare8u, w, h, 1);
    rules::registerImage(d, &v.spare32f, w, h, 1);

    MatPointerVector_CPU* hr = new MatPointerVector_CPU();
    v.hostBuffers = hr;
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_DISPARITY], w, h, 1);
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_Z], w, h, 1);
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_CONFIDENCE], w, h, 1);
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_DISPARITY_COLOR], w, h, 4);
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_Z_COLOR], w, h, 4);
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_XYZ], w, h, 3);
    rules::registerImage(hr, &v.hostOutputs[OUTPUT_POINT_CLOUD], w, h, 4);
    rules::registerImage(hr, &v.hostOutputs8u[OUTPUT_DISPARITY_8U], w, h, 1);
    rules::registerImage(hr, &v.hostOutputs8u[OUTPUT_Z_8U], w, h, 1);
    rules::registerImage(hr, &v.hostOutputs8u[OUTPUT_CONFIDENCE_8U], w, h, 1);
    rules::registerImage(hr, &v.hostOutputs8u[OUTPUT_DISPARITY_COLOR_8U], w, h, 4);
    rules::registerImage(hr, &v.hostOutputs8u[OUTPUT_Z_COLOR_8U], w, h, 4);
    rules::registerImage(hr, &v.hostBoxKernel, b, b, 1);
}

DepthGeneratorCUDA::~DepthGeneratorCUDA() {
    DepthGeneratorCUDAVars& v = *vars;
    v.leftImage = v.rightImage = nullptr;
    v.Q = nullptr;
    delete v.matcher;  // its destructor uninitialises it
    v.deviceBuffers->deallocate_all();
    v.deviceBuffers->clear_vector();
    delete v.deviceBuffers;
    v.hostBuffers->deallocate_all();
    v.hostBuffers->clear_vector();
    delete v.hostBuffers;
    delete vars;
}

void DepthGeneratorCUDA::init() {
    uninit();
    DepthGeneratorCUDAVars& v = *vars;
    if (v.matcher != nullptr) v.matcher->init();
    const bool device = v.deviceBuffers->allocate_all(false);
    const bool host = v.hostBuffers->allocate_all();
    v.allocated = device && host;
    if (!v.allocated) return;
    const int n = v.boxSize * v.boxSize;
    std::fill(v.hostBoxKernel, v.hostBoxKernel + n, 1.0f / static_cast<float>(n));
    CudaFunctions::upload(v.hostBoxKernel, v.boxKernel, static_cast<size_t>(n) * sizeof(float));
}

void DepthGeneratorCUDA::uninit() {
    DepthGeneratorCUDAVars& v = *vars;
    v.leftImage = v.rightImage = nullptr;
    if (v.matcher != nullptr) v.matcher->uninit();
    v.deviceBuffers->deallocate_all();
    v.hostBuffers->deallocate_all();
    v.allocated = false;
}

size_t DepthGeneratorCUDA::get_total_memory_size() {
    const int64_t own = vars->deviceBuffers->get_total_memory_size();
    if (own == INT64_MAX) return SIZE_MAX;  // a refused registration: no memory check can pass
    const size_t matcher = vars->matcher != nullptr ? vars->matcher->get_total_memory_size() : 0;
    return matcher + static_cast<size_t>(own);
}

bool DepthGeneratorCUDA::setDistanceMaxValue(float value) { return rules::setDistanceMax(*vars, value); }

float DepthGeneratorCUDA::getDistanceMaxValue() { return vars->maxDistance; }

bool DepthGeneratorCUDA::setDistanceMinValue(float value) { return rules::setDistanceMin(*vars, value); }

float DepthGeneratorCUDA::getDistanceMinValue() { return vars->minDistance; }

void DepthGeneratorCUDA::setMatrixQ(float* Q, float unit) {
    if (!rules::keepMatrixQ(*vars, Q)) return;
    float q11 = 0.0f, q14 = 0.0f;
    // Unreadable coefficients leave the bounds as they were.
    if (!CudaFunctions::download(Q + 11, &q11, sizeof(float)) || !CudaFunctions::download(Q + 14, &q14, sizeof(float)))
        return;
    rules::setDistanceBounds(*vars, q11, q14, unit);
}

void DepthGeneratorCUDA::setConfidenceThreshold(float value) {
    vars->confidenceThreshold = rules::confidenceThreshold(value);
}

float DepthGeneratorCUDA::getConfidenceThreshold() { return vars->confidenceThreshold; }

void DepthGeneratorCUDA::execute(const void* leftGray, const void* rightGray, const void* leftImage,
                                 const void* rightImage, DEPTH_MODE mode, bool calcXYZ, int x, int y, int width,
                                 int height) {
    DepthGeneratorCUDAVars& v = *vars;
    v.leftImage = leftImage;
    v.rightImage = rightImage;
    // Nothing to compute with: no matcher, or no buffers (before init or
    // after a failed allocation).
    if (v.matcher == nullptr || !v.allocated) return;

    const rules::Region region = rules::takeRegion(v, x, y, width, height);
    const int rw = region.width, rh = region.height;
    const int s = v.scale, sw = v.smallWidth, sh = v.smallHeight;
    rules::copyGreyRegion<DeviceTwins>(v, leftGray, rightGray);

    clean(v.leftGraySmall, sw, sh);
    clean(v.rightGraySmall, sw, sh);
    rules::setWorkSize(v);
    if (s == 1) {
        copy(v.leftGrayRegion, v.leftGraySmall, rw, rh);
        copy(v.rightGrayRegion, v.rightGraySmall, rw, rh);
    } else {
        CudaFunctions::resize_8uc1(v.leftGrayRegion, v.leftGraySmall, rw, rh, v.workWidth, v.workHeight, kLinear);
        CudaFunctions::resize_8uc1(v.rightGrayRegion, v.rightGraySmall, rw, rh, v.workWidth, v.workHeight, kLinear);
    }
    const int ww = v.workWidth, wh = v.workHeight;

    // A matcher that refuses the size writes nothing: cleared outputs make
    // such a frame all invalid instead of the previous frame's depth.
    clean(v.leftDisparityA, sw, sh);
    clean(v.rightDisparityA, sw, sh);
    clean(v.smallConfidence, sw, sh);
    v.matcher->execute(v.leftGraySmall, v.rightGraySmall, v.leftDisparityA, v.smallConfidence, v.rightDisparityA,
                       nullptr, ww, wh);

    // Cleaning at the work size. a and b ping-pong; the median leaves its
    // border unwritten, so the cleared border reads 0.
    float* a = v.leftDisparityA;
    float* b = v.leftDisparityB;
    const int k = v.medianSize;
    clean(b, sw, sh);
    clean(v.rightDisparityB, sw, sh);
    CudaFunctions::medianFilter_32fc1(a, b, ww, wh, k, v.medianScratch);
    CudaFunctions::medianFilter_32fc1(v.rightDisparityA, v.rightDisparityB, ww, wh, k, v.medianScratch);
    CudaFunctions::bilateralGaussFilter_32fc1(b, a, ww, wh, v.bilateralRadius, v.bilateralValueParameter,
                                              v.bilateralPositionParameter);
    std::swap(a, b);
    depth::DepthCoreCUDAUtils::leftRightCheck_32fc1(b, v.rightDisparityB, ww, wh, true);
    clean(a, sw, sh);
    depth::DepthCoreCUDAUtils::holeNeighbourFilterDisparity_32fc1(b, a, ww, wh);
    CudaFunctions::medianFilter_32fc1(a, b, ww, wh, k, v.medianScratch);
    if (mode == DEPTH_MODE_FILL) {
        // 3 x 3 closing: fills holes and dips up to two pixels across.
        CudaFunctions::dilate3x3_32fc1(b, a, ww, wh);
        CudaFunctions::erode3x3_32fc1(a, b, ww, wh);
    }

    // Confidence weighted by the density of edges in a box around each pixel:
    // densities 0 to 100 (of 255) give weights 0.7 to 1.0.
    CudaFunctions::canny_8uc1(v.leftGraySmall, v.edgeMap, ww, wh, v.edgeLowThreshold, v.edgeHighThreshold,
                              v.edgeScratch);
    CudaFunctions::convert_8uc1_32fc1(v.edgeMap, v.edgeWeight, ww, wh);
    CudaFunctions::filter_32fc1(v.edgeWeight, v.edgeDensity, ww, wh, v.boxSize, v.boxSize, v.boxKernel);
    CudaFunctions::normalize_32fc1(v.edgeDensity, v.edgeWeight, ww, wh, 0.0f, 100.0f, 0.7f, 1.0f);
    depth::DepthCoreCUDAUtils::weightConfidence_32fc1(v.smallConfidence, v.edgeWeight, v.smallConfidence, ww, wh);

    if (s == 1) {
        copy(v.smallConfidence, v.confidence, rw, rh);
    } else {
        CudaFunctions::resize_32fc1(v.smallConfidence, v.confidence, ww, wh, rw, rh, kLinear);
        CudaFunctions::multiple_self_32fc1(b, static_cast<float>(s), ww, wh);
    }

    clean(v.disparity, v.width, v.height);
    if (s == 1) {
        copy(b, v.disparity, rw, rh);
    } else if (ww * s == rw && wh * s == rh) {
        depth::DepthCoreCUDAUtils::upsampleDisparity_32fc1(b, v.disparity, ww, wh, s, v.edgeMap);
    } else {
        // A whole image that is not a multiple of the scale: enlarge at the
        // covered size, then lay the rows out at the image width.
        const int uw = ww * s, uh = wh * s;
        clean(v.disparityScratch, uw, uh);
        depth::DepthCoreCUDAUtils::upsampleDisparity_32fc1(b, v.disparityScratch, ww, wh, s, v.edgeMap);
        launch2d(spreadRows_kernel, uw, uh, static_cast<const float*>(v.disparityScratch), v.disparity, uw, uh, rw);
    }

    if (mode == DEPTH_MODE_FILL) {
        copy(v.disparity, v.disparityScratch, rw, rh);
        depth::DepthCoreCUDAUtils::fillHoleRow_32fc1(v.disparity, v.disparityScratch, rw, rh, rw);
        std::swap(v.disparity, v.disparityScratch);
    }

    if (v.confidenceThreshold > 0.0f)
        depth::DepthCoreCUDAUtils::confidenceFilter_32fc1(v.disparity, v.disparity, v.confidence,
                                                          v.confidenceThreshold, rw, rh, 0.0f);

    if (calcXYZ && v.Q != nullptr) {
        offsetQ(v.Q, v.regionQ, region.x, region.y);
        depth::DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc3(v.disparity, v.xyz, rw, rh, v.regionQ,
                                                                  v.minDistance, v.maxDistance);
    }
}

}  // namespace tovi
}  // namespace kav
