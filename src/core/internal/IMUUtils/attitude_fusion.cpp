// Attitude fusion: the shared measured pose and residuals, the four-state
// Kalman filter on the quaternion and the complementary filter.
#include "attitude_fusion.h"

#include <algorithm>
#include <cmath>

namespace kav {
namespace imu {

// Gravity is the pure quaternion (0, 0, 0, 1), a unit vector along +z, which getAccelResiduals
// rotates into the body frame. The slerp power 0.02 makes the complementary filter turn 2% of the
// way to the measurement per step. A zero m_magnetNormalValue keeps disturbance rejection off even
// when it is enabled.
RTFusion::RTFusion()
    : m_gravity(0.f, 0.f, 0.f, 1.f),
      m_slerpPower(0.02f),
      m_enableGyro(true),
      m_enableAccel(true),
      m_enableCompass(true),
      m_compassValid(false),
      m_firstTime(true),
      m_lastFusionTime(0),
      m_enableMagneticDisturbanceRejection(false),
      m_magnetNormalValue(0.f),
      m_magneticDisturbanceThreshold(0.1f) {}

// Roll and pitch come from the accelerometer, or from the fused pose when the accelerometer is
// disabled. Yaw is zeroed first on both branches, so the quaternion built at 409 holds only the
// tilt and the compass heading is tilt-compensated.
void RTFusion::calculatePose(const RTVector3& accel, const RTVector3& compass, float declination) {
    if (m_enableAccel) {
        accel.accelToEuler(m_measuredPose);
    } else {
        m_measuredPose = m_fusionPose;
        m_measuredPose.z = 0.f;
    }

    if (m_enableCompass) {
        m_compassValid = true;
        if (m_enableMagneticDisturbanceRejection && m_magnetNormalValue != 0.f) {
            const float magnitude = compass.length();
            // Relative deviation from the expected field strength, e.g. normal 50 and measured 56
            // give 6 / 50 = 0.12, which is at least 0.1, so the compass is ignored and yaw keeps
            // the fused heading.
            if (std::fabs(magnitude - m_magnetNormalValue) / m_magnetNormalValue >= m_magneticDisturbanceThreshold)
                m_compassValid = false;
        }
        if (m_compassValid) {
            RTQuaternion q;
            q.fromEuler(m_measuredPose);
            const RTQuaternion m(0.f, compass.x, compass.y, compass.z);
            // Rotating the compass vector by the tilt quaternion levels it, so the heading is read
            // from its x and y components alone, minus the declination.
            const RTQuaternion level = q * m * q.conjugate();
            m_measuredPose.z = static_cast<float>(
                -std::atan2(static_cast<double>(level.y), static_cast<double>(level.x)) - declination);
        } else {
            m_measuredPose.z = m_fusionPose.z;
        }
    } else {
        m_measuredPose.z = m_fusionPose.z;
    }

    m_measuredQPose.fromEuler(m_measuredPose);

    // Bring the measured quaternion into the fused one's hemisphere, judged
    // by its largest component.
    const float measured[4] = {m_measuredQPose.scalar, m_measuredQPose.x, m_measuredQPose.y, m_measuredQPose.z};
    const float fused[4] = {m_fusionQPose.scalar, m_fusionQPose.x, m_fusionQPose.y, m_fusionQPose.z};
    // q and -q are the same orientation. The component with the largest magnitude is the one whose
    // sign is least likely to sit near zero, so comparing that sign is a stable test. Without the
    // flip, the Kalman error at 542 (a component difference) could be nearly 2 even for a tiny
    // rotation.
    int largest = 0;
    for (int i = 1; i < 4; ++i) {
        if (std::fabs(measured[i]) > std::fabs(measured[largest])) largest = i;
    }
    if ((measured[largest] < 0.f && fused[largest] > 0.f) || (measured[largest] > 0.f && fused[largest] < 0.f)) {
        m_measuredQPose = m_measuredQPose * -1.f;
        // The Euler pose is refreshed from the flipped quaternion so the two stay consistent.
        m_measuredQPose.toEuler(m_measuredPose);
    }
}

RTVector3 RTFusion::getAccelResiduals() {
    // The result is predicted gravity minus m_accel. m_accel is used as stored, not normalised,
    // while the predicted vector has length 1.
    const RTQuaternion r = m_fusionQPose.conjugate() * (m_gravity * m_fusionQPose);
    return RTVector3(r.x - m_accel.x, r.y - m_accel.y, r.z - m_accel.z);
}

bool RTFusion::takeSample(RTVector3& gyroField, const RTVector3& gyro, const RTVector3& accel,
                          const RTVector3& compass, unsigned long long timestamp, float& dt) {
    // With the gyro disabled the rates are zero, so the Kalman Fk is all zero and the
    // complementary predict returns early.
    if (m_enableGyro) {
        gyroField = gyro;
    } else {
        gyroField.zero();
    }
    m_accel = accel;
    m_compass = compass;
    // On the first sample the fused quaternion is still the identity from resetCommon, so the
    // hemisphere test in calculatePose compares against (1, 0, 0, 0).
    if (m_firstTime) {
        m_lastFusionTime = timestamp;
        calculatePose(m_accel, m_compass, 0.f);
        m_fusionQPose.fromEuler(m_measuredPose);
        m_fusionPose = m_measuredPose;
        m_firstTime = false;
        return false;
    }
    // A timestamp that repeats or goes back (a late sample, a restarted
    // clock) takes no step; it becomes the reference for the next one, so a
    // restarted clock resumes at its next sample.
    if (timestamp <= m_lastFusionTime) {
        m_lastFusionTime = timestamp;
        dt = 0.f;
        return false;
    }
    // Microseconds to seconds, e.g. 1020000 - 1000000 = 20000 us gives 0.02 s.
    dt = static_cast<float>(timestamp - m_lastFusionTime) / 1000000.f;
    m_lastFusionTime = timestamp;
    if (!(dt > 0.f)) return false;
    calculatePose(accel, compass, 0.f);
    return true;
}

// Sets m_firstTime so the next takeSample reinitialises. fromEuler of a zero pose makes both
// quaternions the identity.
void RTFusion::resetCommon(RTVector3& gyroField) {
    m_firstTime = true;
    m_fusionPose.zero();
    m_fusionQPose.fromEuler(m_fusionPose);
    gyroField.zero();
    m_accel.zero();
    m_compass.zero();
    m_measuredPose.zero();
    m_measuredQPose.fromEuler(m_measuredPose);
}

// ---- Kalman filter ----

RTFusionKalman4::RTFusionKalman4() { reset(); }

// Q is the diagonal process noise and Rk the diagonal measurement noise. A larger Rk gives a
// smaller gain in update, so the state trusts the measurement less.
void RTFusionKalman4::reset() {
    resetCommon(m_gyro);
    m_Q.fill(0.f);
    m_Rk.fill(0.f);
    for (int i = 0; i < 4; ++i) {
        m_Q.m[i][i] = 0.001f;
        m_Rk.m[i][i] = 0.005f;
    }
}

void RTFusionKalman4::newIMUData(RTVector3& gyro, RTVector3& accel, RTVector3& compass,
                                 unsigned long long timestamp) {
    // Read before takeSample clears m_firstTime, so the initialisation branch can still be
    // recognised.
    const bool first = m_firstTime;
    const bool step = takeSample(m_gyro, gyro, accel, compass, timestamp, m_timeDelta);
    if (first) {
        m_Fk.fill(0.f);
        // Fk starts all zero. predict fills only its off-diagonal entries, so its diagonal stays
        // zero. Every entry of the covariance starts at 0.5.
        m_Pkk.fill(0.5f);
        m_stateQ = m_fusionQPose;
        return;
    }
    // Repeated or backward timestamps leave the state and covariance untouched.
    if (!step) return;
    predict();
    update();
    m_stateQ.toEuler(m_fusionPose);
    m_fusionQPose = m_stateQ;
}

void RTFusionKalman4::predict() {
    // Fk is half the gyro rate matrix, so Fk * q is the quaternion derivative.
    const float x = m_gyro.x / 2.f, y = m_gyro.y / 2.f, z = m_gyro.z / 2.f;
    m_Fk.m[0][1] = -x;
    m_Fk.m[0][2] = -y;
    m_Fk.m[0][3] = -z;
    m_Fk.m[1][0] = x;
    m_Fk.m[1][2] = z;
    m_Fk.m[1][3] = -y;
    m_Fk.m[2][0] = y;
    m_Fk.m[2][1] = -z;
    m_Fk.m[2][3] = x;
    m_Fk.m[3][0] = z;
    m_Fk.m[3][1] = y;
    m_Fk.m[3][2] = -x;
    m_FkTranspose = m_Fk.transposed();

    // A single Euler integration step. The quaternion is renormalised only at the end of update.
    m_stateQ += (m_Fk * m_stateQ) * m_timeDelta;

    // PDot = Fk P + P FkT + Q.
    m_PDot = m_Fk * m_Pkk;
    m_PDot += m_Pkk * m_FkTranspose;
    m_PDot += m_Q;
    m_Pkk_1 = m_PDot * m_timeDelta;
}

void RTFusionKalman4::update() {
    if (m_enableCompass || m_enableAccel) {
        // Plain componentwise difference, kept small by the hemisphere flip in calculatePose. With
        // both sensors disabled the error is zero, so update only renormalises and shrinks the
        // covariance.
        m_stateQError = m_measuredQPose - m_stateQ;
    } else {
        m_stateQError.zero();
    }
    // Kk = P (P + R)^-1. inverted returns the identity for an exactly singular matrix, in which
    // case Kk equals P.
    m_Kk = m_Pkk_1 * (m_Pkk_1 + m_Rk).inverted();
    m_stateQ += m_Kk * m_stateQError;
    m_stateQ.normalize();

    RTMatrix4x4 identity;
    identity.setToIdentity();
    identity -= m_Kk;
    // P = (I - Kk) Pkk_1.
    m_Pkk = identity * m_Pkk_1;
}

// ---- complementary filter ----

RTFusionRTQF::RTFusionRTQF() { reset(); }

void RTFusionRTQF::reset() { resetCommon(m_gyro); }

void RTFusionRTQF::newIMUData(RTVector3& gyro, RTVector3& accel, RTVector3& compass, unsigned long long timestamp) {
    const bool first = m_firstTime;
    const bool step = takeSample(m_gyro, gyro, accel, compass, timestamp, m_timeDelta);
    if (first) {
        m_stateQ = m_fusionQPose;
        return;
    }
    if (!step) return;
    predict();
    update();
    m_stateQ.toEuler(m_fusionPose);
    m_fusionQPose = m_stateQ;
}

void RTFusionRTQF::predict() {
    // With the gyro disabled the state is only pulled towards the measurement in update.
    if (!m_enableGyro) return;
    const RTQuaternion rate(0.f, m_gyro.x, m_gyro.y, m_gyro.z);
    m_stateQ += (m_stateQ * rate) * (0.5f * m_timeDelta);
    m_stateQ.normalize();
}

void RTFusionRTQF::update() {
    if (!(m_enableCompass || m_enableAccel)) return;
    // Rotation from the state to the measurement, expressed in the state's frame. That is why it
    // is applied on the right at 596.
    m_rotationDelta = m_stateQ.conjugate() * m_measuredQPose;
    m_rotationDelta.normalize();
    // Rounding can leave the scalar of a unit quaternion just above 1.
    const double scalar = std::min(1.0, std::max(-1.0, static_cast<double>(m_rotationDelta.scalar)));
    // acos of the scalar is half the delta angle, and scaling it keeps it a half angle for 593.
    // For example, a 90 degree delta gives scalar cos 45, acos 45 degrees, times 0.02 = 0.9
    // degrees, which is a 1.8 degree turn, 2% of 90.
    const float angle = static_cast<float>(std::acos(scalar)) * m_slerpPower;
    m_rotationUnitVector = RTVector3(m_rotationDelta.x, m_rotationDelta.y, m_rotationDelta.z);
    // For an identity delta the vector part is zero and normalize leaves it zero, so the power
    // rotation is the identity.
    m_rotationUnitVector.normalize();
    const float s = std::sin(angle);
    m_rotationPower = RTQuaternion(std::cos(angle), m_rotationUnitVector.x * s, m_rotationUnitVector.y * s,
                                   m_rotationUnitVector.z * s);
    m_rotationPower.normalize();
    m_stateQ *= m_rotationPower;
    m_stateQ.normalize();
}

}  // namespace imu
}  // namespace kav
