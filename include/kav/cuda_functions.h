// kav::CudaFunctions: the SDK's entry point to the GPU. Static members
// choose and query devices, manage device, managed and page-locked memory,
// move bytes, and run image functions on device images; instances own a
// cuBLAS handle for the matrix helpers.
//
// Common rules of the image functions:
// - Images are device pointers to tightly packed rows (value c of pixel
//   (x, y) at (y x width + x) x channels + c); names end in the element
//   type and channel count (8u, 16u, 32s, 32f; c1, c3, c4), two groups name
//   input and output, `_self_` marks in-place members.
// - Members that wrap one NPP call return its NppStatus; members that run an
//   own kernel return nothing and launch blocks of 32 x 32 threads over the
//   image on the default stream without waiting (an empty image launches
//   nothing).
// - Work runs on the default stream in call order; the synchronous copies
//   and the reductions return finished results.
// - Float-to-byte stores that the member describes as "truncated" keep the
//   low 8 bits of the value truncated toward zero into an unsigned 32-bit
//   integer, as the device converts: NaN and negative values give 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kav/export.h"
#include "kav/types.h"
#include "nppdefs.h"

namespace kav {

struct CudaFunctionsVars;

class KAV_EXPORT CudaFunctions {
public:
    // ---------------------------------------------------------------------
    // Device and memory services. A bool result is true when the CUDA call
    // succeeded. Argument order: source, destination, byte count.
    // createDeviceBuffer, createUnifiedBuffer, releaseBuffer, copy and
    // copyAsync print "GPUassert: <error text> <source file> <line>" on
    // standard error when they fail; the others fail silently.
    // ---------------------------------------------------------------------
    static bool deviceReset();
    static bool deviceSynchronize();
    static bool setDevice(int device);
    // Current device, -1 when it cannot be read.
    static int getDevice();

    static bool createDeviceBuffer(void** p, size_t bytes);
    // Managed memory attached globally (host and device may use it).
    static bool createUnifiedBuffer(void** p, size_t bytes);
    // Frees device or managed memory.
    static bool releaseBuffer(void* p);

    // Makes sure the current device may map page-locked host memory: true
    // when the device can and the mapping flag is (or has now been) set.
    static bool allowHostMapBuffer();
    // Page-locked host memory, not mapped.
    static bool createHostMapBuffer(void** p, size_t bytes);
    // Mapped page-locked host memory and its device address; the result is
    // that of the device-address query (not made when allocation failed).
    static bool createHostMapBuffer(void** hostPtr, void** devicePtr, size_t bytes);
    static bool releaseHostMapBuffer(void* p);
    static bool registerHostMapBuffer(void* p, size_t bytes);
    static bool registerHostMapBuffer(void* p, void** devicePtr, size_t bytes);
    static bool unregisterHostMapBuffer(void* p);

    static bool upload(const void* hostSrc, void* deviceDst, size_t bytes);
    static bool uploadAsync(const void* hostSrc, void* deviceDst, size_t bytes);
    static bool download(const void* deviceSrc, void* hostDst, size_t bytes);
    static bool downloadAsync(const void* deviceSrc, void* hostDst, size_t bytes);
    static bool copy(const void* src, void* dst, size_t bytes);
    static bool copyAsync(const void* src, void* dst, size_t bytes);
    // Every byte set to the low 8 bits of value.
    static bool clean(void* p, size_t bytes, int value);
    // Prefetches managed memory to a device, on the default stream.
    static bool prefetchAsync(void* p, size_t bytes, int device);

    // Total and free memory of the current device; -1 when the query fails.
    static int64_t getTotalMemory();
    static int64_t getFreeMemory();

    // Device enumerations, indexed by CUDA device index. When the device
    // count cannot be read they print "cudaGetDeviceCount returned <code>"
    // and the error text on standard output and return an empty list. The
    // caller's current device is current again when they return.
    static std::vector<std::string> getSupportedDevicesNames();
    // Multiprocessors x cores per multiprocessor of the compute capability
    // (64 with a "MapSMtoCores ... is undefined" line for capabilities the
    // table does not know).
    static std::vector<int> getSupportedDevicesCUDACores();
    // The first device with the most cores; -1 without devices.
    static int getMostCUDACoresDeviceIndex();

