// Helpers of the camera pipeline tests: one face for both camera objects
// (the GPU one hands out host copies here), the synthetic camera's settings
// and ground truth, fixture recordings and output capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kav/depth_camera.h"
#include "kav/kav_format.h"
#include "kav/kav_writer.h"
#include "kav/raw_camera.h"
#include "kav/raw_camera_testing.h"
#include "kav/stereo_camera.h"
#include "kav_test/scoped_temp_dir.h"

namespace cameratest {

using namespace kav;
using namespace kav::tovi;

// Whole-image request with depth and distance, as the viewers make it.
inline GrabParameters viewerGrab(int roiX = 0, int roiY = 0, int roiWidth = 0, int roiHeight = 0) {
    return GrabParameters{true, DEPTH_MODE_STANDARD, true, true, roiX, roiY, roiWidth, roiHeight};
}

// The CPU camera object.
struct Cpu {
    static constexpr const char* name = "StereoCamera";
    StereoCamera cam;
    RESULT_CODE open(RESOLUTION_FPS_MODE mode, WORK_MODE work) { return cam.open(mode, 0, work, true); }
    RESULT_CODE open(const char* path, WORK_MODE work) { return cam.open(path, work); }
    Mat<unsigned char> image(SIDE side) { return cam.retrieveImage(side); }
    Mat<unsigned char> view(VIEW_TYPE view) { return cam.retrieveView(view); }
    Mat<float> depth(DEPTH_TYPE type) { return cam.retrieveDepth(type); }
    Mat<unsigned char> normalized(DEPTH_TYPE type, unsigned char lo, unsigned char hi) {
        return cam.retrieveNormalizedDepth(type, lo, hi);
    }
};

// The GPU camera object; retrievals as host copies.
struct Gpu {
    static constexpr const char* name = "DepthCamera";
    DepthCamera cam;
    RESULT_CODE open(RESOLUTION_FPS_MODE mode, WORK_MODE work) { return cam.open(mode, 0, work, -1, true); }
    RESULT_CODE open(const char* path, WORK_MODE work) { return cam.open(path, work, -1); }
    Mat<unsigned char> image(SIDE side) { return cam.retrieveImage(side, MAT_TYPE_CPU); }
    Mat<unsigned char> view(VIEW_TYPE view) { return cam.retrieveView(view, MAT_TYPE_CPU); }
    Mat<float> depth(DEPTH_TYPE type) { return cam.retrieveDepth(type, MAT_TYPE_CPU); }
    Mat<unsigned char> normalized(DEPTH_TYPE type, unsigned char lo, unsigned char hi) {
        return cam.retrieveNormalizedDepth(type, MAT_TYPE_CPU, lo, hi);
    }
};

// A still synthetic scene on the virtual clock: every grab delivers the next
// frame at once, and every frame is the same.
inline void useStillSyntheticCamera(int channels = 3) {
    RawCameraTesting::setSynthetic("clock=virtual;motion=still;channels=" + std::to_string(channels));
}

// Bytes of a host Mat.
template <typename T>
std::vector<T> copyOf(const Mat<T>& m) {
    if (m.data == nullptr) return {};
    const size_t n = static_cast<size_t>(m.width) * m.height * m.channels;
    return std::vector<T>(m.data, m.data + n);
}

template <typename T>
bool isEmpty(const Mat<T>& m) {
    return m.data == nullptr && m.width == 0 && m.height == 0 && m.channels == 0 && m.type == MAT_TYPE_EMPTY;
}

// The ground truth of the still scene in a mode, from a camera access object
// of its own (the camera objects keep theirs private).
inline GroundTruth stillSceneTruth(RESOLUTION_FPS_MODE mode) {
    RawCamera raw;
    GroundTruth truth;
    EXPECT_EQ(0, raw.open(mode, 0, true));
    EXPECT_EQ(0, raw.grab(false));
    EXPECT_TRUE(RawCameraTesting::groundTruth(raw, &truth));
    return truth;
}

// Pixels whose true disparity is known and at least `margin` pixels away
// from a depth edge (a neighbour's true disparity differs by more than 1 px
// or is unknown) or the image border.
inline std::vector<uint8_t> awayFromEdges(const GroundTruth& t, int margin) {
    const int w = t.width, h = t.height;
    std::vector<uint8_t> edge(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float d = t.disparity[static_cast<size_t>(y) * w + x];
            bool isEdge = !std::isfinite(d);
            if (x + 1 < w) isEdge = isEdge || !(std::fabs(t.disparity[static_cast<size_t>(y) * w + x + 1] - d) <= 1.0f);
            if (y + 1 < h) isEdge = isEdge || !(std::fabs(t.disparity[static_cast<size_t>(y + 1) * w + x] - d) <= 1.0f);
            edge[static_cast<size_t>(y) * w + x] = isEdge;
        }
    }
    std::vector<uint8_t> keep(static_cast<size_t>(w) * h, 0);
    // Distance to the nearest edge pixel by two passes of a chessboard metric.
    std::vector<int> dist(static_cast<size_t>(w) * h);
    const int far = w + h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = edge[static_cast<size_t>(y) * w + x] ? 0 : far;
            if (x > 0) v = std::min(v, dist[static_cast<size_t>(y) * w + x - 1] + 1);
            if (y > 0) v = std::min(v, dist[static_cast<size_t>(y - 1) * w + x] + 1);
            if (x > 0 && y > 0) v = std::min(v, dist[static_cast<size_t>(y - 1) * w + x - 1] + 1);
            if (x + 1 < w && y > 0) v = std::min(v, dist[static_cast<size_t>(y - 1) * w + x + 1] + 1);
            dist[static_cast<size_t>(y) * w + x] = v;
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            int v = dist[static_cast<size_t>(y) * w + x];
            if (x + 1 < w) v = std::min(v, dist[static_cast<size_t>(y) * w + x + 1] + 1);
            if (y + 1 < h) v = std::min(v, dist[static_cast<size_t>(y + 1) * w + x] + 1);
            if (x + 1 < w && y + 1 < h) v = std::min(v, dist[static_cast<size_t>(y + 1) * w + x + 1] + 1);
            if (x > 0 && y + 1 < h) v = std::min(v, dist[static_cast<size_t>(y + 1) * w + x - 1] + 1);
            dist[static_cast<size_t>(y) * w + x] = v;
        }
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x)
            keep[static_cast<size_t>(y) * w + x] = dist[static_cast<size_t>(y) * w + x] >= margin;
    return keep;
}

