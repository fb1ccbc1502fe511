// Packing a colour image into the fourth float of an XYZ point cloud and
// unpacking it again.
#include <math.h>

#include "kav/cuda_functions.h"
#include "kav/gpu/image_launch.cuh"

namespace kav {

using gpu::launch2d;
using gpu::linearIndex;
using gpu::pixelIndex;

namespace {

// Byte order of the fourth float, and of the colour images.
enum class Layout { xyzargb, xyzrgba, xyzabgr, xyzbgra };
enum class Colour { gray, bgr, bgra, rgb, rgba };

constexpr bool alphaFirst(Layout l) { return l == Layout::xyzargb || l == Layout::xyzabgr; }
constexpr bool layoutIsRgb(Layout l) { return l == Layout::xyzargb || l == Layout::xyzrgba; }
constexpr bool colourIsRgb(Colour c) { return c == Colour::rgb || c == Colour::rgba; }
constexpr int channelsOf(Colour c) {
    return c == Colour::gray ? 1 : (c == Colour::bgr || c == Colour::rgb) ? 3 : 4;
}
// The colour bytes are reversed when the image's order is not the layout's.
constexpr bool swapFor(Colour c, Layout l) { return c != Colour::gray && colourIsRgb(c) != layoutIsRgb(l); }

__global__ void addChannel_xyz_color_kernel(const float* xyz, const unsigned char* colour, float* dst, int width,
                                            int height, int channels, bool alphaFirst, bool swap) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    float* d = dst + 4 * i;
    d[0] = xyz[3 * i];
    d[1] = xyz[3 * i + 1];
    const float z = xyz[3 * i + 2];
    d[2] = z;
    if (!(fabsf(z) < INFINITY)) {  // infinite or NaN: no point, colour not read
        d[3] = INFINITY;
        return;
    }
    unsigned char c0, c1, c2;
    if (channels == 1) {
        c0 = c1 = c2 = colour[i];
    } else {
        const unsigned char* s = colour + i * channels;
        c0 = swap ? s[2] : s[0];
        c1 = s[1];
        c2 = swap ? s[0] : s[2];
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(d + 3);
    if (alphaFirst) {
        bytes[0] = 0;
        bytes[1] = c0;
        bytes[2] = c1;
        bytes[3] = c2;
    } else {
        bytes[0] = c0;
        bytes[1] = c1;
        bytes[2] = c2;
        bytes[3] = 0;
    }
}

__global__ void getChannel_xyz_color_kernel(const float* packed, float* xyz, unsigned char* colour, int width,
                                            int height, bool alphaFirst, int channels, bool swap) {
    const auto p = pixelIndex();
    if (p.x >= width || p.y >= height) return;
    const size_t i = linearIndex(p.x, p.y, width);
    const float* s = packed + 4 * i;
    xyz[3 * i] = s[0];
    xyz[3 * i + 1] = s[1];
    xyz[3 * i + 2] = s[2];
    if (channels != 3 && channels != 4) return;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s + 3);
    const unsigned char k0 = alphaFirst ? b[1] : b[0];
    const unsigned char k1 = alphaFirst ? b[2] : b[1];
    const unsigned char k2 = alphaFirst ? b[3] : b[2];
    const unsigned char alpha = alphaFirst ? b[0] : b[3];
    unsigned char* d = colour + i * channels;
    d[0] = swap ? k2 : k0;
    d[1] = k1;
    d[2] = swap ? k0 : k2;
    if (channels == 4) d[3] = alpha;
}

void pack(const float* xyz, const unsigned char* colour, float* dst, int width, int height, Colour c, Layout l) {
    launch2d(addChannel_xyz_color_kernel, width, height, xyz, colour, dst, width, height, channelsOf(c),
             alphaFirst(l), swapFor(c, l));
}

void unpack(const float* packed, float* xyz, unsigned char* colour, int width, int height, Layout l, Colour c) {
    launch2d(getChannel_xyz_color_kernel, width, height, packed, xyz, colour, width, height, alphaFirst(l),
             channelsOf(c), swapFor(c, l));
}

}  // namespace

#define KAV_CUDA_PACKER(COLOUR, LAYOUT)                                                                          \
    void CudaFunctions::addChannel_xyz_##COLOUR##_##LAYOUT(const float* xyz, const unsigned char* colour,       \
                                                           float* dst, int width, int height) {                  \
        pack(xyz, colour, dst, width, height, Colour::COLOUR, Layout::LAYOUT);                                   \
    }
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

#define KAV_CUDA_UNPACKER(LAYOUT, COLOUR)                                                                        \
    void CudaFunctions::getChannel_##LAYOUT##_xyz_##COLOUR(const float* packed, float* xyz, unsigned char* colour, \
                                                           int width, int height) {                              \
        unpack(packed, xyz, colour, width, height, Layout::LAYOUT, Colour::COLOUR);                              \
    }
#define KAV_CUDA_UNPACKERS(LAYOUT)  \
    KAV_CUDA_UNPACKER(LAYOUT, bgr)  \
    KAV_CUDA_UNPACKER(LAYOUT, bgra) \
    KAV_CUDA_UNPACKER(LAYOUT, rgb)  \
    KAV_CUDA_UNPACKER(LAYOUT, rgba)
KAV_CUDA_UNPACKERS(xyzargb)
KAV_CUDA_UNPACKERS(xyzrgba)
KAV_CUDA_UNPACKERS(xyzabgr)
KAV_CUDA_UNPACKERS(xyzbgra)
#undef KAV_CUDA_UNPACKERS
#undef KAV_CUDA_UNPACKER

}  // namespace kav
