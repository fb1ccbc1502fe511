// One 1280 x 800 frame through representative image functions: own
// per-pixel kernels, NPP-layer calls, reductions with a barrier, Thrust
// compaction and the copies. On the emulation this measures the CPU run of
// the kernels, not device speed.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cmath>
#include <random>
#include <vector>

#include "kav/cuda_functions.h"

namespace {

using kav::CudaFunctions;

// Shared frame size for every benchmark; kPixels is a size_t, so products such as kPixels * 32 are
// computed as size_t.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

// Fills a host vector with values drawn uniformly from [0, scale) by a Mersenne Twister seeded
// with `seed`, so every run gets the same image, then allocates count * sizeof(T) device bytes and
// uploads them. The caller owns the buffer and frees it with releaseBuffer. For integral T the
// cast truncates, so a scale of 255 gives 0..254 and a scale of 1 gives all zeros, which is how
// the destination buffers are made.
template <class T>
T* deviceImage(size_t count, unsigned seed, float scale) {
    std::vector<T> host(count);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, scale);
    for (T& v : host) v = static_cast<T>(dist(rng));
    void* p = nullptr;
    CudaFunctions::createDeviceBuffer(&p, count * sizeof(T));
    CudaFunctions::upload(host.data(), p, count * sizeof(T));
    return static_cast<T*>(p);
}

// Throughput is iterations times the bytes read plus written per frame; it is called after the
// loop, once the iteration count is final.
void setBytes(benchmark::State& state, size_t bytesPerFrame) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerFrame));
}

void BM_Normalize32fTo8u(benchmark::State& state) {
    float* src = deviceImage<float>(kPixels, 1, 20.0f);
    unsigned char* dst = deviceImage<unsigned char>(kPixels, 2, 1.0f);
    for (auto _ : state) {
        CudaFunctions::normalize_32fc1_8uc1(src, dst, kWidth, kHeight, 0.5f, 15.0f, 0, 255);
        // Kernel launches can return before the work ends, so each iteration waits here and the
        // timing covers the kernel's completion.
        CudaFunctions::deviceSynchronize();
    }
    // Per pixel: 4 bytes read as float, 1 byte written.
    setBytes(state, kPixels * 5);
    CudaFunctions::releaseBuffer(src);
    CudaFunctions::releaseBuffer(dst);
}
BENCHMARK(BM_Normalize32fTo8u)->Unit(benchmark::kMillisecond);

void BM_BgrToGray(benchmark::State& state) {
    unsigned char* src = deviceImage<unsigned char>(kPixels * 3, 3, 255.0f);
    unsigned char* dst = deviceImage<unsigned char>(kPixels, 4, 1.0f);
    for (auto _ : state) {
        CudaFunctions::bgr2gray_8uc3_8uc1(src, dst, kWidth, kHeight);
        CudaFunctions::deviceSynchronize();
    }
    // Per pixel: 3 BGR bytes read, 1 grey byte written.
    setBytes(state, kPixels * 4);
    CudaFunctions::releaseBuffer(src);
    CudaFunctions::releaseBuffer(dst);
}
BENCHMARK(BM_BgrToGray)->Unit(benchmark::kMillisecond);

void BM_AnaglyphBgraToRgba(benchmark::State& state) {
    unsigned char* left = deviceImage<unsigned char>(kPixels * 4, 5, 255.0f);
    unsigned char* right = deviceImage<unsigned char>(kPixels * 4, 6, 255.0f);
    unsigned char* dst = deviceImage<unsigned char>(kPixels * 4, 7, 1.0f);
    for (auto _ : state) {
        CudaFunctions::createAnaglyph_bgra_rgba_8u(left, right, dst, kWidth, kHeight);
        CudaFunctions::deviceSynchronize();
    }
    // Two 4-byte inputs and one 4-byte output per pixel give 12.
    setBytes(state, kPixels * 12);
    CudaFunctions::releaseBuffer(left);
    CudaFunctions::releaseBuffer(right);
    CudaFunctions::releaseBuffer(dst);
}
BENCHMARK(BM_AnaglyphBgraToRgba)->Unit(benchmark::kMillisecond);

void BM_AlphaCompC8uc4(benchmark::State& state) {
    unsigned char* a = deviceImage<unsigned char>(kPixels * 4, 8, 255.0f);
    unsigned char* b = deviceImage<unsigned char>(kPixels * 4, 9, 255.0f);
    unsigned char* dst = deviceImage<unsigned char>(kPixels * 4, 10, 1.0f);
    for (auto _ : state) {
        CudaFunctions::alphaCompC_8uc4(a, b, dst, kWidth, kHeight, 128, 255);
        CudaFunctions::deviceSynchronize();
    }
    // Same count as the anaglyph: two BGRA inputs and one BGRA output.
    setBytes(state, kPixels * 12);
    CudaFunctions::releaseBuffer(a);
    CudaFunctions::releaseBuffer(b);
    CudaFunctions::releaseBuffer(dst);
}
BENCHMARK(BM_AlphaCompC8uc4)->Unit(benchmark::kMillisecond);

