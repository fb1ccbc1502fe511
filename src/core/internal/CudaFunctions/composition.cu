// Display composition: anaglyphs, constant-alpha composition, colour
// overlay, chroma keys, alpha from disparity, the four-view interleave,
// lines, edges and hole masks.
#include <cuda_runtime.h>

#include <limits.h>
#include <math.h>

#include "kav/cuda_functions.h"
#include "kav/gpu/launch.cuh"
#include "kav/gpu/image_launch.cuh"
#include "npp.h"
#include "npp_arguments.h"

namespace kav {

using gpu::kBlockSide;
using gpu::launch2d;
using gpu::linearIndex;
using gpu::pixelIndex;
using cudafunctions::roiOf;
using cudafunctions::stepOf;
using gpu::truncateToByte;

namespace {

// --- anaglyphs ------------------------------------------------------------------

// Output byte 0 from the left eye, bytes 1 and 2 from the right eye; swap
// when input and output orders differ (RGB against BGR).
__global__ void createAnaglyph_kernel(const unsigned char* left, const unsigned char* right, unsigned char* dst,
                                      int width, int height, int inChannels, int outChannels, bool swap) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char* L = left + i * inChannels;
    const unsigned char* R = right + i * inChannels;
    unsigned char* D = dst + i * outChannels;
    D[0] = swap ? L[2] : L[0];
    D[1] = R[1];
    D[2] = swap ? R[0] : R[2];
    if (outChannels == 4) D[3] = 255;
}

__global__ void createAnaglyph_gray_kernel(const unsigned char* left, const unsigned char* right, unsigned char* dst,
                                           int width, int height, int outChannels) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    unsigned char* D = dst + i * outChannels;
    D[0] = left[i];
    D[1] = 0;
    D[2] = right[i];
    if (outChannels == 4) D[3] = 255;
}

enum class Order { rgb, bgr, rgba, bgra };
constexpr int channelsOf(Order o) { return (o == Order::rgb || o == Order::bgr) ? 3 : 4; }
constexpr bool isRgb(Order o) { return o == Order::rgb || o == Order::rgba; }

void anaglyph(const unsigned char* left, const unsigned char* right, unsigned char* dst, int width, int height,
              Order in, Order out) {
    launch2d(createAnaglyph_kernel, width, height, left, right, dst, width, height, channelsOf(in), channelsOf(out),
             isRgb(in) != isRgb(out));
}

// --- masks and keys --------------------------------------------------------------

__global__ void colorOverlay_kernel(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                    int width, int height, int channels, int channel, float strength, bool invert) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char* s = src + i * channels;
    unsigned char* d = dst + i * channels;
    const float m = static_cast<float>(mask[i]) * strength;
    for (int c = 0; c < channels; ++c) {
        if (c != channel) {
            d[c] = s[c];
            continue;
        }
        float v = static_cast<float>(s[c]) + (invert ? 255.0f - m : m);
        v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        d[c] = truncateToByte(v);
    }
}

__global__ void chromaKey_kernel(const unsigned char* src, const unsigned char* mask, unsigned char* dst, int width,
                                 int height, int channels, unsigned char threshold, unsigned char c0,
                                 unsigned char c1, unsigned char c2, bool invert) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char key = invert ? static_cast<unsigned char>(255 - mask[i]) : mask[i];
    const unsigned char* s = src + i * channels;
    unsigned char* d = dst + i * channels;
    if (key > threshold) {
        d[0] = c0;
        d[1] = c1;
        d[2] = c2;
        if (channels == 4) d[3] = 255;
    } else {
        for (int c = 0; c < channels; ++c) d[c] = s[c];
    }
}

__global__ void chromaKey_add_kernel(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                     int width, int height, int channels, unsigned char threshold, float factor1,
                                     float factor2, bool inPlace) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char* a = src1 + i * channels;
    const unsigned char* b = src2 + i * channels;
    unsigned char* d = dst + i * channels;
    if (a[0] > threshold) {
        if (inPlace) return;
        for (int c = 0; c < channels; ++c) d[c] = truncateToByte(static_cast<float>(a[c]) * factor1);
    } else {
        for (int c = 0; c < channels; ++c) d[c] = truncateToByte(static_cast<float>(b[c]) * factor2);
    }
}

template <class D>
__global__ void image_disparity_alpha_kernel(const unsigned char* image, const D* disparity, unsigned char* dst,
                                             int width, int height, int channels) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const unsigned char* s = image + i * channels;
    unsigned char* d = dst + i * 4;
    if (channels == 1) {
        d[0] = d[1] = d[2] = s[0];
    } else {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
    d[3] = disparity[i] > 0 ? 255 : 0;  // NaN compares false
}

