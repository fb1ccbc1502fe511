// Speed of the CUDA emulation, measured in one run against a peer:
//   PerPixel/Kernel vs PerPixel/OpenMP: the same light per-pixel arithmetic
//       (gain, offset, clamp) over a 1280 x 800 image as a barrier-free kernel
//       (32 x 32 blocks) and as a plain OpenMP loop;
//   Remap/Kernel vs Remap/OpenMP: the same for a bilinear remap through
//       coordinate maps, the per-frame work of the stereo view generator;
//   .../NamedKernel: the same kernels launched as kav::gpu::kernel<k>, whose
//       thread loop is generated for the kernel (it is inlined, not called
//       per thread);
//       the ratios to the OpenMP loop are printed at the end (goal: under 2).
//   WarpShuffles: a kernel doing nothing but butterfly minima with
//       __shfl_xor_sync; reports the time per warp operation (one shuffle of
//       one whole warp) and per lane.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cuda_emulation/control.h>
#include <cuda_runtime.h>
#include <kav/gpu/launch.cuh>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 800;

// Grey to float with gain, offset and clamping: typical of the per-pixel
// image functions.
__host__ __device__ inline float pixel(unsigned char v, float gain, float offset) {
  const float f = v * gain + offset;
  return f < 0.0f ? 0.0f : (f > 255.0f ? 255.0f : f);
}

// Bilinear sample of a one-channel float image; 0 outside.
__host__ __device__ inline float bilinear(const float* src, int width, int height, float x, float y) {
  if (!(x >= 0.0f && y >= 0.0f && x <= float(width - 1) && y <= float(height - 1))) return 0.0f;
  const int x0 = int(x), y0 = int(y);
  const int x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
  const float fx = x - float(x0), fy = y - float(y0);
  const float top = src[y0 * width + x0] * (1.0f - fx) + src[y0 * width + x1] * fx;
  const float bottom = src[y1 * width + x0] * (1.0f - fx) + src[y1 * width + x1] * fx;
  return top * (1.0f - fy) + bottom * fy;
}

__global__ void perPixel_kernel(const unsigned char* src, float* dst, int width, int height, float gain,
                                float offset) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x;
  const int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= width || y >= height) return;
  dst[y * width + x] = pixel(src[y * width + x], gain, offset);
}

struct Images {
  Images() {
    cudaMalloc(&src, kWidth * kHeight);
    cudaMalloc(&dst, kWidth * kHeight * sizeof(float));
    // A smooth pattern with fine texture, as camera images are.
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) src[y * kWidth + x] = static_cast<unsigned char>((x + y) / 8 + (x * y) % 7);
    }
  }
  ~Images() {
    cudaFree(src);
    cudaFree(dst);
  }
  unsigned char* src = nullptr;
  float* dst = nullptr;
};

