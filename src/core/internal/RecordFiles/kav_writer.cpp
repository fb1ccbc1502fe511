// .kav recording writer.
#include "kav/kav_writer.h"

#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "kav_codec.h"
#include "kav_file_io.h"

namespace kav {
namespace tovi {

// The state outlives a single recording. The buffer and hardware identity set by the constructor
// are reused by every init, and only the buffer can grow.
struct KavWriterVars {
    int32_t quality = 0;
    SIDE side = SIDE_LEFT;
    std::unique_ptr<CompressAlgorithmInterface> codec;
    COMPRESS_ALGORITHM algorithm = COMPRESS_ALGORITHM_ZSTD;
    std::unique_ptr<unsigned char[]> buffer;
    uint64_t bufferSize = 0;
    kavfile::KavOutputFile file;
    std::string path;
    bool open = false;
    KavFileMagicHeader magic = kavfile::current_magic();
    KavFileHeader header{};
    KavFrameHeader frameHeader{};
    PRODUCT_NAME product = PRODUCT_NAME_VISTREL_Q1;
    unsigned char hardwareVersion[3] = {0, 0, 0};
    unsigned int serialNumber = 0;
};

KavWriter::KavWriter(uint64_t bufferSize, PRODUCT_NAME product, unsigned char* hardwareVersion,
                     unsigned int serialNumber)
    : vars(new KavWriterVars) {
    // A zero request still allocates 1 byte, but bufferSize records 0, so init always grows the
    // buffer to the bound.
    vars->buffer.reset(new (std::nothrow) unsigned char[bufferSize > 0 ? bufferSize : 1]);
    vars->bufferSize = vars->buffer ? bufferSize : 0;
    vars->product = product;
    // A null hardware version keeps the three zero bytes.
    if (hardwareVersion != nullptr) {
        for (int i = 0; i < 3; ++i) vars->hardwareVersion[i] = hardwareVersion[i];
    }
    vars->serialNumber = serialNumber;
}

KavWriter::~KavWriter() {
    end();
    delete vars;
}

int KavWriter::init(const char* path, int width, int height, int channels, SIDE side, float fps,
                    LENS_TYPE lensType, package::CalibrationData calibration, COMPRESS_ALGORITHM algorithm,
                    int quality) {
    KavWriterVars& v = *vars;
    // Re-initializing finishes the previous recording first.
    if (v.open) end();

    v.algorithm = algorithm;
    // The codec is created before the header is filled, but a null codec is rejected only after
    // the header is filled.
    v.codec = kavfile::create_codec(algorithm);
    v.header = KavFileHeader{};
    v.header.compress_algorithm = algorithm;
    std::cerr << "compress algorithm in writer = " << int(algorithm) << std::endl;
    v.quality = kavfile::resolve_quality(algorithm, quality);

    v.side = side;
    // 64-bit so that an absurd width is refused below instead of wrapping.
    const int64_t storedWidth = side == SIDE_BOTH ? int64_t(width) * 2 : int64_t(width);
    // For example, SIDE_BOTH with width 1280 stores 2560. A doubled width above kMaxDimension
    // becomes -1 for check_header_values to reject.
    v.header.width = storedWidth > kavfile::kMaxDimension ? -1 : int32_t(storedWidth);
    v.header.height = height;
    v.header.channels = channels;
    v.header.side = side;
    v.header.calibration_data = calibration;
    // frame_count starts at 0 and follows the file's count after each recorded frame.
    v.header.frame_count = 0;
    v.header.serial_number = v.serialNumber;
    v.header.product_name = v.product;
    for (int i = 0; i < 3; ++i) v.header.hardware_version[i] = v.hardwareVersion[i];
    v.header.fps = fps;
    v.header.lens_type = lensType;

    if (!v.codec) return RESULT_CODE_INVALID_KAV_FILE;
    const std::string problem = kavfile::check_header_values(v.header);
    if (!problem.empty()) {
        std::cerr << "invalid recording parameters: " << problem << std::endl;
        return RESULT_CODE_INVALID_KAV_FILE;
    }

    // Every frame must fit the buffer, whatever the image holds.
    const uint64_t bound = kavfile::compressed_bound(algorithm, v.header.width, v.header.height, v.header.channels);
    // The buffer only grows, so one sized for a larger earlier format is kept as it is.
    if (v.bufferSize < bound) {
        v.buffer.reset(new (std::nothrow) unsigned char[bound]);
        v.bufferSize = v.buffer ? bound : 0;
        if (!v.buffer) {
            std::cerr << "not enough memory for the frame buffer" << std::endl;
            return RESULT_CODE_FILE_WRITE_FAILED;
        }
    }

    v.path = path != nullptr ? path : "";
    // On a create or header-write failure, open stays false, so record refuses every frame until a
    // later init succeeds.
    if (!v.file.create(path)) return RESULT_CODE_OPEN_FILE_FAILED;
    if (!v.file.write_start(v.magic, v.header)) {
        v.file.close_quietly();
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    v.open = true;
    return RESULT_CODE_OK;
}

int KavWriter::record(const unsigned char* image, int frameIndex, float timeCode, float exposureTime) {
    KavWriterVars& v = *vars;
    if (!v.open) return RESULT_CODE_OPEN_FILE_FAILED;
    // Once the file reports a failure, every later record returns a write error without
    // compressing.
    if (v.file.failed()) return RESULT_CODE_FILE_WRITE_FAILED;

    // The image must hold a full frame at the header's width, which is the doubled width for
    // SIDE_BOTH.
    const size_t size = v.codec->compress(image, v.header.width, v.header.height, v.header.channels, 1,
                                          v.buffer.get(), size_t(v.bufferSize), v.quality);
    // The limits match the transcoder's: 0 means failure, and the size must fit both the buffer
    // and the int32 compressed_size field.
    if (size == 0 || size > v.bufferSize || size > size_t(INT32_MAX)) {
        std::cerr << "frame " << frameIndex << " could not be compressed" << std::endl;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    v.frameHeader = KavFrameHeader{};
    v.frameHeader.compressed_size = int32_t(size);
    // Unlike the tools, the writer stores the caller's frame index as given, without renumbering.
    v.frameHeader.frame_index = frameIndex;
    v.frameHeader.time_code = timeCode;
    v.frameHeader.exposure_time = exposureTime;
    if (!v.file.append_frame(v.frameHeader, v.buffer.get())) return RESULT_CODE_FILE_WRITE_FAILED;
    v.header.frame_count = v.file.frame_count();
    return RESULT_CODE_OK;
}

int KavWriter::end() {
    KavWriterVars& v = *vars;
    int result = RESULT_CODE_OK;
    if (v.open) {
        // finish runs only for an open recording. The buffer is kept for the next init, while the
        // codec is released and recreated there.
        if (!v.file.finish()) result = RESULT_CODE_FILE_WRITE_FAILED;
        v.header.frame_count = v.file.frame_count();
        v.open = false;
    }
    v.codec.reset();
    v.path.clear();
    return result;
}

}  // namespace tovi
}  // namespace kav