template <class D>
void disparityAlpha(const unsigned char* image, const D* disparity, unsigned char* dst, int width, int height,
                    int channels) {
    launch2d(image_disparity_alpha_kernel<D>, width, height, image, disparity, dst, width, height, channels);
}

// a and b hold two views side by side (width W = 2H); the output row of 4H
// pixels takes the strips a-left, b-left, a-right, b-right.
__global__ void glassless_3d_4x_kernel(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width,
                                       int height, int half, int outChannels) {
    const auto p = pixelIndex();
    if (p.x >= half || p.y >= height) return;
    const size_t inLeft = linearIndex(p.x, p.y, width) * 3;
    const size_t inRight = linearIndex(p.x + half, p.y, width) * 3;
    const size_t outRow = static_cast<size_t>(p.y) * 2 * static_cast<size_t>(width);
    const size_t o[4] = {outRow + p.x, outRow + half + p.x, outRow + 2 * half + p.x, outRow + 3 * half + p.x};
    const unsigned char* in[4] = {a + inLeft, b + inLeft, a + inRight, b + inRight};
    for (int k = 0; k < 4; ++k) {
        unsigned char* d = dst + o[k] * outChannels;
        for (int c = 0; c < 3; ++c) d[c] = in[k][c];
    }
}

void glassless(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width, int height,
               int outChannels) {
    const int half = width / 2;
    launch2d(glassless_3d_4x_kernel, half, height, a, b, dst, width, height, half, outChannels);
}

// --- lines and edges ------------------------------------------------------------------

// One thread per column (only row 0 of each block works).
__global__ void draw_line_kernel(unsigned char* dst, int width, int height, int channels, float slope, float x0,
                                 float y0, unsigned char c0, unsigned char c1, unsigned char c2) {
    if (threadIdx.y != 0) return;
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (x >= width) return;
    const float row = truncf(slope * (static_cast<float>(x) - x0) + y0 + 0.5f);
    if (!(row >= 0.0f && row < static_cast<float>(height))) return;  // NaN included
    unsigned char* d = dst + linearIndex(x, static_cast<int>(row), width) * channels;
    d[0] = c0;
    d[1] = c1;
    d[2] = c2;
}

void drawLine(const unsigned char* src, unsigned char* dst, int width, int height, int channels, Size4_<float> line,
              unsigned char c0, unsigned char c1, unsigned char c2) {
    if (width <= 0 || height <= 0) return;
    if (dst != src)
        cudaMemcpy(dst, src, static_cast<size_t>(width) * height * channels, cudaMemcpyDeviceToDevice);
    if (line.x == 0.0f) return;  // vertical lines are not drawn
    const dim3 grid(static_cast<unsigned>((width + kBlockSide - 1) / kBlockSide), 1, 1);
    gpu::launch(draw_line_kernel, grid, dim3(kBlockSide, kBlockSide, 1), 0, cudaStream_t(0), dst, width, height,
                channels, line.y / line.x, line.z, line.w, c0, c1, c2);
}

__global__ void draw_edge_kernel(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                                 int width, int height, int channels) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const int colourBytes = channels < 3 ? channels : 3;
    const unsigned char* s = image + i * channels;
    unsigned char* d = dst + i * channels;
    const bool edge = edges[i] == 255;
    for (int c = 0; c < colourBytes; ++c) d[c] = edge ? 255 : s[c];
}

// --- holes ------------------------------------------------------------------------------

template <class T>
__global__ void get_hole_kernel(const T* src, unsigned char* holes, int width, int height, T threshold) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    holes[i] = src[i] <= threshold ? 255 : 0;  // a NaN compares false: no hole
}

template <class T>
__global__ void add_hole_kernel(const T* src, T* dst, int width, int height, int channels,
                                const unsigned char* holes) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const bool hole = holes[i] == 255;
    for (int c = 0; c < channels; ++c) dst[i * channels + c] = hole ? T(0) : src[i * channels + c];
}

// Any byte a hole reached while the mask was enlarged becomes a whole hole.
__global__ void check_hole_after_resize_kernel(unsigned char* mask, int width, int height) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    if (mask[i] != 0) mask[i] = 255;
}

}  // namespace

// --- anaglyph members ---------------------------------------------------------------

#define KAV_CUDA_ANAGLYPH(IN, OUT)                                                                                \
    void CudaFunctions::createAnaglyph_##IN##_##OUT##_8u(const unsigned char* left, const unsigned char* right,  \
                                                         unsigned char* dst, int width, int height) {            \
        anaglyph(left, right, dst, width, height, Order::IN, Order::OUT);                                        \
    }
