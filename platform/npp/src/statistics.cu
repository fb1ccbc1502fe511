// Image minimum, maximum, sum and the even-level histogram.
#include <vector>

#include "nppi_statistics_functions.h"
#include "reduction.h"

namespace kav_npp {
namespace {

struct MinU8 {
    __host__ __device__ Npp8u identity() const { return 255; }
    __host__ __device__ Npp8u load(Npp8u v) const { return v; }
    __host__ __device__ Npp8u combine(Npp8u a, Npp8u b) const { return a < b ? a : b; }
};
struct MaxU8 {
    __host__ __device__ Npp8u identity() const { return 0; }
    __host__ __device__ Npp8u load(Npp8u v) const { return v; }
    __host__ __device__ Npp8u combine(Npp8u a, Npp8u b) const { return a > b ? a : b; }
};
// fminf/fmaxf drop a NaN operand, so NaN is also the identity.
struct MinF32 {
    __host__ __device__ float identity() const { return NAN; }
    __host__ __device__ float load(float v) const { return v; }
    __host__ __device__ float combine(float a, float b) const { return ::fminf(a, b); }
};
struct MaxF32 {
    __host__ __device__ float identity() const { return NAN; }
    __host__ __device__ float load(float v) const { return v; }
    __host__ __device__ float combine(float a, float b) const { return ::fmaxf(a, b); }
};
struct SumU8 {
    __host__ __device__ double identity() const { return 0.0; }
    __host__ __device__ double load(Npp8u v) const { return static_cast<double>(v); }
    __host__ __device__ double combine(double a, double b) const { return a + b; }
};

template <typename Acc>
NppStatus bufferSize(NppiSize roi, size_t* size) {
    if (size == nullptr) return NPP_NULL_POINTER_ERROR;
    if (badRoi(roi)) return NPP_SIZE_ERROR;
    *size = reduceBufferBytes<Acc>();
    return NPP_NO_ERROR;
}

template <typename T, typename Acc, typename Op, typename Out>
NppStatus reduceImage(const T* src, int step, NppiSize roi, Npp8u* buffer, Out* result, Op op) {
    if (buffer == nullptr || result == nullptr) return NPP_NULL_POINTER_ERROR;
    const ImageArg images[] = {{src, step, sizeof(T)}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    launchReduction<T, Acc>(src, step, roi.width, roi.height, buffer, op, ValueSink<Out>{result});
    return NPP_NO_ERROR;
}

// Bin of v among levels[0..nLevels-1] (ascending), or -1 outside.
int binOf(int v, const std::vector<Npp32s>& levels) {
    const int nLevels = static_cast<int>(levels.size());
    if (v < levels[0] || v >= levels[nLevels - 1]) return -1;
    int lo = 0;
    int hi = nLevels - 1;  // levels[lo] <= v < levels[hi]
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (v < levels[mid])
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

// An 8-bit value's bin comes from a 256-entry table (-1: not counted), kept
// in the scratch buffer. With at most 256 bins each block counts into shared
// memory first and adds its counts once, which keeps the global atomics few.
constexpr int kByteValues = 256;
constexpr int kHistogramThreads = 256;
constexpr int kHistogramBlocks = 64;

__global__ void clearCountsKernel(Npp32s* hist, int bins) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < bins) hist[i] = 0;
}

__global__ void histogramSharedKernel(const Npp8u* src, int step, int width, int height, Npp32s* hist,
                                      const int* binOfValue, int bins) {
    __shared__ int table[kByteValues];
    __shared__ int counts[kByteValues];
    const int tid = threadIdx.x;
    for (int i = tid; i < kByteValues; i += blockDim.x) {
        table[i] = binOfValue[i];
        counts[i] = 0;
    }
    __syncthreads();
    const long long count = static_cast<long long>(width) * height;
    const long long stride = static_cast<long long>(gridDim.x) * blockDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + tid; i < count; i += stride) {
        const int y = static_cast<int>(i / width);
        const int x = static_cast<int>(i - static_cast<long long>(y) * width);
        const int bin = table[rowOf(src, step, y)[x]];
        if (bin >= 0) atomicAdd(&counts[bin], 1);
    }
    __syncthreads();
    for (int b = tid; b < bins; b += blockDim.x)
        if (counts[b] != 0) atomicAdd(hist + b, counts[b]);
}

__global__ void histogramGlobalKernel(const Npp8u* src, int step, int width, int height, Npp32s* hist,
                                      const int* binOfValue) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const int bin = binOfValue[rowOf(src, step, y)[x]];
    if (bin >= 0) atomicAdd(hist + bin, 1);
}

}  // namespace
}  // namespace kav_npp

using namespace kav_npp;

