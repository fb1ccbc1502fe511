// Lossless frame compression: one standard zstd frame per image.
#include <zstd.h>

#include <cstdint>
#include <cstdio>

#include "kav/compress_algorithm.h"

namespace kav {

size_t CompressAlgorithm_ZSTD::compress(const void* src, int width, int height, int channels, int elementSize,
                                        void* dst, size_t capacity, int quality) {
    if (src == nullptr || dst == nullptr || width < 0 || height < 0 || channels < 0 || elementSize < 0) {
        std::fprintf(stderr, "zstd compress: invalid image %d x %d x %d x %d\n", width, height, channels,
                     elementSize);
        return 0;
    }
    // Each factor is below 2^31, so the product of the first two and of the
    // last two fits 64 bits; the full product is checked before it is formed.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    const uint64_t pixelBytes = uint64_t(channels) * uint64_t(elementSize);
    if (pixelBytes != 0 && pixels > SIZE_MAX / pixelBytes) {
        std::fprintf(stderr, "zstd compress: image too large\n");
        return 0;
    }
    const size_t result = ZSTD_compress(dst, capacity, src, size_t(pixels * pixelBytes), quality);
    if (ZSTD_isError(result)) {
        std::fprintf(stderr, "zstd compress failed: %s\n", ZSTD_getErrorName(result));
        return 0;
    }
    return result;
}

size_t CompressAlgorithm_ZSTD::decompress(void* dst, size_t capacity, const void* src, size_t srcSize) {
    if (src == nullptr || (dst == nullptr && capacity != 0)) {
        std::fprintf(stderr, "zstd decompress: invalid buffers\n");
        return 0;
    }
    const size_t result = ZSTD_decompress(dst, capacity, src, srcSize);
    if (ZSTD_isError(result)) {
        std::fprintf(stderr, "zstd decompress failed: %s\n", ZSTD_getErrorName(result));
        return 0;
    }
    return result;
}

}  // namespace kav
