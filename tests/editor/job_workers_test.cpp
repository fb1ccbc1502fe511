// The file workers in their own threads, as the editor runs them.
#include "job_workers.h"
#include "object_save_image_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "editor_fixtures.h"

using namespace editortest;

namespace {

// A worker moved to its own thread, with its progress and finish counted.
template <typename Worker>
struct Running {
    QThread thread;
    Worker worker;
    // Each signal_percent value, in the order received. The lambda runs in qApp's thread, so
    // values only arrive while that thread processes events, for example inside waitFor.
    std::vector<float> progress;
    // Counts finish signals once connectFinish has hooked up the worker's own finish signal.
    int finished = 0;

    Running() {
        worker.moveToThread(&thread);
        QObject::connect(&worker, &ObjectJob::signal_percent, qApp, [this](float p) { progress.push_back(p); });
        // The thread starts after the move, so every queued slot call then runs on it.
        thread.start();
    }
    // The destructor body runs before the members are destroyed. The worker, declared after the
    // thread, is destroyed only once the thread has quit and been joined.
    ~Running() {
        thread.quit();
        thread.wait();
    }
};

// One overload per worker type picks that worker's own finish signal, so runToEnd can stay a
// template.
void connectFinish(Running<ObjectTranscoder>& r) {
    QObject::connect(&r.worker, &ObjectTranscoder::signal_transcode_finished, qApp, [&r] { ++r.finished; });
}
void connectFinish(Running<ObjectSplitter>& r) {
    QObject::connect(&r.worker, &ObjectSplitter::signal_split_finished, qApp, [&r] { ++r.finished; });
}
void connectFinish(Running<ObjectMerger>& r) {
    QObject::connect(&r.worker, &ObjectMerger::signal_merge_finished, qApp, [&r] { ++r.finished; });
}

// Each slot is invoked by name and queued, so it runs on the worker's thread. A name that matches
// no slot makes invokeMethod return false, the job never runs, and the later wait times out.
void start(ObjectTranscoder& w) { QMetaObject::invokeMethod(&w, "slot_start_transcode", Qt::QueuedConnection); }
void start(ObjectSplitter& w) { QMetaObject::invokeMethod(&w, "slot_start_split", Qt::QueuedConnection); }
void start(ObjectMerger& w) { QMetaObject::invokeMethod(&w, "slot_start_merge", Qt::QueuedConnection); }

template <typename Worker>
void runToEnd(Running<Worker>& r) {
    // Connecting before starting means a finish that comes quickly cannot be missed.
    connectFinish(r);
    start(r.worker);
    // An ASSERT inside a void helper only leaves the helper, so the calling test goes on after a
    // timeout.
    ASSERT_TRUE(waitFor([&] { return r.finished == 1; }));
}

struct TranscodeCase {
    int channels;
    kav::COMPRESS_ALGORITHM from, to;
};

class TranscodeTest : public EditorTest, public ::testing::WithParamInterface<TranscodeCase> {};

TEST_P(TranscodeTest, CopiesEveryFrameAndTheHeader) {
    const TranscodeCase c = GetParam();
    Fixture f;
    f.channels = c.channels;
    f.algorithm = c.from;
    f.lens = kav::tovi::LENS_TYPE_FISHEYE;
    writeFixture(path("in.kav"), f);
    Running<ObjectTranscoder> r;
    // Every worker in this file gets the same 1 << 20 before init.
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("in.kav").c_str(), path("out.kav").c_str(), c.to, -1, nullptr,
                               kav::tovi::LENS_TYPE_KEEP));
    runToEnd(r);
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(1.0f, r.progress.back());
    // Progress is compared in whole percent, so each report must move at least one percent past
    // the last one. Two reports inside the same percent fail.
    for (size_t i = 1; i < r.progress.size(); ++i) EXPECT_GT(int(r.progress[i] * 100), int(r.progress[i - 1] * 100));
    const JobReport report = r.worker.lastReport();
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(kFrames, report.written);

    kav::tovi::KavReader in, out;
    ASSERT_EQ(0, in.init(path("in.kav").c_str()));
    ASSERT_EQ(0, out.init(path("out.kav").c_str()));
    EXPECT_EQ(in.getImageSizeFPS().width, out.getImageSizeFPS().width);
    EXPECT_EQ(in.getImageSizeFPS().height, out.getImageSizeFPS().height);
    EXPECT_EQ(in.getImageSizeFPS().fps, out.getImageSizeFPS().fps);
    EXPECT_EQ(in.getImageChannel(), out.getImageChannel());
    EXPECT_EQ(in.getSerialNumber(), out.getSerialNumber());
    EXPECT_EQ(kav::tovi::LENS_TYPE_FISHEYE, out.getLensType());
    const auto a = in.getCalibrationData(), b = out.getCalibrationData();
    // Calibration is compared byte for byte, padding included, so the header must be copied as a
    // whole.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));

    const auto source = decodeAll(path("in.kav"));
    const auto copy = decodeAll(path("out.kav"));
    const auto raw = rawFrames(path("out.kav"));
    ASSERT_EQ(size_t(kFrames), copy.size());
    ASSERT_EQ(size_t(kFrames), raw.size());
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(i, raw[size_t(i)].index);
        // Time codes must be index / 30: frame 15 carries 0.5.
        EXPECT_EQ(float(i) / 30.0f, raw[size_t(i)].timeCode);
        // The frame number is read back from the decoded pixels. The row stride is two eyes wide
        // times the channel count.
        EXPECT_EQ(i, readIndex(copy[size_t(i)].data(), kEyeWidth, c.channels, size_t(2 * kEyeWidth * c.channels)));
        // ZSTD is lossless, so the frames must match exactly. JPEG output is held to a mean
        // absolute byte error below 2.
        if (c.to == kav::COMPRESS_ALGORITHM_ZSTD) {
            EXPECT_EQ(source[size_t(i)], copy[size_t(i)]) << "frame " << i;
        } else {
            // JPEG at quality 80: the mean error stays small.
            double sum = 0;
            for (size_t k = 0; k < source[size_t(i)].size(); ++k)
                sum += std::abs(int(source[size_t(i)][k]) - int(copy[size_t(i)][k]));
            EXPECT_LT(sum / double(source[size_t(i)].size()), 2.0) << "frame " << i;
        }
    }
}

