// Border handling of the neighbourhood filters: argument checks and reads
// with the replicated border.
#pragma once

#include "npp_internal.h"

namespace kav_npp {

// The source of a border filter: the whole image, and the offset of the
// pixel under ROI pixel (0, 0).
template <typename T>
struct BorderSource {
    const T* image;
    int step;
    int width, height;
    int offsetX, offsetY;
};

// Pixel (x, y) of the image, with coordinates outside it moved to the
// nearest edge pixel.
template <typename T>
__host__ __device__ inline T replicated(const BorderSource<T>& s, int x, int y) {
    x = x < 0 ? 0 : (x >= s.width ? s.width - 1 : x);
    y = y < 0 ? 0 : (y >= s.height ? s.height - 1 : y);
    return rowOf(s.image, s.step, y)[x];
}

// The common checks of a one-channel border filter.
template <typename T>
inline NppStatus checkBorderFilter(const T* src, int srcStep, NppiSize srcSize, const void* dst, int dstStep,
                                   NppiSize roi, NppiBorderType border) {
    if (src == nullptr || dst == nullptr) return NPP_NULL_POINTER_ERROR;
    if (badRoi(roi) || badRoi(srcSize)) return NPP_SIZE_ERROR;
    if (badStep(srcStep, srcSize, sizeof(T)) || badStep(dstStep, roi, sizeof(T))) return NPP_STEP_ERROR;
    if (border != NPP_BORDER_REPLICATE) return NPP_NOT_SUPPORTED_MODE_ERROR;
    return NPP_NO_ERROR;
}

// Float result to an image value: rounded to nearest (ties away from zero)
// and saturated for bytes, unchanged for floats.
template <typename T>
__host__ __device__ inline T fromSum(float v);
template <>
__host__ __device__ inline Npp8u fromSum<Npp8u>(float v) {
    return saturateUnsigned<Npp8u>(static_cast<double>(::roundf(v)));
}
template <>
__host__ __device__ inline Npp32f fromSum<Npp32f>(float v) {
    return v;
}

}  // namespace kav_npp
