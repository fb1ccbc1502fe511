// Lossy frame compression: baseline JPEG, 4:4:4, with libjpeg-turbo's
// extended BGR/BGRA colour spaces so frames keep their B, G, R byte order.
//
// libjpeg reports fatal errors by calling error_exit, which by default ends
// the process. Here error_exit (and any corrupt-data warning) jumps back to
// the call, which cleans up and returns 0. The code between setjmp and the
// jump touches only objects reached through the context pointer, whose value
// never changes, so no local is left indeterminate by the jump.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>

#include "kav/compress_algorithm.h"

namespace kav {
namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    JpegErrorManager* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Level -1 is a warning about corrupt data: the library would go on and
// deliver a partly grey image, which a frame reader must not take for good.
// Other levels are trace messages.
void jumpOnWarning(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel < 0) jumpOnError(cinfo);
}

void installErrorManager(JpegErrorManager* err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = jumpOnError;
    err->pub.emit_message = jumpOnWarning;
    err->message[0] = '\0';
}

// Destination that writes straight into the caller's buffer and fails when
// the buffer is full, so nothing is ever written past its capacity.
struct FixedDestination {
    jpeg_destination_mgr pub;
    JOCTET* buffer;
    size_t capacity;
    bool overflow;
};

void initFixedDestination(j_compress_ptr) {}

boolean fullFixedDestination(j_compress_ptr cinfo) {
    FixedDestination* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
    dest->overflow = true;
    JpegErrorManager* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof(err->message), "compressed frame larger than the destination (%zu bytes)",
                  dest->capacity);
    std::longjmp(err->jump, 1);
}

void termFixedDestination(j_compress_ptr) {}

struct CompressJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    FixedDestination dest;
    const unsigned char* src;
    int width, height, channels, quality;
};

// Returns the compressed size, 0 after a library error.
size_t runCompress(CompressJob* job) {
    job->cinfo.err = &job->err.pub;
    if (setjmp(job->err.jump)) {
        jpeg_destroy_compress(&job->cinfo);
        std::fprintf(stderr, "jpeg compress failed: %s\n", job->err.message);
        return 0;
    }
    jpeg_create_compress(&job->cinfo);
    job->cinfo.dest = &job->dest.pub;

    job->cinfo.image_width = JDIMENSION(job->width);
    job->cinfo.image_height = JDIMENSION(job->height);
    job->cinfo.input_components = job->channels;
    switch (job->channels) {
    case 1:
        job->cinfo.in_color_space = JCS_GRAYSCALE;
        break;
    case 3:
        job->cinfo.in_color_space = JCS_EXT_BGR;
        break;
    case 4:
        job->cinfo.in_color_space = JCS_EXT_BGRA;
        break;
    default:
        // Stored as separate components without colour conversion.
        std::fprintf(stderr, "do not support channels: %d\n", job->channels);
        job->cinfo.in_color_space = JCS_UNKNOWN;
        break;
    }
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, job->quality, TRUE);
    job->cinfo.comp_info[0].h_samp_factor = 1;
    job->cinfo.comp_info[0].v_samp_factor = 1;

    jpeg_start_compress(&job->cinfo, TRUE);
    const size_t stride = size_t(job->width) * size_t(job->channels);
    while (job->cinfo.next_scanline < job->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->src + size_t(job->cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    const size_t written = job->dest.capacity - job->dest.pub.free_in_buffer;
    jpeg_destroy_compress(&job->cinfo);
    return written;
}

struct DecompressJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    const unsigned char* src;
    size_t srcSize;
    unsigned char* dst;
    size_t capacity;
    int* width;
    int* height;
    int* channels;
};

