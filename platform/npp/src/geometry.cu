// Resize, remap, affine and perspective warps, mirror.
#include "geometry_sampling.h"
#include "npp_reference/geometry.h"
#include "nppi_geometry_transforms.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

// An empty rectangle; a destination ROI must also start inside its image.
bool badRect(NppiRect r) { return r.width <= 0 || r.height <= 0; }
bool badDstRect(NppiRect r) { return badRect(r) || r.x < 0 || r.y < 0; }

// A destination step too short for the rows of the destination ROI.
bool badRectStep(int step, NppiRect r, int pixelBytes) {
    return step <= 0 || static_cast<long long>(step) < (static_cast<long long>(r.x) + r.width) * pixelBytes;
}

// Destination ROI of the warps and of resize: pointer to its first pixel.
template <typename T, int C>
T* roiOrigin(T* dst, int step, NppiRect roi) {
    return rowOf(dst, step, roi.y) + static_cast<ptrdiff_t>(roi.x) * C;
}

// --- resize ---------------------------------------------------------------------

template <typename T, int C>
__global__ void resizeKernel(SourceRoi<T> src, double originX, double originY, T* dst, int dstStep, int width,
                             int height, double xFactor, double yFactor, double xShift, double yShift,
                             int interpolation) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    // Destination pixel centres map onto source pixel centres.
    const double sx = originX + (x + 0.5 - xShift) / xFactor - 0.5;
    const double sy = originY + (y + 0.5 - yShift) / yFactor - 0.5;
    T value[C];
    if (sample<T, C>(src, sx, sy, interpolation, value)) {
        T* d = rowOf(dst, dstStep, y) + x * C;
        for (int c = 0; c < C; ++c) d[c] = value[c];
    }
}

template <typename T, int C>
NppStatus resize(const T* pSrc, NppiSize srcSize, int srcStep, NppiRect srcRoi, T* pDst, int dstStep,
                 NppiRect dstRoi, double xFactor, double yFactor, double xShift, double yShift, int interpolation) {
    if (pSrc == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    if (srcSize.width <= 0 || srcSize.height <= 0 || badRect(srcRoi) || badDstRect(dstRoi)) return NPP_SIZE_ERROR;
    if (badStep(srcStep, srcSize, C * sizeof(T)) || badRectStep(dstStep, dstRoi, C * sizeof(T))) return NPP_STEP_ERROR;
    if (!(xFactor > 0.0) || !(yFactor > 0.0)) return NPP_RESIZE_FACTOR_ERROR;
    if (!supportedInterpolation(interpolation)) return NPP_INTERPOLATION_ERROR;
    SourceRoi<T> src;
    if (!clipSource(pSrc, srcSize, srcStep, srcRoi, &src)) return NPP_WRONG_INTERSECTION_ROI_WARNING;
    const NppiSize grid = {dstRoi.width, dstRoi.height};
    kav::gpu::launch(resizeKernel<T, C>, imageGrid(grid), imageBlock(), 0, cudaStream_t(0), src,
                     static_cast<double>(srcRoi.x), static_cast<double>(srcRoi.y), roiOrigin<T, C>(pDst, dstStep, dstRoi), dstStep, grid.width, grid.height, xFactor, yFactor,
                     xShift - dstRoi.x, yShift - dstRoi.y, interpolation);
    return NPP_NO_ERROR;
}

// --- remap ----------------------------------------------------------------------

template <int C>
__global__ void remapKernel(SourceRoi<Npp8u> src, const Npp32f* xMap, int xMapStep, const Npp32f* yMap,
                            int yMapStep, Npp8u* dst, int dstStep, int width, int height, int interpolation) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const double sx = rowOf(xMap, xMapStep, y)[x];
    const double sy = rowOf(yMap, yMapStep, y)[x];
    Npp8u value[C];
    if (sample<Npp8u, C>(src, sx, sy, interpolation, value)) {
        Npp8u* d = rowOf(dst, dstStep, y) + x * C;
        for (int c = 0; c < C; ++c) d[c] = value[c];
    }
}

