// Arithmetic with a constant, natural logarithm and constant-alpha
// composition on single images.
//
// Integer results ("Sfs" forms): the exact result r of the operation is
// scaled by 2^-nScaleFactor, rounded to nearest with ties away from zero
// (NPP's default rounding) and saturated to the destination type. Any
// nScaleFactor is accepted (a negative one scales up). Float forms compute
// in single precision without saturation (IEEE infinities and NaN pass).
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

// dst = src + nConstant
NppStatus nppiAddC_8u_C1RSfs(const Npp8u* pSrc1, int nSrc1Step, const Npp8u nConstant, Npp8u* pDst, int nDstStep,
                             NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiAddC_8u_C1IRSfs(const Npp8u nConstant, Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                              int nScaleFactor);
NppStatus nppiAddC_16u_C1RSfs(const Npp16u* pSrc1, int nSrc1Step, const Npp16u nConstant, Npp16u* pDst,
                              int nDstStep, NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiAddC_16u_C1IRSfs(const Npp16u nConstant, Npp16u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                               int nScaleFactor);
NppStatus nppiAddC_32f_C1R(const Npp32f* pSrc1, int nSrc1Step, const Npp32f nConstant, Npp32f* pDst, int nDstStep,
                           NppiSize oSizeROI);
NppStatus nppiAddC_32f_C1IR(const Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI);

// dst = src - nConstant
NppStatus nppiSubC_8u_C1RSfs(const Npp8u* pSrc1, int nSrc1Step, const Npp8u nConstant, Npp8u* pDst, int nDstStep,
                             NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiSubC_8u_C1IRSfs(const Npp8u nConstant, Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                              int nScaleFactor);
NppStatus nppiSubC_16u_C1RSfs(const Npp16u* pSrc1, int nSrc1Step, const Npp16u nConstant, Npp16u* pDst,
                              int nDstStep, NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiSubC_16u_C1IRSfs(const Npp16u nConstant, Npp16u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                               int nScaleFactor);
NppStatus nppiSubC_32f_C1R(const Npp32f* pSrc1, int nSrc1Step, const Npp32f nConstant, Npp32f* pDst, int nDstStep,
                           NppiSize oSizeROI);
NppStatus nppiSubC_32f_C1IR(const Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI);

// dst = src * nConstant
NppStatus nppiMulC_8u_C1RSfs(const Npp8u* pSrc1, int nSrc1Step, const Npp8u nConstant, Npp8u* pDst, int nDstStep,
                             NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiMulC_8u_C1IRSfs(const Npp8u nConstant, Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                              int nScaleFactor);
NppStatus nppiMulC_16u_C1RSfs(const Npp16u* pSrc1, int nSrc1Step, const Npp16u nConstant, Npp16u* pDst,
                              int nDstStep, NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiMulC_16u_C1IRSfs(const Npp16u nConstant, Npp16u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                               int nScaleFactor);
NppStatus nppiMulC_32f_C1R(const Npp32f* pSrc1, int nSrc1Step, const Npp32f nConstant, Npp32f* pDst, int nDstStep,
                           NppiSize oSizeROI);
NppStatus nppiMulC_32f_C1IR(const Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI);

// dst = src / nConstant. Integer forms refuse a constant of 0 with
// NPP_DIVIDE_BY_ZERO_ERROR and write nothing; the float forms divide by 0
// the IEEE way.
NppStatus nppiDivC_8u_C1RSfs(const Npp8u* pSrc1, int nSrc1Step, const Npp8u nConstant, Npp8u* pDst, int nDstStep,
                             NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiDivC_8u_C1IRSfs(const Npp8u nConstant, Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                              int nScaleFactor);
NppStatus nppiDivC_16u_C1RSfs(const Npp16u* pSrc1, int nSrc1Step, const Npp16u nConstant, Npp16u* pDst,
                              int nDstStep, NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiDivC_16u_C1IRSfs(const Npp16u nConstant, Npp16u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                               int nScaleFactor);
NppStatus nppiDivC_32f_C1R(const Npp32f* pSrc1, int nSrc1Step, const Npp32f nConstant, Npp32f* pDst, int nDstStep,
                           NppiSize oSizeROI);
NppStatus nppiDivC_32f_C1IR(const Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI);

// dst = ln(src). Integer forms: ln(0) is minus infinity and saturates to 0.
// Float forms: ln(0) = -inf, ln of a negative value = NaN.
NppStatus nppiLn_8u_C1RSfs(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                           int nScaleFactor);
NppStatus nppiLn_8u_C1IRSfs(Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiLn_16u_C1RSfs(const Npp16u* pSrc, int nSrcStep, Npp16u* pDst, int nDstStep, NppiSize oSizeROI,
                            int nScaleFactor);
NppStatus nppiLn_16u_C1IRSfs(Npp16u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI, int nScaleFactor);
NppStatus nppiLn_32f_C1R(const Npp32f* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI);
NppStatus nppiLn_32f_C1IR(Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI);

// Constant-alpha composition of two images, every channel alike (the fourth
// byte of C4 images is composed like the others, not used as alpha). With
// a = nAlpha1 / 255, b = nAlpha2 / 255 and A, B the source values:
//   OVER  a*A + (1-a)*b*B      OVER_PREMUL  A + (1-a)*B
//   IN    a*A*b                IN_PREMUL    A*b
//   OUT   a*A*(1-b)            OUT_PREMUL   A*(1-b)
//   ATOP  a*A*b + (1-a)*b*B    ATOP_PREMUL  A*b + (1-a)*B
//   XOR   a*A*(1-b) + (1-a)*b*B  XOR_PREMUL A*(1-b) + (1-a)*B
//   PLUS  a*A + b*B            PLUS_PREMUL  A + B
//   PREMUL a*A
// computed in single precision as kA x A + kB x B (the alpha products kA and
// kB formed first, left to right as written), rounded to nearest (ties away
// from zero) and saturated to 0..255. Another eAlphaOp ->
// NPP_NOT_SUPPORTED_MODE_ERROR.
NppStatus nppiAlphaCompC_8u_C1R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp);
NppStatus nppiAlphaCompC_8u_C3R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp);
NppStatus nppiAlphaCompC_8u_C4R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
