// Neighbourhood filters: convolution, Gauss, bilateral Gauss, median and
// Canny edges.
//
// Border filters (the ...Border functions) read the source image of size
// oSrcSize; destination pixel (x, y) of the ROI is centred on source pixel
// (oSrcOffset.x + x, oSrcOffset.y + y). Only NPP_BORDER_REPLICATE is
// supported (any other type: NPP_NOT_SUPPORTED_MODE_ERROR): a pixel outside
// the source image takes the value of the nearest edge pixel.
// The median filter has no border: it reads the pixels around the ROI
// through the source pointer, so the caller offsets the pointers into an
// image that holds the whole neighbourhood.
// Source and destination must not overlap.
// 8-bit and 16-bit results are rounded to nearest (ties away from zero) and
// saturated.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

// Convolution: dst(x, y) = sum over i < kw, j < kh of
// src(x + i - anchor.x, y + j - anchor.y) x kernel[(kh-1-j) x kw + (kw-1-i)],
// i.e. the kernel is applied flipped (coefficients in reverse order). The
// integer form divides the sum by nDivisor. pKernel is a device array of
// kw x kh coefficients. Kernel width or height below 1 ->
// NPP_MASK_SIZE_ERROR; an anchor outside the kernel -> NPP_ANCHOR_ERROR;
// nDivisor 0 -> NPP_DIVISOR_ERROR; a null kernel -> NPP_NULL_POINTER_ERROR.
NppStatus nppiFilterBorder_8u_C1R(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                  Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp32s* pKernel,
                                  NppiSize oKernelSize, NppiPoint oAnchor, Npp32s nDivisor,
                                  NppiBorderType eBorderType);
NppStatus nppiFilterBorder_32f_C1R(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                   Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp32f* pKernel,
                                   NppiSize oKernelSize, NppiPoint oAnchor, NppiBorderType eBorderType);

// Gauss smoothing with a fixed, normalised mask centred on the pixel:
// 3x3 = [1 2 1; 2 4 2; 1 2 1] / 16; 5x5 = [2 7 12 7 2; 7 31 52 31 7;
// 12 52 127 52 12; 7 31 52 31 7; 2 7 12 7 2] / 571; the 1 x 3 and 3 x 1
// masks [1 2 1] / 4 and the 1 x 5 and 5 x 1 masks [1 4 6 4 1] / 16 along
// their long side; n x n masks from 7 x 7 up are the outer product of a
// sampled Gaussian exp(-d^2 / (2 sigma^2)), sigma = 0.4 + (n / 2) x 0.6
// (n / 2 in integers), normalised to sum 1. Any other mask code ->
// NPP_MASK_SIZE_ERROR. Sums in single precision.
NppStatus nppiFilterGaussBorder_8u_C1R(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                       Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, NppiMaskSize eMaskSize,
                                       NppiBorderType eBorderType);
NppStatus nppiFilterGaussBorder_32f_C1R(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize,
                                        NppiPoint oSrcOffset, Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI,
                                        NppiMaskSize eMaskSize, NppiBorderType eBorderType);

// Bilateral Gauss: over the (2 r + 1)^2 taps q = p + s x (i, j), |i|, |j|
// <= r (s = nStepBetweenSrcPixels), weight
// exp(-((s i)^2 + (s j)^2) / (2 nPosSquareSigma) - (I(q) - I(p))^2 /
// (2 nValSquareSigma)); dst = sum(weight x I(q)) / sum(weight), in single
// precision. nRadius or the step below 1, or a sigma not above 0 ->
// NPP_BAD_ARGUMENT_ERROR.
NppStatus nppiFilterBilateralGaussBorder_8u_C1R(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize,
                                                NppiPoint oSrcOffset, Npp8u* pDst, Npp32s nDstStep,
                                                NppiSize oSizeROI, const int nRadius,
                                                const int nStepBetweenSrcPixels, const Npp32f nValSquareSigma,
                                                const Npp32f nPosSquareSigma, NppiBorderType eBorderType);
NppStatus nppiFilterBilateralGaussBorder_32f_C1R(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize,
                                                 NppiPoint oSrcOffset, Npp32f* pDst, Npp32s nDstStep,
                                                 NppiSize oSizeROI, const int nRadius,
                                                 const int nStepBetweenSrcPixels, const Npp32f nValSquareSigma,
                                                 const Npp32f nPosSquareSigma, NppiBorderType eBorderType);

// Median per channel over the mask: dst(x, y) = the value of rank
// (mw x mh) / 2 (counting from 0) among src(x - anchor.x + i,
// y - anchor.y + j), i < mw, j < mh. Masks of more than 256 pixels or with
// a side below 1 -> NPP_MASK_SIZE_ERROR; an anchor outside the mask ->
// NPP_ANCHOR_ERROR; a null pBuffer -> NPP_NULL_POINTER_ERROR. The buffer
// holds the size that the GetBufferSize function reports.
#define KAV_NPP_MEDIAN(T, TYPE, C)                                                                              \
    NppStatus nppiFilterMedian_##TYPE##_C##C##R(const T* pSrc, Npp32s nSrcStep, T* pDst, Npp32s nDstStep,     \
                                                NppiSize oSizeROI, NppiSize oMaskSize, NppiPoint oAnchor,     \
                                                Npp8u* pBuffer);                                              \
    NppStatus nppiFilterMedianGetBufferSize_##TYPE##_C##C##R(NppiSize oSizeROI, NppiSize oMaskSize,           \
                                                             Npp32u* nBufferSize);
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

// Canny edges, 255 on an edge and 0 elsewhere over the ROI:
// 1. Gradients gx, gy with the 3 x 3 Sobel ([-1 0 1; -2 0 2; -1 0 1]) or
//    Scharr ([-3 0 3; -10 0 10; -3 0 3]) operator and its transpose (y
//    downwards), border replicated; other masks -> NPP_MASK_SIZE_ERROR.
// 2. Magnitude |gx| + |gy| (L1), sqrt(gx^2 + gy^2) (L2) or
//    max(|gx|, |gy|) (Inf).
// 3. Non-maximum suppression along the gradient direction quantised to 0,
//    45, 90 or 135 degrees: a pixel stays when its magnitude is above the
//    neighbour before it (left, up, ...) and not below the neighbour after
//    it, so a two-pixel-wide ridge keeps one pixel; neighbours outside the
//    ROI count as 0.
// 4. Hysteresis: remaining pixels above nHighThreshold are edges; those
//    above nLowThreshold become edges when 8-connected to an edge through
//    such pixels.
// pDeviceBuffer holds nppiFilterCannyBorderGetBufferSize bytes. The call
// waits for the device while it follows the hysteresis chains.
NppStatus nppiFilterCannyBorderGetBufferSize(NppiSize oSizeROI, int* hpBufferSize);
NppStatus nppiFilterCannyBorder_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                       Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                       NppiDifferentialKernel eFilterType, NppiMaskSize eMaskSize,
                                       Npp16s nLowThreshold, Npp16s nHighThreshold, NppiNorm eNorm,
                                       NppiBorderType eBorderType, Npp8u* pDeviceBuffer);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
