/*
 * Tests IMUReader on files written by IMUWriter and on files built byte by byte. The cases cover
 * single and group reads, positioning by sample and by .kav frame, header getters, the 0.5 format,
 * refused headers, cut files and damaged prefix fields. ScratchDir gives each test a fresh
 * directory, and the fixture's SetUp writes an example file of five samples in two groups that
 * most tests read. The return codes seen here are: 0 for success; 15 when a read passes the last
 * sample or a position is out of range; 16 for a refused header, a read error or a function the
 * 0.5 format lacks; and 9 when no file is open or it cannot be opened. Console messages are
 * captured wherever their exact text is checked.
 */
#include "kav/imu_reader.h"

#include <gtest/gtest.h>

#include <climits>

#include "imu_test_files.h"
#include "kav/imu_writer.h"

namespace kav {
namespace imu {
namespace {

using namespace testing_files;

class IMUReaderTest : public ScratchDir {
protected:
    // The writer's worked example: groups {0, 3} and {1, 2}.
    void SetUp() override {
        ScratchDir::SetUp();
        example = path("example.imu");
        IMUParameters p{};
        p.magnet_radius = 48.5f;
        p.gyro_offset[1] = -0.25f;
        const unsigned char hw[3] = {4, 5, 6};
        // A nonzero serial, hardware version and parameters let HeaderGetters tell stored values
        // apart from zeros.
        IMUWriter writer(777, tovi::PRODUCT_NAME_VISTREL_Q0, hw, p);
        ASSERT_EQ(writer.init(example.c_str()), 0);
        // Samples 0-2 are recorded for .kav frame 0 and samples 3-4 for frame 1. end() must
        // succeed before any test opens the file.
        ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1), sample(2)}, 0), 0);
        ASSERT_EQ(writer.record(std::vector<IMUData>{sample(3), sample(4)}, 1), 0);
        ASSERT_EQ(writer.end(), 0);
    }

    std::string file(const std::string& name, const Bytes& bytes) {
        const std::string p = path(name);
        write_bytes(p, bytes);
        return p;
    }

    // Reads one sample and checks that it is sample(expected) of .kav frame kav.
    void expect_next(IMUReader& reader, int expected, int kav) {
        IMUData s{};
        // -2 is neither a frame of the files used nor -1, so an index that read leaves untouched
        // fails the comparison.
        int index = -2;
        ASSERT_EQ(reader.read(&s, &index), 0);
        EXPECT_EQ(index, kav);
        expect_stored_equal(s, sample(expected));
    }

    std::string example;
};

TEST_F(IMUReaderTest, SingleReadsThenEndOfFile) {
    IMUReader reader;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(reader.init(example.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "imu file version = 0.6.0\n");
    // Before any read the reader sits just before sample 0.
    EXPECT_EQ(reader.getCurrentImuPosition(), -1);

    const int kav[5] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) expect_next(reader, i, kav[i]);

    // Fields that the file does not store are left as they were.
    IMUData s{};
    s.quaternion[0] = 3.0f;
    ::testing::internal::CaptureStderr();
    // A read past the fifth sample returns 15 and names the index on stderr.
    EXPECT_EQ(reader.read(&s, nullptr), 15);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              ".imu current frame index(4) is >= (total frame count - 1) (4)\n");
    // Rewinding and reading sample 0 into s shows that quaternion[0], which is not stored in the
    // file, keeps 3.0, while the stored field reserved is overwritten.
    ASSERT_EQ(reader.setTargetImuPosition(0), 0);
    ASSERT_EQ(reader.read(&s, nullptr), 0);
    EXPECT_EQ(s.quaternion[0], 3.0f);
    EXPECT_EQ(s.reserved, sample(0).reserved);
}

