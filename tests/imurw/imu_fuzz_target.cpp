/*
 * Drives one fuzz input through the .imu reader and the CSV export, and returns the first broken
 * invariant as text or an empty string. fuzz_imu_file writes the bytes to a file and takes the
 * header's sample count from byte 64. It then runs check_reader and, only if that finds nothing,
 * check_csv, while a Silence object sends cout and cerr into a NullBuffer. check_reader covers
 * single reads, positioned reads, group reads and .kav positioning, and checks that only the
 * listed return codes appear and that counts never pass the header's sample count. The input bytes
 * also steer which positions are tried and whether bias removal is asked for.
 */
#include "imu_fuzz_target.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "kav/imu_reader.h"
#include "kav/imu_writer.h"

namespace kav {
namespace imu {

namespace {

// Discards all output: overflow and xsputn report success for every character or block without
// storing it, so a stream writing here never enters a failed state.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// While an instance lives, cout and cerr write into its NullBuffer, and the destructor puts the
// previous buffers back. null_ is declared before out_ and err_, so it is constructed before the
// initialisers hand its address to rdbuf.
class Silence {
public:
    Silence() : out_(std::cout.rdbuf(&null_)), err_(std::cerr.rdbuf(&null_)) {}
    ~Silence() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }

private:
    NullBuffer null_;
    std::streambuf* out_;
    std::streambuf* err_;
};

bool one_of(int value, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (value == a) return true;
    return false;
}

// Positions to try, taken from the tail of the input so that the fuzzer
// can steer them, plus the edges.
std::vector<int> positions(const uint8_t* data, size_t size, int count) {
    // The edges around count: with count 5 these are -1, 0, 1, 4, 5, INT_MAX and INT_MIN, so both
    // valid ends and the first invalid value on each side are tried.
    std::vector<int> result = {-1, 0, 1, count - 1, count, INT_MAX, INT_MIN};
    // At most four 32-bit words, taken backwards from the end of the input in native byte order.
    // Inputs shorter than 4 bytes add nothing.
    for (size_t i = 0; i + 4 <= size && i < 16; i += 4) {
        int32_t v;
        std::memcpy(&v, data + size - 4 - i, 4);
        result.push_back(v);
        // Each word is also folded into 0..count-1 so that valid positions get tried. The unsigned
        // modulo keeps negative words in range: v = -1 with count 5 gives 4294967295 % 5 = 0. The
        // guard avoids dividing by zero when count is 0.
        result.push_back(count > 0 ? static_cast<int>(static_cast<uint32_t>(v) % static_cast<uint32_t>(count)) : 0);
    }
    return result;
}

std::string check_reader(const char* path, const uint8_t* data, size_t size) {
    IMUReader reader;
    const int opened = reader.init(path);
    // Only 0 and 16, a refused file, are acceptable codes. A refused file ends the reader checks
    // without a problem.
    if (!one_of(opened, {0, 16})) return "init returned " + std::to_string(opened);
    if (opened != 0) return "";
    const int count = reader.getImuNumberOfFrames();
    if (count < 0) return "negative sample count";
    // These getters run only so that a crash or sanitizer report can surface; their values are not
    // checked.
    reader.getImuNumberOfKavFrames();
    reader.getSerialNumber();
    reader.getProductName();
    unsigned char hw[3];
    reader.getHardwareVersion(hw);
    reader.getIMUParameters();

    // Single reads end, and never return more samples than the header holds.
    IMUData sample{};
    int kav = 0;
    long long good = 0;
    // Reads until a nonzero code. good counts the successes and stops a reader that never ends
    // once it reaches count + 1.
    for (;;) {
        const int r = reader.read(&sample, &kav);
        if (!one_of(r, {0, 15, 16})) return "read returned " + std::to_string(r);
        if (r != 0) break;
        if (++good > count) return "more samples read than the header holds";
    }
    // After good reads from the start, the position is the index of the last sample read, so -1
    // when nothing was read.
    if (reader.getCurrentImuPosition() != good - 1) return "current position does not follow the reads";

    for (int p : positions(data, size, count)) {
        const int r = reader.setTargetImuPosition(p);
        if (!one_of(r, {0, 15, 16})) return "setTargetImuPosition returned " + std::to_string(r);
        // A successful setTargetImuPosition(p) leaves the reader just before sample p, so the
        // position reads p - 1.
        if (r == 0 && reader.getCurrentImuPosition() != p - 1) return "setTargetImuPosition misplaced";
        if (r == 0) {
            const int rr = reader.read(&sample, nullptr);
            // 15 is not accepted here because the positioning succeeded; 16 is, since a short file
            // can fail at the sample itself.
            if (!one_of(rr, {0, 16})) return "read after positioning returned " + std::to_string(rr);
        }
        // Called for every position, including refused ones; its result is not checked.
        reader.setCurrentImuPosition(p);
    }

    // Group reads end and cover no more than the header's samples.
    std::vector<IMUData> group;
    // Group reads start at the first sample. If positioning at 0 fails, for example on a file with
    // no samples, the group checks are skipped.
    if (reader.setTargetImuPosition(0) == 0) {
        long long total = 0;
        // Each successful group read must add at least one sample, so count + 1 iterations are
        // enough to reach the end. A reader that keeps succeeding either trips the total check or
        // runs out of iterations.
        for (int i = 0; i <= count; ++i) {
            const int r = reader.read(&group, &kav);
            if (!one_of(r, {0, 15, 16})) return "group read returned " + std::to_string(r);
            if (r != 0) break;
            if (group.empty()) return "empty group read as success";
            total += static_cast<long long>(group.size());
            if (total > count) return "group reads passed the sample count";
        }
    }

    // This time the positions are built from the .kav frame count, so the folded values aim at
    // existing frames.
    for (int f : positions(data, size, reader.getImuNumberOfKavFrames())) {
        const int r = reader.setTargetKavPosition(f);
        if (!one_of(r, {0, 15, 16})) return "setTargetKavPosition returned " + std::to_string(r);
        // Even a refused or failed positioning must leave the sample position within -1..count-1.
        if (reader.getCurrentImuPosition() < -1 || reader.getCurrentImuPosition() >= count)
            return "kav positioning left the samples";
        if (r == 0 && reader.read(&group, nullptr) == 0 && group.empty()) return "empty group after positioning";
        reader.setCurrentKavPosition(f);
        reader.getTargetKavPosition();
        reader.getTargetImuPosition();
    }
    reader.end();
    return "";
}

std::string check_csv(const std::string& path, const std::string& csv, bool removeBias, uint32_t sampleCount) {
    const unsigned char hw[3] = {0, 0, 0};
    IMUWriter writer(0, tovi::PRODUCT_NAME_VISTREL_P0, hw, IMUParameters{});
    const int r = writer.imuToCSV(path.c_str(), removeBias);
    // Only the output of a successful export is checked.
    if (!one_of(r, {0, 9, 10, 16})) return "imuToCSV returned " + std::to_string(r);
    if (r != 0) return "";
    std::ifstream in(csv, std::ios::binary);
    uint64_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // The export must hold at least one line and at most sampleCount + 1. sampleCount is widened
    // first so that 0xFFFFFFFF + 1 does not wrap to 0.
    if (lines < 1 || lines > uint64_t(sampleCount) + 1) return "CSV line count out of range";
    return "";
}

}  // namespace

std::string fuzz_imu_file(const uint8_t* data, size_t size, const std::string& dir) {
    const std::string path = dir + "/fuzz.imu";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    uint32_t sampleCount = 0;
    // The same header count the reader sees, used only as the CSV bound. Inputs shorter than 68
    // bytes keep 0.
    if (size >= 68) std::memcpy(&sampleCount, data + 64, 4);

    // Constructed after the file is written and destroyed on return, so library output is silenced
    // during both checks.
    Silence silence;
    std::string problem = check_reader(path.c_str(), data, size);
    // The parity of the input length picks removeBias, so both settings are reached.
    if (problem.empty()) problem = check_csv(path, dir + "/fuzz.csv", size % 2 == 0, sampleCount);
    return problem;
}

}  // namespace imu
}  // namespace kav
