// IMU utilities: decoding of raw IMU packets, attitude from timestamped
// samples (Kalman fusion, one filter for 6-axis and one for 9-axis data),
// the magnetic disturbance settings, and ellipsoid calibration of
// accelerometer and magnetometer point sets.
//
// Calls on one object must not overlap; separate objects are independent.
// No operation checks its pointer arguments.
#pragma once

#include <vector>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace imu {

struct IMUUtilsVars;

class KAV_EXPORT IMUUtils {
public:
    IMUUtils();
    ~IMUUtils();
    IMUUtils(const IMUUtils&) = delete;
    IMUUtils& operator=(const IMUUtils&) = delete;

    // Factors from raw counts to output units (all 0 until set).
    void set_accel_scale(float scale);
    void set_gyro_scale(float scale);
    void set_magnet_scale(float* scale);  // x, y, z
    // temperature = (raw - offset) / scale + offset
    void set_temperature_scale(float scale, float offset);

    // Packet layout: bytes 0-5 accelerometer x, y, z (signed 16-bit
    // big-endian), 6-7 temperature (unsigned 16-bit big-endian), 8-13
    // gyroscope x, y, z (signed big-endian), 14-19 magnetometer x, y, z
    // (signed 16-bit little-endian). motion6 and motion7 read 14 bytes,
    // motion9 and motion10 read 20.
    void motion6_to_data(const unsigned char* packet, float* accel, float* gyro);
    void motion7_to_data(const unsigned char* packet, float* accel, float* gyro, float* temperature);
    void motion9_to_data(const unsigned char* packet, float* accel, float* gyro, float* magnet);
    void motion10_to_data(const unsigned char* packet, float* accel, float* gyro, float* magnet,
                          float* temperature);

    // The next sample of either filter initialises it again.
    void reset_position_calculation();
    // One sample (angular rate in rad/s, timestamp in microseconds) into the
    // 6-axis or the 9-axis filter. Writes the orientation quaternion as x, y,
    // z, w and the accelerometer residuals x, y, z (gravity has length 1). A
    // timestamp not later than the previous one stores the sample but leaves
    // the orientation unchanged.
    void data_to_position(const float* accel, const float* gyro, unsigned long long timestamp, float* quaternion,
                          float* residuals);
    void data_to_position(const float* accel, const float* gyro, const float* magnet, unsigned long long timestamp,
                          float* quaternion, float* residuals);

    // 9-axis filter: reference field magnitude (0 switches the test off) and
    // the rejection of samples whose magnitude is 10 % or more off it.
    void set_magnet_normal_value(float value);
    void set_magnetic_disturbance_rejection_enable(bool enable);

    // Fits an ellipsoid; corrected = matrix * (raw - offset), with det(matrix)
    // = 1 / divisor^3. Offset (3 floats) and matrix (9, row-major) may be
    // null. A set that determines no ellipsoid (fewer than ten points,
    // points on a plane, ...) gives NaN in every output and a message on
    // standard error.
    void calibrate_ellipsoid(std::vector<Size3_<float>> points, float* offset, float* matrix, float divisor);
    // Fits, drops the points whose corrected radius is threshold or more
    // away from a RANSAC line through the radii, and fits again until no
    // point is dropped. Returns the kept points; writes offset and matrix
    // always, radius when not null (0 when the filter failed). With
    // divideByRadius the matrix of every later pass is divided by the
    // radius of the pass before.
    std::vector<Size3_<float>> calibrate_ellipsoid_remove_error(std::vector<Size3_<float>> points, float* offset,
                                                                float* matrix, float threshold, float* radius,
                                                                bool divideByRadius);

private:
    IMUUtilsVars* vars;
};

}  // namespace imu
}  // namespace kav