// Shares of the pixels kept: with a valid (non-zero) disparity, and of
// those within `bound` pixels of the truth.
struct Accuracy {
    double validShare = 0.0;
    double withinShare = 0.0;
    size_t pixels = 0;
};

inline Accuracy disparityAccuracy(const Mat<float>& disparity, const GroundTruth& t, const std::vector<uint8_t>& keep,
                                  float bound) {
    Accuracy a;
    size_t valid = 0, within = 0;
    for (size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i]) continue;
        ++a.pixels;
        const float d = disparity.data[i];
        if (!(d > 0.0f)) continue;
        ++valid;
        if (std::fabs(d - t.disparity[i]) <= bound) ++within;
    }
    a.validShare = a.pixels ? static_cast<double>(valid) / a.pixels : 0.0;
    a.withinShare = valid ? static_cast<double>(within) / valid : 0.0;
    return a;
}

// Standard error of a block of code.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    std::string text() {
        if (!taken) {
            out = testing::internal::GetCapturedStderr();
            taken = true;
        }
        return out;
    }
    ~StderrCapture() { text(); }

private:
    std::string out;
    bool taken = false;
};

// Standard output into a file of its own while the object lives, so that a
// test can wait for a line another thread prints.
class StdoutFile {
public:
    StdoutFile() : path(scratch.file("out.txt")) {
        std::fflush(stdout);
        saved = dup(fileno(stdout));
        EXPECT_NE(nullptr, std::freopen(path.c_str(), "w", stdout));
    }
    ~StdoutFile() {
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        std::remove(path.c_str());
    }
    std::string text() {
        std::fflush(stdout);
        std::FILE* f = std::fopen(path.c_str(), "r");
        std::string out;
        if (f == nullptr) return out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
        std::fclose(f);
        return out;
    }
    // True once the output holds `line` `times` times (10 s at the most).
    bool waitFor(const std::string& line, int times = 1) {
        for (int i = 0; i < 10000; ++i) {
            const std::string t = text();
            int found = 0;
            for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++found;
            if (found >= times) return true;
            usleep(1000);
        }
        return false;
    }

private:
    const kav_test::ScopedTempDir scratch{"kav_camera_stdout"};
    std::string path;
    int saved = -1;
};

