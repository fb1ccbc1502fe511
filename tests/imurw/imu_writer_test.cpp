/*
 * Tests that IMUWriter writes files byte for byte like the layouts built by the shared test
 * helpers, and that the header counts on disk are current after every record. Each test runs in a
 * ScratchDir directory, builds its writer through make_writer so that expected_head can rebuild
 * the same header, and then calls init, record and end in recording order. The offsets used are a
 * 64-byte leading block, a header at offset 64 with the sample count at 64 and the .kav frame
 * count at 64 + 124, and 64-byte records starting at byte 320. Failures are checked by return code
 * (9 for not opened, 10 for a failed write) and by stderr text, using a file size limit and forked
 * children killed partway through a recording.
 */
#include "kav/imu_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <kav_test/file_size_limit.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "imu_test_files.h"
#include "kav/imu_reader.h"

namespace kav {
namespace imu {
namespace {

using namespace testing_files;

const unsigned char kHardware[3] = {2, 1, 7};

IMUParameters parameters() {
    IMUParameters p{};
    // Treats IMUParameters as 28 consecutive floats and fills them with 0.5, 1.0, … 14.0, so every
    // field holds a different value and a field written at the wrong offset shows up in the byte
    // comparison.
    float* f = reinterpret_cast<float*>(&p);
    for (int i = 0; i < 28; ++i) f[i] = 0.5f * static_cast<float>(i + 1);
    return p;
}

// The 4242 here is passed to file_head again in expected_head, so the two values must change
// together.
IMUWriter make_writer() { return IMUWriter(4242, tovi::PRODUCT_NAME_VISTREL_R1, kHardware, parameters()); }

// The magic block and header the writer must produce, built field by field.
Bytes expected_head(uint32_t sampleCount, uint32_t kavFrameCount) {
    Bytes bytes = file_head(0, 6, 0, sampleCount, 4242);
    const IMUParameters p = parameters();
    const float* f = reinterpret_cast<const float*>(&p);
    // The 28 parameter floats fill header bytes 8 to 119, which are file offsets 72 to 183; f[27]
    // = 14.0 ends at 64 + 120.
    for (int i = 0; i < 28; ++i) put_f32(bytes, 64 + 8 + 4 * i, f[i]);
    bytes[64 + 120] = 51;
    // Bytes 121 to 123 repeat kHardware {2, 1, 7} in order.
    bytes[64 + 121] = 2;
    bytes[64 + 122] = 1;
    bytes[64 + 123] = 7;
    // The .kav frame count is the last header field this test checks, at file offset 188.
    put_u32(bytes, 64 + 124, kavFrameCount);
    return bytes;
}

using IMUWriterTest = ScratchDir;

TEST_F(IMUWriterTest, EndWithoutInitCreatesNothing) {
    IMUWriter writer = make_writer();
    EXPECT_EQ(writer.end(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(IMUWriterTest, EmptyRecordingIsMagicAndHeaderOnly) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("empty.imu").c_str()), 0);
    EXPECT_EQ(writer.end(), 0);
    EXPECT_EQ(read_bytes(path("empty.imu")), expected_head(0, 0));
}

TEST_F(IMUWriterTest, TwoGroupsGiveTheWorkedExampleByteForByte) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("groups.imu").c_str()), 0);
    // A vector record counts as one .kav frame group, whatever its size: three samples here and
    // two below give 5 samples and 2 frames.
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1), sample(2)}, 0), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(3), sample(4)}, 1), 0);
    // The counts in the file are current before end().
    EXPECT_EQ(read_bytes(path("groups.imu")).size(), 640u);
    EXPECT_EQ(get_u32(read_bytes(path("groups.imu")), 64), 5u);
    EXPECT_EQ(get_u32(read_bytes(path("groups.imu")), 64 + 124), 2u);
    ASSERT_EQ(writer.end(), 0);

    // Each entry is (frame, group size, sample); every record in a group carries the size of its
    // own group, 3 or 2.
    Bytes expected = file_v06({{0, 3, sample(0)}, {0, 3, sample(1)}, {0, 3, sample(2)},
                               {1, 2, sample(3)}, {1, 2, sample(4)}},
                              5, 2);
    const Bytes head = expected_head(5, 2);
    // Copies expected_head over the leading bytes, so the comparison covers the parameter,
    // hardware and count fields built above.
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(read_bytes(path("groups.imu")), expected);
}

TEST_F(IMUWriterTest, SingleRecordsKeepTheGivenPrefixAndCountNoKavFrame) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("single.imu").c_str()), 0);
    // Single records write the given frame 7 and prefix 2 unchanged, and only the sample count
    // grows.
    ASSERT_EQ(writer.record(sample(0), 7, 2), 0);
    ASSERT_EQ(writer.record(sample(1), 7, 2), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{}, 8), 0);  // nothing written, nothing counted
    ASSERT_EQ(writer.end(), 0);

    // Two samples and 0 .kav frames: neither the single records nor the empty vector add a frame.
    Bytes expected = file_v06({{7, 2, sample(0)}, {7, 2, sample(1)}}, 2, 0);
    const Bytes head = expected_head(2, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(read_bytes(path("single.imu")), expected);
}