TEST_F(IMUReaderTest, GroupReads) {
    IMUReader reader;
    ASSERT_EQ(reader.init(example.c_str()), 0);
    // The vector starts with one element, so the size check shows that a group read replaces the
    // contents instead of appending.
    std::vector<IMUData> group{sample(9)};
    int kav = -2;
    ASSERT_EQ(reader.read(&group, &kav), 0);
    EXPECT_EQ(kav, 0);
    ASSERT_EQ(group.size(), 3u);
    for (int i = 0; i < 3; ++i) expect_stored_equal(group[i], sample(i));
    EXPECT_EQ(group[0].quaternion[3], 0.0f);  // unstored fields are zero
    // After a group read the position is the group's last sample.
    EXPECT_EQ(reader.getCurrentImuPosition(), 2);

    ASSERT_EQ(reader.read(&group, &kav), 0);
    EXPECT_EQ(kav, 1);
    ASSERT_EQ(group.size(), 2u);
    expect_stored_equal(group[1], sample(4));
    // A third group read passes the last sample and returns 15.
    EXPECT_EQ(reader.read(&group, &kav), 15);
}

TEST_F(IMUReaderTest, KavPositioning) {
    IMUReader reader;
    ASSERT_EQ(reader.init(example.c_str()), 0);
    // Targeting frame 1 leaves the reader after the last sample of frame 0: current .kav position
    // 0, sample position 2.
    ASSERT_EQ(reader.setTargetKavPosition(1), 0);
    EXPECT_EQ(reader.getCurrentKavPosition(), 0);
    EXPECT_EQ(reader.getTargetKavPosition(), 1);
    EXPECT_EQ(reader.getCurrentImuPosition(), 2);
    expect_next(reader, 3, 1);

    // Out of range leaves the position where it was.
    EXPECT_EQ(reader.setTargetKavPosition(2), 15);
    EXPECT_EQ(reader.setTargetKavPosition(-1), 15);
    // Reading sample 3 moved the position to 3, and the refusals did not change it.
    EXPECT_EQ(reader.getCurrentImuPosition(), 3);
    expect_next(reader, 4, 1);

    // Targeting frame 0 rewinds to before the first sample, where the current .kav position is -1.
    ASSERT_EQ(reader.setTargetKavPosition(0), 0);
    EXPECT_EQ(reader.getCurrentKavPosition(), -1);
    EXPECT_EQ(reader.getCurrentImuPosition(), -1);
    expect_next(reader, 0, 0);

    ASSERT_EQ(reader.setCurrentKavPosition(0), 0);  // the same as target 1
    EXPECT_EQ(reader.getCurrentImuPosition(), 2);
    ASSERT_EQ(reader.setCurrentKavPosition(-1), 0);
    EXPECT_EQ(reader.getCurrentImuPosition(), -1);
    // INT_MAX as current frame is out of range and returns 15.
    EXPECT_EQ(reader.setCurrentKavPosition(INT_MAX), 15);
}

TEST_F(IMUReaderTest, KavPositioningReachesFramesAfterFramesWithoutSamples) {
    // Frames 1, 3 and 4 had no samples: three groups for .kav frames 0, 2, 5.
    const std::string p = file("gaps.imu", file_v06({{0, 1, sample(0)},
                                                     {2, 2, sample(1)},
                                                     {2, 2, sample(2)},
                                                     {5, 1, sample(3)}},
                                                    4, 3));
    // Each case gives the frame targeted, the expected code, and the sample the next read returns.
    // A frame without samples leads to the next frame that has some: frames 1 and 2 give sample 1,
    // frames 3 to 5 give sample 3, and frame 6 lies past the last stored frame.
    const struct {
        int frame;
        int result;
        int next;  // sample the next read returns
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0, 3}, {4, 0, 3}, {5, 0, 3}, {6, 15, -1}};
    IMUReader reader;
    ASSERT_EQ(reader.init(p.c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_EQ(reader.setTargetKavPosition(c.frame), c.result);
        if (c.next >= 0) {
            IMUData s{};
            ASSERT_EQ(reader.read(&s, nullptr), 0);
            expect_stored_equal(s, sample(c.next));
        }
    }
}