    // ---------------------------------------------------------------------
    // Per-pixel arithmetic with a constant (NPP). Integer members take NPP's
    // scale factor: the exact result times 2^-scale, rounded to nearest and
    // saturated. Integer division by 0 is refused (NPP_DIVIDE_BY_ZERO_ERROR).
    // ---------------------------------------------------------------------
    static NppStatus add_8uc1(const unsigned char* src, unsigned char* dst, unsigned char value, int width,
                              int height, int scale);
    static NppStatus add_self_8uc1(unsigned char* data, unsigned char value, int width, int height, int scale);
    static NppStatus add_16uc1(const unsigned short* src, unsigned short* dst, unsigned short value, int width,
                               int height, int scale);
    static NppStatus add_self_16uc1(unsigned short* data, unsigned short value, int width, int height, int scale);
    static NppStatus add_32fc1(const float* src, float* dst, float value, int width, int height);
    static NppStatus add_self_32fc1(float* data, float value, int width, int height);

    static NppStatus sub_8uc1(const unsigned char* src, unsigned char* dst, unsigned char value, int width,
                              int height, int scale);
    static NppStatus sub_self_8uc1(unsigned char* data, unsigned char value, int width, int height, int scale);
    static NppStatus sub_16uc1(const unsigned short* src, unsigned short* dst, unsigned short value, int width,
                               int height, int scale);
    static NppStatus sub_self_16uc1(unsigned short* data, unsigned short value, int width, int height, int scale);
    static NppStatus sub_32fc1(const float* src, float* dst, float value, int width, int height);
    static NppStatus sub_self_32fc1(float* data, float value, int width, int height);

    static NppStatus multiple_8uc1(const unsigned char* src, unsigned char* dst, unsigned char value, int width,
                                   int height, int scale);
    static NppStatus multiple_self_8uc1(unsigned char* data, unsigned char value, int width, int height, int scale);
    static NppStatus multiple_16uc1(const unsigned short* src, unsigned short* dst, unsigned short value, int width,
                                    int height, int scale);
    static NppStatus multiple_self_16uc1(unsigned short* data, unsigned short value, int width, int height,
                                         int scale);
    static NppStatus multiple_32fc1(const float* src, float* dst, float value, int width, int height);
    static NppStatus multiple_self_32fc1(float* data, float value, int width, int height);

    static NppStatus divide_8uc1(const unsigned char* src, unsigned char* dst, unsigned char value, int width,
                                 int height, int scale);
    static NppStatus divide_self_8uc1(unsigned char* data, unsigned char value, int width, int height, int scale);
    static NppStatus divide_16uc1(const unsigned short* src, unsigned short* dst, unsigned short value, int width,
                                  int height, int scale);
    static NppStatus divide_self_16uc1(unsigned short* data, unsigned short value, int width, int height,
                                       int scale);
    static NppStatus divide_32fc1(const float* src, float* dst, float value, int width, int height);
    static NppStatus divide_self_32fc1(float* data, float value, int width, int height);

    // Natural logarithm (NPP); ln 0 saturates to 0 in the integer forms.
    static NppStatus ln_8uc1(const unsigned char* src, unsigned char* dst, int width, int height, int scale);
    static NppStatus ln_self_8uc1(unsigned char* data, int width, int height, int scale);
    static NppStatus ln_16uc1(const unsigned short* src, unsigned short* dst, int width, int height, int scale);
    static NppStatus ln_self_16uc1(unsigned short* data, int width, int height, int scale);
    static NppStatus ln_32fc1(const float* src, float* dst, int width, int height);
    static NppStatus ln_self_32fc1(float* data, int width, int height);

    // Products of two images: the low 8 bits of a x b; the float product.
    static void multiple_8uc1(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width,
                              int height);
    static void multiple_32fc1(const float* a, const float* b, float* dst, int width, int height);
    // src x factor in single precision, values above 255 set to 255, then
    // truncated (negative products give 0).
    static void multiple_8uc1(const unsigned char* src, unsigned char* dst, float factor, int width, int height);

