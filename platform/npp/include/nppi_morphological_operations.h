// 3 x 3 dilation (maximum) and erosion (minimum) per channel, centred on
// the pixel. No border: the pixels around the ROI are read through the
// source pointer, so the caller offsets the pointers into an image that
// holds them. Float forms ignore NaN neighbours (fmax / fmin). Source and
// destination must not overlap.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

#define KAV_NPP_MORPH(T, TYPE, C)                                                                          \
    NppStatus nppiDilate3x3_##TYPE##_C##C##R(const T* pSrc, Npp32s nSrcStep, T* pDst, Npp32s nDstStep,   \
                                             NppiSize oSizeROI);                                         \
    NppStatus nppiErode3x3_##TYPE##_C##C##R(const T* pSrc, Npp32s nSrcStep, T* pDst, Npp32s nDstStep,    \
                                            NppiSize oSizeROI);
KAV_NPP_MORPH(Npp8u, 8u, 1)
KAV_NPP_MORPH(Npp8u, 8u, 3)
KAV_NPP_MORPH(Npp8u, 8u, 4)
KAV_NPP_MORPH(Npp32f, 32f, 1)
KAV_NPP_MORPH(Npp32f, 32f, 3)
KAV_NPP_MORPH(Npp32f, 32f, 4)
#undef KAV_NPP_MORPH

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