TEST_F(IMUReaderTest, ImuPositioning) {
    IMUReader reader;
    ASSERT_EQ(reader.init(example.c_str()), 0);
    // Targeting sample 3 leaves the position at 2, so the current .kav frame is that of sample 2.
    ASSERT_EQ(reader.setTargetImuPosition(3), 0);
    EXPECT_EQ(reader.getCurrentImuPosition(), 2);
    EXPECT_EQ(reader.getTargetImuPosition(), 3);
    EXPECT_EQ(reader.getCurrentKavPosition(), 0);  // the prefix of sample 2
    expect_next(reader, 3, 1);
    EXPECT_EQ(reader.getCurrentKavPosition(), 1);

    // 5 equals the sample count and -1 is below range; INT_MAX as current position is refused as
    // well.
    EXPECT_EQ(reader.setTargetImuPosition(5), 15);
    EXPECT_EQ(reader.setTargetImuPosition(-1), 15);
    EXPECT_EQ(reader.setCurrentImuPosition(INT_MAX), 15);
    EXPECT_EQ(reader.getCurrentImuPosition(), 3);  // unchanged by the refusals
    expect_next(reader, 4, 1);

    // setCurrentImuPosition(p) puts the reader after sample p, where setTargetImuPosition(p) puts
    // it before. So current -1 reads sample 0 next and current 3 reads sample 4.
    ASSERT_EQ(reader.setCurrentImuPosition(-1), 0);
    EXPECT_EQ(reader.getCurrentKavPosition(), -1);
    expect_next(reader, 0, 0);
    ASSERT_EQ(reader.setCurrentImuPosition(3), 0);
    expect_next(reader, 4, 1);
}

TEST_F(IMUReaderTest, HeaderGetters) {
    IMUReader reader;
    ASSERT_EQ(reader.init(example.c_str()), 0);
    // Five samples in two .kav frames, as SetUp wrote them.
    EXPECT_EQ(reader.getImuNumberOfFrames(), 5);
    EXPECT_EQ(reader.getImuNumberOfKavFrames(), 2);
    EXPECT_EQ(reader.getSerialNumber(), 777u);
    EXPECT_EQ(reader.getProductName(), tovi::PRODUCT_NAME_VISTREL_Q0);
    unsigned char hw[3] = {};
    reader.getHardwareVersion(hw);
    EXPECT_EQ(hw[0], 4);
    EXPECT_EQ(hw[1], 5);
    EXPECT_EQ(hw[2], 6);
    EXPECT_EQ(reader.getIMUParameters().magnet_radius, 48.5f);
    EXPECT_EQ(reader.getIMUParameters().gyro_offset[1], -0.25f);
}

