// IMU records in storage, and the environment variables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include "rawcamera_test_support.h"

namespace kav {
namespace tovi {
namespace {

using rawtest::RawCameraTest;

// Reads IMUParameters as a run of floats starting at gyro_offset and sets each to seed + 0.01 * i.
// Seed 1.5 gives 1.5, 1.51, 1.52 and so on, so records with different seeds differ in every field.
imu::IMUParameters someRecord(float seed) {
    imu::IMUParameters p{};
    float* f = &p.gyro_offset[0];
    for (size_t i = 0; i < sizeof(p) / sizeof(float); ++i) f[i] = seed + 0.01f * float(i);
    return p;
}

// Byte comparison, so two records match only if every byte is equal.
bool same(const imu::IMUParameters& a, const imu::IMUParameters& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST_F(RawCameraTest, StoredRecordPersistsBySerial) {
    // Two synthetic cameras. Index 0 has serial 10001, which names the stored file below, and
    // index 1 has another serial.
    RawCameraTesting::setSynthetic("clock=virtual;cameras=1,1");
    const imu::IMUParameters record = someRecord(1.5f);
    imu::IMUParameters factory{};
    {
        RawCamera c;
        ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
        factory = c.getIMUParameters();
        ASSERT_TRUE(c.setIMUParametersToTemp(record));
        EXPECT_TRUE(same(c.getIMUParameters(), record));  // this open only, until stored
        // Writes the temporary record into the file for this camera's serial.
        EXPECT_TRUE(c.overrideParametersToStorage());
    }
    // The stored file is named by serial under the fixture's config directory.
    const std::string file = (dir / "config" / "kav" / "rawcamera" / "10001.imuparams").string();
    EXPECT_TRUE(std::filesystem::exists(file));
    RawCamera first, second;
    ASSERT_EQ(first.open(SD400_30FPS, 0, true), 0);
    ASSERT_EQ(second.open(SD400_30FPS, 1, true), 0);
    EXPECT_TRUE(same(first.getIMUParameters(), record));
    EXPECT_TRUE(same(second.getIMUParameters(), factory));  // other serial: the factory record

    // A damaged file is ignored, with one line.
    first.close();
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // Changing the byte at offset 40 damages the stored record, so it no longer loads.
        f.seekp(40);
        f.put('\x7f');
    }
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(first.open(SD400_30FPS, 0, true), 0);
    // The damaged file falls back to the factory record, and the single stderr line names the
    // file.
    EXPECT_TRUE(same(first.getIMUParameters(), factory));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("10001.imuparams"), std::string::npos);
}

TEST_F(RawCameraTest, StorageFailures) {
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    // Injected failures, then success.
    RawCameraTesting::setFaults("store_failures=2");
    // store_failures=2 makes the next two stores fail and the third succeed.
    EXPECT_FALSE(c.overrideParametersToStorage());
    EXPECT_FALSE(c.overrideParametersToStorage());
    EXPECT_TRUE(c.overrideParametersToStorage());
    // An injected refusal of a temporary record changes nothing; the next
    // call takes it.
    RawCameraTesting::setFaults("temp_failures=1");
    const imu::IMUParameters held = c.getIMUParameters();
    EXPECT_FALSE(c.setIMUParametersToTemp(someRecord(0.25f)));
    EXPECT_TRUE(same(c.getIMUParameters(), held));
    EXPECT_TRUE(c.setIMUParametersToTemp(someRecord(0.25f)));
    EXPECT_TRUE(same(c.getIMUParameters(), someRecord(0.25f)));
    // A non-finite record is refused and changes nothing.
    const imu::IMUParameters before = c.getIMUParameters();
    // NaN and both infinities, each in one entry, refuse the whole record. before was taken after
    // the accepted temp record, so it holds seed 0.25.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        imu::IMUParameters p = someRecord(0.5f);
        p.magnet_matrix[4] = bad;
        EXPECT_FALSE(c.setIMUParametersToTemp(p));
    }
    EXPECT_TRUE(same(c.getIMUParameters(), before));
    // No usable directory: the configuration path runs through a regular file.
    const std::string blocker = path("regular_file");
    std::ofstream(blocker) << "x";
    ::setenv("XDG_CONFIG_HOME", (blocker + "/config").c_str(), 1);
    EXPECT_FALSE(c.overrideParametersToStorage());
    // A recording does not store.
    rawtest::writeRecording(path("a.kav"), 32, 16, 3, 1);
    rawtest::writeImuSidecar(path("a.imu"), 1, 2);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // XDG_CONFIG_HOME was reset to the usable directory first, so the refusal below comes from
    // replaying, not from the path.
    ASSERT_EQ(c.open(path("a.kav").c_str()), 0);
    EXPECT_FALSE(c.overrideParametersToStorage());
}

// Injected throwing grabs: the next n grabs of an open camera throw
// std::bad_alloc before anything changes (a closed camera answers 3 and
// takes none); the grab after them delivers the first frame.
TEST_F(RawCameraTest, GrabThrowsFault) {
    // The closed-camera grab answers RESULT_CODE_CAMERA_NOT_OPEN without using up a throw. Both
    // throws therefore hit the open camera, and the position stays -1 until the third grab.
    rawtest::writeRecording(path("three.kav"), 32, 16, 3, 3);
    RawCamera c;
    RawCameraTesting::setFaults("grab_throws=2");
    EXPECT_EQ(c.grab(false), RESULT_CODE_CAMERA_NOT_OPEN);
    ASSERT_EQ(c.open(path("three.kav").c_str()), 0);
    EXPECT_THROW(c.grab(false), std::bad_alloc);
    EXPECT_THROW(c.grab(false), std::bad_alloc);
    EXPECT_EQ(c.getCurrentKavPosition(), -1);
    ASSERT_EQ(c.grab(false), 0);
    EXPECT_EQ(c.getCurrentKavPosition(), 0);
}

// The fault counter is shared, so only two of all the store attempts fail. Even a thread that
// takes both failures succeeds on its third attempt, so every thread ends up stored.
TEST_F(RawCameraTest, FourCamerasOnFourThreadsShareSettingsAndStorage) {
    RawCameraTesting::setSynthetic("clock=virtual;cameras=1,1,1,1");
    RawCameraTesting::setFaults("store_failures=2");
    // Per-thread result slots. Each thread writes only its own index, and join orders those writes
    // before the checks.
    std::vector<int> stored(4, 0), readBack(4, 0), frames(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &stored, &readBack, &frames] {
            RawCamera c;
            if (c.open(SD400_30FPS, t, true) != 0) return;
            c.startRetrieveIMU(imu::IMU_ACCEL_RANGE(3), imu::IMU_GYRO_RANGE(3));
            for (int i = 0; i < 3; ++i) {
                if (c.grab(false) == 0 && c.retrieveImage(SIDE_BOTH).data != nullptr) ++frames[size_t(t)];
                // Drains the IMU samples each round; only frames are counted.
                c.retrieveIMUData();
            }
            if (!c.setIMUParametersToTemp(someRecord(float(t)))) return;
            // Two of the four first attempts fail (shared fault counter).
            for (int attempt = 0; attempt < 3 && !stored[size_t(t)]; ++attempt)
                stored[size_t(t)] = c.overrideParametersToStorage();
            RawCamera again;
            // A second object on the same index must load the stored record from disk, since
            // setIMUParametersToTemp applied only to the first object.
            if (again.open(SD400_30FPS, t, true) == 0) readBack[size_t(t)] = same(again.getIMUParameters(), someRecord(float(t)));
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(frames[size_t(t)], 3) << t;
        EXPECT_TRUE(stored[size_t(t)]) << t;
        EXPECT_TRUE(readBack[size_t(t)]) << t;
    }
}

TEST_F(RawCameraTest, EnvironmentVariablesAndBadValues) {
    ::setenv("KAV_RAWCAMERA_SYNTHETIC", "cameras=1,100,7;channels=5;lens=fisheye;clock=virtual", 1);
    ::setenv("KAV_RAWCAMERA_FAULTS", "store_failures=1;bogus=3", 1);
    // cameras=1,100,7 lists three cameras by code. channels=5 and the unknown key bogus=3 are each
    // rejected with one stderr line, while lens and clock take effect.
    RawCamera c;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.rescanAvailableCameraNames(), 3);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("channels=5"), std::string::npos);
    EXPECT_NE(messages.find("bogus=3"), std::string::npos);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 2);
    EXPECT_EQ(c.getAvailableCameraNames(), (std::vector<int>{1, 100, 7}));
    // Index 1, code 100, opens as a fisheye; index 2, code 7, answers 4.
    ASSERT_EQ(c.open(SD400_30FPS, 1, true), 0);
    EXPECT_EQ(c.getImageChannel(), 3);  // the bad value kept the default
    EXPECT_EQ(c.getLensType(), LENS_TYPE_FISHEYE);
    EXPECT_EQ(c.getProductName(), PRODUCT_NAME_VISTREL_Q0);
    EXPECT_EQ(c.open(SD400_30FPS, 2, true), 4);  // a code without a mode list
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    EXPECT_FALSE(c.overrideParametersToStorage());  // store_failures=1
    EXPECT_TRUE(c.overrideParametersToStorage());

    ::setenv("KAV_RAWCAMERA_SYNTHETIC", "cameras=", 1);  // the programs' no-camera road
    EXPECT_EQ(c.rescanAvailableCameraNames(), 0);
    EXPECT_TRUE(c.getAvailableCameraNames().empty());
    // With the list empty, even index 0 is out of range and open answers 2.
    EXPECT_EQ(c.open(SD400_30FPS, 0, true), 2);
    ::unsetenv("KAV_RAWCAMERA_SYNTHETIC");
    ::unsetenv("KAV_RAWCAMERA_FAULTS");
    // With both variables unset, the default lists one camera.
    EXPECT_EQ(c.rescanAvailableCameraNames(), 1);
}

