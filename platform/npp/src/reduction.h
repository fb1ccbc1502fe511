// Two-pass reductions shared by the image and signal statistics: a fixed
// grid of blocks folds the input into one partial per block (kept in the
// caller's scratch buffer), then one block folds the partials and hands the
// result to a sink that writes it to device memory.
#pragma once

#include "npp_internal.h"

namespace kav_npp {

constexpr int kReduceThreads = 256;
constexpr int kReduceBlocks = 64;

// Scratch bytes for a reduction with accumulator type Acc.
template <typename Acc>
constexpr size_t reduceBufferBytes() {
    return sizeof(Acc) * kReduceBlocks;
}

// Folds the width x height pixels (rows step bytes apart) into
// partials[blockIdx.x]. Op provides identity(), load(T) and combine(Acc, Acc).
template <typename T, typename Acc, typename Op>
__global__ void reducePartialsKernel(const T* src, int step, int width, int height, Acc* partials, Op op) {
    __shared__ Acc cache[kReduceThreads];
    const int tid = threadIdx.x;
    Acc acc = op.identity();
    const long long count = static_cast<long long>(width) * height;
    const long long stride = static_cast<long long>(gridDim.x) * blockDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + tid; i < count; i += stride) {
        const int y = static_cast<int>(i / width);
        const int x = static_cast<int>(i - static_cast<long long>(y) * width);
        acc = op.combine(acc, op.load(rowOf(src, step, y)[x]));
    }
    cache[tid] = acc;
    __syncthreads();
    for (int s = kReduceThreads / 2; s > 0; s >>= 1) {
        if (tid < s) cache[tid] = op.combine(cache[tid], cache[tid + s]);
        __syncthreads();
    }
    if (tid == 0) partials[blockIdx.x] = cache[0];
}

template <typename Acc, typename Op, typename Sink>
__global__ void reduceFinishKernel(const Acc* partials, int count, Op op, Sink sink) {
    __shared__ Acc cache[kReduceThreads];
    const int tid = threadIdx.x;
    Acc acc = op.identity();
    for (int i = tid; i < count; i += kReduceThreads) acc = op.combine(acc, partials[i]);
    cache[tid] = acc;
    __syncthreads();
    for (int s = kReduceThreads / 2; s > 0; s >>= 1) {
        if (tid < s) cache[tid] = op.combine(cache[tid], cache[tid + s]);
        __syncthreads();
    }
    if (tid == 0) sink.store(cache[0]);
}

// Launches both passes; arguments are checked by the caller.
template <typename T, typename Acc, typename Op, typename Sink>
inline void launchReduction(const T* src, int step, int width, int height, Npp8u* buffer, Op op, Sink sink) {
    Acc* partials = reinterpret_cast<Acc*>(buffer);
    kav::gpu::launch(reducePartialsKernel<T, Acc, Op>, dim3(kReduceBlocks), dim3(kReduceThreads), 0, cudaStream_t(0),
                     src, step, width, height, partials, op);
    kav::gpu::launch(reduceFinishKernel<Acc, Op, Sink>, dim3(1), dim3(kReduceThreads), 0, cudaStream_t(0),
                     static_cast<const Acc*>(partials), kReduceBlocks, op, sink);
}

template <typename T>
struct ValueSink {
    T* out;
    __host__ __device__ void store(T v) const { *out = v; }
};

}  // namespace kav_npp
