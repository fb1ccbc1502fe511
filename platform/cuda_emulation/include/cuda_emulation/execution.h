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
  unsigned current;         // linear index of the running thread
  unsigned dimX, dimY;      // block extent, to step the next thread's index
  uint3 nextIdx;            // threadIdx of thread `next`
  // Until a thread first waits at a barrier or warp operation, every thread
  // that started, except the running one, has returned: nothing needs to be
  // counted. From then on (tracking) the fields below are kept.
  bool tracking;
  unsigned exited;          // threads that have returned
  unsigned exitedLanes[32]; // per warp: lanes that returned or do not exist
};

extern __thread BlockRun t_block KAV_EMU_TLS;

KAV_EMU_API void trackedThreadExited();

// Runs threads of the current block, from the first one not yet started,
// until none is left to start. The running fiber may be suspended inside
// call(); other fibers then go on with the following threads.
template <class Call>
inline void runThreads(const Call& call) {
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
    if (b.tracking) {
      trackedThreadExited();
      t = b.next;
      idx = b.nextIdx;
    } else {
      ++t;
    }
  }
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
    kav::emu::runThreads([&c] { std::apply(c.kernel, c.args); });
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