// Covers both directions between the two algorithms, with one, three and four channels.
INSTANTIATE_TEST_SUITE_P(Editor, TranscodeTest,
                         ::testing::Values(TranscodeCase{3, kav::COMPRESS_ALGORITHM_ZSTD, kav::COMPRESS_ALGORITHM_JPEG},
                                           TranscodeCase{3, kav::COMPRESS_ALGORITHM_JPEG, kav::COMPRESS_ALGORITHM_ZSTD},
                                           TranscodeCase{1, kav::COMPRESS_ALGORITHM_ZSTD, kav::COMPRESS_ALGORITHM_JPEG},
                                           TranscodeCase{4, kav::COMPRESS_ALGORITHM_JPEG, kav::COMPRESS_ALGORITHM_ZSTD}));

struct SplitCase {
    int first, last;
};

class SplitTest : public EditorTest, public ::testing::WithParamInterface<SplitCase> {};

// Split copies the compressed bytes unchanged and keeps each frame's time code, but renumbers
// indices from 0.
TEST_P(SplitTest, CopiesTheRangeBytesRenumbered) {
    const SplitCase c = GetParam();
    Fixture f;
    f.algorithm = kav::COMPRESS_ALGORITHM_JPEG;
    writeFixture(path("in.kav"), f);
    Running<ObjectSplitter> r;
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("in.kav").c_str(), path("out.kav").c_str(), c.first, c.last));
    runToEnd(r);
    EXPECT_TRUE(r.worker.lastReport().complete());
    const auto in = rawFrames(path("in.kav"));
    const auto out = rawFrames(path("out.kav"));
    // The range includes both ends: {5, 12} gives 8 frames and {7, 7} gives one.
    ASSERT_EQ(size_t(c.last - c.first + 1), out.size());
    // The header's frame count must agree with the frames actually on disk.
    EXPECT_EQ(int(out.size()), frameCount(path("out.kav")));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(int(i), out[i].index);
        EXPECT_EQ(in[size_t(c.first) + i].timeCode, out[i].timeCode);
        EXPECT_EQ(in[size_t(c.first) + i].bytes, out[i].bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, SplitTest, ::testing::Values(SplitCase{0, 29}, SplitCase{5, 12}, SplitCase{7, 7}));

