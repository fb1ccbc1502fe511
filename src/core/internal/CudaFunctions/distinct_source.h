// Filters read a neighbourhood of every pixel they write, so running one
// with the destination in the source buffer would read pixels that other
// threads have already filtered. withDistinctSource hands the filter a
// device copy of the source when the two buffers overlap.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include "nppdefs.h"

namespace kav {
namespace cudafunctions {

inline bool overlaps(const void* a, const void* b, size_t bytes) {
    if (a == nullptr || b == nullptr || bytes == 0) return false;
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

// Calls filter(source) with src, or with a copy of its first count values
// when dst overlaps them; the copy is freed before returning.
template <class T, class Filter>
NppStatus withDistinctSource(const T* src, const T* dst, size_t count, Filter filter) {
    const size_t bytes = count * sizeof(T);
    if (!overlaps(src, dst, bytes)) return filter(src);
    void* copy = nullptr;
    if (cudaMalloc(&copy, bytes) != cudaSuccess) {
        cudaGetLastError();  // the failed allocation is reported by the status, not left pending
        return NPP_MEMORY_ALLOCATION_ERR;
    }
    NppStatus status = NPP_MEMCPY_ERROR;
    if (cudaMemcpy(copy, src, bytes, cudaMemcpyDeviceToDevice) == cudaSuccess)
        status = filter(static_cast<const T*>(copy));
    cudaFree(copy);
    return status;
}

}  // namespace cudafunctions
}  // namespace kav
