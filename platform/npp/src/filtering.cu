// Convolution, Gauss and bilateral Gauss filters with a replicated border,
// and the median filter.
#include <cmath>

#include "border.h"
#include "nppi_filtering_functions.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

// --- convolution ----------------------------------------------------------------

template <typename T, typename K>
__global__ void filterBorderKernel(BorderSource<T> src, T* dst, int dstStep, int width, int height, const K* kernel,
                                   int kw, int kh, int ax, int ay, float divisor) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const int cx = src.offsetX + x - ax, cy = src.offsetY + y - ay;
    float sum = 0.0f;
    for (int j = 0; j < kh; ++j)
        for (int i = 0; i < kw; ++i)
            sum += static_cast<float>(replicated(src, cx + i, cy + j)) *
                   static_cast<float>(kernel[(kh - 1 - j) * kw + (kw - 1 - i)]);
    rowOf(dst, dstStep, y)[x] = fromSum<T>(sum / divisor);
}

template <typename T, typename K>
NppStatus filterBorder(const T* pSrc, int srcStep, NppiSize srcSize, NppiPoint offset, T* pDst, int dstStep,
                       NppiSize roi, const K* kernel, NppiSize kernelSize, NppiPoint anchor, int divisor,
                       NppiBorderType border) {
    NppStatus status = checkBorderFilter(pSrc, srcStep, srcSize, pDst, dstStep, roi, border);
    if (status != NPP_NO_ERROR) return status;
    if (kernel == nullptr) return NPP_NULL_POINTER_ERROR;
    if (kernelSize.width < 1 || kernelSize.height < 1) return NPP_MASK_SIZE_ERROR;
    if (anchor.x < 0 || anchor.x >= kernelSize.width || anchor.y < 0 || anchor.y >= kernelSize.height)
        return NPP_ANCHOR_ERROR;
    if (divisor == 0) return NPP_DIVISOR_ERROR;
    const BorderSource<T> src{pSrc, srcStep, srcSize.width, srcSize.height, offset.x, offset.y};
    kav::gpu::launch(filterBorderKernel<T, K>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, pDst, dstStep,
                     roi.width, roi.height, kernel, kernelSize.width, kernelSize.height, anchor.x, anchor.y,
                     static_cast<float>(divisor));
    return NPP_NO_ERROR;
}

// --- Gauss ----------------------------------------------------------------------

constexpr int kMaxGaussSide = 15;

struct GaussMask {
    int width, height;
    float w[kMaxGaussSide * kMaxGaussSide];
};

void outer(const float* col, int height, const float* row, int width, GaussMask* m) {
    m->width = width;
    m->height = height;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) m->w[j * width + i] = col[j] * row[i];
}

bool gaussMask(NppiMaskSize code, GaussMask* m) {
    static const float one[1] = {1.0f};
    static const float three[3] = {0.25f, 0.5f, 0.25f};
    static const float five[5] = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};
    static const int five2d[25] = {2, 7, 12, 7, 2, 7, 31, 52, 31, 7, 12, 52, 127, 52, 12, 7, 31, 52, 31, 7, 2, 7, 12, 7, 2};
    switch (code) {
        case NPP_MASK_SIZE_1_X_3: outer(three, 3, one, 1, m); return true;
        case NPP_MASK_SIZE_1_X_5: outer(five, 5, one, 1, m); return true;
        case NPP_MASK_SIZE_3_X_1: outer(one, 1, three, 3, m); return true;
        case NPP_MASK_SIZE_5_X_1: outer(one, 1, five, 5, m); return true;
        case NPP_MASK_SIZE_3_X_3: {
            static const float t[3] = {1.0f / 4, 2.0f / 4, 1.0f / 4};
            outer(t, 3, t, 3, m);
            return true;
        }
        case NPP_MASK_SIZE_5_X_5:
            m->width = m->height = 5;
            for (int k = 0; k < 25; ++k) m->w[k] = five2d[k] / 571.0f;
            return true;
        case NPP_MASK_SIZE_7_X_7:
        case NPP_MASK_SIZE_9_X_9:
        case NPP_MASK_SIZE_11_X_11:
        case NPP_MASK_SIZE_13_X_13:
        case NPP_MASK_SIZE_15_X_15: {
            const int n = code == NPP_MASK_SIZE_7_X_7     ? 7
                          : code == NPP_MASK_SIZE_9_X_9   ? 9
                          : code == NPP_MASK_SIZE_11_X_11 ? 11
                          : code == NPP_MASK_SIZE_13_X_13 ? 13
                                                          : 15;
            const double sigma = 0.4 + (n / 2) * 0.6;
            double g[kMaxGaussSide], total = 0.0;
            for (int i = 0; i < n; ++i) {
                const double d = i - n / 2;
                g[i] = std::exp(-d * d / (2.0 * sigma * sigma));
                total += g[i];
            }
            float taps[kMaxGaussSide];
            for (int i = 0; i < n; ++i) taps[i] = static_cast<float>(g[i] / total);
            outer(taps, n, taps, n, m);
            return true;
        }
        default: return false;
    }
}

