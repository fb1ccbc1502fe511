#include "attitude_fusion.h"

#include <algorithm>
#include <cmath>

#include "geometry.h"
#include "kav/imu_utils.h"

namespace kav {
namespace tovi {

namespace {

// Camera axes (x right, y down, z forward) into the fusion's input axes
// (z up when level; accelerometer reads +1 g up at rest).
const Mat3 kToFusion{{1, 0, 0, 0, 0, 1, 0, -1, 0}};
// The fusion's attitude back into camera-to-level form: level = kFromFusion
// F kToFusion^T. Found by feeding the fusion known attitudes; the result is
// the exact attitude (nine axes) or the attitude up to a heading (six axes).
const Mat3 kFromFusion{{0, 1, 0, 0, 0, 1, 1, 0, 0}};

Vec3 corrected(const float raw[3], const float offset[3], const float* matrix) {
    const Vec3 v{double(raw[0]) - offset[0], double(raw[1]) - offset[1], double(raw[2]) - offset[2]};
    if (matrix == nullptr) return v;
    return {matrix[0] * v.x + matrix[1] * v.y + matrix[2] * v.z, matrix[3] * v.x + matrix[4] * v.y + matrix[5] * v.z,
            matrix[6] * v.x + matrix[7] * v.y + matrix[8] * v.z};
}

void toFloats(const Vec3& v, float out[3]) {
    out[0] = float(v.x);
    out[1] = float(v.y);
    out[2] = float(v.z);
}

}  // namespace

struct AttitudeFusion::State {
    imu::IMUUtils utils;
    imu::IMUParameters parameters{};
};

AttitudeFusion::AttitudeFusion() : state(new State) {
    // Without a record the samples pass unchanged.
    imu::IMUParameters identity{};
    identity.accel_matrix[0] = identity.accel_matrix[4] = identity.accel_matrix[8] = 1.0f;
    identity.magnet_matrix[0] = identity.magnet_matrix[4] = identity.magnet_matrix[8] = 1.0f;
    state->parameters = identity;
}

AttitudeFusion::~AttitudeFusion() = default;

void AttitudeFusion::reset() { state->utils.reset_position_calculation(); }

void AttitudeFusion::setParameters(const imu::IMUParameters& parameters) { state->parameters = parameters; }

void AttitudeFusion::update(imu::IMUData* sample, imu::IMU_DATA_TYPE type) {
    if (type != imu::IMU_DATA_TYPE_QUATERNION_6AXIS && type != imu::IMU_DATA_TYPE_QUATERNION_9AXIS) return;
    const imu::IMUParameters& p = state->parameters;
    float accel[3], gyro[3], magnet[3];
    toFloats(kToFusion * corrected(sample->accel, p.accel_offset, p.accel_matrix), accel);
    toFloats(kToFusion * corrected(sample->gyro, p.gyro_offset, nullptr), gyro);
    // The fusion takes the magnetometer in its chip's axes: x and y
    // exchanged, z reversed.
    const Vec3 m = kToFusion * corrected(sample->magnet, p.magnet_offset, p.magnet_matrix);
    toFloats(Vec3{m.y, m.x, -m.z}, magnet);
    const double seconds = std::max(0.0, double(sample->timestamp));
    const unsigned long long micros = (unsigned long long)std::llround(seconds * 1e6);

    float q[4] = {0, 0, 0, 1}, residuals[3];
    float* out = sample->quaternion;
    if (type == imu::IMU_DATA_TYPE_QUATERNION_6AXIS) {
        state->utils.data_to_position(accel, gyro, micros, q, residuals);
    } else {
        state->utils.data_to_position(accel, gyro, magnet, micros, q, residuals);
        out = sample->quaternion_9axis;
    }
    const double fused[4] = {q[0], q[1], q[2], q[3]};
    const Mat3 level = kFromFusion * rotationOf(fused) * kToFusion.transposed();
    double result[4];
    quaternionOf(level, result);
    for (int i = 0; i < 4; ++i) out[i] = float(result[i]);
}

}  // namespace tovi
}  // namespace kav
