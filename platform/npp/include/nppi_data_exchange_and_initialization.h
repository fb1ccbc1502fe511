// Type conversion and channel reordering.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

// Float to integer with the given rounding mode (NPP_RND_NEAR,
// NPP_RND_FINANCIAL or NPP_RND_ZERO; any other mode gives
// NPP_ROUND_MODE_NOT_SUPPORTED_ERROR), saturated to the destination range:
// -inf and negative values give 0, +inf gives the maximum, NaN gives 0.
NppStatus nppiConvert_32f8u_C1R(const Npp32f* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                NppRoundMode eRoundMode);
NppStatus nppiConvert_32f16u_C1R(const Npp32f* pSrc, int nSrcStep, Npp16u* pDst, int nDstStep, NppiSize oSizeROI,
                                 NppRoundMode eRoundMode);
// 16-bit to 8-bit, saturated (values above 255 give 255).
NppStatus nppiConvert_16u8u_C1R(const Npp16u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI);
// 8-bit to float, exact.
NppStatus nppiConvert_8u32f_C1R(const Npp8u* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI);

// Destination channel i = source channel aDstOrder[i]; aDstOrder is a host
// array whose entries must lie in 0..2 (C3) or 0..3 (C4), otherwise
// NPP_CHANNEL_ORDER_ERROR. Source and destination must not overlap.
NppStatus nppiSwapChannels_8u_C3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  const int aDstOrder[3]);
NppStatus nppiSwapChannels_8u_C4R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  const int aDstOrder[4]);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
