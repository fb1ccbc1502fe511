// Constant-alpha composition of two images.
#include "nppi_arithmetic_and_logical_operations.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

__host__ __device__ inline float compose(float A, float B, float a, float b, NppiAlphaOp op) {
    switch (op) {
        case NPPI_OP_ALPHA_OVER: return a * A + (1.0f - a) * b * B;
        case NPPI_OP_ALPHA_IN: return a * A * b;
        case NPPI_OP_ALPHA_OUT: return a * A * (1.0f - b);
        case NPPI_OP_ALPHA_ATOP: return a * A * b + (1.0f - a) * b * B;
        case NPPI_OP_ALPHA_XOR: return a * A * (1.0f - b) + (1.0f - a) * b * B;
        case NPPI_OP_ALPHA_PLUS: return a * A + b * B;
        case NPPI_OP_ALPHA_OVER_PREMUL: return A + (1.0f - a) * B;
        case NPPI_OP_ALPHA_IN_PREMUL: return A * b;
        case NPPI_OP_ALPHA_OUT_PREMUL: return A * (1.0f - b);
        case NPPI_OP_ALPHA_ATOP_PREMUL: return A * b + (1.0f - a) * B;
        case NPPI_OP_ALPHA_XOR_PREMUL: return A * (1.0f - b) + (1.0f - a) * B;
        case NPPI_OP_ALPHA_PLUS_PREMUL: return A + B;
        default: return a * A;  // NPPI_OP_ALPHA_PREMUL
    }
}

__global__ void alphaCompCKernel(const Npp8u* src1, int src1Step, const Npp8u* src2, int src2Step, Npp8u* dst,
                                 int dstStep, int rowBytes, int height, float a, float b, NppiAlphaOp op) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= rowBytes || y >= height) return;
    const float A = rowOf(src1, src1Step, y)[x];
    const float B = rowOf(src2, src2Step, y)[x];
    rowOf(dst, dstStep, y)[x] = saturateUnsigned<Npp8u>(static_cast<double>(::roundf(compose(A, B, a, b, op))));
}

NppStatus alphaCompC(int channels, const Npp8u* src1, int src1Step, Npp8u alpha1, const Npp8u* src2, int src2Step,
                     Npp8u alpha2, Npp8u* dst, int dstStep, NppiSize roi, NppiAlphaOp op) {
    const ImageArg images[] = {{src1, src1Step, channels}, {src2, src2Step, channels}, {dst, dstStep, channels}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (op < NPPI_OP_ALPHA_OVER || op > NPPI_OP_ALPHA_PREMUL) return NPP_NOT_SUPPORTED_MODE_ERROR;
    // Every channel is composed alike, so a row is a run of bytes.
    const NppiSize bytes = {roi.width * channels, roi.height};
    kav::gpu::launch(alphaCompCKernel, imageGrid(bytes), imageBlock(), 0, cudaStream_t(0), src1, src1Step, src2,
                     src2Step, dst, dstStep, bytes.width, bytes.height, alpha1 / 255.0f, alpha2 / 255.0f, op);
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiAlphaCompC_8u_C1R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp) {
    return kav_npp::alphaCompC(1, pSrc1, nSrc1Step, nAlpha1, pSrc2, nSrc2Step, nAlpha2, pDst, nDstStep, oSizeROI,
                               eAlphaOp);
}

NppStatus nppiAlphaCompC_8u_C3R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp) {
    return kav_npp::alphaCompC(3, pSrc1, nSrc1Step, nAlpha1, pSrc2, nSrc2Step, nAlpha2, pDst, nDstStep, oSizeROI,
                               eAlphaOp);
}

NppStatus nppiAlphaCompC_8u_C4R(const Npp8u* pSrc1, int nSrc1Step, Npp8u nAlpha1, const Npp8u* pSrc2, int nSrc2Step,
                                Npp8u nAlpha2, Npp8u* pDst, int nDstStep, NppiSize oSizeROI, NppiAlphaOp eAlphaOp) {
    return kav_npp::alphaCompC(4, pSrc1, nSrc1Step, nAlpha1, pSrc2, nSrc2Step, nAlpha2, pDst, nDstStep, oSizeROI,
                               eAlphaOp);
}
