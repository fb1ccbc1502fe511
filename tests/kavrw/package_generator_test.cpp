// Hardware and software information blocks and their CRC-32 checks.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <functional>
#include <sstream>

#include "kav/utils.h"
#include "kav_test_support.h"
#include "package_generator.h"

using namespace kav;
using namespace kav::tovi;
using namespace kavtest;

namespace {

// Copies the 64-byte hardware block; hw may be null.
Bytes hardware_block(PackageGenerator& g, PRODUCT_NAME product, int serial, char* hw) {
    const package::HardwareInformation info = g.generateHardwareInfo(product, serial, hw);
    return Bytes(info.bytes, info.bytes + 64);
}

// Copies the 768-byte software block.
Bytes software_block(PackageGenerator& g) {
    const package::SoftwareInformation info = g.generateSoftwareInfo();
    return Bytes(info.bytes, info.bytes + 768);
}

// Recomputes the CRC-32 over bytes 0 to 763 and stores it at 764, so an edited block passes the
// CRC check.
void restamp_software_crc(Bytes& b) { put_at<uint32_t>(b, 764, Utils::crc32(b.data(), 764)); }

// The check functions write their messages to stdout, which is captured here.
std::string captured_stdout(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// The expected block is built by hand: the tag "KAVl" at 0, single bytes at 4 to 9, the serial at
// 12, five floats from 16 to 32, and a CRC-32 over bytes 0 to 59 stored at 60. Byte 9 is the first
// hardware version byte.
TEST(PackageGenerator, HardwareBlockGoldenLayout) {
    PackageGenerator g;
    char hw[3] = {3, 0, 0};
    const Bytes b = hardware_block(g, PRODUCT_NAME_VISTREL_Q1, 12345, hw);
    Bytes expected(64, 0);
    expected[0] = 'K', expected[1] = 'A', expected[2] = 'V', expected[3] = 'l';
    expected[4] = 1, expected[5] = 1, expected[6] = 0;
    expected[8] = 101, expected[9] = 3;
    put_at<int32_t>(expected, 12, 12345);
    put_at<float>(expected, 16, 120.0f);
    put_at<float>(expected, 20, 2.1f);
    put_at<float>(expected, 24, 3.896f);
    put_at<float>(expected, 28, 2.453f);
    put_at<float>(expected, 32, 0.003f);
    put_at<uint32_t>(expected, 60, Utils::crc32(expected.data(), 60));
    EXPECT_EQ(expected, b);
    Bytes copy = b;
    EXPECT_TRUE(g.checkHardwareInformation(copy.data(), 64, false));
}

TEST(PackageGenerator, HardwareFirstValueByModelAndNullVersion) {
    PackageGenerator g;
    char hw[3] = {7, 8, 9};
    // The float at 16 is 120 for P0, P1 and Q0, as it is for Q1 in the golden block, and 0 for R1.
    for (auto c : {std::pair<PRODUCT_NAME, float>{PRODUCT_NAME_VISTREL_P0, 120.0f},
                   {PRODUCT_NAME_VISTREL_P1, 120.0f},
                   {PRODUCT_NAME_VISTREL_Q0, 120.0f},
                   {PRODUCT_NAME_VISTREL_R1, 0.0f}}) {
        EXPECT_EQ(c.second, get_at<float>(hardware_block(g, c.first, 1, hw), 16)) << c.first;
    }
    // With a null version, the block carries the version from an earlier call on the same
    // generator (7, 8, 9).
    const Bytes b = hardware_block(g, PRODUCT_NAME_VISTREL_Q1, 1, nullptr);
    EXPECT_EQ(7, b[9]);
    EXPECT_EQ(8, b[10]);
    EXPECT_EQ(9, b[11]);
}

// Flipping one bit in any of the first four bytes gives the format message, and a flip in any
// other byte gives the corruption message. A fresh generator for each byte shows that a rejected
// block is not stored. With a null version it still writes 0 at byte 9.
TEST(PackageGenerator, HardwareCheckRejectsEveryChangedByte) {
    PackageGenerator g;
    char hw[3] = {3, 0, 0};
    const Bytes good = hardware_block(g, PRODUCT_NAME_VISTREL_Q1, 12345, hw);
    for (size_t i = 0; i < 64; ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        PackageGenerator fresh;
        const std::string out = captured_stdout([&] { EXPECT_FALSE(fresh.checkHardwareInformation(bad.data(), 64, true)); });
        EXPECT_EQ(i < 4 ? "Hardware information invalid data format.\n" : "Hardware information corrupted data.\n", out)
            << "byte " << i;
        EXPECT_EQ(0, hardware_block(fresh, PRODUCT_NAME_VISTREL_Q1, 0, nullptr)[9]) << "a rejected block is not stored";
    }
    Bytes longer = good;
    longer.push_back(0);
    // Lengths 63, 65 and 0 are refused with the length message. The buffer holds 65 bytes, so none
    // of these lengths reads past it.
    for (unsigned length : {63u, 65u, 0u}) {
        const std::string out =
            captured_stdout([&] { EXPECT_FALSE(g.checkHardwareInformation(longer.data(), length, true)); });
        EXPECT_EQ("Invalid data length.\n", out);
    }
    PackageGenerator store;
    Bytes copy = good;
    // An accepted block is stored: a later null version gives 3 at byte 9.
    ASSERT_TRUE(store.checkHardwareInformation(copy.data(), 64, true));
    EXPECT_EQ(3, hardware_block(store, PRODUCT_NAME_VISTREL_Q1, 12345, nullptr)[9]) << "stored block kept";
}

// Entry 2 of the stereo data starts at 16 + 2 x 104, with left_fx 52 bytes into it, and the IMU
// data starts at 536. The check passes without output on another generator. The getters then
// return the entry's 0.5, and getStereoParameters leaves unit at 7. The calibration date is today,
// with the year counted from 2000 (tm_year - 100) and the month from 1.
TEST(PackageGenerator, SoftwareBlockRoundTripsThroughTheCheck) {
    PackageGenerator g;
    g.setSVMode(5);
    g.setLensType(LENS_TYPE_FISHEYE);
    StereoParameters p{};
    p.left_fx = 640.0f;
    p.tx = 60.0f;
    g.setStereoParameters(p, 2, 0.5f);
    imu::IMUParameters imu{};
    imu.gyro_offset[0] = 0.25f;
    for (int i = 0; i < 9; ++i) imu.accel_matrix[i] = imu.magnet_matrix[i] = float(i + 2);
    g.setIMUParameters(imu);
    Bytes b = software_block(g);

    EXPECT_EQ(0, std::memcmp(b.data(), "KAVl", 4));
    EXPECT_EQ(2, b[4]);
    EXPECT_EQ(0, b[5]);
    EXPECT_EQ(1, b[8]);
    EXPECT_EQ(6, b[9]);
    EXPECT_EQ(0, b[10]);
    EXPECT_EQ(5, b[12]);
    EXPECT_EQ(1, b[13]);
    EXPECT_EQ(640.0f, get_at<float>(b, 16 + 2 * 104 + 52));
    EXPECT_EQ(0.25f, get_at<float>(b, 536));
    EXPECT_EQ(Utils::crc32(b.data(), 764), get_at<uint32_t>(b, 764));

    PackageGenerator other;
    const std::string out = captured_stdout([&] { EXPECT_TRUE(other.checkSoftwareInformation(b.data(), 768, true)); });
    EXPECT_EQ("", out);
    StereoParameters back;
    back.unit = 7.0f;
    EXPECT_EQ(0.5f, other.getStereoParameters(back, 2));
    EXPECT_EQ(640.0f, back.left_fx);
    EXPECT_EQ(60.0f, back.tx) << "protocol 2.0 keeps the sign";
    EXPECT_EQ(7.0f, back.unit);
    package::CalibrationData cal;
    EXPECT_EQ(0.5f, other.getCalibrationData(&cal, 2));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(1, cal.valid);
    EXPECT_EQ(local.tm_year - 100, cal.year);
    EXPECT_EQ(local.tm_mon + 1, cal.month);
    EXPECT_EQ(local.tm_mday, cal.day);
    imu::IMUParameters imuBack;
    other.getIMUParameters(imuBack);
    EXPECT_EQ(0, std::memcmp(&imu, &imuBack, sizeof(imu)));
}

TEST(PackageGenerator, SoftwareCheckWarnsOnCrcAndAdjustsOldBlocks) {
    PackageGenerator g;
    StereoParameters p{};
    p.tx = 60.0f;
    g.setStereoParameters(p, 3, 1.0f);
    Bytes b = software_block(g);
    // Sets the protocol to 1.0, starts the accel matrix with 0, changes the magnet matrix and
    // writes a wrong CRC.
    b[4] = 1, b[5] = 0;  // protocol 1.0
    put_at<float>(b, 536 + 24, 0.0f);   // accel matrix starts with 0
    put_at<float>(b, 536 + 28, 9.0f);
    put_at<float>(b, 536 + 72, 2.0f);   // magnet matrix is kept
    put_at<uint32_t>(b, 764, 0xABCDEFu);
    const uint32_t computed = Utils::crc32(b.data(), 764);

    PackageGenerator store;
    const std::string out =
        captured_stdout([&] { EXPECT_TRUE(store.checkSoftwareInformation(b.data(), 768, true)); });
    std::ostringstream expected;
    expected << "[WARNING] Software information corrupted data. ABCDEF," << std::hex << std::uppercase << computed
             << "\n";
    EXPECT_EQ(expected.str(), out);
    StereoParameters back{};
    store.getStereoParameters(back, 3);
    // For protocol 1.0, the stored translation is negated on reading, and an accel matrix starting
    // with 0 is replaced by the identity. The magnet matrix is kept.
    EXPECT_EQ(-60.0f, back.tx) << "protocol 1.0 stored the translation negated";
    imu::IMUParameters imu;
    store.getIMUParameters(imu);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(identity, imu.accel_matrix, sizeof(identity)));
    EXPECT_EQ(2.0f, imu.magnet_matrix[0]);

    for (int protocol : {1, 2}) {  // 1.1 and 2.0 keep the sign
        Bytes newer = b;
        newer[4] = uint8_t(protocol), newer[5] = uint8_t(protocol == 1 ? 1 : 0);
        // The CRC is stamped again so that these blocks pass without a warning.
        restamp_software_crc(newer);
        PackageGenerator s;
        EXPECT_TRUE(s.checkSoftwareInformation(newer.data(), 768, true));
        s.getStereoParameters(back, 3);
        EXPECT_EQ(60.0f, back.tx);
    }
    Bytes tag = b;
    tag[3] = 'L';
    // Changing one letter of the tag, or giving 767 as the length, makes the check fail.
    EXPECT_EQ("Software information invalid data format.\n",
              captured_stdout([&] { EXPECT_FALSE(store.checkSoftwareInformation(tag.data(), 768, true)); }));
    EXPECT_EQ("Invalid data length.\n",
              captured_stdout([&] { EXPECT_FALSE(store.checkSoftwareInformation(b.data(), 767, true)); }));
}

TEST(PackageGenerator, EntryIndexOutsideTheBlockChangesNothing) {
    PackageGenerator g;
    const Bytes before = software_block(g);
    StereoParameters p{};
    p.left_fx = 1.0f;
    // 5 lies past the last stereo entry, since five entries of 104 bytes from offset 16 reach the
    // IMU data at 536. For each index tried, the setter changes nothing, and both getters return 0
    // and leave their output untouched. The block bytes stay the same as before.
    for (int index : {-1, 5, 1000, INT_MIN}) {
        g.setStereoParameters(p, index, 2.0f);
        StereoParameters out{};
        out.left_fx = 42.0f;
        EXPECT_EQ(0.0f, g.getStereoParameters(out, index));
        EXPECT_EQ(42.0f, out.left_fx);
        package::CalibrationData cal{};
        cal.value = 3.0f;
        EXPECT_EQ(0.0f, g.getCalibrationData(&cal, index));
        EXPECT_EQ(3.0f, cal.value);
    }
    EXPECT_EQ(before, software_block(g));
}
