// The editor's job workers against the recording library's tools on the
// .kav benchmark recording (24 frames of 1280 x 800 x 2 eyes x 3 channels).
// Each job runs twice per iteration on the same files: through the editor's
// worker in its own thread with a Qt event loop taking the progress signals,
// and through the library's tool in a plain loop. Counters: fps of both and
// editor_vs_library, the editor's frames per second divided by the
// library's (1.0 means no overhead).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_recording.h"
#include "job_workers.h"
#include "kav/kav_tools.h"

using namespace kav;
using namespace kav::tovi;

namespace {

// mkdtemp replaces the XXXXXX in place, so the template must be a writable array. The directory is
// created once per process, a failure aborts, and main removes the directory with all its contents
// at the end.
const std::string& dir() {
    static const std::string d = [] {
        char tmpl[] = "/tmp/editor_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        return std::string(tmpl);
    }();
    return d;
}

// Each static is initialised on the first call, so each recording is written at most once. main
// forces both inside prepare so that no benchmark pays for writing them. Any algorithm other than
// ZSTD returns the JPEG file.
const std::string& recording(COMPRESS_ALGORITHM algorithm) {
    static const std::string zstd = [] {
        const std::string p = dir() + "/zstd.kav";
        kavbench::write_recording(p, COMPRESS_ALGORITHM_ZSTD);
        return p;
    }();
    static const std::string jpeg = [] {
        const std::string p = dir() + "/jpeg.kav";
        kavbench::write_recording(p, COMPRESS_ALGORITHM_JPEG);
        return p;
    }();
    return algorithm == COMPRESS_ALGORITHM_ZSTD ? zstd : jpeg;
}

// Measures wall time with the steady clock, which cannot jump while the job runs.
double seconds(const std::function<void()>& job) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The worker thread lives as long as the program, as the editor's do.
QThread& workerThread() {
    // The thread is allocated once and never deleted. main calls quit and wait on it before
    // returning.
    static QThread* thread = [] {
        auto* t = new QThread;
        t->start();
        return t;
    }();
    return *thread;
}

// Runs a worker's job in the worker thread until its finish signal arrives.
template <typename Worker, typename Finished, typename Start>
void runWorker(Worker& worker, Finished finished, Start start) {
    // The worker is created in the calling thread, and moveToThread is issued from there. The
    // queued start slot then runs in the worker thread while this thread's event loop receives the
    // signals.
    worker.moveToThread(&workerThread());
    QEventLoop loop;
    int percentSignals = 0;
    // Counting each progress signal makes the loop take every one of them, as the editor's
    // handlers would.
    QObject::connect(&worker, &ObjectJob::signal_percent, &loop, [&](float) { ++percentSignals; });
    QObject::connect(&worker, finished, &loop, &QEventLoop::quit);
    // The slot is named by a string, so start must name a slot or invokable method of the worker.
    QMetaObject::invokeMethod(&worker, start, Qt::QueuedConnection);
    loop.exec();
    benchmark::DoNotOptimize(percentSignals);
    // Back to this thread, which destroys it.
    QThread* here = QThread::currentThread();
    // The move back is run inside the worker thread, where the object currently lives. The
    // blocking connection returns only after the move, so the worker is back in this thread when
    // the caller destroys it.
    QMetaObject::invokeMethod(&worker, [&worker, here] { worker.moveToThread(here); }, Qt::BlockingQueuedConnection);
}

template <typename Tool>
void runTool(Tool& tool) {
    while (tool.getPercentage() < 1.0f) tool.process_one_frame();
    tool.end();
}

// frames is the number of frames one run handles, and measure turns it into fps.
struct Job {
    int frames;
    std::function<void()> editor;
    std::function<void()> library;
};

// The paths are captured by value, so each run reads the same input and overwrites the same
// output. 1 << 30 is 1073741824. A nonzero return from init aborts the program.
Job transcode(COMPRESS_ALGORITHM from, COMPRESS_ALGORITHM to) {
    const std::string in = recording(from), out = dir() + "/transcoded.kav";
    return {kavbench::kFrames,
            [=] {
                ObjectTranscoder worker;
                worker.setMaxSize(1 << 30);
                if (worker.init(in.c_str(), out.c_str(), to, -1, nullptr, LENS_TYPE_KEEP) != 0) std::abort();
                runWorker(worker, &ObjectTranscoder::signal_transcode_finished, "slot_start_transcode");
            },
            [=] {
                KavTranscoder tool;
                tool.setMaxSize(1 << 30);
                if (tool.init(in.c_str(), out.c_str(), to, -1, nullptr, LENS_TYPE_KEEP) != 0) std::abort();
                runTool(tool);
            }};
}

Job split() {
    const std::string in = recording(COMPRESS_ALGORITHM_ZSTD), out = dir() + "/split.kav";
    return {kavbench::kFrames,
            [=] {
                ObjectSplitter worker;
                worker.setMaxSize(1 << 30);
                // Frames 0 to kFrames - 1 cover the whole recording.
                if (worker.init(in.c_str(), out.c_str(), 0, kavbench::kFrames - 1) != 0) std::abort();
                runWorker(worker, &ObjectSplitter::signal_split_finished, "slot_start_split");
            },
            [=] {
                KavSplitter tool;
                tool.setMaxSize(1 << 30);
                if (tool.init(in.c_str(), out.c_str(), 0, kavbench::kFrames - 1) != 0) std::abort();
                runTool(tool);
            }};
}

Job merge() {
    const std::string in = recording(COMPRESS_ALGORITHM_ZSTD), out = dir() + "/merged.kav";
    // The same recording is passed as both inputs, so one merge handles twice its frames.
    return {2 * kavbench::kFrames,
            [=] {
                ObjectMerger worker;
                worker.setMaxSize(1 << 30);
                if (worker.init(in.c_str(), in.c_str(), out.c_str()) != 0) std::abort();
                runWorker(worker, &ObjectMerger::signal_merge_finished, "slot_start_merge");
            },
            [=] {
                KavMerger tool;
                tool.setMaxSize(1 << 30);
                if (tool.init(in.c_str(), in.c_str(), out.c_str()) != 0) std::abort();
                runTool(tool);
            }};
}

// Only the editor run goes into the benchmark's manual time. The library run happens while timing
// is paused and is summed separately.
void measure(benchmark::State& state, const Job& job) {
    double editorTime = 0, libraryTime = 0;
    bool libraryFirst = false;
    for (auto _ : state) {
        // Alternate the order, so that neither run always finds the page
        // cache as the other left it.
        state.PauseTiming();
        if (libraryFirst) libraryTime += seconds(job.library);
        state.ResumeTiming();
        const double t = seconds(job.editor);
        state.SetIterationTime(t);
        editorTime += t;
        state.PauseTiming();
        if (!libraryFirst) libraryTime += seconds(job.library);
        state.ResumeTiming();
        libraryFirst = !libraryFirst;
    }
    // For example, 10 iterations of 24 frames in 2 s of editor time give editor_fps = 120. A
    // library time of 1.6 s gives editor_vs_library = 0.8.
    const double frames = double(state.iterations()) * job.frames;
    state.counters["editor_fps"] = frames / editorTime;
    state.counters["library_fps"] = frames / libraryTime;
    state.counters["editor_vs_library"] = libraryTime / editorTime;
}

void BM_TranscodeZstdToJpeg(benchmark::State& s) { measure(s, transcode(COMPRESS_ALGORITHM_ZSTD, COMPRESS_ALGORITHM_JPEG)); }
void BM_TranscodeJpegToZstd(benchmark::State& s) { measure(s, transcode(COMPRESS_ALGORITHM_JPEG, COMPRESS_ALGORITHM_ZSTD)); }
void BM_Split(benchmark::State& s) { measure(s, split()); }
void BM_Merge(benchmark::State& s) { measure(s, merge()); }

}  // namespace

// UseManualTime reports the times given to SetIterationTime, and MinTime(1.0) keeps iterating
// until at least one second of that time is reached.
BENCHMARK(BM_TranscodeZstdToJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TranscodeJpegToZstd)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Split)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Merge)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    // The application object is created before any event loop runs. benchmark::Initialize then
    // removes the flags it recognises from argc and argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    kavbench::runBenchmarksQuietly([] {
        recording(COMPRESS_ALGORITHM_ZSTD);
        recording(COMPRESS_ALGORITHM_JPEG);
    });
    // The worker thread is stopped and joined before the temporary directory is removed.
    workerThread().quit();
    workerThread().wait();
    std::filesystem::remove_all(dir());
    return 0;
}
