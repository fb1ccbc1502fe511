/*
 * Automates a demo run. The constructor may press the window's Start button once the event loop
 * runs, and when a screenshot path is set it polls the window's shown-frame count every 100 ms.
 * finish is reached from poll either 3 s after the first frame was seen or after 60 s in all; it
 * saves a grab of the window, sets the exit code and closes the window.
 */
#include "demo_run.h"

#include "main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace kav::viewer {

namespace {
constexpr int kPollMs = 100;
constexpr int kAfterFirstFrameMs = 3000;  // frames keep coming before the picture
constexpr int kGiveUpMs = 60000;          // no frame by then: fail
}  // namespace

DemoRun::DemoRun(MainWindow* window) : QObject(window), window(window) {
    screenshot = qEnvironmentVariable("KAV_VIEWER_SCREENSHOT");
    // A screenshot path implies the automatic open.
    const bool open = qEnvironmentVariableIntValue("KAV_VIEWER_AUTO_OPEN") == 1 || active();
    if (open) {
        // Zero delay: the click happens once the event loop runs, after the window is shown; a
        // disabled Start is left alone.
        QTimer::singleShot(0, window, [window] {
            if (auto* start = window->findChild<QPushButton*>("btnStart"); start && start->isEnabled()) start->click();
        });
    }
    if (active()) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &DemoRun::poll);
        timer->start(kPollMs);
    }
}

void DemoRun::poll() {
    ++polls;
    if (first_frame_poll < 0 && window->framesShown() > 0) first_frame_poll = polls;
    // For example, a first frame seen at poll 7 finishes at poll 37, after 30 polls of 100 ms. The
    // 60 s limit (poll 600) holds even after a frame, so a late first frame still gets a
    // screenshot.
    const bool shown_long_enough = first_frame_poll >= 0 && (polls - first_frame_poll) * kPollMs >= kAfterFirstFrameMs;
    if (shown_long_enough || polls * kPollMs >= kGiveUpMs) finish();
}

void DemoRun::finish() {
    if (auto* timer = findChild<QTimer*>()) timer->stop();
    if (first_frame_poll >= 0) {
        const QString path = QFileInfo(screenshot).absoluteFilePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (static_cast<QWidget*>(window)->grab().save(path, "PNG")) {
            std::printf("screenshot: %s\n", path.toUtf8().constData());
            // exit_code stays 1 for every other outcome.
            exit_code = 0;
        } else {
            std::fprintf(stderr, "could not write %s\n", path.toUtf8().constData());
        }
    } else {
        std::fprintf(stderr, "no frame was shown\n");
    }
    std::fflush(stdout);
    window->close();  // the normal way: closeEvent stops the frame thread
}

}  // namespace kav::viewer
