// The synthetic IMU on the virtual clock: counts, buffers, data types and
// attitude, the sensor model against the IMU utilities' calibration, faults.
#include <cmath>
#include <cstring>

#include "kav/imu_utils.h"
#include "rawcamera_test_support.h"

namespace kav {
namespace tovi {
namespace {

using rawtest::RawCameraTest;

// Range index 3 is used for every start in this file; accelerometer index 4 and gyroscope index -1
// are rejected with 13 further down.
constexpr imu::IMU_ACCEL_RANGE kAccel = imu::IMU_ACCEL_RANGE(3);
constexpr imu::IMU_GYRO_RANGE kGyro = imu::IMU_GYRO_RANGE(3);

TEST_F(RawCameraTest, ImuCountsTimestampsAndBuffers) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    EXPECT_TRUE(c.isIMUSupported());
    EXPECT_FALSE(c.isRetrievingIMU());
    // Half a virtual second passes before the stream starts, and no sample from that span is
    // delivered.
    ASSERT_TRUE(RawCameraTesting::advance(c, 0.5));
    EXPECT_TRUE(c.retrieveIMUData().empty());  // nothing before the start
    ASSERT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    EXPECT_TRUE(c.isRetrievingIMU());
    ASSERT_TRUE(RawCameraTesting::advance(c, 1.0));
    std::vector<imu::IMUData> got = c.retrieveIMUData();
    // From 0.5 s to 1.5 s at 200 Hz there are 200 intervals and 201 samples, and the first sample
    // lies at the start time itself: sample i is at 0.5 + i/200.
    ASSERT_EQ(got.size(), 201u);  // 200 Hz, both ends included
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i].timestamp, 0.5 + double(i) / 200.0, 1e-5);
    // retrieveIMUData hands samples over and removes them, so a second call straight after returns
    // nothing.
    EXPECT_TRUE(c.retrieveIMUData().empty());  // consumed
    ASSERT_TRUE(RawCameraTesting::advance(c, 0.25));
    EXPECT_EQ(c.retrieveIMUData().size(), 50u);
    // The copy keeps everything and consumes nothing.
    EXPECT_EQ(c.retrieveIMUDataCopy().size(), 251u);
    EXPECT_EQ(c.retrieveIMUDataCopy().size(), 251u);
    ASSERT_TRUE(RawCameraTesting::advance(c, 10.0));
    got = c.retrieveIMUDataCopy();
    // Ten more seconds would bring the store to 251 + 2000 samples, but it keeps only the newest
    // 1024. The newest is at 0.5 + 1.0 + 0.25 + 10 = 11.75 s, and the oldest is 1023 periods
    // earlier, about 6.635 s.
    ASSERT_EQ(got.size(), 1024u);  // the ring's limit: the newest, oldest first
    EXPECT_NEAR(got.back().timestamp, 11.75, 1e-4);
    EXPECT_NEAR(got.front().timestamp, 11.75 - 1023 / 200.0, 1e-4);
    // The consuming call returns the same 1024 retained samples, so both calls read one bounded
    // store.
    EXPECT_EQ(c.retrieveIMUData().size(), 1024u);

    // The frames' time codes share the clock: the newest sample not later
    // than a frame is at most one sample period before it.
    ASSERT_EQ(c.grab(false), 0);
    got = c.retrieveIMUDataCopy();
    const float frameTime = c.getCurrentFrameTimeCode();
    // The frame time code must lie within half a frame period of 11.75 - 1/60, that is between
    // 11.75 - 1/30 and 11.75.
    EXPECT_NEAR(frameTime, 11.75f - 0.5f / 30.0f, 0.5f / 30.0f);
    const imu::IMUData* newest = nullptr;
    for (const imu::IMUData& s : got)
        if (s.timestamp <= frameTime) newest = &s;
    ASSERT_NE(newest, nullptr);
    // The newest sample at or before the frame must be less than one 200 Hz period old, which
    // shows that frames and samples share the virtual clock.
    EXPECT_GT(newest->timestamp, frameTime - 1.0f / 200.0f - 1e-5f);

