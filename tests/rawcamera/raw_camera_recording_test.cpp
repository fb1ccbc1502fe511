// Recording the raw frames and IMU samples of a source, read back with the
// recording library's readers and replayed.
#include <kav_test/file_size_limit.h>

#include <csignal>
#include <cmath>
#include <cstring>

#include "kav/imu_reader.h"
#include "kav/kav_reader.h"
#include "rawcamera_test_support.h"

namespace kav {
namespace tovi {
namespace {

using rawtest::Bytes;
using rawtest::RawCameraTest;

double psnr(const unsigned char* a, const unsigned char* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (se == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

struct Recorded {
    std::vector<Bytes> frames;
    std::vector<float> timeCodes;
    std::vector<std::vector<imu::IMUData>> groups;
};

TEST_F(RawCameraTest, RecordingReadsBackAndReplays) {
    struct Case {
        int channels;
        COMPRESS_ALGORITHM algorithm;
    };
    const Case cases[] = {{3, COMPRESS_ALGORITHM_ZSTD}, {1, COMPRESS_ALGORITHM_ZSTD}, {4, COMPRESS_ALGORITHM_ZSTD},
                          {3, COMPRESS_ALGORITHM_JPEG}, {1, COMPRESS_ALGORITHM_JPEG}, {4, COMPRESS_ALGORITHM_JPEG}};
    for (const Case& k : cases) {
        const bool jpeg = k.algorithm == COMPRESS_ALGORITHM_JPEG;
        SCOPED_TRACE(std::to_string(k.channels) + (jpeg ? " jpeg" : " zstd"));
        RawCameraTesting::setSynthetic("clock=virtual;motion=roll;channels=" + std::to_string(k.channels));
        const std::string file = path("rec.kav");
        RawCamera c;
        ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
        const StereoParameters raw = c.getStereoParameters(false);
        ASSERT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(3), imu::IMU_GYRO_RANGE(3)), 0);
        EXPECT_EQ(c.record(), 9);  // no recording yet
        ASSERT_EQ(c.initRecording(file.c_str(), true, k.algorithm, -1), 0);
        EXPECT_EQ(c.record(), 7);  // nothing grabbed yet
        Recorded rec;
        for (int i = 0; i < 4; ++i) {
            // Alternate raw and rectified grabs: the raw frame is recorded.
            ASSERT_EQ(c.grab(i % 2 == 1), 0);
            ASSERT_EQ(c.setExposureTime(2.0f + float(i)), 0);
            const std::vector<imu::IMUData> delivered = c.retrieveIMUData();
            ASSERT_EQ(c.record(), 0);
            EXPECT_EQ(c.record(), 7);  // the same frame again
            rec.timeCodes.push_back(c.getCurrentFrameTimeCode());
            rec.groups.push_back(delivered);
        }
        // The raw frames as recorded: grab again with the same clock and
        // exposures on a second camera (the scene depends only on time).
        RawCamera twin;
        ASSERT_EQ(twin.open(SD400_30FPS, 0, true), 0);
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                ASSERT_EQ(twin.setExposureTime(1.0f + float(i)), 0);
            }
            ASSERT_EQ(twin.grab(false), 0);
            const Mat<unsigned char> m = twin.retrieveImage(SIDE_BOTH);
            rec.frames.emplace_back(m.data, m.data + size_t(m.width) * size_t(m.height) * size_t(m.channels));
        }
        c.close();  // ends the recording: a complete file

        KavReader reader;
        ASSERT_EQ(reader.init(file.c_str()), 0);
        ASSERT_EQ(reader.getKavNumberOfFrames(), 4);
        EXPECT_EQ(reader.getImageSizeFPS().width, 640);
        EXPECT_EQ(reader.getImageSizeFPS().fps, 30.0f);
        EXPECT_EQ(reader.getImageChannel(), k.channels);
        EXPECT_EQ(reader.getSerialNumber(), 10001u);
        const StereoParameters stored = reader.getStereoParameters();
        EXPECT_EQ(std::memcmp(&stored, &raw, sizeof(raw)), 0);
        EXPECT_EQ(reader.getCalibrationData().valid, 1);
        for (int i = 0; i < 4; ++i) {
            const Mat<unsigned char> m = reader.read();
            ASSERT_NE(m.data, nullptr);
            EXPECT_EQ(reader.getCurrentKavPosition(), i);
            EXPECT_EQ(reader.getCurrentFrameTimeCode(), rec.timeCodes[size_t(i)]);
            if (jpeg)
                EXPECT_GE(psnr(m.data, rec.frames[size_t(i)].data(), rec.frames[size_t(i)].size()), 35.0);
            else
                EXPECT_EQ(std::memcmp(m.data, rec.frames[size_t(i)].data(), rec.frames[size_t(i)].size()), 0);
        }
        reader.end();

