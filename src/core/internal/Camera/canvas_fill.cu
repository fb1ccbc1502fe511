// Float fill of a device image, one thread per pixel.
#include "Camera/canvas_fill.h"

#include <cuda_runtime.h>

#include "kav/gpu/image_launch.cuh"

namespace kav {
namespace tovi {
namespace camera {

namespace {

__global__ void fill_32f_kernel(float* data, int width, int height, int channels, float value) {
    const gpu::PixelIndex p = gpu::pixelIndex();
    if (p.x >= width || p.y >= height) return;
    float* pixel = data + gpu::linearIndex(p.x, p.y, width) * static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c) pixel[c] = value;
}

}  // namespace

void fillDevice_32f(float* data, int width, int height, int channels, float value) {
    if (data == nullptr || channels <= 0) return;
    gpu::launch2d(fill_32f_kernel, width, height, data, width, height, channels, value);
}

}  // namespace camera
}  // namespace tovi
}  // namespace kav
