// .kav recording reader with frame positioning.
#include "kav/kav_reader.h"

#include <climits>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "kav_codec.h"
#include "kav_file_io.h"

namespace kav {
namespace tovi {

// The buffers are sized from the header at init; position is the index of the last frame returned,
// -1 before the first.
struct KavReaderVars {
    std::unique_ptr<CompressAlgorithmInterface> codec;
    COMPRESS_ALGORITHM algorithm = COMPRESS_ALGORITHM_ZSTD;
    std::unique_ptr<unsigned char[]> compressed;
    uint64_t compressedSize = 0;
    std::unique_ptr<unsigned char[]> image;
    uint64_t imageSize = 0;
    kavfile::KavInputFile file;
    bool open = false;
    std::string path;
    KavFileMagicHeader magic{};
    KavFileHeader header{};
    KavFrameHeader frameHeader{};
    int32_t position = -1;
    float timeCode = -1.0f;
    float exposure = -1.0f;
};

KavReader::KavReader() : vars(new KavReaderVars) {}

KavReader::~KavReader() {
    end();
    delete vars;
}

int KavReader::init(const char* path) {
    KavReaderVars& v = *vars;
    end();
    v.magic = KavFileMagicHeader{};
    v.header = KavFileHeader{};
    v.frameHeader = KavFrameHeader{};
    v.path = path != nullptr ? path : "";

    // With a null openMessage an unopenable path prints nothing here; the result code alone
    // reports it.
    const int result = v.file.open(path, nullptr, "kav version error");
    if (result != RESULT_CODE_OK) return result;
    v.magic = v.file.magic();
    v.header = v.file.header();
    v.algorithm = COMPRESS_ALGORITHM(v.header.compress_algorithm);
    // open has already rejected any other algorithm, but a null codec is still caught at 806.
    v.codec = kavfile::create_codec(v.algorithm);

    v.compressedSize = v.file.frame_capacity();
    v.imageSize = kavfile::frame_bytes(v.header.width, v.header.height, v.header.channels);
    // The compressed buffer has exactly frame_capacity bytes, as read_frame requires; the image
    // buffer holds one decoded frame, e.g. 1280 x 720 x 3 = 2,764,800 bytes. nothrow new yields
    // null instead of throwing.
    v.compressed.reset(new (std::nothrow) unsigned char[v.compressedSize]);
    v.image.reset(new (std::nothrow) unsigned char[v.imageSize]);
    if (!v.codec || !v.compressed || !v.image) {
        std::cerr << "not enough memory for the frame buffers" << std::endl;
        // end() closes the file and frees whichever buffers were allocated.
        end();
        return RESULT_CODE_OPEN_FILE_FAILED;
    }

    v.open = true;
    v.position = -1;
    v.timeCode = 0.0f;
    v.exposure = 0.0f;
    std::cout << "calibration data T0 = " << v.header.calibration_data.tx << std::endl;
    return RESULT_CODE_OK;
}

Mat<unsigned char> KavReader::read() {
    KavReaderVars& v = *vars;
    // With frame_count 3, reads succeed at positions -1, 0 and 1; an empty recording gives -1 >=
    // -1 and returns empty at once.
    if (!v.open || int64_t(v.position) >= int64_t(v.header.frame_count) - 1) return emptyMat<unsigned char>();

    KavFrameHeader frame;
    // On any error the file offset and position stay put, so the next read tries the same frame
    // again.
    switch (v.file.read_frame(&frame, v.compressed.get())) {
        case kavfile::KavInputFile::FRAME_HEADER_UNREADABLE:
            std::cerr << "Error reading frame header. time code: " << v.timeCode << std::endl;
            return emptyMat<unsigned char>();
        case kavfile::KavInputFile::FRAME_SIZE_INVALID:
            std::cerr << "Error reading frame header. invalid compressed size " << frame.compressed_size << " in "
                      << v.path << std::endl;
            return emptyMat<unsigned char>();
        case kavfile::KavInputFile::FRAME_DATA_UNREADABLE:
            std::cerr << "Error reading file" << std::endl;
            return emptyMat<unsigned char>();
        case kavfile::KavInputFile::FRAME_OK:
            break;
    }
    // The frame has been consumed: whatever its content, the next read
    // returns the frame after it.
    v.frameHeader = frame;
    v.timeCode = frame.time_code;
    v.exposure = frame.exposure_time;
    v.position += 1;
    const uint64_t decoded = kavfile::decode_frame(*v.codec, v.header, v.compressed.get(),
                                                   uint64_t(frame.compressed_size), v.image.get(), v.imageSize);
    // A JPEG frame of a 4-channel recording is already widened by decode_frame, so any other size
    // is a failure.
    if (decoded != v.imageSize) {
        std::cerr << "error decoding " << v.path << ". actual_size:" << decoded
                  << ", target source size:" << v.imageSize << std::endl;
        return emptyMat<unsigned char>();
    }
    // The Mat is given the reader's own image buffer, which each read decodes into again and end()
    // frees.
    return Mat<unsigned char>{v.image.get(), v.header.width, v.header.height, v.header.channels, MAT_TYPE_CPU};
}

int KavReader::setTargetKavPosition(int index) {
    KavReaderVars& v = *vars;
    if (!v.open) return RESULT_CODE_OPEN_FILE_FAILED;
    // Positioning scans from the first frame, skipping index frames by their headers alone, so the
    // cost grows with the index.
    if (index < 0 || index >= v.header.frame_count) return RESULT_CODE_END_OF_KAV_FILE;

    const uint64_t previous = v.file.offset();
    v.file.set_offset(kavfile::kFramesOffset);
    KavFrameHeader frame = v.frameHeader;
    for (int i = 0; i < index; ++i) {
        if (v.file.skip_frame(&frame) != kavfile::KavInputFile::FRAME_OK) {
            std::cerr << "the recording ends before frame " << index << std::endl;
            // On failure the previous offset is restored and position is unchanged, so reading
            // continues as before.
            v.file.set_offset(previous);
            return RESULT_CODE_INVALID_KAV_FILE;
        }
    }
    v.frameHeader = frame;
    // position = index - 1 makes the next read return frame index; index 0 skips nothing and
    // stands at offset 320.
    v.position = index - 1;
    return RESULT_CODE_OK;
}

int KavReader::setCurrentKavPosition(int index) {
    // The current index is the one last returned, so the target is index + 1; INT_MAX is refused
    // because that sum would overflow.
    if (index == INT_MAX) return RESULT_CODE_END_OF_KAV_FILE;
    return setTargetKavPosition(index + 1);
}

int KavReader::getCurrentKavPosition() { return vars->position; }

int KavReader::getTargetKavPosition() { return vars->position + 1; }

int KavReader::getKavNumberOfFrames() { return vars->header.frame_count; }

ImageSizeFPS KavReader::getImageSizeFPS() {
    const KavFileHeader& h = vars->header;
    // A SIDE_BOTH recording stores both views side by side, so 2560 wide reports 1280 per view.
    return ImageSizeFPS{h.side == SIDE_BOTH ? h.width / 2 : h.width, h.height, h.fps};
}

int KavReader::getImageChannel() { return vars->header.channels; }

float KavReader::getCurrentFrameTimeCode() { return vars->timeCode; }

float KavReader::getCurrentFrameExposureTime() { return vars->exposure; }

StereoParameters KavReader::getStereoParameters() {
    StereoParameters params{};
    // The conversion leaves unit alone, so it is set here first.
    params.unit = 1.0f;
    calibrationDataToStereoParameters(&params, vars->header.calibration_data);
    return params;
}

package::CalibrationData KavReader::getCalibrationData() { return vars->header.calibration_data; }

unsigned int KavReader::getSerialNumber() { return vars->header.serial_number; }

LENS_TYPE KavReader::getLensType() { return LENS_TYPE(vars->header.lens_type); }

PRODUCT_NAME KavReader::getProductName() { return PRODUCT_NAME(vars->header.product_name); }

unsigned char* KavReader::getHardwareVersionArray() { return vars->header.hardware_version; }

// init and the destructor both call this; the header stays in place, so header getters still
// return the last recording's values.
int KavReader::end() {
    KavReaderVars& v = *vars;
    v.file.close();
    v.open = false;
    v.compressed.reset();
    v.image.reset();
    v.compressedSize = v.imageSize = 0;
    v.codec.reset();
    v.position = -1;
    v.timeCode = 0.0f;
    v.exposure = 0.0f;
    v.path.clear();
    return RESULT_CODE_OK;
}

}  // namespace tovi
}  // namespace kav
