// Hardware (64-byte) and software (768-byte) information blocks of a camera,
// each tagged "KAVl" and closed by a CRC-32. Internal to the recording
// library; its calibration record conversions are the public ones of
// kav/kav_format.h.
#pragma once

#include <cstdint>

#include "kav/types.h"

namespace kav {
namespace tovi {
namespace package {

constexpr char MAGIC_NAME[4] = {'K', 'A', 'V', 'l'};
constexpr unsigned char HARDWARE_INFORMATION_PROTOCOL_VERSION[3] = {1, 1, 0};
constexpr unsigned char SOFTWARE_INFORMATION_PROTOCOL_VERSION[3] = {2, 0, 0};
constexpr int CALIBRATION_ENTRY_COUNT = 5;

struct HardwareInformation {
    unsigned char bytes[64];
};

struct SoftwareInformation {
    unsigned char bytes[768];
};

}  // namespace package

class PackageGenerator {
public:
    PackageGenerator();
    ~PackageGenerator() = default;

    void reset();

    // Fills the hardware block (a null hardwareVersion keeps bytes 9 to 11)
    // and returns a copy of it.
    package::HardwareInformation generateHardwareInfo(PRODUCT_NAME product, int serialNumber,
                                                      char* hardwareVersion);
    // Stamps tag, protocol, SDK version and CRC into the software block and
    // returns a copy of it.
    package::SoftwareInformation generateSoftwareInfo();

    // True for a 64-byte block with the tag and a matching CRC; store copies
    // it into this object.
    bool checkHardwareInformation(unsigned char* data, unsigned int length, bool store);
    // True for a 768-byte block with the tag (a CRC mismatch only warns);
    // store copies it and adjusts old protocols and empty IMU matrices.
    bool checkSoftwareInformation(unsigned char* data, unsigned int length, bool store);

    void setSVMode(char mode);
    void setLensType(LENS_TYPE lensType);
    // Entry indexes run from 0 to 4; others are refused (the setters change
    // nothing, the getters return 0 and leave their output alone).
    void setStereoParameters(StereoParameters params, int index, float value);
    float getStereoParameters(StereoParameters& params, int index);
    float getCalibrationData(package::CalibrationData* data, int index);
    void setIMUParameters(imu::IMUParameters params);
    void getIMUParameters(imu::IMUParameters& params);

    static void stereo_parameters_2_calibration_data(package::CalibrationData* out, StereoParameters params,
                                                     char valid, char year, char month, char day, float value);
    static void calibration_data_2_stereo_parameters(StereoParameters* out, package::CalibrationData data);

private:
    package::HardwareInformation hardware_;
    package::SoftwareInformation software_;
};

}  // namespace tovi
}  // namespace kav