    EXPECT_TRUE(c.stopRetrieveIMU());
    EXPECT_FALSE(c.isRetrievingIMU());
    // Stopping empties the store as well as ending the stream, and later time adds nothing.
    EXPECT_TRUE(c.retrieveIMUDataCopy().empty());
    ASSERT_TRUE(RawCameraTesting::advance(c, 1.0));
    EXPECT_TRUE(c.retrieveIMUData().empty());

    // Rates 0 and 1001 are rejected with 14. The accepted 100 Hz shows up as 0.01 s spacing once
    // the stream restarts.
    EXPECT_EQ(c.setIMUSamplingRate(0), 14);
    EXPECT_EQ(c.setIMUSamplingRate(1001), 14);
    EXPECT_EQ(c.setIMUSamplingRate(100), 0);
    ASSERT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    ASSERT_TRUE(RawCameraTesting::advance(c, 0.1));
    got = c.retrieveIMUData();
    ASSERT_GE(got.size(), 10u);
    EXPECT_NEAR(got[1].timestamp - got[0].timestamp, 0.01, 1e-5);
    EXPECT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(4), kGyro), 13);
    EXPECT_EQ(c.startRetrieveIMU(kAccel, imu::IMU_GYRO_RANGE(-1)), 13);
    EXPECT_EQ(c.setIMUDataRetrieveMode(imu::IMU_DATA_RETRIEVE_MODE(0)), 0);
}

TEST_F(RawCameraTest, ImuPresenceSettingsAndInjectedFaults) {
    // With imu=off there is no IMU at all: start answers 13 and stop answers false. With
    // imu=silent the IMU reports itself supported and retrieving but delivers no samples.
    RawCameraTesting::setSynthetic("clock=virtual;imu=off");
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    EXPECT_FALSE(c.isIMUSupported());
    EXPECT_EQ(c.startRetrieveIMU(kAccel, kGyro), 13);
    EXPECT_FALSE(c.stopRetrieveIMU());

    RawCameraTesting::setSynthetic("clock=virtual;imu=silent");
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    EXPECT_TRUE(c.isIMUSupported());
    EXPECT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    RawCameraTesting::advance(c, 1.0);
    EXPECT_TRUE(c.isRetrievingIMU());
    EXPECT_TRUE(c.retrieveIMUData().empty());

    RawCameraTesting::setSynthetic("clock=virtual");
    // The first two starts fail with 13 and leave retrieval off, and the third succeeds.
    // imu_stop_after=1 ends the samples after one second, so three seconds still yield 201 samples
    // while isRetrievingIMU stays true.
    RawCameraTesting::setFaults("imu_start_failures=2;imu_stop_after=1");
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    EXPECT_EQ(c.startRetrieveIMU(kAccel, kGyro), 13);
    EXPECT_EQ(c.startRetrieveIMU(kAccel, kGyro), 13);
    EXPECT_FALSE(c.isRetrievingIMU());
    EXPECT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    RawCameraTesting::advance(c, 3.0);
    const std::vector<imu::IMUData> got = c.retrieveIMUData();
    EXPECT_EQ(got.size(), 201u);  // the stream stopped by itself after 1 s
    EXPECT_TRUE(c.isRetrievingIMU());
}

TEST_F(RawCameraTest, DataTypesFillTheirQuaternion) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    // Types 1 and 4 are rejected with 12. The loop switches among 0, 2 and 3 while the stream
    // runs.
    EXPECT_EQ(c.setIMUDataType(imu::IMU_DATA_TYPE(1)), 12);
    EXPECT_EQ(c.setIMUDataType(imu::IMU_DATA_TYPE(4)), 12);
    ASSERT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    const float zero[4] = {0, 0, 0, 0};
    struct Case {
        int type;
        bool six, nine;
    };
    // Each type fills only its own quaternion: 0 leaves both zero, 2 fills quaternion, and 3 fills
    // quaternion_9axis. Each is checked by memcmp against four zero floats on the newest sample
    // after 0.2 s.
    for (const Case& k : {Case{0, false, false}, Case{2, true, false}, Case{3, false, true}}) {
        ASSERT_EQ(c.setIMUDataType(imu::IMU_DATA_TYPE(k.type)), 0);
        RawCameraTesting::advance(c, 0.2);
        const std::vector<imu::IMUData> got = c.retrieveIMUData();
        ASSERT_FALSE(got.empty());
        const imu::IMUData& s = got.back();
        EXPECT_EQ(std::memcmp(s.quaternion, zero, sizeof(zero)) != 0, k.six) << k.type;
        EXPECT_EQ(std::memcmp(s.quaternion_9axis, zero, sizeof(zero)) != 0, k.nine) << k.type;
    }
}

