// The replay reader in its own thread, against the camera stand-in.
#include "object_image_reader.h"

#include <gtest/gtest.h>

#include <QThread>

#include <filesystem>

#include "editor_fixtures.h"

using namespace editortest;

namespace {

// A reader in its thread, as the editor's windows hold one.
struct Preview {
    QThread thread;
    ObjectImageReader reader;
    std::vector<int> shown;  // index read from every delivered picture
    QImage last;
    int overs = 0;

    Preview() {
        reader.moveToThread(&thread);
        QObject::connect(&reader, &ObjectImageReader::signal_qpixmap_retrieved, qApp, [this](QPixmap p) {
            last = p.toImage();
            shown.push_back(readIndex(last));
        });
        QObject::connect(&reader, &ObjectImageReader::signal_replay_over, qApp, [this] { ++overs; });
        thread.start();
    }
    ~Preview() {
        reader.stop_loop();
        thread.quit();
        thread.wait();
    }
    bool open(const std::string& path) {
        reader.set_kav_file_name(QString::fromStdString(path));
        return reader.open_camera();
    }
    void play() {
        reader.arm_loop();
        QMetaObject::invokeMethod(&reader, "slot_start_loop", Qt::QueuedConnection);
    }
};

class ReaderChannelsTest : public EditorTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReaderChannelsTest, SeekShowsTheFrameAskedForInItsColours) {
    Fixture f;
    f.channels = GetParam();
    writeFixture(path("in.kav"), f);
    Preview p;
    ASSERT_TRUE(p.open(path("in.kav")));
    EXPECT_EQ(kFrames, p.reader.getKavNumberOfFrames());
    EXPECT_EQ(640, p.reader.getResolutionFPS().width);
    EXPECT_EQ(30.0f, p.reader.getResolutionFPS().fps);
    for (int k : {0, 17, 29, 3}) {
        p.reader.setTargetKavPosition(k);
        ASSERT_FALSE(p.shown.empty());
        EXPECT_EQ(k, p.shown.back());
        EXPECT_EQ(k, p.reader.getCurrentKavPosition());
    }
    ASSERT_EQ(QSize(1280, 400), p.last.size());
    // Background of the left eye: stored (100, 102, 104[, 255]) in blue,
    // green, red order, or 100 grey.
    const QRgb pixel = p.last.pixel(5, 5);
    if (f.channels == 1) {
        EXPECT_EQ(qRgb(100, 100, 100), pixel);
    } else {
        EXPECT_EQ(104, qRed(pixel));
        EXPECT_EQ(102, qGreen(pixel));
        EXPECT_EQ(100, qBlue(pixel));
        EXPECT_EQ(255, qAlpha(pixel));
    }
    p.reader.set_size(QSize(640, 300));
    p.reader.setTargetKavPosition(9);
    EXPECT_EQ(QSize(640, 200), p.last.size());
    EXPECT_EQ(9, p.shown.back());
}

INSTANTIATE_TEST_SUITE_P(Editor, ReaderChannelsTest, ::testing::Values(1, 3, 4));

TEST_F(EditorTest, ReaderPlaysToTheEndInOrder) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Preview p;
    ASSERT_TRUE(p.open(path("in.kav")));
    p.reader.setTargetKavPosition(0);
    p.play();
    ASSERT_TRUE(waitFor([&] { return p.overs == 1; }));
    EXPECT_FALSE(p.reader.is_running());
    ASSERT_EQ(size_t(kFrames), p.shown.size());
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(i, p.shown[size_t(i)]);
    p.reader.setTargetKavPosition(0);
    EXPECT_EQ(0, p.shown.back());
}

// Frames still queued when the loop stops are never shown; a seek right
// after a stop shows the frame asked for.
TEST_F(EditorTest, ReaderShowsNoFrameQueuedBeforeAStop) {
    Fixture f;
    f.frames = 31;
    writeFixture(path("in.kav"), f);
    Preview p;
    ASSERT_TRUE(p.open(path("in.kav")));
    for (int round = 0; round < 20; ++round) {
        p.play();
        // Stops at 0, 1 and 2 ms into the loop, so they catch it at different
        // points.
        QThread::msleep(round % 3);
        QCoreApplication::processEvents();
        p.reader.stop_loop();
        const int target = (round * 7) % 31;
        p.reader.setTargetKavPosition(target);
        const size_t count = p.shown.size();
        ASSERT_GT(count, 0u);
        EXPECT_EQ(target, p.shown.back());
        settle(p.reader);
        EXPECT_EQ(count, p.shown.size()) << "a frame arrived after the stop";
    }
}

// Two quick starts, or a stop right after a start: the loop never grabs
// while the owner's thread uses the camera.
TEST_F(EditorTest, ReaderStopBeforeTheStartArrives) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Preview p;
    ASSERT_TRUE(p.open(path("in.kav")));
    p.reader.setTargetKavPosition(0);
    ThreadHold hold(p.reader);
    p.play();
    p.reader.stop_loop();
    EXPECT_FALSE(p.reader.is_running());
    p.reader.setTargetKavPosition(5);
    hold.release();
    settle(p.reader);  // the start has run and found nothing to do
    EXPECT_EQ(5, p.shown.back());
    EXPECT_EQ(5, p.reader.getCurrentKavPosition());
}

TEST_F(EditorTest, ReaderOnDamagedRecordings) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Bytes bytes = fileBytes(path("in.kav"));
    // A bad header does not open.
    Bytes bad = bytes;
    bad[0] = 'X';
    std::ofstream(path("bad.kav"), std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), long(bad.size()));
    Preview p;
    p.reader.set_kav_file_name(QString::fromStdString(path("bad.kav")));
    EXPECT_FALSE(p.reader.open_camera());
    EXPECT_EQ(11, p.reader.getOpenResult());
    EXPECT_FALSE(p.reader.isOpened());
    // A file that ends inside frame 12 replays frames 0 to 11.
    std::filesystem::copy_file(path("in.kav"), path("short.kav"));
    truncateInsideFrame(path("short.kav"), 12, 100);
    ASSERT_TRUE(p.open(path("short.kav")));
    p.reader.setTargetKavPosition(0);
    p.play();
    ASSERT_TRUE(waitFor([&] { return p.overs == 1; }));
    ASSERT_EQ(12u, p.shown.size());
    EXPECT_EQ(11, p.shown.back());
}

// 200 Play/Pause toggles with seeks and reopens between them: no hang, no
// crash, no stale frame.
TEST_F(EditorTest, ReaderStress) {
    Fixture f;
    f.channels = 4;
    writeFixture(path("a.kav"), f);
    f.channels = 1;
    writeFixture(path("b.kav"), f);
    Preview p;
    ASSERT_TRUE(p.open(path("a.kav")));
    for (int i = 0; i < 200; ++i) {
        p.play();
        if (i % 2) QCoreApplication::processEvents();
        // Every fifth stop lets the loop run a little first.
        if (i % 5 == 0) QThread::usleep(500);
        p.reader.stop_loop();
        if (i % 10 == 9) {
            ASSERT_TRUE(p.open(path(i % 20 == 9 ? "b.kav" : "a.kav")));
        }
        const int target = (i * 13) % kFrames;
        p.reader.setTargetKavPosition(target);
        ASSERT_EQ(target, p.shown.back());
    }
    p.play();
    p.reader.set_size(QSize(320, 100));
    p.reader.set_cpu_rectify(true);
    ASSERT_TRUE(waitFor([&] { return p.overs == 1; }));
}

}  // namespace