TEST_F(EditorTest, MergeAppendsTheSecondRecordingWithShiftedIndices) {
    Fixture f;
    writeFixture(path("a.kav"), f);
    f.frames = 12;
    // The second recording is the same fixture cut to 12 frames.
    writeFixture(path("b.kav"), f);
    Running<ObjectMerger> r;
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("a.kav").c_str(), path("b.kav").c_str(), path("out.kav").c_str()));
    runToEnd(r);
    EXPECT_TRUE(r.worker.lastReport().complete());
    const auto a = rawFrames(path("a.kav"));
    const auto b = rawFrames(path("b.kav"));
    const auto out = rawFrames(path("out.kav"));
    ASSERT_EQ(a.size() + b.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Output frame i comes from a while i is below a's size, and from b after that. Output
        // frame 30 is b's frame 0 when a has 30 frames, and the index runs on unbroken.
        const RawFrame& src = i < a.size() ? a[i] : b[i - a.size()];
        EXPECT_EQ(src.bytes, out[i].bytes);
        EXPECT_EQ(int(i), out[i].index);
    }
}

// A stop that comes before the queued start: the start returns at once and
// the output is a valid empty recording.
TEST_F(EditorTest, StopBeforeTheStartArrivesEndsTheJob) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Running<ObjectTranscoder> r;
    connectFinish(r);
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("in.kav").c_str(), path("out.kav").c_str(), kav::COMPRESS_ALGORITHM_JPEG, -1,
                               nullptr, kav::tovi::LENS_TYPE_KEEP));
    // Hold the worker thread so the start queues behind the stop.
    ThreadHold hold(r.worker);
    start(r.worker);
    r.worker.stop_transcode();
    hold.release();
    // isBusy must clear within 5000 ms, even though the stop came before the start.
    EXPECT_TRUE(waitFor([&] { return !r.worker.isBusy(); }, 5000));
    settle(r.worker);  // the start has run and anything it sent has arrived
    // The start that runs after the stop sends neither a finish nor any progress.
    EXPECT_EQ(0, r.finished);
    EXPECT_TRUE(r.progress.empty());
    // The output must still open as a recording, with zero frames.
    EXPECT_EQ(0, frameCount(path("out.kav")));
    r.worker.stop_transcode();  // a second stop is harmless
}

// Cancel midway: pause, then stop; the output is a valid shorter recording.
TEST_F(EditorTest, CancelMidwayLeavesAValidShorterOutput) {
    Fixture f;
    f.frames = 300;
    // 300 wide frames make the job long enough for the pause to land well before the end.
    f.eyeWidth = 640;
    writeFixture(path("in.kav"), f);
    Running<ObjectSplitter> r;
    connectFinish(r);
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("in.kav").c_str(), path("out.kav").c_str(), 0, 299));
    // The worker pauses itself at its first progress, as Cancel would.
    QObject::connect(&r.worker, &ObjectJob::signal_percent, &r.worker, [&r] { r.worker.setPause(true); },
                     Qt::DirectConnection);
    start(r.worker);
    ASSERT_TRUE(waitFor([&] { return !r.progress.empty(); }));
    // The file is read straight after stop_split returns, so the stop has to leave a complete file
    // behind by then.
    r.worker.stop_split();
    const auto out = rawFrames(path("out.kav"));
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), 300u);
    // Header count, raw frames and decodable frames must all agree: no half-written frame at the
    // end.
    EXPECT_EQ(int(out.size()), frameCount(path("out.kav")));
    EXPECT_EQ(out.size(), decodeAll(path("out.kav")).size());
    // A stopped job sends no finish signal.
    EXPECT_EQ(0, r.finished);
}

// An input that ends inside frame 17: the job stops after 17 frames and its
// report says 17 of 30.
TEST_F(EditorTest, TruncatedInputIsReportedShort) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    // The cut falls inside frame 17, so frames 0 to 16 survive whole.
    truncateInsideFrame(path("in.kav"), 17, 64 + 10);
    Running<ObjectTranscoder> r;
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("in.kav").c_str(), path("out.kav").c_str(), kav::COMPRESS_ALGORITHM_JPEG, -1,
                               nullptr, kav::tovi::LENS_TYPE_KEEP));
    runToEnd(r);
    const JobReport report = r.worker.lastReport();
    EXPECT_FALSE(report.complete());
    EXPECT_EQ(17, report.written);
    // expected still carries the header's full count, so the report reads 17 of 30.
    EXPECT_EQ(kFrames, report.expected);
    EXPECT_EQ(17u, decodeAll(path("out.kav")).size());
}