// Returns width x height x components, 0 after a library error or when the
// image does not fit the destination.
size_t runDecompress(DecompressJob* job) {
    job->cinfo.err = &job->err.pub;
    if (setjmp(job->err.jump)) {
        jpeg_destroy_decompress(&job->cinfo);
        std::fprintf(stderr, "jpeg decompress failed: %s\n", job->err.message);
        return 0;
    }
    jpeg_create_decompress(&job->cinfo);
    jpeg_mem_src(&job->cinfo, job->src, static_cast<unsigned long>(job->srcSize));
    jpeg_read_header(&job->cinfo, TRUE);

    const int components = job->cinfo.num_components;
    *job->width = int(job->cinfo.image_width);
    *job->height = int(job->cinfo.image_height);
    *job->channels = components;
    switch (components) {
    case 1:
        job->cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case 3:
        job->cinfo.out_color_space = JCS_EXT_BGR;
        break;
    case 4:
        job->cinfo.out_color_space = job->cinfo.jpeg_color_space;
        break;
    default:
        std::fprintf(stderr, "do not support channels: %d\n", components);
        job->cinfo.out_color_space = job->cinfo.jpeg_color_space;
        break;
    }

    jpeg_calc_output_dimensions(&job->cinfo);
    const size_t stride = size_t(job->cinfo.output_width) * size_t(job->cinfo.output_components);
    const uint64_t total = uint64_t(stride) * uint64_t(job->cinfo.output_height);
    if (job->dst == nullptr || total > job->capacity) {
        std::fprintf(stderr, "jpeg decompress failed: image of %llu bytes, destination holds %zu\n",
                     static_cast<unsigned long long>(total), job->capacity);
        jpeg_destroy_decompress(&job->cinfo);
        return 0;
    }

    jpeg_start_decompress(&job->cinfo);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW row = job->dst + size_t(job->cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return size_t(total);
}

}  // namespace

size_t CompressAlgorithm_JPEG::compress(const void* src, int width, int height, int channels, int /*elementSize*/,
                                        void* dst, size_t capacity, int quality) {
    if (src == nullptr || dst == nullptr || capacity == 0 || width < 1 || height < 1 || channels < 1) {
        std::fprintf(stderr, "jpeg compress failed: invalid image %d x %d x %d or destination\n", width, height,
                     channels);
        return 0;
    }
    CompressJob job;
    std::memset(&job, 0, sizeof(job));
    installErrorManager(&job.err);
    job.dest.pub.init_destination = initFixedDestination;
    job.dest.pub.empty_output_buffer = fullFixedDestination;
    job.dest.pub.term_destination = termFixedDestination;
    job.dest.pub.next_output_byte = static_cast<JOCTET*>(dst);
    job.dest.pub.free_in_buffer = capacity;
    job.dest.buffer = static_cast<JOCTET*>(dst);
    job.dest.capacity = capacity;
    job.src = static_cast<const unsigned char*>(src);
    job.width = width;
    job.height = height;
    job.channels = channels;
    job.quality = quality;
    return runCompress(&job);
}

size_t CompressAlgorithm_JPEG::decompress(void* dst, size_t capacity, int* width, int* height, int* channels,
                                          const void* src, size_t srcSize) {
    int scratch[3] = {0, 0, 0};
    if (width == nullptr) width = &scratch[0];
    if (height == nullptr) height = &scratch[1];
    if (channels == nullptr) channels = &scratch[2];
    *width = *height = *channels = 0;
    if (src == nullptr || srcSize == 0) {
        std::fprintf(stderr, "jpeg decompress failed: no data\n");
        return 0;
    }
    DecompressJob job;
    std::memset(&job, 0, sizeof(job));
    installErrorManager(&job.err);
    job.src = static_cast<const unsigned char*>(src);
    job.srcSize = srcSize;
    job.dst = static_cast<unsigned char*>(dst);
    job.capacity = dst == nullptr ? 0 : capacity;
    job.width = width;
    job.height = height;
    job.channels = channels;
    return runDecompress(&job);
}

size_t CompressAlgorithm_JPEG::decompress(void* dst, size_t capacity, const void* src, size_t srcSize) {
    return decompress(dst, capacity, nullptr, nullptr, nullptr, src, srcSize);
}

}  // namespace kav