// The roll of a quaternion as levelled obstacle detection computes it.
double rollOf(const float q[4]) {
    // The layout is x, y, z, w, and only the rotation-matrix entries used below are computed.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r00 = 1 - 2 * (y * y + z * z), r01 = 2 * (x * y - z * w), r02 = 2 * (x * z + y * w);
    const double r20 = 2 * (x * z - y * w), r21 = 2 * (y * z + x * w), r22 = 1 - 2 * (x * x + y * y);
    double a = std::atan2(r02, r22);
    // Both angles are folded into half-turn ranges: a into [0, π), and roll into [-π/2, π/2], so a
    // raw roll of 3π/4 is reported as -π/4.
    if (a < 0) a += M_PI;
    double roll = std::atan2(std::sin(a) * r21 - std::cos(a) * r01, std::cos(a) * r00 - std::sin(a) * r20);
    if (roll > M_PI / 2) roll -= M_PI;
    if (roll < -M_PI / 2) roll += M_PI;
    return roll;
}

TEST_F(RawCameraTest, RollFromBothQuaternionsFollowsTheTruth) {
    for (const char* motion : {"still", "roll"}) {
        for (int type : {2, 3}) {
            SCOPED_TRACE(std::string(motion) + " type " + std::to_string(type));
            RawCameraTesting::setSynthetic(std::string("clock=virtual;roll=12;motion=") + motion);
            RawCamera c;
            ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
            ASSERT_EQ(c.setIMUDataType(imu::IMU_DATA_TYPE(type)), 0);
            ASSERT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
            double worst = 0;
            // 150 frames at 30 fps cover 5 virtual seconds. trueRoll is queried on every frame,
            // but the error is measured only from t = 2 s on.
            for (int frame = 0; frame < 150; ++frame) {  // 5 s
                ASSERT_EQ(c.grab(false), 0);
                const std::vector<imu::IMUData> samples = c.retrieveIMUDataCopy();
                ASSERT_FALSE(samples.empty());
                // The newest sample not later than the frame.
                const float t = c.getCurrentFrameTimeCode();
                const imu::IMUData* chosen = nullptr;
                // The loop walks back from the newest sample and stops at the first one not later
                // than the frame time.
                for (auto it = samples.rbegin(); it != samples.rend() && chosen == nullptr; ++it)
                    if (it->timestamp <= t) chosen = &*it;
                ASSERT_NE(chosen, nullptr);
                float truth = 0;
                ASSERT_TRUE(RawCameraTesting::trueRoll(c, &truth));
                if (t < 2.0f) continue;
                const double roll = rollOf(type == 2 ? chosen->quaternion : chosen->quaternion_9axis);
                worst = std::max(worst, std::fabs(roll - double(truth)));
            }
            // The bound is 0.02 rad, about 1.15 degrees.
            EXPECT_LT(worst, 0.02);
            // The nine-axis quaternion is the whole attitude (north ahead).
            if (type == 3) {
                const imu::IMUData last = c.retrieveIMUDataCopy().back();
                float truth[4];
                ASSERT_TRUE(RawCameraTesting::trueAttitude(c, last.timestamp, truth));
                double dot = 0;
                // For unit quaternions, |dot| is the cosine of half the rotation between them, and
                // fabs treats q and -q as the same attitude. Requiring more than cos(0.02) bounds
                // the difference to under 0.04 rad.
                for (int i = 0; i < 4; ++i) dot += double(truth[i]) * last.quaternion_9axis[i];
                EXPECT_GT(std::fabs(dot), std::cos(0.02));
            }
            if (std::string(motion) == "still") {
                float truth = 0;
                RawCameraTesting::trueRoll(c, &truth);
                // When still, the true roll stays at the configured 12 degrees, about 0.2094 rad.
                EXPECT_NEAR(truth, 12 * M_PI / 180, 1e-5);
            }
        }
    }
}

