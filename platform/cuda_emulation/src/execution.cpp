// Kernel execution on the CPU: the launch checks, the pool of host threads
// that runs blocks in parallel, and the per-block scheduler that runs a
// block's threads as plain calls and moves a thread onto a fiber only when it
// waits at a barrier or a warp operation.
//
// A block starts on one fiber that runs its threads one after another. When
// a thread must wait, its fiber is parked with it and a fresh fiber goes on
// with the next thread not yet started. A barrier releases when every thread
// of the block that has not returned is waiting; a warp operation completes
// when every lane of its mask that has not returned has arrived with the same
// mask. Released threads are resumed in thread order.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define KAV_EMU_ASAN 1
#else
#define KAV_EMU_ASAN 0
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cuda_emulation/control.h"
#include "cuda_emulation/execution.h"
#include "runtime_state.h"

namespace fctx = boost::context::detail;

#define KAV_EMU_TLS_PRIVATE __attribute__((tls_model("initial-exec")))

__thread uint3 threadIdx KAV_EMU_TLS;
__thread uint3 blockIdx KAV_EMU_TLS;
__thread uint3 blockDim KAV_EMU_TLS;
__thread uint3 gridDim KAV_EMU_TLS;

namespace kav::emu {

__thread BlockRun t_block KAV_EMU_TLS;

namespace {

constexpr size_t kDefaultStackBytes = 64 * 1024;

size_t readSetting(const char* name, size_t fallback, size_t min, size_t max) {
  const char* env = std::getenv(name);
  if (!env || !*env) return fallback;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(env, &end, 10);
  if (*end != '\0' || v < min || v > max) {
    std::fprintf(stderr, "cuda emulation: ignoring %s=%s\n", name, env);
    return fallback;
  }
  return size_t(v);
}

size_t stackBytes() {
  static const size_t bytes = readSetting("KAV_CUDA_EMULATION_STACK_KIB", kDefaultStackBytes / 1024, 16, 65536) * 1024;
  return bytes;
}

struct Fiber {
  fctx::fcontext_t context = nullptr;
  char* mapping = nullptr;  // guard page followed by the stack
  size_t mappingBytes = 0;
  unsigned colour = 0;      // spreads the stack tops over cache sets
  unsigned tid = 0;         // the kernel thread it carries while suspended
  uint3 idx{0, 0, 0};
  bool fresh = false;       // not yet entered
  bool finished = false;    // its runner loop ended; the stack is free once left
};

// The lanes of one warp that wait at a warp operation, one entry per lane.
struct WarpState {
  unsigned arrived = 0;     // lanes waiting
  unsigned group[32];       // the mask each arrived with, its own lane included
  uint64_t value[32];
  uint64_t result[32];
  Fiber* fiber[32];
  int arg[32];
  WarpOp op[32];
  int width[32];
};

// Per host thread: the fibers and wait lists of the block it runs. Fibers
// switch directly to one another; the host stack (`host`) is entered only
// when no thread can run.
size_t pageBytes();

struct Scheduler {
  Fiber host;
  std::vector<Fiber*> idle;
  std::vector<Fiber*> owned;
  std::vector<Fiber*> ready;
  size_t readyHead = 0;
  std::vector<Fiber*> barrierWaiters;
  WarpState warps[32];
  Fiber* running = nullptr;
  const LaunchRequest* request = nullptr;
  uint64_t chunkNext = 0, chunkEnd = 0;   // blocks of this host thread's chunk not yet begun
  const void* hostStackBottom = nullptr;  // for the address sanitizer
  size_t hostStackBytes = 0;

