// Private record of IMUUtils, shared by its source files.
#pragma once

#include "attitude_fusion.h"
#include "kav/imu_utils.h"
#include "kav/ransac_fits.h"

namespace kav {
namespace imu {

struct IMUUtilsVars {
    float accel_scale = 0.f;
    float gyro_scale = 0.f;
    float magnet_scale[3] = {0.f, 0.f, 0.f};
    float temperature_scale = 0.f;
    float temperature_offset = 0.f;
    RTFusionKalman4* fusion6 = nullptr;
    RTFusionKalman4* fusion9 = nullptr;
    RTVector3 gyro6, accel6, compass6;
    RTVector3 gyro9, accel9, compass9;
    RANSAC_Line2DFit line_fit;

    // Three signed 16-bit big-endian values, each times scale.
    void raw3_to_data(const unsigned char* p, float* out, float scale) const;
    // Three signed 16-bit little-endian values, each times its own scale.
    void mag_raw3_to_data(const unsigned char* p, float* out, const float* scale) const;
    // One unsigned 16-bit big-endian value: (raw - offset) / scale + offset.
    void temperature_to_data(const unsigned char* p, float* out, float scale, float offset) const;
};

}  // namespace imu
}  // namespace kav
