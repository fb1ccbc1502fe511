// SGM_CUDA: buffers, streams and the order of the stages.
#include "kav/sgm_cuda.h"

#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>

#include "kav/mat_pointer_vector_cuda.h"
#include "sgm_census.h"
#include "sgm_matching_cost.h"
#include "sgm_path_aggregation.h"
#include "sgm_winner_takes_all.h"

namespace kav {
namespace depth {

namespace {
constexpr int kStreamCount = 8;
constexpr int kWindowWidth = 9;
constexpr int kWindowHeight = 7;
}  // namespace

struct SGM_CUDAVars {
    int32_t width;
    int32_t height;
    int32_t disparitySize;
    int32_t inputBits;
    uint64_t* censusL;
    uint64_t* censusR;
    uint16_t* summed;
    uint8_t* cost;
    cudaStream_t streams[kStreamCount] = {};
    MatPointerVector_CUDA* registry;
    // A stream that could not be created, or buffers that could not be
    // cleared for the next call, make the matcher unusable: execute then
    // writes nothing (callers treat that as a refused frame). Clean buffers
    // come back with the next successful init.
    bool streamsCreated = true;
    bool buffersClean = false;

    SGM_CUDAVars(int w, int h, int D, int bits)
        : width(w), height(h), disparitySize(D), inputBits(bits), registry(new MatPointerVector_CUDA()) {
        registry->add_pointer(reinterpret_cast<void**>(&censusL), w, h, 1, 8);
        registry->add_pointer(reinterpret_cast<void**>(&censusR), w, h, 1, 8);
        registry->add_pointer(reinterpret_cast<void**>(&cost), w, h, D, 1);
        registry->add_pointer(reinterpret_cast<void**>(&summed), w, h, D, 2);
        for (cudaStream_t& s : streams) {
            if (!cuda_safe_call(cudaStreamCreate(&s), __FILE__, __LINE__)) {
                s = nullptr;
                streamsCreated = false;
                break;
            }
        }
    }

    ~SGM_CUDAVars() {
        registry->deallocate_all();
        registry->clear_vector();
        delete registry;
        for (cudaStream_t s : streams) {
            if (s == nullptr) continue;
            cuda_safe_call(cudaStreamSynchronize(s), __FILE__, __LINE__);
            cuda_safe_call(cudaStreamDestroy(s), __FILE__, __LINE__);
        }
    }

    bool allocated() const { return censusL && censusR && cost && summed; }
    bool usable() const { return streamsCreated && buffersClean; }

    // Reports a failed CUDA call; false when it failed.
    static bool cuda_safe_call(cudaError_t err, const char* file, int line) {
        if (err == cudaSuccess) return true;
        std::fprintf(stderr, "cuda error %s : %d %s\n", file, line, cudaGetErrorString(err));
        return false;
    }

    void census(const void* src, uint64_t* dst, int windowWidth, int windowHeight, int w, int h, int bits,
                cudaStream_t stream) {
        if (windowWidth != kWindowWidth || windowHeight != kWindowHeight) {
            std::fprintf(stderr, "unsupported census window, only 9x7\n");
            return;
        }
        launch_sgm_census(src, dst, w, h, bits, stream);
    }

    void matching_cost(int w, int h) { launch_sgm_matching_cost(censusL, censusR, cost, w, h, disparitySize, nullptr); }

    void scan_scost(int w, int h) {
        launch_sgm_path(SGM_PATH_LEFT_TO_RIGHT, cost, summed, w, h, disparitySize, streams[0]);
        launch_sgm_path(SGM_PATH_RIGHT_TO_LEFT, cost, summed, w, h, disparitySize, streams[4]);
        launch_sgm_path(SGM_PATH_TOP_TO_BOTTOM, cost, summed, w, h, disparitySize, streams[2]);
        launch_sgm_path(SGM_PATH_BOTTOM_TO_TOP, cost, summed, w, h, disparitySize, streams[6]);
    }

