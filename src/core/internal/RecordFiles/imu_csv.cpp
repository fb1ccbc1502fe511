// CSV export of .imu files: one line per distinct timestamp with the
// timestamp in nanoseconds, gyroscope x, y, z and accelerometer x, y, z,
// under the column names of the EuRoC MAV dataset's IMU files.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <string>
#include <system_error>

#include "imu_file_io.h"
#include "kav/imu_writer.h"

namespace kav {
namespace imu {

namespace {

constexpr int kBiasSamples = 20;

// The input's name with its extension replaced by ".csv"; only a "." in the
// file name itself starts an extension, and a name without one gets ".csv"
// appended.
std::string csv_path_for(const char* path) {
    std::filesystem::path p(path);
    p.replace_extension(".csv");
    return p.string();
}

// Seconds to the exported nanosecond stamp: whole microseconds (truncated
// toward zero) times 1000, plus 10^18. False for timestamps whose stamp
// would not fit in 64 bits, and for NaN.
bool timestamp_ns(float seconds, int64_t* ns) {
    const double us = static_cast<double>(seconds) * 1000000.0;
    // |us| below 8e15 keeps us * 1000 + 10^18 inside int64.
    if (!(std::fabs(us) < 8.0e15)) return false;
    *ns = static_cast<int64_t>(us) * 1000 + INT64_C(1000000000000000000);
    return true;
}

struct StoredValues {
    float timestamp;
    float accel[3];
    float gyro[3];
};

StoredValues values_of(const unsigned char stored[IMU_STORED_SAMPLE_SIZE]) {
    IMUData sample{};
    imufile::load_sample(stored, &sample);
    StoredValues v{};
    v.timestamp = sample.timestamp;
    for (int i = 0; i < 3; ++i) {
        v.accel[i] = sample.accel[i];
        v.gyro[i] = sample.gyro[i];
    }
    return v;
}

}  // namespace

int IMUWriter::imuToCSV(const char* path, bool removeGyroBias) const {
    if (!path) return RESULT_CODE_OPEN_FILE_FAILED;
    const std::string csvPath = csv_path_for(path);
    std::cout << path << std::endl << csvPath << std::endl;

    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return RESULT_CODE_OPEN_FILE_FAILED;

    IMUFileMagicHeader magic{};
    IMUFileHeader header{};
    imufile::Version version = imufile::Version::V06;
    switch (imufile::read_head(in, &magic, &header, &version)) {
        case imufile::HeadStatus::OK:
            break;
        case imufile::HeadStatus::BAD_VERSION:
            std::cerr << "KAV IMU version is invalid." << std::endl << "imu file version error" << std::endl;
            return RESULT_CODE_INVALID_IMU_FILE;
        default:
            std::cerr << "imu file header error" << std::endl;
            return RESULT_CODE_INVALID_IMU_FILE;
    }
    const uint32_t n = header.sample_count;

    std::error_code ec;
    if (std::filesystem::equivalent(path, csvPath, ec)) {
        std::cerr << "CSV file " << csvPath << " is the .imu file itself" << std::endl;
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    std::ofstream out(csvPath, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return RESULT_CODE_OPEN_FILE_FAILED;
    out.imbue(std::locale::classic());
    out << "#timestamp,w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
           "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]\n";

    IMUSamplePrefix prefix{};
    unsigned char stored[IMU_STORED_SAMPLE_SIZE];
    float gyroMean[3] = {0.0f, 0.0f, 0.0f};
    if (removeGyroBias && n > kBiasSamples) {
        float accelSum[3] = {0.0f, 0.0f, 0.0f};
        float gyroSum[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < kBiasSamples; ++i) {
            if (!imufile::read_record(in, version, &prefix, stored)) {
                std::cerr << "Error reading file" << std::endl;
                return RESULT_CODE_INVALID_IMU_FILE;
            }
            const StoredValues v = values_of(stored);
            for (int k = 0; k < 3; ++k) {
                accelSum[k] += v.accel[k];
                gyroSum[k] += v.gyro[k];
            }
        }
        for (int k = 0; k < 3; ++k) std::cout << accelSum[k] / kBiasSamples << " ";
        for (int k = 0; k < 3; ++k) {
            gyroMean[k] = gyroSum[k] / kBiasSamples;
            std::cout << gyroMean[k] << " ";
        }
        std::cout << std::endl;
        in.seekg(imufile::sample_offset(version, 0));
    }

    float previous = -1.0f;
    uint64_t invalidStamps = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!imufile::read_record(in, version, &prefix, stored)) {
            std::cerr << "Error reading file" << std::endl;
            return RESULT_CODE_INVALID_IMU_FILE;
        }
        const StoredValues v = values_of(stored);
        if (v.timestamp == previous) continue;
        int64_t ns = 0;
        if (!timestamp_ns(v.timestamp, &ns)) {
            ++invalidStamps;
            continue;
        }
        out << ns << "," << static_cast<double>(v.gyro[0] - gyroMean[0]) << ","
            << static_cast<double>(v.gyro[1] - gyroMean[1]) << "," << static_cast<double>(v.gyro[2] - gyroMean[2])
            << "," << static_cast<double>(v.accel[0]) << "," << static_cast<double>(v.accel[1]) << ","
            << static_cast<double>(v.accel[2]) << "\n";
        if (!out) break;
        previous = v.timestamp;
    }
    if (invalidStamps > 0)
        std::cerr << invalidStamps << " samples with a timestamp out of range were not exported" << std::endl;

    out.close();
    if (out.fail()) {
        std::cerr << "Error writing file failed" << std::endl;
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    return RESULT_CODE_OK;
}

}  // namespace imu
}  // namespace kav
