// 3 x 3 dilation and erosion.
#include <cmath>

#include "nppi_morphological_operations.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

struct Max {
    __host__ __device__ Npp8u operator()(Npp8u a, Npp8u b) const { return a > b ? a : b; }
    __host__ __device__ Npp32f operator()(Npp32f a, Npp32f b) const { return ::fmaxf(a, b); }
};
struct Min {
    __host__ __device__ Npp8u operator()(Npp8u a, Npp8u b) const { return a < b ? a : b; }
    __host__ __device__ Npp32f operator()(Npp32f a, Npp32f b) const { return ::fminf(a, b); }
};

template <typename T, int C, typename Op>
__global__ void morph3x3Kernel(const T* src, int srcStep, T* dst, int dstStep, int width, int height, Op op) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    for (int c = 0; c < C; ++c) {
        T v = rowOf(src, srcStep, y)[x * C + c];
        for (int j = -1; j <= 1; ++j) {
            const T* row = rowOf(src, srcStep, y + j);
            for (int i = -1; i <= 1; ++i) v = op(v, row[(x + i) * C + c]);
        }
        rowOf(dst, dstStep, y)[x * C + c] = v;
    }
}

template <typename T, int C, typename Op>
NppStatus morph3x3(const T* pSrc, int srcStep, T* pDst, int dstStep, NppiSize roi) {
    const ImageArg images[] = {{pSrc, srcStep, static_cast<int>(C * sizeof(T))},
                               {pDst, dstStep, static_cast<int>(C * sizeof(T))}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    kav::gpu::launch(morph3x3Kernel<T, C, Op>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), pSrc, srcStep, pDst,
                     dstStep, roi.width, roi.height, Op());
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

#define KAV_NPP_MORPH(T, TYPE, C)                                                                                 \
    NppStatus nppiDilate3x3_##TYPE##_C##C##R(const T* pSrc, Npp32s nSrcStep, T* pDst, Npp32s nDstStep,          \
                                             NppiSize oSizeROI) {                                               \
        return kav_npp::morph3x3<T, C, kav_npp::Max>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI);                 \
    }                                                                                                           \
    NppStatus nppiErode3x3_##TYPE##_C##C##R(const T* pSrc, Npp32s nSrcStep, T* pDst, Npp32s nDstStep,           \
                                            NppiSize oSizeROI) {                                                \
        return kav_npp::morph3x3<T, C, kav_npp::Min>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI);                 \
    }
KAV_NPP_MORPH(Npp8u, 8u, 1)
KAV_NPP_MORPH(Npp8u, 8u, 3)
KAV_NPP_MORPH(Npp8u, 8u, 4)
KAV_NPP_MORPH(Npp32f, 32f, 1)
KAV_NPP_MORPH(Npp32f, 32f, 3)
KAV_NPP_MORPH(Npp32f, 32f, 4)
#undef KAV_NPP_MORPH
