// The .imu IMU recording format: the 64-byte magic block, the 256-byte file
// header and, per sample, a 20-byte prefix (version 0.6) followed by the
// first 44 bytes of IMUData. All values little-endian.
//
// File layout: magic block at 0, header at 64, samples from offset 320:
// 64 bytes each in version 0.6, 44 bytes each (no prefix) in version 0.5.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kav/types.h"

namespace kav {
namespace imu {

#pragma pack(push, 1)

// 64 bytes at file offset 0. Each letter of "KAVIMU" fills a whole int32.
struct IMUFileMagicHeader {
    int32_t magic[6];
    int32_t major;
    int32_t minor;
    int32_t patch;
    uint8_t reserved[28];
};

// 256 bytes at file offset 64. In a version 0.5 file only sample_count and
// serial_number are valid.
struct IMUFileHeader {
    uint32_t sample_count;
    uint32_t serial_number;
    IMUParameters parameters;
    uint8_t product_name;  // low byte of tovi::PRODUCT_NAME
    uint8_t hardware_version[3];
    uint32_t kav_frame_count;  // number of sample groups
    uint8_t reserved[128];
};

// Leads every version 0.6 sample record; the samples of one group (one .kav
// frame) are consecutive and carry the same prefix.
struct IMUSamplePrefix {
    int32_t kav_frame_index;
    int32_t group_size;
    uint8_t reserved[12];
};

#pragma pack(pop)

constexpr int64_t IMU_FILE_HEADER_OFFSET = 64;
constexpr int64_t IMU_FILE_SAMPLES_OFFSET = 320;
constexpr int64_t IMU_STORED_SAMPLE_SIZE = 44;  // reserved, timestamp, accel, gyro, magnet
constexpr int64_t IMU_RECORD_SIZE_V06 = 64;
constexpr int64_t IMU_RECORD_SIZE_V05 = 44;

static_assert(sizeof(IMUFileMagicHeader) == 64, "IMUFileMagicHeader is 64 bytes");
static_assert(sizeof(IMUFileHeader) == 256, "IMUFileHeader is 256 bytes");
static_assert(offsetof(IMUFileHeader, parameters) == 8 && offsetof(IMUFileHeader, product_name) == 120 &&
                  offsetof(IMUFileHeader, hardware_version) == 121 &&
                  offsetof(IMUFileHeader, kav_frame_count) == 124,
              "IMUFileHeader stored field offsets");
static_assert(sizeof(IMUSamplePrefix) == 20, "IMUSamplePrefix is 20 bytes");
static_assert(sizeof(IMUSamplePrefix) + IMU_STORED_SAMPLE_SIZE == IMU_RECORD_SIZE_V06, "0.6 record size");

}  // namespace imu
}  // namespace kav