  ~Scheduler() {
    for (Fiber* f : owned) {
#if KAV_EMU_ASAN
      __asan_unpoison_memory_region(f->mapping + pageBytes(), f->mappingBytes - pageBytes());
#endif
      munmap(f->mapping, f->mappingBytes);
      delete f;
    }
  }
};

// Reached through an initial-exec pointer: a thread_local object in a shared
// library would cost a __tls_get_addr call on every access.
__thread Scheduler* t_scheduler KAV_EMU_TLS_PRIVATE = nullptr;

struct SchedulerOwner {
  ~SchedulerOwner() {
    delete t_scheduler;
    t_scheduler = nullptr;
  }
};

Scheduler& scheduler() {
  if (__builtin_expect(t_scheduler == nullptr, 0)) {
    static thread_local SchedulerOwner owner;  // deletes it when the thread ends
    (void)owner;
    t_scheduler = new Scheduler;
  }
  return *t_scheduler;
}

size_t pageBytes() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

void fiberMain(fctx::transfer_t t);
void beginBlock(Scheduler& s, uint64_t linear);

Fiber* startFiber(Scheduler& s) {
  Fiber* f;
  if (!s.idle.empty()) {
    f = s.idle.back();
    s.idle.pop_back();
#if KAV_EMU_ASAN
    // The frames a finished fiber left on its stack never returned, so their
    // redzones are still poisoned; the new frames must not inherit them.
    __asan_unpoison_memory_region(f->mapping + pageBytes(), f->mappingBytes - pageBytes());
#endif
  } else {
    const size_t page = pageBytes();
    const size_t bytes = (stackBytes() + page - 1) / page * page + page;
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
      std::fprintf(stderr, "cuda emulation: no memory for a fiber stack\n");
      std::abort();
    }
    mprotect(m, page, PROT_NONE);  // overflow faults instead of corrupting
#if KAV_EMU_ASAN
    // The mapping may take the addresses of fiber stacks that an ended host
    // thread unmapped with the redzones of their unreturned frames still
    // poisoned (unmapping leaves the shadow as it was).
    __asan_unpoison_memory_region(static_cast<char*>(m) + page, bytes - page);
#endif
    f = new Fiber;
    f->mapping = static_cast<char*>(m);
    f->mappingBytes = bytes;
    f->colour = unsigned(s.owned.size());
    s.owned.push_back(f);
  }
  // Stack tops a page apart would share cache sets: offset each by its own
  // number of cache lines.
  const size_t colour = (f->colour % 64) * 64;
  f->context = fctx::make_fcontext(f->mapping + f->mappingBytes - colour, f->mappingBytes - pageBytes() - colour,
                                   &fiberMain);
  f->fresh = true;
  f->finished = false;
  return f;
}

// Called on arrival in a fiber (or the host): records where the fiber that
// switched here stopped, and frees its stack if it had finished.
void arrived(Scheduler& s, const fctx::transfer_t& t) {
  Fiber* from = static_cast<Fiber*>(t.data);
  from->context = t.fctx;
  if (from->finished) {
    from->finished = false;
    s.idle.push_back(from);
  }
}

// The address sanitizer must be told about every stack switch.
void sanitizerLeaving(Scheduler& s, Fiber* from, Fiber* to, void** fakeStack) {
#if KAV_EMU_ASAN
  const void* bottom = s.hostStackBottom;
  size_t bytes = s.hostStackBytes;
  if (to != &s.host) {
    bottom = to->mapping + pageBytes();
    bytes = to->mappingBytes - pageBytes();
  }
  __sanitizer_start_switch_fiber(from->finished ? nullptr : fakeStack, bottom, bytes);
#else
  (void)s, (void)from, (void)to, (void)fakeStack;
#endif
}

void sanitizerArrived(Scheduler& s, void* fakeStack, bool fromHost) {
#if KAV_EMU_ASAN
  const void* bottom = nullptr;
  size_t bytes = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &bottom, &bytes);
  if (fromHost) {
    s.hostStackBottom = bottom;
    s.hostStackBytes = bytes;
  }
#else
  (void)s, (void)fakeStack, (void)fromHost;
#endif
}

void switchTo(Scheduler& s, Fiber* from, Fiber* to) {
  if (to != &s.host && !to->fresh) {
    t_block.current = to->tid;
    threadIdx = to->idx;
  }
  to->fresh = false;
  s.running = to;
  void* fakeStack = nullptr;
  sanitizerLeaving(s, from, to, &fakeStack);
  const fctx::transfer_t t = fctx::jump_fcontext(to->context, from);
  sanitizerArrived(s, fakeStack, t.data == &s.host);
  arrived(s, t);
}

// The next thread to run: a released one, else a new fiber for the next
// thread not yet started, else the host, which releases a barrier or ends
// the block.
Fiber* pickNext(Scheduler& s) {
  if (s.readyHead < s.ready.size()) {
    Fiber* f = s.ready[s.readyHead++];
    if (s.readyHead == s.ready.size()) {
      s.ready.clear();
      s.readyHead = 0;
    }
    return f;
  }
  // Untracked, the first fiber ran every thread; tracked, `next` is kept.
  if (t_block.tracking && t_block.next < t_block.count) return startFiber(s);
  return &s.host;
}

