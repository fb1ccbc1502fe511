// Kernels run by the emulation against host computations: plain per-pixel
// kernels, barriers with early exits, warp shuffles and votes, shared
// memory, atomics from many blocks, and the launch checks.
#include <gtest/gtest.h>

#include <sched.h>

#include <cuda_emulation/control.h>
#include <cuda_runtime.h>
#include <kav/gpu/launch.cuh>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

template <class T>
struct DeviceBuffer {
  explicit DeviceBuffer(size_t n) : count(n) { EXPECT_EQ(cudaMalloc(&ptr, n * sizeof(T)), cudaSuccess); }
  explicit DeviceBuffer(const std::vector<T>& host) : DeviceBuffer(host.size()) {
    EXPECT_EQ(cudaMemcpy(ptr, host.data(), count * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~DeviceBuffer() { cudaFree(ptr); }
  std::vector<T> download() const {
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), ptr, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
  T* ptr = nullptr;
  size_t count;
};

std::vector<int> randomInts(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  std::vector<int> v(n);
  for (int& x : v) x = dist(rng);
  return v;
}

// ---- plain kernels ---------------------------------------------------------

__global__ void scaleOffset_kernel(const float* src, float* dst, int width, int height, float scale, float offset) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x;
  const int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= width || y >= height) return;
  dst[y * width + x] = src[y * width + x] * scale + offset;
}

TEST(Execution, PerPixelKernelCoversEveryPixelOfAnUnevenImage) {
  const int w = 77, h = 45;  // not multiples of the block size
  std::vector<float> src(w * h);
  std::iota(src.begin(), src.end(), 0.0f);
  DeviceBuffer<float> in(src), out(std::vector<float>(w * h, -1.0f));
  kav::gpu::launch(scaleOffset_kernel, dim3((w + 31) / 32, (h + 31) / 32), dim3(32, 32), 0, nullptr, in.ptr,
                   out.ptr, w, h, 2.0f, 1);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> got = out.download();
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(got[i], src[i] * 2.0f + 1.0f) << i;
}

__global__ void indices_kernel(uint4* out) {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned n = blockDim.x * blockDim.y * blockDim.z;
  out[block * n + thread] = make_uint4(threadIdx.x + 100 * threadIdx.y + 10000 * threadIdx.z,
                                       blockIdx.x + 100 * blockIdx.y + 10000 * blockIdx.z, blockDim.x * blockDim.y,
                                       gridDim.x * gridDim.y * gridDim.z);
}

TEST(Execution, ThreeDimensionalIndicesMatchTheirLinearPosition) {
  const dim3 grid(3, 2, 2), block(5, 3, 2);
  const unsigned n = 30, blocks = 12;
  DeviceBuffer<uint4> out(n * blocks);
  kav::gpu::launch(indices_kernel, grid, block, 0, nullptr, out.ptr);
  const std::vector<uint4> got = out.download();
  for (unsigned b = 0; b < blocks; ++b) {
    for (unsigned t = 0; t < n; ++t) {
      const uint4 v = got[b * n + t];
      EXPECT_EQ(v.x, t % 5 + 100 * (t / 5 % 3) + 10000 * (t / 15));
      EXPECT_EQ(v.y, b % 3 + 100 * (b / 3 % 2) + 10000 * (b / 6));
      EXPECT_EQ(v.z, 15u);
      EXPECT_EQ(v.w, 12u);
    }
  }
}

// ---- barriers and shared memory ---------------------------------------------

// Sum of each block's values; threads past `count` return before the barrier.
__global__ void blockSum_kernel(const int* in, int* out, int count) {
  __shared__ int partial[1024];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  partial[threadIdx.x] = in[i];
  __syncthreads();
  const int live = min(int(blockDim.x), count - int(blockIdx.x * blockDim.x));
  for (int stride = 1; stride < live; stride *= 2) {
    int add = 0;
    if (threadIdx.x % (2 * stride) == 0 && threadIdx.x + stride < unsigned(live)) add = partial[threadIdx.x + stride];
    __syncthreads();
    partial[threadIdx.x] += add;
    __syncthreads();
  }
  if (threadIdx.x == 0) out[blockIdx.x] = partial[0];
}

TEST(Execution, BlockReductionWithBarriersWhereSomeThreadsReturnEarly) {
  for (const int blockSize : {1024, 256, 96}) {
    const int count = 5 * blockSize - blockSize / 3;  // the last block is partly empty
    const int blocks = (count + blockSize - 1) / blockSize;
    const std::vector<int> values = randomInts(count, -1000, 1000, 7);
    DeviceBuffer<int> in(values), out(blocks);
    kav::gpu::launch(blockSum_kernel, dim3(blocks), dim3(blockSize), 0, nullptr, in.ptr, out.ptr, count);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.download();
    for (int b = 0; b < blocks; ++b) {
      const int end = std::min(count, (b + 1) * blockSize);
      EXPECT_EQ(got[b], std::accumulate(values.begin() + b * blockSize, values.begin() + end, 0))
          << "block " << b << " of size " << blockSize;
    }
  }
}

// Each block reverses its slice through shared memory: a barrier is needed
// between the writes and the reads, and blocks running at the same time on
// other host threads must not see each other's shared memory.
__global__ void reverseInBlock_kernel(const int* in, int* out) {
  __shared__ int tile[512];
  const int base = blockIdx.x * blockDim.x;
  tile[threadIdx.x] = in[base + threadIdx.x];
  __syncthreads();
  out[base + threadIdx.x] = tile[blockDim.x - 1 - threadIdx.x];
}

TEST(Execution, SharedMemoryIsPerBlock) {
  const int blocks = 64, n = 512;
  const std::vector<int> values = randomInts(blocks * n, 0, 1 << 20, 3);
  DeviceBuffer<int> in(values), out(blocks * n);
  kav::gpu::launch(reverseInBlock_kernel, dim3(blocks), dim3(n), 0, nullptr, in.ptr, out.ptr);
  const std::vector<int> got = out.download();
  for (int b = 0; b < blocks; ++b) {
    for (int t = 0; t < n; ++t) ASSERT_EQ(got[b * n + t], values[b * n + n - 1 - t]);
  }
}

// ---- warp operations -----------------------------------------------------------

__global__ void warpMin_kernel(const int* in, int* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  int v = in[i];
  for (int mask = 16; mask > 0; mask >>= 1) v = min(v, __shfl_xor_sync(0xffffffffu, v, mask));
  out[i] = v;  // every lane holds the warp minimum
}

__global__ void warpScan_kernel(const int* in, int* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const int lane = threadIdx.x & 31;
  int v = in[i];
  for (int delta = 1; delta < 32; delta *= 2) {
    const int up = __shfl_up_sync(0xffffffffu, v, delta);
    if (lane >= delta) v += up;
  }
  out[i] = v;  // inclusive prefix sum within the warp
}

TEST(Execution, WarpButterflyMinimumAndShuffleUpScan) {
  const int blocks = 6, n = 128;
  const std::vector<int> values = randomInts(blocks * n, -50000, 50000, 11);
  DeviceBuffer<int> in(values), mins(blocks * n), scans(blocks * n);
  kav::gpu::launch(warpMin_kernel, dim3(blocks), dim3(n), 0, nullptr, in.ptr, mins.ptr);
  kav::gpu::launch(warpScan_kernel, dim3(blocks), dim3(n), 0, nullptr, in.ptr, scans.ptr);
  const std::vector<int> gotMin = mins.download(), gotScan = scans.download();
  for (int w = 0; w < blocks * n / 32; ++w) {
    const auto first = values.begin() + w * 32;
    const int expectedMin = *std::min_element(first, first + 32);
    int running = 0;
    for (int l = 0; l < 32; ++l) {
      running += first[l];
      ASSERT_EQ(gotMin[w * 32 + l], expectedMin) << "warp " << w << " lane " << l;
      ASSERT_EQ(gotScan[w * 32 + l], running) << "warp " << w << " lane " << l;
    }
  }
}

// 64-bit values through every shuffle kind, with sub-warp widths.
__global__ void shuffle64_kernel(const unsigned long long* in, unsigned long long* out, int width) {
  const int i = threadIdx.x;
  const unsigned long long v = in[i];
  out[4 * i + 0] = __shfl_sync(0xffffffffu, v, 3, width);
  out[4 * i + 1] = __shfl_up_sync(0xffffffffu, v, 2, width);
  out[4 * i + 2] = __shfl_down_sync(0xffffffffu, v, 5, width);
  const double d = __shfl_xor_sync(0xffffffffu, double(v) * 0.5, 1, width);
  out[4 * i + 3] = (unsigned long long)(d * 2.0);
}

TEST(Execution, SixtyFourBitShufflesWithWidths) {
  std::vector<unsigned long long> values(64);
  for (int i = 0; i < 64; ++i) values[i] = (0x100000000ull + i) * 977 + (1ull << 40);
  for (const int width : {32, 16, 8}) {
    DeviceBuffer<unsigned long long> in(values), out(4 * 64);
    kav::gpu::launch(shuffle64_kernel, dim3(1), dim3(64), 0, nullptr, in.ptr, out.ptr, width);
    const std::vector<unsigned long long> got = out.download();
    for (int i = 0; i < 64; ++i) {
      const int lane = i % 32, warpBase = i - lane, seg = lane / width * width;
      const int up = lane - 2 >= seg ? lane - 2 : lane;
      const int down = lane + 5 < seg + width ? lane + 5 : lane;
      EXPECT_EQ(got[4 * i + 0], values[warpBase + seg + 3]) << "width " << width << " thread " << i;
      EXPECT_EQ(got[4 * i + 1], values[warpBase + up]) << "width " << width << " thread " << i;
      EXPECT_EQ(got[4 * i + 2], values[warpBase + down]) << "width " << width << " thread " << i;
      EXPECT_EQ(got[4 * i + 3], values[warpBase + (lane ^ 1)]) << "width " << width << " thread " << i;
    }
  }
}

__global__ void votes_kernel(const int* in, unsigned* out, int count) {
  const int i = threadIdx.x;
  if (i >= count) return;  // the last warp is partial
  const int warpBase = i & ~31;
  const unsigned mask = count - warpBase >= 32 ? 0xffffffffu : (1u << (count - warpBase)) - 1;
  const int v = in[i];
  out[3 * i + 0] = __ballot_sync(mask, v > 0);
  out[3 * i + 1] = __any_sync(mask, v > 90);
  out[3 * i + 2] = __all_sync(mask, v > -95);
}

TEST(Execution, VotesOverFullAndPartialWarps) {
  const int count = 80;  // warps of 32, 32 and 16 live lanes
  const std::vector<int> values = randomInts(count, -100, 100, 5);
  DeviceBuffer<int> in(values);
  DeviceBuffer<unsigned> out(3 * count);
  kav::gpu::launch(votes_kernel, dim3(1), dim3(96), 0, nullptr, in.ptr, out.ptr, count);
  const std::vector<unsigned> got = out.download();
  for (int w = 0; w < 3; ++w) {
    unsigned ballot = 0;
    bool any = false, all = true;
    for (int l = 0; l < 32 && w * 32 + l < count; ++l) {
      const int v = values[w * 32 + l];
      ballot |= unsigned(v > 0) << l;
      any = any || v > 90;
      all = all && v > -95;
    }
    for (int l = 0; l < 32 && w * 32 + l < count; ++l) {
      const int i = w * 32 + l;
      EXPECT_EQ(got[3 * i + 0], ballot) << i;
      EXPECT_EQ(got[3 * i + 1] != 0, any) << i;
      EXPECT_EQ(got[3 * i + 2] != 0, all) << i;
    }
  }
}

// The two halves of each warp shuffle separately, with their own masks, and
// then meet at a block barrier.
__global__ void halfWarps_kernel(int* out) {
  const int lane = threadIdx.x & 31;
  int v = threadIdx.x;
  if (lane < 16) {
    v = __shfl_down_sync(0x0000ffffu, v, 1, 16);
  } else {
    v = __shfl_xor_sync(0xffff0000u, v, 2);
    __syncwarp(0xffff0000u);
  }
  __syncthreads();
  out[threadIdx.x] = v;
}

TEST(Execution, DivergentHalfWarpsWithTheirOwnMasks) {
  DeviceBuffer<int> out(256);
  kav::gpu::launch(halfWarps_kernel, dim3(1), dim3(256), 0, nullptr, out.ptr);
  const std::vector<int> got = out.download();
  for (int t = 0; t < 256; ++t) {
    const int lane = t & 31;
    const int expected = lane < 16 ? (lane < 15 ? t + 1 : t) : (t ^ 2);
    ASSERT_EQ(got[t], expected) << t;
  }
}

// Many barriers in a full block of 1024 threads with a two-dimensional shape:
// every thread rotates a shared ring one step per round.
__global__ void ringRotate_kernel(int* out, int rounds) {
  __shared__ int ring[1024];
  const int t = threadIdx.y * blockDim.x + threadIdx.x;
  const int n = blockDim.x * blockDim.y;
  ring[t] = t + 1000 * blockIdx.x;
  __syncthreads();
  for (int r = 0; r < rounds; ++r) {
    const int v = ring[(t + 1) % n];
    __syncthreads();
    ring[t] = v;
    __syncthreads();
  }
  out[blockIdx.x * n + t] = ring[t];
}

TEST(Execution, ThousandThreadBlocksPassManyBarriers) {
  const int blocks = 4, rounds = 37;
  DeviceBuffer<int> out(blocks * 1024);
  kav::gpu::launch(ringRotate_kernel, dim3(blocks), dim3(32, 32), 0, nullptr, out.ptr, rounds);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<int> got = out.download();
  for (int b = 0; b < blocks; ++b) {
    for (int t = 0; t < 1024; ++t) ASSERT_EQ(got[b * 1024 + t], (t + rounds) % 1024 + 1000 * b) << b << " " << t;
  }
}

// Threads before `firstLive` (in linear order) return at once; the others
// meet at barriers and shuffle within their warps. The first thread to wait
// is somewhere inside a three-dimensional block, after threads that ran as
// plain calls: its place in the block, the exits before it and the threads
// after it must all be accounted for.
__global__ void lateWaiters_kernel(const int* in, int* out, int firstLive) {
  __shared__ int partial[128];
  const unsigned n = blockDim.x * blockDim.y * blockDim.z;
  const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  if (t < unsigned(firstLive)) return;
  const int v = in[blockIdx.x * n + t];
  partial[t] = v;
  __syncthreads();
  int sum = 0;
  for (unsigned i = unsigned(firstLive); i < n; ++i) sum += partial[i];
  __syncthreads();
  const unsigned warpFirst = t & ~31u;
  const unsigned lo = max(warpFirst, unsigned(firstLive)) - warpFirst;
  const unsigned hi = min(warpFirst + 32, n) - 1 - warpFirst;
  const unsigned mask = (hi == 31 ? ~0u : (1u << (hi + 1)) - 1) & ~((1u << lo) - 1);
  const int fromLast = __shfl_sync(mask, v, int(hi));
  const unsigned again = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  int* o = out + 3 * (blockIdx.x * n + t);
  o[0] = sum;
  o[1] = fromLast;
  o[2] = int(again);
}

template <class Kernel>
void checkLateWaiters(Kernel kernel, const char* form) {
  const dim3 block(6, 4, 3);  // 72 threads: two full warps and one of 8
  const int n = 72, blocks = 3;
  const std::vector<int> values = randomInts(blocks * n, -1000, 1000, 23);
  for (const int firstLive : {0, 1, 31, 32, 37, 70, 71}) {
    DeviceBuffer<int> in(values), out(std::vector<int>(3 * blocks * n, -1));
    kav::gpu::launch(kernel, dim3(blocks), block, 0, nullptr, in.ptr, out.ptr, firstLive);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.download();
    for (int b = 0; b < blocks; ++b) {
      const auto first = values.begin() + b * n;
      const int sum = std::accumulate(first + firstLive, first + n, 0);
      for (int t = 0; t < n; ++t) {
        const int* o = &got[3 * (b * n + t)];
        if (t < firstLive) {
          EXPECT_EQ(o[0], -1) << form << " first live " << firstLive << " thread " << t;
          continue;
        }
        const int last = std::min(t / 32 * 32 + 31, n - 1);
        EXPECT_EQ(o[0], sum) << form << " first live " << firstLive << " block " << b << " thread " << t;
        EXPECT_EQ(o[1], first[last]) << form << " first live " << firstLive << " block " << b << " thread " << t;
        EXPECT_EQ(o[2], t) << form << " first live " << firstLive << " block " << b << " thread " << t;
      }
    }
  }
}

TEST(Execution, FirstWaitAfterThreadsThatReturnedInAThreeDimensionalBlock) {
  checkLateWaiters(lateWaiters_kernel, "launch(kernel)");
  checkLateWaiters(kav::gpu::kernel<lateWaiters_kernel>, "launch(kernel<>)");
}

// Every third block waits at barriers and a shuffle, the others run as plain
// calls: a host thread takes several blocks at a time and must pass between
// the two kinds of block in either order.
__global__ void mixedBlocks_kernel(const int* in, int* out) {
  __shared__ int tile[64];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (blockIdx.x % 3 != 1) {
    out[i] = in[i] * 2;
    return;
  }
  tile[threadIdx.x] = in[i];
  __syncthreads();
  const int mirrored = tile[blockDim.x - 1 - threadIdx.x];
  out[i] = mirrored + __shfl_xor_sync(0xffffffffu, in[i], 1);
}

TEST(Execution, BlocksWithAndWithoutBarriersMixedInOneLaunch) {
  const int blocks = 3000, n = 64;
  const std::vector<int> values = randomInts(blocks * n, -100000, 100000, 29);
  DeviceBuffer<int> in(values), out(blocks * n);
  kav::gpu::launch(mixedBlocks_kernel, dim3(blocks), dim3(n), 0, nullptr, in.ptr, out.ptr);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<int> got = out.download();
  for (int b = 0; b < blocks; ++b) {
    for (int t = 0; t < n; ++t) {
      const int i = b * n + t;
      const int expected = b % 3 != 1 ? values[i] * 2 : values[b * n + n - 1 - t] + values[b * n + (t ^ 1)];
      ASSERT_EQ(got[i], expected) << "block " << b << " thread " << t;
    }
  }
}

// A kernel named at compile time runs the same as one passed by pointer.
TEST(Execution, KernelNamedAtCompileTimeCoversEveryPixel) {
  const int w = 77, h = 45;
  std::vector<float> src(w * h);
  std::iota(src.begin(), src.end(), 0.0f);
  DeviceBuffer<float> in(src), out(std::vector<float>(w * h, -1.0f));
  kav::gpu::launch(kav::gpu::kernel<scaleOffset_kernel>, dim3((w + 15) / 16, (h + 7) / 8), dim3(16, 8), 0, nullptr,
                   in.ptr, out.ptr, w, h, 2.0f, 1);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<float> got = out.download();
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(got[i], src[i] * 2.0f + 1.0f) << i;
}

// Host threads that launch at the same time share the pool; each launch
// still runs all of its blocks, and blocks with barriers from different
// launches do not disturb one another.
TEST(Execution, ConcurrentLaunchesFromSeveralHostThreads) {
  const int hostThreads = 4, launches = 15, blocks = 24;
  std::vector<std::thread> threads;
  std::vector<int> failures(hostThreads, 0);
  for (int h = 0; h < hostThreads; ++h) {
    threads.emplace_back([h, &failures] {
      DeviceBuffer<int> out(blocks * 1024);
      for (int l = 0; l < launches; ++l) {
        const int rounds = 1 + (h + l) % 5;
        kav::gpu::launch(ringRotate_kernel, dim3(blocks), dim3(1024), 0, nullptr, out.ptr, rounds);
        const std::vector<int> got = out.download();
        for (int b = 0; b < blocks; ++b) {
          for (int t = 0; t < 1024; ++t) failures[h] += got[b * 1024 + t] != (t + rounds) % 1024 + 1000 * b;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int h = 0; h < hostThreads; ++h) EXPECT_EQ(failures[h], 0) << "host thread " << h;
}

// Host threads that launch and end one after another: each new thread's
// fiber stacks may take the addresses of the last one's, whose unreturned
// frames left poisoned redzones for the address sanitizer (this test fails
// in the sanitizer build if a new stack inherits them).
TEST(Execution, HostThreadsThatComeAndGoLaunchOnCleanStacks) {
  const int blocks = 6, rounds = 3;
  for (int round = 0; round < 12; ++round) {
    int failures = -1;
    std::thread([&] {
      DeviceBuffer<int> out(blocks * 1024);
      kav::gpu::launch(ringRotate_kernel, dim3(blocks), dim3(1024), 0, nullptr, out.ptr, rounds);
      const std::vector<int> got = out.download();
      // Then a kernel whose threads never wait: its arguments are copied
      // onto the fiber's stack, where the last thread's frames were.
      const int w = 64, h = 48;
      std::vector<float> src(w * h, 1.0f);
      DeviceBuffer<float> in(src), scaled(src);
      kav::gpu::launch(scaleOffset_kernel, dim3(w / 16, h / 8), dim3(16, 8), 0, nullptr, in.ptr, scaled.ptr, w, h,
                       2.0f, 1);
      failures = 0;
      for (float v : scaled.download()) failures += v != 3.0f;
      for (int b = 0; b < blocks; ++b)
        for (int t = 0; t < 1024; ++t) failures += got[b * 1024 + t] != (t + rounds) % 1024 + 1000 * b;
    }).join();
    ASSERT_EQ(failures, 0) << "round " << round;
  }
}

// ---- atomics ---------------------------------------------------------------------

__global__ void atomics_kernel(const int* in, int count, int* minimum, int* maximum, unsigned long long* sum,
                               float* fsum, unsigned* histogram) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const int v = in[i];
  atomicMin(minimum, v);
  atomicMax(maximum, v);
  atomicAdd(sum, (unsigned long long)(v + 1000000));
  atomicAdd(fsum, 1.0f);
  atomicAdd(&histogram[(v + 1000000) % 16], 1u);
}

TEST(Execution, AtomicsFromManyBlocksAtOnce) {
  const int count = 200000;
  const std::vector<int> values = randomInts(count, -1000000, 1000000, 17);
  DeviceBuffer<int> in(values), minimum(std::vector<int>{INT_MAX}), maximum(std::vector<int>{INT_MIN});
  DeviceBuffer<unsigned long long> sum(std::vector<unsigned long long>{0});
  DeviceBuffer<float> fsum(std::vector<float>{0.0f});
  DeviceBuffer<unsigned> histogram(std::vector<unsigned>(16, 0));
  kav::gpu::launch(atomics_kernel, dim3((count + 255) / 256), dim3(256), 0, nullptr, in.ptr, count, minimum.ptr,
                   maximum.ptr, sum.ptr, fsum.ptr, histogram.ptr);
  unsigned long long expectedSum = 0;
  std::vector<unsigned> expectedHistogram(16, 0);
  for (int v : values) {
    expectedSum += (unsigned long long)(v + 1000000);
    ++expectedHistogram[(v + 1000000) % 16];
  }
  EXPECT_EQ(minimum.download()[0], *std::min_element(values.begin(), values.end()));
  EXPECT_EQ(maximum.download()[0], *std::max_element(values.begin(), values.end()));
  EXPECT_EQ(sum.download()[0], expectedSum);
  EXPECT_EQ(fsum.download()[0], float(count));  // integers below 2^24 add exactly
  EXPECT_EQ(histogram.download(), expectedHistogram);
}

__global__ void casLock_kernel(int* lock, int* counter) {
  // A spin lock that only one thread of the whole grid holds at a time.
  if (threadIdx.x != 0) return;
  while (atomicCAS(lock, 0, 1) != 0) {
  }
  const int v = *counter;
  *counter = v + 1;
  atomicExch(lock, 0);
}

TEST(Execution, CompareAndSwapGuardsACounterAcrossBlocks) {
  DeviceBuffer<int> lock(std::vector<int>{0}), counter(std::vector<int>{0});
  kav::gpu::launch(casLock_kernel, dim3(500), dim3(64), 0, nullptr, lock.ptr, counter.ptr);
  EXPECT_EQ(counter.download()[0], 500);
}

// ---- launch checks -----------------------------------------------------------------

__global__ void mark_kernel(int* flag) { *flag = 1; }

struct BadLaunch {
  const char* what;
  dim3 grid, block;
  size_t shared;
};

TEST(Execution, RefusedConfigurationsRunNothingAndAreReported) {
  const BadLaunch cases[] = {
      {"zero grid x", dim3(0), dim3(32), 0},         {"zero grid z", dim3(4, 1, 0), dim3(32), 0},
      {"zero block y", dim3(1), dim3(32, 0), 0},     {"1025 threads", dim3(1), dim3(1025), 0},
      {"1056 threads in 2D", dim3(1), dim3(33, 32), 0}, {"block z of 65", dim3(1), dim3(1, 1, 65), 0},
      {"grid y of 65536", dim3(1, 65536), dim3(1), 0}, {"too much shared memory", dim3(1), dim3(32), 48 * 1024 + 1},
  };
  DeviceBuffer<int> flag(std::vector<int>{0});
  for (const BadLaunch& c : cases) {
    kav::gpu::launch(mark_kernel, c.grid, c.block, c.shared, nullptr, flag.ptr);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration) << c.what;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << c.what;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;  // reading it cleared it
    EXPECT_EQ(flag.download()[0], 0) << c.what;
  }
  kav::gpu::launch(mark_kernel, dim3(1), dim3(1024), 48 * 1024, nullptr, flag.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(flag.download()[0], 1);
}

TEST(Execution, LaunchOnADestroyedStreamIsRefused) {
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  DeviceBuffer<int> flag(std::vector<int>{0});
  kav::gpu::launch(mark_kernel, dim3(1), dim3(1), 0, stream, flag.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(flag.download()[0], 1);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  kav::gpu::launch(mark_kernel, dim3(1), dim3(1), 0, stream, flag.ptr);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

// The pool's default size is the processors the process may run on: a run
// held to a few cores of a larger machine must not start a thread per core
// of the machine.
TEST(Execution, DefaultHostThreadsAreTheProcessorsTheThreadMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  struct Restore {
    const cpu_set_t& mask;
    ~Restore() { sched_setaffinity(0, sizeof(mask), &mask); }
  } restore{saved};
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &saved)) cpus.push_back(c);
  }
  EXPECT_EQ(kav::emu::defaultHostThreads(), cpus.size());
  for (size_t n = 1; n <= std::min<size_t>(cpus.size(), 3); ++n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    EXPECT_EQ(kav::emu::defaultHostThreads(), n);
  }
}

}  // namespace