// The rectification and size faults of KAV_RAWCAMERA_FAULTS: good values
// take effect on an open camera, a bad value prints one line naming it and
// leaves the setting as it was.
TEST_F(RawCameraTest, RectifyAndReportedSizeFaultsParse) {
    // maps and q say whether getRectifyMap should return non-null maps and Q, width and height
    // give the reported size, and rejected lists the entries expected quoted in stderr.
    struct Case {
        const char* faults;
        bool maps, q;
        int width, height;
        std::vector<std::string> rejected;
    };
    // reported_size takes WxH with a lowercase x and two positive integers that fit an int:
    // 2147483647 passes and 2147483648 is rejected. rectify_missing takes only maps or q.
    const Case cases[] = {
        {"rectify_missing=maps", false, true, 640, 400, {}},
        {"rectify_missing=q", true, false, 640, 400, {}},
        {"rectify_missing=maps;rectify_missing=q", false, false, 640, 400, {}},
        {"reported_size=320x200", true, true, 320, 200, {}},
        {"reported_size=2147483647x1", true, true, 2147483647, 1, {}},
        {"rectify_missing=both;rectify_missing=;rectify_missing=Q", true, true, 640, 400,
         {"rectify_missing=both", "rectify_missing=", "rectify_missing=Q"}},
        {"rectify_missing=q;rectify_missing=none", true, false, 640, 400, {"rectify_missing=none"}},
        {"reported_size=0x200;reported_size=320x0;reported_size=-320x200", true, true, 640, 400,
         {"reported_size=0x200", "reported_size=320x0", "reported_size=-320x200"}},
        {"reported_size=320;reported_size=320x;reported_size=x200;reported_size=320X200", true, true, 640, 400,
         {"reported_size=320", "reported_size=320x", "reported_size=x200", "reported_size=320X200"}},
        {"reported_size=2147483648x1;reported_size=320x200x2;reported_size=1.5x2", true, true, 640, 400,
         {"reported_size=2147483648x1", "reported_size=320x200x2", "reported_size=1.5x2"}},
        {"reported_size=320x200;reported_size=0x0", true, true, 320, 200, {"reported_size=0x0"}},
    };
    // The destructor clears both variables even when an ASSERT ends the test early, so later tests
    // start from the defaults.
    struct Unset {
        ~Unset() {
            ::unsetenv("KAV_RAWCAMERA_SYNTHETIC");
            ::unsetenv("KAV_RAWCAMERA_FAULTS");
        }
    } unset;
    ::setenv("KAV_RAWCAMERA_SYNTHETIC", "clock=virtual", 1);
    RawCamera c;
    ASSERT_EQ(c.open(SD400_30FPS, 0, true), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.faults);
        ::setenv("KAV_RAWCAMERA_FAULTS", k.faults, 1);
        ::testing::internal::CaptureStderr();
        // Each rescan starts the faults from their defaults: the case after reported_size=320x200
        // reports 640x400 again. Within one string, a rejected entry leaves earlier accepted ones
        // in place, so 320x200 survives the 0x0 after it.
        EXPECT_EQ(c.rescanAvailableCameraNames(), 1);
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(size_t(std::count(messages.begin(), messages.end(), '\n')), k.rejected.size()) << messages;
        for (const std::string& item : k.rejected)
            EXPECT_NE(messages.find("\"" + item + "\""), std::string::npos) << item;
        float *lx = nullptr, *ly = nullptr, *rx = nullptr, *ry = nullptr, *q = nullptr;
        // getRectifyMap still answers 0 when a map or Q is withheld, and leaves that pointer null.
        EXPECT_EQ(c.getRectifyMap(&lx, &ly, &rx, &ry, &q), 0);
        for (float* map : {lx, ly, rx, ry}) EXPECT_EQ(map != nullptr, k.maps);
        EXPECT_EQ(q != nullptr, k.q);
        const ImageSizeFPS size = c.getImageSizeFPS();
        EXPECT_EQ(size.width, k.width);
        EXPECT_EQ(size.height, k.height);
        EXPECT_EQ(size.fps, 30.0f);
        EXPECT_EQ(c.getImageChannel(), 3);
    }
    // A closed object reports zero sizes whatever the faults say.
    c.close();
    const ImageSizeFPS closed = c.getImageSizeFPS();
    EXPECT_EQ(closed.width, 0);
    EXPECT_EQ(closed.height, 0);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
