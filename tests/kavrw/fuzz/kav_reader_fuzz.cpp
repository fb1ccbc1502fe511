// Fuzz harness: KavReader on arbitrary file contents.
#include <climits>

#include "fuzz_driver.h"
#include "kav/kav_reader.h"

using namespace kav;
using namespace kav::tovi;

std::vector<kavfuzz::Bytes> kavfuzz::FuzzSeeds() { return recording_seeds(); }

namespace {

// volatile keeps the checksum, and so the loop reading every byte, from being optimised away.
volatile unsigned g_sink;

// Reads the next frame and checks it against the header; touching every
// byte lets the sanitizers see a buffer that is too small.
bool read_checked(KavReader& reader) {
    const int before = reader.getCurrentKavPosition();
    const Mat<unsigned char> m = reader.read();
    const int after = reader.getCurrentKavPosition();
    // A read may leave the position or advance it by one. -1 is the only value allowed outside the
    // frame range.
    if (after != before && after != before + 1) kavfuzz::fail("read moved the position by more than one");
    if (after >= reader.getKavNumberOfFrames() && after != -1) kavfuzz::fail("position beyond the last frame");
    // Without a frame, reading goes on only if the position still moved.
    if (m.data == nullptr) return after != before;
    if (m.type != MAT_TYPE_CPU || m.height != reader.getImageSizeFPS().height ||
        m.channels != reader.getImageChannel())
        kavfuzz::fail("frame geometry differs from the header");
    unsigned sum = 0;
    // Computed in size_t so large header values cannot overflow int.
    const size_t n = size_t(m.width) * size_t(m.height) * size_t(m.channels);
    for (size_t i = 0; i < n; ++i) sum += m.data[i];
    g_sink = sum;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kavfuzz::write_scratch("reader.kav", data, size);
    KavReader reader;
    if (reader.init(path.c_str()) != 0) {
        if (reader.read().data != nullptr) kavfuzz::fail("read after a failed init returned a frame");
        return 0;
    }
    const int frames = reader.getKavNumberOfFrames();
    if (frames < 0) kavfuzz::fail("negative frame count accepted");
    // At most 16 sequential reads, stopping at the first that neither yields a frame nor moves.
    for (int i = 0; i < 16 && read_checked(reader); ++i) {
    }
    // With frames = 0, frames - 1 and frames / 2 are -1 and 0, both out of range, so they too must
    // give 8.
    for (int index : {frames - 1, frames / 2, 0, -1, frames, INT_MIN}) {
        const int result = reader.setTargetKavPosition(index);
        if (result != 0 && result != 8 && result != 11) kavfuzz::fail("unexpected positioning result");
        if ((index < 0 || index >= frames) && result != 8) kavfuzz::fail("position outside the recording accepted");
        if (result == 0 && reader.getTargetKavPosition() != index) kavfuzz::fail("positioned on the wrong frame");
        if (result == 0) read_checked(reader);
    }
    // INT_MAX lies beyond any frame count an int can hold, so it must be rejected with 8.
    if (reader.setCurrentKavPosition(INT_MAX) != 8) kavfuzz::fail("overflowing position accepted");
    reader.getStereoParameters();
    reader.end();
    return 0;
}
