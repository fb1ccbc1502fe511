// Filters and morphology: convolution, Gauss, bilateral Gauss, median,
// 3 x 3 dilation and erosion, Canny. Thin wrappers that fix the border,
// anchor and ROI of one NPP call each.
#include <cstdio>

#include "distinct_source.h"
#include "kav/cuda_functions.h"
#include "npp.h"
#include "npp_arguments.h"

namespace kav {

using cudafunctions::roiOf;
using cudafunctions::stepOf;
using cudafunctions::withDistinctSource;

namespace {

size_t pixelCount(int width, int height, int channels) {
    return width <= 0 || height <= 0 ? 0 : static_cast<size_t>(width) * static_cast<size_t>(height) * channels;
}

NppiMaskSize gaussMaskOf(int kernelWidth, int kernelHeight) {
    struct Entry {
        int w, h;
        NppiMaskSize mask;
    };
    static const Entry kMasks[] = {
        {1, 3, NPP_MASK_SIZE_1_X_3},       {1, 5, NPP_MASK_SIZE_1_X_5},     {3, 1, NPP_MASK_SIZE_3_X_1},
        {5, 1, NPP_MASK_SIZE_5_X_1},       {3, 3, NPP_MASK_SIZE_3_X_3},     {5, 5, NPP_MASK_SIZE_5_X_5},
        {7, 7, NPP_MASK_SIZE_7_X_7},       {9, 9, NPP_MASK_SIZE_9_X_9},     {11, 11, NPP_MASK_SIZE_11_X_11},
        {13, 13, NPP_MASK_SIZE_13_X_13},   {15, 15, NPP_MASK_SIZE_15_X_15},
    };
    for (const Entry& e : kMasks)
        if (e.w == kernelWidth && e.h == kernelHeight) return e.mask;
    std::fprintf(stderr, "do not support this kernel size: %d, %d\n", kernelWidth, kernelHeight);
    return NPP_MASK_SIZE_15_X_15;
}

template <class T, class K, class Call>
NppStatus convolve(const T* src, T* dst, int width, int height, int kernelWidth, int kernelHeight, const K* kernel,
                   Call call) {
    const NppiPoint anchor{(kernelWidth - 1) / 2, (kernelHeight - 1) / 2};
    return withDistinctSource(src, dst, pixelCount(width, height, 1), [&](const T* s) {
        return call(s, stepOf<T>(width), roiOf(width, height), NppiPoint{0, 0}, dst, stepOf<T>(width),
                    roiOf(width, height), kernel, NppiSize{kernelWidth, kernelHeight}, anchor);
    });
}

// Median on the interior: pointers moved to pixel (r, r), ROI shrunk by
// kernelSize - 1.
template <class T, int N, class Call>
NppStatus medianInterior(const T* src, T* dst, int width, int height, int kernelSize, void* buffer, Call call) {
    if (kernelSize < 1) return NPP_MASK_SIZE_ERROR;
    const int r = (kernelSize - 1) / 2;
    const size_t offset = (static_cast<size_t>(r) * width + r) * N;
    return withDistinctSource(src, dst, pixelCount(width, height, N), [&](const T* s) {
        return call(s + offset, stepOf<T>(width, N), dst + offset, stepOf<T>(width, N),
                    roiOf(width - kernelSize + 1, height - kernelSize + 1), NppiSize{kernelSize, kernelSize},
                    NppiPoint{r, r}, static_cast<Npp8u*>(buffer));
    });
}

template <class Call>
int medianBufferSize(int width, int height, int kernelSize, Call call) {
    Npp32u size = 0;
    return call(roiOf(width, height), NppiSize{kernelSize, kernelSize}, &size) == NPP_NO_ERROR
               ? static_cast<int>(size)
               : 0;
}

// 3 x 3 morphology on the interior: pointers moved to pixel (1, 1).
template <class T, int N, class Call>
NppStatus morphInterior(const T* src, T* dst, int width, int height, Call call) {
    const size_t offset = (static_cast<size_t>(width) + 1) * N;
    return withDistinctSource(src, dst, pixelCount(width, height, N), [&](const T* s) {
        return call(s + offset, stepOf<T>(width, N), dst + offset, stepOf<T>(width, N), roiOf(width - 2, height - 2));
    });
}

}  // namespace

NppStatus CudaFunctions::filter_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                     int kernelWidth, int kernelHeight, const int* kernel) {
    return convolve(src, dst, width, height, kernelWidth, kernelHeight, kernel,
                    [](const Npp8u* s, int ss, NppiSize size, NppiPoint off, Npp8u* d, int ds, NppiSize roi,
                       const int* k, NppiSize ks, NppiPoint anchor) {
                        return nppiFilterBorder_8u_C1R(s, ss, size, off, d, ds, roi, k, ks, anchor, 1,
                                                       NPP_BORDER_REPLICATE);
                    });
}

NppStatus CudaFunctions::filter_32fc1(const float* src, float* dst, int width, int height, int kernelWidth,
                                      int kernelHeight, const float* kernel) {
    return convolve(src, dst, width, height, kernelWidth, kernelHeight, kernel,
                    [](const Npp32f* s, int ss, NppiSize size, NppiPoint off, Npp32f* d, int ds, NppiSize roi,
                       const float* k, NppiSize ks, NppiPoint anchor) {
                        return nppiFilterBorder_32f_C1R(s, ss, size, off, d, ds, roi, k, ks, anchor,
                                                        NPP_BORDER_REPLICATE);
                    });
}