    // Byte-wise AND and NOT over width x height bytes (NPP).
    static NppStatus bitwise_and_8uc1(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width,
                                      int height);
    static NppStatus bitwise_not_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);
    // 255 - v.
    static void inverse_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);

    // A pixel that compares true against the threshold becomes the
    // threshold; comparison is NPP's NppCmpOp, 0 (less) or 4 (greater).
    static NppStatus threshold_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                    unsigned char threshold, int comparison);
    static NppStatus threshold_32fc1(const float* src, float* dst, int width, int height, float threshold,
                                     int comparison);

    // Conversions (NPP): float to integer rounded to nearest with ties away
    // from zero and saturated (NaN gives 0); 16 to 8 bits saturated.
    static NppStatus convert_32fc1_8uc1(const float* src, unsigned char* dst, int width, int height);
    static NppStatus convert_32fc1_16uc1(const float* src, unsigned short* dst, int width, int height);
    static NppStatus convert_16uc1_8uc1(const unsigned short* src, unsigned char* dst, int width, int height);
    static NppStatus convert_8uc1_32fc1(const unsigned char* src, float* dst, int width, int height);

    // Range normalisation: v < min gives outMin, v > max gives outMax, any
    // other value outMin + (v - min) x (outMax - outMin) / (max - min)
    // (single precision; truncated for 8-bit outputs, where NaN gives 0).
    // An empty input range (max equal to min) maps the value min to 0, and
    // an empty output range (outMax equal to outMin) maps every value in
    // range to outMin.
    static void normalize_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                               unsigned char min, unsigned char max, unsigned char outMin, unsigned char outMax);
    static void normalize_32sc1_8uc1(const int* src, unsigned char* dst, int width, int height, int min, int max,
                                     unsigned char outMin, unsigned char outMax);
    static void normalize_32fc1_8uc1(const float* src, unsigned char* dst, int width, int height, float min,
                                     float max, unsigned char outMin, unsigned char outMax);
    static void normalize_32fc1(const float* src, float* dst, int width, int height, float min, float max,
                                float outMin, float outMax);

    // ---------------------------------------------------------------------
    // Reductions (NPP). Each needs a device scratch buffer of the size its
    // buffer-size member returns (0 when the size cannot be computed). The
    // result is returned finished; when the run fails (scratch allocation,
    // NPP status or copy) the result is 0.
    // ---------------------------------------------------------------------
    static int getMinValueBufferSize_8uc1(int width, int height);
    static int getMinValueBufferSize_32fc1(int width, int height);
    static unsigned char minValue_8uc1(const unsigned char* src, int width, int height, void* buffer);
    // NaN values are ignored.
    static float minValue_32fc1(const float* src, int width, int height, void* buffer);
    static int getMaxValueBufferSize_8uc1(int width, int height);
    static int getMaxValueBufferSize_32fc1(int width, int height);
    static unsigned char maxValue_8uc1(const unsigned char* src, int width, int height, void* buffer);
    static float maxValue_32fc1(const float* src, int width, int height, void* buffer);
    static int getMinMaxValueBufferSize_32sc1(int width, int height);
    // Both results are 0 when the run fails.
    static void minMaxValue_32sc1(const int* src, int width, int height, int* min, int* max, void* buffer);
    static int getSumBufferSize_8uc1(int width, int height);
    static double sum_8uc1(const unsigned char* src, int width, int height, void* buffer);
    // bins classes of equal width from lower to upper (bins + 1 levels): v
    // counts in class k when level k <= v < level k + 1, with level k =
    // lower + k x (upper - lower) / bins in integer arithmetic. histogram is
    // a device array of bins 32-bit counts (typed as bytes); it is
    // overwritten.
    static int getHistogramEvenBufferSize_8uc1(int width, int height, int bins);
    static NppStatus histogramEven_8uc1(const unsigned char* src, unsigned char* histogram, int width, int height,
                                        int bins, int lower, int upper, void* buffer);

    // ---------------------------------------------------------------------
    // Colour conversion and channels. Layout names give the byte order of a
    // pixel in memory (bgr: blue, green, red).
    // ---------------------------------------------------------------------
    // Grey with the weights 0.299 red, 0.587 green, 0.114 blue (NPP; rounded
    // to nearest).
    static NppStatus bgr2gray_8uc3_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);
    static NppStatus rgb2gray_8uc3_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);
    static NppStatus bgra2gray_8uc4_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);
    static NppStatus rgba2gray_8uc4_8uc1(const unsigned char* src, unsigned char* dst, int width, int height);
    // (g, g, g) and (g, g, g, 255).
    static void gray2gray_8uc1_8uc3(const unsigned char* src, unsigned char* dst, int width, int height);
    static void gray2gray_8uc1_8uc4(const unsigned char* src, unsigned char* dst, int width, int height);
    // (s2, s1, s0, 255) and (s2, s1, s0).
    static void bgr2rgba_8uc3_8uc4(const unsigned char* src, unsigned char* dst, int width, int height);
    static void rgba2bgr_8uc4_8uc3(const unsigned char* src, unsigned char* dst, int width, int height);
    // Destination channel i = source channel order[i] (NPP); order is a host
    // array of 3 or 4 ints.
    static NppStatus swapChannels_8uc3(const unsigned char* src, unsigned char* dst, int width, int height,
                                       const int* order);
    static NppStatus swapChannels_8uc4(const unsigned char* src, unsigned char* dst, int width, int height,
                                       const int* order);
    // Copies the srcChannels channels of each pixel and fills channels
    // srcChannels .. dstChannels - 1 with value; does nothing at all when
    // dstChannels <= srcChannels.
    static void addChannel_8u(const unsigned char* src, unsigned char* dst, int width, int height, int srcChannels,
                              int dstChannels, unsigned char value);
    static void addChannel_32f(const float* src, float* dst, int width, int height, int srcChannels,
                               int dstChannels, float value);
    // dst[i] = src[i x channels + index].
    static void getChannel_8u(const unsigned char* src, unsigned char* dst, int width, int height, int channels,
                              int index);
    static void getChannel_32f(const float* src, float* dst, int width, int height, int channels, int index);
    // Joins the channels1 channels of src1 and the channels2 of src2 into
    // pixels of channels1 + channels2 channels.
    static void addChannel_8u(const unsigned char* src1, const unsigned char* src2, unsigned char* dst, int width,
                              int height, int channels1, int channels2);
    static void addChannel_32f(const float* src1, const float* src2, float* dst, int width, int height,
                               int channels1, int channels2);

    // ---------------------------------------------------------------------
    // Point-cloud packing. A packed pixel is x, y, z and a fourth float
    // whose four bytes hold the colour in the order the layout names
    // (xyzbgra: blue, green, red, alpha), alpha 0. A point whose z is
    // infinite or NaN gets +infinity as fourth float and its colour is not
    // read. xyz has 3 floats a pixel; colour 1, 3 or 4 bytes.
    // ---------------------------------------------------------------------
