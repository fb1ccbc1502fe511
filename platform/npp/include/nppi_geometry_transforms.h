// Geometry: resize, remap, affine and perspective warps, mirror.
//
// Sampling rules shared by resize, remap and the warps:
// - Pixel (x, y) of an image has its centre at integer coordinates (x, y)
//   and covers [x - 0.5, x + 0.5) x [y - 0.5, y + 0.5).
// - Each destination pixel of the destination ROI gets a source position
//   (sx, sy) in source image coordinates. It is written only when that
//   position lies on a pixel of the source ROI: roi.x - 0.5 <= sx <
//   roi.x + roi.width - 0.5 and the same for y. Other destination pixels
//   (NaN positions included) keep their contents.
// - NPPI_INTER_NN takes the source pixel under the position,
//   (floor(sx + 0.5), floor(sy + 0.5)).
// - NPPI_INTER_LINEAR blends the four pixels around the position with the
//   weights fx = sx - x0, fy = sy - y0 (x0 = floor(sx), y0 = floor(sy)),
//   taps outside the source ROI replaced by the nearest ROI pixel:
//   ((1 - fx) p00 + fx p10) (1 - fy) + ((1 - fx) p01 + fx p11) fy in single
//   precision; integer results are rounded to nearest (ties away from zero).
// - Other interpolation modes -> NPP_INTERPOLATION_ERROR.
// - A source ROI that does not lie inside the source image is clipped to
//   it; when nothing is left the call does nothing and returns
//   NPP_WRONG_INTERSECTION_ROI_WARNING.
// Source and destination must not overlap.
#pragma once

#include "nppdefs.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

// Resize: destination pixel (x, y) of oDstROI samples
// ((x + 0.5 - nXShift) / nXFactor - 0.5, (y + 0.5 - nYShift) / nYFactor -
// 0.5) relative to the source ROI origin (pixel centres line up), in
// double precision. A factor not above 0 -> NPP_RESIZE_FACTOR_ERROR; an
// empty source or destination ROI -> NPP_SIZE_ERROR.
#define KAV_NPP_RESIZE(T, TYPE, C)                                                                              \
    NppStatus nppiResizeSqrPixel_##TYPE##_C##C##R(const T* pSrc, NppiSize oSrcSize, int nSrcStep,            \
                                                  NppiRect oSrcROI, T* pDst, int nDstStep, NppiRect oDstROI, \
                                                  double nXFactor, double nYFactor, double nXShift,          \
                                                  double nYShift, int eInterpolation);
KAV_NPP_RESIZE(Npp8u, 8u, 1)
KAV_NPP_RESIZE(Npp8u, 8u, 3)
KAV_NPP_RESIZE(Npp8u, 8u, 4)
KAV_NPP_RESIZE(Npp16u, 16u, 1)
KAV_NPP_RESIZE(Npp16u, 16u, 3)
KAV_NPP_RESIZE(Npp16u, 16u, 4)
KAV_NPP_RESIZE(Npp32f, 32f, 1)
KAV_NPP_RESIZE(Npp32f, 32f, 3)
KAV_NPP_RESIZE(Npp32f, 32f, 4)
#undef KAV_NPP_RESIZE

// Remap: destination pixel (x, y) samples (pXMap(x, y), pYMap(x, y)), the
// absolute source column and row. Null maps -> NPP_NULL_POINTER_ERROR; map
// steps below the ROI row -> NPP_STEP_ERROR.
#define KAV_NPP_REMAP(C)                                                                                      \
    NppStatus nppiRemap_8u_C##C##R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,     \
                                   const Npp32f* pXMap, int nXMapStep, const Npp32f* pYMap, int nYMapStep,   \
                                   Npp8u* pDst, int nDstStep, NppiSize oDstSizeROI, int eInterpolation);
KAV_NPP_REMAP(1)
KAV_NPP_REMAP(3)
KAV_NPP_REMAP(4)
#undef KAV_NPP_REMAP

// Affine warp: aCoeffs maps source to destination, x' = c00 x + c01 y + c02,
// y' = c10 x + c11 y + c12; each destination pixel of oDstROI samples the
// inverse image of its position (double precision). A singular matrix ->
// NPP_COEFFICIENT_ERROR.
#define KAV_NPP_WARP_AFFINE(T, TYPE, C)                                                                       \
    NppStatus nppiWarpAffine_##TYPE##_C##C##R(const T* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, \
                                              T* pDst, int nDstStep, NppiRect oDstROI,                         \
                                              const double aCoeffs[2][3], int eInterpolation);
KAV_NPP_WARP_AFFINE(Npp8u, 8u, 1)
KAV_NPP_WARP_AFFINE(Npp8u, 8u, 3)
KAV_NPP_WARP_AFFINE(Npp8u, 8u, 4)
KAV_NPP_WARP_AFFINE(Npp32f, 32f, 1)
KAV_NPP_WARP_AFFINE(Npp32f, 32f, 3)
KAV_NPP_WARP_AFFINE(Npp32f, 32f, 4)
#undef KAV_NPP_WARP_AFFINE

// Perspective warp: x' = (c00 x + c01 y + c02) / (c20 x + c21 y + c22), y'
// likewise with row 1; each destination pixel samples the inverse image of
// its position; positions whose inverse lies at infinity are not written.
// A singular matrix -> NPP_COEFFICIENT_ERROR.
#define KAV_NPP_WARP_PERSPECTIVE(C)                                                                           \
    NppStatus nppiWarpPerspective_8u_C##C##R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep,             \
                                             NppiRect oSrcROI, Npp8u* pDst, int nDstStep, NppiRect oDstROI,  \
                                             const double aCoeffs[3][3], int eInterpolation);
KAV_NPP_WARP_PERSPECTIVE(1)
KAV_NPP_WARP_PERSPECTIVE(3)
KAV_NPP_WARP_PERSPECTIVE(4)
#undef KAV_NPP_WARP_PERSPECTIVE

// Mirror about the horizontal axis (upside down), the vertical axis
// (left-right) or both (a turn by 180 degrees). The in-place form swaps
// pixel pairs; on odd sizes the middle row, column or pixel stays. An axis
// outside 0..2 -> NPP_MIRROR_FLIP_ERROR.
#define KAV_NPP_MIRROR(T, TYPE, C)                                                                           \
    NppStatus nppiMirror_##TYPE##_C##C##R(const T* pSrc, int nSrcStep, T* pDst, int nDstStep, NppiSize oROI, \
                                          NppiAxis flip);                                                   \
    NppStatus nppiMirror_##TYPE##_C##C##IR(T* pSrcDst, int nSrcDstStep, NppiSize oROI, NppiAxis flip);
KAV_NPP_MIRROR(Npp8u, 8u, 1)
KAV_NPP_MIRROR(Npp8u, 8u, 3)
KAV_NPP_MIRROR(Npp8u, 8u, 4)
KAV_NPP_MIRROR(Npp32f, 32f, 1)
KAV_NPP_MIRROR(Npp32f, 32f, 3)
KAV_NPP_MIRROR(Npp32f, 32f, 4)
#undef KAV_NPP_MIRROR

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