void fiberMain(fctx::transfer_t t) {
  Scheduler& s = scheduler();
  sanitizerArrived(s, nullptr, t.data == &s.host);
  arrived(s, t);
  Fiber* self = s.running;
  for (;;) {
    s.request->runThreads(s.request->closure);
    // Untracked, this fiber ran the whole block: it goes straight on with
    // the next block of the chunk, with no switch to the host.
    if (t_block.tracking || s.chunkNext == s.chunkEnd) break;
    beginBlock(s, s.chunkNext++);
  }
  self->finished = true;
  switchTo(s, self, pickNext(s));
  std::abort();  // a finished fiber is never resumed
}

// Suspends the running thread until another thread makes it ready.
void park(Scheduler& s) {
  Fiber* self = s.running;
  self->tid = t_block.current;
  self->idx = threadIdx;
  switchTo(s, self, pickNext(s));
}

// From now on exits are counted: every thread started before the running
// one has returned. The running thread's place in the block comes from its
// threadIdx, the only thing the untracked loop keeps per thread.
void startTracking() {
  BlockRun& b = t_block;
  if (b.tracking) return;
  b.tracking = true;
  uint3 idx = threadIdx;
  b.current = idx.x + b.dimX * (idx.y + b.dimY * idx.z);
  b.next = b.current + 1;
  if (++idx.x == b.dimX) {
    idx.x = 0;
    if (++idx.y == b.dimY) {
      idx.y = 0;
      ++idx.z;
    }
  }
  b.nextIdx = idx;
  b.exited = b.next - 1;
  Scheduler& s = scheduler();
  for (unsigned w = 0; w < 32; ++w) {
    const unsigned first = w * 32;
    b.exitedLanes[w] = first >= b.count ? ~0u : (b.count - first >= 32 ? 0u : ~0u << (b.count - first));
    s.warps[w].arrived = 0;
  }
  for (unsigned t = 0; t < b.next; ++t) {
    if (t != b.current) b.exitedLanes[t >> 5] |= 1u << (t & 31);
  }
}

void releaseBarrier(Scheduler& s) {
  for (Fiber* f : s.barrierWaiters) s.ready.push_back(f);
  s.barrierWaiters.clear();
}

int validWidth(int width) { return (width >= 1 && width <= 32 && (width & (width - 1)) == 0) ? width : 32; }

// The lane whose value a shuffle of `lane` reads: its own where the source
// lies outside its segment of `width` lanes.
unsigned sourceLane(WarpOp op, unsigned lane, int arg, int rawWidth) {
  const int width = validWidth(rawWidth);
  const long segment = long(lane & ~unsigned(width - 1));
  long src = lane;
  switch (op) {
    case WarpOp::ShflIdx: src = segment + (arg & (width - 1)); break;
    case WarpOp::ShflUp: src = long(lane) - arg; break;
    case WarpOp::ShflDown: src = long(lane) + arg; break;
    case WarpOp::ShflXor: src = long(lane ^ unsigned(arg)); break;
    default: break;
  }
  return (src < segment || src >= segment + width) ? lane : unsigned(src);
}

// Completes the warp operation of the lanes in `need` (those of `group` that
// have not returned, all arrived) if they all arrived with that mask. The
// lane `self` (or -1) is running and is not made ready.
bool complete(Scheduler& s, WarpState& ws, unsigned need, unsigned group, int self) {
  unsigned ballot = 0;
  for (unsigned m = need; m; m &= m - 1) {
    const unsigned lane = unsigned(__builtin_ctz(m));
    if (ws.group[lane] != group) return false;
    ballot |= unsigned(ws.value[lane] != 0) << lane;
  }
  for (unsigned m = need; m; m &= m - 1) {
    const unsigned lane = unsigned(__builtin_ctz(m));
    switch (ws.op[lane]) {
      case WarpOp::Sync: ws.result[lane] = 0; break;
      case WarpOp::Ballot: ws.result[lane] = ballot; break;
      case WarpOp::Any: ws.result[lane] = ballot != 0; break;
      case WarpOp::All: ws.result[lane] = ballot == need; break;
      default: {
        const unsigned src = sourceLane(ws.op[lane], lane, ws.arg[lane], ws.width[lane]);
        ws.result[lane] = (need >> src) & 1u ? ws.value[src] : ws.value[lane];
      }
    }
    if (int(lane) != self) s.ready.push_back(ws.fiber[lane]);
  }
  ws.arrived &= ~need;
  return true;
}