#define KAV_CUDA_ANAGLYPHS(IN) \
    KAV_CUDA_ANAGLYPH(IN, rgb)  \
    KAV_CUDA_ANAGLYPH(IN, bgr)  \
    KAV_CUDA_ANAGLYPH(IN, rgba) \
    KAV_CUDA_ANAGLYPH(IN, bgra)
KAV_CUDA_ANAGLYPHS(rgb)
KAV_CUDA_ANAGLYPHS(bgr)
KAV_CUDA_ANAGLYPHS(rgba)
KAV_CUDA_ANAGLYPHS(bgra)
#undef KAV_CUDA_ANAGLYPHS
#undef KAV_CUDA_ANAGLYPH

void CudaFunctions::createAnaglyph_gray_rgb_8u(const unsigned char* left, const unsigned char* right,
                                               unsigned char* dst, int width, int height) {
    launch2d(createAnaglyph_gray_kernel, width, height, left, right, dst, width, height, 3);
}

void CudaFunctions::createAnaglyph_gray_rgba_8u(const unsigned char* left, const unsigned char* right,
                                                unsigned char* dst, int width, int height) {
    launch2d(createAnaglyph_gray_kernel, width, height, left, right, dst, width, height, 4);
}

// --- constant-alpha composition (NPP) ------------------------------------------------

NppStatus CudaFunctions::alphaCompC_8uc1(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                         int width, int height, unsigned char alpha1, unsigned char alpha2) {
    const int step = stepOf<Npp8u>(width, 1);
    return nppiAlphaCompC_8u_C1R(src1, step, alpha1, src2, step, alpha2, dst, step, roiOf(width, height),
                                 NPPI_OP_ALPHA_OVER);
}

NppStatus CudaFunctions::alphaCompC_8uc3(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                         int width, int height, unsigned char alpha1, unsigned char alpha2) {
    const int step = stepOf<Npp8u>(width, 3);
    return nppiAlphaCompC_8u_C3R(src1, step, alpha1, src2, step, alpha2, dst, step, roiOf(width, height),
                                 NPPI_OP_ALPHA_OVER);
}

NppStatus CudaFunctions::alphaCompC_8uc4(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                         int width, int height, unsigned char alpha1, unsigned char alpha2) {
    const int step = stepOf<Npp8u>(width, 4);
    return nppiAlphaCompC_8u_C4R(src1, step, alpha1, src2, step, alpha2, dst, step, roiOf(width, height),
                                 NPPI_OP_ALPHA_OVER);
}

// --- overlay and keys -----------------------------------------------------------------

void CudaFunctions::color_overlay_8uc3_8uc3(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                            int width, int height, int channel, float strength, bool invert) {
    launch2d(colorOverlay_kernel, width, height, src, mask, dst, width, height, 3, channel, strength, invert);
}

void CudaFunctions::color_overlay_8uc4_8uc4(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                            int width, int height, int channel, float strength, bool invert) {
    launch2d(colorOverlay_kernel, width, height, src, mask, dst, width, height, 4, channel, strength, invert);
}

void CudaFunctions::chroma_key_8uc3_8uc3(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                         int width, int height, unsigned char threshold, unsigned char c0,
                                         unsigned char c1, unsigned char c2, bool invert) {
    launch2d(chromaKey_kernel, width, height, src, mask, dst, width, height, 3, threshold, c0, c1, c2, invert);
}

void CudaFunctions::chroma_key_8uc4_8uc4(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                         int width, int height, unsigned char threshold, unsigned char c0,
                                         unsigned char c1, unsigned char c2, bool invert) {
    launch2d(chromaKey_kernel, width, height, src, mask, dst, width, height, 4, threshold, c0, c1, c2, invert);
}

void CudaFunctions::chroma_key_add_8uc3_8uc3_8uc3(const unsigned char* src1, const unsigned char* src2,
                                                  unsigned char* dst, int width, int height,
                                                  unsigned char threshold, float factor1, float factor2) {
    launch2d(chromaKey_add_kernel, width, height, src1, src2, dst, width, height, 3, threshold, factor1, factor2,
             dst == src1);
}

void CudaFunctions::chroma_key_add_8uc4_8uc4_8uc4(const unsigned char* src1, const unsigned char* src2,
                                                  unsigned char* dst, int width, int height,
                                                  unsigned char threshold, float factor1, float factor2) {
    launch2d(chromaKey_add_kernel, width, height, src1, src2, dst, width, height, 4, threshold, factor1, factor2,
             dst == src1);
}

// --- alpha from disparity ---------------------------------------------------------------

