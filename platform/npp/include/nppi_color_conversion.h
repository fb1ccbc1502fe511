// Colour to grey with caller weights: gray = sum of aCoeffs[c] x channel c,
// in single precision, rounded to nearest (ties away from zero) and
// saturated to 0..255. aCoeffs is a host array (3 or 4 floats; the C4 form
// weighs the fourth channel too). A null aCoeffs -> NPP_NULL_POINTER_ERROR.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

NppStatus nppiColorToGray_8u_C3C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                   const Npp32f aCoeffs[3]);
NppStatus nppiColorToGray_8u_C4C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                   const Npp32f aCoeffs[4]);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
