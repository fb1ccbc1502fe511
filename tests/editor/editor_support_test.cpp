/*
 * Tests the editor's helper functions. They cover output names that never clash with an existing
 * file, and the free-space line with its byte count. They also cover the folder that gets measured
 * when the output folder does not exist yet, and the shrinking of a form to fit a smaller screen.
 * setAvailableBytesSource replaces the byte count that availableBytes and freeSpaceText report for
 * the whole process. Each test that replaces it hands back nullptr before it ends, so that later
 * checks and later tests measure the real volume.
 */
#include "editor_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include "editor_fixtures.h"
#include "window_fit.h"

using namespace editortest;

namespace {

// A name is built as prefix, tag, an underscore, the date and time as yyyyMMdd_HHmmss, then
// ".kav". When that name is taken, a suffix _2, _3 and so on is added.
TEST_F(EditorTest, JobOutputNamesAreNeverReused) {
    const QDateTime when(QDate(2021, 3, 5), QTime(14, 7, 9));
    const QString first = editor::jobOutputPath(dir.path(), "kav_", "HD720_30FPS", when);
    EXPECT_EQ(dir.path() + "/kav_HD720_30FPS_20210305_140709.kav", first);
    // Creating the file takes the plain name, so the next call with the same arguments must move
    // on to the _2 suffix.
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(dir.path() + "/kav_HD720_30FPS_20210305_140709_2.kav",
              editor::jobOutputPath(dir.path(), "kav_", "HD720_30FPS", when));
    QFile(dir.path() + "/kav_HD720_30FPS_20210305_140709_2.kav").open(QIODevice::WriteOnly);
    EXPECT_EQ(dir.path() + "/kav_HD720_30FPS_20210305_140709_3.kav",
              editor::jobOutputPath(dir.path(), "kav_", "HD720_30FPS", when));
    // An empty tag still keeps both underscores, giving "kav__".
    EXPECT_EQ(dir.path() + "/kav__20210305_140709.kav", editor::jobOutputPath(dir.path(), "kav_", "", when));
    QDir(dir.path()).mkdir("walk");
    // freePath also skips names that an existing folder holds, and it adds the suffix to the bare
    // name.
    EXPECT_EQ(dir.path() + "/walk_2", editor::freePath(dir.path() + "/walk"));
}

TEST_F(EditorTest, FreeSpaceLineUsesTheSeam) {
    // 3 << 29 is 1610612736 bytes, which is 1.5 × 2^30, so the line must read 1.50 GB. This shows
    // that a GB here means 2^30 bytes.
    editor::setAvailableBytesSource([](const QString&) { return qint64(3) << 29; });
    QStorageInfo storage(dir.path());
    EXPECT_EQ("Disk free space: 1.50 GB on " + dir.path(), editor::freeSpaceText(storage, dir.path(), " GB on "));
    // The separator is inserted exactly as given, double space included, and the path argument is
    // echoed as passed.
    EXPECT_EQ("Disk free space: 1.50 GB  on /x", editor::freeSpaceText(storage, "/x", " GB  on "));
    EXPECT_EQ(qint64(3) << 29, editor::availableBytes(dir.path()));
    editor::setAvailableBytesSource(nullptr);
    // The real source gives a positive count for the scratch folder.
    EXPECT_GT(editor::availableBytes(dir.path()), 0);
}

// A missing output folder is measured where it will be created: the
// nearest folder above it (a regular file on the way is no folder).
TEST_F(EditorTest, FreeSpaceOfAMissingFolderIsThatOfTheFolderAboveIt) {
    QFile plain(dir.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Each case pairs an output folder with the existing folder its free space must be measured
    // in. A trailing slash is dropped, and a path through the regular file "plain" falls back to
    // the scratch folder.
    const struct {
        QString folder, measured;
    } cases[] = {{dir.path(), dir.path()},
                 {dir.path() + "/", dir.path()},
                 {dir.path() + "/new", dir.path()},
                 {dir.path() + "/new/deeper/still", dir.path()},
                 {dir.path() + "/plain/out", dir.path()},
                 {"/", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(c.measured, editor::existingFolder(c.folder));
        QString seen;
        editor::setAvailableBytesSource([&seen](const QString& folder) {
            seen = folder;
            return qint64(1) << 30;
        });
        // The storage object is default-built rather than aimed at c.folder. The expected text
        // still names c.folder, and the recorded folder must still be c.measured.
        QStorageInfo storage;
        EXPECT_EQ("Disk free space: 1.00 GB on " + c.folder, editor::freeSpaceText(storage, c.folder, " GB on "));
        EXPECT_EQ(c.measured, seen);
        EXPECT_EQ(qint64(1) << 30, editor::availableBytes(c.folder));
        EXPECT_EQ(c.measured, seen);
        editor::setAvailableBytesSource(nullptr);
        // Measured for real: the volume's figure, never QStorageInfo's -1.
        const QString line = editor::freeSpaceText(storage, c.folder, " GB on ");
        EXPECT_TRUE(QRegularExpression("^Disk free space: \\d+\\.\\d\\d GB on ").match(line).hasMatch())
            << line.toStdString();
        EXPECT_GT(editor::availableBytes(c.folder), 0);
    }
    // Measuring a missing folder must not create it.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/new"));
}

struct FitCase {
    QSize form, screen, expected;
};

class WindowFitTest : public ::testing::TestWithParam<FitCase> {};

// The width and height shrink by the same factor. A screen of equal or larger size leaves the form
// as it is. A screen only one pixel too short, 2600x899 for a 2600x900 form, still shrinks it to
// 2361x817, below the screen on both sides.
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
