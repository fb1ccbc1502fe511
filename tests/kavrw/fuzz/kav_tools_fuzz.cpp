// Fuzz harness: merger, splitter and transcoder on an arbitrary input file.
// Every job must end, and what a tool writes must open as a recording.
#include "fuzz_driver.h"
#include "kav/kav_reader.h"
#include "kav/kav_tools.h"

using namespace kav;
using namespace kav::tovi;

std::vector<kavfuzz::Bytes> kavfuzz::FuzzSeeds() { return recording_seeds(); }

namespace {

template <typename Tool>
void run_to_end(Tool& tool, size_t inputSize, int inputs) {
    // Every frame takes at least 64 bytes of an input, so a job that still
    // runs after that many calls would never end.
    const size_t limit = size_t(inputs) * (inputSize / 64 + 1) + 4;
    for (size_t calls = 0; tool.getPercentage() < 1.0f; ++calls) {
        if (calls > limit) kavfuzz::fail("job never reaches 100 %");
        tool.process_one_frame();
    }
    tool.end();
}

// Returns the frame count of a tool's output; decodes every frame when all
// of them must decode.
int check_output(const std::string& path, bool framesMustDecode) {
    KavReader reader;
    if (reader.init(path.c_str()) != 0) kavfuzz::fail("tool output does not open as a recording");
    const int frames = reader.getKavNumberOfFrames();
    for (int i = 0; i < frames; ++i) {
        if (reader.read().data == nullptr && framesMustDecode) kavfuzz::fail("transcoded frame does not decode");
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = kavfuzz::write_scratch("tools_in.kav", data, size);
    const std::string out = kavfuzz::scratch_dir() + "/tools_out.kav";

    KavMerger merger;
    if (merger.init(in.c_str(), in.c_str(), out.c_str()) == 0) {
        run_to_end(merger, size, 2);
        check_output(out, false);
    }
    KavSplitter splitter;
    const int last = size > 100 ? data[100] % 4 : 1;
    if (splitter.init(in.c_str(), out.c_str(), last, 0) == 0) {
        run_to_end(splitter, size, 1);
        if (check_output(out, false) > last + 1) kavfuzz::fail("split wrote more frames than its range");
    }
    KavTranscoder transcoder;
    const COMPRESS_ALGORITHM target = size % 2 ? COMPRESS_ALGORITHM_JPEG : COMPRESS_ALGORITHM_ZSTD;
    if (transcoder.init(in.c_str(), out.c_str(), target, -1, nullptr, LENS_TYPE_KEEP) == 0) {
        run_to_end(transcoder, size, 1);
        check_output(out, true);
    }
    return 0;
}
