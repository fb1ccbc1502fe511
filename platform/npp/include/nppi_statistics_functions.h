// Reductions over an image ROI and the even-level histogram.
//
// Every reduction needs a device scratch buffer of at least the size its
// GetBufferHostSize / GetBufferSize function reports (a null buffer gives
// NPP_NULL_POINTER_ERROR). Results are written to device memory; the call
// returns without waiting for them.
//
// Minimum and maximum of float images ignore NaN values; an image of only
// NaN values gives NaN.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

NppStatus nppiMinGetBufferHostSize_8u_C1R(NppiSize oSizeROI, size_t* hpBufferSize);
NppStatus nppiMinGetBufferHostSize_32f_C1R(NppiSize oSizeROI, size_t* hpBufferSize);
NppStatus nppiMin_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp8u* pMin);
NppStatus nppiMin_32f_C1R(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer,
                          Npp32f* pMin);

NppStatus nppiMaxGetBufferHostSize_8u_C1R(NppiSize oSizeROI, size_t* hpBufferSize);
NppStatus nppiMaxGetBufferHostSize_32f_C1R(NppiSize oSizeROI, size_t* hpBufferSize);
NppStatus nppiMax_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp8u* pMax);
NppStatus nppiMax_32f_C1R(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer,
                          Npp32f* pMax);

// Sum of all pixels in double precision (exact for 8-bit images below 2^45
// pixels).
NppStatus nppiSumGetBufferHostSize_8u_C1R(NppiSize oSizeROI, size_t* hpBufferSize);
NppStatus nppiSum_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pSum);

// nLevels level boundaries evenly spaced from nLowerLevel to nUpperLevel:
// level k = nLowerLevel + k x (nUpperLevel - nLowerLevel) / (nLevels - 1) in
// integer arithmetic (quotient truncated toward zero). nLevels below 2 ->
// NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR.
NppStatus nppiEvenLevelsHost_32s(Npp32s* hpLevels, int nLevels, Npp32s nLowerLevel, Npp32s nUpperLevel);

// Histogram of nLevels - 1 bins with the levels above: a pixel v counts in
// bin k when level k <= v < level k + 1; pixels outside [lower, upper) are
// not counted. pHist is a device array of nLevels - 1 counts; it is
// overwritten (not accumulated). nLevels below 2 ->
// NPP_HISTOGRAM_NUMBER_OF_LEVELS_ERROR; nUpperLevel not above nLowerLevel ->
// NPP_RANGE_ERROR.
NppStatus nppiHistogramEvenGetBufferSize_8u_C1R(NppiSize oSizeROI, int nLevels, size_t* hpBufferSize);
NppStatus nppiHistogramEven_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp32s* pHist, int nLevels,
                                   Npp32s nLowerLevel, Npp32s nUpperLevel, Npp8u* pBuffer);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
