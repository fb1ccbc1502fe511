// Frame compressors of the recordings: lossless zstd and lossy JPEG behind
// one interface. The recording classes pick the implementation that the
// recording's COMPRESS_ALGORITHM names and call it only through the
// interface.
//
// Images are row-major, tightly packed and channel-interleaved. Every call
// builds and frees its own codec context, so calls may run concurrently.
//
// Results are byte counts; 0 means failure (a message is printed on
// standard error): the output does not fit the destination's capacity, the
// input is damaged or the parameters are impossible. No call writes more
// than `capacity` bytes to `dst`.
#pragma once

#include "kav/export.h"

#include <cstddef>

namespace kav {

class KAV_EXPORT CompressAlgorithmInterface {
public:
    virtual ~CompressAlgorithmInterface() = default;

    // Compresses width x height x channels x elementSize bytes of src into at
    // most capacity bytes of dst. quality is the zstd level or the JPEG
    // quality (1 to 100). Returns the compressed size.
    virtual size_t compress(const void* src, int width, int height, int channels, int elementSize, void* dst,
                            size_t capacity, int quality) = 0;

    // Decompresses srcSize bytes of src into at most capacity bytes of dst.
    // Returns the decompressed size.
    virtual size_t decompress(void* dst, size_t capacity, const void* src, size_t srcSize) = 0;
};

// One standard zstd frame per image; any element type.
class KAV_EXPORT CompressAlgorithm_ZSTD : public CompressAlgorithmInterface {
public:
    CompressAlgorithm_ZSTD() = default;

    size_t compress(const void* src, int width, int height, int channels, int elementSize, void* dst,
                    size_t capacity, int quality) override;
    size_t decompress(void* dst, size_t capacity, const void* src, size_t srcSize) override;
};

// Baseline JPEG without chroma subsampling (4:4:4), 8-bit samples only
// (elementSize is ignored). 3-channel input is B, G, R; 4-channel input is
// B, G, R, A and loses its alpha; 1 channel is grey. Decoding delivers three
// components as B, G, R, one as grey and other counts as stored.
class KAV_EXPORT CompressAlgorithm_JPEG : public CompressAlgorithmInterface {
public:
    CompressAlgorithm_JPEG() = default;

    size_t compress(const void* src, int width, int height, int channels, int elementSize, void* dst,
                    size_t capacity, int quality) override;
    size_t decompress(void* dst, size_t capacity, const void* src, size_t srcSize) override;

    // As above, and stores the decoded image's width, height and component
    // count. These are stored as soon as the header is read, also when the
    // image then does not fit capacity (result 0), so a caller may pass a
    // null dst with capacity 0 to learn the size.
    size_t decompress(void* dst, size_t capacity, int* width, int* height, int* channels, const void* src,
                      size_t srcSize);
};

}  // namespace kav
