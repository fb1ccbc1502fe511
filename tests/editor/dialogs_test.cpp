// The split and merge dialogs driven as a user would.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyleOptionSlider>
#include <QTest>

#include "dialog_merge.h"
#include "dialog_split.h"
#include "editor_support.h"
#include "kav/qwidget/qxt_span_slider.h"
#include "window_test_support.h"

using namespace editortest;

namespace {

// Outputs of both dialogs are written to the first Pictures location.
QString pictures() { return QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).first(); }

// Sorted by name so repeated listings are in the same order.
QStringList outputs() { return QDir(pictures()).entryList({"*.kav"}, QDir::Files, QDir::Name); }

// Returns an empty path when no output exists, so later reads find nothing instead of indexing an
// empty list.
std::string onlyOutput() {
    const QStringList files = outputs();
    EXPECT_EQ(1, files.size());
    return files.isEmpty() ? std::string() : (pictures() + "/" + files.first()).toStdString();
}

// Each test starts with an empty Pictures folder; TearDown drops any fake free-space source so one
// test's fake cannot reach the next.
class DialogTest : public EditorTest {
protected:
    void SetUp() override {
        QDir(pictures()).removeRecursively();
        QDir().mkpath(pictures());
    }
    void TearDown() override { editor::setAvailableBytesSource(nullptr); }
};

// The last combo item opens a file dialog, which the script answers with the path; which selects
// the first or second source.
void choose(DialogMerge& d, int which, const std::string& path) {
    ModalScript script({ModalScript::file(QString::fromStdString(path))});
    QComboBox* combo = child<QComboBox>(&d, which == 1 ? "comboBoxSource1" : "comboBoxSource2");
    if (which == 1)
        d.slot_camera_changed1(combo->count() - 1);
    else
        d.slot_camera_changed2(combo->count() - 1);
    EXPECT_TRUE(script.done());
}

// The start button is enabled exactly when no merge is running.
bool mergeIdle(DialogMerge& d) { return child<QPushButton>(&d, "pushButtonStartMerge")->isEnabled(); }

