// Block-level reading and writing of .kav files.
#include "kav_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "kav_codec.h"

namespace kav {
namespace tovi {
namespace kavfile {

namespace {

// Reads exactly size bytes at offset; false at end of file or on an error.
bool read_at(int fd, void* data, uint64_t size, uint64_t offset) {
    unsigned char* p = static_cast<unsigned char*>(data);
    // A partial pread moves the pointer, the remaining count and the offset together, so a read
    // cut short by a signal or a short return resumes where it stopped.
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means end of file; it counts as failure so that a truncated file ends the
        // loop instead of spinning on it.
        if (n <= 0) return false;
        p += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

}  // namespace

// readData takes the version 0.6 path for this block, so a header written with it is copied
// unchanged when it is read back.
KavFileMagicHeader current_magic() {
    KavFileMagicHeader magic{};
    magic.magic[0] = 'K';
    magic.magic[1] = 'A';
    magic.magic[2] = 'V';
    magic.major = 0;
    magic.minor = 6;
    magic.patch = 2;
    return magic;
}

bool has_kav_letters(const KavFileMagicHeader& magic) {
    return magic.magic[0] == 'K' && magic.magic[1] == 'A' && magic.magic[2] == 'V';
}

// The checks run in order and only the first problem is reported, so an unknown algorithm hides a
// bad size in the same header.
std::string check_header_values(const KavFileHeader& h) {
    if (h.compress_algorithm != COMPRESS_ALGORITHM_ZSTD && h.compress_algorithm != COMPRESS_ALGORITHM_JPEG)
        return "unknown compress algorithm " + std::to_string(h.compress_algorithm);
    if (h.width <= 0 || h.width > kMaxDimension || h.height <= 0 || h.height > kMaxDimension)
        return "image size " + std::to_string(h.width) + " x " + std::to_string(h.height) + " out of range";
    if (h.channels < 1 || h.channels > 4) return "channel count " + std::to_string(h.channels) + " out of range";
    // Width and height are already at most 65535 and channels at most 4, so the 64-bit product
    // cannot overflow; an 8K stereo pair, 15360 x 4320 x 4 = 265,420,800 bytes, stays below the
    // 268,435,456 limit.
    if (frame_bytes(h.width, h.height, h.channels) > kMaxFrameBytes) return "frame size out of range";
    if (h.side < SIDE_LEFT || h.side > SIDE_BOTH) return "side " + std::to_string(h.side) + " out of range";
    if (h.frame_count < 0) return "negative frame count";
    return std::string();
}

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    // If either path cannot be stat'ed the answer is false, even when both name the same missing
    // file.
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---------------------------------------------------------------- input

KavInputFile::~KavInputFile() { close(); }

void KavInputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int KavInputFile::open(const char* path, const char* openMessage, const char* versionMessage) {
    // All state is reset before the first check, so a failed open leaves no stale header, capacity
    // or offset behind.
    close();
    magic_ = KavFileMagicHeader{};
    header_ = KavFileHeader{};
    stored_ = KavFileHeader{};
    fileSize_ = frameCapacity_ = offset_ = 0;

    // A null path leaves fd_ at -1 from close() and is reported like an unopenable file.
    if (path != nullptr) fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (openMessage != nullptr) std::cerr << openMessage << std::endl;
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    struct stat st;
    // fileSize_ stays 0 when fstat fails or the path is not a regular file.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) fileSize_ = uint64_t(st.st_size);

    // Short-circuit order: the letters are checked before the header is read, so a non-kav file
    // fails on its first bytes.
    if (!read_at(fd_, &magic_, sizeof(magic_), 0) || !has_kav_letters(magic_) ||
        !read_at(fd_, &stored_, sizeof(stored_), kHeaderOffset)) {
        std::cerr << "file header error" << std::endl;
        close();
        return RESULT_CODE_INVALID_KAV_FILE;
    }
    KavFileHeader converted = stored_;
    int version[3] = {magic_.major, magic_.minor, magic_.patch};
    // readData converts into converted and only reads the raw stored_ bytes, so stored_header()
    // keeps the bytes as they are on disk; readData prints its own version line before
    // versionMessage.
    if (!converted.readData(reinterpret_cast<int*>(&stored_), version)) {
        std::cerr << versionMessage << std::endl;
        close();
        return RESULT_CODE_INVALID_KAV_FILE;
    }
    const std::string problem = check_header_values(converted);
    if (!problem.empty()) {
        std::cerr << "kav file header invalid: " << problem << std::endl;
        close();
        return RESULT_CODE_INVALID_KAV_FILE;
    }
    header_ = converted;
    // Any frame header that claims more than this bound is rejected before its bytes are read; for
    // zstd at 640 x 480 x 3 it is 921,600 + 3,600 + 4,096 = 929,296 bytes.
    frameCapacity_ = compressed_bound(header_.compress_algorithm, header_.width, header_.height, header_.channels);
    // 320 is where the first frame header starts, right after the magic block and the header.
    offset_ = kFramesOffset;
    return RESULT_CODE_OK;
}

KavInputFile::FrameStatus KavInputFile::read_frame_header(KavFrameHeader* frame) {
    // Reading the header does not move offset_; only a complete read or skip does.
    if (fd_ < 0 || !read_at(fd_, frame, sizeof(*frame), offset_)) return FRAME_HEADER_UNREADABLE;
    if (frame->compressed_size < 0 || uint64_t(frame->compressed_size) > frameCapacity_) return FRAME_SIZE_INVALID;
    return FRAME_OK;
}

KavInputFile::FrameStatus KavInputFile::read_frame(KavFrameHeader* frame, unsigned char* buffer) {
    const FrameStatus status = read_frame_header(frame);
    if (status != FRAME_OK) return status;
    // The 425 size check ensures the compressed bytes fit in a buffer of frame_capacity bytes.
    if (!read_at(fd_, buffer, uint64_t(frame->compressed_size), offset_ + sizeof(*frame)))
        return FRAME_DATA_UNREADABLE;
    offset_ += sizeof(*frame) + uint64_t(frame->compressed_size);
    return FRAME_OK;
}

KavInputFile::FrameStatus KavInputFile::skip_frame(KavFrameHeader* frame) {
    const FrameStatus status = read_frame_header(frame);
    if (status != FRAME_OK) return status;
    const uint64_t next = offset_ + sizeof(*frame) + uint64_t(frame->compressed_size);
    // The frame's last byte must exist; the file may have grown since open.
    struct stat st;
    // A failed fstat gives size 0, so every skip then reports FRAME_DATA_UNREADABLE; with offset
    // 320 and 1000 compressed bytes the file must reach 320 + sizeof(header) + 1000.
    const uint64_t size = ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
    if (next > size) return FRAME_DATA_UNREADABLE;
    offset_ = next;
    return FRAME_OK;
}

// ---------------------------------------------------------------- output

KavOutputFile::~KavOutputFile() { close_quietly(); }

void KavOutputFile::close_quietly() {
    // The header is not rewritten and close errors are ignored; finish() is the call that reports
    // them.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool KavOutputFile::create(const char* path) {
    close_quietly();
    failed_ = false;
    header_ = KavFileHeader{};
    // end_ = 0 makes append_frame refuse until write_start has placed the header.
    end_ = 0;
    if (path != nullptr) fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool KavOutputFile::write_at(const void* data, uint64_t size, uint64_t offset) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// end_ is 0 before write_start, so a failure there truncates nothing; the result of ftruncate is
// ignored.
void KavOutputFile::fail() {
    failed_ = true;
    // Drop a partly written frame so that the file ends on a frame boundary.
    if (fd_ >= 0 && end_ > 0) (void)::ftruncate(fd_, off_t(end_));
}

bool KavOutputFile::write_start(const KavFileMagicHeader& magic, const KavFileHeader& header) {
    if (fd_ < 0 || failed_) return false;
    header_ = header;
    // Whatever count the caller's header carries, the stored count starts at zero and grows only
    // through append_frame.
    header_.frame_count = 0;
    if (!write_at(&magic, sizeof(magic), 0) || !write_at(&header_, sizeof(header_), kHeaderOffset)) {
        failed_ = true;
        return false;
    }
    // end_ is set only after both blocks are written, so a failed start leaves append_frame
    // refusing.
    end_ = kFramesOffset;
    return true;
}

bool KavOutputFile::append_frame(const KavFrameHeader& frame, const unsigned char* data) {
    // end_ below kFramesOffset means write_start has not succeeded.
    if (fd_ < 0 || failed_ || end_ < kFramesOffset || frame.compressed_size < 0) return false;
    const uint64_t size = uint64_t(frame.compressed_size);
    if (!write_at(&frame, sizeof(frame), end_) || !write_at(data, size, end_ + sizeof(frame))) {
        fail();
        return false;
    }
    const int32_t count = header_.frame_count + 1;
    // Only the 4-byte frame_count field is rewritten, after the frame's bytes, so a crash between
    // the two writes leaves bytes that the count does not name.
    if (!write_at(&count, sizeof(count), kHeaderOffset + offsetof(KavFileHeader, frame_count))) {
        fail();
        return false;
    }
    // The in-memory count and end_ advance only after all three writes succeed, so they always
    // describe complete frames.
    header_.frame_count = count;
    end_ += sizeof(frame) + size;
    return true;
}

bool KavOutputFile::finish() {
    if (fd_ < 0) return false;
    // After a failure finish returns false even if the rewrite and close succeed.
    bool ok = !failed_ && end_ >= kFramesOffset;
    // The header is rewritten even after a failure: it keeps the count of
    // the frames that were completely written.
    if (end_ >= kFramesOffset && !write_at(&header_, sizeof(header_), kHeaderOffset)) ok = false;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
}

}  // namespace kavfile
}  // namespace tovi
}  // namespace kav
