// Private state of the recording tools, shared by their implementation and
// the library's own tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kav/compress_algorithm.h"
#include "kav/kav_format.h"
#include "kav_file_io.h"

namespace kav {
namespace tovi {
namespace kavfile {

// The output side of a tool job and its progress.
struct ToolJob {
    KavOutputFile output;
    std::string outputPath;
    bool outputOpen = false;
    KavFileMagicHeader outputMagic = current_magic();
    KavFrameHeader outputFrame{};
    float percentage = 0.0f;
    int32_t maxSize = 100000000;  // megabytes
    int64_t total = 0;            // input frames the job handles
    int64_t processed = 0;        // input frames handled so far
    std::unique_ptr<unsigned char[]> copyBuffer;
    uint64_t copyBufferSize = 0;
};

}  // namespace kavfile

struct KavMergerVars {
    kavfile::KavInputFile first, second;
    std::string firstPath, secondPath;
    KavFrameHeader frame{};
    kavfile::ToolJob job;
    int32_t firstCount = 0, secondCount = 0;

    // True when the versions agree in major and minor and the headers in
    // height, width, side, serial number, codec, channels and lens type.
    static bool check_fileheader(KavFileMagicHeader magicA, KavFileMagicHeader magicB, KavFileHeader headerA,
                                 KavFileHeader headerB);
};

struct KavSplitterVars {
    kavfile::KavInputFile input;
    std::string inputPath;
    KavFrameHeader frame{};
    kavfile::ToolJob job;
    int32_t first = 0, last = 0;
};

struct KavTranscoderVars {
    kavfile::KavInputFile input;
    std::string inputPath;
    KavFrameHeader frame{};
    kavfile::ToolJob job;
    std::unique_ptr<CompressAlgorithmInterface> decoder, encoder;
    int32_t quality = 0;
    std::unique_ptr<unsigned char[]> image, encoded;
    uint64_t imageSize = 0, encodedSize = 0;
};

}  // namespace tovi
}  // namespace kav
