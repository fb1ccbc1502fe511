// The synthetic camera's IMU: samples of the true attitude on the world
// clock, distorted like a real sensor (bias, noise, an ellipsoid for the
// accelerometer and the magnetometer, optional outliers).
#include <algorithm>
#include <cmath>

#include "synthetic_camera.h"
#include "synthetic_state.h"

namespace kav {
namespace tovi {

namespace {

constexpr int64_t kMaxSamplesPerCall = 4096;  // older ones are dropped after a long silence

// Integer hash used as the only source of randomness here: each output depends only on its key, so
// the same sample index always yields the same noise.
inline uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Keeping the top 53 bits and adding 0.5 places the result strictly between 0 and 1, so log() in
// gaussian() is always finite.
inline double uniform(uint64_t key) { return (double(mix64(key) >> 11) + 0.5) * (1.0 / 9007199254740992.0); }

// A standard normal value for (sample, stream), reproducible.
inline double gaussian(uint64_t sample, uint64_t stream) {
    // Box–Muller on keys key and key + 1; streams up to 19 stay below offset 40, where the outlier
    // keys of imuSample() begin, so the two never share a key.
    const uint64_t key = sample * 64 + stream * 2;
    return std::sqrt(-2.0 * std::log(uniform(key))) * std::cos(2.0 * M_PI * uniform(key + 1));
}

Vec3 apply(const float m[9], const Vec3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// Inverse of a 3 x 3 matrix (row-major).
void invert(const float a[9], float out[9]) {
    const double m[9] = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]};
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Adjugate over determinant, computed in double and narrowed to float only at the end.
    const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                           (m[0] * m[4] - m[1] * m[3]) / det};
    for (int i = 0; i < 9; ++i) out[i] = float(inv[i]);
}

}  // namespace

// A fixed, deterministic distortion; only the outlier share varies between cameras.
TrueImuModel syntheticImuModel(float outlierShare) {
    TrueImuModel m{};
    const float gyroBias[3] = {0.012f, -0.008f, 0.005f};
    const float accelOffset[3] = {0.021f, -0.016f, 0.033f};
    const float accelMatrix[9] = {1.021f, 0.012f, -0.006f, 0.012f, 0.982f, 0.009f, -0.006f, 0.009f, 1.008f};
    const float magnetOffset[3] = {12.5f, -7.2f, 20.4f};
    const float magnetMatrix[9] = {1.10f, 0.04f, -0.02f, 0.04f, 0.93f, 0.03f, -0.02f, 0.03f, 1.05f};
    std::copy(gyroBias, gyroBias + 3, m.gyroBias);
    std::copy(accelOffset, accelOffset + 3, m.accelOffset);
    std::copy(accelMatrix, accelMatrix + 9, m.accelMatrix);
    std::copy(magnetOffset, magnetOffset + 3, m.magnetOffset);
    std::copy(magnetMatrix, magnetMatrix + 9, m.magnetMatrix);
    m.magnetField = 50.0f;
    m.gyroNoise = 0.002f;
    m.accelNoise = 0.002f;
    m.magnetNoise = 0.15f;
    m.outlierShare = outlierShare;
    return m;
}

imu::IMUData SyntheticState::imuSample(double t) {
    // The sample counter, not the time, keys the noise, so a stream's noise sequence depends only
    // on how many samples were drawn before.
    const uint64_t n = imuSerial++;
    const Mat3 r = attitudeAt(t);
    const Mat3 rt = r.transposed();
    // Specific force (1 g up: -y in the level frame) and the earth's field
    // (60 degrees inclination, north ahead), seen in camera axes.
    const double incline = 60.0 * M_PI / 180.0;
    const Vec3 accel = rt * Vec3{0, -1, 0};
    const Vec3 field = rt * (Vec3{0, std::sin(incline), std::cos(incline)} * double(imu.magnetField));
    // Angular rate in camera axes: R^T dR/dt, by a central difference.
    const double h = 1e-4;
    const Mat3 dr = rt * attitudeAt(t + h);
    const Mat3 dl = rt * attitudeAt(t - h);
    const Vec3 gyro{(dr.m[7] - dl.m[7] - (dr.m[5] - dl.m[5])) / (4 * h),
                    (dr.m[2] - dl.m[2] - (dr.m[6] - dl.m[6])) / (4 * h),
                    (dr.m[3] - dl.m[3] - (dr.m[1] - dl.m[1])) / (4 * h)};

    Vec3 a = apply(imu.accelMatrix, accel) + Vec3{imu.accelOffset[0], imu.accelOffset[1], imu.accelOffset[2]};
    Vec3 m = apply(imu.magnetMatrix, field) + Vec3{imu.magnetOffset[0], imu.magnetOffset[1], imu.magnetOffset[2]};
    const Vec3 g = gyro + Vec3{imu.gyroBias[0], imu.gyroBias[1], imu.gyroBias[2]};
    // Keys 40 to 42 per sample are outside the gaussian keys 0 to 17, so outliers do not disturb
    // the noise.
    if (imu.outlierShare > 0 && uniform(n * 64 + 40) < double(imu.outlierShare)) {
        // A disturbed reading far off both ellipsoids.
        a = a * (1.6 + uniform(n * 64 + 41));
        m = m * (1.6 + uniform(n * 64 + 42));
    }
    imu::IMUData s{};
    s.timestamp = float(t);
    const double noise[3] = {imu.accelNoise, imu.gyroNoise, imu.magnetNoise};
    const Vec3* values[3] = {&a, &g, &m};
    float* fields[3] = {s.accel, s.gyro, s.magnet};
    for (int k = 0; k < 3; ++k) {
        const Vec3& v = *values[k];
        const double xyz[3] = {v.x, v.y, v.z};
        // Streams 0–2 accel, 3–5 gyro, 6–8 magnet.
        for (int c = 0; c < 3; ++c) fields[k][c] = float(xyz[c] + noise[k] * gaussian(n, uint64_t(k * 3 + c)));
    }
    return s;
}

