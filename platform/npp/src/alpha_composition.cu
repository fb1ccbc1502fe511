// Constant-alpha composition of two images.
#include "nppi_arithmetic_and_logical_operations.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

// Every operator is kA x A + kB x B with weights that depend only on the
// two alphas, so they are computed once on the host.
struct Weights {
    float kA;
    float kB;
};

Weights weightsOf(float a, float b, NppiAlphaOp op) {
    switch (op) {
        case NPPI_OP_ALPHA_OVER: return {a, (1.0f - a) * b};
        case NPPI_OP_ALPHA_IN: return {a * b, 0.0f};
        case NPPI_OP_ALPHA_OUT: return {a * (1.0f - b), 0.0f};
        case NPPI_OP_ALPHA_ATOP: return {a * b, (1.0f - a) * b};
        case NPPI_OP_ALPHA_XOR: return {a * (1.0f - b), (1.0f - a) * b};
        case NPPI_OP_ALPHA_PLUS: return {a, b};
        case NPPI_OP_ALPHA_OVER_PREMUL: return {1.0f, 1.0f - a};
        case NPPI_OP_ALPHA_IN_PREMUL: return {b, 0.0f};
        case NPPI_OP_ALPHA_OUT_PREMUL: return {1.0f - b, 0.0f};
        case NPPI_OP_ALPHA_ATOP_PREMUL: return {b, 1.0f - a};
        case NPPI_OP_ALPHA_XOR_PREMUL: return {1.0f - b, 1.0f - a};
        case NPPI_OP_ALPHA_PLUS_PREMUL: return {1.0f, 1.0f};
        default: return {a, 0.0f};  // NPPI_OP_ALPHA_PREMUL
    }
}

// One thread per pixel, every channel alike.
template <int C>
__global__ void alphaCompCKernel(const Npp8u* src1, int src1Step, const Npp8u* src2, int src2Step, Npp8u* dst,
                                 int dstStep, int width, int height, Weights w) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const Npp8u* a = rowOf(src1, src1Step, y) + x * C;
    const Npp8u* b = rowOf(src2, src2Step, y) + x * C;
    Npp8u* d = rowOf(dst, dstStep, y) + x * C;
    for (int c = 0; c < C; ++c) {
        const float r = ::roundf(w.kA * static_cast<float>(a[c]) + w.kB * static_cast<float>(b[c]));
        d[c] = saturateUnsigned<Npp8u>(static_cast<double>(r));
    }
}

template <int C>
NppStatus alphaCompC(const Npp8u* src1, int src1Step, Npp8u alpha1, const Npp8u* src2, int src2Step,
                     Npp8u alpha2, Npp8u* dst, int dstStep, NppiSize roi, NppiAlphaOp op) {
    const ImageArg images[] = {{src1, src1Step, C}, {src2, src2Step, C}, {dst, dstStep, C}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (op < NPPI_OP_ALPHA_OVER || op > NPPI_OP_ALPHA_PREMUL) return NPP_NOT_SUPPORTED_MODE_ERROR;
    kav::gpu::launch(alphaCompCKernel<C>, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src1, src1Step, src2,
                     src2Step, dst, dstStep, roi.width, roi.height, weightsOf(alpha1 / 255.0f, alpha2 / 255.0f, op));
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiAlphaCompC_8u_C1R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp) {
    return kav_npp::alphaCompC<1>(pSrc1, nSrc1Step, nAlpha1, pSrc2, nSrc2Step, nAlpha2, pDst, nDstStep, oSizeROI,
                               eAlphaOp);
}

NppStatus nppiAlphaCompC_8u_C3R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp) {
    return kav_npp::alphaCompC<3>(pSrc1, nSrc1Step, nAlpha1, pSrc2, nSrc2Step, nAlpha2, pDst, nDstStep, oSizeROI,
                               eAlphaOp);
}

NppStatus nppiAlphaCompC_8u_C4R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp) {
    return kav_npp::alphaCompC<4>(pSrc1, nSrc1Step, nAlpha1, pSrc2, nSrc2Step, nAlpha2, pDst, nDstStep, oSizeROI,
                               eAlphaOp);
}