TEST_F(RawCameraTest, GyroscopeMeanAtRestIsTheBias) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    TrueImuModel model{};
    ASSERT_TRUE(RawCameraTesting::trueImuModel(c, &model));
    ASSERT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    double sum[3] = {0, 0, 0};
    size_t n = 0;
    for (int pass = 0; pass < 10; ++pass) {
        RawCameraTesting::advance(c, 1.0);
        for (const imu::IMUData& s : c.retrieveIMUData()) {
            for (int k = 0; k < 3; ++k) sum[k] += s.gyro[k];
            ++n;
        }
    }
    ASSERT_GE(n, 2000u);
    // The tolerance is four standard errors of the mean per axis. For example, gyroNoise 0.01 and
    // n = 2001 allow about 0.00089.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / double(n), model.gyroBias[k], 4 * model.gyroNoise / std::sqrt(double(n)));
    // The samples stay raw: a stored record does not change them.
    imu::IMUParameters p = c.getIMUParameters();
    // The stored parameters carry the bias as gyro_offset, while the sample mean above still
    // equals the bias, so the offset is not subtracted from the delivered samples.
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(p.gyro_offset[k], model.gyroBias[k]);
}

// matrix / cbrt(det): the fit determines the matrix up to its scale.
std::vector<double> unitDeterminant(const float m[9]) {
    // The determinant is taken by cofactor expansion along the first row, in double precision.
    const double det = double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
                       double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
                       double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
    const double k = std::cbrt(det);
    std::vector<double> out(9);
    for (int i = 0; i < 9; ++i) out[size_t(i)] = m[i] / k;
    return out;
}

TEST_F(RawCameraTest, TumblingSamplesCalibrateBackToTheTrueModel) {
    RawCameraTesting::setSynthetic("clock=virtual;motion=tumble;outliers=0.02");
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    TrueImuModel model{};
    ASSERT_TRUE(RawCameraTesting::trueImuModel(c, &model));
    const imu::IMUParameters factory = c.getIMUParameters();
    ASSERT_EQ(c.startRetrieveIMU(kAccel, kGyro), 0);
    std::vector<Size3_<float>> accel, magnet;
    // Sixty passes of 2 s at 200 Hz collect about 24000 accelerometer and magnetometer samples,
    // with 2% outliers and tumbling motion.
    for (int pass = 0; pass < 60; ++pass) {
        RawCameraTesting::advance(c, 2.0);
        for (const imu::IMUData& s : c.retrieveIMUData()) {
            accel.push_back({s.accel[0], s.accel[1], s.accel[2]});
            magnet.push_back({s.magnet[0], s.magnet[1], s.magnet[2]});
        }
    }
    imu::IMUUtils utils;
    float offset[3], matrix[9], radius = 0;
    utils.calibrate_ellipsoid_remove_error(accel, offset, matrix, 0.1f, nullptr, true);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(offset[k], model.accelOffset[k], 0.01) << k;
    std::vector<double> fitted = unitDeterminant(matrix), truth = unitDeterminant(factory.accel_matrix);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(fitted[size_t(i)], truth[size_t(i)], 0.01) << i;

    utils.calibrate_ellipsoid_remove_error(magnet, offset, matrix, 6.0f, &radius, false);
    // The magnetometer offset is allowed an error of one percent of the model's field strength.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(offset[k], model.magnetOffset[k], 0.01 * model.magnetField) << k;
    fitted = unitDeterminant(matrix);
    truth = unitDeterminant(factory.magnet_matrix);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(fitted[size_t(i)], truth[size_t(i)], 0.01) << i;
}

}  // namespace
}  // namespace tovi
}  // namespace kav
