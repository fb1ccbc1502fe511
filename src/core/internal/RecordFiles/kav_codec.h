// Frame codecs of .kav recordings: creating the compressor that a header
// names, default qualities, worst-case compressed sizes and frame decoding.
#pragma once

#include <cstdint>
#include <memory>

#include "kav/compress_algorithm.h"
#include "kav/kav_format.h"

namespace kav {
namespace tovi {
namespace kavfile {

// The compressor for a COMPRESS_ALGORITHM number, or null after printing
// "no such compress algorithm" for any other number.
std::unique_ptr<CompressAlgorithmInterface> create_codec(int32_t algorithm);

// Quality -1 becomes the codec's default (zstd level 1, JPEG quality 80);
// other values pass unchanged. For an unknown algorithm it prints
// "no such compress algorithm" and returns `quality` as given.
int32_t resolve_quality(int32_t algorithm, int32_t quality);

// Bytes one decoded frame of this geometry holds (64-bit product).
uint64_t frame_bytes(int32_t width, int32_t height, int32_t channels);

// The most bytes `algorithm` can produce for one frame of this geometry;
// buffers of this size never refuse a frame a writer could have stored.
uint64_t compressed_bound(int32_t algorithm, int32_t width, int32_t height, int32_t channels);

// Decodes one frame of `header`'s geometry into dst (capacity bytes, at least
// frame_bytes). Returns the decoded byte count, 0 on a codec failure. A JPEG
// frame of a 4-channel recording decodes to B, G, R; it is widened here to
// B, G, R, A with an opaque alpha so that it has the recording's size.
uint64_t decode_frame(CompressAlgorithmInterface& codec, const KavFileHeader& header, const unsigned char* src,
                      uint64_t srcSize, unsigned char* dst, uint64_t capacity);

}  // namespace kavfile
}  // namespace tovi
}  // namespace kav
