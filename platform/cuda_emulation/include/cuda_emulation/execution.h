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
  unsigned next;            // first thread not yet started
  unsigned exited;          // threads that have returned
  unsigned parked;          // threads suspended at a barrier or warp operation
  unsigned current;         // linear index of the running thread
  unsigned dimX, dimY;      // block extent, to step the next thread's index
  uint3 nextIdx;            // threadIdx of thread `next`
  unsigned exitedLanes[32]; // per warp: lanes that returned or do not exist
};

extern __thread BlockRun t_block KAV_EMU_TLS;

KAV_EMU_API void threadExitedWhileOthersWait();

// Starts the next thread of the block, if any, as the running thread.
inline bool beginThread() {
  BlockRun& b = t_block;
  if (b.next >= b.count) return false;
  b.current = b.next++;
  threadIdx = b.nextIdx;
  if (++b.nextIdx.x == b.dimX) {
    b.nextIdx.x = 0;
    if (++b.nextIdx.y == b.dimY) {
      b.nextIdx.y = 0;
      ++b.nextIdx.z;
    }
  }
  return true;
}

inline void endThread() {
  BlockRun& b = t_block;
  ++b.exited;
  b.exitedLanes[b.current >> 5] |= 1u << (b.current & 31);
  if (b.parked) threadExitedWhileOthersWait();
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

template <class... P>
struct KernelClosure {
  void (*kernel)(P...);
  std::tuple<std::decay_t<P>...> args;

  static void runThreads(const void* self) {
    const KernelClosure& c = *static_cast<const KernelClosure*>(self);
    while (beginThread()) {
      std::apply(c.kernel, c.args);
      endThread();
    }
  }
};

template <class... P, class... A>
cudaError_t launchKernel(void (*kernel)(P...), dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                         A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "kernel launched with the wrong number of arguments");
  const KernelClosure<P...> closure{kernel, std::tuple<std::decay_t<P>...>(std::forward<A>(args)...)};
  return launch(LaunchRequest{grid, block, sharedBytes, stream, &KernelClosure<P...>::runThreads, &closure});
}

// Warp operations: every participating lane deposits a 64-bit value; the
// operation completes when all lanes of the mask that have not returned
// have arrived.
enum class WarpOp : unsigned { Sync, ShflIdx, ShflUp, ShflDown, ShflXor, Ballot, Any, All };

KAV_EMU_API uint64_t warpExchange(WarpOp op, unsigned mask, uint64_t value, int arg, int width);
KAV_EMU_API void blockBarrier();

}  // namespace kav::emu
