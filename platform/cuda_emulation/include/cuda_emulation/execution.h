// How the CPU emulation runs a kernel. Blocks run in parallel on a pool of
// host threads; the threads of a block run one after another on one host
// thread as plain calls. Only a thread that reaches a barrier or a warp
// operation is suspended (on a fiber), so kernels without either run at the
// speed of a plain loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../cuda_runtime_api.h"
#include "../device_launch_parameters.h"

namespace kav::emu {

// The block running on this host thread.
struct BlockRun {
  unsigned count;           // threads in the block
  unsigned dimX, dimY, dimZ;  // block extent
  // Until a thread first waits at a barrier or warp operation, every thread
  // that started, except the running one, has returned, and the running
  // thread is known by threadIdx alone: nothing else is kept per thread.
  // From then on (tracking) the fields below are kept.
  bool tracking;
  unsigned next;            // first thread not yet started
  unsigned current;         // linear index of the running thread
  uint3 nextIdx;            // threadIdx of thread `next`
  unsigned exited;          // threads that have returned
  unsigned exitedLanes[32]; // per warp: lanes that returned or do not exist
};

extern __thread BlockRun t_block KAV_EMU_TLS;

KAV_EMU_API void trackedThreadExited();

// Runs threads of the current block from the first one not yet started
// until none is left to start, keeping the block's books: the running fiber
// may be suspended inside call(), and other fibers then go on with the
// following threads.
template <class Call>
void runTrackedThreads(const Call& call) {
  BlockRun& b = t_block;
  unsigned t = b.next;
  uint3 idx = b.nextIdx;
  while (t < b.count) {
    b.current = t;
    threadIdx = idx;
    if (++idx.x == b.dimX) {
      idx.x = 0;
      if (++idx.y == b.dimY) {
        idx.y = 0;
        ++idx.z;
      }
    }
    b.next = t + 1;
    b.nextIdx = idx;
    call();
    trackedThreadExited();
    t = b.next;
    idx = b.nextIdx;
  }
}

// Runs the threads of a block that no thread has waited in yet, from the
// first, in x-fastest order as plain calls; only threadIdx is written per
// thread (the thread that first waits works out its linear index from it).
// Returns false if a thread waited: it has returned now, and the block is
// tracked from then on.
template <class Call>
__attribute__((always_inline)) inline bool runUntrackedThreads(const Call& call) {
  BlockRun& b = t_block;
  const unsigned dx = b.dimX, dy = b.dimY, dz = b.dimZ;
  for (unsigned z = 0; z < dz; ++z) {
    for (unsigned y = 0; y < dy; ++y) {
      threadIdx.y = y;
      threadIdx.z = z;
      for (unsigned x = 0; x < dx; ++x) {
        threadIdx.x = x;
        call();
        if (__builtin_expect(b.tracking, 0)) return false;
      }
    }
  }
  return true;
}

struct LaunchRequest {
  dim3 grid;
  dim3 block;
  size_t sharedBytes;
  cudaStream_t stream;
  // Runs threads of the current block until none is left to start.
  void (*runThreads)(const void* closure);
  const void* closure;
};

// Checks the configuration (recording cudaErrorInvalidConfiguration and
// friends for cudaGetLastError) and runs the whole grid before returning.
KAV_EMU_API cudaError_t launch(const LaunchRequest& request);

// A kernel and its arguments as one launch passes them to the pool.
// `Kernel` is the kernel's function pointer, or a StaticKernel that names the
// kernel in its type.
template <class Kernel, class... P>
struct KernelClosure {
  Kernel kernel;
  std::tuple<std::decay_t<P>...> args;

  // Runs threads of the current block until none is left to start. The
  // kernel and a copy of its arguments are held in locals that nothing else
  // sees, so the compiler keeps them in registers instead of reloading them
  // from the closure for every thread.
  static void runThreads(const void* self) {
    const KernelClosure& c = *static_cast<const KernelClosure*>(self);
    if (__builtin_expect(!t_block.tracking, 1)) {
      const Kernel kernel = c.kernel;
      std::tuple<std::decay_t<P>...> args = c.args;
      if (runUntrackedThreads([kernel, &args] { std::apply(kernel, args); })) return;
      // A thread waited and has now returned: count its exit, then go on
      // from wherever the other fibers left off.
      trackedThreadExited();
    }
    runTracked(c);
  }

  __attribute__((noinline)) static void runTracked(const KernelClosure& c) {
    const Kernel kernel = c.kernel;
    std::tuple<std::decay_t<P>...> args = c.args;
    runTrackedThreads([kernel, &args] { std::apply(kernel, args); });
  }
};

// A kernel known at compile time: the thread loop generated for it calls it
// directly, so the compiler can inline it into the loop.
template <auto F>
struct StaticKernel {
  template <class... T>
  __attribute__((always_inline)) void operator()(T&... args) const {
    F(args...);
  }
};

template <class Kernel, class... P, class... A>
cudaError_t launchClosure(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream, Kernel kernel,
                          A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "kernel launched with the wrong number of arguments");
  const KernelClosure<Kernel, P...> closure{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
  return launch(
      LaunchRequest{grid, block, sharedBytes, stream, &KernelClosure<Kernel, P...>::runThreads, &closure});
}

template <class... P, class... A>
cudaError_t launchKernel(void (*kernel)(P...), dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                         A&&... args) {
  return launchClosure<void (*)(P...), P...>(grid, block, sharedBytes, stream, kernel, std::forward<A>(args)...);
}

template <class... P, void (*F)(P...), class... A>
cudaError_t launchKernel(StaticKernel<F> kernel, dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                         A&&... args) {
  return launchClosure<StaticKernel<F>, P...>(grid, block, sharedBytes, stream, kernel, std::forward<A>(args)...);
}

// Warp operations: every participating lane deposits a 64-bit value; the
// operation completes when all lanes of the mask that have not returned
// have arrived.
enum class WarpOp : unsigned { Sync, ShflIdx, ShflUp, ShflDown, ShflXor, Ballot, Any, All };

KAV_EMU_API uint64_t warpExchange(WarpOp op, unsigned mask, uint64_t value, int arg, int width);
KAV_EMU_API void blockBarrier();

}  // namespace kav::emu
