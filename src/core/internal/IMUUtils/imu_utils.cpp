// IMUUtils: scales, packet decoders and the attitude operations.
#include <cstdint>

#include "imu_utils_vars.h"

namespace kav {
namespace imu {
namespace {

// The high byte comes first. Going through uint16_t to int16_t gives the signed value, so bytes FF
// FE become -2.
int16_t bigEndian16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

// The low byte comes first, so bytes FE FF become -2.
int16_t littleEndian16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>((p[1] << 8) | p[0]));
}

// The quaternion is written as x, y, z with the scalar part last.
void writeAttitude(RTFusion& filter, float* quaternion, float* residuals) {
    quaternion[0] = filter.m_fusionQPose.x;
    quaternion[1] = filter.m_fusionQPose.y;
    quaternion[2] = filter.m_fusionQPose.z;
    quaternion[3] = filter.m_fusionQPose.scalar;
    const RTVector3 r = filter.getAccelResiduals();
    residuals[0] = r.x;
    residuals[1] = r.y;
    residuals[2] = r.z;
}

}  // namespace

void IMUUtilsVars::raw3_to_data(const unsigned char* p, float* out, float scale) const {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(bigEndian16(p + 2 * i)) * scale;
}

void IMUUtilsVars::mag_raw3_to_data(const unsigned char* p, float* out, const float* scale) const {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(littleEndian16(p + 2 * i)) * scale[i];
}

void IMUUtilsVars::temperature_to_data(const unsigned char* p, float* out, float scale, float offset) const {
    // The value is unsigned, so bytes 01 00 give 256 with no sign extension.
    const float raw = static_cast<float>(static_cast<uint16_t>((p[0] << 8) | p[1]));
    *out = (raw - offset) / scale + offset;
}

// Both filters are owned through vars. fusion6 ignores the compass, while fusion9 uses gyro,
// accelerometer and compass.
IMUUtils::IMUUtils() : vars(new IMUUtilsVars) {
    vars->fusion6 = new RTFusionKalman4;
    vars->fusion9 = new RTFusionKalman4;
    vars->fusion6->m_enableGyro = true;
    vars->fusion6->m_enableAccel = true;
    vars->fusion6->m_enableCompass = false;
    vars->fusion9->m_enableGyro = true;
    vars->fusion9->m_enableAccel = true;
    vars->fusion9->m_enableCompass = true;
}

IMUUtils::~IMUUtils() {
    // The filters are deleted first because their pointers live inside vars.
    delete vars->fusion6;
    delete vars->fusion9;
    delete vars;
}

// The scales start at 0, so every decoded value is 0 until its scale is set.
void IMUUtils::set_accel_scale(float scale) { vars->accel_scale = scale; }
void IMUUtils::set_gyro_scale(float scale) { vars->gyro_scale = scale; }

void IMUUtils::set_magnet_scale(float* scale) {
    for (int i = 0; i < 3; ++i) vars->magnet_scale[i] = scale[i];
}

void IMUUtils::set_temperature_scale(float scale, float offset) {
    vars->temperature_scale = scale;
    vars->temperature_offset = offset;
}

// The accelerometer occupies bytes 0-5 and the gyro bytes 8-13. Bytes 6-7 carry the temperature
// that motion7_to_data decodes.
void IMUUtils::motion6_to_data(const unsigned char* packet, float* accel, float* gyro) {
    vars->raw3_to_data(packet, accel, vars->accel_scale);
    vars->raw3_to_data(packet + 8, gyro, vars->gyro_scale);
}

void IMUUtils::motion7_to_data(const unsigned char* packet, float* accel, float* gyro, float* temperature) {
    vars->raw3_to_data(packet, accel, vars->accel_scale);
    vars->temperature_to_data(packet + 6, temperature, vars->temperature_scale, vars->temperature_offset);
    vars->raw3_to_data(packet + 8, gyro, vars->gyro_scale);
}

void IMUUtils::motion9_to_data(const unsigned char* packet, float* accel, float* gyro, float* magnet) {
    vars->raw3_to_data(packet, accel, vars->accel_scale);
    vars->raw3_to_data(packet + 8, gyro, vars->gyro_scale);
    // The magnetometer is little-endian at bytes 14-19, unlike the other sensors, with one scale
    // per axis.
    vars->mag_raw3_to_data(packet + 14, magnet, vars->magnet_scale);
}

void IMUUtils::motion10_to_data(const unsigned char* packet, float* accel, float* gyro, float* magnet,
                                float* temperature) {
    vars->raw3_to_data(packet, accel, vars->accel_scale);
    vars->temperature_to_data(packet + 6, temperature, vars->temperature_scale, vars->temperature_offset);
    vars->raw3_to_data(packet + 8, gyro, vars->gyro_scale);
    vars->mag_raw3_to_data(packet + 14, magnet, vars->magnet_scale);
}

void IMUUtils::reset_position_calculation() {
    vars->fusion6->reset();
    vars->fusion9->reset();
}

void IMUUtils::data_to_position(const float* accel, const float* gyro, unsigned long long timestamp,
                                float* quaternion, float* residuals) {
    // The gyro y and z and the accelerometer x change sign before fusion. compass6 is never
    // assigned, and fusion6 has its compass disabled.
    vars->gyro6 = RTVector3(gyro[0], -gyro[1], -gyro[2]);
    vars->accel6 = RTVector3(-accel[0], accel[1], accel[2]);
    vars->fusion6->newIMUData(vars->gyro6, vars->accel6, vars->compass6, timestamp);
    writeAttitude(*vars->fusion6, quaternion, residuals);
}

void IMUUtils::data_to_position(const float* accel, const float* gyro, const float* magnet,
                                unsigned long long timestamp, float* quaternion, float* residuals) {
    vars->gyro9 = RTVector3(gyro[0], -gyro[1], -gyro[2]);
    vars->accel9 = RTVector3(-accel[0], accel[1], accel[2]);
    // The magnetometer's x and y are swapped, with the new y negated, before fusion9.
    vars->compass9 = RTVector3(magnet[1], -magnet[0], magnet[2]);
    vars->fusion9->newIMUData(vars->gyro9, vars->accel9, vars->compass9, timestamp);
    writeAttitude(*vars->fusion9, quaternion, residuals);
}

// This setting and the disturbance rejection below affect only fusion9, the filter that uses the
// compass.
void IMUUtils::set_magnet_normal_value(float value) { vars->fusion9->m_magnetNormalValue = value; }

void IMUUtils::set_magnetic_disturbance_rejection_enable(bool enable) {
    vars->fusion9->m_enableMagneticDisturbanceRejection = enable;
}

}  // namespace imu
}  // namespace kav
