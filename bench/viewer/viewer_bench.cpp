// Sondrel's displayed frame rate against the CPU pipeline alone, in one run:
// StereoCamera grabbing with the viewer's grab parameters on the synthetic
// camera at 640 x 400 (virtual clock, so neither waits for a frame period),
// then the window on the same camera for the same time, counting the new
// frames painted in the image view (a paint that follows a show of a new
// frame; repaints of a frame already painted do not count), then the
// pipeline alone once more (the mean of both runs is the peer, so a change
// of the machine's load during the run weighs on both sides). Prints both
// rates and their ratio (target: at least 0.9), and what the display costs
// per painted frame on the GUI thread and on llvmpipe's threads.
#include "main_window.h"

#include "bench_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <kav/raw_camera_testing.h>
#include <kav/stereo_camera.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace kav;
using namespace kav::tovi;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 8.0;

double pipelineRate() {
    StereoCamera camera;
    if (camera.open(SD400_30FPS, 0, WORK_MODE_FAST, true) != RESULT_CODE_OK) return 0.0;
    const GrabParameters grab{true, DEPTH_MODE_STANDARD, true, true, 0, 0, 0, 0};
    int frames = 0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < kSeconds) {
        if (camera.grab(grab) != RESULT_CODE_OK) continue;
        // The viewer's four retrievals, so both sides pay for them.
        camera.retrieveView(VIEW_TYPE_LEFT);
        camera.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_Z, 255, 0);
        camera.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
        camera.retrieveView(VIEW_TYPE_LEFT);
        ++frames;
    }
    return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds so far of the GUI thread (the process's main thread) and of
// llvmpipe's rasterizer threads together.
struct GuiCpu {
    double gui = 0.0, llvmpipe = 0.0;
};

GuiCpu guiCpu() {
    GuiCpu cpu;
    const double tick = (double)sysconf(_SC_CLK_TCK);
    const QString tasks = "/proc/self/task/";
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + tid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromLatin1(stat.readAll());
        const QString name = line.section('(', 1).section(')', 0, 0);
        const QStringList fields = line.section(") ", 1).split(' ');  // from the state on
        if (fields.size() < 13) continue;
        const double seconds = (fields[11].toDouble() + fields[12].toDouble()) / tick;  // utime + stime
        if (tid.toInt() == (int)getpid()) cpu.gui = seconds;
        else if (name.startsWith("llvmpipe")) cpu.llvmpipe += seconds;
    }
    return cpu;
}

// Counts the image view's paints that show a frame not painted before.
class NewFramePaints : public QObject {
 public:
    explicit NewFramePaints(const MainWindow& window) : window_(window) {}
    int count = 0;

 protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && window_.framesShown() != painted_) {
            painted_ = window_.framesShown();
            ++count;
        }
        return false;
    }

 private:
    const MainWindow& window_;
    int painted_ = 0;
};

struct ViewerRun {
    double painted = 0.0, shown = 0.0;  // frames a second
    double guiMs = 0.0, llvmpipeMs = 0.0;  // CPU per painted frame
};

ViewerRun viewerRate() {
    ViewerRun run;
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return run;
    NewFramePaints paints(window);
    window.findChild<QWidget*>("oglWImage")->installEventFilter(&paints);
    auto* list = window.findChild<QComboBox*>("comboBoxResolution");
    const int row = list->findText("SD400_30FPS");
    list->setCurrentIndex(row);
    emit list->activated(row);
    window.findChild<QPushButton*>("btnStart")->click();
    if (!QTest::qWaitFor([&] { return paints.count > 0; }, 30000)) return run;
    const int firstPaint = paints.count, firstShow = window.framesShown();
    const GuiCpu cpu0 = guiCpu();
    const auto start = Clock::now();
    QTest::qWait((int)(kSeconds * 1000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const GuiCpu cpu1 = guiCpu();
    const int painted = paints.count - firstPaint;
    run.painted = painted / seconds;
    run.shown = (window.framesShown() - firstShow) / seconds;
    if (painted > 0) {
        run.guiMs = (cpu1.gui - cpu0.gui) * 1000.0 / painted;
        run.llvmpipeMs = (cpu1.llvmpipe - cpu0.llvmpipe) * 1000.0 / painted;
    }
    window.close();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    kav_bench::restartWithPassiveWaiting(argv);
    QApplication app(argc, argv);
    omp_set_num_threads(8);
    RawCameraTesting::setSynthetic("clock=virtual;motion=roll");
    const char* lp = std::getenv("LP_NUM_THREADS");
    std::printf("OpenMP threads: 8, llvmpipe threads: %s\n",
                lp ? lp : (std::to_string(std::thread::hardware_concurrency()) + " (its default, one per core)").c_str());
    const double before = pipelineRate();
    const ViewerRun viewer = viewerRate();
    const double after = pipelineRate();
    const double pipeline = (before + after) / 2.0;
    std::printf("CPU pipeline alone: %.1f frames/s (%.1f before, %.1f after the viewer)\n", pipeline, before, after);
    std::printf("Sondrel displayed:  %.1f frames/s new frames painted (%.1f/s shows of a new frame)\n", viewer.painted,
                viewer.shown);
    std::printf("display cost per painted frame: GUI thread %.1f ms CPU, llvmpipe threads %.1f ms CPU\n", viewer.guiMs,
                viewer.llvmpipeMs);
    std::printf("ratio viewer/pipeline: %.3f (target >= 0.9)\n", pipeline > 0 ? viewer.painted / pipeline : 0.0);
    return 0;
}
