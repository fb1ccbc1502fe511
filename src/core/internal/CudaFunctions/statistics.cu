// Reductions (minimum, maximum, sum, minimum and maximum of ints) and the
// even-level histogram, with the sizes of their scratch buffers.
#include <cuda_runtime.h>

#include <climits>

#include "kav/cuda_functions.h"
#include "npp.h"
#include "npp_arguments.h"

namespace kav {

using cudafunctions::roiOf;
using cudafunctions::signalLength;
using cudafunctions::stepOf;

namespace {

// Size reported by an NPP size query as int; 0 when the query fails or the
// size does not fit.
template <class Query>
int bufferSize(Query query) {
    size_t size = 0;
    if (query(&size) != NPP_NO_ERROR || size > static_cast<size_t>(INT_MAX)) return 0;
    return static_cast<int>(size);
}

// Runs an NPP reduction into a device result and copies it back. Any
// failure (allocation, NPP status, copy) gives a value-initialised result.
template <class R, class Run>
R reduceToHost(Run run) {
    R* deviceResult = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&deviceResult), sizeof(R)) != cudaSuccess) return R{};
    R result{};
    if (run(deviceResult) != NPP_NO_ERROR ||
        cudaMemcpy(&result, deviceResult, sizeof(R), cudaMemcpyDeviceToHost) != cudaSuccess)
        result = R{};
    cudaFree(deviceResult);
    return result;
}

struct IntPair {
    int min;
    int max;
};

}  // namespace

int CudaFunctions::getMinValueBufferSize_8uc1(int width, int height) {
    return bufferSize([&](size_t* s) { return nppiMinGetBufferHostSize_8u_C1R(roiOf(width, height), s); });
}

int CudaFunctions::getMinValueBufferSize_32fc1(int width, int height) {
    return bufferSize([&](size_t* s) { return nppiMinGetBufferHostSize_32f_C1R(roiOf(width, height), s); });
}

unsigned char CudaFunctions::minValue_8uc1(const unsigned char* src, int width, int height, void* buffer) {
    return reduceToHost<Npp8u>([&](Npp8u* result) {
        return nppiMin_8u_C1R(src, stepOf<Npp8u>(width), roiOf(width, height), static_cast<Npp8u*>(buffer), result);
    });
}

float CudaFunctions::minValue_32fc1(const float* src, int width, int height, void* buffer) {
    return reduceToHost<Npp32f>([&](Npp32f* result) {
        return nppiMin_32f_C1R(src, stepOf<Npp32f>(width), roiOf(width, height), static_cast<Npp8u*>(buffer),
                               result);
    });
}

int CudaFunctions::getMaxValueBufferSize_8uc1(int width, int height) {
    return bufferSize([&](size_t* s) { return nppiMaxGetBufferHostSize_8u_C1R(roiOf(width, height), s); });
}

int CudaFunctions::getMaxValueBufferSize_32fc1(int width, int height) {
    return bufferSize([&](size_t* s) { return nppiMaxGetBufferHostSize_32f_C1R(roiOf(width, height), s); });
}

unsigned char CudaFunctions::maxValue_8uc1(const unsigned char* src, int width, int height, void* buffer) {
    return reduceToHost<Npp8u>([&](Npp8u* result) {
        return nppiMax_8u_C1R(src, stepOf<Npp8u>(width), roiOf(width, height), static_cast<Npp8u*>(buffer), result);
    });
}

float CudaFunctions::maxValue_32fc1(const float* src, int width, int height, void* buffer) {
    return reduceToHost<Npp32f>([&](Npp32f* result) {
        return nppiMax_32f_C1R(src, stepOf<Npp32f>(width), roiOf(width, height), static_cast<Npp8u*>(buffer),
                               result);
    });
}

int CudaFunctions::getMinMaxValueBufferSize_32sc1(int width, int height) {
    return bufferSize([&](size_t* s) { return nppsMinMaxGetBufferSize_32s(signalLength(width, height), s); });
}

void CudaFunctions::minMaxValue_32sc1(const int* src, int width, int height, int* min, int* max, void* buffer) {
    const IntPair result = reduceToHost<IntPair>([&](IntPair* pair) {
        return nppsMinMax_32s(src, signalLength(width, height), &pair->min, &pair->max, static_cast<Npp8u*>(buffer));
    });
    *min = result.min;
    *max = result.max;
}

int CudaFunctions::getSumBufferSize_8uc1(int width, int height) {
    return bufferSize([&](size_t* s) { return nppiSumGetBufferHostSize_8u_C1R(roiOf(width, height), s); });
}

double CudaFunctions::sum_8uc1(const unsigned char* src, int width, int height, void* buffer) {
    return reduceToHost<Npp64f>([&](Npp64f* result) {
        return nppiSum_8u_C1R(src, stepOf<Npp8u>(width), roiOf(width, height), static_cast<Npp8u*>(buffer), result);
    });
}

int CudaFunctions::getHistogramEvenBufferSize_8uc1(int width, int height, int bins) {
    return bufferSize(
        [&](size_t* s) { return nppiHistogramEvenGetBufferSize_8u_C1R(roiOf(width, height), bins + 1, s); });
}

NppStatus CudaFunctions::histogramEven_8uc1(const unsigned char* src, unsigned char* histogram, int width,
                                            int height, int bins, int lower, int upper, void* buffer) {
    return nppiHistogramEven_8u_C1R(src, stepOf<Npp8u>(width), roiOf(width, height),
                                    reinterpret_cast<Npp32s*>(histogram), bins + 1, lower, upper,
                                    static_cast<Npp8u*>(buffer));
}

}  // namespace kav
