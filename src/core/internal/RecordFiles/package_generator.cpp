// Camera information blocks with CRC-32.
#include "package_generator.h"

#include <cstring>
#include <ctime>
#include <iostream>

#include "kav/kav_format.h"
#include "kav/utils.h"

namespace kav {
namespace tovi {

namespace {

// Both check functions require the length to equal these struct sizes exactly.
constexpr uint32_t kHardwareSize = sizeof(package::HardwareInformation);
constexpr uint32_t kSoftwareSize = sizeof(package::SoftwareInformation);
// Each CRC covers every byte before its own offset: 0 to 59 for hardware and 0 to 763 for
// software.
constexpr uint32_t kHardwareCrcOffset = 60;
constexpr uint32_t kSoftwareCrcOffset = 764;
constexpr uint32_t kCalibrationOffset = 16;
constexpr uint32_t kIMUOffset = 536;
static_assert(kCalibrationOffset + package::CALIBRATION_ENTRY_COUNT * sizeof(package::CalibrationData) ==
                  kIMUOffset,
              "calibration entries end where the IMU parameters start");
static_assert(kIMUOffset + sizeof(imu::IMUParameters) <= kSoftwareCrcOffset, "IMU parameters fit the block");

// memcpy reads and writes values at any byte offset without alignment or aliasing problems.
template <typename T>
void put(unsigned char* block, uint32_t offset, const T& value) {
    std::memcpy(block + offset, &value, sizeof(T));
}

template <typename T>
T get(const unsigned char* block, uint32_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof(T));
    return value;
}

// Valid indexes run from 0 to CALIBRATION_ENTRY_COUNT - 1.
bool valid_entry(int index) { return index >= 0 && index < package::CALIBRATION_ENTRY_COUNT; }

// Entries sit back to back after the calibration offset. For example, index 2 starts at 16 + 2 *
// sizeof(CalibrationData).
uint32_t entry_offset(int index) { return kCalibrationOffset + uint32_t(index) * sizeof(package::CalibrationData); }

}  // namespace

PackageGenerator::PackageGenerator() { reset(); }

// Zeroing both blocks leaves unwritten fields, including the CRC slots, at 0 until the generate
// functions run.
void PackageGenerator::reset() {
    std::memset(&hardware_, 0, sizeof(hardware_));
    std::memset(&software_, 0, sizeof(software_));
}

package::HardwareInformation PackageGenerator::generateHardwareInfo(PRODUCT_NAME product, int serialNumber,
                                                                    char* hardwareVersion) {
    // Layout: magic at bytes 0 to 3, protocol version at 4 to 6, product at 8, hardware version at
    // 9 to 11, and serial number at 12 to 15.
    unsigned char* b = hardware_.bytes;
    std::memcpy(b, package::MAGIC_NAME, 4);
    std::memcpy(b + 4, package::HARDWARE_INFORMATION_PROTOCOL_VERSION, 3);
    put<int32_t>(b, 12, serialNumber);
    // A null hardware version leaves bytes 9 to 11 as they were, which is zero after reset or the
    // value from an earlier call.
    if (hardwareVersion != nullptr) std::memcpy(b + 9, hardwareVersion, 3);
    // Only the low byte of the product code is stored.
    b[8] = static_cast<unsigned char>(product & 0xff);
    float first = 0.0f;  // model 51 and codes without a known value
    if (product == PRODUCT_NAME_VISTREL_P0 || product == PRODUCT_NAME_VISTREL_P1 ||
        product == PRODUCT_NAME_VISTREL_Q0 || product == PRODUCT_NAME_VISTREL_Q1)
        first = 120.0f;
    put<float>(b, 16, first);
    put<float>(b, 20, 2.1f);
    put<float>(b, 24, 3.896f);
    put<float>(b, 28, 2.453f);
    put<float>(b, 32, 0.003f);
    // The CRC is written last, because any later change to bytes 0 to 59 would no longer match it.
    put<uint32_t>(b, kHardwareCrcOffset, Utils::crc32(b, kHardwareCrcOffset));
    return hardware_;
}

package::SoftwareInformation PackageGenerator::generateSoftwareInfo() {
    static const unsigned char sdkVersion[3] = {1, 6, 0};
    unsigned char* b = software_.bytes;
    std::memcpy(b, package::MAGIC_NAME, 4);
    std::memcpy(b + 4, package::SOFTWARE_INFORMATION_PROTOCOL_VERSION, 3);
    std::memcpy(b + 8, sdkVersion, 3);
    // The setters write bytes inside the CRC range (12, 13, the calibration entries and the IMU
    // block). Changes made after this call therefore leave the stored CRC stale until
    // generateSoftwareInfo runs again.
    put<uint32_t>(b, kSoftwareCrcOffset, Utils::crc32(b, kSoftwareCrcOffset));
    return software_;
}

bool PackageGenerator::checkHardwareInformation(unsigned char* data, unsigned int length, bool store) {
    // A null pointer and a wrong length are both reported as an invalid length.
    if (data == nullptr || length != kHardwareSize) {
        std::cout << "Invalid data length." << std::endl;
        return false;
    }
    if (std::memcmp(data, package::MAGIC_NAME, 4) != 0) {
        std::cout << "Hardware information invalid data format." << std::endl;
        return false;
    }
    // For hardware blocks a CRC mismatch rejects the data, and nothing is stored.
    if (Utils::crc32(data, kHardwareCrcOffset) != get<uint32_t>(data, kHardwareCrcOffset)) {
        std::cout << "Hardware information corrupted data." << std::endl;
        return false;
    }
    // With store false, the block is only validated and hardware_ is left unchanged.
    if (store) std::memcpy(hardware_.bytes, data, kHardwareSize);
    return true;
}

bool PackageGenerator::checkSoftwareInformation(unsigned char* data, unsigned int length, bool store) {
    if (data == nullptr || length != kSoftwareSize) {
        std::cout << "Invalid data length." << std::endl;
        return false;
    }
    if (std::memcmp(data, package::MAGIC_NAME, 4) != 0) {
        std::cout << "Software information invalid data format." << std::endl;
        return false;
    }
    const uint32_t stored = get<uint32_t>(data, kSoftwareCrcOffset);
    const uint32_t computed = Utils::crc32(data, kSoftwareCrcOffset);
    // Unlike the hardware check, a software CRC mismatch only prints a warning with both values in
    // hex. The block is still accepted and stored.
    if (stored != computed) {
        std::cout << "[WARNING] Software information corrupted data. " << std::hex << std::uppercase << stored << ","
                  << computed << std::dec << std::nouppercase << std::endl;
    }
    if (!store) return true;

    unsigned char* b = software_.bytes;
    std::memcpy(b, data, kSoftwareSize);
    // The sign flip is applied to the stored copy only. The caller's data is unchanged, and the
    // CRC inside the copy no longer matches it.
    if (b[4] == 1 && b[5] == 0) {
        // Protocol 1.0 stored the translation with the opposite sign.
        for (int i = 0; i < package::CALIBRATION_ENTRY_COUNT; ++i) {
            const uint32_t at = entry_offset(i) + offsetof(package::CalibrationData, tx);
            put<float>(b, at, -get<float>(b, at));
        }
    }
    // A matrix is taken as unset when its first float is 0, and is then replaced by the 3x3
    // identity.
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const uint32_t accel = kIMUOffset + offsetof(imu::IMUParameters, accel_matrix);
    const uint32_t magnet = kIMUOffset + offsetof(imu::IMUParameters, magnet_matrix);
    if (get<float>(b, accel) == 0.0f) std::memcpy(b + accel, identity, sizeof(identity));
    if (get<float>(b, magnet) == 0.0f) std::memcpy(b + magnet, identity, sizeof(identity));
    return true;
}

// The mode goes to byte 12 of the software block and is not covered until the CRC is regenerated.
void PackageGenerator::setSVMode(char mode) { software_.bytes[12] = static_cast<unsigned char>(mode); }

void PackageGenerator::setLensType(LENS_TYPE lensType) {
    // Only the low byte of the lens type is kept, at byte 13.
    software_.bytes[13] = static_cast<unsigned char>(lensType & 0xff);
}

void PackageGenerator::setStereoParameters(StereoParameters params, int index, float value) {
    if (!valid_entry(index)) {
        std::cerr << "calibration entry index " << index << " out of range" << std::endl;
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts from 1900, so subtracting 100 gives years since 2000, and tm_mon counts from
    // 0, so 1 is added.
    localtime_r(&now, &local);
    package::CalibrationData entry;
    stereoParametersToCalibrationData(&entry, params, 1, char(local.tm_year - 100), char(local.tm_mon + 1),
                                         char(local.tm_mday), value);
    // The entry overwrites the slot in place, and the block's CRC is not updated.
    std::memcpy(software_.bytes + entry_offset(index), &entry, sizeof(entry));
}

float PackageGenerator::getStereoParameters(StereoParameters& params, int index) {
    if (!valid_entry(index)) {
        std::cerr << "calibration entry index " << index << " out of range" << std::endl;
        return 0.0f;
    }
    // The entry is copied out with memcpy, since its offset in the byte block need not be aligned.
    const auto entry = get<package::CalibrationData>(software_.bytes, entry_offset(index));
    calibrationDataToStereoParameters(&params, entry);
    // A stored value of 0 cannot be told apart from the 0 returned for a bad index.
    return entry.value;
}

float PackageGenerator::getCalibrationData(package::CalibrationData* data, int index) {
    if (!valid_entry(index) || data == nullptr) {
        std::cerr << "calibration entry index " << index << " out of range" << std::endl;
        return 0.0f;
    }
    // A null data pointer is refused with the same out-of-range message as a bad index.
    std::memcpy(data, software_.bytes + entry_offset(index), sizeof(*data));
    return data->value;
}

// The IMU parameters are copied whole to their offset, which the static_assert above keeps inside
// the CRC range.
void PackageGenerator::setIMUParameters(imu::IMUParameters params) { put(software_.bytes, kIMUOffset, params); }

void PackageGenerator::getIMUParameters(imu::IMUParameters& params) {
    params = get<imu::IMUParameters>(software_.bytes, kIMUOffset);
}

void PackageGenerator::stereo_parameters_2_calibration_data(package::CalibrationData* out, StereoParameters params,
                                                            char valid, char year, char month, char day,
                                                            float value) {
    // This only forwards to the free conversion function with the caller's validity flag, date and
    // value.
    stereoParametersToCalibrationData(out, params, valid, year, month, day, value);
}

void PackageGenerator::calibration_data_2_stereo_parameters(StereoParameters* out, package::CalibrationData data) {
    calibrationDataToStereoParameters(out, data);
}

}  // namespace tovi
}  // namespace kav
