// Reading and writing the blocks of .kav files on POSIX file descriptors,
// shared by the writer, the reader and the recording tools.
//
// Offsets are tracked explicitly (pread/pwrite), so a failed call never
// leaves a hidden stream position or error state behind.
#pragma once

#include <cstdint>
#include <string>

#include "kav/kav_format.h"

namespace kav {
namespace tovi {
namespace kavfile {

constexpr uint64_t kHeaderOffset = 64;
constexpr uint64_t kFramesOffset = 320;
constexpr int32_t kMaxDimension = 65535;
// Largest decoded frame (an 8K stereo pair of 4 channels fits); keeps every
// compressed size below 2^31 as the frame header's int32 requires.
constexpr uint64_t kMaxFrameBytes = uint64_t(256) << 20;

// Magic block of the version this system writes: 0.6.2.
KavFileMagicHeader current_magic();
bool has_kav_letters(const KavFileMagicHeader& magic);

// Range check of a converted header's values: codec, geometry, side and
// frame count. Every header that the writer accepts passes. Returns an
// empty string or what is wrong.
std::string check_header_values(const KavFileHeader& header);

// Whether the two paths name the same existing file (device and inode).
bool same_file(const char* a, const char* b);

// An input recording: magic block, converted header and frames.
class KavInputFile {
public:
    KavInputFile() = default;
    ~KavInputFile();
    KavInputFile(const KavInputFile&) = delete;
    KavInputFile& operator=(const KavInputFile&) = delete;

    // Opens and checks a recording, then stands on its first frame. Messages
    // on standard error: openMessage (if not null) when the file cannot be
    // opened (9); "file header error" for a short file or wrong letters (11);
    // after "KAV version is invalid." the line versionMessage (11); and a
    // line on header values out of range (11). On failure nothing is open.
    int open(const char* path, const char* openMessage, const char* versionMessage);
    void close();
    bool is_open() const { return fd_ >= 0; }

    const KavFileMagicHeader& magic() const { return magic_; }
    const KavFileHeader& header() const { return header_; }
    // The header bytes as stored, before conversion.
    const KavFileHeader& stored_header() const { return stored_; }
    // Size of the file when it was opened.
    uint64_t file_size() const { return fileSize_; }
    // Largest compressed_size a frame of this recording may have.
    uint64_t frame_capacity() const { return frameCapacity_; }

    uint64_t offset() const { return offset_; }
    void set_offset(uint64_t offset) { offset_ = offset; }

    enum FrameStatus {
        FRAME_OK,
        FRAME_HEADER_UNREADABLE,  // end of file or a read error at the frame header
        FRAME_SIZE_INVALID,       // compressed_size negative or above frame_capacity
        FRAME_DATA_UNREADABLE,    // the file ends inside the compressed bytes
    };
    // Reads the frame at the current offset into frame and buffer (which has
    // frame_capacity bytes) and moves past it. On failure the offset stays
    // at the frame's start.
    FrameStatus read_frame(KavFrameHeader* frame, unsigned char* buffer);
    // Moves past the frame at the current offset, reading only its header.
    // The file must hold the frame's bytes completely.
    FrameStatus skip_frame(KavFrameHeader* frame);

private:
    FrameStatus read_frame_header(KavFrameHeader* frame);

    int fd_ = -1;
    KavFileMagicHeader magic_{};
    KavFileHeader header_{};
    KavFileHeader stored_{};
    uint64_t fileSize_ = 0;
    uint64_t frameCapacity_ = 0;
    uint64_t offset_ = 0;
};

// An output recording. Frames are counted only once completely written and
// the stored frame count follows every frame, so a recording cut short by a
// crash or a full disk still reads back with all of its complete frames.
// The first write failure is sticky: nothing more is written.
class KavOutputFile {
public:
    KavOutputFile() = default;
    ~KavOutputFile();
    KavOutputFile(const KavOutputFile&) = delete;
    KavOutputFile& operator=(const KavOutputFile&) = delete;

    // Creates or truncates path. Returns false when it cannot be opened.
    bool create(const char* path);
    // Writes the magic block and header (frame_count set to 0).
    bool write_start(const KavFileMagicHeader& magic, const KavFileHeader& header);
    // Appends one frame and counts it. False on failure (then sticky).
    bool append_frame(const KavFrameHeader& frame, const unsigned char* data);
    // Rewrites the header with the final frame count and closes the file.
    // False if the recording had a write failure or this rewrite failed.
    bool finish();
    void close_quietly();

    bool is_open() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    int32_t frame_count() const { return header_.frame_count; }
    KavFileHeader& header() { return header_; }

private:
    bool write_at(const void* data, uint64_t size, uint64_t offset);
    void fail();

    int fd_ = -1;
    bool failed_ = false;
    KavFileHeader header_{};
    uint64_t end_ = 0;  // end of the last complete block
};

}  // namespace kavfile
}  // namespace tovi
}  // namespace kav