#define KAV_CUDA_PACKER(COLOUR, LAYOUT)                                                                     \
    static void addChannel_xyz_##COLOUR##_##LAYOUT(const float* xyz, const unsigned char* colour, float* dst, \
                                                   int width, int height);
#define KAV_CUDA_PACKERS(LAYOUT) \
    KAV_CUDA_PACKER(gray, LAYOUT) \
    KAV_CUDA_PACKER(bgr, LAYOUT)  \
    KAV_CUDA_PACKER(bgra, LAYOUT) \
    KAV_CUDA_PACKER(rgb, LAYOUT)  \
    KAV_CUDA_PACKER(rgba, LAYOUT)
    KAV_CUDA_PACKERS(xyzargb)
    KAV_CUDA_PACKERS(xyzrgba)
    KAV_CUDA_PACKERS(xyzabgr)
    KAV_CUDA_PACKERS(xyzbgra)
#undef KAV_CUDA_PACKERS
#undef KAV_CUDA_PACKER

    // Unpacking into xyz (3 floats a pixel) and colour in the order the
    // output name gives (alpha last for bgra/rgba). No validity test: the
    // colour bytes of an invalid point are those of +infinity.
#define KAV_CUDA_UNPACKER(LAYOUT, COLOUR)                                                                      \
    static void getChannel_##LAYOUT##_xyz_##COLOUR(const float* packed, float* xyz, unsigned char* colour, \
                                                   int width, int height);
#define KAV_CUDA_UNPACKERS(LAYOUT)   \
    KAV_CUDA_UNPACKER(LAYOUT, bgr)   \
    KAV_CUDA_UNPACKER(LAYOUT, bgra)  \
    KAV_CUDA_UNPACKER(LAYOUT, rgb)   \
    KAV_CUDA_UNPACKER(LAYOUT, rgba)
    KAV_CUDA_UNPACKERS(xyzargb)
    KAV_CUDA_UNPACKERS(xyzrgba)
    KAV_CUDA_UNPACKERS(xyzabgr)
    KAV_CUDA_UNPACKERS(xyzbgra)
#undef KAV_CUDA_UNPACKERS
#undef KAV_CUDA_UNPACKER

    // Copies the finite values of the count floats of src, in order, to the
    // front of dst and returns how many; dst beyond them is not written.
    static int remove_infinity_32f(const float* src, float* dst, int count);

    // ---------------------------------------------------------------------
    // Display composition.
    // ---------------------------------------------------------------------
    // Red-cyan anaglyphs: output byte 0 from the left eye, bytes 1 and 2
    // from the right eye, alpha 255 for 4-channel outputs.
