// Internal helpers of the file readers and writers: checked file streams and
// number text in the "C" format whatever the process locale (a Qt program
// runs with the user's locale, which may use ',' as the decimal point).
#pragma once

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace kav {
namespace files {

// Prints a message to standard error in one write. The writers also run on
// the cameras' save threads, and a message written piece by piece can be
// split by a line another thread prints meanwhile.
template <class... Parts>
void printError(const Parts&... parts) {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    (line << ... << parts);
    std::cerr << line.str();
}

// Reading side. Every read reports whether it got all it asked for.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const char* path);
    // The next line without its line feed (a carriage return stays). False
    // at the end of the file with nothing read, or when the line is longer
    // than maxLength (line then holds its first maxLength characters).
    bool readLine(std::string& line, size_t maxLength = kMaxLine);
    bool readBytes(void* dst, size_t n);
    // Bytes between the read position and the end of the file.
    uint64_t remaining() const;
    void close();

    static constexpr size_t kMaxLine = 65536;

private:
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// Writing side. Errors are remembered; finish() flushes, closes and tells
// whether every write reached the file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const char* path);
    void write(const void* data, size_t n);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // A header line: the text, a line feed and a flush.
    void writeLine(const std::string& text);
    bool finish();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Appends value as printf("%f") formats it in the "C" locale.
void appendFixed6(std::string& text, float value);
void appendUnsigned(std::string& text, uint64_t value);
void appendInt(std::string& text, int64_t value);

// Parsers in the manner of one scanf conversion: they skip leading white
// space, take an optional sign and advance p past the number. They return
// false, leaving p and value as they were, when no number is there.
bool parseFloat(const char*& p, const char* end, float& value);
bool parseInt(const char*& p, const char* end, int32_t& value);
bool parseUnsigned32(const char*& p, const char* end, uint32_t& value);

inline bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace files
}  // namespace kav
