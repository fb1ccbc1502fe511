// Type conversions and channel reordering.
#include "nppi_data_exchange_and_initialization.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

template <typename T>
struct FloatToUnsigned {
    NppRoundMode mode;
    __host__ __device__ T operator()(float v) const {
        return saturateUnsigned<T>(static_cast<double>(roundWithMode(v, mode)));
    }
};

struct U16ToU8 {
    __host__ __device__ Npp8u operator()(Npp16u v) const { return v > 255 ? Npp8u(255) : static_cast<Npp8u>(v); }
};

struct U8ToFloat {
    __host__ __device__ float operator()(Npp8u v) const { return static_cast<float>(v); }
};

template <typename T>
NppStatus floatToUnsigned(const float* src, int srcStep, T* dst, int dstStep, NppiSize roi, NppRoundMode mode) {
    const ImageArg images[] = {{src, srcStep, sizeof(float)}, {dst, dstStep, sizeof(T)}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (!supportedRoundMode(mode)) return NPP_ROUND_MODE_NOT_SUPPORTED_ERROR;
    return launchMap(src, srcStep, dst, dstStep, roi, FloatToUnsigned<T>{mode});
}

// The channel order travels by value into the kernel.
struct ChannelOrder {
    int index[4];
};

template <int C>
__global__ void swapChannelsKernel(const Npp8u* src, int srcStep, Npp8u* dst, int dstStep, int width, int height,
                                   ChannelOrder order) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const Npp8u* s = rowOf(src, srcStep, y) + x * C;
    Npp8u pixel[C];
    for (int c = 0; c < C; ++c) pixel[c] = s[order.index[c]];
    Npp8u* d = rowOf(dst, dstStep, y) + x * C;
    for (int c = 0; c < C; ++c) d[c] = pixel[c];
}

template <int C>
NppStatus swapChannels(const Npp8u* src, int srcStep, Npp8u* dst, int dstStep, NppiSize roi, const int* order) {
    if (order == nullptr) return NPP_NULL_POINTER_ERROR;
    const ImageArg images[] = {{src, srcStep, C}, {dst, dstStep, C}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    ChannelOrder o{{0, 0, 0, 0}};
    for (int c = 0; c < C; ++c) {
        if (order[c] < 0 || order[c] >= C) return NPP_CHANNEL_ORDER_ERROR;
        o.index[c] = order[c];
    }
    kav::gpu::launch(swapChannelsKernel<C>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, srcStep, dst,
                     dstStep, roi.width, roi.height, o);
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiConvert_32f8u_C1R(const Npp32f* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                NppRoundMode eRoundMode) {
    return kav_npp::floatToUnsigned(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, eRoundMode);
}

NppStatus nppiConvert_32f16u_C1R(const Npp32f* pSrc, int nSrcStep, Npp16u* pDst, int nDstStep, NppiSize oSizeROI,
                                 NppRoundMode eRoundMode) {
    return kav_npp::floatToUnsigned(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, eRoundMode);
}

NppStatus nppiConvert_16u8u_C1R(const Npp16u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI) {
    return kav_npp::launchMap(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, kav_npp::U16ToU8{});
}

NppStatus nppiConvert_8u32f_C1R(const Npp8u* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI) {
    return kav_npp::launchMap(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, kav_npp::U8ToFloat{});
}

NppStatus nppiSwapChannels_8u_C3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  const int aDstOrder[3]) {
    return kav_npp::swapChannels<3>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, aDstOrder);
}

NppStatus nppiSwapChannels_8u_C4R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  const int aDstOrder[4]) {
    return kav_npp::swapChannels<4>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, aDstOrder);
}
