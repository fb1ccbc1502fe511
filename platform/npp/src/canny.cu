// Canny edges: gradients, non-maximum suppression and hysteresis.
#include <cmath>
#include <cstdint>

#include "border.h"
#include "nppi_filtering_functions.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

// Scratch layout: a change flag, then the magnitudes, the quantised
// directions and the pixel states, one entry per ROI pixel.
constexpr size_t kFlagBytes = 16;

struct CannyScratch {
    int* changed;
    float* magnitude;
    Npp8u* direction;  // 0: horizontal gradient, 1: 45 deg, 2: vertical, 3: 135 deg
    Npp8u* state;      // 0: none, 1: candidate, 2: edge
};

size_t cannyBytes(NppiSize roi) {
    const size_t n = static_cast<size_t>(roi.width) * static_cast<size_t>(roi.height);
    return kFlagBytes + n * (sizeof(float) + 2);
}

CannyScratch scratchOf(Npp8u* buffer, NppiSize roi) {
    const size_t n = static_cast<size_t>(roi.width) * static_cast<size_t>(roi.height);
    CannyScratch s;
    s.changed = reinterpret_cast<int*>(buffer);
    s.magnitude = reinterpret_cast<float*>(buffer + kFlagBytes);
    s.direction = buffer + kFlagBytes + n * sizeof(float);
    s.state = s.direction + n;
    return s;
}

__global__ void gradientKernel(BorderSource<Npp8u> src, int width, int height, int side, int centre,
                               NppiNorm norm, CannyScratch s) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const int cx = src.offsetX + x, cy = src.offsetY + y;
    // Derivative weights of the three rows (columns) across the gradient.
    const int w[3] = {side, centre, side};
    int gx = 0, gy = 0;
    for (int k = -1; k <= 1; ++k) {
        gx += w[k + 1] * (replicated(src, cx + 1, cy + k) - replicated(src, cx - 1, cy + k));
        gy += w[k + 1] * (replicated(src, cx + k, cy + 1) - replicated(src, cx + k, cy - 1));
    }
    const float ax = static_cast<float>(gx < 0 ? -gx : gx), ay = static_cast<float>(gy < 0 ? -gy : gy);
    float m;
    if (norm == nppiNormL1)
        m = ax + ay;
    else if (norm == nppiNormInf)
        m = ax > ay ? ax : ay;
    else
        m = ::sqrtf(ax * ax + ay * ay);
    // Sector boundaries at 22.5 and 67.5 degrees: tan 22.5 = 0.41421356.
    Npp8u d;
    if (ay <= 0.41421356f * ax)
        d = 0;
    else if (ay >= 2.41421356f * ax)
        d = 2;
    else
        d = (gx < 0) == (gy < 0) ? 1 : 3;
    const size_t i = static_cast<size_t>(y) * width + x;
    s.magnitude[i] = m;
    s.direction[i] = d;
}

__device__ inline float magnitudeAt(const CannyScratch& s, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
    return s.magnitude[static_cast<size_t>(y) * width + x];
}

__global__ void suppressKernel(int width, int height, float low, float high, CannyScratch s) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const size_t i = static_cast<size_t>(y) * width + x;
    const float m = s.magnitude[i];
    // Offsets of the neighbour before the pixel along the gradient.
    int dx = -1, dy = 0;
    switch (s.direction[i]) {
        case 1: dx = -1; dy = -1; break;
        case 2: dx = 0; dy = -1; break;
        case 3: dx = 1; dy = -1; break;
        default: break;
    }
    const float before = magnitudeAt(s, x + dx, y + dy, width, height);
    const float after = magnitudeAt(s, x - dx, y - dy, width, height);
    Npp8u state = 0;
    if (m > before && m >= after && m > low) state = m > high ? 2 : 1;
    s.state[i] = state;
}