template <int C>
NppStatus remap(const Npp8u* pSrc, NppiSize srcSize, int srcStep, NppiRect srcRoi, const Npp32f* xMap,
                int xMapStep, const Npp32f* yMap, int yMapStep, Npp8u* pDst, int dstStep, NppiSize dstRoi,
                int interpolation) {
    if (pSrc == nullptr || pDst == nullptr || xMap == nullptr || yMap == nullptr) return NPP_NULL_POINTER_ERROR;
    if (srcSize.width <= 0 || srcSize.height <= 0 || badRect(srcRoi) || badRoi(dstRoi)) return NPP_SIZE_ERROR;
    if (badStep(srcStep, srcSize, C) || badStep(dstStep, dstRoi, C) || badStep(xMapStep, dstRoi, 4) ||
        badStep(yMapStep, dstRoi, 4))
        return NPP_STEP_ERROR;
    if (!supportedInterpolation(interpolation)) return NPP_INTERPOLATION_ERROR;
    SourceRoi<Npp8u> src;
    if (!clipSource(pSrc, srcSize, srcStep, srcRoi, &src)) return NPP_WRONG_INTERSECTION_ROI_WARNING;
    kav::gpu::launch(remapKernel<C>, imageGrid(dstRoi), imageBlock(), 0, cudaStream_t(0), src, xMap, xMapStep, yMap,
                     yMapStep, pDst, dstStep, dstRoi.width, dstRoi.height, interpolation);
    return NPP_NO_ERROR;
}

// --- warps ----------------------------------------------------------------------

// Destination to source: a 3 x 3 matrix (the last row 0 0 1 for affine),
// computed by the rule the host references share.
using Inverse = npp_reference::WarpInverse;

template <typename T, int C>
__global__ void warpKernel(SourceRoi<T> src, T* dst, int dstStep, NppiRect roi, Inverse inv, bool perspective,
                           int interpolation) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int j = blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= roi.width || j >= roi.height) return;
    const double x = roi.x + i, y = roi.y + j;
    double sx = inv.m[0][0] * x + inv.m[0][1] * y + inv.m[0][2];
    double sy = inv.m[1][0] * x + inv.m[1][1] * y + inv.m[1][2];
    if (perspective) {
        const double w = inv.m[2][0] * x + inv.m[2][1] * y + inv.m[2][2];
        if (w == 0.0) return;
        sx /= w;
        sy /= w;
    }
    T value[C];
    if (sample<T, C>(src, sx, sy, interpolation, value)) {
        T* d = rowOf(dst, dstStep, roi.y + j) + (roi.x + i) * C;
        for (int c = 0; c < C; ++c) d[c] = value[c];
    }
}

template <typename T, int C>
NppStatus warp(const T* pSrc, NppiSize srcSize, int srcStep, NppiRect srcRoi, T* pDst, int dstStep, NppiRect dstRoi,
               const double coeffs[3][3], bool perspective, int interpolation) {
    if (pSrc == nullptr || pDst == nullptr || coeffs == nullptr) return NPP_NULL_POINTER_ERROR;
    if (srcSize.width <= 0 || srcSize.height <= 0 || badRect(srcRoi) || badDstRect(dstRoi)) return NPP_SIZE_ERROR;
    if (badStep(srcStep, srcSize, C * sizeof(T)) || badRectStep(dstStep, dstRoi, C * sizeof(T))) return NPP_STEP_ERROR;
    if (!supportedInterpolation(interpolation)) return NPP_INTERPOLATION_ERROR;
    Inverse inv;
    if (!npp_reference::warpInverse(coeffs, &inv)) return NPP_COEFFICIENT_ERROR;
    SourceRoi<T> src;
    if (!clipSource(pSrc, srcSize, srcStep, srcRoi, &src)) return NPP_WRONG_INTERSECTION_ROI_WARNING;
    const NppiSize grid = {dstRoi.width, dstRoi.height};
    kav::gpu::launch(warpKernel<T, C>, imageGrid(grid), imageBlock(), 0, cudaStream_t(0), src, pDst, dstStep, dstRoi,
                     inv, perspective, interpolation);
    return NPP_NO_ERROR;
}

template <typename T, int C>
NppStatus warpAffine(const T* pSrc, NppiSize srcSize, int srcStep, NppiRect srcRoi, T* pDst, int dstStep,
                     NppiRect dstRoi, const double coeffs[2][3], int interpolation) {
    if (coeffs == nullptr) return NPP_NULL_POINTER_ERROR;
    const double m[3][3] = {{coeffs[0][0], coeffs[0][1], coeffs[0][2]},
                            {coeffs[1][0], coeffs[1][1], coeffs[1][2]},
                            {0.0, 0.0, 1.0}};
    return warp<T, C>(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoi, m, false, interpolation);
}

