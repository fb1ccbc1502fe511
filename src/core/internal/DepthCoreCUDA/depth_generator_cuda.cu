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

constexpr int kMatcherDisparities = 128;
constexpr int kMatcherInputBits = 8;
constexpr int kLinear = 2;  // NPP interpolation code

template <typename T>
void registerBuffer(MatPointerVector_CUDA* registry, T** slot, int width, int height, int channels) {
    registry->add_pointer(reinterpret_cast<void**>(slot), width, height, channels, static_cast<int>(sizeof(T)));
}

template <typename T>
void registerBuffer(MatPointerVector_CPU* registry, T** slot, int width, int height, int channels) {
    registry->add_pointer(reinterpret_cast<void**>(slot), width, height, channels, static_cast<int>(sizeof(T)));
}

template <typename T>
void clean(T* data, int width, int height) {
    CudaFunctions::clean(data, static_cast<size_t>(width) * height * sizeof(T), 0);
}

template <typename T>
void copy(const T* src, T* dst, int width, int height) {
    CudaFunctions::copy(src, dst, static_cast<size_t>(width) * height * sizeof(T));
}

struct Region {
    int x, y, width, height;
};

// The requested rectangle clipped to the image and rounded down to a
// multiple of `multiple`; the whole image when nothing is left of it or none
// was asked for. The CPU generator applies the same rule.
Region clipRegion(int x, int y, int width, int height, int imageWidth, int imageHeight, int multiple) {
    const Region whole{0, 0, imageWidth, imageHeight};
    if (width == 0 || height == 0) return whole;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, imageWidth);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + height, imageHeight);
    int64_t w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return whole;
    w -= w % multiple;
    h -= h % multiple;
    if (w <= 0 || h <= 0) return whole;
    return Region{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w), static_cast<int>(h)};
}