void BM_PackXyzBgra(benchmark::State& state) {
    float* xyz = deviceImage<float>(kPixels * 3, 11, 10.0f);
    unsigned char* colour = deviceImage<unsigned char>(kPixels * 4, 12, 255.0f);
    float* dst = deviceImage<float>(kPixels * 4, 13, 1.0f);
    for (auto _ : state) {
        CudaFunctions::addChannel_xyz_bgra_xyzbgra(xyz, colour, dst, kWidth, kHeight);
        CudaFunctions::deviceSynchronize();
    }
    // Per pixel: 12 bytes of XYZ floats and 4 colour bytes read, four floats (16 bytes) written:
    // 32.
    setBytes(state, kPixels * 32);
    CudaFunctions::releaseBuffer(xyz);
    CudaFunctions::releaseBuffer(colour);
    CudaFunctions::releaseBuffer(dst);
}
BENCHMARK(BM_PackXyzBgra)->Unit(benchmark::kMillisecond);

void BM_Histogram256(benchmark::State& state) {
    unsigned char* src = deviceImage<unsigned char>(kPixels, 14, 255.0f);
    void* buffer = nullptr;
    // The scratch buffer is sized by the library for this image and level count. It is allocated
    // once, outside the timed loop, and passed to every call.
    CudaFunctions::createDeviceBuffer(&buffer, CudaFunctions::getHistogramEvenBufferSize_8uc1(kWidth, kHeight, 256));
    void* hist = nullptr;
    CudaFunctions::createDeviceBuffer(&hist, 256 * sizeof(int));
    for (auto _ : state) {
        CudaFunctions::histogramEven_8uc1(src, static_cast<unsigned char*>(hist), kWidth, kHeight, 256, 0, 256,
                                          buffer);
        CudaFunctions::deviceSynchronize();
    }
    // One byte read per pixel; the 256-entry result is not counted.
    setBytes(state, kPixels);
    CudaFunctions::releaseBuffer(src);
    CudaFunctions::releaseBuffer(buffer);
    CudaFunctions::releaseBuffer(hist);
}
BENCHMARK(BM_Histogram256)->Unit(benchmark::kMillisecond);

void BM_MinMax32s(benchmark::State& state) {
    // Random ints in 0..999999 (floats below 1e6, truncated).
    int* src = deviceImage<int>(kPixels, 15, 1e6f);
    void* buffer = nullptr;
    CudaFunctions::createDeviceBuffer(&buffer, CudaFunctions::getMinMaxValueBufferSize_32sc1(kWidth, kHeight));
    int mn = 0, mx = 0;
    // This loop has no explicit synchronize; DoNotOptimize on mn keeps the call's host result from
    // being optimised away.
    for (auto _ : state) {
        CudaFunctions::minMaxValue_32sc1(src, kWidth, kHeight, &mn, &mx, buffer);
        benchmark::DoNotOptimize(mn);
    }
    // Four bytes read per int pixel.
    setBytes(state, kPixels * 4);
    CudaFunctions::releaseBuffer(src);
    CudaFunctions::releaseBuffer(buffer);
}
BENCHMARK(BM_MinMax32s)->Unit(benchmark::kMillisecond);

void BM_RemoveInfinity(benchmark::State& state) {
    // Four floats per pixel, 4,096,000 values. Every index divisible by 3 holds infinity
    // (1,365,334 of them). The rest hold their index as a finite float, so about a third of the
    // input is removed each call.
    const size_t count = kPixels * 4;
    std::vector<float> host(count);
    for (size_t i = 0; i < count; ++i) host[i] = (i % 3 == 0) ? INFINITY : float(i);
    void* src = nullptr;
    void* dst = nullptr;
    CudaFunctions::createDeviceBuffer(&src, count * 4);
    CudaFunctions::createDeviceBuffer(&dst, count * 4);
    CudaFunctions::upload(host.data(), src, count * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CudaFunctions::remove_infinity_32f(static_cast<float*>(src), static_cast<float*>(dst), int(count)));
    }
    // Counts only the input bytes, 4 per float.
    setBytes(state, count * 4);
    CudaFunctions::releaseBuffer(src);
    CudaFunctions::releaseBuffer(dst);
}
BENCHMARK(BM_RemoveInfinity)->Unit(benchmark::kMillisecond);

void BM_UploadDownloadBgra(benchmark::State& state) {
    // BGRA-sized host buffer of constant bytes; each iteration sends it to the device and back
    // into the same host memory.
    std::vector<unsigned char> host(kPixels * 4, 7);
    void* device = nullptr;
    CudaFunctions::createDeviceBuffer(&device, host.size());
    for (auto _ : state) {
        CudaFunctions::upload(host.data(), device, host.size());
        CudaFunctions::download(device, host.data(), host.size());
    }
    // Two transfers of the buffer per iteration.
    setBytes(state, host.size() * 2);
    CudaFunctions::releaseBuffer(device);
}
BENCHMARK(BM_UploadDownloadBgra)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above with the default reporter.
BENCHMARK_MAIN();
