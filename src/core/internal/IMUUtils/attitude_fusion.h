// Attitude fusion filters: gyroscope integration corrected towards the
// orientation that the accelerometer (roll, pitch) and the compass (heading)
// measure. Timestamps are in microseconds, angular rates in radians per
// second. Each filter object is used by one thread at a time.
#pragma once

#include "attitude_types.h"

namespace kav {
namespace imu {

class RTFusion {
public:
    RTFusion();
    virtual ~RTFusion() {}
    // The next sample initialises the filter again.
    virtual void reset() {}
    virtual void newIMUData(RTVector3& gyro, RTVector3& accel, RTVector3& compass, unsigned long long timestamp) {
        (void)gyro;
        (void)accel;
        (void)compass;
        (void)timestamp;
    }

    // Measured pose and orientation from the accelerometer and compass alone,
    // brought into the fused orientation's hemisphere.
    void calculatePose(const RTVector3& accel, const RTVector3& compass, float declination);
    // Measured gravity minus the gravity the fused orientation predicts.
    RTVector3 getAccelResiduals();

    RTVector3 m_accel;
    RTVector3 m_compass;
    RTQuaternion m_measuredQPose;
    RTVector3 m_measuredPose;
    RTQuaternion m_fusionQPose;
    RTVector3 m_fusionPose;
    RTQuaternion m_gravity;
    float m_slerpPower;
    RTQuaternion m_rotationDelta;
    RTQuaternion m_rotationPower;
    RTVector3 m_rotationUnitVector;
    bool m_enableGyro;
    bool m_enableAccel;
    bool m_enableCompass;
    bool m_compassValid;
    bool m_firstTime;
    unsigned long long m_lastFusionTime;
    bool m_enableMagneticDisturbanceRejection;
    float m_magnetNormalValue;
    float m_magneticDisturbanceThreshold;

protected:
    // Sample intake shared by both filters: stores the sample and returns
    // whether a filter step follows, with its time step in seconds in dt.
    // The first sample after reset initialises the orientation (no step); a
    // timestamp that is not later than the previous one takes no step.
    bool takeSample(RTVector3& gyroField, const RTVector3& gyro, const RTVector3& accel, const RTVector3& compass,
                    unsigned long long timestamp, float& dt);
    // The state that the sample-free part of reset leaves.
    void resetCommon(RTVector3& gyroField);
};

class RTFusionKalman4 : public RTFusion {
public:
    RTFusionKalman4();
    ~RTFusionKalman4() override {}
    void reset() override;
    void newIMUData(RTVector3& gyro, RTVector3& accel, RTVector3& compass, unsigned long long timestamp) override;

    void predict();
    void update();

    RTVector3 m_gyro;
    float m_timeDelta = 0.f;
    RTQuaternion m_stateQ;
    RTQuaternion m_stateQError;
    RTMatrix4x4 m_Kk;
    RTMatrix4x4 m_Pkk_1;
    RTMatrix4x4 m_Pkk;
    RTMatrix4x4 m_PDot;
    RTMatrix4x4 m_Q;
    RTMatrix4x4 m_Fk;
    RTMatrix4x4 m_FkTranspose;
    RTMatrix4x4 m_Rk;
};

// Complementary filter: integrates the gyroscope and turns the state a fixed
// fraction (the slerp power) of the way to the measured orientation.
class RTFusionRTQF : public RTFusion {
public:
    RTFusionRTQF();
    ~RTFusionRTQF() override {}
    void reset() override;
    void newIMUData(RTVector3& gyro, RTVector3& accel, RTVector3& compass, unsigned long long timestamp) override;

    void predict();
    void update();

    RTVector3 m_gyro;
    float m_timeDelta = 0.f;
    RTQuaternion m_stateQ;
};

}  // namespace imu
}  // namespace kav