template <typename T>
__global__ void gaussKernel(BorderSource<T> src, T* dst, int dstStep, int width, int height, GaussMask mask) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const int cx = src.offsetX + x - mask.width / 2, cy = src.offsetY + y - mask.height / 2;
    float sum = 0.0f;
    for (int j = 0; j < mask.height; ++j)
        for (int i = 0; i < mask.width; ++i)
            sum += static_cast<float>(replicated(src, cx + i, cy + j)) * mask.w[j * mask.width + i];
    rowOf(dst, dstStep, y)[x] = fromSum<T>(sum);
}

template <typename T>
NppStatus gauss(const T* pSrc, int srcStep, NppiSize srcSize, NppiPoint offset, T* pDst, int dstStep, NppiSize roi,
                NppiMaskSize maskSize, NppiBorderType border) {
    const NppStatus status = checkBorderFilter(pSrc, srcStep, srcSize, pDst, dstStep, roi, border);
    if (status != NPP_NO_ERROR) return status;
    GaussMask mask;
    if (!gaussMask(maskSize, &mask)) return NPP_MASK_SIZE_ERROR;
    const BorderSource<T> src{pSrc, srcStep, srcSize.width, srcSize.height, offset.x, offset.y};
    kav::gpu::launch(gaussKernel<T>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, pDst, dstStep, roi.width,
                     roi.height, mask);
    return NPP_NO_ERROR;
}

// --- bilateral Gauss ---------------------------------------------------------------

template <typename T>
__global__ void bilateralKernel(BorderSource<T> src, T* dst, int dstStep, int width, int height, int radius,
                                int tapStep, float valSquareSigma, float posSquareSigma) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const int cx = src.offsetX + x, cy = src.offsetY + y;
    const float centre = static_cast<float>(replicated(src, cx, cy));
    float sum = 0.0f, weights = 0.0f;
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i) {
            const float v = static_cast<float>(replicated(src, cx + i * tapStep, cy + j * tapStep));
            const float d2 = static_cast<float>((i * tapStep) * (i * tapStep) + (j * tapStep) * (j * tapStep));
            const float w = ::expf(-d2 / (2.0f * posSquareSigma) - (v - centre) * (v - centre) / (2.0f * valSquareSigma));
            sum += w * v;
            weights += w;
        }
    rowOf(dst, dstStep, y)[x] = fromSum<T>(sum / weights);
}

template <typename T>
NppStatus bilateral(const T* pSrc, int srcStep, NppiSize srcSize, NppiPoint offset, T* pDst, int dstStep,
                    NppiSize roi, int radius, int tapStep, float valSquareSigma, float posSquareSigma,
                    NppiBorderType border) {
    const NppStatus status = checkBorderFilter(pSrc, srcStep, srcSize, pDst, dstStep, roi, border);
    if (status != NPP_NO_ERROR) return status;
    if (radius < 1 || tapStep < 1 || !(valSquareSigma > 0.0f) || !(posSquareSigma > 0.0f))
        return NPP_BAD_ARGUMENT_ERROR;
    const BorderSource<T> src{pSrc, srcStep, srcSize.width, srcSize.height, offset.x, offset.y};
    kav::gpu::launch(bilateralKernel<T>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, pDst, dstStep,
                     roi.width, roi.height, radius, tapStep, valSquareSigma, posSquareSigma);
    return NPP_NO_ERROR;
}

// --- median ---------------------------------------------------------------------

constexpr int kMaxMedianArea = 256;

// Every rank read below was written first; GCC cannot see it through the
// insertion sort.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <typename T, int C>
__global__ void medianKernel(const T* src, int srcStep, T* dst, int dstStep, int width, int height, int mw, int mh,
                             int ax, int ay) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    T values[kMaxMedianArea];
    const int n = mw * mh;
    for (int c = 0; c < C; ++c) {
        // Insertion sort of the window; the middle rank is the median.
        int count = 0;
        for (int j = 0; j < mh; ++j) {
            const T* row = rowOf(src, srcStep, y - ay + j);
            for (int i = 0; i < mw; ++i) {
                const T v = row[(x - ax + i) * C + c];
                int k = count++;
                while (k > 0 && v < values[k - 1]) {
                    values[k] = values[k - 1];
                    --k;
                }
                values[k] = v;
            }
        }
        rowOf(dst, dstStep, y)[x * C + c] = values[n / 2];
    }
}

NppStatus checkMask(NppiSize mask, NppiPoint anchor) {
    if (mask.width < 1 || mask.height < 1 || static_cast<long long>(mask.width) * mask.height > kMaxMedianArea)
        return NPP_MASK_SIZE_ERROR;
    if (anchor.x < 0 || anchor.x >= mask.width || anchor.y < 0 || anchor.y >= mask.height) return NPP_ANCHOR_ERROR;
    return NPP_NO_ERROR;
}

