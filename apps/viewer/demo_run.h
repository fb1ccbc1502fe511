// The demo aid behind `make run`, driven by environment variables read at
// start-up (the programs take no options of their own):
//   KAV_VIEWER_AUTO_OPEN=1      press Open once the window is shown;
//   KAV_VIEWER_SCREENSHOT=path  also: a few seconds after the first frames,
//                               save a PNG of the whole window there, print
//                               "screenshot: " and its absolute path, close
//                               the window; exit code 0, or 1 when no frame
//                               was shown.
#pragma once

#include <QObject>
#include <QString>

class MainWindow;

namespace kav::viewer {

class DemoRun : public QObject {
    Q_OBJECT

 public:
    explicit DemoRun(MainWindow* window);
    bool active() const { return !screenshot.isEmpty(); }
    int exitCode() const { return exit_code; }

 private:
    void poll();
    void finish();

    MainWindow* window;
    QString screenshot;
    int exit_code = 1;
    int polls = 0;
    int first_frame_poll = -1;
};

}  // namespace kav::viewer
