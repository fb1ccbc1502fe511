// Frame compressors and point-cloud files on camera-sized data: one
// 1280 x 720 BGR eye image, one 640 x 480 packed XYZ+colour cloud.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kav/compress_algorithm.h"
#include "kav/model_file_stl.h"
#include "kav/point_cloud_file.h"

namespace {

// Every frame benchmark uses this size, and the codecs are handed kWidth and kHeight directly, so
// cameraFrame must build its buffer from the same constants.
const int kWidth = 1280, kHeight = 720;

// Smooth shading with a little noise, like a camera image.
std::vector<unsigned char> cameraFrame(int channels) {
    std::vector<unsigned char> image(size_t(kWidth) * kHeight * channels);
    // The generator is seeded with a fixed value, so every run and every benchmark compresses the
    // same bytes.
    uint32_t state = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                // Shading stays near 128 plus or minus 90, and state >> 29 adds the top three
                // bits, 0 to 7, as noise; at x = 0 the sine is 0, so v = 128 plus noise, which the
                // next line clamps to 0..255.
                const double v = 128 + 90 * std::sin(x * 0.01 * (c + 1)) * std::cos(y * 0.013) + (state >> 29);
                image[(size_t(y) * kWidth + x) * channels + c] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, v)));
            }
    return image;
}

template <typename Codec>
void compressFrame(benchmark::State& state) {
    const int channels = int(state.range(0));
    const int quality = int(state.range(1));
    const std::vector<unsigned char> image = cameraFrame(channels);
    // Capacity exceeds the raw size so that output larger than its input still fits; an output
    // over capacity would return 0.
    std::vector<unsigned char> out(image.size() + 65536);
    Codec codec;
    size_t size = 0;
    for (auto _ : state) {
        // elementSize 1 means byte samples; quality is the zstd level or the JPEG quality taken
        // from range(1).
        size = codec.compress(image.data(), kWidth, kHeight, channels, 1, out.data(), out.size(), quality);
        benchmark::DoNotOptimize(size);
    }
    // The ratio uses the size from the last iteration; for 3 channels the raw size is 1280 x 720 x
    // 3 = 2764800 bytes.
    state.counters["ratio"] = double(image.size()) / double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

template <typename Codec>
void decompressFrame(benchmark::State& state) {
    const int channels = int(state.range(0));
    const int quality = int(state.range(1));
    const std::vector<unsigned char> image = cameraFrame(channels);
    std::vector<unsigned char> packed(image.size() + 65536);
    Codec codec;
    // The frame is compressed once before the loop, so only decompression is timed; size is the
    // exact length the decoder reads.
    const size_t size = codec.compress(image.data(), kWidth, kHeight, channels, 1, packed.data(), packed.size(), quality);
    std::vector<unsigned char> out(image.size());
    for (auto _ : state) benchmark::DoNotOptimize(codec.decompress(out.data(), out.size(), packed.data(), size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

BENCHMARK_TEMPLATE(compressFrame, kav::CompressAlgorithm_ZSTD)->Args({3, 1})->Args({3, 3})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(decompressFrame, kav::CompressAlgorithm_ZSTD)->Args({3, 3})->Unit(benchmark::kMillisecond);
// The 4-channel JPEG case takes B, G, R, A input, which loses its alpha.
BENCHMARK_TEMPLATE(compressFrame, kav::CompressAlgorithm_JPEG)->Args({3, 80})->Args({3, 95})->Args({4, 80})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(decompressFrame, kav::CompressAlgorithm_JPEG)->Args({3, 80})->Unit(benchmark::kMillisecond);

std::vector<float> packedCloud() {
    std::vector<float> cloud;
    for (int i = 0; i < 640 * 480; ++i) {
        // x runs from -544 to 639 x 1.7 - 544 = 542.3, and y from -312 to 479 x 1.3 - 312 = 310.7.
        cloud.push_back(float(i % 640) * 1.7f - 544.0f);
        cloud.push_back(float(i / 640) * 1.3f - 312.0f);
        // Every 97th point gets an infinite z, which marks it invalid; the others lie between 1500
        // and 1710.
        cloud.push_back(i % 97 == 0 ? INFINITY : 1500.0f + float(i % 211));
        const unsigned char bgra[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 3), 200, 0};
        float f;
        // The four colour bytes are copied into the fourth float bit for bit, as in the packed
        // xyzbgra layout.
        std::memcpy(&f, bgra, 4);
        cloud.push_back(f);
    }
    return cloud;
}

std::string scratchPath(const char* name) {
    // A writable /dev/shm is preferred so that file writes and reads depend less on disk speed;
    // otherwise /tmp is used.
    return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + name;
}

// range(0): 0 PCD, 1 PLY; range(1): 0 ASCII, 1 binary.
void saveCloud(benchmark::State& state) {
    std::vector<float> cloud = packedCloud();
    // The Mat is 640 wide, 480 high, 4 floats a pixel, over the vector's storage.
    const kav::Mat<float> mat{cloud.data(), 640, 480, 4, kav::MAT_TYPE_CPU};
    kav::data::PointCloudFile_PCD pcd;
    kav::data::ModelFile_PLY ply;
    // range(0) 0 picks the PCD writer, anything else PLY; both go through the shared interface.
    kav::data::PointCloudFileInterface* writer = state.range(0) == 0 ? static_cast<kav::data::PointCloudFileInterface*>(&pcd) : &ply;
    const std::string path = scratchPath("kav_bench_cloud");
    for (auto _ : state)
        benchmark::DoNotOptimize(state.range(1) ? writer->save_binary(path.c_str(), mat) : writer->save_ascii(path.c_str(), mat));
    unlink(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(saveCloud)->ArgNames({"ply", "binary"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

void readCloud(benchmark::State& state) {
    std::vector<float> cloud = packedCloud();
    const kav::Mat<float> mat{cloud.data(), 640, 480, 4, kav::MAT_TYPE_CPU};
    const std::string path = scratchPath("kav_bench_cloud_read");
    kav::data::PointCloudFile_PCD pcd;
    kav::data::ModelFile_PLY ply;
    const bool isPly = state.range(0) != 0, binary = state.range(1) != 0;
    kav::data::PointCloudFileInterface* writer = isPly ? static_cast<kav::data::PointCloudFileInterface*>(&ply) : &pcd;
    // The file is written once, outside the timed loop, in the format the benchmark reads back.
    if (binary)
        writer->save_binary(path.c_str(), mat);
    else
        writer->save_ascii(path.c_str(), mat);
    std::vector<kav::Size3_<float>> points;
    std::vector<kav::Size4_<unsigned char>> colours;
    std::vector<kav::Size3_<int>> faces;
    // The readers report header lines on standard output: silence them
    // while timing, then give the benchmark its output back.
    std::fflush(stdout);
    // saved keeps the original standard output so dup2 can restore it afterwards.
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(isPly ? ply.read_data(path.c_str(), &points, &colours, &faces)
                                       : pcd.read_data(path.c_str(), &points, &colours));
    // This second flush discards output buffered during timing into /dev/null instead of letting
    // it appear after the restore.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(devnull);
    unlink(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * 640 * 480);
}
BENCHMARK(readCloud)->ArgNames({"ply", "binary"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

void cameraModel(benchmark::State& state) {
    std::vector<kav::Size3_<float>> n, a, b, c;
    for (auto _ : state) {
        // Each iteration rebuilds the four vectors through the same pointers, so the timing covers
        // building the whole model.
        kav::data::ModelFile_STL::get_vistrel_model_vector(&n, &a, &b, &c);
        benchmark::DoNotOptimize(n.data());
    }
}
BENCHMARK(cameraModel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