#define KAV_CUDA_ANAGLYPH(IN, OUT)                                                                          \
    static void createAnaglyph_##IN##_##OUT##_8u(const unsigned char* left, const unsigned char* right, \
                                                 unsigned char* dst, int width, int height);
#define KAV_CUDA_ANAGLYPHS(IN)    \
    KAV_CUDA_ANAGLYPH(IN, rgb)    \
    KAV_CUDA_ANAGLYPH(IN, bgr)    \
    KAV_CUDA_ANAGLYPH(IN, rgba)   \
    KAV_CUDA_ANAGLYPH(IN, bgra)
    KAV_CUDA_ANAGLYPHS(rgb)
    KAV_CUDA_ANAGLYPHS(bgr)
    KAV_CUDA_ANAGLYPHS(rgba)
    KAV_CUDA_ANAGLYPHS(bgra)
    // Grey eyes: (left, 0, right) and alpha 255 for rgba (red-blue).
    KAV_CUDA_ANAGLYPH(gray, rgb)
    KAV_CUDA_ANAGLYPH(gray, rgba)
#undef KAV_CUDA_ANAGLYPHS
#undef KAV_CUDA_ANAGLYPH

    // src1 over src2 with constant alphas (NPP, every byte alike).
    static NppStatus alphaCompC_8uc1(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                     int width, int height, unsigned char alpha1, unsigned char alpha2);
    static NppStatus alphaCompC_8uc3(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                     int width, int height, unsigned char alpha1, unsigned char alpha2);
    static NppStatus alphaCompC_8uc4(const unsigned char* src1, const unsigned char* src2, unsigned char* dst,
                                     int width, int height, unsigned char alpha1, unsigned char alpha2);

    // Copies src, tinting one channel by the mask M of the pixel: channel
    // becomes src + M x strength (invert: src + 255 - M x strength), clamped
    // to 0..255 and truncated.
    static void color_overlay_8uc3_8uc3(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                        int width, int height, int channel, float strength, bool invert);
    static void color_overlay_8uc4_8uc4(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                        int width, int height, int channel, float strength, bool invert);
    // Pixels whose key (the mask byte, or 255 minus it with invert) is above
    // threshold become (c0, c1, c2) (alpha 255 for 4 channels); the others
    // are copied.
    static void chroma_key_8uc3_8uc3(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                     int width, int height, unsigned char threshold, unsigned char c0,
                                     unsigned char c1, unsigned char c2, bool invert);
    static void chroma_key_8uc4_8uc4(const unsigned char* src, const unsigned char* mask, unsigned char* dst,
                                     int width, int height, unsigned char threshold, unsigned char c0,
                                     unsigned char c1, unsigned char c2, bool invert);
    // Key = first byte of the src1 pixel. Above threshold: src1 x factor1
    // (in place, dst == src1: left unchanged); otherwise src2 x factor2; each
    // product truncated.
    static void chroma_key_add_8uc3_8uc3_8uc3(const unsigned char* src1, const unsigned char* src2,
                                              unsigned char* dst, int width, int height, unsigned char threshold,
                                              float factor1, float factor2);
    static void chroma_key_add_8uc4_8uc4_8uc4(const unsigned char* src1, const unsigned char* src2,
                                              unsigned char* dst, int width, int height, unsigned char threshold,
                                              float factor1, float factor2);
    // Four-channel image with alpha 255 where the disparity is above 0 and 0
    // elsewhere (NaN included); a grey image gives (g, g, g).
    static void image_disparity_alpha_8uc1_8uc4(const unsigned char* image, const unsigned char* disparity,
                                                unsigned char* dst, int width, int height);
    static void image_disparity_alpha_8uc1_8uc4(const unsigned char* image, const float* disparity,
                                                unsigned char* dst, int width, int height);
    static void image_disparity_alpha_8uc3_8uc4(const unsigned char* image, const unsigned char* disparity,
                                                unsigned char* dst, int width, int height);
    static void image_disparity_alpha_8uc3_8uc4(const unsigned char* image, const float* disparity,
                                                unsigned char* dst, int width, int height);
    static void image_disparity_alpha_8uc4_8uc4(const unsigned char* image, const unsigned char* disparity,
                                                unsigned char* dst, int width, int height);
    static void image_disparity_alpha_8uc4_8uc4(const unsigned char* image, const float* disparity,
                                                unsigned char* dst, int width, int height);
    // a and b (width x height, 3 channels) each hold two views side by
    // side; dst (2 width x height) gets the strips left of a, left of b,
    // right of a, right of b. For 4 output channels the fourth byte is not
    // written.
    static void glassless_3d_8uc3_8uc3_4x(const unsigned char* a, const unsigned char* b, unsigned char* dst,
                                          int width, int height);
    static void glassless_3d_8uc3_8uc4_4x(const unsigned char* a, const unsigned char* b, unsigned char* dst,
                                          int width, int height);
    // Copies src into dst (when they differ), then draws one pixel per
    // column of the line (dx, dy, x0, y0) in colour (c0, c1, c2): row =
    // trunc((dy / dx) x (x - x0) + y0 + 0.5). Vertical lines (dx 0) are not
    // drawn; the fourth byte of 4-channel images is not written.
    static void draw_line_8uc3(const unsigned char* src, unsigned char* dst, int width, int height,
                               Size4_<float> line, unsigned char c0, unsigned char c1, unsigned char c2);
    static void draw_line_8uc4(const unsigned char* src, unsigned char* dst, int width, int height,
                               Size4_<float> line, unsigned char c0, unsigned char c1, unsigned char c2);
    // Edge bytes of exactly 255 paint the pixel white; other pixels copy the
    // image (the fourth byte of 4-channel images is not written).
    static void draw_edge_8uc1(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                               int width, int height);
    static void draw_edge_8uc3(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                               int width, int height);
    static void draw_edge_8uc4(const unsigned char* image, const unsigned char* edges, unsigned char* dst,
                               int width, int height);
    // holes = 0 where src > threshold (NaN included), 255 elsewhere.
    static void getHoles_8uc1(const unsigned char* src, unsigned char* holes, int width, int height,
                              unsigned char threshold);
    static void getHoles_32fc1(const float* src, unsigned char* holes, int width, int height, float threshold);
    // Copies src, setting every channel of a pixel whose hole byte is 255 to 0.
    static void addHoles_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                              const unsigned char* holes);
    static void addHoles_8uc3(const unsigned char* src, unsigned char* dst, int width, int height,
                              const unsigned char* holes);
    static void addHoles_32fc1(const float* src, float* dst, int width, int height, const unsigned char* holes);
    // Enlarges a width x height hole mask by scale into dst ((width x scale)
    // x (height x scale) bytes): resize_8uc1 with linear interpolation, then
    // every non-zero byte becomes 255, so any pixel a hole touches stays a
    // hole. A scale of 0, or a result too large for int sizes, writes nothing.
    static void resizeHoles(const unsigned char* src, unsigned char* dst, int width, int height,
                            unsigned int scale);

    // ---------------------------------------------------------------------
    // Filters and morphology (NPP). Border filters repeat the edge pixels
    // outside the image. Source and destination may be the same buffer: the
    // filter then reads a copy of the source (NPP_MEMORY_ALLOCATION_ERR when
    // the copy cannot be made).
    // ---------------------------------------------------------------------
    // Convolution with a kernelWidth x kernelHeight device kernel (applied
    // flipped, as NPP does), anchor ((kernelWidth - 1) / 2,
    // (kernelHeight - 1) / 2); the 8-bit form divides by 1.
    static NppStatus filter_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                 int kernelWidth, int kernelHeight, const int* kernel);
    static NppStatus filter_32fc1(const float* src, float* dst, int width, int height, int kernelWidth,
                                  int kernelHeight, const float* kernel);
    // Gauss with the mask (kernelWidth x kernelHeight) 1x3, 1x5, 3x1, 5x1
    // or n x n for odd n from 3 to 15; any other size prints "do not support
    // this kernel size: <w>, <h>" on standard error and filters with 15x15.
    static NppStatus gaussFilter_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                      int kernelWidth, int kernelHeight);
    static NppStatus gaussFilter_32fc1(const float* src, float* dst, int width, int height, int kernelWidth,
                                       int kernelHeight);
    // Bilateral Gauss over (2 radius + 1)^2 neighbours, one pixel apart.
    static NppStatus bilateralGaussFilter_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                               int radius, float valueSquareSigma, float positionSquareSigma);
    static NppStatus bilateralGaussFilter_32fc1(const float* src, float* dst, int width, int height, int radius,
                                                float valueSquareSigma, float positionSquareSigma);
    // Median of kernelSize x kernelSize on the interior: the destination's
    // outer r = (kernelSize - 1) / 2 rows and columns at the top and left
    // and kernelSize - 1 - r at the bottom and right are not written. The
    // buffer is a device scratch buffer of the size the buffer-size member
    // returns (0 when it cannot be computed).