TEST_F(IMUReaderTest, Version05File) {
    const std::string old = file("old.imu", file_v05({sample(0), sample(1), sample(2)}, 99));
    IMUReader reader;
    // Open the 0.6 file first: nothing of it may survive into the 0.5 file.
    ASSERT_EQ(reader.init(example.c_str()), 0);
    // Moving the position first lets a stale position show up after the second init.
    ASSERT_EQ(reader.setTargetImuPosition(4), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(reader.init(old.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "imu file version = 0.5.0\n");

    EXPECT_EQ(reader.getImuNumberOfFrames(), 3);
    EXPECT_EQ(reader.getSerialNumber(), 99u);
    // The 0.5 header built here sets only the version, count and serial, yet the reader reports
    // this product name, hardware version 3.0.0, no .kav frames and zero parameters.
    EXPECT_EQ(reader.getProductName(), tovi::PRODUCT_NAME_VISTREL_Q1);
    unsigned char hw[3] = {};
    reader.getHardwareVersion(hw);
    EXPECT_EQ(hw[0], 3);
    EXPECT_EQ(hw[1], 0);
    EXPECT_EQ(hw[2], 0);
    EXPECT_EQ(reader.getImuNumberOfKavFrames(), 0);
    EXPECT_EQ(reader.getIMUParameters().magnet_radius, 0.0f);
    EXPECT_EQ(reader.getCurrentImuPosition(), -1);

    // Every sample of a 0.5 file reports .kav frame 0.
    for (int i = 0; i < 3; ++i) expect_next(reader, i, 0);
    ASSERT_EQ(reader.setTargetImuPosition(1), 0);
    expect_next(reader, 1, 0);

    std::vector<IMUData> group;
    ::testing::internal::CaptureStderr();
    // Group reads and .kav positioning return 16 on a 0.5 file, with one message each.
    EXPECT_EQ(reader.read(&group, nullptr), 16);
    EXPECT_EQ(reader.setTargetKavPosition(0), 16);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "0.5.x file does not support this function\n0.5.x file does not support this function\n");
}

TEST_F(IMUReaderTest, InitRefusesBadFiles) {
    Bytes badLetter = read_bytes(example);
    // Overwrites the first magic word, at byte 0.
    put_i32(badLetter, 0, 'X');
    Bytes badVersion = read_bytes(example);
    // The minor version at byte 28 becomes 7, which yields two messages.
    put_i32(badVersion, 28, 7);
    Bytes hugeCount = read_bytes(example);
    // 2^31 does not fit an int sample count and is refused with a range message.
    put_u32(hugeCount, 64, 0x80000000u);
    const Bytes full = read_bytes(example);

    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"letter", badLetter, "file header error\n"},
        {"version", badVersion, "KAV IMU version is invalid.\nkav imu file version error\n"},
        {"short_magic", Bytes(full.begin(), full.begin() + 40), "file header error\n"},
        {"short_header", Bytes(full.begin(), full.begin() + 300), "file header error\n"},
        {"huge_count", hugeCount, "imu file header counts out of range\n"},
    };
    // One reader serves all the cases. Each refused init must leave it closed, which
    // setTargetImuPosition returning 9 checks.
    IMUReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = file(c.name, c.bytes);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(reader.init(p.c_str()), 16);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(reader.setTargetImuPosition(0), 9);  // not opened
    }
    // A missing file or a null path returns 9 rather than 16.
    EXPECT_EQ(reader.init(path("none.imu").c_str()), 9);
    EXPECT_EQ(reader.init(nullptr), 9);
}

TEST_F(IMUReaderTest, NotOpened) {
    IMUReader reader;
    IMUData s{};
    std::vector<IMUData> group;
    ::testing::internal::CaptureStderr();
    // Reads on a reader that was never opened return 16 with a message, while positioning returns
    // 9 without one.
    EXPECT_EQ(reader.read(&s, nullptr), 16);
    EXPECT_EQ(reader.read(&group, nullptr), 16);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error file is not opened(read)\nError file is not opened(read)\n");
    EXPECT_EQ(reader.setTargetImuPosition(0), 9);
    EXPECT_EQ(reader.setTargetKavPosition(0), 9);
    EXPECT_EQ(reader.setCurrentKavPosition(INT_MAX), 9);

    ASSERT_EQ(reader.init(example.c_str()), 0);
    // end() closes the file and resets the position to -1.
    ASSERT_EQ(reader.end(), 0);
    EXPECT_EQ(reader.setTargetImuPosition(0), 9);
    EXPECT_EQ(reader.getCurrentImuPosition(), -1);
}

