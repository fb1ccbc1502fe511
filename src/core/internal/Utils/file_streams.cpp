// Checked file streams and locale-independent number text.
#include "file_streams.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace kav {
namespace files {

// Closes through close(), so the FILE is released and the size and position are reset in one
// place.
InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    // Releases any file opened before, so the object can be reused.
    close();
    if (path == nullptr) return false;
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) return false;
    struct stat st;
    // Only regular files are accepted: for a directory or pipe the fstat size would not give a
    // byte count that remaining() can rely on.
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    // The size is taken once at open. Later growth of the file is not seen.
    size_ = uint64_t(st.st_size);
    position_ = 0;
    return true;
}

bool InputFile::readLine(std::string& line, size_t maxLength) {
    line.clear();
    if (file_ == nullptr) return false;
    bool any = false;
    for (;;) {
        // Each byte read, the line feed included, advances position_, so remaining() stays exact
        // while lines are read.
        const int c = getc_unlocked(file_);  // the stream belongs to this object alone
        // A last line with no line feed still returns true. For "ab" at the end of the file: line
        // is "ab", true; the next call returns false.
        if (c == EOF) return any;
        ++position_;
        any = true;
        if (c == '\n') return true;
        if (line.size() >= maxLength) return false;
        line.push_back(static_cast<char>(c));
    }
}

bool InputFile::readBytes(void* dst, size_t n) {
    if (file_ == nullptr) return false;
    const size_t got = std::fread(dst, 1, n, file_);
    // A short read still advances position_ by the bytes it got, so remaining() matches the stream
    // even when false is returned.
    position_ += got;
    return got == n;
}

// Clamped to 0 when more bytes were read than the size fstat reported at open.
uint64_t InputFile::remaining() const { return position_ < size_ ? size_ - position_ : 0; }

void InputFile::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    // With the size and position at zero, remaining() gives 0 for a closed file.
    size_ = position_ = 0;
}

OutputFile::~OutputFile() {
    // Closes without reporting errors; only finish() says whether the data reached the file.
    if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::open(const char* path) {
    if (path == nullptr) return false;
    file_ = std::fopen(path, "wb");
    failed_ = false;
    return file_ != nullptr;
}

void OutputFile::write(const void* data, size_t n) {
    // After the first failed write, later writes are skipped, so the file ends at the first
    // failure. With n of 0, data is never touched.
    if (file_ == nullptr || failed_ || n == 0) return;
    if (std::fwrite(data, 1, n, file_) != n) failed_ = true;
}

void OutputFile::writeLine(const std::string& text) {
    write(text);
    write("\n", 1);
    // A failed flush is remembered in failed_ like a failed write, and finish() then returns
    // false.
    if (file_ != nullptr && !failed_ && std::fflush(file_) != 0) failed_ = true;
}

bool OutputFile::finish() {
    if (file_ == nullptr) return false;
    // Both flush and close run even when an earlier step failed. Clearing file_ keeps the
    // destructor from closing it twice, and a second finish() returns false.
    if (std::fflush(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

void appendFixed6(std::string& text, float value) {
    // Fixed notation of a float needs at most 39 integer digits, a sign, a
    // point and six decimals.
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::fixed, 6);
    // to_chars returns the end of what it wrote, and only that much is appended.
    text.append(buffer, r.ptr);
}

void appendUnsigned(std::string& text, uint64_t value) {
    // 24 bytes hold the 20 digits of the largest uint64_t.
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, r.ptr);
}

void appendInt(std::string& text, int64_t value) {
    // 24 bytes hold the 19 digits and the sign of the smallest int64_t.
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, r.ptr);
}

namespace {

// These six characters are the ones isspace accepts in the "C" locale. Testing them directly keeps
// the process locale out of it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

}  // namespace

bool parseFloat(const char*& p, const char* end, float& value) {
    const char* q = skipSpace(p, end);
    // from_chars takes a leading '-' but not '+'.
    if (q < end && *q == '+' && !(q + 1 < end && (q[1] == '-' || q[1] == '+'))) ++q;
    float v = 0;
    std::from_chars_result r = std::from_chars(q, end, v, std::chars_format::general);
    // On failure from_chars leaves v and r.ptr as they were, so each error path returns before p
    // or value change.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond float's range: overflow becomes infinity, underflow zero, as
        // strtof would give.
        double d = 0;
        r = std::from_chars(q, end, d, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            bool negative = *q == '-';
            const char* digits = q + (negative ? 1 : 0);
            // Tell overflow from underflow by the exponent's sign.
            const char* e = digits;
            while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
            // "1e-400" finds '-' after the 'e' and gives 0. "1e400" gives infinity, and a leading
            // '-' turns either into its negative.
            const bool tiny = e + 1 < r.ptr && e[1] == '-';
            d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            if (negative) d = -d;
        } else if (r.ec != std::errc()) {
            return false;
        }
        // A double that fits but is beyond float, such as 1e39, becomes infinity with d's sign.
        // 1e-50 converts to float as zero.
        if (std::fabs(d) > double(std::numeric_limits<float>::max()))
            v = std::copysign(std::numeric_limits<float>::infinity(), float(d < 0 ? -1 : 1));
        else
            v = float(d);
    } else if (r.ec != std::errc()) {
        return false;
    }
    value = v;
    p = r.ptr;
    return true;
}

bool parseInt(const char*& p, const char* end, int32_t& value) {
    const char* q = skipSpace(p, end);
    // A '+' before '-' is left for from_chars, which then fails on "+-5".
    if (q < end && *q == '+' && !(q + 1 < end && q[1] == '-')) ++q;
    int32_t v = 0;
    const std::from_chars_result r = std::from_chars(q, end, v, 10);
    if (r.ec != std::errc()) return false;
    value = v;
    p = r.ptr;
    return true;
}

bool parseUnsigned32(const char*& p, const char* end, uint32_t& value) {
    const char* q = skipSpace(p, end);
    // "+-5" still fails: the '-' reaches from_chars, which accepts no sign for an unsigned type.
    if (q < end && *q == '+') ++q;
    uint32_t v = 0;
    const std::from_chars_result r = std::from_chars(q, end, v, 10);
    if (r.ec != std::errc()) return false;
    value = v;
    p = r.ptr;
    return true;
}

}  // namespace files
}  // namespace kav
