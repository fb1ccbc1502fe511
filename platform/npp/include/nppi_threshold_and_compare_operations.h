// Thresholding: a pixel whose value compares true against nThreshold with
// the given operator becomes nThreshold, every other pixel keeps its value.
// Only NPP_CMP_LESS and NPP_CMP_GREATER are supported; other operators give
// NPP_NOT_SUPPORTED_MODE_ERROR. A NaN source compares false and is copied.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

NppStatus nppiThreshold_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                               const Npp8u nThreshold, NppCmpOp eComparisonOperation);
NppStatus nppiThreshold_32f_C1R(const Npp32f* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI,
                                const Npp32f nThreshold, NppCmpOp eComparisonOperation);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