void BM_PerPixel_Kernel(benchmark::State& state) {
  Images img;
  const dim3 block(32, 32), grid((kWidth + 31) / 32, (kHeight + 31) / 32);
  for (auto _ : state) {
    kav::gpu::launch(perPixel_kernel, grid, block, 0, nullptr, img.src, img.dst, kWidth, kHeight, 1.5f, -20.0f);
    benchmark::DoNotOptimize(img.dst[kWidth * kHeight - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PerPixel_Kernel)->Name("PerPixel/Kernel")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PerPixel_NamedKernel(benchmark::State& state) {
  Images img;
  const dim3 block(32, 32), grid((kWidth + 31) / 32, (kHeight + 31) / 32);
  for (auto _ : state) {
    kav::gpu::launch(kav::gpu::kernel<perPixel_kernel>, grid, block, 0, nullptr, img.src, img.dst, kWidth, kHeight,
                     1.5f, -20.0f);
    benchmark::DoNotOptimize(img.dst[kWidth * kHeight - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PerPixel_NamedKernel)->Name("PerPixel/NamedKernel")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PerPixel_OpenMP(benchmark::State& state) {
  Images img;
  omp_set_num_threads(int(kav::emu::hostThreads()));  // the same number of threads as the emulation
  for (auto _ : state) {
    const unsigned char* src = img.src;
    float* dst = img.dst;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) dst[y * kWidth + x] = pixel(src[y * kWidth + x], 1.5f, -20.0f);
    }
    benchmark::DoNotOptimize(img.dst[kWidth * kHeight - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PerPixel_OpenMP)->Name("PerPixel/OpenMP")->Unit(benchmark::kMicrosecond)->UseRealTime();

__global__ void remap_kernel(const float* src, const float* mapX, const float* mapY, float* dst, int width,
                             int height) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x;
  const int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= width || y >= height) return;
  const int i = y * width + x;
  dst[i] = bilinear(src, width, height, mapX[i], mapY[i]);
}

struct RemapImages {
  RemapImages() {
    const size_t bytes = size_t(kWidth) * kHeight * sizeof(float);
    cudaMalloc(&src, bytes);
    cudaMalloc(&mapX, bytes);
    cudaMalloc(&mapY, bytes);
    cudaMalloc(&dst, bytes);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // A mild barrel distortion, as a rectification map looks.
        const float dx = (x - kWidth / 2) / float(kWidth), dy = (y - kHeight / 2) / float(kHeight);
        const float k = 1.0f + 0.08f * (dx * dx + dy * dy);
        src[y * kWidth + x] = float((x * 7 + y * 13) & 255);
        mapX[y * kWidth + x] = kWidth / 2 + dx * k * kWidth;
        mapY[y * kWidth + x] = kHeight / 2 + dy * k * kHeight;
      }
    }
  }
  ~RemapImages() {
    cudaFree(src);
    cudaFree(mapX);
    cudaFree(mapY);
    cudaFree(dst);
  }
  float *src = nullptr, *mapX = nullptr, *mapY = nullptr, *dst = nullptr;
};

void BM_Remap_Kernel(benchmark::State& state) {
  RemapImages img;
  const dim3 block(32, 32), grid((kWidth + 31) / 32, (kHeight + 31) / 32);
  for (auto _ : state) {
    kav::gpu::launch(remap_kernel, grid, block, 0, nullptr, img.src, img.mapX, img.mapY, img.dst, kWidth, kHeight);
    benchmark::DoNotOptimize(img.dst[kWidth * kHeight - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Remap_Kernel)->Name("Remap/Kernel")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Remap_NamedKernel(benchmark::State& state) {
  RemapImages img;
  const dim3 block(32, 32), grid((kWidth + 31) / 32, (kHeight + 31) / 32);
  for (auto _ : state) {
    kav::gpu::launch(kav::gpu::kernel<remap_kernel>, grid, block, 0, nullptr, img.src, img.mapX, img.mapY, img.dst,
                     kWidth, kHeight);
    benchmark::DoNotOptimize(img.dst[kWidth * kHeight - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Remap_NamedKernel)->Name("Remap/NamedKernel")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Remap_OpenMP(benchmark::State& state) {
  RemapImages img;
  omp_set_num_threads(int(kav::emu::hostThreads()));
  for (auto _ : state) {
    const float *src = img.src, *mapX = img.mapX, *mapY = img.mapY;
    float* dst = img.dst;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int i = y * kWidth + x;
        dst[i] = bilinear(src, kWidth, kHeight, mapX[i], mapY[i]);
      }
    }
    benchmark::DoNotOptimize(img.dst[kWidth * kHeight - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Remap_OpenMP)->Name("Remap/OpenMP")->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kRounds = 8;

__global__ void shuffles_kernel(const int* in, int* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  int v = in[i];
  for (int r = 0; r < kRounds; ++r) {
    for (int mask = 16; mask > 0; mask >>= 1) v = min(v, __shfl_xor_sync(0xffffffffu, v, mask)) + 1;
  }
  out[i] = v;
}

void BM_WarpShuffles(benchmark::State& state) {
  const int blocks = 64, threads = int(state.range(0));
  const int n = blocks * threads;
  int *in = nullptr, *out = nullptr;
  cudaMalloc(&in, n * sizeof(int));
  cudaMalloc(&out, n * sizeof(int));
  for (int i = 0; i < n; ++i) in[i] = i * 7919 % 1000;
  for (auto _ : state) {
    kav::gpu::launch(shuffles_kernel, dim3(blocks), dim3(threads), 0, nullptr, in, out);
    benchmark::DoNotOptimize(out[0]);
  }
  // Time per shuffle of a whole warp and per lane, shown in seconds with an
  // SI prefix (n = nanoseconds, u = microseconds).
  const double warpOps = double(state.iterations()) * (n / 32) * kRounds * 5;
  state.counters["per_warp_op"] = benchmark::Counter(warpOps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_lane_op"] =
      benchmark::Counter(warpOps * 32, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  cudaFree(in);
  cudaFree(out);
}
BENCHMARK(BM_WarpShuffles)->Name("WarpShuffles")->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each run's time per iteration so the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Single runs, or the median when runs are repeated.
      if (r.iterations <= 0) continue;
      if (r.run_type == Run::RT_Iteration) {
        seconds_[r.run_name.str()] = r.GetAdjustedRealTime();
      } else if (r.aggregate_name == "median") {
        seconds_[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"PerPixel", "Remap"}) {
      const auto loop = seconds_.find(std::string(name) + "/OpenMP/real_time");
      for (const char* form : {"Kernel", "NamedKernel"}) {
        const auto kernel = seconds_.find(std::string(name) + "/" + form + "/real_time");
        if (kernel != seconds_.end() && loop != seconds_.end() && loop->second > 0) {
          std::printf("%s/%s: kernel / OpenMP loop (1280 x 800, %u host threads): %.2fx\n", name, form,
                      kav::emu::hostThreads(), kernel->second / loop->second);
        }
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
