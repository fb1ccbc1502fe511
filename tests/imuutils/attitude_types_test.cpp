// Vector, quaternion and matrix types of the attitude filters.
#include "attitude_types.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kav::imu {
namespace {

constexpr float kPi = 3.14159265358979f;

// Compares component by component, so q and −q fail to match even though they describe the same
// rotation, and the sign convention is part of what is tested.
void expectQuat(const RTQuaternion& q, float s, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(q.scalar, s, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

TEST(AttitudeTypes, EulerRoundTripsAndKnownQuaternions) {
    RTQuaternion q;
    q.fromEuler(RTVector3(0.f, 0.f, 0.f));
    expectQuat(q, 1.f, 0.f, 0.f, 0.f);
    q.fromEuler(RTVector3(0.f, 0.f, kPi / 2));
    // A yaw of π/2 gives the half angle π/4 in the scalar and z parts.
    expectQuat(q, std::cos(kPi / 4), 0.f, 0.f, std::sin(kPi / 4));

    // The angles keep roll and yaw inside (−π, π] and pitch inside (−π/2, π/2), so toEuler can
    // return the same triple.
    const RTVector3 angles[] = {{0.f, 0.f, kPi / 2}, {0.3f, -0.2f, 1.1f}, {-2.5f, 1.2f, -3.0f}, {1.f, 0.f, 0.f}};
    for (const auto& a : angles) {
        q.fromEuler(a);
        RTVector3 back;
        q.toEuler(back);
        EXPECT_NEAR(back.x, a.x, 1e-5f);
        EXPECT_NEAR(back.y, a.y, 1e-5f);
        EXPECT_NEAR(back.z, a.z, 1e-5f);
    }
}

TEST(AttitudeTypes, PitchAtNinetyDegreesStaysFinite) {
    // 2 (s y - x z) rounds just past 1 here.
    RTQuaternion q;
    q.fromEuler(RTVector3(0.f, kPi / 2, 0.f));
    RTVector3 e;
    // Roll and yaw change over 200 steps to try many roundings; only pitch is checked, because at
    // this pitch roll and yaw cannot be told apart.
    for (int k = 0; k < 200; ++k) {
        q.fromEuler(RTVector3(0.001f * k, kPi / 2, -0.002f * k));
        q.toEuler(e);
        ASSERT_TRUE(std::isfinite(e.y));
        EXPECT_NEAR(e.y, kPi / 2, 2e-3f);
    }
}

TEST(AttitudeTypes, HamiltonProductNormalizeAndConjugate) {
    const RTQuaternion i(0, 1, 0, 0), j(0, 0, 1, 0);
    // i·j = k and j·i = −k fix the Hamilton product order.
    expectQuat(i * j, 0, 0, 0, 1);
    expectQuat(j * i, 0, 0, 0, -1);
    RTQuaternion zero;
    // Normalizing the zero quaternion leaves zeros rather than dividing by a zero length.
    zero.normalize();
    expectQuat(zero, 0, 0, 0, 0);
    RTQuaternion q(1, 1, 1, 1);
    q.normalize();
    // |(1, 1, 1, 1)| = 2, so each component becomes 0.5, and a unit quaternion times its conjugate
    // is the identity.
    expectQuat(q, 0.5f, 0.5f, 0.5f, 0.5f);
    expectQuat(q * q.conjugate(), 1, 0, 0, 0);
}

TEST(AttitudeTypes, AngleAndAxis) {
    RTQuaternion q;
    q.fromAngleVector(kPi, RTVector3(0, 0, 1));
    float angle = 0.f;
    RTVector3 axis;
    q.toAngleVector(angle, axis);
    EXPECT_NEAR(angle, kPi, 1e-6f);
    EXPECT_NEAR(axis.z, 1.f, 1e-6f);
    // With no rotation the angle is 0 and the axis falls back to x.
    RTQuaternion(1, 0, 0, 0).toAngleVector(angle, axis);
    EXPECT_EQ(angle, 0.f);
    EXPECT_EQ(axis.x, 1.f);
}

TEST(AttitudeTypes, GravityToEulerAndQuaternion) {
    RTVector3 e;
    RTVector3(0, 0, 1).accelToEuler(e);
    EXPECT_EQ(e.x, 0.f);
    EXPECT_EQ(e.y, 0.f);
    RTVector3(0, 1, 0).accelToEuler(e);
    EXPECT_NEAR(e.x, kPi / 2, 1e-6f);

    // accelToQuaternion must rotate the normalized gravity vector onto +z; the length-2 vector
    // checks that the input is normalized first.
    for (const RTVector3& a : {RTVector3(1, 0, 0), RTVector3(0.3f, -0.5f, 0.8f), RTVector3(0, 0, 2)}) {
        RTQuaternion q;
        a.accelToQuaternion(q);
        RTVector3 n(a);
        n.normalize();
        const RTQuaternion r = q * RTQuaternion(0, n.x, n.y, n.z) * q.conjugate();
        EXPECT_NEAR(r.x, 0.f, 1e-6f);
        EXPECT_NEAR(r.y, 0.f, 1e-6f);
        EXPECT_NEAR(r.z, 1.f, 1e-6f);
    }
}

TEST(AttitudeTypes, MatrixInverse) {
    RTMatrix4x4 singular;
    singular.fill(2.f);
    // Inverting the all-2 singular matrix returns the identity.
    const RTMatrix4x4 inv = singular.inverted();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(inv.m[i][j], i == j ? 1.f : 0.f);

    RTMatrix4x4 a;
    const float values[16] = {4, 1, 0, 2, 1, 5, 1, 0, 0, 1, 3, 1, 2, 0, 1, 6};
    std::memcpy(a.m, values, sizeof(values));
    const RTMatrix4x4 p = a * a.inverted();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(p.m[i][j], i == j ? 1.f : 0.f, 1e-5f);
    // The quaternion is used as the column (s, x, y, z) with row-major m: row 0 gives 4·1 + 2·1 =
    // 6 and row 3 gives 2 + 6 = 8.
    const RTQuaternion v = a * RTQuaternion(1, 0, 0, 1);
    expectQuat(v, 6, 1, 1, 8);
}

TEST(AttitudeTypes, RawVectorsInBothByteOrders) {
    const unsigned char raw[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    RTVector3 v;
    // Big endian pairs bytes as 0x0102 = 258; little endian as 0x0201 = 513.
    RTMath::convertToVector(raw, v, 1.f, true);
    EXPECT_EQ(v.x, 258.f);
    EXPECT_EQ(v.y, 772.f);
    EXPECT_EQ(v.z, 1286.f);
    RTMath::convertToVector(raw, v, 1.f, false);
    EXPECT_EQ(v.x, 513.f);
    EXPECT_EQ(v.y, 1027.f);
    EXPECT_EQ(v.z, 1541.f);
    const unsigned char negative[6] = {0xFF, 0xFE, 0, 0, 0, 0};
    // 0xFFFE read as signed 16 bits is −2, and scaling by 0.5 gives −1.
    RTMath::convertToVector(negative, v, 0.5f, true);
    EXPECT_EQ(v.x, -1.f);
}

TEST(AttitudeTypes, DisplayTextsAreBounded) {
    EXPECT_STREQ(RTMath::displayDegrees("pose", RTVector3(1, 0, 0)),
                 "pose: roll:57.295780, pitch:0.000000, yaw:0.000000");
    EXPECT_STREQ(RTMath::display("q", RTQuaternion(1, 0, 0, 0)), "q: scalar: 1.000000, x:0.000000, y:0.000000, z:0.000000\n");
    const std::string longLabel(3000, 'a');
    const char* text = RTMath::display(longLabel.c_str(), RTMatrix4x4());
    // With a 3000-character label, the text is cut to 999 characters.
    EXPECT_EQ(std::strlen(text), 999u);
}

TEST(AttitudeTypes, PoseFromAccelAndMagnet) {
    const RTVector3 pose = RTMath::poseFromAccelMag(RTVector3(0, 0, 1), RTVector3(0, -1, 0));
    EXPECT_NEAR(pose.z, kPi / 2, 1e-6f);
    // At sea-level pressure the height is 0.
    EXPECT_NEAR(RTMath::convertPressureToHeight(1013.25f, 1013.25f), 0.f, 1e-3f);
}

}  // namespace
}  // namespace kav::imu
