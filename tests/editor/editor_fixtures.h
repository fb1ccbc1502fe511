// Recordings for the editor tests, written with KavWriter: 640 x 400 per eye
// at 30 fps, side by side. Frame i shows its index as five large black or
// white blocks per eye (bit 4 first) on grey, so it survives JPEG, and has
// the time code i / 30.
#pragma once

#include <gtest/gtest.h>
#include <kav_test/file_size_limit.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaObject>
#include <QSemaphore>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kav/kav_reader.h"
#include "kav/kav_writer.h"

namespace editortest {

using Bytes = std::vector<unsigned char>;

constexpr int kEyeWidth = 640;
constexpr int kEyeHeight = 400;
constexpr int kFrames = 30;
constexpr int kBlock = 80;    // block side
constexpr int kBlockY = 160;  // top row of the blocks
inline int blockX(int bit) { return 40 + bit * 112; }

struct Fixture {
    int channels = 3;
    kav::COMPRESS_ALGORITHM algorithm = kav::COMPRESS_ALGORITHM_ZSTD;
    int frames = kFrames;
    int eyeWidth = kEyeWidth;
    int eyeHeight = kEyeHeight;
    unsigned serial = 20261;
    kav::tovi::LENS_TYPE lens = kav::tovi::LENS_TYPE_NORMAL;
    // The stored calibration; fixtureCalibration() when not set.
    bool ownCalibration = false;
    kav::tovi::package::CalibrationData calibration{};
};

inline kav::tovi::package::CalibrationData fixtureCalibration() {
    kav::tovi::package::CalibrationData c{};
    c.valid = 1;
    c.year = 26;
    c.month = 12;
    c.day = 12;
    c.value = 0.5f;
    c.left_fx = c.right_fx = 400.0f;
    c.left_fy = c.right_fy = 400.0f;
    c.left_cx = c.right_cx = 320.0f;
    c.left_cy = c.right_cy = 200.0f;
    c.tx = -60.0f;
    return c;
}

// Side-by-side frame (2 x eye width) of frame `index`.
inline Bytes frameImage(const Fixture& f, int index) {
    const int width = 2 * f.eyeWidth;
    Bytes img(size_t(width) * size_t(f.eyeHeight) * size_t(f.channels));
    for (int y = 0; y < f.eyeHeight; ++y)
        for (int x = 0; x < width; ++x) {
            const int ex = x % f.eyeWidth;
            unsigned char v = static_cast<unsigned char>(100 + (x / f.eyeWidth) * 20);
            for (int bit = 0; bit < 5; ++bit)
                if (ex >= blockX(bit) && ex < blockX(bit) + kBlock && y >= kBlockY && y < kBlockY + kBlock)
                    v = (index >> (4 - bit)) & 1 ? 250 : 5;
            unsigned char* p = &img[(size_t(y) * width + x) * f.channels];
            for (int c = 0; c < f.channels; ++c) p[c] = c == 3 ? 255 : static_cast<unsigned char>(v + c * 2);
        }
    return img;
}

inline void writeFixture(const std::string& path, const Fixture& f) {
    unsigned char hw[3] = {3, 0, 0};
    kav::tovi::KavWriter writer(1024, kav::tovi::PRODUCT_NAME_VISTREL_Q1, hw, f.serial);
    ASSERT_EQ(0, writer.init(path.c_str(), f.eyeWidth, f.eyeHeight, f.channels, kav::tovi::SIDE_BOTH, 30.0f, f.lens,
                             f.ownCalibration ? f.calibration : fixtureCalibration(), f.algorithm, -1));
    for (int i = 0; i < f.frames; ++i) {
        const Bytes img = frameImage(f, i);
        ASSERT_EQ(0, writer.record(img.data(), i, float(i) / 30.0f, 1.0f));
    }
    ASSERT_EQ(0, writer.end());
}

// Index shown by a side-by-side image of eye width w (any channel count):
// the blocks of the left eye, read at their centres.
inline int readIndex(const unsigned char* data, int eyeWidth, int channels, size_t bytesPerLine) {
    int index = 0;
    for (int bit = 0; bit < 5; ++bit) {
        const int x = blockX(bit) * eyeWidth / kEyeWidth + kBlock * eyeWidth / kEyeWidth / 2;
        const int y = (kBlockY + kBlock / 2) * eyeWidth / kEyeWidth;
        const unsigned char v = data[size_t(y) * bytesPerLine + size_t(x) * channels];
        index = index * 2 + (v > 128 ? 1 : 0);
    }
    return index;
}

inline int readIndex(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    return readIndex(grey.constBits(), grey.width() / 2, 1, size_t(grey.bytesPerLine()));
}

// Every frame of a recording read frame by frame with KavReader, decoded.
inline std::vector<Bytes> decodeAll(const std::string& path) {
    std::vector<Bytes> frames;
    kav::tovi::KavReader reader;
    if (reader.init(path.c_str()) != 0) return frames;
    const int n = reader.getKavNumberOfFrames();
    for (int i = 0; i < n; ++i) {
        kav::Mat<unsigned char> m = reader.read();
        if (m.data == nullptr) break;
        frames.emplace_back(m.data, m.data + size_t(m.width) * m.height * m.channels);
    }
    reader.end();
    return frames;
}

// The stored frames of a recording: header index, time code, compressed bytes.
struct RawFrame {
    int index;
    float timeCode;
    Bytes bytes;
};

inline Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<RawFrame> rawFrames(const std::string& path) {
    const Bytes file = fileBytes(path);
    std::vector<RawFrame> frames;
    size_t at = 320;
    while (at + 64 <= file.size()) {
        int32_t size, index;
        float time;
        std::memcpy(&size, &file[at], 4);
        std::memcpy(&index, &file[at + 4], 4);
        std::memcpy(&time, &file[at + 8], 4);
        if (size < 0 || at + 64 + size_t(size) > file.size()) break;
        frames.push_back({index, time, Bytes(file.begin() + long(at + 64), file.begin() + long(at + 64 + size_t(size)))});
        at += 64 + size_t(size);
    }
    return frames;
}

// File offset of frame `index`'s header.
inline size_t frameOffset(const std::string& path, int index) {
    const auto frames = rawFrames(path);
    size_t at = 320;
    for (int i = 0; i < index; ++i) at += 64 + frames[size_t(i)].bytes.size();
    return at;
}

// Cuts the file `extra` bytes into frame `index` (its header and data), so
// frames 0 to index - 1 stay whole.
inline void truncateInsideFrame(const std::string& path, int index, size_t extra) {
    std::filesystem::resize_file(path, frameOffset(path, index) + extra);
}

// Overwrites the first 64 compressed bytes of frame `index`, keeping its
// size: a JPEG frame then has no marker left and does not decode.
inline void spoilFrame(const std::string& path, int index) {
    Bytes file = fileBytes(path);
    const size_t at = frameOffset(path, index) + 64;
    for (size_t k = 0; k < 64 && at + k < file.size(); ++k) file[at + k] = 0x11;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

inline int frameCount(const std::string& path) {
    kav::tovi::KavReader reader;
    if (reader.init(path.c_str()) != 0) return -1;
    return reader.getKavNumberOfFrames();
}

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs what was queued to `worker`'s thread before this call, then what that
// posted back to this thread: afterwards every signal those calls were going
// to send has arrived, without guessing how long that takes.
inline void settle(QObject& worker) {
    QMetaObject::invokeMethod(&worker, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Keeps `worker`'s thread busy from now until release() (or the end of the
// hold), so calls queued meanwhile wait behind it in order.
class ThreadHold {
public:
    explicit ThreadHold(QObject& worker) : gate(std::make_shared<QSemaphore>()) {
        QMetaObject::invokeMethod(&worker, [gate = gate] { gate->acquire(); }, Qt::QueuedConnection);
    }
    ~ThreadHold() { release(); }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;
    void release() {
        if (released) return;
        released = true;
        gate->release();
    }

private:
    std::shared_ptr<QSemaphore> gate;
    bool released = false;
};

using kav_test::FileSizeLimit;

// A scratch folder per test.
class EditorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const std::string& name) const { return (dir.path() + "/").toStdString() + name; }
};

}  // namespace editortest
