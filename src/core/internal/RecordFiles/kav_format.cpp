// Reading a stored .kav header of version 0.4, 0.5 or 0.6 into the current
// layout, and the calibration record conversions.
#include <cmath>
#include <cstring>
#include <iostream>

#include "kav/kav_format.h"

namespace kav {
namespace tovi {

namespace {

// Minus the absolute value of v truncated to a whole number, as the int32
// round trip does it (so 0.4 gives +0.0); values beyond int32 stay whole.
float negative_whole(float v) {
    // NaN passes through and infinities become negative infinity; otherwise 12.7 gives -12.0 and
    // -3.9 gives -3.0.
    if (!std::isfinite(v)) return std::isnan(v) ? v : -std::fabs(v);
    const float t = std::trunc(v);
    return t == 0.0f ? 0.0f : -std::fabs(t);
}

}  // namespace

bool KavFileHeader::readData(int* raw, int* version) {
    const int major = version[0], minor = version[1], patch = version[2];
    // The version is printed on standard output for every header, accepted or not.
    std::cout << "kav file version = " << major << "." << minor << "." << patch << std::endl;
    // Only 0.4 to 0.6 are accepted; the patch number does not affect the conversion.
    if (major != 0 || minor < 4 || minor > 6) {
        std::cerr << "KAV version is invalid." << std::endl;
        return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(raw);
    if (minor == 6 || minor == 5) {
        // 0.5 and 0.6 share the current layout; only 0.5 needs its tx turned into a negative whole
        // number.
        std::memcpy(this, bytes, sizeof(KavFileHeader));
        if (minor == 5) calibration_data.tx = negative_whole(calibration_data.tx);
    } else {
        // 0.4: seven int32 fields and fps, then a whole StereoParameters at 64.
        std::memcpy(this, bytes, 32);
        // 0.4 headers carry no lens type, so the normal lens is assumed.
        lens_type = LENS_TYPE_NORMAL;
        StereoParameters params;
        std::memcpy(&params, bytes + 64, sizeof(params));
        package::CalibrationData data;
        // The converted record is marked valid with a zero date and value -1, and its tx is
        // negated afterwards.
        stereoParametersToCalibrationData(&data, params, 1, 0, 0, 0, -1.0f);
        data.tx = -data.tx;
        calibration_data = data;
    }
    // These run after every path, so product name and hardware version stored in 0.5 or 0.6
    // headers are replaced as well.
    product_name = PRODUCT_NAME_VISTREL_Q1;
    hardware_version[0] = 3;
    hardware_version[1] = 0;
    hardware_version[2] = 0;
    return true;
}

void stereoParametersToCalibrationData(package::CalibrationData* out, StereoParameters p, char valid, char year,
                                       char month, char day, float value) {
    // The char date arguments are stored as uint8_t, so negative chars wrap.
    out->valid = static_cast<uint8_t>(valid);
    out->year = static_cast<uint8_t>(year);
    out->month = static_cast<uint8_t>(month);
    out->day = static_cast<uint8_t>(day);
    out->value = value;
    out->rx = p.rx, out->ry = p.ry, out->rz = p.rz;
    out->tx = p.tx, out->ty = p.ty, out->tz = p.tz;
    out->left_d1 = p.left_d1, out->left_d2 = p.left_d2, out->left_d3 = p.left_d3;
    out->left_d4 = p.left_d4, out->left_d5 = p.left_d5;
    out->left_fx = p.left_fx, out->left_fy = p.left_fy, out->left_cx = p.left_cx, out->left_cy = p.left_cy;
    out->right_d1 = p.right_d1, out->right_d2 = p.right_d2, out->right_d3 = p.right_d3;
    out->right_d4 = p.right_d4, out->right_d5 = p.right_d5;
    out->right_fx = p.right_fx, out->right_fy = p.right_fy, out->right_cx = p.right_cx;
    out->right_cy = p.right_cy;
}

// Only the geometry fields are copied; unit is left as the caller set it.
void calibrationDataToStereoParameters(StereoParameters* out, package::CalibrationData d) {
    out->rx = d.rx, out->ry = d.ry, out->rz = d.rz;
    out->tx = d.tx, out->ty = d.ty, out->tz = d.tz;
    out->left_d1 = d.left_d1, out->left_d2 = d.left_d2, out->left_d3 = d.left_d3;
    out->left_d4 = d.left_d4, out->left_d5 = d.left_d5;
    out->left_fx = d.left_fx, out->left_fy = d.left_fy, out->left_cx = d.left_cx, out->left_cy = d.left_cy;
    out->right_d1 = d.right_d1, out->right_d2 = d.right_d2, out->right_d3 = d.right_d3;
    out->right_d4 = d.right_d4, out->right_d5 = d.right_d5;
    out->right_fx = d.right_fx, out->right_fy = d.right_fy, out->right_cx = d.right_cx;
    out->right_cy = d.right_cy;
}

}  // namespace tovi
}  // namespace kav
