// Reading and writing the blocks of .imu files, shared by the IMU writer,
// reader and CSV export.
#pragma once

#include <cstdint>
#include <istream>

#include "kav/imu_format.h"

namespace kav {
namespace imu {
namespace imufile {

enum class Version { V05, V06 };

// Magic block of the version this system writes: 0.6.0.
IMUFileMagicHeader current_magic();
bool has_imu_letters(const IMUFileMagicHeader& magic);

inline int64_t record_size(Version version) {
    return version == Version::V06 ? IMU_RECORD_SIZE_V06 : IMU_RECORD_SIZE_V05;
}
// File offset of sample index (which may equal the sample count: the end).
inline int64_t sample_offset(Version version, int64_t index) {
    return IMU_FILE_SAMPLES_OFFSET + index * record_size(version);
}

enum class HeadStatus {
    OK,
    BAD_MAGIC,    // short file or wrong letters
    BAD_HEADER,   // the 256 header bytes are not all there
    BAD_VERSION,  // not 0.5 or 0.6
};
// Reads the magic block and the header bytes from the start of in, prints
// "imu file version = <major>.<minor>.<patch>" once the header is read, and
// tells the version. The header is returned as stored.
HeadStatus read_head(std::istream& in, IMUFileMagicHeader* magic, IMUFileHeader* header, Version* version);

// Reads exactly size bytes; false on a short read.
bool read_exact(std::istream& in, void* data, int64_t size);

// Reads the record at the current position: in version 0.6 its prefix into
// *prefix, then the 44 stored sample bytes. False on a short read.
bool read_record(std::istream& in, Version version, IMUSamplePrefix* prefix,
                 unsigned char stored[IMU_STORED_SAMPLE_SIZE]);

// The first five fields of IMUData to and from their stored bytes.
void load_sample(const unsigned char stored[IMU_STORED_SAMPLE_SIZE], IMUData* sample);
void store_sample(const IMUData& sample, unsigned char stored[IMU_STORED_SAMPLE_SIZE]);

}  // namespace imufile
}  // namespace imu
}  // namespace kav
