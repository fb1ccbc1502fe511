// Reading a stored .kav header of version 0.4, 0.5 or 0.6 into the current
// layout.
#include <cmath>
#include <cstring>
#include <iostream>

#include "kav/kav_format.h"
#include "package_generator.h"

namespace kav {
namespace tovi {

namespace {

// Minus the absolute value of v truncated to a whole number, as the int32
// round trip does it (so 0.4 gives +0.0); values beyond int32 stay whole.
float negative_whole(float v) {
    if (!std::isfinite(v)) return std::isnan(v) ? v : -std::fabs(v);
    const float t = std::trunc(v);
    return t == 0.0f ? 0.0f : -std::fabs(t);
}

}  // namespace

bool KavFileHeader::readData(int* raw, int* version) {
    const int major = version[0], minor = version[1], patch = version[2];
    std::cout << "kav file version = " << major << "." << minor << "." << patch << std::endl;
    if (major != 0 || minor < 4 || minor > 6) {
        std::cerr << "KAV version is invalid." << std::endl;
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(raw);
    if (minor == 6 || minor == 5) {
        std::memcpy(this, bytes, sizeof(KavFileHeader));
        if (minor == 5) calibration_data.tx = negative_whole(calibration_data.tx);
    } else {
        // 0.4: seven int32 fields and fps, then a whole StereoParameters at 64.
        std::memcpy(this, bytes, 32);
        lens_type = LENS_TYPE_NORMAL;
        StereoParameters params;
        std::memcpy(&params, bytes + 64, sizeof(params));
        package::CalibrationData data;
        PackageGenerator::stereo_parameters_2_calibration_data(&data, params, 1, 0, 0, 0, -1.0f);
        data.tx = -data.tx;
        calibration_data = data;
    }
    product_name = PRODUCT_NAME_VISTREL_Q1;
    hardware_version[0] = 3;
    hardware_version[1] = 0;
    hardware_version[2] = 0;
    return true;
}

}  // namespace tovi
}  // namespace kav