NppStatus CudaFunctions::gaussFilter_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                          int kernelWidth, int kernelHeight) {
    const NppiMaskSize mask = gaussMaskOf(kernelWidth, kernelHeight);
    return withDistinctSource(src, dst, pixelCount(width, height, 1), [&](const Npp8u* s) {
        return nppiFilterGaussBorder_8u_C1R(s, stepOf<Npp8u>(width), roiOf(width, height), NppiPoint{0, 0}, dst,
                                            stepOf<Npp8u>(width), roiOf(width, height), mask, NPP_BORDER_REPLICATE);
    });
}

NppStatus CudaFunctions::gaussFilter_32fc1(const float* src, float* dst, int width, int height, int kernelWidth,
                                           int kernelHeight) {
    const NppiMaskSize mask = gaussMaskOf(kernelWidth, kernelHeight);
    return withDistinctSource(src, dst, pixelCount(width, height, 1), [&](const Npp32f* s) {
        return nppiFilterGaussBorder_32f_C1R(s, stepOf<Npp32f>(width), roiOf(width, height), NppiPoint{0, 0}, dst,
                                             stepOf<Npp32f>(width), roiOf(width, height), mask,
                                             NPP_BORDER_REPLICATE);
    });
}

NppStatus CudaFunctions::bilateralGaussFilter_8uc1(const unsigned char* src, unsigned char* dst, int width,
                                                   int height, int radius, float valueSquareSigma,
                                                   float positionSquareSigma) {
    return withDistinctSource(src, dst, pixelCount(width, height, 1), [&](const Npp8u* s) {
        return nppiFilterBilateralGaussBorder_8u_C1R(s, stepOf<Npp8u>(width), roiOf(width, height), NppiPoint{0, 0},
                                                     dst, stepOf<Npp8u>(width), roiOf(width, height), radius, 1,
                                                     valueSquareSigma, positionSquareSigma, NPP_BORDER_REPLICATE);
    });
}

NppStatus CudaFunctions::bilateralGaussFilter_32fc1(const float* src, float* dst, int width, int height, int radius,
                                                    float valueSquareSigma, float positionSquareSigma) {
    return withDistinctSource(src, dst, pixelCount(width, height, 1), [&](const Npp32f* s) {
        return nppiFilterBilateralGaussBorder_32f_C1R(s, stepOf<Npp32f>(width), roiOf(width, height),
                                                      NppiPoint{0, 0}, dst, stepOf<Npp32f>(width),
                                                      roiOf(width, height), radius, 1, valueSquareSigma,
                                                      positionSquareSigma, NPP_BORDER_REPLICATE);
    });
}

#define KAV_MEDIAN(T, NAME, TYPE, N)                                                                              \
    int CudaFunctions::getMedianFilterBufferSize_##NAME(int width, int height, int kernelSize) {                 \
        return medianBufferSize(width, height, kernelSize, nppiFilterMedianGetBufferSize_##TYPE##_C##N##R);      \
    }                                                                                                            \
    NppStatus CudaFunctions::medianFilter_##NAME(const T* src, T* dst, int width, int height, int kernelSize,    \
                                                 void* buffer) {                                                 \
        return medianInterior<T, N>(src, dst, width, height, kernelSize, buffer,                                 \
                                    nppiFilterMedian_##TYPE##_C##N##R);                                          \
    }
KAV_MEDIAN(unsigned char, 8uc1, 8u, 1)
KAV_MEDIAN(unsigned char, 8uc3, 8u, 3)
KAV_MEDIAN(unsigned char, 8uc4, 8u, 4)
KAV_MEDIAN(unsigned short, 16uc1, 16u, 1)
KAV_MEDIAN(unsigned short, 16uc3, 16u, 3)
KAV_MEDIAN(unsigned short, 16uc4, 16u, 4)
KAV_MEDIAN(float, 32fc1, 32f, 1)
KAV_MEDIAN(float, 32fc3, 32f, 3)
KAV_MEDIAN(float, 32fc4, 32f, 4)
#undef KAV_MEDIAN

#define KAV_MORPH(T, NAME, TYPE, N)                                                                 \
    NppStatus CudaFunctions::dilate3x3_##NAME(const T* src, T* dst, int width, int height) {       \
        return morphInterior<T, N>(src, dst, width, height, nppiDilate3x3_##TYPE##_C##N##R);       \
    }                                                                                              \
    NppStatus CudaFunctions::erode3x3_##NAME(const T* src, T* dst, int width, int height) {        \
        return morphInterior<T, N>(src, dst, width, height, nppiErode3x3_##TYPE##_C##N##R);        \
    }
KAV_MORPH(unsigned char, 8uc1, 8u, 1)
KAV_MORPH(unsigned char, 8uc3, 8u, 3)
KAV_MORPH(unsigned char, 8uc4, 8u, 4)
KAV_MORPH(float, 32fc1, 32f, 1)
KAV_MORPH(float, 32fc3, 32f, 3)
KAV_MORPH(float, 32fc4, 32f, 4)
#undef KAV_MORPH

int CudaFunctions::getCannyBufferSize_8uc1(int width, int height) {
    int size = 0;
    return nppiFilterCannyBorderGetBufferSize(roiOf(width, height), &size) == NPP_NO_ERROR ? size : 0;
}

NppStatus CudaFunctions::canny_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                    int lowThreshold, int highThreshold, void* buffer) {
    return withDistinctSource(src, dst, pixelCount(width, height, 1), [&](const Npp8u* s) {
        return nppiFilterCannyBorder_8u_C1R(s, stepOf<Npp8u>(width), roiOf(width, height), NppiPoint{0, 0}, dst,
                                            stepOf<Npp8u>(width), roiOf(width, height), NPP_FILTER_SCHARR,
                                            NPP_MASK_SIZE_3_X_3, static_cast<Npp16s>(lowThreshold),
                                            static_cast<Npp16s>(highThreshold), nppiNormL2, NPP_BORDER_REPLICATE,
                                            static_cast<Npp8u*>(buffer));
    });
}

}  // namespace kav