bool tryComplete(Scheduler& s, unsigned warp, unsigned group, int self) {
  WarpState& ws = s.warps[warp];
  const unsigned need = group & ~t_block.exitedLanes[warp];
  if (need == 0 || (ws.arrived & need) != need) return false;
  return complete(s, ws, need, group, self);
}

void completeWarpAfterExit(Scheduler& s, unsigned warp) {
  WarpState& ws = s.warps[warp];
  bool progress = true;
  while (progress && ws.arrived) {
    progress = false;
    for (unsigned pending = ws.arrived; pending;) {
      const unsigned group = ws.group[__builtin_ctz(pending)];
      if (tryComplete(s, warp, group, -1)) {
        progress = true;
        break;
      }
      pending &= ~group;
    }
  }
}

[[noreturn]] void reportDeadlock(const BlockRun& b, const Scheduler& s) {
  std::fprintf(stderr,
               "cuda emulation: kernel deadlock in block (%u, %u, %u): %zu of %u live threads wait at "
               "__syncthreads, the others at warp operations whose lanes never all arrive\n",
               blockIdx.x, blockIdx.y, blockIdx.z, s.barrierWaiters.size(), b.count - b.exited);
  std::abort();
}

void beginBlock(Scheduler& s, uint64_t linear) {
  BlockRun& b = t_block;
  const dim3 g = s.request->grid, d = s.request->block;
  blockIdx = uint3{unsigned(linear % g.x), unsigned(linear / g.x % g.y), unsigned(linear / (uint64_t(g.x) * g.y))};
  blockDim = uint3{d.x, d.y, d.z};
  gridDim = uint3{g.x, g.y, g.z};
  b.count = d.x * d.y * d.z;
  b.next = 0;
  b.current = 0;
  b.dimX = d.x;
  b.dimY = d.y;
  b.dimZ = d.z;
  b.nextIdx = uint3{0, 0, 0};
  b.tracking = false;
  b.exited = 0;
}

// Runs the blocks [first, end) on this host thread. They start on one fiber,
// which goes from block to block while no thread waits; a block in which a
// thread waits is finished by the host loop below (releasing barriers) and
// the next one starts on a fresh fiber.
void runChunk(const LaunchRequest& r, uint64_t first, uint64_t end) {
  Scheduler& s = scheduler();
  BlockRun& b = t_block;
  s.request = &r;
  s.ready.clear();
  s.readyHead = 0;
  s.barrierWaiters.clear();
  s.chunkNext = first + 1;
  s.chunkEnd = end;
  beginBlock(s, first);
  switchTo(s, &s.host, startFiber(s));
  for (;;) {
    // Back on the host: no thread is ready and every thread has started.
    if (!b.tracking || b.exited == b.count) {
      if (s.chunkNext == s.chunkEnd) break;
      beginBlock(s, s.chunkNext++);
      switchTo(s, &s.host, startFiber(s));
    } else if (!s.barrierWaiters.empty() && s.barrierWaiters.size() == b.count - b.exited) {
      releaseBarrier(s);
      switchTo(s, &s.host, pickNext(s));
    } else {
      reportDeadlock(b, s);
    }
  }
  s.running = nullptr;
}

// ---- the pool of host threads ----------------------------------------------

struct Job {
  const LaunchRequest* request;
  uint64_t total;
  uint64_t chunk;  // blocks a host thread takes at a time
  std::atomic<uint64_t> next{0};
  int helpers = 0;  // guarded by the pool mutex
};

void runBlocks(Job& job) {
  for (;;) {
    const uint64_t first = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
    if (first >= job.total) return;
    const uint64_t end = std::min(job.total, first + job.chunk);
    runChunk(*job.request, first, end);
  }
}

class Pool {
 public:
  explicit Pool(unsigned threads) : threads_(threads) {}

  unsigned threads() const { return threads_; }

  void run(Job& job) {
    if (threads_ <= 1 || job.total == 1) {
      runBlocks(job);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (workers_.empty()) {
        for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this] { work(); });
      }
      jobs_.push_back(&job);
    }
    wake_.notify_all();
    runBlocks(job);
    std::unique_lock<std::mutex> lock(mutex_);
    remove(&job);
    finished_.wait(lock, [&job] { return job.helpers == 0; });
  }

 private:
  void remove(Job* job) {
    auto it = std::find(jobs_.begin(), jobs_.end(), job);
    if (it != jobs_.end()) jobs_.erase(it);
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      if (job->next.load(std::memory_order_relaxed) >= job->total) {
        jobs_.pop_front();
        continue;
      }
      ++job->helpers;
      lock.unlock();
      runBlocks(*job);
      lock.lock();
      remove(job);
      if (--job->helpers == 0) finished_.notify_all();
    }
  }

  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;
  std::vector<std::thread> workers_;
};