// A silent IMU still counts as present: it runs but delivers nothing.
bool SyntheticCamera::hasImu() const { return s->settings.imu != ImuPresence::off; }

void SyntheticCamera::startImu(double stopAfterSeconds) {
    SyntheticState& st = *s;
    const double t = now();
    st.imuRunning = true;
    // Index of the first tick at or after now; the -1e-9 keeps a tick that rounding puts just past
    // t, e.g. t = 1 s at 200 Hz gives 200, not 201.
    st.imuNext = int64_t(std::ceil(t * st.imuRate - 1e-9));
    // The stop is given in wall seconds and scaled by the clock's speed; a negative value means no
    // stop.
    st.imuStopAt = stopAfterSeconds >= 0 ? t + stopAfterSeconds * st.settings.speed : -1.0;
}

void SyntheticCamera::stopImu() { s->imuRunning = false; }

int SyntheticCamera::setImuRate(int hertz) {
    SyntheticState& st = *s;
    st.imuRate = hertz;
    // Restarts the index at the new rate, so samples due at the old rate and not yet taken are
    // skipped.
    st.imuNext = int64_t(std::ceil(now() * hertz - 1e-9));
    return RESULT_CODE_OK;
}

std::vector<imu::IMUData> SyntheticCamera::takeImuSamples() {
    SyntheticState& st = *s;
    std::vector<imu::IMUData> out;
    if (!st.imuRunning) return out;
    double end = now();
    if (st.imuStopAt >= 0) end = std::min(end, st.imuStopAt);
    const int64_t last = int64_t(std::floor(end * st.imuRate + 1e-9));
    // When silent, the cursor still moves on, so no backlog builds up for later.
    if (st.settings.imu == ImuPresence::silent || last < st.imuNext) {
        st.imuNext = std::max(st.imuNext, last + 1);
        return out;
    }
    // Keeps only the newest 4096: at 200 Hz after 30 s, 6000 are due and the first 1904 are
    // skipped.
    st.imuNext = std::max(st.imuNext, last + 1 - kMaxSamplesPerCall);
    out.reserve(size_t(last + 1 - st.imuNext));
    // Timestamps are exact multiples of the period, index / rate.
    for (; st.imuNext <= last; ++st.imuNext) out.push_back(st.imuSample(double(st.imuNext) / st.imuRate));
    return out;
}

imu::IMUParameters SyntheticCamera::factoryImuParameters() const {
    // The exact inverse of the simulated distortion: corrected =
    // matrix (raw - offset).
    const TrueImuModel& m = s->imu;
    imu::IMUParameters p{};
    std::copy(m.gyroBias, m.gyroBias + 3, p.gyro_offset);
    std::copy(m.accelOffset, m.accelOffset + 3, p.accel_offset);
    // Raw = M v + o, so M^-1 (raw - o) = v exactly, noise and outliers aside.
    invert(m.accelMatrix, p.accel_matrix);
    std::copy(m.magnetOffset, m.magnetOffset + 3, p.magnet_offset);
    invert(m.magnetMatrix, p.magnet_matrix);
    // The field strength the magnetometer sees, matching the ellipsoid's radius once corrected.
    p.magnet_radius = m.magnetField;
    return p;
}

TrueImuModel SyntheticCamera::trueImuModel() const { return s->imu; }

}  // namespace tovi
}  // namespace kav
