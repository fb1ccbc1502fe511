// Shared helpers of the recording tests: a scratch directory, test images,
// raw file access and recordings written through KavWriter.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kav/kav_reader.h"
#include "kav/kav_writer.h"
#include "kav_test/scoped_temp_dir.h"

namespace kavtest {

using Bytes = std::vector<unsigned char>;

// A missing or unreadable file yields an empty vector rather than an error.
inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads a T at a possibly unaligned byte offset by copying it; offset plus sizeof(T) must not
// exceed b.size().
template <typename T>
T get_at(const Bytes& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return v;
}

// Overwrites sizeof(T) bytes in place in host byte order; the vector is never grown, so the range
// must already exist.
template <typename T>
void put_at(Bytes& b, size_t offset, T v) {
    std::memcpy(b.data() + offset, &v, sizeof(T));
}

// A smooth pattern that both codecs keep recognisable; seed varies it per frame.
inline Bytes make_image(int width, int height, int channels, int seed) {
    // Pixel (x, y, c) gets 2x + 3y + 40c + 17 seed modulo 256, so pixel (1, 1, 0) of frame 0 is 5.
    Bytes img(size_t(width) * size_t(height) * size_t(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                img[(size_t(y) * width + x) * channels + c] =
                    static_cast<unsigned char>((x * 2 + y * 3 + c * 40 + seed * 17) & 0xff);
    return img;
}

inline kav::tovi::package::CalibrationData make_calibration() {
    kav::tovi::package::CalibrationData cal{};
    cal.valid = 1;
    cal.year = 26;
    cal.month = 12;
    cal.day = 10;
    cal.value = 0.25f;
    // The 24 floats from rx onward are filled as one array with 1.5, 2.5 and so on, and tx is then
    // set to -60 on its own.
    float* f = &cal.rx;
    for (int i = 0; i < 24; ++i) f[i] = 1.5f + float(i);
    cal.tx = -60.0f;
    return cal;
}

struct RecordingSpec {
    kav::COMPRESS_ALGORITHM algorithm = kav::COMPRESS_ALGORITHM_ZSTD;
    int width = 32;  // one eye
    int height = 16;
    int channels = 3;
    kav::tovi::SIDE side = kav::tovi::SIDE_LEFT;
    int frames = 3;
    int quality = -1;
    unsigned serial = 4711;
    kav::tovi::LENS_TYPE lens = kav::tovi::LENS_TYPE_FISHEYE;
    float fps = 30.0f;
};

// Frames hold both eyes side by side, so the buffer width doubles for SIDE_BOTH.
inline int stored_width(const RecordingSpec& s) { return s.side == kav::tovi::SIDE_BOTH ? 2 * s.width : s.width; }

// Frame i has index 100 + i, time code 0.5 i and exposure 2 + i.
inline std::vector<Bytes> write_recording(const std::string& path, const RecordingSpec& s,
                                          kav::tovi::PRODUCT_NAME product = kav::tovi::PRODUCT_NAME_VISTREL_Q1,
                                          unsigned char hw0 = 3) {
    unsigned char hw[3] = {hw0, 0, 0};
    kav::tovi::KavWriter writer(1024, product, hw, s.serial);
    EXPECT_EQ(0, writer.init(path.c_str(), s.width, s.height, s.channels, s.side, s.fps, s.lens, make_calibration(),
                             s.algorithm, s.quality));
    // The frames are returned so tests can compare decoded images with what was recorded.
    std::vector<Bytes> frames;
    for (int i = 0; i < s.frames; ++i) {
        frames.push_back(make_image(stored_width(s), s.height, s.channels, i));
        EXPECT_EQ(0, writer.record(frames.back().data(), 100 + i, 0.5f * float(i), 2.0f + float(i)));
    }
    EXPECT_EQ(0, writer.end());
    return frames;
}

// Largest absolute difference of two equally sized images.
inline int max_diff(const unsigned char* a, const unsigned char* b, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// File offset of frame i's header, walking the frame headers.
inline size_t frame_offset(const Bytes& file, int index) {
    // Frame headers start after the 64-byte magic header and the 256-byte file header; each frame
    // adds its 64-byte header plus the data size held in that header's first int.
    size_t at = 320;
    for (int i = 0; i < index; ++i) at += 64 + size_t(get_at<int32_t>(file, at));
    return at;
}

// Gives each test a scratch directory held by ScopedTempDir; path builds file names inside it.
class TempDir : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch_.file(name); }

    kav_test::ScopedTempDir scratch_{"kavrw_test"};
    // Declared after scratch_ so it is initialised from a directory that has already been
    // constructed.
    const std::string dir_ = scratch_.path();
};

}  // namespace kavtest
