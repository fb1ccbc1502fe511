// How kav::CudaFunctions describes its packed images to NPP: ROI (width,
// height), step width x bytes per pixel, or one signal of width x height
// values.
#pragma once

#include <cstdint>

#include "nppdefs.h"

namespace kav {
namespace cudafunctions {

inline NppiSize roiOf(int width, int height) { return NppiSize{width, height}; }

// Row step in bytes of a packed image of width pixels of type T x channels.
template <class T>
inline int stepOf(int width, int channels = 1) {
    return width * channels * static_cast<int>(sizeof(T));
}

// width x height as an NPP signal length; 0 (which NPP refuses) when the
// image is empty or too large for one signal.
inline int signalLength(int width, int height) {
    const int64_t n = static_cast<int64_t>(width) * height;
    return (width <= 0 || height <= 0 || n > INT32_MAX) ? 0 : static_cast<int>(n);
}

}  // namespace cudafunctions
}  // namespace kav