NppStatus nppiMinGetBufferHostSize_8u_C1R(NppiSize oSizeROI, size_t* hpBufferSize) {
    return bufferSize<Npp8u>(oSizeROI, hpBufferSize);
}
NppStatus nppiMinGetBufferHostSize_32f_C1R(NppiSize oSizeROI, size_t* hpBufferSize) {
    return bufferSize<float>(oSizeROI, hpBufferSize);
}
NppStatus nppiMin_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp8u* pMin) {
    return reduceImage<Npp8u, Npp8u>(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMin, MinU8{});
}
NppStatus nppiMin_32f_C1R(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer,
                          Npp32f* pMin) {
    return reduceImage<float, float>(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMin, MinF32{});
}

NppStatus nppiMaxGetBufferHostSize_8u_C1R(NppiSize oSizeROI, size_t* hpBufferSize) {
    return bufferSize<Npp8u>(oSizeROI, hpBufferSize);
}
NppStatus nppiMaxGetBufferHostSize_32f_C1R(NppiSize oSizeROI, size_t* hpBufferSize) {
    return bufferSize<float>(oSizeROI, hpBufferSize);
}
NppStatus nppiMax_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp8u* pMax) {
    return reduceImage<Npp8u, Npp8u>(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMax, MaxU8{});
}
NppStatus nppiMax_32f_C1R(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer,
                          Npp32f* pMax) {
    return reduceImage<float, float>(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMax, MaxF32{});
}

NppStatus nppiSumGetBufferHostSize_8u_C1R(NppiSize oSizeROI, size_t* hpBufferSize) {
    return bufferSize<double>(oSizeROI, hpBufferSize);
}
NppStatus nppiSum_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pSum) {
    return reduceImage<Npp8u, double>(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pSum, SumU8{});
}

NppStatus nppiEvenLevelsHost_32s(Npp32s* hpLevels, int nLevels, Npp32s nLowerLevel, Npp32s nUpperLevel) {
    if (hpLevels == nullptr) return NPP_NULL_POINTER_ERROR;
    if (nLevels < 2) return NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR;
    const long long range = static_cast<long long>(nUpperLevel) - nLowerLevel;
    for (int k = 0; k < nLevels; ++k)
        hpLevels[k] = static_cast<Npp32s>(nLowerLevel + range * k / (nLevels - 1));
    return NPP_NO_ERROR;
}

// The scratch buffer holds the bin of every byte value.
NppStatus nppiHistogramEvenGetBufferSize_8u_C1R(NppiSize oSizeROI, int nLevels, size_t* hpBufferSize) {
    if (hpBufferSize == nullptr) return NPP_NULL_POINTER_ERROR;
    if (badRoi(oSizeROI)) return NPP_SIZE_ERROR;
    if (nLevels < 2) return NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR;
    *hpBufferSize = sizeof(int) * kByteValues;
    return NPP_NO_ERROR;
}

NppStatus nppiHistogramEven_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp32s* pHist, int nLevels,
                                   Npp32s nLowerLevel, Npp32s nUpperLevel, Npp8u* pBuffer) {
    if (pHist == nullptr || pBuffer == nullptr) return NPP_NULL_POINTER_ERROR;
    const ImageArg images[] = {{pSrc, nSrcStep, 1}};
    const NppStatus status = checkImages(images, oSizeROI);
    if (status != NPP_NO_ERROR) return status;
    if (nLevels < 2) return NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR;
    if (nUpperLevel <= nLowerLevel) return NPP_RANGE_ERROR;

    std::vector<Npp32s> levels(static_cast<size_t>(nLevels));
    nppiEvenLevelsHost_32s(levels.data(), nLevels, nLowerLevel, nUpperLevel);
    int table[kByteValues];
    for (int v = 0; v < kByteValues; ++v) table[v] = binOf(v, levels);
    int* deviceTable = reinterpret_cast<int*>(pBuffer);
    if (cudaMemcpy(deviceTable, table, sizeof(table), cudaMemcpyHostToDevice) != cudaSuccess) return NPP_MEMCPY_ERROR;

    const int bins = nLevels - 1;
    kav::gpu::launch(clearCountsKernel, linearGrid(bins), dim3(kLinearBlock), 0, cudaStream_t(0), pHist, bins);
    if (bins <= kByteValues)
        kav::gpu::launch(histogramSharedKernel, dim3(kHistogramBlocks), dim3(kHistogramThreads), 0, cudaStream_t(0),
                         pSrc, nSrcStep, oSizeROI.width, oSizeROI.height, pHist,
                         static_cast<const int*>(deviceTable), bins);
    else
        kav::gpu::launch(histogramGlobalKernel, imageGrid(oSizeROI), imageBlock(), 0, cudaStream_t(0), pSrc,
                         nSrcStep, oSizeROI.width, oSizeROI.height, pHist, static_cast<const int*>(deviceTable));
    return NPP_NO_ERROR;
}
