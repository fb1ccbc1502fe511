// The editor tests run with a scratch HOME that has a Pictures folder (the
// editor's default output folder), set before the application starts.
#include <QDir>
#include <QTemporaryDir>

namespace {

struct ScratchHome {
    QTemporaryDir home;
    ScratchHome() {
        QDir(home.path()).mkpath("Pictures");
        qputenv("HOME", home.path().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
    }
};

const ScratchHome scratchHome;

}  // namespace