// A full disk mid-job (file size limit): the job ends, the output keeps
// every complete frame and the report carries the write failure.
TEST_F(EditorTest, FullDiskEndsTheJobWithEveryCompleteFrame) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    const auto frames = rawFrames(path("in.kav"));
    // The limit is sized from the first frame's byte count. The test expects between one and five
    // frames to fit under it before a write fails.
    const rlim_t limit = 320 + 5 * (64 + frames[0].bytes.size()) + 100;
    FileSizeLimit full(limit);
    // If the limit cannot be set, the test stops here rather than running without a full disk.
    ASSERT_TRUE(full.applied());
    Running<ObjectSplitter> r;
    r.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, r.worker.init(path("in.kav").c_str(), path("out.kav").c_str(), 0, 29));
    runToEnd(r);
    // The limit is lifted before the output is read back.
    full.lift();
    const JobReport report = r.worker.lastReport();
    EXPECT_FALSE(report.complete());
    // The test pins the report's endResult at 10 for this write failure.
    EXPECT_EQ(10, report.endResult);
    const auto out = rawFrames(path("out.kav"));
    EXPECT_GT(report.written, 0);
    EXPECT_LE(report.written, 5);
    EXPECT_EQ(size_t(report.written), out.size());
    // The frames kept are the first ones, each identical to the input byte for byte.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(frames[i].bytes, out[i].bytes);
}

}  // namespace

namespace {

// A JPEG frame whose bytes do not decode: the transcoder leaves it out and
// the report says so; the splitter copies its bytes as they are.
TEST_F(EditorTest, UndecodableFrameIsLeftOutByTranscodeAndCopiedBySplit) {
    Fixture f;
    f.algorithm = kav::COMPRESS_ALGORITHM_JPEG;
    writeFixture(path("in.kav"), f);
    // Frame 12 of a JPEG recording is made undecodable.
    spoilFrame(path("in.kav"), 12);

    Running<ObjectTranscoder> t;
    t.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, t.worker.init(path("in.kav").c_str(), path("t.kav").c_str(), kav::COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                               kav::tovi::LENS_TYPE_KEEP));
    runToEnd(t);
    const JobReport report = t.worker.lastReport();
    EXPECT_FALSE(report.complete());
    // Only the spoiled frame is missing: 29 of 30 are written.
    EXPECT_EQ(kFrames - 1, report.written);
    const auto copy = decodeAll(path("t.kav"));
    ASSERT_EQ(size_t(kFrames - 1), copy.size());
    // The dropped frame shifts later frames down, so output position 12 holds source frame 13.
    EXPECT_EQ(13, readIndex(copy[12].data(), kEyeWidth, 3, size_t(2 * kEyeWidth * 3)));

    Running<ObjectSplitter> s;
    s.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, s.worker.init(path("in.kav").c_str(), path("s.kav").c_str(), 0, kFrames - 1));
    runToEnd(s);
    EXPECT_TRUE(s.worker.lastReport().complete());
    const auto split = rawFrames(path("s.kav"));
    ASSERT_EQ(size_t(kFrames), split.size());
    // Split never decodes, so the spoiled bytes pass through and its report counts as complete.
    EXPECT_TRUE(split[12].bytes == rawFrames(path("in.kav"))[12].bytes);
}

}  // namespace

