// Signal (flat array) functions: byte-wise logic and the minimum and
// maximum of 32-bit integers. nLength of 0 or less -> NPP_SIZE_ERROR.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

NppStatus nppsAnd_8u(const Npp8u* pSrc1, const Npp8u* pSrc2, Npp8u* pDst, int nLength);
NppStatus nppsNot_8u(const Npp8u* pSrc, Npp8u* pDst, int nLength);

// Scratch size for nppsMinMax_32s over nLength values.
NppStatus nppsMinMaxGetBufferSize_32s(int nLength, size_t* hpBufferSize);
// Minimum and maximum into the device values pMin and pMax.
NppStatus nppsMinMax_32s(const Npp32s* pSrc, int nLength, Npp32s* pMin, Npp32s* pMax, Npp8u* pDeviceBuffer);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
