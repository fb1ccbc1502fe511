// Recording tools: merger, splitter and transcoder, one frame per call.
#include "kav/kav_tools.h"

#include <cstring>
#include <initializer_list>
#include <iostream>
#include <new>
#include <string>

#include "kav_codec.h"
#include "kav_tools_internal.h"

namespace kav {
namespace tovi {

namespace {

using kavfile::KavInputFile;
using kavfile::ToolJob;

// Refuses a job whose estimated output, plus a 99 MB margin, does not stay
// below the free space.
bool space_refused(int64_t megabytes, int32_t maxSize) {
    // The margin is added before comparing, so the estimate must come in more than 99 MB under the
    // limit. For example, a 500 MB estimate passes with maxSize 600 (599 < 600) and is refused
    // with maxSize 599. With the default maxSize of 100000000 this check almost never refuses.
    if (megabytes + 99 >= int64_t(maxSize)) {
        std::cerr << "not enough disk space" << std::endl;
        return true;
    }
    return false;
}

// A null output or a null input skips the comparison, so those pairs never count as the same file.
// The check returns true at the first input that kavfile::same_file matches.
bool output_is_input(const char* output, std::initializer_list<const char*> inputs) {
    for (const char* input : inputs) {
        if (output != nullptr && input != nullptr && kavfile::same_file(output, input)) {
            std::cerr << "output file is one of the input files" << std::endl;
            return true;
        }
    }
    return false;
}

// A 0.6 input's header stores the camera's own identity; keep it in the
// output instead of the fixed values that the header conversion reports.
void keep_stored_identity(KavFileHeader& out, const KavInputFile& in) {
    // Only minor version 6 is patched. For any other version the converted header values stay as
    // they are.
    if (in.magic().minor != 6) return;
    out.product_name = in.stored_header().product_name;
    std::memcpy(out.hardware_version, in.stored_header().hardware_version, sizeof(out.hardware_version));
}

// Creates the output and writes its magic block and header. Returns 0, 9 or
// 10; on failure the output is closed again.
int start_output(ToolJob& job, const char* path, const KavFileHeader& header, uint64_t copyBufferSize,
                 int64_t total) {
    // On this early failure nothing has been allocated yet, so only the open error is returned.
    if (!job.output.create(path)) {
        std::cerr << "Error opening file(write)" << std::endl;
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    // The nothrow allocation leaves copyBuffer null when memory runs out. copyBufferSize then
    // stays 0, so the size never describes a buffer that does not exist.
    job.copyBuffer.reset(new (std::nothrow) unsigned char[copyBufferSize]);
    job.copyBufferSize = job.copyBuffer ? copyBufferSize : 0;
    if (!job.copyBuffer) std::cerr << "not enough memory for the frame buffers" << std::endl;
    // An allocation failure and a header-write failure take the same path. The "Error writing
    // file" message is printed only when the buffer exists, so an out-of-memory case reports just
    // the memory message.
    if (!job.copyBuffer || !job.output.write_start(job.outputMagic, header)) {
        if (job.copyBuffer) std::cerr << "Error writing file" << std::endl;
        // The output is closed and the buffer released, so a failed start leaves the job as
        // end_job would. Progress fields are not touched.
        job.output.close_quietly();
        job.copyBuffer.reset();
        job.copyBufferSize = 0;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    // The progress counters are reset here, so each successful init starts at 0 percent, with the
    // given frame total.
    job.outputPath = path;
    job.outputOpen = true;
    job.percentage = 0.0f;
    job.total = total;
    job.processed = 0;
    return RESULT_CODE_OK;
}

// Whether process_one_frame has a frame to handle. A job without frames
// ends at its first call.
bool frame_pending(ToolJob& job, bool inputsOpen) {
    // The order matters: missing inputs are reported before a missing output, and only then is
    // exhaustion checked.
    if (!inputsOpen) {
        std::cerr << "do initialize before this" << std::endl;
        return false;
    }
    if (!job.outputOpen) {
        std::cerr << "Error opening file(write)" << std::endl;
        return false;
    }
    // This also catches jobs that stop_job ended early, because it sets processed to total.
    if (job.processed >= job.total) {
        // The percentage guard makes the "no frames" message print once. After it, percentage is
        // 1, so getPercentage shows the empty job as finished.
        if (job.total == 0 && job.percentage < 1.0f) {
            std::cerr << "no frames to write" << std::endl;
            job.percentage = 1.0f;
        }
        return false;
    }
    return true;
}

void count_frame(ToolJob& job) {
    job.processed += 1;
    // total is at least 1 here, because frame_pending passed only with processed < total. For
    // example, 3 of 4 frames gives 0.75.
    job.percentage = float(job.processed) / float(job.total);
}

// Ends the job early: the output keeps the frames really written.
void stop_job(ToolJob& job, const std::string& why) {
    std::cerr << why << "; the output keeps " << job.output.frame_count() << " frames" << std::endl;
    // Forcing processed up to total makes every later process_one_frame call a no-op. The output
    // is not closed here; end_job does that.
    job.processed = job.total;
    job.percentage = 1.0f;
}

bool write_frame(ToolJob& job, const KavFrameHeader& frame, const unsigned char* data) {
    // A frame is counted only after append_frame succeeds. A failed write ends the job instead.
    if (job.output.append_frame(frame, data)) return true;
    stop_job(job, "Error writing file");
    return false;
}

std::string read_failure(KavInputFile::FrameStatus status, int64_t index, const std::string& path) {
    // Every status other than FRAME_SIZE_INVALID is reported as the file ending.
    const char* what = status == KavInputFile::FRAME_SIZE_INVALID ? "invalid frame size" : "file ends";
    return "Error reading frame " + std::to_string(index) + " of " + path + " (" + what + ")";
}

int end_job(ToolJob& job) {
    int result = RESULT_CODE_OK;
    // finish runs only for an output that start_output opened, and its failure is the only error
    // end_job returns. Everything else is reset unconditionally, so calling end twice is harmless.
    if (job.outputOpen && !job.output.finish()) result = RESULT_CODE_FILE_WRITE_FAILED;
    job.output.close_quietly();
    job.outputOpen = false;
    job.outputPath.clear();
    job.percentage = 0.0f;
    job.total = job.processed = 0;
    job.copyBuffer.reset();
    job.copyBufferSize = 0;
    return result;
}

// Integer division rounds down: 1.5 MiB gives 1.
int64_t megabytes(uint64_t bytes) { return int64_t(bytes / 1048576); }

}  // namespace

// ------------------------------------------------------------------ merger

bool KavMergerVars::check_fileheader(KavFileMagicHeader magicA, KavFileMagicHeader magicB, KavFileHeader a,
                                     KavFileHeader b) {
    // Both versions must match exactly before any header field is compared.
    if (magicA.major != magicB.major || magicA.minor != magicB.minor) return false;
    return a.height == b.height && a.width == b.width && a.side == b.side && a.serial_number == b.serial_number &&
           a.compress_algorithm == b.compress_algorithm && a.channels == b.channels && a.lens_type == b.lens_type;
}

KavMerger::KavMerger() : vars(new KavMergerVars) {}

// end runs first, so an output still open is finished before the state is freed.
KavMerger::~KavMerger() {
    end();
    delete vars;
}

void KavMerger::setMaxSize(int megabytes) { vars->job.maxSize = megabytes; }

int KavMerger::init(const char* first, const char* second, const char* output) {
    KavMergerVars& v = *vars;
    // Calling init again first ends any previous job and finishes its output.
    end();
    v.firstPath = first != nullptr ? first : "";
    v.secondPath = second != nullptr ? second : "";
    int result = v.first.open(first, "Error opening file(read)", "version error");
    if (result == RESULT_CODE_OK) result = v.second.open(second, "Error opening file(read)", "sdk version error");
    if (result == RESULT_CODE_OK) {
        const KavFileMagicHeader &ma = v.first.magic(), &mb = v.second.magic();
        // A version mismatch gets its own message here, so check_fileheader's version test fails
        // only on parameter differences in this path.
        if (ma.major != mb.major || ma.minor != mb.minor) {
            std::cerr << "2 .kav files have different sdk version" << std::endl;
            result = RESULT_CODE_INVALID_KAV_FILE;
        } else if (!KavMergerVars::check_fileheader(ma, mb, v.first.header(), v.second.header())) {
            std::cerr << "2 .kav files have different parameters" << std::endl;
            result = RESULT_CODE_INVALID_KAV_FILE;
        }
    }
    // The same-file test runs only after both inputs have opened and matched.
    if (result == RESULT_CODE_OK && output_is_input(output, {first, second})) result = RESULT_CODE_OPEN_FILE_FAILED;
    if (result == RESULT_CODE_OK) {
        // The estimate is the sum of both input file sizes, rounded down to whole MB.
        const int64_t mb = megabytes(v.first.file_size() + v.second.file_size());
        std::cout << "output file size = " << mb << "MB" << std::endl;
        if (space_refused(mb, v.job.maxSize)) result = RESULT_CODE_FILE_WRITE_FAILED;
    }
    if (result == RESULT_CODE_OK) {
        // Frame counts come from the headers, not from scanning the files. They decide where the
        // first input ends in process_one_frame.
        v.firstCount = v.first.header().frame_count;
        v.secondCount = v.second.header().frame_count;
        // The output header is a copy of the first input's header, which check_fileheader has
        // already matched against the second.
        KavFileHeader header = v.first.header();
        keep_stored_identity(header, v.first);
        // Both inputs are read into this one copy buffer, sized from the first input's frame
        // capacity.
        result = start_output(v.job, output, header, v.first.frame_capacity(),
                              int64_t(v.firstCount) + int64_t(v.secondCount));
    }
    // Any failure unwinds through end, so inputs opened earlier are closed and the job is reset.
    if (result != RESULT_CODE_OK) end();
    return result;
}

void KavMerger::process_one_frame() {
    KavMergerVars& v = *vars;
    if (!frame_pending(v.job, v.first.is_open() && v.second.is_open())) return;
    // Frames 0 to firstCount-1 come from the first input, and the rest from the second. For
    // example, with firstCount 100 and processed 130, frame 30 of the second input is read.
    const bool fromFirst = v.job.processed < v.firstCount;
    KavInputFile& in = fromFirst ? v.first : v.second;
    const int64_t index = fromFirst ? v.job.processed : v.job.processed - v.firstCount;
    const KavInputFile::FrameStatus status = in.read_frame(&v.frame, v.job.copyBuffer.get());
    if (status != KavInputFile::FRAME_OK) {
        stop_job(v.job, read_failure(status, index, fromFirst ? v.firstPath : v.secondPath));
        return;
    }
    v.job.outputFrame = v.frame;
    // Frames from the second input are shifted past the first input's count, with unsigned
    // arithmetic so the sum wraps instead of overflowing. For example, frame_index 5 with
    // firstCount 100 becomes 105.
    if (!fromFirst) v.job.outputFrame.frame_index = int32_t(uint32_t(v.frame.frame_index) + uint32_t(v.firstCount));
    if (write_frame(v.job, v.job.outputFrame, v.job.copyBuffer.get())) count_frame(v.job);
}

float KavMerger::getPercentage() { return vars->job.percentage; }

// Both inputs are closed before end_job finishes the output. The result is end_job's.
int KavMerger::end() {
    KavMergerVars& v = *vars;
    v.first.close();
    v.second.close();
    v.firstPath.clear();
    v.secondPath.clear();
    v.firstCount = v.secondCount = 0;
    return end_job(v.job);
}

// ---------------------------------------------------------------- splitter

KavSplitter::KavSplitter() : vars(new KavSplitterVars) {}

KavSplitter::~KavSplitter() {
    end();
    delete vars;
}

void KavSplitter::setMaxSize(int megabytes) { vars->job.maxSize = megabytes; }

int KavSplitter::init(const char* input, const char* output, int first, int last) {
    KavSplitterVars& v = *vars;
    end();
    v.inputPath = input != nullptr ? input : "";
    // Unlike the merger, the splitter does not compare headers, since there is only one input.
    int result = v.input.open(input, "Error opening file(read)", "sdk version error");
    if (result == RESULT_CODE_OK && output_is_input(output, {input})) result = RESULT_CODE_OPEN_FILE_FAILED;
    if (result == RESULT_CODE_OK) {
        // The whole input file size is used, so for a partial range this is an upper bound.
        const int64_t mb = megabytes(v.input.file_size());
        std::cerr << "output file size = " << mb << "MB" << std::endl;
        if (space_refused(mb, v.job.maxSize)) result = RESULT_CODE_FILE_WRITE_FAILED;
    }
    if (result == RESULT_CODE_OK) {
        // The bounds may be given in either order: (20, 10) splits the same frames as (10, 20).
        if (first > last) std::swap(first, last);
        // Both bounds are inclusive, so last must be below frame_count. For a 50-frame input, the
        // range 0 to 49 is the largest accepted.
        if (first < 0 || last >= v.input.header().frame_count) {
            std::cerr << "split range " << first << " to " << last << " is outside the recording of "
                      << v.input.header().frame_count << " frames" << std::endl;
            result = RESULT_CODE_INVALID_KAV_FILE;
        }
        // The bounds are stored even when refused, but end then resets them to 0.
        v.first = first;
        v.last = last;
    }
    // Skip to the first frame of the range before anything is created.
    for (int i = 0; result == RESULT_CODE_OK && i < v.first; ++i) {
        // Each skipped frame is read only as far as its header. A truncated or malformed frame
        // before the range makes init fail without creating the output.
        const KavInputFile::FrameStatus status = v.input.skip_frame(&v.frame);
        if (status != KavInputFile::FRAME_OK) {
            std::cerr << read_failure(status, i, v.inputPath) << std::endl;
            result = RESULT_CODE_INVALID_KAV_FILE;
        }
    }
    if (result == RESULT_CODE_OK) {
        KavFileHeader header = v.input.header();
        keep_stored_identity(header, v.input);
        // The range is inclusive: first 10 and last 20 give 11 frames.
        result = start_output(v.job, output, header, v.input.frame_capacity(),
                              int64_t(v.last) - int64_t(v.first) + 1);
    }
    if (result != RESULT_CODE_OK) end();
    return result;
}

void KavSplitter::process_one_frame() {
    KavSplitterVars& v = *vars;
    if (!frame_pending(v.job, v.input.is_open())) return;
    // Reads continue from where the skip loop in init stopped, so the first call reads frame
    // first.
    const KavInputFile::FrameStatus status = v.input.read_frame(&v.frame, v.job.copyBuffer.get());
    if (status != KavInputFile::FRAME_OK) {
        // The reported index is the frame's position in the input, not in the output.
        stop_job(v.job, read_failure(status, v.first + v.job.processed, v.inputPath));
        return;
    }
    v.job.outputFrame = v.frame;
    // Output frames are numbered from 0 by the output's own count. For example, input frame 10
    // becomes output frame 0.
    v.job.outputFrame.frame_index = v.job.output.frame_count();
    if (write_frame(v.job, v.job.outputFrame, v.job.copyBuffer.get())) count_frame(v.job);
}

float KavSplitter::getPercentage() { return vars->job.percentage; }

int KavSplitter::end() {
    KavSplitterVars& v = *vars;
    v.input.close();
    v.inputPath.clear();
    v.first = v.last = 0;
    return end_job(v.job);
}

// -------------------------------------------------------------- transcoder

KavTranscoder::KavTranscoder() : vars(new KavTranscoderVars) {}

KavTranscoder::~KavTranscoder() {
    end();
    delete vars;
}

void KavTranscoder::setMaxSize(int megabytes) { vars->job.maxSize = megabytes; }

int KavTranscoder::init(const char* input, const char* output, COMPRESS_ALGORITHM algorithm, int quality,
                        StereoParameters* parameters, LENS_TYPE lensType) {
    KavTranscoderVars& v = *vars;
    end();
    v.inputPath = input != nullptr ? input : "";
    int result = v.input.open(input, "Error opening file(read)", "sdk version error");
    if (result == RESULT_CODE_OK && output_is_input(output, {input})) result = RESULT_CODE_OPEN_FILE_FAILED;
    // The header reference stays valid for the rest of init and is used only while open has
    // succeeded.
    const KavFileHeader& in = v.input.header();
    if (result == RESULT_CODE_OK) {
        // The estimate is the raw frame size times the frame count, so it is reported as a maximum
        // rather than an expected size.
        const uint64_t bytes = kavfile::frame_bytes(in.width, in.height, in.channels) * uint64_t(in.frame_count);
        std::cout << "total frame count: " << in.frame_count << std::endl;
        std::cerr << "output file max size = " << megabytes(bytes) << "MB" << std::endl;
        if (space_refused(megabytes(bytes), v.job.maxSize)) result = RESULT_CODE_FILE_WRITE_FAILED;
    }
    if (result == RESULT_CODE_OK) {
        // The decoder follows the input's stored codec, and the encoder follows the requested
        // algorithm. If either cannot be created, init fails.
        v.decoder = kavfile::create_codec(in.compress_algorithm);
        v.encoder = kavfile::create_codec(algorithm);
        v.quality = kavfile::resolve_quality(algorithm, quality);
        if (!v.decoder || !v.encoder) result = RESULT_CODE_INVALID_KAV_FILE;
    }
    if (result == RESULT_CODE_OK) {
        // image holds one decoded raw frame. encoded holds the largest compressed frame
        // compressed_bound allows for the new algorithm.
        v.imageSize = kavfile::frame_bytes(in.width, in.height, in.channels);
        v.encodedSize = kavfile::compressed_bound(algorithm, in.width, in.height, in.channels);
        v.image.reset(new (std::nothrow) unsigned char[v.imageSize]);
        v.encoded.reset(new (std::nothrow) unsigned char[v.encodedSize]);
        if (!v.image || !v.encoded) {
            std::cerr << "not enough memory for the frame buffers" << std::endl;
            result = RESULT_CODE_FILE_WRITE_FAILED;
        }
    }
    if (result == RESULT_CODE_OK) {
        KavFileHeader header = in;
        keep_stored_identity(header, v.input);
        // Only the codec is always replaced. Calibration and lens type change only when parameters
        // are given and lensType is not LENS_TYPE_KEEP; otherwise the input's values are kept.
        header.compress_algorithm = algorithm;
        if (parameters != nullptr && lensType != LENS_TYPE_KEEP) {
            stereoParametersToCalibrationData(&header.calibration_data, *parameters, 1, 0, 0, 0, -1.0f);
            header.lens_type = lensType;
        }
        // The total is the header's frame count, so progress reaches 1 only after that many frames
        // have been handled.
        result = start_output(v.job, output, header, v.input.frame_capacity(), in.frame_count);
    }
    if (result != RESULT_CODE_OK) end();
    return result;
}

void KavTranscoder::process_one_frame() {
    KavTranscoderVars& v = *vars;
    if (!frame_pending(v.job, v.input.is_open())) return;
    const KavFileHeader& in = v.input.header();
    // The still-compressed input frame lands in the copy buffer and is then decoded from there.
    const KavInputFile::FrameStatus status = v.input.read_frame(&v.frame, v.job.copyBuffer.get());
    if (status != KavInputFile::FRAME_OK) {
        stop_job(v.job, read_failure(status, v.job.processed, v.inputPath));
        return;
    }
    // decode_frame returns the number of bytes it produced. Only an exact match with the raw frame
    // size counts as success.
    const uint64_t decoded = kavfile::decode_frame(*v.decoder, in, v.job.copyBuffer.get(),
                                                   uint64_t(v.frame.compressed_size), v.image.get(), v.imageSize);
    if (decoded != v.imageSize) {
        // A damaged frame is left out; the frames after it still follow.
        std::cerr << "error decoding " << v.inputPath << ". actual_size:" << decoded
                  << ", target source size:" << v.imageSize << std::endl;
        // The skipped frame is still counted, so progress reaches 1 even though the output ends up
        // with fewer frames than the input.
        count_frame(v.job);
        return;
    }
    const size_t size = v.encoder->compress(v.image.get(), in.width, in.height, in.channels, 1, v.encoded.get(),
                                            size_t(v.encodedSize), v.quality);
    // A size of 0 means compression failed. A size above the buffer or above INT32_MAX cannot be
    // stored in the int32 compressed_size field.
    if (size == 0 || size > v.encodedSize || size > size_t(INT32_MAX)) {
        stop_job(v.job, "frame " + std::to_string(v.job.processed) + " could not be compressed");
        return;
    }
    // A fresh header is built so nothing from the input frame's header carries over except the
    // time code and exposure time copied below.
    v.job.outputFrame = KavFrameHeader{};
    v.job.outputFrame.compressed_size = int32_t(size);
    // Numbering follows the output count, so frames stay contiguous even after damaged frames are
    // skipped.
    v.job.outputFrame.frame_index = v.job.output.frame_count();
    v.job.outputFrame.time_code = v.frame.time_code;
    v.job.outputFrame.exposure_time = v.frame.exposure_time;
    if (write_frame(v.job, v.job.outputFrame, v.encoded.get())) count_frame(v.job);
}

float KavTranscoder::getPercentage() { return vars->job.percentage; }

int KavTranscoder::end() {
    KavTranscoderVars& v = *vars;
    v.input.close();
    v.inputPath.clear();
    // The codecs and both frame buffers are released here. The next init recreates them for its
    // own input.
    v.decoder.reset();
    v.encoder.reset();
    v.image.reset();
    v.encoded.reset();
    v.imageSize = v.encodedSize = 0;
    return end_job(v.job);
}

}  // namespace tovi
}  // namespace kav