#define KAV_CUDA_MEDIAN(T, NAME)                                                                             \
    static int getMedianFilterBufferSize_##NAME(int width, int height, int kernelSize);                      \
    static NppStatus medianFilter_##NAME(const T* src, T* dst, int width, int height, int kernelSize,        \
                                         void* buffer);
    KAV_CUDA_MEDIAN(unsigned char, 8uc1)
    KAV_CUDA_MEDIAN(unsigned char, 8uc3)
    KAV_CUDA_MEDIAN(unsigned char, 8uc4)
    KAV_CUDA_MEDIAN(unsigned short, 16uc1)
    KAV_CUDA_MEDIAN(unsigned short, 16uc3)
    KAV_CUDA_MEDIAN(unsigned short, 16uc4)
    KAV_CUDA_MEDIAN(float, 32fc1)
    KAV_CUDA_MEDIAN(float, 32fc3)
    KAV_CUDA_MEDIAN(float, 32fc4)
#undef KAV_CUDA_MEDIAN
    // 3 x 3 maximum and minimum on the interior: the one-pixel frame of the
    // destination is not written.
#define KAV_CUDA_MORPH(T, NAME)                                                                      \
    static NppStatus dilate3x3_##NAME(const T* src, T* dst, int width, int height); \
    static NppStatus erode3x3_##NAME(const T* src, T* dst, int width, int height);
    KAV_CUDA_MORPH(unsigned char, 8uc1)
    KAV_CUDA_MORPH(unsigned char, 8uc3)
    KAV_CUDA_MORPH(unsigned char, 8uc4)
    KAV_CUDA_MORPH(float, 32fc1)
    KAV_CUDA_MORPH(float, 32fc3)
    KAV_CUDA_MORPH(float, 32fc4)
