#include "editor_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStorageInfo>

#include "editor_fixtures.h"
#include "window_fit.h"

using namespace editortest;

namespace {

TEST_F(EditorTest, JobOutputNamesAreNeverReused) {
    const QDateTime when(QDate(2021, 3, 5), QTime(14, 7, 9));
    const QString first = editor::jobOutputPath(dir.path(), "kav_", "HD720_30FPS", when);
    EXPECT_EQ(dir.path() + "/kav_HD720_30FPS_20210305_140709.kav", first);
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(dir.path() + "/kav_HD720_30FPS_20210305_140709_2.kav",
              editor::jobOutputPath(dir.path(), "kav_", "HD720_30FPS", when));
    QFile(dir.path() + "/kav_HD720_30FPS_20210305_140709_2.kav").open(QIODevice::WriteOnly);
    EXPECT_EQ(dir.path() + "/kav_HD720_30FPS_20210305_140709_3.kav",
              editor::jobOutputPath(dir.path(), "kav_", "HD720_30FPS", when));
    EXPECT_EQ(dir.path() + "/kav__20210305_140709.kav", editor::jobOutputPath(dir.path(), "kav_", "", when));
    QDir(dir.path()).mkdir("walk");
    EXPECT_EQ(dir.path() + "/walk_2", editor::freePath(dir.path() + "/walk"));
}

TEST_F(EditorTest, FreeSpaceLineUsesTheSeam) {
    editor::setAvailableBytesSource([](const QString&) { return qint64(3) << 29; });
    QStorageInfo storage(dir.path());
    EXPECT_EQ("Disk free space: 1.50 GB on " + dir.path(), editor::freeSpaceText(storage, dir.path(), " GB on "));
    EXPECT_EQ("Disk free space: 1.50 GB  on /x", editor::freeSpaceText(storage, "/x", " GB  on "));
    EXPECT_EQ(qint64(3) << 29, editor::availableBytes(dir.path()));
    editor::setAvailableBytesSource(nullptr);
    EXPECT_GT(editor::availableBytes(dir.path()), 0);
}

struct FitCase {
    QSize form, screen, expected;
};

class WindowFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowFitTest, ShrinksOnlyWhenTheScreenIsSmaller) {
    const FitCase c = GetParam();
    EXPECT_EQ(c.expected, kav::apps::fitToScreen(c.form, c.screen));
}

INSTANTIATE_TEST_SUITE_P(Editor, WindowFitTest,
                         ::testing::Values(FitCase{{2600, 900}, {1920, 1080}, {1745, 604}},
                                           FitCase{{2600, 900}, {2600, 900}, {2600, 900}},
                                           FitCase{{2600, 900}, {3840, 2160}, {2600, 900}},
                                           FitCase{{2600, 900}, {2600, 899}, {2361, 817}},
                                           FitCase{{2500, 1400}, {1920, 1080}, {1745, 977}},
                                           FitCase{{2500, 1400}, {2499, 1600}, {2271, 1272}},
                                           FitCase{{1500, 800}, {1280, 720}, {1163, 620}}));

}  // namespace
