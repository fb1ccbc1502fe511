// Replay of recordings: positions as the reader keeps them, damaged frames,
// the IMU sidecar, four objects on four threads.
#include <cstring>
#include <fstream>
#include <thread>

#include "kav/kav_reader.h"
#include "rawcamera_test_support.h"

namespace kav {
namespace tovi {
namespace {

using rawtest::Bytes;
using rawtest::RawCameraTest;

// Each eye's frame is kW by kH with kC channels, and the SIDE_BOTH view that frameIs checks is 2 *
// kW wide.
constexpr int kW = 48, kH = 24, kC = 3;

// The frame the recording holds at index i.
bool frameIs(const Mat<unsigned char>& m, int i) {
    // The null check comes first, so memcmp never reads through an empty view, and the bytes must
    // match what writeRecording stored at index i.
    const Bytes expected = rawtest::makeFrame(kW, kH, kC, i);
    return m.data != nullptr && m.width == 2 * kW && m.height == kH && m.channels == kC &&
           std::memcmp(m.data, expected.data(), expected.size()) == 0;
}

// One row of the replay table: the call to make, the code it must return, and the state to check
// after it.
struct Step {
    const char* what;
    int (*call)(RawCamera&);
    int result;
    int deliveredFrame;  // after a grab: the frame retrieveImage shows (-1: the empty view)
    // After a grab of frame k these are k and k + 1. After a successful seek to n they are n - 1
    // and n, so the next grab reads frame n.
    int current, target;
};

// Wraps grab(false) in a plain function pointer for Step; the seek lambdas capture nothing, so
// they convert to the same type.
int grab(RawCamera& c) { return c.grab(false); }

TEST_F(RawCameraTest, ReplayPositionsFollowTheReader) {
    rawtest::writeRecording(path("five.kav"), kW, kH, kC, 5);
    RawCamera c;
    ASSERT_EQ(c.open(path("five.kav").c_str()), 0);
    // Nothing is delivered before the first grab: current is -1 and target is 0, so the first grab
    // reads frame 0.
    EXPECT_EQ(c.getCurrentKavPosition(), -1);
    EXPECT_EQ(c.getTargetKavPosition(), 0);
    EXPECT_EQ(c.getKavNumberOfFrames(), 5);
    EXPECT_EQ(c.getImageSizeFPS().fps, 30.0f);  // exact
    EXPECT_EQ(c.getImageSizeFPS().width, kW);
    EXPECT_EQ(c.getImageChannel(), kC);
    EXPECT_EQ(c.getSerialNumber(), 4242u);
    EXPECT_EQ(c.getHardwareVersion(), "3.0.0");

    // In a five-frame file, seeks to -1 and 5 and setCurrentKavPosition(-2) return 8 and leave the
    // positions at 3 and 4. Past frame 4 a grab returns 8 and shows the empty view.
    // setCurrentKavPosition(1) makes the target 2, so the next grab skips to frame 2. A
    // deliveredFrame of -2 skips the image checks.
    const Step steps[] = {
        {"first grab", grab, 0, 0, 0, 1},
        {"second grab", grab, 0, 1, 1, 2},
        {"seek to 3", [](RawCamera& c) { return c.setTargetKavPosition(3); }, 0, -2, 2, 3},
        {"grab after seek", grab, 0, 3, 3, 4},
        {"seek to -1", [](RawCamera& c) { return c.setTargetKavPosition(-1); }, 8, -2, 3, 4},
        {"seek to 5", [](RawCamera& c) { return c.setTargetKavPosition(5); }, 8, -2, 3, 4},
        {"current to -2", [](RawCamera& c) { return c.setCurrentKavPosition(-2); }, 8, -2, 3, 4},
        {"last frame", grab, 0, 4, 4, 5},
        {"end", grab, 8, -1, 4, 5},
        {"end again", grab, 8, -1, 4, 5},
        {"seek after the end to 0", [](RawCamera& c) { return c.setTargetKavPosition(0); }, 0, -2, -1, 0},
        {"frame 0 again", grab, 0, 0, 0, 1},
        {"current to 1", [](RawCamera& c) { return c.setCurrentKavPosition(1); }, 0, -2, 1, 2},
        {"frame 2", grab, 0, 2, 2, 3},
        {"current to -1 rewinds", [](RawCamera& c) { return c.setCurrentKavPosition(-1); }, 0, -2, -1, 0},
        {"frame 0 after rewind", grab, 0, 0, 0, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(c), s.result);
        // The recording runs at 30 fps and the test expects frame i to carry exposure 1 + i, so
        // frame 3 gives a time code of 0.1 s and an exposure of 4.
        if (s.deliveredFrame >= 0) {
            EXPECT_TRUE(frameIs(c.retrieveImage(SIDE_BOTH), s.deliveredFrame));
            EXPECT_FLOAT_EQ(c.getCurrentFrameTimeCode(), float(s.deliveredFrame) / 30.0f);
            EXPECT_FLOAT_EQ(c.getExposureTime(), 1.0f + float(s.deliveredFrame));
        } else if (s.deliveredFrame == -1) {
            EXPECT_EQ(c.retrieveImage(SIDE_BOTH).data, nullptr);
        }
        EXPECT_EQ(c.getCurrentKavPosition(), s.current);
        EXPECT_EQ(c.getTargetKavPosition(), s.target);
    }
    // Sides other than both eyes give the empty view.
    EXPECT_EQ(c.retrieveImage(SIDE_LEFT).data, nullptr);
}

TEST_F(RawCameraTest, OneAndZeroFrameRecordings) {
    rawtest::writeRecording(path("one.kav"), kW, kH, kC, 1);
    rawtest::writeRecording(path("zero.kav"), kW, kH, kC, 0);
    RawCamera c;
    ASSERT_EQ(c.open(path("one.kav").c_str()), 0);
    EXPECT_EQ(c.getKavNumberOfFrames(), 1);
    // Three rounds show the cycle repeats: the one frame is at position 0, the next grab answers
    // 8, and a seek to 0 sets current back to -1.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(c.grab(false), 0);
        EXPECT_TRUE(frameIs(c.retrieveImage(SIDE_BOTH), 0));
        EXPECT_EQ(c.getCurrentKavPosition(), 0);  // frames - 1: the editor stops here
        EXPECT_EQ(c.grab(false), 8);
        EXPECT_EQ(c.setTargetKavPosition(0), 0);  // and shows frame 0 again by seeking
        EXPECT_EQ(c.getCurrentKavPosition(), -1);
    }
    // Reopens the same object on an empty recording. There is no frame to grab or seek to, so both
    // calls answer 8 and the view stays empty.
    ASSERT_EQ(c.open(path("zero.kav").c_str()), 0);
    EXPECT_EQ(c.getKavNumberOfFrames(), 0);
    EXPECT_EQ(c.getCurrentKavPosition(), -1);
    EXPECT_EQ(c.grab(false), 8);
    EXPECT_EQ(c.setTargetKavPosition(0), 8);
    EXPECT_EQ(c.retrieveImage(SIDE_BOTH).data, nullptr);
}

// Offset of frame i's header in a recording.
size_t frameOffset(const Bytes& file, int index) {
    // Assumes the first frame header starts at byte 320 and each header is 64 bytes, with the
    // payload size in its first four bytes. Frame 2, for example, starts at 320 + 64 + size0 + 64
    // + size1.
    size_t offset = 320;
    for (int i = 0; i < index; ++i) {
        int32_t size = 0;
        std::memcpy(&size, file.data() + offset, 4);
        offset += 64 + size_t(size);
    }
    return offset;
}

TEST_F(RawCameraTest, DamagedFrameIsSkippedNeverDeliveredStale) {
    rawtest::writeRecording(path("damaged.kav"), kW, kH, kC, 5);
    Bytes file;
    {
        std::ifstream in(path("damaged.kav"), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // This is the start of frame 2's payload, just past its header. XOR with 0x5a changes each of
    // the first 16 bytes but leaves the size fields intact, so later frames can still be found.
    const size_t at = frameOffset(file, 2) + 64;
    for (size_t i = 0; i < 16; ++i) file[at + i] ^= 0x5a;
    {
        std::ofstream out(path("damaged.kav"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    RawCamera c;
    ASSERT_EQ(c.open(path("damaged.kav").c_str()), 0);
    EXPECT_EQ(c.grab(false), 0);
    EXPECT_EQ(c.grab(false), 0);
    // Frames 0 and 1 arrive whole; damaged frame 2 answers 11 and leaves the view empty instead of
    // still showing frame 1.
    EXPECT_EQ(c.grab(false), 11);
    EXPECT_EQ(c.retrieveImage(SIDE_BOTH).data, nullptr);
    EXPECT_EQ(c.getCurrentKavPosition(), 2);  // moved past it
    // The position already counts frame 2, so this grab reads frame 3 rather than failing on frame
    // 2 again.
    EXPECT_EQ(c.grab(false), 0);
    EXPECT_TRUE(frameIs(c.retrieveImage(SIDE_BOTH), 3));
    // grab(true) of the damaged frame is refused the same way.
    ASSERT_EQ(c.setTargetKavPosition(2), 0);
    EXPECT_EQ(c.grab(true), 11);
    EXPECT_EQ(c.retrieveImage(SIDE_BOTH).data, nullptr);
}

// Replay refuses the live camera's setters with 2. A live camera refuses the recording's position
// setters with 2, and its position getters keep the values a freshly opened object reports.
TEST_F(RawCameraTest, SettersOfTheOtherKindOfSourceAnswer2) {
    rawtest::writeRecording(path("a.kav"), kW, kH, kC, 2);
    RawCamera replay;
    ASSERT_EQ(replay.open(path("a.kav").c_str()), 0);
    EXPECT_EQ(replay.setExposureTime(3.0f), 2);
    EXPECT_EQ(replay.useAutoExposure(false), 2);
    EXPECT_EQ(replay.setAutoExposureMode(AUTO_EXPOSURE_MODE(1)), 2);
    EXPECT_EQ(replay.setAutoExposureThreshold(0.2f, 0.8f), 2);
    EXPECT_EQ(replay.setAutoExposureROI(0, 0, 8, 8), 2);
    EXPECT_EQ(replay.setIMUSamplingRate(100), 2);
    // The exposure range of the recording's frame rate: never a zero maximum.
    EXPECT_FLOAT_EQ(replay.getMaxExposureTime(), 1000.0f / 30.0f);
    EXPECT_FLOAT_EQ(replay.getMinExposureTime(), 0.05f);
    EXPECT_FALSE(replay.overrideParametersToStorage());
    RawCamera live;
    ASSERT_EQ(live.open(SD400_30FPS, 0, true), 0);
    EXPECT_EQ(live.setTargetKavPosition(0), 2);
    EXPECT_EQ(live.setCurrentKavPosition(0), 2);
    EXPECT_EQ(live.getCurrentKavPosition(), -1);
    EXPECT_EQ(live.getTargetKavPosition(), 0);
    EXPECT_EQ(live.getKavNumberOfFrames(), 0);
}

// Each thread owns its own RawCamera on the same file, so positions are kept per object. Odd
// threads first seek to their index, so thread 3 can match at most 17 frames and the even threads
// all 20.
TEST_F(RawCameraTest, FourObjectsReplayOneFileOnFourThreads) {
    rawtest::writeRecording(path("shared.kav"), kW, kH, kC, 20);
    // One counter per thread. Each thread writes only its own element, and join orders those
    // writes before the checks.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &good] {
            RawCamera c;
            if (c.open(path("shared.kav").c_str()) != 0) return;
            if (t % 2 == 1) c.setTargetKavPosition(t);
            int expected = t % 2 == 1 ? t : 0;
            while (c.grab(false) == 0) {
                // A frame counts only when both its bytes and the reported position match the
                // running index, so a skipped or repeated frame lowers the count.
                if (frameIs(c.retrieveImage(SIDE_BOTH), expected) && c.getCurrentKavPosition() == expected) ++good[size_t(t)];
                ++expected;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(good[size_t(t)], 20 - (t % 2 == 1 ? t : 0)) << t;
}

// The checks expect four samples per frame, with the first sample of frame k having gyro[0] equal
// to k.
TEST_F(RawCameraTest, ImuSidecarRunsFromOpenAndFollowsFramesAndSeeks) {
    rawtest::writeRecording(path("imu.kav"), kW, kH, kC, 6);
    rawtest::writeImuSidecar(path("imu.imu"), 6, 4);
    RawCamera c;
    ASSERT_EQ(c.open(path("imu.kav").c_str()), 0);
    EXPECT_TRUE(c.isIMUSupported());
    EXPECT_TRUE(c.isRetrievingIMU());
    // Retrieval is on from open, but samples arrive with grabs, so there are none before the first
    // grab.
    EXPECT_TRUE(c.retrieveIMUData().empty());
    ASSERT_EQ(c.grab(false), 0);
    // retrieveIMUData hands over only the samples since the last call, each no later than the
    // current frame's time code.
    std::vector<imu::IMUData> got = c.retrieveIMUData();
    ASSERT_EQ(got.size(), 4u);
    for (const imu::IMUData& s : got) {
        EXPECT_EQ(s.gyro[0], 0.0f);
        EXPECT_LE(s.timestamp, c.getCurrentFrameTimeCode());
    }
    ASSERT_EQ(c.grab(false), 0);
    got = c.retrieveIMUData();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.front().gyro[0], 1.0f);
    EXPECT_EQ(c.retrieveIMUDataCopy().size(), 8u);  // the copy keeps everything, oldest first
    EXPECT_EQ(c.retrieveIMUDataCopy().front().gyro[0], 0.0f);

    // A seek repositions the stream and empties the buffers.
    ASSERT_EQ(c.setTargetKavPosition(4), 0);
    // The seek clears the buffered samples; the next grab then delivers samples from frame 4
    // onward.
    EXPECT_TRUE(c.retrieveIMUDataCopy().empty());
    ASSERT_EQ(c.grab(false), 0);
    got = c.retrieveIMUDataCopy();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.front().gyro[0], 4.0f);

    // Stop pauses: frames go on, no samples; start resumes with later groups.
    EXPECT_TRUE(c.stopRetrieveIMU());
    EXPECT_FALSE(c.isRetrievingIMU());
    EXPECT_TRUE(c.retrieveIMUDataCopy().empty());
    ASSERT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(3), imu::IMU_GYRO_RANGE(3)), 0);
    ASSERT_EQ(c.grab(false), 0);
    got = c.retrieveIMUData();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.front().gyro[0], 5.0f);
    // Accel range 4 is refused with 13, although range 3 was just accepted.
    EXPECT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(4), imu::IMU_GYRO_RANGE(3)), 13);

    // Without a sidecar there is no IMU.
    rawtest::writeRecording(path("plain.kav"), kW, kH, kC, 2);
    ASSERT_EQ(c.open(path("plain.kav").c_str()), 0);
    EXPECT_FALSE(c.isIMUSupported());
    EXPECT_FALSE(c.isRetrievingIMU());
    // Without a sidecar, startRetrieveIMU gives the same 13 as an unsupported range.
    EXPECT_EQ(c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(3), imu::IMU_GYRO_RANGE(3)), 13);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
