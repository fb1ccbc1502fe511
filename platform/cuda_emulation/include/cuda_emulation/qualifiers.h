// Function and variable qualifiers of CUDA C++ for the host compiler.
#pragma once

#define __global__
#define __device__
#define __host__
// Empty, not an attribute: GCC spells its own attribute __noinline__.
#define __noinline__
#define __forceinline__ inline __attribute__((always_inline))
#define __launch_bounds__(...)
// Static shared memory: one block runs on a host thread at a time, so a
// host-thread-local static is exactly one copy per running block.
#define __shared__ static thread_local