namespace {

class StressTest : public EditorTest {
public:
    // Makes path reachable from the free helper, which needs output names.
    std::string file(const std::string& name) const { return path(name); }
};

// Each job started and stopped at once, many times: no hang, no finish
// signal after a stop, and every output a valid recording.
template <typename Worker>
void startAndStopAtOnce(const StressTest& t, const std::function<int(Worker&, const std::string&)>& init,
                        const std::function<void(Worker&)>& stop) {
    // One worker and thread serve all 40 rounds, so each stop must leave the worker ready for the
    // next init.
    Running<Worker> r;
    connectFinish(r);
    for (int i = 0; i < 40; ++i) {
        const std::string out = t.file("out" + std::to_string(i) + ".kav");
        r.worker.setMaxSize(1 << 20);
        // A fresh output file each round, so every stopped output can be checked on its own.
        ASSERT_EQ(0, init(r.worker, out));
        start(r.worker);
        // Every third stop comes a little later, so that some land before
        // and some after the job's loop has begun.
        if (i % 3 == 1) QThread::usleep(200);
        stop(r.worker);
        // isBusy must already be false when the stop returns.
        EXPECT_FALSE(r.worker.isBusy());
        // Every output, however early it was stopped, must have a header count equal to its
        // decodable frames.
        EXPECT_EQ(size_t(frameCount(out)), decodeAll(out).size());
    }
    // A start that arrives after its stop does nothing.
    settle(r.worker);
    EXPECT_FALSE(r.worker.isBusy());
}

TEST_F(StressTest, EveryJobStartedAndStoppedAtOnce) {
    Fixture f;
    f.frames = 60;
    writeFixture(path("in.kav"), f);
    const std::string in = path("in.kav");
    startAndStopAtOnce<ObjectTranscoder>(
        *this,
        [&](ObjectTranscoder& w, const std::string& out) {
            return w.init(in.c_str(), out.c_str(), kav::COMPRESS_ALGORITHM_JPEG, -1, nullptr, kav::tovi::LENS_TYPE_KEEP);
        },
        [](ObjectTranscoder& w) { w.stop_transcode(); });
    startAndStopAtOnce<ObjectSplitter>(
        *this, [&](ObjectSplitter& w, const std::string& out) { return w.init(in.c_str(), out.c_str(), 0, 59); },
        [](ObjectSplitter& w) { w.stop_split(); });
    startAndStopAtOnce<ObjectMerger>(
        *this, [&](ObjectMerger& w, const std::string& out) { return w.init(in.c_str(), in.c_str(), out.c_str()); },
        [](ObjectMerger& w) { w.stop_merge(); });
}

// A recording without frames: the transcoder writes a valid empty file at
// once, the splitter refuses every range (11).
TEST_F(EditorTest, RecordingWithoutFrames) {
    Fixture f;
    f.frames = 0;
    writeFixture(path("empty.kav"), f);
    Running<ObjectTranscoder> t;
    t.worker.setMaxSize(1 << 20);
    ASSERT_EQ(0, t.worker.init(path("empty.kav").c_str(), path("t.kav").c_str(), kav::COMPRESS_ALGORITHM_JPEG, -1,
                               nullptr, kav::tovi::LENS_TYPE_KEEP));
    runToEnd(t);
    EXPECT_TRUE(t.worker.lastReport().complete());
    // The transcoder's output still opens and holds zero frames.
    EXPECT_EQ(0, frameCount(path("t.kav")));
    ObjectSplitter s;
    s.setMaxSize(1 << 20);
    // init refuses the range up front with 11, so the splitter never starts.
    EXPECT_EQ(11, s.init(path("empty.kav").c_str(), path("s.kav").c_str(), 0, 0));
}

}  // namespace

namespace {

// A picture that cannot be written ends the PNG export at once: the report
// names the file and the writer's error, the export reaches 1.0 and
// finishes once, and no partial file is left.
TEST_F(EditorTest, PngExportEndsAtThePictureThatCannotBeWritten) {
    Fixture f;
    writeFixture(path("walk.kav"), f);
    // A regular file named "plain", so that a folder below it cannot be created.
    std::ofstream(path("plain")) << "x";
    struct Case {
        const char* what;
        std::string folder;
        rlim_t fileSizeLimit;  // 0: none
        int error;
    };
    const Case cases[] = {
        {"folder below a regular file", path("plain") + "/walk", 0, ENOTDIR},
        {"full disk", path("walk"), 100, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QString::fromStdString(c.folder);
        // The "walk" folder is made again for each case. The full-disk case exports into it, and
        // the final check needs it to exist.
        QDir().mkpath(QString::fromStdString(path("walk")));
        ObjectSaveImageList exporter;
        int finished = 0;
        QObject::connect(&exporter, &ObjectSaveImageList::signal_save_image_list_finished, [&finished] { ++finished; });
        // init succeeds even for a folder that cannot be created. The failure only shows once the
        // export runs.
        ASSERT_EQ(0, exporter.init(path("walk.kav").c_str(), folder));
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.fileSizeLimit != 0) {
                limit = std::make_unique<FileSizeLimit>(c.fileSizeLimit);
                ASSERT_TRUE(limit->applied());
            }
            // The slot is called directly on the test's thread. The finish signal, connected with
            // no context object, has therefore been counted by the time the slot returns.
            exporter.slot_start_save_image_list();
        }
        EXPECT_EQ(1, finished);
        EXPECT_EQ(1.0f, exporter.getPercentage());
        const ExportReport report = exporter.lastReport();
        EXPECT_EQ((folder + "/0.png").toStdString(), report.failedFile.toStdString());
        // The report carries the system's error text for the failing write: ENOTDIR for the folder
        // below a file, EFBIG for the size limit.
        EXPECT_EQ(std::strerror(c.error), report.error.toStdString());
        EXPECT_EQ(0, report.written);
        EXPECT_EQ(kFrames, report.expected);
        // The folder must be empty afterwards, so no partial 0.png is left behind.
        EXPECT_EQ(QStringList(), QDir(QString::fromStdString(path("walk")))
                                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

}  // namespace
