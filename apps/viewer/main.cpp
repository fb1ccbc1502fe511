// The live viewer: Sondrel (CPU build) and SondrelGPU (GPU build), and the
// obstacle viewer Barrowin.
#include "demo_run.h"
#include "main_window.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
#ifdef KAV_VIEWER_OBSTACLE
    std::fputs("### Warning: Using BarrowinGPU on TX1/2 is more efficient than Barrowin ###\n", stdout);
    std::fflush(stdout);
#elif !defined(KAV_VIEWER_GPU)
    std::fputs("### Warning: Using SondrelGPU on TX1/2 is more efficient than Sondrel ###\n", stdout);
    std::fflush(stdout);
#endif
    QCoreApplication::setOrganizationName("Quenvale");
    QCoreApplication::setOrganizationDomain("quenvale.com");
    QCoreApplication::setApplicationVersion("1.6.0");
    MainWindow window;
    window.show();
    // Created after show, so its zero-delay Open click runs once exec starts.
    kav::viewer::DemoRun demo(&window);
    const int code = app.exec();
    // With a screenshot path set, the exit code is the demo's (0 or 1); otherwise it is the event
    // loop's.
    return demo.active() ? demo.exitCode() : code;
}
