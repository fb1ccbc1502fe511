// Tarnwick, the recording editor.
#include <QApplication>

#include <cstdio>

#include "editor_support.h"
#include "main_window.h"

int main(int argc, char* argv[]) {
    // The application object must exist before the window builds its widgets.
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quenvale");
    QCoreApplication::setOrganizationDomain("quenvale.example");
    QCoreApplication::setApplicationVersion("1.6.0");
    MainWindow window;
    // Developer mode is set before the window is shown, so its transcode and PNG starts offer to
    // load replacement stereo parameters.
    if (editor::developerModeRequested(argc, argv)) {
        window.setupDevMode();
        std::printf("----develop mode.\n");
        std::fflush(stdout);
    }
    window.show();
    return app.exec();
}