// dst = Q with the region origin added to the principal point terms, so that
// points are placed by their position in the whole image.
__global__ void regionQ_kernel(const float* Q, float* dst, float x, float y) {
    const int i = static_cast<int>(threadIdx.x);
    if (i >= 16) return;
    float q = Q[i];
    if (i == 3) q += x;
    if (i == 7) q += y;
    dst[i] = q;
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
    v.width = width;
    v.height = height;
    v.channels = channels;
    v.workMode = mode;
    v.medianSize = medianSize;
    if (mode == WORK_MODE_MEDIUM) {
        v.scale = 2;
        v.largestDisparity = 255.0f;
        v.boxSize = 15;
    } else if (mode == WORK_MODE_SLOW) {
        v.scale = 1;
        v.largestDisparity = 127.0f;
        v.boxSize = 20;
    } else {
        v.scale = 4;
        v.largestDisparity = 511.0f;
        v.boxSize = 10;
    }
    v.smallWidth = width / v.scale;
    v.smallHeight = height / v.scale;
    v.workWidth = v.smallWidth;
    v.workHeight = v.smallHeight;
    v.regionWidth = width;
    v.regionHeight = height;
    for (Mat<float>& m : v.deviceViews) m = emptyMat<float>();
    for (Mat<float>& m : v.hostViews) m = emptyMat<float>();
    for (Mat<unsigned char>& m : v.deviceViews8u) m = emptyMat<unsigned char>();
    for (Mat<unsigned char>& m : v.hostViews8u) m = emptyMat<unsigned char>();

    if (algorithm == depth::DEPTH_CORE_CUDA_ALGORITHM_SGM)
        v.matcher = new depth::SGM_CUDA(v.smallWidth, v.smallHeight, kMatcherDisparities, kMatcherInputBits);
    else if (algorithm == depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM)
        v.matcher = new depth::Ba_SGM_CUDA(v.smallWidth, v.smallHeight);
    else
        std::fprintf(stderr, "no such depth core algorithm\n");

    const int w = width, h = height, sw = v.smallWidth, sh = v.smallHeight, b = v.boxSize;
    MatPointerVector_CUDA* d = new MatPointerVector_CUDA();
    v.deviceBuffers = d;
    registerBuffer(d, &v.leftGrayRegion, w, h, 1);
    registerBuffer(d, &v.rightGrayRegion, w, h, 1);
    registerBuffer(d, &v.leftGraySmall, sw, sh, 1);
    registerBuffer(d, &v.rightGraySmall, sw, sh, 1);
    d->add_pointer(&v.medianScratch, CudaFunctions::getMedianFilterBufferSize_32fc1(sw, sh, medianSize), 1, 1, 1);
    registerBuffer(d, &v.leftDisparityA, sw, sh, 1);
    registerBuffer(d, &v.leftDisparityB, sw, sh, 1);
    registerBuffer(d, &v.smallConfidence, sw, sh, 1);
    registerBuffer(d, &v.rightDisparityA, sw, sh, 1);
    registerBuffer(d, &v.rightDisparityB, sw, sh, 1);
    registerBuffer(d, &v.edgeMap, sw, sh, 1);
    d->add_pointer(&v.edgeScratch, CudaFunctions::getCannyBufferSize_8uc1(sw, sh), 1, 1, 1);
    registerBuffer(d, &v.edgeWeight, sw, sh, 1);
    registerBuffer(d, &v.edgeDensity, sw, sh, 1);
    registerBuffer(d, &v.boxKernel, b, b, 1);
    registerBuffer(d, &v.disparity, w, h, 1);
    registerBuffer(d, &v.disparityScratch, w, h, 1);
    registerBuffer(d, &v.confidence, w, h, 1);
    registerBuffer(d, &v.xyz, w, h, 3);
    registerBuffer(d, &v.regionQ, 16, 1, 1);
    registerBuffer(d, &v.z, w, h, 1);
    registerBuffer(d, &v.zColor, w, h, 4);
    registerBuffer(d, &v.disparityColor, w, h, 4);
    registerBuffer(d, &v.organizedCloud, w, h, 4);
    registerBuffer(d, &v.unorganizedCloud, w, h, 4);
    registerBuffer(d, &v.colorRegion, w, h, channels);
    registerBuffer(d, &v.disparity8u, w, h, 1);
    registerBuffer(d, &v.z8u, w, h, 1);
    registerBuffer(d, &v.confidence8u, w, h, 1);
    registerBuffer(d, &v.disparityColor8u, w, h, 4);
    registerBuffer(d, &v.zColor8u, w, h, 4);
    registerBuffer(d, &v.spareColor, w, h, channels);
    registerBuffer(d, &v.spareSmall32f, sw, sh, 1);
    registerBuffer(d, &v.spareSmall8u, sw, sh, 1);
    registerBuffer(d, &v.spare8u, w, h, 1);
    registerBuffer(d, &v.spare32f, w, h, 1);

    MatPointerVector_CPU* hr = new MatPointerVector_CPU();
    v.hostBuffers = hr;
    registerBuffer(hr, &v.hostOutputs[OUTPUT_DISPARITY], w, h, 1);
    registerBuffer(hr, &v.hostOutputs[OUTPUT_Z], w, h, 1);
    registerBuffer(hr, &v.hostOutputs[OUTPUT_CONFIDENCE], w, h, 1);
    registerBuffer(hr, &v.hostOutputs[OUTPUT_DISPARITY_COLOR], w, h, 4);
    registerBuffer(hr, &v.hostOutputs[OUTPUT_Z_COLOR], w, h, 4);
    registerBuffer(hr, &v.hostOutputs[OUTPUT_XYZ], w, h, 3);
    registerBuffer(hr, &v.hostOutputs[OUTPUT_POINT_CLOUD], w, h, 4);
    registerBuffer(hr, &v.hostOutputs8u[OUTPUT_DISPARITY_8U], w, h, 1);
    registerBuffer(hr, &v.hostOutputs8u[OUTPUT_Z_8U], w, h, 1);
    registerBuffer(hr, &v.hostOutputs8u[OUTPUT_CONFIDENCE_8U], w, h, 1);
    registerBuffer(hr, &v.hostOutputs8u[OUTPUT_DISPARITY_COLOR_8U], w, h, 4);
    registerBuffer(hr, &v.hostOutputs8u[OUTPUT_Z_COLOR_8U], w, h, 4);
    registerBuffer(hr, &v.hostBoxKernel, b, b, 1);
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

bool DepthGeneratorCUDA::setDistanceMaxValue(float value) {
    if (!(vars->minDistance < value)) return false;
    vars->maxDistance = value;
    return true;
}

float DepthGeneratorCUDA::getDistanceMaxValue() { return vars->maxDistance; }

bool DepthGeneratorCUDA::setDistanceMinValue(float value) {
    if (std::isnan(value) || vars->maxDistance <= value) return false;
    if (value < vars->minDistanceLimit) {
        vars->minDistance = vars->minDistanceLimit;
        return false;
    }
    vars->minDistance = value;
    return true;
}

float DepthGeneratorCUDA::getDistanceMinValue() { return vars->minDistance; }

void DepthGeneratorCUDA::setMatrixQ(float* Q, float unit) {
    vars->Q = Q;
    if (Q == nullptr) {
        std::printf("set Q NULL, do not calculate distance\n");
        return;
    }
    float q11 = 0.0f, q14 = 0.0f;
    // Unreadable coefficients leave the bounds as they were.
    if (!CudaFunctions::download(Q + 11, &q11, sizeof(float)) || !CudaFunctions::download(Q + 14, &q14, sizeof(float)))
        return;
    // The distance of a disparity of 128 small-image pixels, the far end of
    // the matcher's search range.
    const float nearest = q11 / q14 * 0.0078125f / static_cast<float>(vars->scale);
    vars->minDistance = nearest;
    vars->minDistanceLimit = nearest;
    vars->maxDistance = 15000.0f / unit;
}

void DepthGeneratorCUDA::setConfidenceThreshold(float value) {
    vars->confidenceThreshold = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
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

    const Region region = clipRegion(x, y, width, height, v.width, v.height, 4 * v.scale);
    v.regionX = region.x;
    v.regionY = region.y;
    v.regionWidth = region.width;
    v.regionHeight = region.height;
    const int rw = region.width, rh = region.height;
    const int s = v.scale, sw = v.smallWidth, sh = v.smallHeight;

    const unsigned char* lg = static_cast<const unsigned char*>(leftGray);
    const unsigned char* rg = static_cast<const unsigned char*>(rightGray);
    if (rw == v.width && rh == v.height) {
        copy(lg, v.leftGrayRegion, rw, rh);
        copy(rg, v.rightGrayRegion, rw, rh);
    } else {
        CudaFunctions::getPart_8uc1(lg, v.leftGrayRegion, v.width, v.height, region.x, region.y, rw, rh);
        CudaFunctions::getPart_8uc1(rg, v.rightGrayRegion, v.width, v.height, region.x, region.y, rw, rh);
    }

    clean(v.leftGraySmall, sw, sh);
    clean(v.rightGraySmall, sw, sh);
    if (s == 1) {
        v.workWidth = rw;
        v.workHeight = rh;
        copy(v.leftGrayRegion, v.leftGraySmall, rw, rh);
        copy(v.rightGrayRegion, v.rightGraySmall, rw, rh);
    } else {
        v.workWidth = rw / s;
        v.workHeight = rh / s;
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
