// Ba_SGM_CUDA: buffers, streams and the order of the stages.
#include "kav/ba_sgm_cuda.h"

#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>

#include "ba_aggregation.h"
#include "ba_census.h"
#include "ba_matching_cost.h"
#include "ba_right_map.h"
#include "kav/mat_pointer_vector_cuda.h"

namespace kav {
namespace depth {

namespace {
constexpr int kStreamCount = 8;
}

struct Ba_SGM_CUDAVars {
    cudaStream_t streams[kStreamCount];
    uint32_t* censusL;
    uint32_t* censusR;
    uint8_t* cost;
    uint8_t* pathLeftToRight;
    uint8_t* pathRightToLeft;
    uint8_t* pathTopToBottom;
    uint8_t* pathBottomToTop;
    uint32_t* rightKeys;
    int32_t allocWidth;
    int32_t allocHeight;
    MatPointerVector_CUDA* registry;

    Ba_SGM_CUDAVars(int width, int height)
        : allocWidth(width), allocHeight(height), registry(new MatPointerVector_CUDA()) {
        registry->add_pointer(reinterpret_cast<void**>(&censusL), width, height, 1, 4);
        registry->add_pointer(reinterpret_cast<void**>(&censusR), width, height, 1, 4);
        registry->add_pointer(reinterpret_cast<void**>(&cost), width, height, kBaDisparities, 1);
        registry->add_pointer(reinterpret_cast<void**>(&pathLeftToRight), width, height, kBaDisparities, 1);
        registry->add_pointer(reinterpret_cast<void**>(&pathRightToLeft), width, height, kBaDisparities, 1);
        registry->add_pointer(reinterpret_cast<void**>(&pathTopToBottom), width, height, kBaDisparities, 1);
        registry->add_pointer(reinterpret_cast<void**>(&pathBottomToTop), width, height, kBaDisparities, 1);
        registry->add_pointer(reinterpret_cast<void**>(&rightKeys), width, height, 1, 4);
        for (cudaStream_t& s : streams) cudaStreamCreate(&s);
    }

    ~Ba_SGM_CUDAVars() {
        registry->deallocate_all();
        registry->clear_vector();
        delete registry;
        for (cudaStream_t s : streams) cudaStreamDestroy(s);
    }

    bool allocated() const {
        return censusL && censusR && cost && pathLeftToRight && pathRightToLeft && pathTopToBottom &&
               pathBottomToTop && rightKeys;
    }

    // Sets what the next execute relies on: census words 0, costs 31 (never
    // read before they are rewritten) and no right-map proposal.
    void clean_buffer_async() {
        const size_t pixels = static_cast<size_t>(allocWidth) * static_cast<size_t>(allocHeight);
        cudaMemsetAsync(censusL, 0, pixels * sizeof(uint32_t), streams[0]);
        cudaMemsetAsync(censusR, 0, pixels * sizeof(uint32_t), streams[1]);
        cudaMemsetAsync(cost, 31, pixels * kBaDisparities, streams[2]);
        cudaMemsetAsync(rightKeys, 0xFF, pixels * sizeof(uint32_t), streams[5]);
    }
};

Ba_SGM_CUDA::Ba_SGM_CUDA(int width, int height) : vars(new Ba_SGM_CUDAVars(width, height)) {}

Ba_SGM_CUDA::~Ba_SGM_CUDA() {
    uninit();
    delete vars;
}

void Ba_SGM_CUDA::init() {
    vars->registry->allocate_all(false);
    if (vars->allocated()) vars->clean_buffer_async();
    for (cudaStream_t s : vars->streams) cudaStreamSynchronize(s);
}

void Ba_SGM_CUDA::uninit() { vars->registry->deallocate_all(); }

void Ba_SGM_CUDA::execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) {
    execute(left, right, dispL, nullptr, dispR, nullptr, width, height);
}

void Ba_SGM_CUDA::execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                          int width, int height) {
    (void)confR;
    Ba_SGM_CUDAVars& v = *vars;
    int w = width;
    int h = height;
    if (w > v.allocWidth || h > v.allocHeight || w < 0 || h < 0) {
        std::fprintf(stderr, "size is out of max size\n");
        return;
    }
    if (w == 0 || h == 0) {
        w = v.allocWidth;
        h = v.allocHeight;
    }
    if (w % 4 != 0 || h % 4 != 0) {
        std::fprintf(stderr, "width and height must be x4. width: %d, height: %d\n", w, h);
        return;
    }
    if (!v.allocated()) {
        std::fprintf(stderr, "matcher buffers are not allocated\n");
        return;
    }
    cudaStream_t* s = v.streams;
    const uint8_t* l8 = static_cast<const uint8_t*>(left);
    const uint8_t* r8 = static_cast<const uint8_t*>(right);

    cudaStreamSynchronize(s[0]);
    cudaStreamSynchronize(s[1]);
    launch_ba_census(l8, r8, v.censusL, v.censusR, w, h, s[0]);

    cudaStreamSynchronize(s[0]);
    cudaStreamSynchronize(s[2]);
    launch_ba_matching_cost(v.censusL, v.censusR, v.cost, w, h, s[0]);

    cudaStreamSynchronize(s[0]);
    for (int i = 0; i < kStreamCount; ++i) cudaStreamSynchronize(s[i]);

    const BaPathVolumes paths{v.pathLeftToRight, v.pathRightToLeft, v.pathTopToBottom, v.pathBottomToTop};
    float* dl = static_cast<float*>(dispL);
    float* c = static_cast<float*>(conf);
    launch_ba_aggregate(BA_PATH_LEFT_TO_RIGHT, v.cost, paths, w, h, dl, v.rightKeys, c, s[0]);
    launch_ba_aggregate(BA_PATH_RIGHT_TO_LEFT, v.cost, paths, w, h, dl, v.rightKeys, c, s[1]);
    launch_ba_aggregate(BA_PATH_TOP_TO_BOTTOM, v.cost, paths, w, h, dl, v.rightKeys, c, s[2]);

    cudaStreamSynchronize(s[0]);
    cudaStreamSynchronize(s[1]);
    cudaStreamSynchronize(s[2]);
    launch_ba_aggregate(BA_PATH_BOTTOM_TO_TOP, v.cost, paths, w, h, dl, v.rightKeys, c, s[3]);
    cudaStreamSynchronize(s[3]);

    // The default stream orders this after everything on the streams above.
    launch_ba_right_map(static_cast<float*>(dispR), v.rightKeys, w, h, nullptr);

    v.clean_buffer_async();
}

size_t Ba_SGM_CUDA::get_total_memory_size() {
    return static_cast<size_t>(vars->registry->get_total_memory_size());
}

}  // namespace depth
}  // namespace kav