// Candidates next to an edge become edges; reports whether any did.
__global__ void hysteresisKernel(int width, int height, CannyScratch s) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const size_t i = static_cast<size_t>(y) * width + x;
    if (s.state[i] != 1) return;
    for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k) {
            const int nx = x + k, ny = y + j;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            if (s.state[static_cast<size_t>(ny) * width + nx] == 2) {
                s.state[i] = 2;
                *s.changed = 1;
                return;
            }
        }
}

__global__ void edgeOutputKernel(Npp8u* dst, int dstStep, int width, int height, CannyScratch s) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    rowOf(dst, dstStep, y)[x] = s.state[static_cast<size_t>(y) * width + x] == 2 ? 255 : 0;
}

NppStatus canny(const Npp8u* pSrc, int srcStep, NppiSize srcSize, NppiPoint offset, Npp8u* pDst, int dstStep,
                NppiSize roi, NppiDifferentialKernel filter, NppiMaskSize mask, Npp16s low, Npp16s high,
                NppiNorm norm, NppiBorderType border, Npp8u* buffer) {
    NppStatus status = checkBorderFilter(pSrc, srcStep, srcSize, pDst, dstStep, roi, border);
    if (status != NPP_NO_ERROR) return status;
    if (buffer == nullptr) return NPP_NULL_POINTER_ERROR;
    if (mask != NPP_MASK_SIZE_3_X_3) return NPP_MASK_SIZE_ERROR;
    if (filter != NPP_FILTER_SOBEL && filter != NPP_FILTER_SCHARR) return NPP_NOT_SUPPORTED_MODE_ERROR;
    if (norm != nppiNormInf && norm != nppiNormL1 && norm != nppiNormL2) return NPP_NOT_SUPPORTED_MODE_ERROR;
    const CannyScratch s = scratchOf(buffer, roi);
    const BorderSource<Npp8u> src{pSrc, srcStep, srcSize.width, srcSize.height, offset.x, offset.y};
    const int side = filter == NPP_FILTER_SCHARR ? 3 : 1;
    const int centre = filter == NPP_FILTER_SCHARR ? 10 : 2;
    kav::gpu::launch(gradientKernel, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), src, roi.width, roi.height,
                     side, centre, norm, s);
    kav::gpu::launch(suppressKernel, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), roi.width, roi.height,
                     static_cast<float>(low), static_cast<float>(high), s);
    // Grow the edges until a pass adds nothing.
    for (int changed = 1; changed != 0;) {
        changed = 0;
        if (cudaMemcpy(s.changed, &changed, sizeof(int), cudaMemcpyHostToDevice) != cudaSuccess)
            return NPP_MEMCPY_ERROR;
        kav::gpu::launch(hysteresisKernel, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), roi.width, roi.height,
                         s);
        if (cudaMemcpy(&changed, s.changed, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess)
            return NPP_MEMCPY_ERROR;
    }
    kav::gpu::launch(edgeOutputKernel, imageGrid(roi), imageBlock(), 0, cudaStream_t(0), pDst, dstStep, roi.width,
                     roi.height, s);
    return NPP_NO_ERROR;
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiFilterCannyBorderGetBufferSize(NppiSize oSizeROI, int* hpBufferSize) {
    if (hpBufferSize == nullptr) return NPP_NULL_POINTER_ERROR;
    if (kav_npp::badRoi(oSizeROI)) return NPP_SIZE_ERROR;
    const size_t bytes = kav_npp::cannyBytes(oSizeROI);
    if (bytes > static_cast<size_t>(INT32_MAX)) return NPP_SIZE_ERROR;
    *hpBufferSize = static_cast<int>(bytes);
    return NPP_NO_ERROR;
}

NppStatus nppiFilterCannyBorder_8u_C1R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                       Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                       NppiDifferentialKernel eFilterType, NppiMaskSize eMaskSize,
                                       Npp16s nLowThreshold, Npp16s nHighThreshold, NppiNorm eNorm,
                                       NppiBorderType eBorderType, Npp8u* pDeviceBuffer) {
    return kav_npp::canny(pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, eFilterType, eMaskSize,
                          nLowThreshold, nHighThreshold, eNorm, eBorderType, pDeviceBuffer);
}
