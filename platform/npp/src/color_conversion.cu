// Colour to grey with caller weights.
#include "nppi_color_conversion.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

struct Weights {
    float w[4];
};

template <int C>
__global__ void colorToGrayKernel(const Npp8u* src, int srcStep, Npp8u* dst, int dstStep, int width, int height,
                                  Weights weights) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const Npp8u* s = rowOf(src, srcStep, y) + x * C;
    float sum = 0.0f;
    for (int c = 0; c < C; ++c) sum += weights.w[c] * static_cast<float>(s[c]);
    rowOf(dst, dstStep, y)[x] = saturateUnsigned<Npp8u>(static_cast<double>(::roundf(sum)));
}

template <int C>
NppStatus colorToGray(const Npp8u* src, int srcStep, Npp8u* dst, int dstStep, NppiSize roi, const float* coeffs) {
    if (coeffs == nullptr) return NPP_NULL_POINTER_ERROR;
    const ImageArg images[] = {{src, srcStep, C}, {dst, dstStep, 1}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    Weights weights{{0.0f, 0.0f, 0.0f, 0.0f}};
    for (int c = 0; c < C; ++c) weights.w[c] = coeffs[c];
    kav::gpu::launch(colorToGrayKernel<C>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, srcStep, dst,
                     dstStep, roi.width, roi.height, weights);
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiColorToGray_8u_C3C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                   const Npp32f aCoeffs[3]) {
    return kav_npp::colorToGray<3>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, aCoeffs);
}

NppStatus nppiColorToGray_8u_C4C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                   const Npp32f aCoeffs[4]) {
    return kav_npp::colorToGray<4>(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, aCoeffs);
}