TEST_F(IMUWriterTest, RecordWhenNotOpenedIsRefused) {
    IMUWriter writer = make_writer();
    ::testing::internal::CaptureStderr();
    // Both record overloads refuse with 9 and print one line each.
    EXPECT_EQ(writer.record(sample(0), 0, 1), 9);
    EXPECT_EQ(writer.record(std::vector<IMUData>{sample(0)}, 0), 9);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error file is not opened(write)\nError file is not opened(write)\n");

    ASSERT_EQ(writer.init(path("a.imu").c_str()), 0);
    ASSERT_EQ(writer.end(), 0);
    ::testing::internal::CaptureStderr();
    // end() closes the writer again, so a record after it is refused in the same way.
    EXPECT_EQ(writer.record(sample(0), 0, 1), 9);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(IMUWriterTest, ASecondFileStartsWithZeroCounts) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("first.imu").c_str()), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1)}, 0), 0);
    ASSERT_EQ(writer.end(), 0);
    // The second init starts from zero counts instead of adding to the first file's 2 samples.
    ASSERT_EQ(writer.init(path("second.imu").c_str()), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(2)}, 0), 0);
    ASSERT_EQ(writer.end(), 0);

    const Bytes first = read_bytes(path("first.imu"));
    const Bytes second = read_bytes(path("second.imu"));
    EXPECT_EQ(get_u32(first, 64), 2u);
    EXPECT_EQ(get_u32(second, 64), 1u);
    EXPECT_EQ(get_u32(second, 64 + 124), 1u);
    // 384 = 320 + one 64-byte record.
    EXPECT_EQ(second.size(), 384u);
}

TEST_F(IMUWriterTest, InitWhileOpenedEndsTheFirstFile) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("first.imu").c_str()), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0)}, 0), 0);
    // A second init without end() finishes the first file, whose header already shows its one
    // sample.
    ASSERT_EQ(writer.init(path("second.imu").c_str()), 0);
    EXPECT_EQ(get_u32(read_bytes(path("first.imu")), 64), 1u);
    writer.end();
}

TEST_F(IMUWriterTest, DestructorEndsTheFile) {
    {
        IMUWriter writer = make_writer();
        ASSERT_EQ(writer.init(path("d.imu").c_str()), 0);
        // The writer goes out of scope without end(), and its destructor leaves a header with 2
        // samples and 1 frame.
        ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1)}, 3), 0);
    }
    const Bytes bytes = read_bytes(path("d.imu"));
    EXPECT_EQ(get_u32(bytes, 64), 2u);
    EXPECT_EQ(get_u32(bytes, 64 + 124), 1u);
}

TEST_F(IMUWriterTest, InitFailures) {
    IMUWriter writer = make_writer();
    // A path that cannot be opened and a null path both return 9.
    EXPECT_EQ(writer.init(path("missing/dir/x.imu").c_str()), 9);
    EXPECT_EQ(writer.init(nullptr), 9);
    if (std::filesystem::exists("/dev/full")) {
        // /dev/full accepts the open but fails every write with "no space", so init gets as far as
        // writing the head and returns 10.
        EXPECT_EQ(writer.init("/dev/full"), 10);  // writing the head fails
    }
    // None of these left the writer opened.
    ::testing::internal::CaptureStderr();
    // After each failed init the writer stays closed, so record still returns 9.
    EXPECT_EQ(writer.record(sample(0), 0, 1), 9);
    ::testing::internal::GetCapturedStderr();
}

using kav_test::FileSizeLimit;

TEST_F(IMUWriterTest, FailedWritesAreNotCountedAndLeaveNoTornRecord) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("full.imu").c_str()), 0);
    // 320 + 3 × 64 + 10 = 522 bytes: the first group fills the file to 512, and the next record
    // stops 10 bytes in.
    FileSizeLimit limit(320 + 3 * 64 + 10);  // room for three records and part of a fourth
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1), sample(2)}, 0), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(std::vector<IMUData>{sample(3), sample(4)}, 1), 10);
    // A single record written after a failed group also fails, because the file position is still
    // past byte 512.
    EXPECT_EQ(writer.record(sample(5), 2, 1), 10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error writing file failed\nError writing file failed\n");

    limit.lift();
    // After the limit is lifted, sample(6) lands at offset 512 and overwrites the partial bytes
    // from the failed write.
    ASSERT_EQ(writer.record(sample(6), 2, 1), 0);  // lands right after the last complete record
    ASSERT_EQ(writer.end(), 0);

    // 4 samples and 1 frame: only the first group counts as a .kav frame, and the failed group and
    // single record add nothing.
    Bytes expected = file_v06({{0, 3, sample(0)}, {0, 3, sample(1)}, {0, 3, sample(2)}, {2, 1, sample(6)}}, 4, 1);
    const Bytes head = expected_head(4, 1);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(read_bytes(path("full.imu")), expected);
}