        // The sidecar: one group per frame, the delivered samples.
        imu::IMUReader imuReader;
        ASSERT_EQ(imuReader.init(path("rec.imu").c_str()), 0);
        EXPECT_EQ(imuReader.getImuNumberOfKavFrames(), 4);
        for (int i = 0; i < 4; ++i) {
            std::vector<imu::IMUData> group;
            int frameIndex = -1;
            ASSERT_EQ(imuReader.read(&group, &frameIndex), 0);
            EXPECT_EQ(frameIndex, i);
            ASSERT_EQ(group.size(), rec.groups[size_t(i)].size());
            for (size_t s = 0; s < group.size(); ++s)
                EXPECT_EQ(std::memcmp(&group[s], &rec.groups[size_t(i)][s], 44), 0);
        }
        imuReader.end();

        // Replay: the same frames, time codes and calibration, a running IMU.
        RawCamera replay;
        ASSERT_EQ(replay.open(file.c_str()), 0);
        EXPECT_TRUE(replay.isRetrievingIMU());
        StereoParameters replayRaw = replay.getStereoParameters(false);
        EXPECT_EQ(std::memcmp(&replayRaw, &raw, sizeof(raw)), 0);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(replay.grab(false), 0);
            EXPECT_EQ(replay.getCurrentFrameTimeCode(), rec.timeCodes[size_t(i)]);
            EXPECT_EQ(replay.retrieveIMUData().size(), rec.groups[size_t(i)].size());
        }
        EXPECT_EQ(replay.grab(false), 8);
    }
}

TEST_F(RawCameraTest, RecordingExposureAndEnd) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    ASSERT_EQ(c.initRecording(path("e.kav").c_str(), false, COMPRESS_ALGORITHM_ZSTD, -1), 0);
    ASSERT_EQ(c.setExposureTime(4.0f), 0);
    const float exposure = c.getExposureTime();
    ASSERT_EQ(c.grab(false), 0);
    ASSERT_EQ(c.record(), 0);
    EXPECT_EQ(c.endRecording(), 0);
    EXPECT_EQ(c.endRecording(), 9);
    EXPECT_EQ(c.record(), 9);
    EXPECT_FALSE(std::filesystem::exists(path("e.imu")));  // no IMU asked for
    RawCamera replay;
    ASSERT_EQ(replay.open(path("e.kav").c_str()), 0);
    ASSERT_EQ(replay.grab(false), 0);
    EXPECT_EQ(replay.getExposureTime(), exposure);
    // A replayed source records too, under its own identity.
    ASSERT_EQ(replay.setTargetKavPosition(0), 0);
    ASSERT_EQ(replay.initRecording(path("copy.kav").c_str(), true, COMPRESS_ALGORITHM_ZSTD, -1), 0);
    ASSERT_EQ(replay.grab(false), 0);
    ASSERT_EQ(replay.record(), 0);
    ASSERT_EQ(replay.endRecording(), 0);
    KavReader reader;
    ASSERT_EQ(reader.init(path("copy.kav").c_str()), 0);
    EXPECT_EQ(reader.getKavNumberOfFrames(), 1);
    EXPECT_EQ(reader.getSerialNumber(), 10001u);
    EXPECT_EQ(c.initRecording("", false, COMPRESS_ALGORITHM_ZSTD, -1), 9);
    EXPECT_EQ(c.initRecording(path("missing_dir/x.kav").c_str(), false, COMPRESS_ALGORITHM_ZSTD, -1), 9);
}

using kav_test::FileSizeLimit;