#undef KAV_CUDA_MORPH
    // Canny edges (255) with the Scharr gradient, the L2 norm and
    // hysteresis between lowThreshold and highThreshold (16-bit values).
    static int getCannyBufferSize_8uc1(int width, int height);
    static NppStatus canny_8uc1(const unsigned char* src, unsigned char* dst, int width, int height,
                                int lowThreshold, int highThreshold, void* buffer);

    // ---------------------------------------------------------------------
    // Geometry. interpolation is NPP's code (1 nearest, 2 linear; the other
    // codes are refused with NPP_INTERPOLATION_ERROR); axis is NPP's
    // NppiAxis (0 upside down, 1 left-right, 2 both). Destination pixels
    // whose source position lies off the source are not written.
    // Coefficients are host arrays mapping source to destination.
    // ---------------------------------------------------------------------
    // Resize of the whole image with the factors dstWidth / srcWidth and
    // dstHeight / srcHeight (pixel centres lined up).
#define KAV_CUDA_RESIZE(T, NAME)                                                                              \
    static NppStatus resize_##NAME(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight, \
                                   int interpolation);
    KAV_CUDA_RESIZE(unsigned char, 8uc1)
    KAV_CUDA_RESIZE(unsigned char, 8uc3)
    KAV_CUDA_RESIZE(unsigned char, 8uc4)
    KAV_CUDA_RESIZE(unsigned short, 16uc1)
    KAV_CUDA_RESIZE(unsigned short, 16uc3)
    KAV_CUDA_RESIZE(unsigned short, 16uc4)
    KAV_CUDA_RESIZE(float, 32fc1)
    KAV_CUDA_RESIZE(float, 32fc3)
    KAV_CUDA_RESIZE(float, 32fc4)
#undef KAV_CUDA_RESIZE
    // dst(x, y) = src at (mapX(x, y), mapY(x, y)), absolute source
    // coordinates; maps of width x height floats.
    static NppStatus remap_8uc1(const unsigned char* src, unsigned char* dst, const float* mapX, const float* mapY,
                                int width, int height, int interpolation);
    static NppStatus remap_8uc3(const unsigned char* src, unsigned char* dst, const float* mapX, const float* mapY,
                                int width, int height, int interpolation);
    static NppStatus remap_8uc4(const unsigned char* src, unsigned char* dst, const float* mapX, const float* mapY,
                                int width, int height, int interpolation);
    // Rotation by angle (radians) about (centerX, centerY) with uniform
    // scale, then a shift: (a, b, (1 - a) cx - b cy + sx; -b, a,
    // b cx + (1 - a) cy + sy) with a = scale cos(angle), b = scale sin(angle).
    static void getAffineTransformCoefficients(double coeffs[2][3], double centerX, double centerY, double angle,
                                               double scale, double shiftX, double shiftY);