    void winner_takes_all(float* dispL, float* dispR, float* conf, float* confR, int w, int h) {
        launch_sgm_winner_takes_all(summed, dispL, dispR, conf, confR, w, h, disparitySize, nullptr);
    }

    // Census borders must read 0 and the summed volume must start at 0 for
    // the atomic additions.
    void clean_buffer_async() {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        const size_t volume = pixels * static_cast<size_t>(disparitySize);
        buffersClean =
            cuda_safe_call(cudaMemsetAsync(censusL, 0, pixels * sizeof(uint64_t), streams[0]), __FILE__, __LINE__) &&
            cuda_safe_call(cudaMemsetAsync(censusR, 0, pixels * sizeof(uint64_t), streams[1]), __FILE__, __LINE__) &&
            cuda_safe_call(cudaMemsetAsync(cost, 0, volume, streams[4]), __FILE__, __LINE__) &&
            cuda_safe_call(cudaMemsetAsync(summed, 0, volume * sizeof(uint16_t), streams[5]), __FILE__, __LINE__);
    }

    void sync(int stream) {
        if (streams[stream] != nullptr) cudaStreamSynchronize(streams[stream]);
    }
};

namespace {

int even_size(int v) { return v % 2 != 0 ? v + 1 : v; }

}  // namespace

SGM_CUDA::SGM_CUDA(int width, int height, int disparitySize, int inputBits) : vars(nullptr) {
    if (width % 2 != 0 || height % 2 != 0) std::fprintf(stderr, "width and height must be even, +1\n");
    if (inputBits != 8 && inputBits != 16) std::fprintf(stderr, "input depth bits must be 8 or 16\n");
    if (disparitySize != 64 && disparitySize != 128) std::fprintf(stderr, "disparity size must be 64 or 128\n");
    vars = new SGM_CUDAVars(even_size(width), even_size(height), disparitySize, inputBits);
}

SGM_CUDA::~SGM_CUDA() {
    uninit();
    delete vars;
}

void SGM_CUDA::init() {
    vars->registry->allocate_all(false);
    if (vars->allocated() && vars->streamsCreated) vars->clean_buffer_async();
    for (int i = 0; i < kStreamCount; ++i) vars->sync(i);
}

void SGM_CUDA::uninit() {
    vars->registry->deallocate_all();
    vars->buffersClean = false;
}

void SGM_CUDA::execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) {
    execute(left, right, dispL, nullptr, dispR, nullptr, width, height);
}

void SGM_CUDA::execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                       int width, int height) {
    SGM_CUDAVars& v = *vars;
    int w = width;
    int h = height;
    if (w > v.width || h > v.height || w < 0 || h < 0) {
        std::fprintf(stderr, "size is out of max size\n");
        return;
    }
    if (w == 0 || h == 0) {
        w = v.width;
        h = v.height;
    }
    if (w % 2 != 0 || h % 2 != 0) {
        std::fprintf(stderr, "width and height must be even\n");
        return;
    }
    if (!v.allocated()) {
        std::fprintf(stderr, "matcher buffers are not allocated\n");
        return;
    }
    if (!v.usable()) return;  // its CUDA error was reported when it happened

    v.sync(0);
    v.sync(1);
    v.census(left, v.censusL, kWindowWidth, kWindowHeight, w, h, v.inputBits, v.streams[0]);
    v.census(right, v.censusR, kWindowWidth, kWindowHeight, w, h, v.inputBits, v.streams[1]);

    v.sync(0);
    v.sync(1);
    v.sync(4);
    v.matching_cost(w, h);

    v.sync(2);
    v.sync(3);
    v.sync(5);
    v.scan_scost(w, h);

    for (int i = 0; i < kStreamCount; ++i) v.sync(i);
    v.winner_takes_all(static_cast<float*>(dispL), static_cast<float*>(dispR), static_cast<float*>(conf),
                       static_cast<float*>(confR), w, h);

    v.clean_buffer_async();
}

size_t SGM_CUDA::get_total_memory_size() { return static_cast<size_t>(vars->registry->get_total_memory_size()); }

}  // namespace depth
}  // namespace kav
