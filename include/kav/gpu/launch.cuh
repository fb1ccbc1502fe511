// The one way kernels are launched in this code base, for both GPU builds:
//   kav::gpu::launch(kernel, grid, block, sharedBytes, stream, args...);
// Under nvcc this is kernel<<<grid, block, sharedBytes, stream>>>(args...);
// under the CPU emulation the whole grid runs on host threads before the
// call returns. Like <<< >>>, it reports nothing itself: a refused
// configuration shows in cudaGetLastError / cudaPeekAtLastError.
//
// A hot kernel can be named at compile time instead:
//   kav::gpu::launch(kav::gpu::kernel<myKernel>, grid, block, sharedBytes, stream, args...);
// Under nvcc this is the same launch. Under the emulation the loop over the
// block's threads is then generated for that kernel and calls it directly,
// so the compiler inlines it: a barrier-free kernel runs like a plain loop
// instead of costing a call per thread.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <utility>

namespace kav::gpu {

template <auto F>
struct KernelName {};

// The kernel F, named at compile time (see above).
template <auto F>
inline constexpr KernelName<F> kernel{};

template <class... P, class... A>
inline void launch(void (*kernel)(P...), dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                   A&&... args) {
#if defined(__CUDACC__)
  kernel<<<grid, block, sharedBytes, stream>>>(std::forward<A>(args)...);
#elif defined(KAV_GPU_EMULATION)
  (void)::kav::emu::launchKernel(kernel, grid, block, sharedBytes, stream, std::forward<A>(args)...);
#else
  static_assert(sizeof(kernel) == 0, "kernels are launched from .cu files of a target that links kav_gpu");
#endif
}

template <auto F, class... A>
inline void launch(KernelName<F>, dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream, A&&... args) {
#if defined(__CUDACC__)
  F<<<grid, block, sharedBytes, stream>>>(std::forward<A>(args)...);
#elif defined(KAV_GPU_EMULATION)
  (void)::kav::emu::launchKernel(::kav::emu::StaticKernel<F>{}, grid, block, sharedBytes, stream,
                                 std::forward<A>(args)...);
#else
  static_assert(sizeof(F) == 0, "kernels are launched from .cu files of a target that links kav_gpu");
#endif
}

}  // namespace kav::gpu