// --- mirror ---------------------------------------------------------------------

// Source pixel of destination (x, y).
__host__ __device__ inline void mirrored(int x, int y, int width, int height, NppiAxis axis, int* mx, int* my) {
    *mx = axis == NPP_HORIZONTAL_AXIS ? x : width - 1 - x;
    *my = axis == NPP_VERTICAL_AXIS ? y : height - 1 - y;
}

template <typename T, int C>
__global__ void mirrorKernel(const T* src, int srcStep, T* dst, int dstStep, int width, int height, NppiAxis axis) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    int mx, my;
    mirrored(x, y, width, height, axis, &mx, &my);
    const T* s = rowOf(src, srcStep, my) + mx * C;
    T* d = rowOf(dst, dstStep, y) + x * C;
    for (int c = 0; c < C; ++c) d[c] = s[c];
}

// One thread per pixel pair: the pixels of the first half (in the order
// that the axis pairs them) swap with their mirror images; a pixel that is
// its own mirror image is left alone.
template <typename T, int C>
__global__ void mirrorInPlaceKernel(T* data, int step, int width, int height, NppiAxis axis, int pairsWidth,
                                    int pairsHeight) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int j = blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= pairsWidth || j >= pairsHeight) return;
    int x = i, y = j;
    if (axis == NPP_BOTH_AXIS) {
        // Pairs are pixels n and N - 1 - n in row-major order, n < N / 2.
        const long long n = static_cast<long long>(j) * pairsWidth + i;
        if (n >= static_cast<long long>(width) * height / 2) return;
        x = static_cast<int>(n % width);
        y = static_cast<int>(n / width);
    }
    int mx, my;
    mirrored(x, y, width, height, axis, &mx, &my);
    T* a = rowOf(data, step, y) + x * C;
    T* b = rowOf(data, step, my) + mx * C;
    for (int c = 0; c < C; ++c) {
        const T t = a[c];
        a[c] = b[c];
        b[c] = t;
    }
}

bool badAxis(NppiAxis axis) { return axis < NPP_HORIZONTAL_AXIS || axis > NPP_BOTH_AXIS; }

template <typename T, int C>
NppStatus mirror(const T* pSrc, int srcStep, T* pDst, int dstStep, NppiSize roi, NppiAxis axis) {
    const ImageArg images[] = {{pSrc, srcStep, static_cast<int>(C * sizeof(T))},
                               {pDst, dstStep, static_cast<int>(C * sizeof(T))}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (badAxis(axis)) return NPP_MIRROR_FLIP_ERROR;
    kav::gpu::launch(mirrorKernel<T, C>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), pSrc, srcStep, pDst,
                     dstStep, roi.width, roi.height, axis);
    return NPP_NO_ERROR;
}

template <typename T, int C>
NppStatus mirrorInPlace(T* pData, int step, NppiSize roi, NppiAxis axis) {
    const ImageArg images[] = {{pData, step, static_cast<int>(C * sizeof(T))}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (badAxis(axis)) return NPP_MIRROR_FLIP_ERROR;
    NppiSize pairs = roi;
    if (axis == NPP_HORIZONTAL_AXIS) pairs.height = roi.height / 2;
    if (axis == NPP_VERTICAL_AXIS) pairs.width = roi.width / 2;
    if (axis == NPP_BOTH_AXIS) {
        // Half of the pixels, laid out as rows of the image's width.
        const long long half = static_cast<long long>(roi.width) * roi.height / 2;
        pairs.height = static_cast<int>((half + roi.width - 1) / roi.width);
    }
    if (pairs.width <= 0 || pairs.height <= 0) return NPP_NO_ERROR;  // a single pixel, row or column
    kav::gpu::launch(mirrorInPlaceKernel<T, C>, imageGrid(pairs), imageBlock(), 0, cudaStream_t(0), pData, step,
                     roi.width, roi.height, axis, pairs.width, pairs.height);
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

#define KAV_NPP_RESIZE(T, TYPE, C)                                                                                 \
    NppStatus nppiResizeSqrPixel_##TYPE##_C##C##R(const T* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, \
                                                  T* pDst, int nDstStep, NppiRect oDstROI, double nXFactor,       \
                                                  double nYFactor, double nXShift, double nYShift,                \
                                                  int eInterpolation) {                                           \
        return kav_npp::resize<T, C>(pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI, nXFactor,       \
                                     nYFactor, nXShift, nYShift, eInterpolation);                                 \
    }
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

#define KAV_NPP_REMAP(C)                                                                                          \
    NppStatus nppiRemap_8u_C##C##R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,         \
                                   const Npp32f* pXMap, int nXMapStep, const Npp32f* pYMap, int nYMapStep,       \
                                   Npp8u* pDst, int nDstStep, NppiSize oDstSizeROI, int eInterpolation) {        \
        return kav_npp::remap<C>(pSrc, oSrcSize, nSrcStep, oSrcROI, pXMap, nXMapStep, pYMap, nYMapStep, pDst,    \
                                 nDstStep, oDstSizeROI, eInterpolation);                                         \
    }
