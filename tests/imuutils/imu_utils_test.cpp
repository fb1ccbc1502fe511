// IMUUtils: packet decoding and the attitude operations.
#include "kav/imu_utils.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kav::imu {
namespace {

// One decoded sample. It is reset to {} between decoders, so each decoder must write every field
// it reports.
struct Decoded {
    float accel[3], gyro[3], magnet[3], temperature;
};

class IMUUtilsDecoding : public testing::Test {
protected:
    // Power-of-two scales keep every scaled value exact in float, which lets the tests compare
    // with EXPECT_EQ.
    IMUUtilsDecoding() {
        imu.set_accel_scale(0.5f);
        imu.set_gyro_scale(0.25f);
        float magnet[3] = {1.f, 2.f, 4.f};
        imu.set_magnet_scale(magnet);
        imu.set_temperature_scale(2.f, 21.f);
    }
    IMUUtils imu;
    // accel 258, -2, 1; temperature 41; gyro -1, 256, 3; magnet 513, -2, 1
    const unsigned char packet[20] = {0x01, 0x02, 0xFF, 0xFE, 0x00, 0x01, 0x00, 0x29, 0xFF, 0xFF,
                                      0x01, 0x00, 0x00, 0x03, 0x01, 0x02, 0xFE, 0xFF, 0x01, 0x00};
};

TEST_F(IMUUtilsDecoding, AllFourPacketKinds) {
    // The raw values of the packet comment times the scales. For example, accel 258 * 0.5 = 129,
    // gyro -1 * 0.25 = -0.25, and magnet -2 * 2 = -4 and 1 * 4 = 4.
    const float accel[3] = {129.f, -1.f, 0.5f}, gyro[3] = {-0.25f, 64.f, 0.75f}, magnet[3] = {513.f, -4.f, 4.f};
    Decoded d{};
    auto expectAccelGyro = [&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.accel[i], accel[i]) << i;
            EXPECT_EQ(d.gyro[i], gyro[i]) << i;
        }
    };
    imu.motion6_to_data(packet, d.accel, d.gyro);
    expectAccelGyro();
    d = {};
    imu.motion7_to_data(packet, d.accel, d.gyro, &d.temperature);
    expectAccelGyro();
    // Temperature is (raw - 21) / 2 + 21, so (41 - 21) / 2 + 21 = 31.
    EXPECT_EQ(d.temperature, 31.f);
    d = {};
    imu.motion9_to_data(packet, d.accel, d.gyro, d.magnet);
    expectAccelGyro();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.magnet[i], magnet[i]);
    d = {};
    imu.motion10_to_data(packet, d.accel, d.gyro, d.magnet, &d.temperature);
    expectAccelGyro();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.magnet[i], magnet[i]);
    EXPECT_EQ(d.temperature, 31.f);
}

TEST_F(IMUUtilsDecoding, TemperatureIsUnsigned) {
    unsigned char hot[14] = {};
    hot[6] = hot[7] = 0xFF;
    float accel[3], gyro[3], t;
    imu.motion7_to_data(hot, accel, gyro, &t);
    // The expected value takes the raw reading as 65535, giving (65535 - 21) / 2 + 21 = 32778, not
    // a negative number.
    EXPECT_EQ(t, (65535.f - 21.f) / 2.f + 21.f);
}

TEST(IMUUtilsAttitude, SixAxisRemapsTheAxesAndWritesXyzw) {
    IMUUtils imu;
    float q[4], r[3];
    // Raw accel x becomes -x in the filter's axes: a pitch of +0.3 rad.
    const float accel[3] = {std::sin(0.3f), 0.f, std::cos(0.3f)}, gyro[3] = {0, 0, 0};
    // A pitch of 0.3 rad is a half-angle of 0.15 in the quaternion, so with q written as x, y, z,
    // w, x = sin 0.15 and w = cos 0.15.
    imu.data_to_position(accel, gyro, 1000ull, q, r);
    EXPECT_NEAR(q[0], 0.f, 1e-6f);
    EXPECT_NEAR(q[1], std::sin(0.15f), 1e-6f);
    EXPECT_NEAR(q[2], 0.f, 1e-6f);
    EXPECT_NEAR(q[3], std::cos(0.15f), 1e-6f);
    for (float v : r) EXPECT_NEAR(v, 0.f, 1e-6f);

    // The same timestamp stores the sample but keeps the orientation.
    const float tilted[3] = {0.f, 0.5f, 0.8f};
    float q2[4], r2[3];
    imu.data_to_position(tilted, gyro, 1000ull, q2, r2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q2[i], q[i]);
    EXPECT_NEAR(r2[1], -0.5f, 1e-6f);

    // A raw yaw rate about z turns the filter the other way round.
    const float yaw[3] = {0, 0, 1.f}, level[3] = {0, 0, 1};
    imu.reset_position_calculation();
    imu.data_to_position(level, yaw, 0ull, q, r);
    // Yaw of about 0.5 rad is a half-angle of about 0.25, so z is near -sin(0.25), roughly -0.247,
    // below the -0.2 bound.
    for (unsigned long long t = 10000; t <= 500000; t += 10000) imu.data_to_position(level, yaw, t, q, r);
    EXPECT_LT(q[2], -0.2f);  // z component of about -0.5 rad of yaw
}

TEST(IMUUtilsAttitude, NineAxisHeadingFromTheRemappedMagnetometer) {
    IMUUtils imu;
    const float accel[3] = {0, 0, 1}, gyro[3] = {0, 0, 0};
    float q[4], r[3];
    // Raw magnet (1, 0, 0) becomes (0, -1, 0): heading +pi/2.
    const float magnet[3] = {1.f, 0.f, 0.f};
    imu.data_to_position(accel, gyro, magnet, 0ull, q, r);
    // Heading pi/2 is a half-angle of pi/4 (0.785398), so z = sin(pi/4) and w = cos(pi/4).
    EXPECT_NEAR(q[2], std::sin(0.785398f), 1e-5f);
    EXPECT_NEAR(q[3], std::cos(0.785398f), 1e-5f);

    // The 6-axis filter is independent and ignores the disturbance settings.
    imu.set_magnet_normal_value(50.f);
    imu.set_magnetic_disturbance_rejection_enable(true);
    float q6[4];
    imu.data_to_position(accel, gyro, 0ull, q6, r);
    // A level accelerometer with zero rates leaves the 6-axis orientation at the identity, w = 1.
    EXPECT_NEAR(q6[3], 1.f, 1e-6f);
}

TEST(IMUUtilsAttitude, DisturbedMagnetometerIsNotUsedForTheHeading) {
    IMUUtils imu;
    imu.set_magnet_normal_value(50.f);
    imu.set_magnetic_disturbance_rejection_enable(true);
    const float accel[3] = {0, 0, 1}, gyro[3] = {0, 0, 0};
    // north has norm 50, equal to the normal value, while disturbed has norm 80, so only the first
    // sample matches it.
    const float north[3] = {0.f, 50.f, 0.f}, disturbed[3] = {80.f, 0.f, 0.f};
    float q[4], r[3];
    imu.data_to_position(accel, gyro, north, 0ull, q, r);
    // 299 further samples at steps of 10000, all with the disturbed field.
    for (unsigned long long t = 10000; t < 3000000; t += 10000) imu.data_to_position(accel, gyro, disturbed, t, q, r);
    EXPECT_NEAR(q[3], 1.f, 1e-5f);  // heading stays 0
}

}  // namespace
}  // namespace kav::imu
