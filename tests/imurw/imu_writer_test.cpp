#include "kav/imu_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "imu_test_files.h"

namespace kav {
namespace imu {
namespace {

using namespace testing_files;

const unsigned char kHardware[3] = {2, 1, 7};

IMUParameters parameters() {
    IMUParameters p{};
    float* f = reinterpret_cast<float*>(&p);
    for (int i = 0; i < 28; ++i) f[i] = 0.5f * static_cast<float>(i + 1);
    return p;
}

IMUWriter make_writer() { return IMUWriter(4242, tovi::PRODUCT_NAME_VISTREL_R1, kHardware, parameters()); }

// The magic block and header the writer must produce, built field by field.
Bytes expected_head(uint32_t sampleCount, uint32_t kavFrameCount) {
    Bytes bytes = file_head(0, 6, 0, sampleCount, 4242);
    const IMUParameters p = parameters();
    const float* f = reinterpret_cast<const float*>(&p);
    for (int i = 0; i < 28; ++i) put_f32(bytes, 64 + 8 + 4 * i, f[i]);
    bytes[64 + 120] = 51;
    bytes[64 + 121] = 2;
    bytes[64 + 122] = 1;
    bytes[64 + 123] = 7;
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
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1), sample(2)}, 0), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(3), sample(4)}, 1), 0);
    // Counts reach the header only in end().
    EXPECT_EQ(read_bytes(path("groups.imu")).size(), 640u);
    EXPECT_EQ(get_u32(read_bytes(path("groups.imu")), 64), 0u);
    ASSERT_EQ(writer.end(), 0);

    Bytes expected = file_v06({{0, 3, sample(0)}, {0, 3, sample(1)}, {0, 3, sample(2)},
                               {1, 2, sample(3)}, {1, 2, sample(4)}},
                              5, 2);
    const Bytes head = expected_head(5, 2);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(read_bytes(path("groups.imu")), expected);
}

TEST_F(IMUWriterTest, SingleRecordsKeepTheGivenPrefixAndCountNoKavFrame) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("single.imu").c_str()), 0);
    ASSERT_EQ(writer.record(sample(0), 7, 2), 0);
    ASSERT_EQ(writer.record(sample(1), 7, 2), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{}, 8), 0);  // nothing written, nothing counted
    ASSERT_EQ(writer.end(), 0);

    Bytes expected = file_v06({{7, 2, sample(0)}, {7, 2, sample(1)}}, 2, 0);
    const Bytes head = expected_head(2, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(read_bytes(path("single.imu")), expected);
}

TEST_F(IMUWriterTest, RecordWhenNotOpenedIsRefused) {
    IMUWriter writer = make_writer();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(sample(0), 0, 1), 9);
    EXPECT_EQ(writer.record(std::vector<IMUData>{sample(0)}, 0), 9);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error file is not opened(write)\nError file is not opened(write)\n");

    ASSERT_EQ(writer.init(path("a.imu").c_str()), 0);
    ASSERT_EQ(writer.end(), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(sample(0), 0, 1), 9);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(IMUWriterTest, ASecondFileStartsWithZeroCounts) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("first.imu").c_str()), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1)}, 0), 0);
    ASSERT_EQ(writer.end(), 0);
    ASSERT_EQ(writer.init(path("second.imu").c_str()), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(2)}, 0), 0);
    ASSERT_EQ(writer.end(), 0);

    const Bytes first = read_bytes(path("first.imu"));
    const Bytes second = read_bytes(path("second.imu"));
    EXPECT_EQ(get_u32(first, 64), 2u);
    EXPECT_EQ(get_u32(second, 64), 1u);
    EXPECT_EQ(get_u32(second, 64 + 124), 1u);
    EXPECT_EQ(second.size(), 384u);
}

TEST_F(IMUWriterTest, InitWhileOpenedEndsTheFirstFile) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("first.imu").c_str()), 0);
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0)}, 0), 0);
    ASSERT_EQ(writer.init(path("second.imu").c_str()), 0);
    EXPECT_EQ(get_u32(read_bytes(path("first.imu")), 64), 1u);
    writer.end();
}

TEST_F(IMUWriterTest, DestructorEndsTheFile) {
    {
        IMUWriter writer = make_writer();
        ASSERT_EQ(writer.init(path("d.imu").c_str()), 0);
        ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1)}, 3), 0);
    }
    const Bytes bytes = read_bytes(path("d.imu"));
    EXPECT_EQ(get_u32(bytes, 64), 2u);
    EXPECT_EQ(get_u32(bytes, 64 + 124), 1u);
}

TEST_F(IMUWriterTest, InitFailures) {
    IMUWriter writer = make_writer();
    EXPECT_EQ(writer.init(path("missing/dir/x.imu").c_str()), 9);
    EXPECT_EQ(writer.init(nullptr), 9);
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(writer.init("/dev/full"), 10);  // writing the head fails
    }
    // None of these left the writer opened.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(sample(0), 0, 1), 9);
    ::testing::internal::GetCapturedStderr();
}

// A file size limit makes writes past it fail (EFBIG), like a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        set(bytes);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    void set(rlim_t bytes) {
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(IMUWriterTest, FailedWritesAreNotCountedAndLeaveNoTornRecord) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("full.imu").c_str()), 0);
    FileSizeLimit limit(320 + 3 * 64 + 10);  // room for three records and part of a fourth
    ASSERT_EQ(writer.record(std::vector<IMUData>{sample(0), sample(1), sample(2)}, 0), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(std::vector<IMUData>{sample(3), sample(4)}, 1), 10);
    EXPECT_EQ(writer.record(sample(5), 2, 1), 10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error writing file failed\nError writing file failed\n");

    limit.lift();
    ASSERT_EQ(writer.record(sample(6), 2, 1), 0);  // lands right after the last complete record
    ASSERT_EQ(writer.end(), 0);

    Bytes expected = file_v06({{0, 3, sample(0)}, {0, 3, sample(1)}, {0, 3, sample(2)}, {2, 1, sample(6)}}, 4, 1);
    const Bytes head = expected_head(4, 1);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(read_bytes(path("full.imu")), expected);
}

TEST_F(IMUWriterTest, EndRewritesTheHeaderAfterAFailedWriteAndDropsThePartialRecord) {
    IMUWriter writer = make_writer();
    ASSERT_EQ(writer.init(path("cut.imu").c_str()), 0);
    FileSizeLimit limit(320 + 64 + 30);
    ASSERT_EQ(writer.record(sample(0), 0, 1), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writer.record(sample(1), 1, 1), 10);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(writer.end(), 0);
    limit.lift();

    const Bytes bytes = read_bytes(path("cut.imu"));
    EXPECT_EQ(bytes.size(), 384u);
    EXPECT_EQ(get_u32(bytes, 64), 1u);
}

}  // namespace
}  // namespace imu
}  // namespace kav