Pool& pool() {
  // Never destroyed: its threads wait for work until the process ends.
  static Pool* p = new Pool(unsigned(readSetting("KAV_CUDA_EMULATION_THREADS", defaultHostThreads(), 1, 1024)));
  return *p;
}

}  // namespace

unsigned defaultHostThreads() {
  // The processors this thread may run on, not the machine's: a process held
  // to two of eight cores (taskset, a container's cpuset) would otherwise
  // run eight threads on two.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) return unsigned(std::max(1, CPU_COUNT(&allowed)));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned hostThreads() { return pool().threads(); }

cudaError_t launch(const LaunchRequest& r) {
  if (scheduler().running) return recordError(cudaErrorNotSupported);  // no launches from kernels
  const LaunchLimits limits = currentLaunchLimits();
  if (!limits.haveDevice) return recordError(cudaErrorNoDevice);
  const dim3 g = r.grid, d = r.block;
  if (g.x == 0 || g.y == 0 || g.z == 0 || d.x == 0 || d.y == 0 || d.z == 0) {
    return recordError(cudaErrorInvalidConfiguration);
  }
  if (d.x > unsigned(limits.maxThreadsDim[0]) || d.y > unsigned(limits.maxThreadsDim[1]) ||
      d.z > unsigned(limits.maxThreadsDim[2]) ||
      uint64_t(d.x) * d.y * d.z > uint64_t(limits.maxThreadsPerBlock)) {
    return recordError(cudaErrorInvalidConfiguration);
  }
  if (g.x > unsigned(limits.maxGridSize[0]) || g.y > unsigned(limits.maxGridSize[1]) ||
      g.z > unsigned(limits.maxGridSize[2])) {
    return recordError(cudaErrorInvalidConfiguration);
  }
  if (r.sharedBytes > limits.sharedMemPerBlock) return recordError(cudaErrorInvalidConfiguration);
  if (!isValidStream(r.stream)) return recordError(cudaErrorInvalidResourceHandle);

  Job job;
  job.request = &r;
  job.total = uint64_t(g.x) * g.y * g.z;
  // Blocks are handed out a few at a time, so that small blocks do not all
  // contend for the counter, while the chunks stay small enough (about 16
  // per host thread) to even out the load.
  job.chunk = std::max<uint64_t>(1, job.total / (uint64_t(pool().threads()) * 16));
  pool().run(job);
  return cudaSuccess;
}

void blockBarrier() {
  Scheduler& s = scheduler();
  if (!s.running) return;  // host code: nothing to wait for
  startTracking();
  BlockRun& b = t_block;
  if (s.barrierWaiters.size() + 1 == b.count - b.exited) {
    releaseBarrier(s);
    return;
  }
  s.barrierWaiters.push_back(s.running);
  park(s);
}

uint64_t warpExchange(WarpOp op, unsigned mask, uint64_t value, int arg, int width) {
  Scheduler& s = scheduler();
  if (!s.running) return value;  // host code: a warp of one
  BlockRun& b = t_block;
  if (!b.tracking) startTracking();
  const unsigned warp = b.current >> 5, lane = b.current & 31, bit = 1u << lane;
  const unsigned group = mask | bit;
  WarpState& ws = s.warps[warp];
  ws.group[lane] = group;
  ws.value[lane] = value;
  ws.arg[lane] = arg;
  ws.op[lane] = op;
  ws.width[lane] = width;
  ws.fiber[lane] = s.running;
  ws.arrived |= bit;
  const unsigned need = group & ~b.exitedLanes[warp];
  if ((ws.arrived & need) != need || !complete(s, ws, need, group, int(lane))) park(s);
  return ws.result[lane];
}

void trackedThreadExited() {
  Scheduler& s = scheduler();
  BlockRun& b = t_block;
  ++b.exited;
  b.exitedLanes[b.current >> 5] |= 1u << (b.current & 31);
  if (!s.barrierWaiters.empty() && s.barrierWaiters.size() == b.count - b.exited) releaseBarrier(s);
  completeWarpAfterExit(s, b.current >> 5);
}

}  // namespace kav::emu