template <typename T, int C>
NppStatus median(const T* pSrc, int srcStep, T* pDst, int dstStep, NppiSize roi, NppiSize mask, NppiPoint anchor,
                 const Npp8u* buffer) {
    const ImageArg images[] = {{pSrc, srcStep, static_cast<int>(C * sizeof(T))},
                               {pDst, dstStep, static_cast<int>(C * sizeof(T))}};
    NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (buffer == nullptr) return NPP_NULL_POINTER_ERROR;
    status = checkMask(mask, anchor);
    if (status != NPP_NO_ERROR) return status;
    kav::gpu::launch(medianKernel<T, C>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), pSrc, srcStep, pDst,
                     dstStep, roi.width, roi.height, mask.width, mask.height, anchor.x, anchor.y);
    return NPP_NO_ERROR;
}

// The kernels keep their window in registers; the buffer is only checked.
// A small size is still reported so that callers allocate a valid pointer.
NppStatus medianBufferSize(NppiSize roi, NppiSize mask, Npp32u* size) {
    if (size == nullptr) return NPP_NULL_POINTER_ERROR;
    if (badRoi(roi)) return NPP_SIZE_ERROR;
    if (mask.width < 1 || mask.height < 1 || static_cast<long long>(mask.width) * mask.height > kMaxMedianArea)
        return NPP_MASK_SIZE_ERROR;
    *size = 256;
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiFilterBorder_8u_C1R(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                  Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp32s* pKernel,
                                  NppiSize oKernelSize, NppiPoint oAnchor, Npp32s nDivisor,
                                  NppiBorderType eBorderType) {
    return kav_npp::filterBorder(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pKernel,
                                 oKernelSize, oAnchor, nDivisor, eBorderType);
}

NppStatus nppiFilterBorder_32f_C1R(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                   Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp32f* pKernel,
                                   NppiSize oKernelSize, NppiPoint oAnchor, NppiBorderType eBorderType) {
    return kav_npp::filterBorder(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pKernel,
                                 oKernelSize, oAnchor, 1, eBorderType);
}

NppStatus nppiFilterGaussBorder_8u_C1R(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                       Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, NppiMaskSize eMaskSize,
                                       NppiBorderType eBorderType) {
    return kav_npp::gauss(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, eMaskSize, eBorderType);
}

NppStatus nppiFilterGaussBorder_32f_C1R(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize,
                                        NppiPoint oSrcOffset, Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI,
                                        NppiMaskSize eMaskSize, NppiBorderType eBorderType) {
    return kav_npp::gauss(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, eMaskSize, eBorderType);
}

NppStatus nppiFilterBilateralGaussBorder_8u_C1R(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize,
                                                NppiPoint oSrcOffset, Npp8u* pDst, Npp32s nDstStep,
                                                NppiSize oSizeROI, const int nRadius,
                                                const int nStepBetweenSrcPixels, const Npp32f nValSquareSigma,
                                                const Npp32f nPosSquareSigma, NppiBorderType eBorderType) {
    return kav_npp::bilateral(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, nRadius,
                              nStepBetweenSrcPixels, nValSquareSigma, nPosSquareSigma, eBorderType);
}

NppStatus nppiFilterBilateralGaussBorder_32f_C1R(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize,
                                                 NppiPoint oSrcOffset, Npp32f* pDst, Npp32s nDstStep,
                                                 NppiSize oSizeROI, const int nRadius,
                                                 const int nStepBetweenSrcPixels, const Npp32f nValSquareSigma,
                                                 const Npp32f nPosSquareSigma, NppiBorderType eBorderType) {
    return kav_npp::bilateral(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, nRadius,
                              nStepBetweenSrcPixels, nValSquareSigma, nPosSquareSigma, eBorderType);
}

#define KAV_NPP_MEDIAN(T, TYPE, C)                                                                              \
    NppStatus nppiFilterMedian_##TYPE##_C##C##R(const T* pSrc, Npp32s nSrcStep, T* pDst, Npp32s nDstStep,     \
                                                NppiSize oSizeROI, NppiSize oMaskSize, NppiPoint oAnchor,     \
                                                Npp8u* pBuffer) {                                             \
        return kav_npp::median<T, C>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, oMaskSize, oAnchor, pBuffer); \
    }                                                                                                         \
    NppStatus nppiFilterMedianGetBufferSize_##TYPE##_C##C##R(NppiSize oSizeROI, NppiSize oMaskSize,           \
                                                             Npp32u* nBufferSize) {                           \
        return kav_npp::medianBufferSize(oSizeROI, oMaskSize, nBufferSize);                                   \
    }
KAV_NPP_MEDIAN(Npp8u, 8u, 1)
KAV_NPP_MEDIAN(Npp8u, 8u, 3)
KAV_NPP_MEDIAN(Npp8u, 8u, 4)
KAV_NPP_MEDIAN(Npp16u, 16u, 1)
KAV_NPP_MEDIAN(Npp16u, 16u, 3)
KAV_NPP_MEDIAN(Npp16u, 16u, 4)
KAV_NPP_MEDIAN(Npp32f, 32f, 1)
KAV_NPP_MEDIAN(Npp32f, 32f, 3)
KAV_NPP_MEDIAN(Npp32f, 32f, 4)
#undef KAV_NPP_MEDIAN
