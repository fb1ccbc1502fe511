/*
 * Tests the export of IMU sample files to CSV by IMUWriter::imuToCSV, on files built in a scratch
 * directory by helpers for format versions 0.5 and 0.6. Each run writes the input and CSV paths
 * and the file version to standard output and errors to standard error; it returns 0 on success, 9
 * when a file cannot be opened or written, and 16 when the header or data is bad. Timestamps
 * become nanoseconds above 10^18, truncated to whole microseconds. With the bias flag and more
 * than 20 samples, the gyroscope mean of the first 20 is subtracted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "imu_test_files.h"
#include "kav/imu_writer.h"

namespace kav {
namespace imu {
namespace {

using namespace testing_files;

const char kHeaderLine[] =
    "#timestamp,w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
    "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]\n";

class IMUCsvTest : public ScratchDir {
protected:
    // Runs the export with standard output and error captured.
    int to_csv(const std::string& imu, bool removeBias) {
        const unsigned char hw[3] = {0, 0, 0};
        // Serial 1, zero hardware bytes and default parameters: the export only reads the file.
        IMUWriter writer(1, tovi::PRODUCT_NAME_VISTREL_P0, hw, IMUParameters{});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int result = writer.imuToCSV(imu.c_str(), removeBias);
        // Both streams are captured before the tests compare them exactly.
        err = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }
    std::string file(const std::string& name, const Bytes& bytes) {
        const std::string p = path(name);
        write_bytes(p, bytes);
        return p;
    }
    static std::vector<Record> records(const std::vector<IMUData>& samples) {
        std::vector<Record> r;
        // Each sample becomes one record carrying the total sample count.
        for (const IMUData& s : samples) r.push_back({0, static_cast<int32_t>(samples.size()), s});
        return r;
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        // Splits on newlines; a final newline gives no empty last entry.
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    std::string out, err;
};

TEST_F(IMUCsvTest, NumberAndTimestampFormats) {
    IMUData a{};
    a.timestamp = 1.5f;
    a.gyro[0] = 0.012345678f;
    a.gyro[1] = -2.0f;
    a.gyro[2] = 1e-7f;
    a.accel[0] = 12345678.0f;
    a.accel[1] = 9.81f;
    a.accel[2] = 0.0f;
    IMUData b{};
    // 1.5078125 s is 1507812.5 µs; the half microsecond is dropped, giving 1507812000 ns.
    b.timestamp = 1.5078125f;  // 1507812.5 microseconds: truncated
    const std::string imu = file("fmt.imu", file_v06(records({a, b}), 2, 1));

    ASSERT_EQ(to_csv(imu, false), 0);
    EXPECT_EQ(out, imu + "\n" + path("fmt.csv") + "\nimu file version = 0.6.0\n");
    EXPECT_EQ(read_text(path("fmt.csv")), std::string(kHeaderLine) +
                                              "1000000001500000000,0.0123457,-2,1e-07,1.23457e+07,9.81,0\n"
                                              "1000000001507812000,0,0,0,0,0,0\n");
}

TEST_F(IMUCsvTest, TimestampRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float seconds;
        // Expected stamps are 10^18 + seconds·10^9 truncated to microseconds: -0.25 s gives
        // 999999999750000000, 2.5e-7 s rounds toward zero to 10^18 exactly.
        const char* stamp;  // nullptr: no line
    } cases[] = {
        {0.0f, "1000000000000000000"},
        {-0.25f, "999999999750000000"},
        {2.5e-7f, "1000000000000000000"},  // below one microsecond
        {-2.5e-7f, "1000000000000000000"}, // truncated toward zero
        {1e9f, "2000000000000000000"},
        {1e10f, nullptr},                  // would not fit in 64 bits
        {-1e10f, nullptr},
        {nan, nullptr},
        {inf, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        IMUData s{};
        s.timestamp = c.seconds;
        const std::string imu = file("t.imu", file_v06(records({s}), 1, 1));
        ASSERT_EQ(to_csv(imu, false), 0);
        std::string expected = kHeaderLine;
        if (c.stamp) expected += std::string(c.stamp) + ",0,0,0,0,0,0\n";
        EXPECT_EQ(read_text(path("t.csv")), expected);
        // A skipped sample writes only the header line and leaves a message on standard error.
        EXPECT_EQ(err.empty(), c.stamp != nullptr) << err;
    }
}

// Gyro x alternates 1 and 1.5 (mean 1.25 over the first 20), y is 0.5,
// z is -0.25 plus a ramp that only starts after sample 20.
std::vector<IMUData> bias_samples(int n) {
    std::vector<IMUData> samples;
    for (int i = 0; i < n; ++i) {
        IMUData s{};
        s.timestamp = 0.0078125f * static_cast<float>(i + 1);
        s.gyro[0] = (i % 2) ? 1.5f : 1.0f;
        s.gyro[1] = 0.5f;
        s.gyro[2] = -0.25f + (i >= 20 ? 1.0f : 0.0f);
        s.accel[0] = 2.0f;
        s.accel[1] = static_cast<float>(i);
        s.accel[2] = -9.75f;
        samples.push_back(s);
    }
    return samples;
}

TEST_F(IMUCsvTest, GyroBiasRemovedOnlyAboveTwentySamples) {
    const std::string many = file("many.imu", file_v06(records(bias_samples(25)), 25, 1));
    ASSERT_EQ(to_csv(many, true), 0);
    // Means of the first 20 samples: accel (2, 9.5, -9.75) since y runs 0 to 19, gyro (1.25, 0.5,
    // -0.25).
    EXPECT_NE(out.find("2 9.5 -9.75 1.25 0.5 -0.25 \n"), std::string::npos) << out;
    std::vector<std::string> csv = lines(read_text(path("many.csv")));
    ASSERT_EQ(csv.size(), 26u);
    EXPECT_EQ(csv[1], "1000000000007812000,-0.25,0,0,2,0,-9.75");
    EXPECT_EQ(csv[2], "1000000000015625000,0.25,0,0,2,1,-9.75");
    // Sample 24: x is 1 - 1.25 = -0.25, z is -0.25 + 1 + 0.25 = 1; the accelerometer is never
    // changed. 0.0078125·25 s gives 195312.5 µs, truncated.
    EXPECT_EQ(csv[25], "1000000000195312000,-0.25,0,1,2,24,-9.75");

    // Exactly 20 samples are not enough: no means are printed and the gyroscope values stay raw.
    const std::string twenty = file("twenty.imu", file_v06(records(bias_samples(20)), 20, 1));
    ASSERT_EQ(to_csv(twenty, true), 0);
    EXPECT_EQ(out.find("1.25"), std::string::npos) << out;
    csv = lines(read_text(path("twenty.csv")));
    ASSERT_EQ(csv.size(), 21u);
    EXPECT_EQ(csv[1], "1000000000007812000,1,0.5,-0.25,2,0,-9.75");

    // Without the flag nothing is removed from the long file either.
    ASSERT_EQ(to_csv(many, false), 0);
    EXPECT_EQ(lines(read_text(path("many.csv")))[1], "1000000000007812000,1,0.5,-0.25,2,0,-9.75");
}

TEST_F(IMUCsvTest, RepeatedTimestampsAreWrittenOnce) {
    // Only a stamp equal to the one just before is dropped: of 1, 1, 2, 2, 2, 1 the samples at 0,
    // 2 and 5 are written, so the later 1.0 returns.
    const float stamps[] = {1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 1.0f};
    std::vector<IMUData> samples;
    for (int i = 0; i < 6; ++i) {
        IMUData s{};
        s.timestamp = stamps[i];
        s.accel[0] = static_cast<float>(i);
        samples.push_back(s);
    }
    const std::string imu = file("dup.imu", file_v06(records(samples), 6, 1));
    ASSERT_EQ(to_csv(imu, false), 0);
    EXPECT_EQ(read_text(path("dup.csv")), std::string(kHeaderLine) +
                                              "1000000001000000000,0,0,0,0,0,0\n"
                                              "1000000002000000000,0,0,0,2,0,0\n"
                                              "1000000001000000000,0,0,0,5,0,0\n");
}

TEST_F(IMUCsvTest, EmptyFileGivesTheHeaderLine) {
    const std::string imu = file("empty.imu", file_v06({}, 0, 0));
    ASSERT_EQ(to_csv(imu, true), 0);
    EXPECT_EQ(read_text(path("empty.csv")), kHeaderLine);
}

TEST_F(IMUCsvTest, Versions05And06GiveTheSameCsv) {
    const std::vector<IMUData> samples = bias_samples(23);
    ASSERT_EQ(to_csv(file("new.imu", file_v06(records(samples), 23, 1)), true), 0);
    ASSERT_EQ(to_csv(file("old.imu", file_v05(samples)), true), 0);
    // The version 0.5 file prints its version and the same means line as version 0.6.
    EXPECT_EQ(out.substr(out.find("imu file version = ")), "imu file version = 0.5.0\n2 9.5 -9.75 1.25 0.5 -0.25 \n");
    const std::string expected = read_text(path("new.csv"));
    EXPECT_EQ(lines(expected).size(), 24u);
    EXPECT_EQ(read_text(path("old.csv")), expected);
}

TEST_F(IMUCsvTest, CsvPathRule) {
    const Bytes bytes = file_v06({}, 0, 0);
    std::filesystem::create_directories(dir / "run.2");
    const struct {
        const char* input;
        const char* csv;
    } cases[] = {
        {"run1.imu", "run1.csv"},
        {"a.b.imu", "a.b.csv"},
        {"run.2/take", "run.2/take.csv"},  // a "." in a directory name is no extension
        {"take", "take.csv"},
        {".hidden", ".hidden.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string imu = file(c.input, bytes);
        ASSERT_EQ(to_csv(imu, false), 0);
        EXPECT_EQ(read_text(path(c.csv)), kHeaderLine);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "run.csv"));
}

TEST_F(IMUCsvTest, NeverWritesOverTheInput) {
    const Bytes bytes = file_v06(records({sample(0)}), 1, 1);
    // An input already ending in .csv would name itself as output, so the export fails with 9 and
    // the bytes stay.
    const std::string imu = file("samples.csv", bytes);
    EXPECT_EQ(to_csv(imu, false), 9);
    EXPECT_EQ(read_bytes(imu), bytes);
}

TEST_F(IMUCsvTest, Failures) {
    Bytes badLetter = file_v06(records({sample(0)}), 1, 1);
    // A changed byte at this offset breaks the header.
    put_i32(badLetter, 20, 'X');
    Bytes badVersion = file_v06(records({sample(0)}), 1, 1);
    put_i32(badVersion, 24, 1);
    EXPECT_EQ(to_csv(path("none.imu"), false), 9);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.csv"));

    // A header error writes a message and returns 16; a file cut to 100 bytes fails the same way.
    EXPECT_EQ(to_csv(file("letter.imu", badLetter), false), 16);
    EXPECT_EQ(err, "imu file header error\n");
    EXPECT_EQ(to_csv(file("short.imu", Bytes(badLetter.begin(), badLetter.begin() + 100)), false), 16);
    EXPECT_EQ(err, "imu file header error\n");
    EXPECT_EQ(to_csv(file("version.imu", badVersion), false), 16);
    // A bad version gives two messages and no CSV.
    EXPECT_EQ(err, "KAV IMU version is invalid.\nimu file version error\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "version.csv"));

    // The CSV name is taken by a directory.
    std::filesystem::create_directories(dir / "blocked.csv");
    // A directory in place of the CSV name makes the output unwritable.
    EXPECT_EQ(to_csv(file("blocked.imu", file_v06({}, 0, 0)), false), 9);
}

TEST_F(IMUCsvTest, ShortFileKeepsTheLinesWrittenSoFar) {
    Bytes bytes = file_v06(records(bias_samples(30)), 30, 1);
    bytes.resize(320 + 3 * 64 + 40);
    // The partial sample ends the export with 16, but the header and three samples already written
    // stay in the CSV.
    EXPECT_EQ(to_csv(file("cut.imu", bytes), false), 16);
    EXPECT_EQ(err, "Error reading file\n");
    EXPECT_EQ(lines(read_text(path("cut.csv"))).size(), 4u);

    // Too short even for the bias samples.
    EXPECT_EQ(to_csv(file("cut.imu", bytes), true), 16);
    EXPECT_EQ(err, "Error reading file\n");
}

}  // namespace
}  // namespace imu
}  // namespace kav