// a has 30 frames and b 12; the output must hold 42 frames numbered 0 to 41, so b's indices follow
// a's at 30.
TEST_F(DialogTest, MergeWritesBothRecordingsWithShiftedIndices) {
    Fixture f;
    writeFixture(path("a.kav"), f);
    f.frames = 12;
    writeFixture(path("b.kav"), f);
    DialogMerge d;
    d.show();
    choose(d, 1, path("a.kav"));
    choose(d, 2, path("b.kav"));
    // Choosing a source shows its frame 0 in the preview.
    EXPECT_EQ(0, shownIndex(child<QLabel>(&d, "labelVideo1")));
    // The single Yes confirms the start question.
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    d.slot_start_merge();
    ASSERT_TRUE(waitFor([&] { return mergeIdle(d); }));
    const std::string out = onlyOutput();
    EXPECT_TRUE(QString::fromStdString(out).contains("/kav_SD400_30FPS_"));
    const auto frames = rawFrames(out);
    ASSERT_EQ(size_t(kFrames + 12), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(int(i), frames[i].index);
    EXPECT_EQ(size_t(kFrames + 12), decodeAll(out).size());
}

// A merge the dialog refuses after the start question: whether b is chosen, b's eye width and the
// expected error text.
struct MergeRefusal {
    bool second;      // a second recording is chosen
    int secondWidth;  // its eye width
    const char* text;
};

class MergeRefusalTest : public DialogTest, public ::testing::WithParamInterface<MergeRefusal> {};

TEST_P(MergeRefusalTest, ShowsThePartsBox) {
    Fixture f;
    writeFixture(path("a.kav"), f);
    // With 320 against a's 640 the pair is "invalid"; with 640 but b never chosen the dialog "Can
    // not open".
    f.eyeWidth = GetParam().secondWidth;
    writeFixture(path("b.kav"), f);
    DialogMerge d;
    d.show();
    choose(d, 1, path("a.kav"));
    if (GetParam().second) choose(d, 2, path("b.kav"));
    std::vector<Box> seen;
    // Yes to start, then Ok to the error box, which is recorded.
    ModalScript start({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    d.slot_start_merge();
    ASSERT_TRUE(start.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    EXPECT_EQ(GetParam().text, seen[0].text);
    // After the refusal the dialog is idle again.
    EXPECT_TRUE(mergeIdle(d));
}

INSTANTIATE_TEST_SUITE_P(Editor, MergeRefusalTest,
                         ::testing::Values(MergeRefusal{true, 320, ".kav file is invalid"},
                                           MergeRefusal{false, 640, "Can not open .kav file"}));

// Escape in a busy dialog asks as closing does; No keeps the job running.
TEST_F(DialogTest, EscapeInABusyDialogAsks) {
    // 400 frames per source, 800 merged, so the job is still running when Escape is pressed.
    Fixture f;
    f.frames = 400;
    writeFixture(path("a.kav"), f);
    DialogMerge d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    choose(d, 1, path("a.kav"));
    choose(d, 2, path("a.kav"));
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    d.slot_start_merge();
    // Right after the start the button is disabled, which proves the job is running when Escape
    // arrives.
    ASSERT_FALSE(mergeIdle(d));
    std::vector<Box> seen;
    ModalScript close({ModalScript::box(QMessageBox::No, &seen)});
    // Escape raises the same question as closing; the script answers No.
    QTest::keyClick(&d, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return close.done(); }));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Close", seen[0].title);
    EXPECT_EQ("Mergence not finished, are you sure to cancel mergence and close the window?", seen[0].text);
    EXPECT_TRUE(d.isVisible());
    ASSERT_TRUE(waitFor([&] { return mergeIdle(d); }));
    // Answering No let the merge run to all 800 frames.
    EXPECT_EQ(800, frameCount(onlyOutput()));
    // Escape when idle closes without asking and ends the threads.
    QTest::keyClick(&d, Qt::Key_Escape);
    // Pressed while idle, Escape closes the dialog without any question.
    EXPECT_FALSE(d.isVisible());
}

// Cancel (Yes) during a merge leaves a valid output of the frames copied so
// far (copying is fast: the job may be done before the question; the worker
// tests cancel at a fixed frame).
TEST_F(DialogTest, MergeCancelled) {
    Fixture f;
    f.frames = 400;
    writeFixture(path("a.kav"), f);
    DialogMerge d;
    d.show();
    choose(d, 1, path("a.kav"));
    choose(d, 2, path("a.kav"));
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    d.slot_start_merge();
    QProgressBar* progress = child<QProgressBar>(&d, "progressBarMerge");
    // Waits for the first progress, or for the end of a job that was faster than that.
    ASSERT_TRUE(waitFor([&] { return progress->value() > 0 || mergeIdle(d); }));
    // Yes answers the cancel question.
    ModalScript cancel({ModalScript::box(QMessageBox::Yes)});
    d.slot_stop_merge();
    EXPECT_TRUE(mergeIdle(d));
    const std::string out = onlyOutput();
    const int kept = frameCount(out);
    // Whatever was copied, between 1 and 800 frames, must decode frame for frame as the reader
    // counts them.
    EXPECT_LE(kept, 800);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(size_t(kept), decodeAll(out).size());
}

// --- split --------------------------------------------------------------------------

void choose(DialogSplit& d, const std::string& path) {
    // The source combo's last item opens the file dialog that the script answers.
    ModalScript script({ModalScript::file(QString::fromStdString(path))});
    d.slot_camera_changed1(child<QComboBox>(&d, "comboBoxSource1")->count() - 1);
    EXPECT_TRUE(script.done());
}

bool splitIdle(DialogSplit& d) { return child<QPushButton>(&d, "pushButtonStartSplit")->isEnabled(); }

// The copy must hold frames first to last renumbered from 0, with the source's time codes and
// compressed bytes unchanged; first 4 and last 21 give 18 frames.
void expectSplit(const std::string& source, const std::string& out, int first, int last) {
    const auto in = rawFrames(source);
    const auto copy = rawFrames(out);
    ASSERT_EQ(size_t(last - first + 1), copy.size());
    for (size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(int(i), copy[i].index);
        EXPECT_EQ(in[size_t(first) + i].timeCode, copy[i].timeCode);
        EXPECT_TRUE(in[size_t(first) + i].bytes == copy[i].bytes) << "frame " << i;
    }
}

TEST_F(DialogTest, SplitTheWholeRecordingByDefault) {
    Fixture f;
    // JPEG, so equal compressed bytes show that frames are copied rather than encoded again.
    f.algorithm = kav::COMPRESS_ALGORITHM_JPEG;
    writeFixture(path("a.kav"), f);
    DialogSplit d;
    d.show();
    choose(d, path("a.kav"));
    EXPECT_EQ(0, child<QSpinBox>(&d, "spinBoxMin")->value());
    // After a source is chosen the range defaults to the whole recording, 0 to 29.
    EXPECT_EQ(kFrames - 1, child<QSpinBox>(&d, "spinBoxMax")->value());
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    d.slot_start_split();
    ASSERT_TRUE(waitFor([&] { return splitIdle(d); }));
    expectSplit(path("a.kav"), onlyOutput(), 0, kFrames - 1);
}

// Both dialogs: the free-space line of a missing output folder measures the
// folder it will be created in, and is measured again once the job has
// created it.
TEST_F(DialogTest, FreeSpaceLineOfAMissingFolderAndAfterTheJobCreatedIt) {
    Fixture f;
    writeFixture(path("a.kav"), f);
    // Fakes free space: 2 GiB for Pictures, 1 GiB for the folder above it, -1 for any other
    // folder.
    editor::setAvailableBytesSource([](const QString& folder) {
        return folder == pictures() ? qint64(2) << 30 : folder == QFileInfo(pictures()).path() ? qint64(1) << 30 : -1;
    });
    // Before the job the line gives the parent's 1.00 GB yet names the Pictures path; after the
    // job has created the folder it gives 2.00 GB.
    const QString before = "Disk free space: 1.00 GB on " + pictures();
    const QString after = "Disk free space: 2.00 GB on " + pictures();
    {
        // Each dialog starts with Pictures missing, so its own job has to create it.
        QDir(pictures()).removeRecursively();
        DialogSplit d;
        d.show();
        EXPECT_EQ(before, child<QLabel>(&d, "labelDiskSpace")->text());
        choose(d, path("a.kav"));
        ModalScript start({ModalScript::box(QMessageBox::Yes)});
        d.slot_start_split();
        ASSERT_TRUE(waitFor([&] { return splitIdle(d); }));
        EXPECT_EQ(after, child<QLabel>(&d, "labelDiskSpace")->text());
    }
    {
        QDir(pictures()).removeRecursively();
        DialogMerge d;
        d.show();
        EXPECT_EQ(before, child<QLabel>(&d, "labelDiskSpace")->text());
        choose(d, 1, path("a.kav"));
        choose(d, 2, path("a.kav"));
        ModalScript start({ModalScript::box(QMessageBox::Yes)});
        d.slot_start_merge();
        ASSERT_TRUE(waitFor([&] { return mergeIdle(d); }));
        EXPECT_EQ(after, child<QLabel>(&d, "labelDiskSpace")->text());
    }
    editor::setAvailableBytesSource(nullptr);
    // The merge block removed the split's output, so only the merge's file remains.
    EXPECT_EQ(1, outputs().size());
}

// One frame set with the spin boxes.
TEST_F(DialogTest, SplitOneFrameSetWithTheSpinBoxes) {
    Fixture f;
    writeFixture(path("a.kav"), f);
    DialogSplit d;
    d.show();
    choose(d, path("a.kav"));
    // Setting both spin boxes to 17 must move both span slider handles to frame 17.
    child<QSpinBox>(&d, "spinBoxMax")->setValue(17);
    child<QSpinBox>(&d, "spinBoxMin")->setValue(17);
    EXPECT_EQ(17, d.spanSlider()->lowerValue());
    EXPECT_EQ(17, d.spanSlider()->upperValue());
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    d.slot_start_split();
    ASSERT_TRUE(waitFor([&] { return splitIdle(d); }));
    expectSplit(path("a.kav"), onlyOutput(), 17, 17);
}

// Centre of the span slider's handle when it stands at `value`.
QPoint handleCentre(kav::qwidget::QxtSpanSlider* slider, int value) {
    // Fills the slider's style option at the given value so subControlRect returns where the
    // handle would be drawn there.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    option.subControls = QStyle::SC_SliderHandle;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Drags a handle with the left button held.
void drag(QWidget* widget, QPoint from, QPoint to) {
    // Press, four moves with the left button still reported as held, then release, so the slider
    // sees one drag.
    QMouseEvent press(QEvent::MouseButtonPress, from, widget->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    for (int step = 1; step <= 4; ++step) {
        // Equal steps along the line; from x 10 to 50 the moves land at 20, 30, 40 and 50.
        const QPoint at = from + (to - from) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, widget->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A range dragged on the span slider: the spin boxes follow and the split
// takes that range.
TEST_F(DialogTest, SplitARangeOfTheSpanSlider) {
    Fixture f;
    writeFixture(path("a.kav"), f);
    DialogSplit d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    choose(d, path("a.kav"));
    kav::qwidget::QxtSpanSlider* span = d.spanSlider();
    // The lower handle is dragged from 0 to 4, then the upper from 29 to 21.
    drag(span, handleCentre(span, 0), handleCentre(span, 4));
    drag(span, handleCentre(span, kFrames - 1), handleCentre(span, 21));
    ASSERT_EQ(4, span->lowerValue());
    ASSERT_EQ(21, span->upperValue());
    EXPECT_EQ(4, child<QSpinBox>(&d, "spinBoxMin")->value());
    EXPECT_EQ(21, child<QSpinBox>(&d, "spinBoxMax")->value());
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    d.slot_start_split();
    ASSERT_TRUE(waitFor([&] { return splitIdle(d); }));
    expectSplit(path("a.kav"), onlyOutput(), 4, 21);
}

// A preview that plays while the frame slider is moved stops first, and a
// frame queued before that never shows afterwards.
TEST_F(DialogTest, SplitPreviewStopsBeforeASeek) {
    Fixture f;
    // 31 frames; since 11 and 31 share no factor, (i * 11) % 31 gives 20 different positions for i
    // 0 to 19, such as 11 for i 1 and 2 for i 3.
    f.frames = 31;
    writeFixture(path("a.kav"), f);
    DialogSplit d;
    d.show();
    choose(d, path("a.kav"));
    QLabel* picture = child<QLabel>(&d, "labelVideo1");
    for (int i = 0; i < 20; ++i) {
        // Starts the preview playing before each seek.
        d.slot_update_display1();
        QCoreApplication::processEvents();
        // The seek must stop the playback and show the frame it asked for at once.
        d.slot_set_position((i * 11) % 31);
        EXPECT_EQ((i * 11) % 31, shownIndex(picture));
        // The seek has ended the loop, so every frame it sent is queued by
        // now and the events below show none of them. The pause gives a
        // frame sent wrongly late a moment to arrive and be caught; passing
        // does not depend on it.
        QThread::msleep(3);
        QCoreApplication::processEvents();
        EXPECT_EQ((i * 11) % 31, shownIndex(picture));
    }
}

TEST_F(DialogTest, SplitWithoutARecordingCannotOpen) {
    // With no recording chosen, Yes starts the split and the Ok box gives the error.
    DialogSplit d;
    d.show();
    std::vector<Box> seen;
    ModalScript start({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    d.slot_start_split();
    ASSERT_TRUE(start.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Can not open .kav file", seen[0].text);
}

}  // namespace
