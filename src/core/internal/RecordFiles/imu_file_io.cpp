/*
 * Reads the fixed head of .imu files and their sample records from a stream, and turns stored
 * sample bytes into IMUData and back. read_head reads the magic block, then the header, checks the
 * six letters and maps the major and minor numbers to a Version. read_record reads a prefix only
 * for version 0.6 and then the stored sample bytes. Every read goes through read_exact, which
 * judges success only by the byte count. After a short read the stream keeps its failure state, so
 * callers clear it before seeking again.
 */
#include "imu_file_io.h"

#include <cstring>
#include <iostream>

namespace kav {
namespace imu {
namespace imufile {

// Compared and written as six bytes, with no terminator.
static const char kLetters[6] = {'K', 'A', 'V', 'I', 'M', 'U'};

IMUFileMagicHeader current_magic() {
    IMUFileMagicHeader magic{};
    for (int i = 0; i < 6; ++i) magic.magic[i] = kLetters[i];
    magic.major = 0;
    magic.minor = 6;
    magic.patch = 0;
    return magic;
}

bool has_imu_letters(const IMUFileMagicHeader& magic) {
    for (int i = 0; i < 6; ++i)
        if (magic.magic[i] != kLetters[i]) return false;
    return true;
}

bool read_exact(std::istream& in, void* data, int64_t size) {
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

HeadStatus read_head(std::istream& in, IMUFileMagicHeader* magic, IMUFileHeader* header, Version* version) {
    // A short magic read and wrong letters both give BAD_MAGIC; the header is read only after the
    // letters match.
    if (!read_exact(in, magic, sizeof(*magic)) || !has_imu_letters(*magic)) return HeadStatus::BAD_MAGIC;
    if (!read_exact(in, header, sizeof(*header))) return HeadStatus::BAD_HEADER;
    std::cout << "imu file version = " << magic->major << "." << magic->minor << "." << magic->patch
              << std::endl;
    // The patch number is printed but not checked, so 0.6.3 is taken as V06.
    if (magic->major == 0 && magic->minor == 6) {
        *version = Version::V06;
    } else if (magic->major == 0 && magic->minor == 5) {
        *version = Version::V05;
    } else {
        return HeadStatus::BAD_VERSION;
    }
    return HeadStatus::OK;
}

bool read_record(std::istream& in, Version version, IMUSamplePrefix* prefix,
                 unsigned char stored[IMU_STORED_SAMPLE_SIZE]) {
    if (version == Version::V06 && !read_exact(in, prefix, sizeof(*prefix))) return false;
    return read_exact(in, stored, IMU_STORED_SAMPLE_SIZE);
}

// Copies only IMU_STORED_SAMPLE_SIZE bytes from the start of IMUData, so any later fields of
// *sample keep the values they had.
void load_sample(const unsigned char stored[IMU_STORED_SAMPLE_SIZE], IMUData* sample) {
    std::memcpy(sample, stored, IMU_STORED_SAMPLE_SIZE);
}

void store_sample(const IMUData& sample, unsigned char stored[IMU_STORED_SAMPLE_SIZE]) {
    std::memcpy(stored, &sample, IMU_STORED_SAMPLE_SIZE);
}

}  // namespace imufile
}  // namespace imu
}  // namespace kav