TEST_F(IMUWriterTest, EndRewritesTheHeaderAfterAFailedWriteAndDropsThePartialRecord) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("cut.imu").c_str()), 0);
    // 320 + 64 + 30 = 414 bytes leaves room for one record and 30 bytes of a second.
    FileSizeLimit limit(320 + 64 + 30);
    ASSERT_EQ(writer.record(sample(0), 0, 1), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(sample(1), 1, 1), 10);
    ::testing::internal::GetCapturedStderr();
    // end() runs while the limit is still in place; rewriting the header stays inside the first
    // 320 bytes, and the file ends at the last complete record.
    EXPECT_EQ(writer.end(), 0);
    limit.lift();

    const Bytes bytes = read_bytes(path("cut.imu"));
    EXPECT_EQ(bytes.size(), 384u);
    EXPECT_EQ(get_u32(bytes, 64), 1u);
}

// A recording whose process is killed keeps every complete record: the
// header's counts are current after every record and group.
TEST_F(IMUWriterTest, KilledRecordingKeepsEveryCompleteRecord) {
    // Each point describes a child recording: groups of three vector-recorded samples on frames 0,
    // 1, …, followed by single records on frame number k.groups with prefix 3.
    struct KillPoint {
        const char* name;
        int groups;   // complete groups of three samples, .kav frames 0, 1, ...
        int singles;  // then single records of the next frame's group of three
    };
    const KillPoint points[] = {
        {"right after init", 0, 0},
        {"after seven groups", 7, 0},
        {"inside the eighth group", 7, 2},
        {"single records only", 0, 1},
    };
    for (const KillPoint& k : points) {
        SCOPED_TRACE(k.name);
        const std::string file = path(std::string("killed_") + std::to_string(k.groups) + "_" +
                                      std::to_string(k.singles) + ".imu");
        // The child kills itself with SIGKILL, so neither end() nor the destructor runs, and the
        // file holds only what each record call has already written.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            IMUWriter writer = make_writer();
            // Exit codes 101 to 103 show which step failed in the child, and 104 means the kill
            // did not take effect; any of them fails the status check.
            if (writer.init(file.c_str()) != 0) _exit(101);
            int n = 0;
            for (int g = 0; g < k.groups; ++g, n += 3)
                if (writer.record(std::vector<IMUData>{sample(n), sample(n + 1), sample(n + 2)}, g) != 0) _exit(102);
            for (int i = 0; i < k.singles; ++i, ++n)
                if (writer.record(sample(n), k.groups, 3) != 0) _exit(103);
            ::kill(::getpid(), SIGKILL);
            _exit(104);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

        const int samples = 3 * k.groups + k.singles;
        // Size grows by 64 per sample; for example, seven groups and two singles give 23 samples
        // and 320 + 1472 = 1792 bytes.
        EXPECT_EQ(read_bytes(file).size(), 320u + 64u * unsigned(samples));
        IMUReader reader;
        ASSERT_EQ(reader.init(file.c_str()), 0);
        // The reader gets both counts from the header, so matching counts show the header was
        // rewritten after every record and not only by end().
        EXPECT_EQ(reader.getImuNumberOfFrames(), samples);
        EXPECT_EQ(reader.getImuNumberOfKavFrames(), k.groups);
        for (int i = 0; i < samples; ++i) {
            IMUData got{};
            int frame = -1;
            ASSERT_EQ(reader.read(&got, &frame), 0) << "sample " << i;
            expect_stored_equal(got, sample(i));
            // Single records use frame k.groups, which equals i / 3 because fewer than three
            // singles follow 3 × k.groups samples.
            EXPECT_EQ(frame, i / 3);
        }
        IMUData past{};
        ::testing::internal::CaptureStderr();
        // Reading past the last sample returns 15.
        EXPECT_EQ(reader.read(&past, nullptr), 15);
        ::testing::internal::GetCapturedStderr();

        // Read by groups, the cut group holds the records that were written.
        IMUReader groups;
        ASSERT_EQ(groups.init(file.c_str()), 0);
        std::vector<IMUData> group;
        for (int g = 0; g * 3 < samples; ++g) {
            int frame = -1;
            ASSERT_EQ(groups.read(&group, &frame), 0) << "group " << g;
            EXPECT_EQ(frame, g);
            // The last group can be short: with 23 samples, group 7 returns min(3, 23 − 21) = 2
            // records, even though their prefix says 3.
            EXPECT_EQ(int(group.size()), std::min(3, samples - 3 * g));
        }
        EXPECT_EQ(groups.read(&group, nullptr), 15);
    }
}

}  // namespace
}  // namespace imu
}  // namespace kav
