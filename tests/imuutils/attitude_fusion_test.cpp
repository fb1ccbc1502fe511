// The attitude filters on synthetic sample streams.
#include "attitude_fusion.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kav::imu {
namespace {

constexpr unsigned long long kStep = 10000;  // 100 Hz, in microseconds

struct Sample {
    RTVector3 gyro, accel, compass;
};

// Feeds count samples starting at time start; returns the next timestamp.
template <class Filter>
unsigned long long feed(Filter& f, Sample s, int count, unsigned long long start) {
    for (int i = 0; i < count; ++i) f.newIMUData(s.gyro, s.accel, s.compass, start + static_cast<unsigned long long>(i) * kStep);
    return start + static_cast<unsigned long long>(count) * kStep;
}

RTFusionKalman4 sixAxis() {
    RTFusionKalman4 f;
    f.m_enableCompass = false;
    return f;
}

TEST(AttitudeFusion, StationarySensorKeepsTheIdentity) {
    RTFusionKalman4 f = sixAxis();
    const Sample s{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int i = 0; i < 50; ++i) {
        feed(f, s, 1, 1000 + static_cast<unsigned long long>(i) * kStep);
        EXPECT_NEAR(f.m_fusionQPose.scalar, 1.f, 1e-6f);
        EXPECT_NEAR(f.m_fusionQPose.z, 0.f, 1e-6f);
        const RTVector3 r = f.getAccelResiduals();
        EXPECT_NEAR(r.length(), 0.f, 1e-6f);
    }
}

TEST(AttitudeFusion, StaticTiltIsHeld) {
    for (float roll : {0.3f, -1.0f}) {
        RTFusionKalman4 f = sixAxis();
        const Sample s{{0, 0, 0}, {0, std::sin(roll), std::cos(roll)}, {0, 0, 0}};
        feed(f, s, 200, 0);
        EXPECT_NEAR(f.m_fusionPose.x, roll, 1e-4f);
        EXPECT_NEAR(f.m_fusionPose.y, 0.f, 1e-4f);
        EXPECT_NEAR(f.getAccelResiduals().length(), 0.f, 1e-4f);
    }
}

TEST(AttitudeFusion, ConstantYawRateIsIntegrated) {
    // Without a compass nothing measures the heading: it follows the gyroscope.
    for (float rate : {0.5f, -0.8f}) {
        RTFusionKalman4 f = sixAxis();
        feed(f, {{0, 0, rate}, {0, 0, 1}, {0, 0, 0}}, 201, 0);  // 2 s
        EXPECT_NEAR(f.m_fusionPose.z, 2.f * rate, 0.05f * std::fabs(2.f * rate));
        EXPECT_NEAR(f.m_fusionPose.x, 0.f, 0.01f);
    }
}

TEST(AttitudeFusion, NineAxisHeadingFollowsTheCompass) {
    // A level compass reading (cos h, -sin h, 0) measures the heading h.
    for (float heading : {0.f, 0.7f, -2.0f}) {
        RTFusionKalman4 f;
        const Sample s{{0, 0, 0}, {0, 0, 1}, {std::cos(heading), -std::sin(heading), 0}};
        feed(f, s, 1, 0);
        EXPECT_NEAR(f.m_fusionPose.z, heading, 1e-5f);
        feed(f, s, 100, kStep);
        EXPECT_NEAR(f.m_fusionPose.z, heading, 1e-4f);
    }
    // A heading change measured by the compass alone is followed (the gain
    // settles near 0.002 a sample: about 5 s to 1 - 1/e at 100 Hz).
    RTFusionKalman4 f;
    unsigned long long t = feed(f, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 10, 0);
    t = feed(f, {{0, 0, 0}, {0, 0, 1}, {std::cos(0.5f), -std::sin(0.5f), 0}}, 500, t);
    EXPECT_NEAR(f.m_fusionPose.z, 0.5f * (1.f - std::exp(-1.f)), 0.05f);
    feed(f, {{0, 0, 0}, {0, 0, 1}, {std::cos(0.5f), -std::sin(0.5f), 0}}, 2500, t);
    EXPECT_NEAR(f.m_fusionPose.z, 0.5f, 0.01f);
}

TEST(AttitudeFusion, DisturbanceRejectionAtItsThreshold) {
    struct Case {
        float normal, magnitude;
        bool rejection, used;
    };
    const Case cases[] = {{50, 55, true, false}, {50, 54, true, true}, {50, 45, true, false},
                          {50, 55, false, true}, {0, 55, true, true}};
    for (const auto& c : cases) {
        RTFusionKalman4 f;
        f.m_enableMagneticDisturbanceRejection = c.rejection;
        f.m_magnetNormalValue = c.normal;
        feed(f, {{0, 0, 0}, {0, 0, 1}, {50, 0, 0}}, 1, 0);  // heading 0
        // Heading pi/2, with a magnitude that floats hold exactly.
        const float h = 1.5707963f;
        f.calculatePose(RTVector3(0, 0, 1), RTVector3(0, -c.magnitude, 0), 0.f);
        EXPECT_EQ(f.m_compassValid, c.used) << c.magnitude;
        EXPECT_NEAR(f.m_measuredPose.z, c.used ? h : 0.f, 1e-5f) << c.magnitude;
    }
}

TEST(AttitudeFusion, RepeatedAndBackwardTimestampsTakeNoStep) {
    RTFusionKalman4 f = sixAxis();
    unsigned long long t = feed(f, {{0, 0, 0.5f}, {0, 0, 1}, {0, 0, 0}}, 50, 2000000);
    const unsigned long long last = t - kStep;
    const RTQuaternion before = f.m_fusionQPose;
    for (unsigned long long stamp : {last, last - 1500000, 0ull}) {
        RTVector3 gyro(0, 0, 0.5f), accel(0, 0.1f, 1), compass;
        f.newIMUData(gyro, accel, compass, stamp);
        EXPECT_EQ(f.m_fusionQPose.scalar, before.scalar);
        EXPECT_EQ(f.m_fusionQPose.z, before.z);
        EXPECT_EQ(f.m_accel.y, 0.1f);  // the sample itself is stored
    }
    // The clock went back to 0: the next sample steps from there.
    RTVector3 gyro(0, 0, 0.5f), accel(0, 0, 1), compass;
    f.newIMUData(gyro, accel, compass, kStep);
    EXPECT_NEAR(f.m_timeDelta, 0.01f, 1e-6f);
    EXPECT_GT(f.m_fusionPose.z, 0.f);
}

TEST(AttitudeFusion, ResetInitialisesFromTheNextSample) {
    RTFusionKalman4 f = sixAxis();
    feed(f, {{0.3f, 0, 0.4f}, {0, 0, 1}, {0, 0, 0}}, 100, 0);
    f.reset();
    EXPECT_TRUE(f.m_firstTime);
    feed(f, {{0, 0, 0}, {0, std::sin(0.2f), std::cos(0.2f)}, {0, 0, 0}}, 1, 5);
    EXPECT_NEAR(f.m_fusionPose.x, 0.2f, 1e-5f);
    EXPECT_NEAR(f.m_fusionPose.z, 0.f, 1e-6f);
}

TEST(AttitudeFusion, FirstSampleWithLevelCompass) {
    RTFusionKalman4 f;
    feed(f, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 1, 0);
    EXPECT_NEAR(f.m_measuredPose.length(), 0.f, 1e-7f);
    EXPECT_NEAR(f.m_fusionQPose.scalar, 1.f, 1e-7f);
}

TEST(AttitudeFusion, ComplementaryFilterConvergesToTheMeasurement) {
    RTFusionRTQF f;
    f.m_enableCompass = false;
    feed(f, {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}, 1, 0);
    // The sensor is now tilted by 0.4 rad about x: each sample turns 2 % of the way.
    feed(f, {{0, 0, 0}, {0, std::sin(0.4f), std::cos(0.4f)}, {0, 0, 0}}, 400, kStep);
    EXPECT_NEAR(f.m_fusionPose.x, 0.4f, 0.01f);
    // The gyroscope alone turns it.
    RTFusionRTQF g;
    g.m_enableCompass = false;
    g.m_enableAccel = false;
    feed(g, {{0, 0, 1.f}, {0, 0, 1}, {0, 0, 0}}, 101, 0);
    EXPECT_NEAR(g.m_fusionPose.z, 1.f, 0.01f);
}

}  // namespace
}  // namespace kav::imu