KAV_NPP_REMAP(1)
KAV_NPP_REMAP(3)
KAV_NPP_REMAP(4)
#undef KAV_NPP_REMAP

#define KAV_NPP_WARP_AFFINE(T, TYPE, C)                                                                            \
    NppStatus nppiWarpAffine_##TYPE##_C##C##R(const T* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI,    \
                                              T* pDst, int nDstStep, NppiRect oDstROI, const double aCoeffs[2][3], \
                                              int eInterpolation) {                                                \
        return kav_npp::warpAffine<T, C>(pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI, aCoeffs,     \
                                         eInterpolation);                                                          \
    }
KAV_NPP_WARP_AFFINE(Npp8u, 8u, 1)
KAV_NPP_WARP_AFFINE(Npp8u, 8u, 3)
KAV_NPP_WARP_AFFINE(Npp8u, 8u, 4)
KAV_NPP_WARP_AFFINE(Npp32f, 32f, 1)
KAV_NPP_WARP_AFFINE(Npp32f, 32f, 3)
KAV_NPP_WARP_AFFINE(Npp32f, 32f, 4)
#undef KAV_NPP_WARP_AFFINE

#define KAV_NPP_WARP_PERSPECTIVE(C)                                                                               \
    NppStatus nppiWarpPerspective_8u_C##C##R(const Npp8u* pSrc, NppiSize oSrcSize, int nSrcStep, NppiRect oSrcROI, \
                                             Npp8u* pDst, int nDstStep, NppiRect oDstROI,                         \
                                             const double aCoeffs[3][3], int eInterpolation) {                    \
        return kav_npp::warp<Npp8u, C>(pSrc, oSrcSize, nSrcStep, oSrcROI, pDst, nDstStep, oDstROI, aCoeffs, true, \
                                       eInterpolation);                                                           \
    }
KAV_NPP_WARP_PERSPECTIVE(1)
KAV_NPP_WARP_PERSPECTIVE(3)
KAV_NPP_WARP_PERSPECTIVE(4)
#undef KAV_NPP_WARP_PERSPECTIVE

#define KAV_NPP_MIRROR(T, TYPE, C)                                                                                 \
    NppStatus nppiMirror_##TYPE##_C##C##R(const T* pSrc, int nSrcStep, T* pDst, int nDstStep, NppiSize oROI,       \
                                          NppiAxis flip) {                                                         \
        return kav_npp::mirror<T, C>(pSrc, nSrcStep, pDst, nDstStep, oROI, flip);                                  \
    }                                                                                                              \
    NppStatus nppiMirror_##TYPE##_C##C##IR(T* pSrcDst, int nSrcDstStep, NppiSize oROI, NppiAxis flip) {            \
        return kav_npp::mirrorInPlace<T, C>(pSrcDst, nSrcDstStep, oROI, flip);                                     \
    }
KAV_NPP_MIRROR(Npp8u, 8u, 1)
KAV_NPP_MIRROR(Npp8u, 8u, 3)
KAV_NPP_MIRROR(Npp8u, 8u, 4)
KAV_NPP_MIRROR(Npp32f, 32f, 1)
KAV_NPP_MIRROR(Npp32f, 32f, 3)
KAV_NPP_MIRROR(Npp32f, 32f, 4)
#undef KAV_NPP_MIRROR