// A FIFO where a save expects its file. The save's writer waits in its open
// until a reader comes, so a save into it is certainly still running until
// startReading(); a thread then reads everything the writer writes, up to
// its close.
class FifoFile {
public:
    explicit FifoFile(const std::string& name) : path(scratch.file(name)) {
        std::remove(path.c_str());
        EXPECT_EQ(0, mkfifo(path.c_str(), 0600)) << path;
    }
    ~FifoFile() {
        if (reader.joinable()) reader.join();
        std::remove(path.c_str());
    }
    FifoFile(const FifoFile&) = delete;
    FifoFile& operator=(const FifoFile&) = delete;

    // Call only once a writer has been started: the reader waits for it.
    void startReading() {
        reader = std::thread([this] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return;
            capacity = fcntl(fd, F_GETPIPE_SZ);
            char buffer[kChunk];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof(buffer));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                bytes.append(buffer, static_cast<size_t>(n));
                taken += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    // What the writer wrote, once it has closed the FIFO.
    std::string contents() {
        if (reader.joinable()) reader.join();
        return bytes;
    }
    // Bytes read so far.
    size_t readSoFar() const { return taken.load(); }
    // Once the writer has closed the FIFO, at most this much of what it
    // wrote is not yet counted by readSoFar(): the pipe's content and one
    // read in progress. Valid after contents().
    size_t inFlight() const { return static_cast<size_t>(capacity > 0 ? capacity : 1 << 20) + kChunk; }

private:
    const kav_test::ScopedTempDir scratch{"kav_camera_fifo"};

public:
    const std::string path;

private:
    static constexpr size_t kChunk = 4096;
    std::thread reader;
    std::string bytes;
    std::atomic<size_t> taken{0};
    int capacity = 0;
};

// The bytes of a file.
inline std::string fileBytes(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// A recording of `frames` frames of a pattern that moves one column a frame,
// written with KavWriter: eye w x h, `channels` channels, a made-up
// calibration of focal length 400 and baseline 60 mm.
inline std::string writeFixtureRecording(const std::string& path, int w, int h, int channels, int frames) {
    StereoParameters p{};
    p.left_fx = p.left_fy = p.right_fx = p.right_fy = 400.0f;
    p.left_cx = p.right_cx = w / 2.0f;
    p.left_cy = p.right_cy = h / 2.0f;
    p.tx = -60.0f;
    p.unit = 1.0f;
    package::CalibrationData data{};
    stereoParametersToCalibrationData(&data, p, 1, 26, 1, 1, 0.0f);
    unsigned char hardware[4] = {1, 0, 0, 0};
    KavWriter writer(0, PRODUCT_NAME_VISTREL_P1, hardware, 1234);
    EXPECT_EQ(0, writer.init(path.c_str(), w, h, channels, SIDE_BOTH, 30.0f, LENS_TYPE_NORMAL, data,
                             COMPRESS_ALGORITHM_ZSTD, -1));
    std::vector<unsigned char> frame(static_cast<size_t>(2 * w) * h * channels);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 2 * w; ++x) {
                // The right eye sees the left eye's texture shifted by 8 px.
                const int u = (x < w ? x : x - w + 8) + f;
                const unsigned char v = static_cast<unsigned char>(((u * 37) ^ (y * 53)) & 0xff);
                for (int c = 0; c < channels; ++c)
                    frame[(static_cast<size_t>(y) * 2 * w + x) * channels + c] =
                        static_cast<unsigned char>(v + 40 * c);
            }
        EXPECT_EQ(0, writer.record(frame.data(), f, f / 30.0f, 10.0f));
    }
    EXPECT_EQ(0, writer.end());
    return path;
}

// The process's fixture recording: 8 frames of 320 x 192 BGR eyes.
inline const std::string& fixtureRecording() {
    static const kav_test::ScopedTempDir dir("kav_camera_fixture");
    static const std::string path = writeFixtureRecording(dir.file("fixture.kav"), 320, 192, 3, 8);
    return path;
}

}  // namespace cameratest
