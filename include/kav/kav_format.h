// The .kav stereo recording format: the 64-byte magic block, the 256-byte
// file header and the 64-byte frame header, all little-endian.
//
// File layout: magic block at 0, header at 64, then frames from offset 320,
// each a frame header directly followed by its compressed_size bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

#pragma pack(push, 1)

// 64 bytes at file offset 0. Each letter fills a whole int32.
struct KavFileMagicHeader {
    int32_t magic[3];  // 'K', 'A', 'V'
    int32_t major;
    int32_t minor;
    int32_t patch;
    uint8_t reserved[40];
};

// 256 bytes at file offset 64, in the layout of versions 0.5 and 0.6.
struct KAV_EXPORT KavFileHeader {
    int32_t compress_algorithm;  // COMPRESS_ALGORITHM of every frame
    int32_t width;               // stored frame width; both eyes for SIDE_BOTH
    int32_t height;
    int32_t channels;            // 8-bit samples per pixel
    int32_t side;                // SIDE
    int32_t frame_count;
    uint32_t serial_number;
    float fps;
    int32_t lens_type;     // LENS_TYPE
    int32_t product_name;  // PRODUCT_NAME
    uint8_t hardware_version[3];
    uint8_t reserved0[21];
    package::CalibrationData calibration_data;
    uint8_t reserved1[88];

    // Fills this header in the current layout from the 256 header bytes of
    // a file (raw) and the major, minor, patch of its magic block (version).
    // Returns false, leaving the header as it was, for a version other than
    // 0.4, 0.5 or 0.6. Product and hardware version are always set to
    // 101 and {3, 0, 0}.
    bool readData(int* raw, int* version);
};

// 64 bytes before every frame's compressed bytes.
struct KavFrameHeader {
    int32_t compressed_size;
    int32_t frame_index;
    float time_code;
    float exposure_time;
    uint8_t reserved[48];
};

#pragma pack(pop)

static_assert(sizeof(KavFileMagicHeader) == 64, "magic block is 64 bytes");
static_assert(sizeof(KavFileHeader) == 256, "file header is 256 bytes");
static_assert(offsetof(KavFileHeader, frame_count) == 20 && offsetof(KavFileHeader, fps) == 28 &&
                  offsetof(KavFileHeader, hardware_version) == 40 &&
                  offsetof(KavFileHeader, calibration_data) == 64,
              "file header field offsets");
static_assert(sizeof(KavFrameHeader) == 64, "frame header is 64 bytes");

// The stored 104-byte calibration record and StereoParameters, field by
// field (no sign or unit changes). stereoParametersToCalibrationData also
// stamps the validity flag, the calibration date (year since 2000, month,
// day) and the entry's value; calibrationDataToStereoParameters leaves
// out->unit as it was.
KAV_EXPORT void stereoParametersToCalibrationData(package::CalibrationData* out, StereoParameters params,
                                                  char valid, char year, char month, char day, float value);
KAV_EXPORT void calibrationDataToStereoParameters(StereoParameters* out, package::CalibrationData data);

}  // namespace tovi
}  // namespace kav