// A write failure (file size limit) on the frame or on its IMU group: that
// record() and every later one answer 10, also once writes would succeed
// again; the files keep the frames and groups written before and replay.
TEST_F(RawCameraTest, RecordingWriteFailureIsStickyAndKeepsTheFramesBefore) {
    struct Case {
        const char* name;
        double pause;  // virtual seconds before the failing grab: its IMU group grows
        int kavFrames;  // in the file afterwards
    };
    // A group of 500 s of samples (6.4 MB) outgrows the limit before the
    // frame (1.5 MB) does; that frame went in before its group failed.
    const Case cases[] = {{"frame", 0.0, 2}, {"imu", 500.0, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawCameraTesting::setSynthetic("clock=virtual;motion=roll");
        const std::string file = path(std::string(k.name) + ".kav"), sidecar = path(std::string(k.name) + ".imu");
        RawCamera c;
        ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
        ASSERT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(3), imu::IMU_GYRO_RANGE(3)), 0);
        ASSERT_EQ(c.initRecording(file.c_str(), true, COMPRESS_ALGORITHM_ZSTD, -1), 0);
        Recorded rec;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(c.grab(false), 0);
            const Mat<unsigned char> m = c.retrieveImage(SIDE_BOTH);
            rec.frames.emplace_back(m.data, m.data + size_t(m.width) * size_t(m.height) * size_t(m.channels));
            rec.timeCodes.push_back(c.getCurrentFrameTimeCode());
            rec.groups.push_back(c.retrieveIMUData());
            ASSERT_EQ(c.record(), 0);
        }
        ASSERT_FALSE(rec.groups[1].empty());
        const uintmax_t kavSize = std::filesystem::file_size(file);
        // In steps, each pumped, as a camera hands out a bounded backlog.
        for (double t = 0; t < k.pause; t += 10.0) {
            ASSERT_TRUE(RawCameraTesting::advance(c, 10.0));
            c.retrieveIMUData();
        }
        {
            // Without a pause: room for the next frame's header and part of
            // its data. With one: room for 1.5 frames, not for the group.
            FileSizeLimit limit(k.pause > 0 ? kavSize + kavSize * 3 / 4 : kavSize + 100);
            ASSERT_EQ(c.grab(false), 0);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(c.record(), 10);
            // Writes would succeed again; the recording stays failed.
            limit.lift();
            EXPECT_EQ(c.record(), 10);  // the same frame again
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(c.grab(i == 1), 0);
                EXPECT_EQ(c.record(), 10) << i;
            }
            EXPECT_EQ(c.endRecording(), 10);
            ::testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(c.endRecording(), 9);
        EXPECT_EQ(c.record(), 9);
        EXPECT_EQ(c.grab(false), 0);  // the camera itself is unaffected

        KavReader reader;
        ASSERT_EQ(reader.init(file.c_str()), 0);
        ASSERT_EQ(reader.getKavNumberOfFrames(), k.kavFrames);
        for (int i = 0; i < k.kavFrames; ++i) {
            const Mat<unsigned char> m = reader.read();
            ASSERT_NE(m.data, nullptr) << i;
            EXPECT_EQ(reader.getCurrentKavPosition(), i);
            if (i < 2) {
                EXPECT_EQ(reader.getCurrentFrameTimeCode(), rec.timeCodes[size_t(i)]);
                EXPECT_EQ(std::memcmp(m.data, rec.frames[size_t(i)].data(), rec.frames[size_t(i)].size()), 0) << i;
            }
        }
        reader.end();
        imu::IMUReader imuReader;
        ASSERT_EQ(imuReader.init(sidecar.c_str()), 0);
        EXPECT_EQ(imuReader.getImuNumberOfKavFrames(), 2);
        for (int i = 0; i < 2; ++i) {
            std::vector<imu::IMUData> group;
            int frameIndex = -1;
            ASSERT_EQ(imuReader.read(&group, &frameIndex), 0);
            EXPECT_EQ(frameIndex, i);
            EXPECT_EQ(group.size(), rec.groups[size_t(i)].size());
        }
        imuReader.end();
        RawCamera replay;
        ASSERT_EQ(replay.open(file.c_str()), 0);
        EXPECT_EQ(replay.getKavNumberOfFrames(), k.kavFrames);
        for (int i = 0; i < k.kavFrames; ++i) {
            ASSERT_EQ(replay.grab(false), 0) << i;
            EXPECT_EQ(replay.retrieveIMUData().size(), i < 2 ? rec.groups[size_t(i)].size() : 0u) << i;
        }
        EXPECT_EQ(replay.grab(false), 8);

        // A new recording on the same object starts clean.
        ASSERT_EQ(c.initRecording(path("next.kav").c_str(), true, COMPRESS_ALGORITHM_ZSTD, -1), 0);
        ASSERT_EQ(c.grab(false), 0);
        EXPECT_EQ(c.record(), 0);
        EXPECT_EQ(c.endRecording(), 0);
    }
}

}  // namespace
}  // namespace tovi
}  // namespace kav
