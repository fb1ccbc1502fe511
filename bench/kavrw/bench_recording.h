// The recording of the .kav benchmarks: 24 camera-like 1280 x 800 stereo
// frames (both eyes side by side, 3 channels), written with KavWriter; and
// the benchmarks' quiet runner.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cstdlib>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kav/kav_writer.h"

namespace kavbench {

constexpr int kEyeWidth = 1280, kHeight = 800, kChannels = 3, kFrames = 24;
constexpr size_t kFrameBytes = size_t(2 * kEyeWidth) * kHeight * kChannels;

// Camera-like frames: smooth shading, sparse noise, a little motion.
inline const std::vector<std::vector<unsigned char>>& frames() {
    static const auto f = [] {
        std::vector<std::vector<unsigned char>> all;
        std::mt19937 rng(1);
        for (int i = 0; i < kFrames; ++i) {
            std::vector<unsigned char> img(kFrameBytes);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < 2 * kEyeWidth; ++x)
                    for (int c = 0; c < kChannels; ++c) {
                        const int v = ((x + i * 3) / 4 + y / 3 + c * 30) % 200 + int(rng() % 16 == 0);
                        img[(size_t(y) * 2 * kEyeWidth + x) * kChannels + c] = static_cast<unsigned char>(v);
                    }
            all.push_back(std::move(img));
        }
        return all;
    }();
    return f;
}

inline void write_recording(const std::string& path, kav::COMPRESS_ALGORITHM algorithm) {
    unsigned char hw[3] = {3, 0, 0};
    kav::tovi::KavWriter writer(0, kav::tovi::PRODUCT_NAME_VISTREL_Q1, hw, 1);
    if (writer.init(path.c_str(), kEyeWidth, kHeight, kChannels, kav::tovi::SIDE_BOTH, 30, kav::tovi::LENS_TYPE_NORMAL,
                    kav::tovi::package::CalibrationData{}, algorithm, -1) != 0)
        std::abort();
    for (int i = 0; i < kFrames; ++i) writer.record(frames()[size_t(i)].data(), i, float(i), 0);
    if (writer.end() != 0) std::abort();
}

// Runs the registered benchmarks with the tools' status lines out of the
// way: the table goes to the original standard output, everything else to
// /dev/null. `prepare` builds the inputs before any timing.
inline void runBenchmarksQuietly(const std::function<void()>& prepare) {
    std::fflush(stdout);
    __gnu_cxx::stdio_filebuf<char> tableBuf(dup(1), std::ios::out);
    std::ostream table(&tableBuf);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&table);
    reporter.SetErrorStream(&table);
    prepare();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    table.flush();
    benchmark::Shutdown();
}

}  // namespace kavbench
