// Helpers of the .imu tests: a private scratch directory per test, sample
// values, and .imu files built byte by byte without the library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kav/types.h"
#include "kav_test/scoped_temp_dir.h"

namespace kav {
namespace imu {
namespace testing_files {

using Bytes = std::vector<unsigned char>;

class ScratchDir : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch.file(name); }

    kav_test::ScopedTempDir scratch{"imurw"};
    const std::filesystem::path dir = scratch.path();
};

inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void put_u32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void put_i32(Bytes& bytes, size_t offset, int32_t value) { put_u32(bytes, offset, static_cast<uint32_t>(value)); }
inline void put_f32(Bytes& bytes, size_t offset, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_u32(bytes, offset, bits);
}
inline uint32_t get_u32(const Bytes& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[offset + i]) << (8 * i);
    return v;
}
inline int32_t get_i32(const Bytes& bytes, size_t offset) { return static_cast<int32_t>(get_u32(bytes, offset)); }

// Sample number i with distinct values in every stored field, and the
// unstored fields set so that tests see whether they are touched.
inline IMUData sample(int i) {
    IMUData s{};
    s.reserved = 1000u + static_cast<uint32_t>(i);
    s.timestamp = 1.5f + 0.0078125f * static_cast<float>(i);
    for (int k = 0; k < 3; ++k) {
        s.accel[k] = 9.0f + static_cast<float>(i) + 0.25f * static_cast<float>(k);
        s.gyro[k] = 0.5f * static_cast<float>(i) - 0.125f * static_cast<float>(k);
        s.magnet[k] = 30.0f + static_cast<float>(i * 3 + k);
    }
    s.reserved2[0] = 77.0f;
    s.quaternion[3] = 1.0f;
    return s;
}

// The 44 stored bytes of a sample, written field by field.
inline void put_sample(Bytes& bytes, size_t offset, const IMUData& s) {
    put_u32(bytes, offset, s.reserved);
    put_f32(bytes, offset + 4, s.timestamp);
    for (int k = 0; k < 3; ++k) {
        put_f32(bytes, offset + 8 + 4 * k, s.accel[k]);
        put_f32(bytes, offset + 20 + 4 * k, s.gyro[k]);
        put_f32(bytes, offset + 32 + 4 * k, s.magnet[k]);
    }
}

// Magic block and header of a file of the given version; the header's
// identity fields are filled only where the caller sets them later.
inline Bytes file_head(int major, int minor, int patch, uint32_t sampleCount, uint32_t serial) {
    Bytes bytes(320, 0);
    const char letters[] = "KAVIMU";
    for (int i = 0; i < 6; ++i) put_i32(bytes, 4 * i, letters[i]);
    put_i32(bytes, 24, major);
    put_i32(bytes, 28, minor);
    put_i32(bytes, 32, patch);
    put_u32(bytes, 64, sampleCount);
    put_u32(bytes, 68, serial);
    return bytes;
}

struct Record {
    int32_t kavFrameIndex;
    int32_t groupSize;
    IMUData sample;
};

// A version 0.6 file with the given records and header counts.
inline Bytes file_v06(const std::vector<Record>& records, uint32_t sampleCount, uint32_t kavFrameCount,
                      uint32_t serial = 4242) {
    Bytes bytes = file_head(0, 6, 0, sampleCount, serial);
    put_u32(bytes, 64 + 124, kavFrameCount);
    for (const Record& r : records) {
        const size_t at = bytes.size();
        bytes.resize(at + 64, 0);
        put_i32(bytes, at, r.kavFrameIndex);
        put_i32(bytes, at + 4, r.groupSize);
        put_sample(bytes, at + 20, r.sample);
    }
    return bytes;
}

// A version 0.5 file: 44-byte samples without prefix.
inline Bytes file_v05(const std::vector<IMUData>& samples, uint32_t serial = 4242) {
    Bytes bytes = file_head(0, 5, 0, static_cast<uint32_t>(samples.size()), serial);
    for (const IMUData& s : samples) {
        const size_t at = bytes.size();
        bytes.resize(at + 44, 0);
        put_sample(bytes, at, s);
    }
    return bytes;
}

// The stored fields of two samples are equal.
inline void expect_stored_equal(const IMUData& a, const IMUData& b) {
    EXPECT_EQ(a.reserved, b.reserved);
    EXPECT_EQ(a.timestamp, b.timestamp);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.accel[k], b.accel[k]);
        EXPECT_EQ(a.gyro[k], b.gyro[k]);
        EXPECT_EQ(a.magnet[k], b.magnet[k]);
    }
}

}  // namespace testing_files
}  // namespace imu
}  // namespace kav
