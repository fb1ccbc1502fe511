// Host fill of the CPU camera's obstacle canvases with their value where
// the turned image does not reach.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kav {
namespace tovi {
namespace camera {

// Sets count values of a host buffer to value, in blocks over OpenMP
// threads: a canvas of a 1280 x 720 camera is 50 MB a frame, more than one
// thread writes at the memory's pace.
template <typename T>
void fillHost(T* data, size_t count, T value) {
    constexpr long long kBlock = 1 << 16;
    const long long blocks = static_cast<long long>((count + kBlock - 1) / kBlock);
#pragma omp parallel for schedule(static)
    for (long long b = 0; b < blocks; ++b)
        std::fill(data + b * kBlock, data + std::min<size_t>(count, static_cast<size_t>(b + 1) * kBlock), value);
}

}  // namespace camera
}  // namespace tovi
}  // namespace kav
