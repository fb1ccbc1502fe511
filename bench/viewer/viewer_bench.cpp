// Sondrel's displayed frame rate against the CPU pipeline alone, in one run:
// StereoCamera grabbing with the viewer's grab parameters on the synthetic
// camera at 640 x 400 (virtual clock, so neither waits for a frame period),
// then the window on the same camera for the same time, counting the frames
// the frame thread handed to the display. Prints both rates and their ratio
// (target: at least 0.9).
#include "main_window.h"

#include "bench_support.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <kav/raw_camera_testing.h>
#include <kav/stereo_camera.h>

#include <chrono>
#include <cstdio>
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

double viewerRate() {
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 0.0;
    auto* list = window.findChild<QComboBox*>("comboBoxResolution");
    const int row = list->findText("SD400_30FPS");
    list->setCurrentIndex(row);
    emit list->activated(row);
    window.findChild<QPushButton*>("btnStart")->click();
    if (!QTest::qWaitFor([&] { return window.framesShown() > 0; }, 30000)) return 0.0;
    const int first = window.framesShown();
    const auto start = Clock::now();
    QTest::qWait((int)(kSeconds * 1000));
    const double rate = (window.framesShown() - first) / std::chrono::duration<double>(Clock::now() - start).count();
    window.close();
    return rate;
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
    const double pipeline = pipelineRate();
    const double viewer = viewerRate();
    std::printf("CPU pipeline alone: %.1f frames/s\n", pipeline);
    std::printf("Sondrel displayed:  %.1f frames/s\n", viewer);
    std::printf("ratio viewer/pipeline: %.3f (target >= 0.9)\n", pipeline > 0 ? viewer / pipeline : 0.0);
    return 0;
}