TEST_F(IMUReaderTest, ShortFileFailsAtTheMissingSampleAndCanBeRepositioned) {
    // The header promises five samples, the file ends inside the fourth's prefix.
    Bytes bytes = read_bytes(example);
    // Keeps the 320-byte header, three whole 64-byte records and 10 bytes of the fourth.
    bytes.resize(320 + 3 * 64 + 10);
    const std::string p = file("short.imu", bytes);
    IMUReader reader;
    ASSERT_EQ(reader.init(p.c_str()), 0);
    for (int i = 0; i < 3; ++i) expect_next(reader, i, 0);
    IMUData s{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reader.read(&s, nullptr), 16);
    // A failed read does not advance: a second attempt fails the same way and the position stays
    // at 2.
    EXPECT_EQ(reader.read(&s, nullptr), 16);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error reading file\nError reading file\n");
    EXPECT_EQ(reader.getCurrentImuPosition(), 2);

    // Repositioning works again after the read errors.
    ASSERT_EQ(reader.setTargetImuPosition(1), 0);
    expect_next(reader, 1, 0);

    std::vector<IMUData> group;
    // The first group of three is complete. The second group starts in the cut record, so its read
    // returns 16.
    ASSERT_EQ(reader.setTargetKavPosition(0), 0);
    ASSERT_EQ(reader.read(&group, nullptr), 0);
    EXPECT_EQ(group.size(), 3u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reader.read(&group, nullptr), 16);
    EXPECT_EQ(reader.setTargetImuPosition(4), 16);  // its predecessor's prefix is missing
    ::testing::internal::GetCapturedStderr();
}

TEST_F(IMUReaderTest, DamagedGroupSizesNeitherLoopNorOverrun) {
    // Each file has four records for frames 0 to 3, all with the same group size. Zero and
    // negative sizes give groups of one sample, so frame 2 starts after sample 1. INT_MAX makes
    // the first group take all four stored samples, and frame 2 is refused.
    const struct {
        const char* name;
        int32_t size;
        size_t firstGroup;  // samples of the first group read
        int kavTwo;         // setTargetKavPosition(2)
        int afterKavTwo;    // getCurrentImuPosition() after it
    } cases[] = {
        {"zero", 0, 1, 0, 1},
        {"negative", -5, 1, 0, 1},
        {"int_min", INT_MIN, 1, 0, 1},
        {"huge", INT_MAX, 4, 15, 3},  // refused: stays after the group read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = file(c.name, file_v06({{0, c.size, sample(0)},
                                                     {1, c.size, sample(1)},
                                                     {2, c.size, sample(2)},
                                                     {3, c.size, sample(3)}},
                                                    4, 4));
        IMUReader reader;
        ASSERT_EQ(reader.init(p.c_str()), 0);
        std::vector<IMUData> group;
        ASSERT_EQ(reader.read(&group, nullptr), 0);
        EXPECT_EQ(group.size(), c.firstGroup);
        EXPECT_EQ(reader.setTargetKavPosition(2), c.kavTwo);
        EXPECT_EQ(reader.getCurrentImuPosition(), c.afterKavTwo);
        size_t total = 0;
        // Whatever the damaged sizes, group reads from the start cover exactly the four samples
        // and then stop.
        ASSERT_EQ(reader.setTargetImuPosition(0), 0);
        while (reader.read(&group, nullptr) == 0) total += group.size();
        EXPECT_EQ(total, 4u);
    }
}

TEST_F(IMUReaderTest, ExtremeKavIndicesDoNotOverflow) {
    // Two samples whose .kav indices are INT_MIN and INT_MAX.
    const std::string p = file("extreme.imu", file_v06({{INT_MIN, 1, sample(0)}, {INT_MAX, 1, sample(1)}}, 2, 2));
    IMUReader reader;
    ASSERT_EQ(reader.init(p.c_str()), 0);
    // Frame 5 lies between the two indices, so the reader stops after the INT_MIN sample, just
    // before the INT_MAX frame.
    ASSERT_EQ(reader.setTargetKavPosition(5), 0);
    EXPECT_EQ(reader.getCurrentKavPosition(), INT_MIN);
    expect_next(reader, 1, INT_MAX);
    EXPECT_EQ(reader.getTargetKavPosition(), INT_MAX);
    // Targeting INT_MAX itself gives the same place, after sample 0.
    ASSERT_EQ(reader.setTargetKavPosition(INT_MAX), 0);
    EXPECT_EQ(reader.getCurrentImuPosition(), 0);
}

}  // namespace
}  // namespace imu
}  // namespace kav
