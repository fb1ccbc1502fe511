// Throughput of the .kav writer, reader, splitter and transcoder on a
// 1280 x 800 stereo recording (both eyes side by side, 3 channels), each
// against a plain read/write copy of the same bytes measured in the same
// run. Counters: bytes_per_second counts uncompressed frame bytes;
// vs_copy is the tool's time divided by the copy's time for the same job.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>


#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kav/kav_reader.h"
#include "kav/kav_tools.h"
#include "kav/kav_writer.h"
#include "bench_recording.h"

using namespace kav;
using namespace kav::tovi;

namespace {

using kavbench::frames;
using kavbench::kChannels;
using kavbench::kEyeWidth;
using kavbench::kFrameBytes;
using kavbench::kFrames;
using kavbench::kHeight;
using kavbench::write_recording;

const std::string& dir() {
    static const std::string d = [] {
        char tmpl[] = "/tmp/kavrw_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        return std::string(tmpl);
    }();
    return d;
}

const std::string& source() {
    static const std::string path = [] {
        const std::string p = dir() + "/source.kav";
        write_recording(p, COMPRESS_ALGORITHM_ZSTD);
        return p;
    }();
    return path;
}

// Plain copy with a 1 MiB read/write loop.
void copy_file(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0) {
        if (write(out, buf.data(), size_t(n)) != n) std::abort();
    }
    close(in);
    close(out);
}

// Writes the uncompressed frames as they are: the disk's share of recording.
void write_raw(const std::string& to) {
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& f : frames())
        if (write(out, f.data(), f.size()) != ssize_t(f.size())) std::abort();
    close(out);
}

double seconds_of(void (*job)()) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs job under the benchmark and the copy job right after it, so that
// each iteration yields a ratio measured under the same conditions.
void measure(benchmark::State& state, void (*job)(), void (*copy)()) {
    double jobTime = 0, copyTime = 0;
    for (auto _ : state) {
        const double t = seconds_of(job);
        state.SetIterationTime(t);
        jobTime += t;
        state.PauseTiming();
        copyTime += seconds_of(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes) * kFrames);
    state.counters["vs_copy"] = jobTime / copyTime;
    state.counters["file_MB"] = double(std::filesystem::file_size(source())) / 1e6;
}

void raw_write() { write_raw(dir() + "/raw.bin"); }
void raw_copy() { copy_file(source(), dir() + "/copy.kav"); }

void kav_write() { write_recording(dir() + "/written.kav", COMPRESS_ALGORITHM_ZSTD); }

void kav_read() {
    KavReader reader;
    if (reader.init(source().c_str()) != 0) std::abort();
    for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(reader.read().data);
}

void kav_split() {
    KavSplitter splitter;
    if (splitter.init(source().c_str(), (dir() + "/split.kav").c_str(), 0, kFrames - 1) != 0) std::abort();
    while (splitter.getPercentage() < 1.0f) splitter.process_one_frame();
    splitter.end();
}

void kav_transcode() {
    KavTranscoder transcoder;
    if (transcoder.init(source().c_str(), (dir() + "/jpeg.kav").c_str(), COMPRESS_ALGORITHM_JPEG, -1, nullptr,
                        LENS_TYPE_KEEP) != 0)
        std::abort();
    while (transcoder.getPercentage() < 1.0f) transcoder.process_one_frame();
    transcoder.end();
}

// The writer is compared with writing its uncompressed input; reading,
// splitting and transcoding with copying the recording file.
void BM_Write(benchmark::State& s) { measure(s, kav_write, raw_write); }
void BM_Read(benchmark::State& s) { measure(s, kav_read, raw_copy); }
void BM_Split(benchmark::State& s) { measure(s, kav_split, raw_copy); }
void BM_Transcode(benchmark::State& s) { measure(s, kav_transcode, raw_copy); }

}  // namespace

BENCHMARK(BM_Write)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Read)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Split)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Transcode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kavbench::runBenchmarksQuietly([] { source(); });
    std::filesystem::remove_all(dir());
    return 0;
}
