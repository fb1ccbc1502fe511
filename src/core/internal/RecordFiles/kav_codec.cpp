// Codec selection, worst-case sizes and frame decoding for .kav recordings.
#include "kav_codec.h"

#include <iostream>

namespace kav {
namespace tovi {
namespace kavfile {

std::unique_ptr<CompressAlgorithmInterface> create_codec(int32_t algorithm) {
    switch (algorithm) {
        case COMPRESS_ALGORITHM_ZSTD:
            return std::make_unique<CompressAlgorithm_ZSTD>();
        case COMPRESS_ALGORITHM_JPEG:
            return std::make_unique<CompressAlgorithm_JPEG>();
        default:
            std::cerr << "no such compress algorithm" << std::endl;
            return nullptr;
    }
}

int32_t resolve_quality(int32_t algorithm, int32_t quality) {
    if (quality != -1) return quality;
    switch (algorithm) {
        case COMPRESS_ALGORITHM_ZSTD:
            return 1;
        case COMPRESS_ALGORITHM_JPEG:
            return 80;
        default:
            std::cerr << "no such compress algorithm" << std::endl;
            return quality;
    }
}

uint64_t frame_bytes(int32_t width, int32_t height, int32_t channels) {
    if (width <= 0 || height <= 0 || channels <= 0) return 0;
    return uint64_t(width) * uint64_t(height) * uint64_t(channels);
}

uint64_t compressed_bound(int32_t algorithm, int32_t width, int32_t height, int32_t channels) {
    const uint64_t raw = frame_bytes(width, height, channels);
    if (raw == 0) return 0;
    if (algorithm == COMPRESS_ALGORITHM_JPEG) {
        // Baseline JPEG with the standard Huffman tables spends at most
        // about 3.3 bytes per sample of the padded image (noise at quality
        // 100 measures below 2); the rest covers markers and tables.
        const uint64_t w = (uint64_t(width) + 15) & ~uint64_t(15);
        const uint64_t h = (uint64_t(height) + 15) & ~uint64_t(15);
        return w * h * uint64_t(channels) * 4 + 65536;
    }
    // zstd's own bound is raw + raw/256 + at most 64 bytes for small inputs.
    return raw + (raw >> 8) + 4096;
}

uint64_t decode_frame(CompressAlgorithmInterface& codec, const KavFileHeader& header, const unsigned char* src,
                      uint64_t srcSize, unsigned char* dst, uint64_t capacity) {
    const uint64_t expected = frame_bytes(header.width, header.height, header.channels);
    const uint64_t decoded = codec.decompress(dst, size_t(capacity), src, size_t(srcSize));
    if (header.compress_algorithm == COMPRESS_ALGORITHM_JPEG && header.channels == 4 &&
        decoded == expected / 4 * 3 && expected <= capacity) {
        // Widen B, G, R to B, G, R, A in place, back to front so that no
        // pixel is overwritten before it is read.
        const uint64_t pixels = expected / 4;
        for (uint64_t i = pixels; i-- > 0;) {
            const unsigned char b = dst[i * 3], g = dst[i * 3 + 1], r = dst[i * 3 + 2];
            dst[i * 4] = b;
            dst[i * 4 + 1] = g;
            dst[i * 4 + 2] = r;
            dst[i * 4 + 3] = 255;
        }
        return expected;
    }
    return decoded;
}

}  // namespace kavfile
}  // namespace tovi
}  // namespace kav