void CudaFunctions::image_disparity_alpha_8uc1_8uc4(const unsigned char* image, const unsigned char* disparity,
                                                    unsigned char* dst, int width, int height) {
    disparityAlpha(image, disparity, dst, width, height, 1);
}
void CudaFunctions::image_disparity_alpha_8uc1_8uc4(const unsigned char* image, const float* disparity,
                                                    unsigned char* dst, int width, int height) {
    disparityAlpha(image, disparity, dst, width, height, 1);
}
void CudaFunctions::image_disparity_alpha_8uc3_8uc4(const unsigned char* image, const unsigned char* disparity,
                                                    unsigned char* dst, int width, int height) {
    disparityAlpha(image, disparity, dst, width, height, 3);
}
void CudaFunctions::image_disparity_alpha_8uc3_8uc4(const unsigned char* image, const float* disparity,
                                                    unsigned char* dst, int width, int height) {
    disparityAlpha(image, disparity, dst, width, height, 3);
}
void CudaFunctions::image_disparity_alpha_8uc4_8uc4(const unsigned char* image, const unsigned char* disparity,
                                                    unsigned char* dst, int width, int height) {
    disparityAlpha(image, disparity, dst, width, height, 4);
}
void CudaFunctions::image_disparity_alpha_8uc4_8uc4(const unsigned char* image, const float* disparity,
                                                    unsigned char* dst, int width, int height) {
    disparityAlpha(image, disparity, dst, width, height, 4);
}

// --- four-view interleave ------------------------------------------------------------------

void CudaFunctions::glassless_3d_8uc3_8uc3_4x(const unsigned char* a, const unsigned char* b, unsigned char* dst,
                                              int width, int height) {
    glassless(a, b, dst, width, height, 3);
}

void CudaFunctions::glassless_3d_8uc3_8uc4_4x(const unsigned char* a, const unsigned char* b, unsigned char* dst,
                                              int width, int height) {
    glassless(a, b, dst, width, height, 4);
}

// --- lines and edges ---------------------------------------------------------------------------

void CudaFunctions::draw_line_8uc3(const unsigned char* src, unsigned char* dst, int width, int height,
                                   Size4_<float> line, unsigned char c0, unsigned char c1, unsigned char c2) {
    drawLine(src, dst, width, height, 3, line, c0, c1, c2);
}

void CudaFunctions::draw_line_8uc4(const unsigned char* src, unsigned char* dst, int width, int height,
                                   Size4_<float> line, unsigned char c0, unsigned char c1, unsigned char c2) {
    drawLine(src, dst, width, height, 4, line, c0, c1, c2);
}

void CudaFunctions::draw_edge_8uc1(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                                   int width, int height) {
    launch2d(draw_edge_kernel, width, height, image, edges, dst, width, height, 1);
}
void CudaFunctions::draw_edge_8uc3(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                                   int width, int height) {
    launch2d(draw_edge_kernel, width, height, image, edges, dst, width, height, 3);
}
void CudaFunctions::draw_edge_8uc4(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                                   int width, int height) {
    launch2d(draw_edge_kernel, width, height, image, edges, dst, width, height, 4);
}

// --- holes -------------------------------------------------------------------------------------

void CudaFunctions::getHoles_8uc1(const unsigned char* src, unsigned char* holes, int width, int height,
                                  unsigned char threshold) {
    launch2d(get_hole_kernel<unsigned char>, width, height, src, holes, width, height, threshold);
}
void CudaFunctions::getHoles_32fc1(const float* src, unsigned char* holes, int width, int height, float threshold) {
    launch2d(get_hole_kernel<float>, width, height, src, holes, width, height, threshold);
}
void CudaFunctions::addHoles_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                  const unsigned char* holes) {
    launch2d(add_hole_kernel<unsigned char>, width, height, src, dst, width, height, 1, holes);
}
void CudaFunctions::addHoles_8uc3(const unsigned char* src, unsigned char* dst, int width, int height,
                                  const unsigned char* holes) {
    launch2d(add_hole_kernel<unsigned char>, width, height, src, dst, width, height, 3, holes);
}
void CudaFunctions::addHoles_32fc1(const float* src, float* dst, int width, int height, const unsigned char* holes) {
    launch2d(add_hole_kernel<float>, width, height, src, dst, width, height, 1, holes);
}
void CudaFunctions::resizeHoles(const unsigned char* src, unsigned char* dst, int width, int height,
                                unsigned int scale) {
    const long long dstWidth = static_cast<long long>(width) * scale;
    const long long dstHeight = static_cast<long long>(height) * scale;
    if (dstWidth > INT_MAX || dstHeight > INT_MAX) return;
    if (resize_8uc1(src, dst, width, height, int(dstWidth), int(dstHeight), NPPI_INTER_LINEAR) != NPP_SUCCESS) return;
    launch2d(check_hole_after_resize_kernel, int(dstWidth), int(dstHeight), dst, int(dstWidth), int(dstHeight));
}

}  // namespace kav