#define KAV_CUDA_WARP(T, NAME)                                                                                    \
    static NppStatus warpAffine_##NAME(const T* src, T* dst, const double coeffs[2][3], int width, int height,   \
                                       int interpolation);                                                       \
    static NppStatus warpAffine_##NAME(const T* src, T* dst, const double coeffs[2][3], int srcWidth,            \
                                       int srcHeight, int dstWidth, int dstHeight, int interpolation);           \
    static NppStatus mirror_##NAME(const T* src, T* dst, int width, int height, int axis);                      \
    static NppStatus mirror_self_##NAME(T* data, int width, int height, int axis);                              \
    static void getPart_##NAME(const T* src, T* dst, int srcWidth, int srcHeight, int x, int y, int width,       \
                               int height);
    KAV_CUDA_WARP(unsigned char, 8uc1)
    KAV_CUDA_WARP(unsigned char, 8uc3)
    KAV_CUDA_WARP(unsigned char, 8uc4)
    KAV_CUDA_WARP(float, 32fc1)
    KAV_CUDA_WARP(float, 32fc3)
    KAV_CUDA_WARP(float, 32fc4)
#undef KAV_CUDA_WARP
    static NppStatus warpPerspective_8uc1(const unsigned char* src, unsigned char* dst, const double coeffs[3][3],
                                          int width, int height, int interpolation);
    static NppStatus warpPerspective_8uc3(const unsigned char* src, unsigned char* dst, const double coeffs[3][3],
                                          int width, int height, int interpolation);
    static NppStatus warpPerspective_8uc4(const unsigned char* src, unsigned char* dst, const double coeffs[3][3],
                                          int width, int height, int interpolation);
    // getPart_* (above) copies the width x height rectangle at (x, y) of the
    // source into a packed width x height destination; destination pixels
    // beyond the source's right or bottom edge are not written (x, y >= 0).
    // split_*: the left and right halves of a side-by-side image of width
    // (even) x height into two width / 2 x height images; combine_*: two
    // width x height images side by side into 2 width x height.
    static void split_8uc1(const unsigned char* src, unsigned char* left, unsigned char* right, int width,
                           int height);
    static void split_8uc3(const unsigned char* src, unsigned char* left, unsigned char* right, int width,
                           int height);
    static void split_8uc4(const unsigned char* src, unsigned char* left, unsigned char* right, int width,
                           int height);
    static void combine_8uc1(const unsigned char* left, const unsigned char* right, unsigned char* dst, int width,
                             int height);
    static void combine_8uc3(const unsigned char* left, const unsigned char* right, unsigned char* dst, int width,
                             int height);
    static void combine_8uc4(const unsigned char* left, const unsigned char* right, unsigned char* dst, int width,
                             int height);

    // ---------------------------------------------------------------------
    // Matrix helpers on cuBLAS (instance members). Matrices are row-major
    // device arrays of float; scalars are host values. Each computing member
    // keeps the cuBLAS status of its last call and returns true when it is
    // 0. They need init() first.
    // ---------------------------------------------------------------------
    CudaFunctions();
    ~CudaFunctions();
    CudaFunctions(const CudaFunctions&) = delete;
    CudaFunctions& operator=(const CudaFunctions&) = delete;

    bool init();
    bool uninit();
    // dst (cols x rows) = src (rows x cols) transposed.
    bool transpose_32f(const float* src, float* dst, int rows, int cols);
    // dst = alpha x a + beta x b.
    bool add_32f(const float* a, const float* b, float* dst, int rows, int cols, float alpha, float beta);
    // dst (rowsA x colsB) = alpha x a x b + beta x dst.
    bool multiplication_32f(const float* a, const float* b, float* dst, int rowsA, int colsA, int colsB,
                            float alpha, float beta);
    // Batched inverse of n x n matrices: matrices and inverses are device
    // arrays of batch device pointers; the inputs are overwritten by their
    // LU factors. pivots (n x batch ints) and info (batch ints) are device
    // arrays left for the caller. As with cuBLAS, info is non-zero only when
    // the elimination meets an exactly zero pivot: a matrix that is singular
    // only in exact arithmetic may leave a tiny pivot and report 0.
    bool inverse_32f(const float** matrices, float** inverses, int n, int* pivots, int* info, int batch);

private:
    CudaFunctionsVars* vars;
};

}  // namespace kav
