// The main window driven as a user would: choose a recording, replay it,
// transcode it and export it as PNG files, with the boxes answered.
#include "main_window.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCheckBox>
#include <QDir>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "editor_support.h"
#include "kav/kav_format.h"
#include "kav/pre_calibration.h"
#include "precalibration/made_up_calibration.h"
#include "window_test_support.h"
#include "yaml_fixture.h"

using namespace editortest;

namespace {

// Exports and the free-space line both work against the first standard Pictures location, so every
// test reads its results from this folder.
QString pictures() { return QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).first(); }

// A window with a recording chosen through the file dialog.
struct Window {
    MainWindow window;
    // The window must be exposed before a recording is opened; an empty path leaves the window
    // with nothing loaded.
    explicit Window(const std::string& recording = std::string()) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (!recording.empty()) open(recording);
    }
    // The script queued here answers the file dialog with the recording's path; done() is false if
    // that dialog never appeared.
    void open(const std::string& recording) {
        ModalScript script({ModalScript::file(QString::fromStdString(recording))});
        QComboBox* sources = child<QComboBox>(&window, "comboBoxCamera");
        // The last combo entry is the "select .kav file" item, and choosing it is what raises the
        // file dialog.
        window.slot_camera_changed(sources->count() - 1);
        EXPECT_TRUE(script.done());
    }
    template <typename T>
    T* get(const char* name) {
        return child<T>(&window, name);
    }
    // A job disables both save buttons while it runs, so both enabled means no transcode or export
    // is in progress; tests poll this to wait for a job's end.
    bool idle() { return get<QPushButton>("btnSaveVideo")->isEnabled() && get<QPushButton>("btnSavePNG")->isEnabled(); }
};

// Every .kav file in the output folder.
QStringList outputs() { return QDir(pictures()).entryList({"*.kav"}, QDir::Files, QDir::Name); }

// Removes the folder with everything in it and recreates it empty, so each test counts only its
// own outputs.
void clearPictures() {
    QDir(pictures()).removeRecursively();
    QDir().mkpath(pictures());
}

class WindowTest : public EditorTest {
protected:
    void SetUp() override { clearPictures(); }
    // Puts the free-space measurement back on the real disk, so a fake size set by one test does
    // not leak into the next.
    void TearDown() override { editor::setAvailableBytesSource(nullptr); }
};

// Parameterised on the fixture's channel count (1, 3 or 4), so grey, colour and colour-with-alpha
// recordings all replay.
class WindowReplayTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowReplayTest, ReplaysThroughTheWindow) {
    Fixture f;
    f.channels = GetParam();
    writeFixture(path("walk.kav"), f);
    Window w(path("walk.kav"));
    QComboBox* sources = w.get<QComboBox>("comboBoxCamera");
    ASSERT_EQ(2, sources->count());
    EXPECT_EQ("walk.kav", sources->itemText(0));
    EXPECT_EQ("select .kav file", sources->itemText(1));
    EXPECT_EQ("SD400_30FPS", w.get<QComboBox>("comboBoxResolution")->itemText(0));
    QLabel* image = w.get<QLabel>("labelImage");
    // Opening a recording shows its first frame straight away, before any playback.
    EXPECT_EQ(0, shownIndex(image));
    // Colours back in place: the left eye's background is blue 100, green
    // 102, red 104 (grey 100).
    const QRgb pixel = image->pixmap(Qt::ReturnByValue).toImage().pixel(3, 3);
    // Alpha is forced to opaque before comparing, so the 4-channel case is judged on its colour
    // alone; a one-channel recording shows grey 100 in every colour.
    EXPECT_EQ(f.channels == 1 ? qRgb(100, 100, 100) : qRgb(104, 102, 100), pixel | 0xff000000u);
    QSlider* slider = w.get<QSlider>("horizontalSliderKavFileReplay");
    EXPECT_EQ(kFrames - 1, slider->maximum());
    EXPECT_TRUE(slider->isEnabled());

    // Play to the end: back at frame 0 with "Play".
    QPushButton* play = w.get<QPushButton>("btnKavFilePlayPause");
    // During playback the button reads "Pause" and the source box is locked, so the recording
    // cannot change under the running loop.
    play->click();
    EXPECT_EQ("Pause", play->text());
    EXPECT_FALSE(sources->isEnabled());
    // Reaching the end stops playback by itself and rewinds to frame 0; the source box is usable
    // again.
    ASSERT_TRUE(waitFor([&] { return play->text() == "Play"; }));
    EXPECT_EQ(0, shownIndex(image));
    EXPECT_EQ(0, slider->value());
    EXPECT_TRUE(sources->isEnabled());

    // Play and Pause at once.
    play->click();
    // Two clicks in a row must leave the window paused, with the slider usable again.
    play->click();
    EXPECT_EQ("Play", play->text());
    EXPECT_TRUE(slider->isEnabled());

    // A click on the slider shows the frame it asks for.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() * 2 / 3, slider->height() / 2));
    QCoreApplication::processEvents();
    EXPECT_GT(slider->value(), 0);
    EXPECT_EQ(slider->value(), shownIndex(image));
    EXPECT_EQ(QString::number(slider->value()), w.get<QLabel>("labelCurrentFrameIndex")->text());
}

INSTANTIATE_TEST_SUITE_P(Editor, WindowReplayTest, ::testing::Values(1, 3, 4));

TEST_F(WindowTest, StartsIdleWithTheFormsTexts) {
    Window w;
    // The window takes the form's size, which assumes the screen is large enough to hold it.
    EXPECT_EQ(QSize(2600, 900), w.window.size());  // the screen holds the form
    EXPECT_EQ("Quenvale Tarnwick", w.window.windowTitle());
    EXPECT_EQ("v 1.6.0", w.get<QLabel>("labelVersion")->text());
    // The free-space line starts with the label text and ends with the output folder it measured.
    EXPECT_TRUE(w.get<QLabel>("labelDiskSpace")->text().startsWith("Disk free space: "));
    EXPECT_TRUE(w.get<QLabel>("labelDiskSpace")->text().endsWith(" GB on " + pictures()));
    EXPECT_FALSE(w.get<QPushButton>("btnKavFilePlayPause")->isEnabled());
    EXPECT_FALSE(w.get<QPushButton>("pushButtonCancelRecode")->isVisible());
    EXPECT_FALSE(w.get<QProgressBar>("progressBarCompress")->isVisible());
    std::vector<Box> seen;
    // With nothing opened, asking for calibration data gets a single Ok box instead of the dialog.
    ModalScript script({ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_show_calibration_data();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Kav is not Opened.", seen[0].text);
}

// Calibration Info shows the values cached at open, raw or rectified as the
// CPU Rectify box says.
TEST_F(WindowTest, CalibrationInfoShowsTheRecordingsParameters) {
    Fixture f;
    // A fisheye lens is set so that the lens field shows a value other than the fixture's default.
    f.lens = kav::tovi::LENS_TYPE_FISHEYE;
    writeFixture(path("in.kav"), f);
    Window w(path("in.kav"));
    // Playback runs while the dialog is open, so the values must come from what was cached at
    // open, not from the grab loop.
    w.get<QPushButton>("btnKavFilePlayPause")->click();  // the loop grabs meanwhile
    QString fx, lens, width;
    // The dialog's fields are read while it is open and then it is rejected, which ends the modal
    // run so the slot returns.
    ModalScript script({ModalScript::widget([&](QWidget* d) {
        fx = child<QLineEdit>(d, "editleftfx")->text();
        lens = child<QLineEdit>(d, "editlenstype")->text();
        width = child<QLineEdit>(d, "editwidth")->text();
        static_cast<QDialog*>(d)->reject();
    })});
    w.window.slot_show_calibration_data();
    ASSERT_TRUE(script.done());
    // fx is shown with three decimals and the width in whole pixels.
    EXPECT_EQ("400.000", fx);
    EXPECT_EQ("FISHEYE", lens);
    EXPECT_EQ("640", width);
}

// A frame that does not decode is left out of the PNG export and reported.
TEST_F(WindowTest, PngExportSkipsAnUndecodableFrame) {
    Fixture f;
    f.algorithm = kav::COMPRESS_ALGORITHM_JPEG;
    writeFixture(path("walk.kav"), f);
    // Frame 7 is damaged so that it no longer decodes; every other frame stays intact.
    spoilFrame(path("walk.kav"), 7);
    Window w(path("walk.kav"));
    std::vector<Box> seen;
    // The first box confirms the export; the second is the Ok report, whose text is captured.
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_png();
    ASSERT_TRUE(script.done());
    ASSERT_EQ(1u, seen.size());
    // The report counts the pictures written against the frames in the recording: 30 frames less
    // the damaged one gives "29 of 30".
    EXPECT_TRUE(seen[0].text.endsWith(": 29 of 30 frames")) << seen[0].text.toStdString();
    const QDir folder(pictures() + "/walk");
    EXPECT_EQ(29, int(folder.entryList(QDir::Files).size()));
    // Pictures are named by source frame index, not by how many were written, so 7.png is missing
    // and 8.png still exists.
    EXPECT_FALSE(folder.exists("7.png"));
    EXPECT_TRUE(folder.exists("8.png"));
}

TEST_F(WindowTest, ARecordingThatDoesNotOpenGetsABox) {
    Fixture f;
    writeFixture(path("bad.kav"), f);
    {
        // The file is opened for in-place writing without truncation, so only its first four bytes
        // are replaced and the rest stays as written.
        std::fstream file(path("bad.kav"), std::ios::in | std::ios::out | std::ios::binary);
        file.write("XXXX", 4);
    }
    Window w;
    std::vector<Box> seen;
    ModalScript script({ModalScript::file(QString::fromStdString(path("bad.kav"))),
                        ModalScript::box(QMessageBox::Ok, &seen)});
    // A fresh window has nothing loaded, so index 0 leads straight to the file dialog, which the
    // script answers with the broken file.
    w.window.slot_camera_changed(0);
    ASSERT_TRUE(script.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    // The error names the file and is followed by the reason the open failed.
    EXPECT_TRUE(seen[0].text.startsWith("Can not open bad.kav: ")) << seen[0].text.toStdString();
    // A failed open leaves nothing loaded: the slider stays disabled and the resolution list stays
    // empty.
    EXPECT_FALSE(w.get<QSlider>("horizontalSliderKavFileReplay")->isEnabled());
    EXPECT_EQ(0, w.get<QComboBox>("comboBoxResolution")->count());
}

// from is the source recording's compression, and radio names the button that picks the other
// compression for the output.
struct TranscodeCase {
    kav::COMPRESS_ALGORITHM from;
    const char* radio;
};

class WindowTranscodeTest : public WindowTest, public ::testing::WithParamInterface<TranscodeCase> {};

TEST_P(WindowTranscodeTest, TranscodesIntoANewDatedFile) {
    Fixture f;
    f.algorithm = GetParam().from;
    f.lens = kav::tovi::LENS_TYPE_FISHEYE;
    writeFixture(path("in.kav"), f);
    Window w(path("in.kav"));
    w.get<QRadioButton>(GetParam().radio)->click();
    ModalScript script({ModalScript::box(QMessageBox::Yes)});
    // The transcode runs in the background, so the test waits for both save buttons to come back
    // before it looks at the output.
    w.window.slot_save_video();
    ASSERT_TRUE(waitFor([&] { return w.idle(); }));
    EXPECT_TRUE(script.done());
    const QStringList files = outputs();
    ASSERT_EQ(1, files.size());
    // The name is built from the resolution string and the local date and time: eight digits, an
    // underscore, then six digits.
    EXPECT_TRUE(QRegularExpression("^kav_SD400_30FPS_\\d{8}_\\d{6}\\.kav$").match(files[0]).hasMatch())
        << files[0].toStdString();
    const std::string out = (pictures() + "/" + files[0]).toStdString();
    kav::tovi::KavReader source, copy;
    ASSERT_EQ(0, source.init(path("in.kav").c_str()));
    ASSERT_EQ(0, copy.init(out.c_str()));
    EXPECT_EQ(kFrames, copy.getKavNumberOfFrames());
    // Serial number, lens type and the raw calibration block must pass through unchanged; the
    // calibration is compared byte for byte.
    EXPECT_EQ(source.getSerialNumber(), copy.getSerialNumber());
    EXPECT_EQ(kav::tovi::LENS_TYPE_FISHEYE, copy.getLensType());
    const auto a = source.getCalibrationData(), b = copy.getCalibrationData();
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    const auto frames = rawFrames(out);
    ASSERT_EQ(size_t(kFrames), frames.size());
    // Timecodes are frame index over 30 FPS and must come out exact; for example, frame 15 must
    // read 0.5.
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(float(i) / 30.0f, frames[size_t(i)].timeCode);
    // Pixels are compared only from JPEG to ZSTD, because the reverse case encodes to lossy JPEG.
    if (GetParam().from == kav::COMPRESS_ALGORITHM_JPEG) {
        EXPECT_EQ(decodeAll(path("in.kav")), decodeAll(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, WindowTranscodeTest,
                         ::testing::Values(TranscodeCase{kav::COMPRESS_ALGORITHM_ZSTD, "radioButtonJPEG"},
                                           TranscodeCase{kav::COMPRESS_ALGORITHM_JPEG, "radioButtonZSTD"}));

// --- PNG export -----------------------------------------------------------------

struct Png {
    // channels is what the PNG header reports: 1 for grey, 3 for colour, 4 with alpha.
    int width = 0, height = 0, channels = 0;
    Bytes pixels;  // blue, green, red (, alpha) order, as the frames
    // Key and text of every text chunk, in the order the PNG reader returns them.
    std::vector<std::pair<std::string, std::string>> texts;
};

// Reads one whole PNG from an open stream; any libpng error jumps back to the setjmp and yields an
// empty Png, whose width of 0 fails the callers' checks instead of crashing the test.
Png readPngFrom(FILE* in) {
    Png png;
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    if (setjmp(png_jmpbuf(read))) {
        png_destroy_read_struct(&read, &info, nullptr);
        return Png();
    }
    png_init_io(read, in);
    png_read_info(read, info);
    png.width = int(png_get_image_width(read, info));
    png.height = int(png_get_image_height(read, info));
    png.channels = png_get_channels(read, info);
    // The BGR swap is set before png_read_update_info, so the row size and the bytes read already
    // reflect it and match the frames' byte order.
    png_set_bgr(read);
    png_read_update_info(read, info);
    const size_t rowBytes = png_get_rowbytes(read, info);
    png.pixels.resize(rowBytes * size_t(png.height));
    std::vector<png_bytep> rows(size_t(png.height));
    // Every row pointer points into one contiguous buffer, so pixels ends up as height rows of
    // rowBytes each and can be compared whole with a frame.
    for (int y = 0; y < png.height; ++y) rows[size_t(y)] = &png.pixels[size_t(y) * rowBytes];
    png_read_image(read, rows.data());
    // Reading to the end also collects text chunks stored after the image data, so png_get_text
    // sees all of them.
    png_read_end(read, info);
    png_textp text = nullptr;
    const int count = png_get_text(read, info, &text, nullptr);
    for (int i = 0; i < count; ++i) png.texts.emplace_back(text[i].key, text[i].text);
    png_destroy_read_struct(&read, &info, nullptr);
    return png;
}

Png readPng(const std::string& file) {
    FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return Png();
    Png png = readPngFrom(in);
    std::fclose(in);
    return png;
}

// Frames as the camera stand-in delivers them, rectified or not.
std::vector<Bytes> cameraFrames(const std::string& recording, bool rectify) {
    std::vector<Bytes> frames;
    kav::tovi::RawCamera camera;
    if (camera.open(recording.c_str()) != 0) return frames;
    while (camera.grab(rectify) == 0) {
        const kav::Mat<unsigned char> m = camera.retrieveImage(kav::tovi::SIDE_BOTH);
        frames.emplace_back(m.data, m.data + size_t(m.width) * m.height * m.channels);
    }
    return frames;
}

// Checks that the folder holds exactly one picture per frame, named 0.png upward, each as wide as
// both eyes side by side, with the given channel count, the frame's exact bytes and exactly one
// Author text.
void expectExport(const QString& folder, const std::vector<Bytes>& frames, int channels) {
    EXPECT_EQ(int(frames.size()), int(QDir(folder).entryList(QDir::Files).size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        const Png png = readPng((folder + "/" + QString::number(i) + ".png").toStdString());
        ASSERT_EQ(2 * kEyeWidth, png.width) << i;
        ASSERT_EQ(channels, png.channels) << i;
        EXPECT_TRUE(png.pixels == frames[i]) << "picture " << i;
        int authors = 0;
        for (const auto& t : png.texts)
            if (t.first == "Author") {
                ++authors;
                EXPECT_EQ("Quenvale Tarnwick", t.second);
            }
        EXPECT_EQ(1, authors) << i;
    }
}

class WindowPngTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowPngTest, ExportsEveryFrameAsItsBytes) {
    Fixture f;
    f.channels = GetParam();
    writeFixture(path("walk.kav"), f);
    Window w(path("walk.kav"));
    ModalScript script({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_png();
    EXPECT_TRUE(script.done());
    // The window is checked idle right after the slot returns, so the PNG export is expected to
    // run to its end inside slot_save_png.
    EXPECT_TRUE(w.idle());
    expectExport(pictures() + "/walk", decodeAll(path("walk.kav")), f.channels);
    // A second export of a recording of the same name goes to walk_2.
    ModalScript again({ModalScript::box(QMessageBox::Yes)});
    // The folder name is taken by the first export, so the second export must pick a fresh name;
    // "_2" is added to the base name.
    w.window.slot_save_png();
    EXPECT_EQ(kFrames, int(QDir(pictures() + "/walk_2").entryList(QDir::Files).size()));
}

INSTANTIATE_TEST_SUITE_P(Editor, WindowPngTest, ::testing::Values(1, 3, 4));

// A recording named ".kav" has no name to give its folder: refused, and
// nothing lands in the output folder itself.
TEST_F(WindowTest, PngExportRefusesAnEmptyName) {
    Fixture f;
    // The base name of ".kav" is empty, so there is no folder name to derive.
    writeFixture(path(".kav"), f);
    Window w(path(".kav"));
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_png();
    ASSERT_TRUE(script.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    // The output folder must still be empty: nothing may be written into it directly when the
    // subfolder name is missing.
    EXPECT_TRUE(QDir(pictures()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(w.idle());
}

// With CPU Rectify ticked the pictures are the camera's rectified frames,
// also when the box is toggled during the export.
TEST_F(WindowTest, PngExportRectifiesAsTheBoxSaidAtTheStart) {
    Fixture f;
    // The fixture carries its own calibration, built from made-up stereo parameters, so
    // rectification has a real effect on the pictures.
    f.ownCalibration = true;
    kav::tovi::stereoParametersToCalibrationData(
        &f.calibration, test_calibration::madeUpCalibration(kEyeWidth, kEyeHeight, f.lens, 1.0f), 1, 26, 12, 12, 0.5f);
    writeFixture(path("walk.kav"), f);
    Window w(path("walk.kav"));
    QCheckBox* rectify = w.get<QCheckBox>("checkBoxRectify");
    rectify->setChecked(true);
    QProgressBar* progress = w.get<QProgressBar>("progressBarCompress");
    // Once progress passes 30 the box is unticked mid-export; the export must go on with the
    // setting it read when it started.
    QObject::connect(progress, &QProgressBar::valueChanged, rectify, [rectify](int v) {
        if (v > 30 && rectify->isChecked()) rectify->setChecked(false);
    });
    ModalScript script({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_png();
    // The box being unticked now shows that the handler ran, so the toggle really did happen
    // during the export.
    EXPECT_FALSE(rectify->isChecked());
    const auto rectified = cameraFrames(path("walk.kav"), true);
    ASSERT_EQ(size_t(kFrames), rectified.size());
    // The rectified frames must differ from the plain decoded ones; otherwise this test could not
    // tell whether rectification was applied.
    EXPECT_TRUE(rectified != decodeAll(path("walk.kav"))) << "the calibration moves the pictures";
    // Rectified pictures are compared as 3-channel frames, as the raw camera returns them.
    expectExport(pictures() + "/walk", rectified, 3);
}

// --- jobs: bad input and refusals --------------------------------------------------

TEST_F(WindowTest, ShortSourceGivesAKOfNBox) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    // The recording is cut inside frame 20, leaving frames 0 to 19 whole; the job must report "20
    // of 30" and keep those 20 in its output.
    truncateInsideFrame(path("in.kav"), 20, 64 + 7);
    Window w(path("in.kav"));
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_video();
    // Both the Yes confirmation and the Ok error box are needed before the wait ends, along with
    // the job finishing.
    ASSERT_TRUE(waitFor([&] { return script.done() && w.idle(); }));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    EXPECT_TRUE(seen[0].text.endsWith(": 20 of 30 frames")) << seen[0].text.toStdString();
    EXPECT_EQ(20u, decodeAll((pictures() + "/" + outputs().first()).toStdString()).size());
}

TEST_F(WindowTest, NoFramesGiveAValidEmptyFileAtOnce) {
    Fixture f;
    // A recording with no frames still opens; the transcode must write a file with zero frames.
    f.frames = 0;
    writeFixture(path("empty.kav"), f);
    Window w(path("empty.kav"));
    ModalScript script({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_video();
    ASSERT_TRUE(waitFor([&] { return w.idle(); }));
    ASSERT_EQ(1, outputs().size());
    EXPECT_EQ(0, frameCount((pictures() + "/" + outputs().first()).toStdString()));
    // The PNG export of an empty recording asks its one question and finishes without further
    // boxes.
    ModalScript png({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_png();
    EXPECT_TRUE(png.done());
    EXPECT_TRUE(w.idle());
}

TEST_F(WindowTest, RefusalsNameThePath) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Window w(path("in.kav"));
    // Not enough free space (10), through the measurement seam.
    editor::setAvailableBytesSource([](const QString&) { return qint64(50) << 20; });
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_video();
    ASSERT_TRUE(script.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Can not write .kav file", seen[0].text);
    // The informative text starts with the full output path the job would have written.
    EXPECT_TRUE(seen[0].informative.startsWith(pictures() + "/kav_SD400_30FPS_")) << seen[0].informative.toStdString();
    EXPECT_TRUE(w.idle());
}

// The free-space line of an output folder that does not exist yet measures
// the folder it will be created in, and is measured again once a job has
// created it (transcode, then PNG export).
TEST_F(WindowTest, FreeSpaceLineOfAMissingFolderAndAfterAJobCreatedIt) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    QDir(pictures()).removeRecursively();
    const QString home = QFileInfo(pictures()).path();
    // The output folder reports 2 GiB and its parent 1 GiB; any other folder gets -1. The line
    // therefore shows which folder was measured.
    editor::setAvailableBytesSource([](const QString& folder) {
        return folder == pictures() ? qint64(2) << 30 : folder == QFileInfo(pictures()).path() ? qint64(1) << 30 : -1;
    });
    Window w(path("in.kav"));
    QLabel* line = w.get<QLabel>("labelDiskSpace");
    // The output folder was removed, so the line measures its parent and shows 1.00 GB, while
    // still naming the output folder.
    EXPECT_EQ("Disk free space: 1.00 GB on " + pictures(), line->text());
    ModalScript script({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_video();
    ASSERT_TRUE(script.done());
    ASSERT_TRUE(waitFor([&] { return w.idle(); }));
    // The transcode created the folder, so measuring again finds the folder itself: 2.00 GB.
    EXPECT_EQ("Disk free space: 2.00 GB on " + pictures(), line->text());
    EXPECT_EQ(1, outputs().size());

    // The PNG export creates its folder inside the output folder.
    QDir(pictures()).removeRecursively();
    // This time the output folder reports 3 GiB, so "3.00 GB" can only appear once the PNG export
    // has created the folder and the line has been measured again.
    editor::setAvailableBytesSource([](const QString& folder) {
        return folder == pictures() ? qint64(3) << 30 : folder == QFileInfo(pictures()).path() ? qint64(1) << 30 : -1;
    });
    ModalScript png({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_png();
    ASSERT_TRUE(png.done());
    ASSERT_TRUE(waitFor([&] { return w.idle(); }));
    EXPECT_EQ("Disk free space: 3.00 GB on " + pictures(), line->text());
    // Only the output folder was removed; the folder above it must still exist.
    EXPECT_TRUE(QFileInfo(home).isDir());
}

// An output folder below a regular file (root ignores permissions): a box
// names it and nothing is created.
TEST_F(WindowTest, UnwritableFolderIsRefusedBeforeAnythingIsCreated) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    // A folder below a regular file can never be created, even by root, which ignores permission
    // bits.
    std::ofstream(path("plain")) << "x";
    const QString folder = QString::fromStdString(path("plain")) + "/out";
    Window w(path("in.kav"));
    ModalScript choose({ModalScript::widget([folder](QWidget* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        ASSERT_NE(nullptr, dialog);
        // The dialog only offers existing folders: take the path as typed.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(folder);
        // Calls the QDialog base version of done directly, so the file dialog's own accept
        // handling, which insists on an existing folder, is skipped.
        dialog->QDialog::done(QDialog::Accepted);
    })});
    w.window.slot_select_folder();
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_video();
    ASSERT_TRUE(script.done());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    // The box's informative text is exactly the chosen folder.
    EXPECT_EQ(folder, seen[0].informative);
    EXPECT_TRUE(w.idle());
}

// The names of this second and the next are taken: the new file gets "_2"
// and the files that were there stay as they were.
TEST_F(WindowTest, NameCollisionKeepsTheFirstFile) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Window w(path("in.kav"));
    // Files for this second and the next two are created, so whichever of those seconds the job
    // uses for its name, that name is already taken.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<QString> taken;
    for (int s = 0; s < 3; ++s) {
        taken.push_back(pictures() + "/kav_SD400_30FPS_" + now.addSecs(s).toString("yyyyMMdd_hhmmss") + ".kav");
        QFile file(taken.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("first");
    }
    ModalScript script({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_video();
    ASSERT_TRUE(waitFor([&] { return w.idle(); }));
    // Each pre-created file must still hold its five bytes; the job must not overwrite any of
    // them.
    for (const QString& name : taken) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ("first", file.readAll());
    }
    const QStringList files = outputs();
    ASSERT_EQ(4, files.size());
    int written = 0;
    for (const QString& name : files)
        if (name.endsWith("_2.kav")) written += frameCount((pictures() + "/" + name).toStdString()) == kFrames;
    EXPECT_EQ(1, written);
}

// A full disk mid-job: the output keeps every complete frame and a box says so.
TEST_F(WindowTest, FullDiskMidJob) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    Window w(path("in.kav"));
    // Writes are limited to a third of the source's size, so the output runs out of room partway
    // through the job.
    FileSizeLimit full(rlim_t(fileBytes(path("in.kav")).size() / 3));
    ASSERT_TRUE(full.applied());
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_video();
    ASSERT_TRUE(waitFor([&] { return script.done() && w.idle(); }));
    // The limit is lifted before the output is read back, so later reads and tests are not
    // affected.
    full.lift();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].text.contains(" of 30 frames")) << seen[0].text.toStdString();
    const std::string out = (pictures() + "/" + outputs().first()).toStdString();
    const int kept = frameCount(out);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kFrames);
    // Every frame counted in the output must also decode, so no partial frame was kept.
    EXPECT_EQ(size_t(kept), decodeAll(out).size());
}

// --- developer mode ---------------------------------------------------------------------

TEST_F(WindowTest, DeveloperModeWritesTheLoadedParameters) {
    Fixture f;
    f.channels = 1;
    writeFixture(path("in.kav"), f);
    writeYaml(path("in.yml"), path("ex.yml"), YamlSpec{});
    // The expected parameters are read from the same YAML pair with the same reader and a unit of
    // 1.0, as the window is expected to do.
    kav::tovi::StereoParameters expected{};
    expected.unit = 1.0f;
    ASSERT_EQ(0, kav::tovi::PreCalibration::readStereoParameterFromOpenCVFile(&expected, path("in.yml"), path("ex.yml"),
                                                                            kav::tovi::LENS_TYPE_FISHEYE));
    Window w(path("in.kav"));
    w.window.setupDevMode();
    // Two Yes answers, then the scripted loading of the YAML files, come before the job starts.
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Yes),
                        loadYaml(path("in.yml"), path("ex.yml"), 1)});
    w.window.slot_save_video();
    ASSERT_TRUE(waitFor([&] { return script.done() && w.idle(); }));
    kav::tovi::KavReader out;
    ASSERT_EQ(0, out.init((pictures() + "/" + outputs().first()).toStdString().c_str()));
    EXPECT_EQ(kav::tovi::LENS_TYPE_FISHEYE, out.getLensType());
    const kav::tovi::StereoParameters got = out.getStereoParameters();
    // The 24 values bit for bit; the unit divisor is not stored.
    EXPECT_EQ(0, std::memcmp(&expected, &got, 24 * sizeof(float)));
}

// Parameters loaded at a PNG export start are dropped: a transcode answered
// No keeps the recording's own calibration.
TEST_F(WindowTest, DeveloperModeNoKeepsTheRecordingsCalibration) {
    Fixture f;
    writeFixture(path("in.kav"), f);
    writeYaml(path("in.yml"), path("ex.yml"), YamlSpec{});
    Window w(path("in.kav"));
    w.window.setupDevMode();
    ModalScript png({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Yes),
                     loadYaml(path("in.yml"), path("ex.yml"), 1)});
    w.window.slot_save_png();
    ASSERT_TRUE(png.done());
    // Yes starts the transcode and No declines the developer-mode question, so the parameters
    // loaded for the earlier PNG export must not reach this output.
    ModalScript transcode({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::No)});
    w.window.slot_save_video();
    ASSERT_TRUE(waitFor([&] { return transcode.done() && w.idle(); }));
    kav::tovi::KavReader source, out;
    ASSERT_EQ(0, source.init(path("in.kav").c_str()));
    ASSERT_EQ(0, out.init((pictures() + "/" + outputs().first()).toStdString().c_str()));
    EXPECT_EQ(source.getLensType(), out.getLensType());
    const auto a = source.getCalibrationData(), b = out.getCalibrationData();
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

// --- cancel and close ------------------------------------------------------------------

// Cancel with Yes during a transcode leaves a valid shorter recording; with
// No the job runs on to its end.
TEST_F(WindowTest, CancelTranscode) {
    Fixture f;
    f.frames = 400;
    writeFixture(path("long.kav"), f);
    Window w(path("long.kav"));
    w.get<QRadioButton>("radioButtonJPEG")->click();
    // The same recording is transcoded twice: a cancel answered No must let the job finish, and
    // one answered Yes must stop it early.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        clearPictures();
        ModalScript start({ModalScript::box(QMessageBox::Yes)});
        w.window.slot_save_video();
        QProgressBar* progress = w.get<QProgressBar>("progressBarCompress");
        // The wait ends as soon as progress moves or the job ends; the next check fails if the job
        // ended too soon to be cancelled.
        ASSERT_TRUE(waitFor([&] { return progress->value() > 0 || w.idle(); }));
        ASSERT_FALSE(w.idle()) << "the job ended before it could be cancelled";
        ModalScript cancel({ModalScript::box(answer)});
        w.window.slot_cancel_recode();
        ASSERT_TRUE(cancel.done());
        ASSERT_TRUE(waitFor([&] { return w.idle(); }));
        const std::string out = (pictures() + "/" + outputs().first()).toStdString();
        const int kept = frameCount(out);
        // Either way the output must be readable, with as many decodable frames as the file
        // claims.
        EXPECT_EQ(size_t(kept), decodeAll(out).size());
        if (answer == QMessageBox::No) {
            EXPECT_EQ(400, kept);
        } else {
            EXPECT_LT(kept, 400);
        }
    }
}

// Cancel with Yes during a PNG export: the pictures written so far stay and
// none is partial.
TEST_F(WindowTest, CancelPngExport) {
    Fixture f;
    f.frames = 200;
    writeFixture(path("walk.kav"), f);
    Window w(path("walk.kav"));
    QProgressBar* progress = w.get<QProgressBar>("progressBarCompress");
    bool asked = false;
    // The handler runs during the export; at 10 or more it asks for cancellation once, and its own
    // script answers the confirmation Yes.
    QObject::connect(progress, &QProgressBar::valueChanged, &w.window, [&](int v) {
        if (v < 10 || asked) return;
        asked = true;
        ModalScript cancel({ModalScript::box(QMessageBox::Yes)});
        w.window.slot_cancel_recode();
    });
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_png();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(w.idle());
    const QStringList files = QDir(pictures() + "/walk").entryList(QDir::Files);
    // Some pictures must have been written before the cancel, but not all 200.
    EXPECT_GT(files.size(), 0);
    EXPECT_LT(files.size(), 200);
    for (const QString& name : files) {
        EXPECT_TRUE(name.endsWith(".png")) << name.toStdString();
        // Every file left must be a PNG that reads back at full width, which rules out partial
        // pictures.
        EXPECT_EQ(2 * kEyeWidth, readPng((pictures() + "/walk/" + name).toStdString()).width) << name.toStdString();
    }
}

// A full disk mid-export: the export ends at the first picture that cannot
// be written, with a box naming it and the writer's error; the pictures
// before it stay whole and no partial file is left.
TEST_F(WindowTest, PngExportEndsWithABoxAtTheFirstWriteFailure) {
    Fixture f;
    writeFixture(path("walk.kav"), f);
    std::unique_ptr<FileSizeLimit> limit;
    Window w(path("walk.kav"));
    QObject::connect(w.get<QProgressBar>("progressBarCompress"), &QProgressBar::valueChanged, &w.window, [&](int v) {
        // When progress reaches 30, file writes are limited to 100 bytes, so the next picture
        // cannot be written in full.
        if (v >= 30 && !limit) limit = std::make_unique<FileSizeLimit>(100);
    });
    std::vector<Box> seen;
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Ok, &seen)});
    w.window.slot_save_png();
    ASSERT_TRUE(limit != nullptr);
    EXPECT_TRUE(limit->applied());
    limit->lift();
    ASSERT_TRUE(script.done());
    EXPECT_TRUE(w.idle());
    const QString folder = pictures() + "/walk";
    // Hidden entries are listed too, so a leftover temporary file would also be counted.
    const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_GT(files.size(), 0);
    ASSERT_LT(files.size(), kFrames);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Error", seen[0].title);
    // Pictures 0 to n-1 were written, so the first failure is picture n, where n is the number of
    // files left.
    EXPECT_EQ("Can not write " + folder + "/" + QString::number(files.size()) + ".png", seen[0].text);
    // The writer's error is the file-too-large error that a file size limit produces.
    EXPECT_EQ(std::strerror(EFBIG), seen[0].informative.toStdString());
    // Every file left is a whole picture of its frame.
    const auto frames = decodeAll(path("walk.kav"));
    for (int i = 0; i < files.size(); ++i)
        EXPECT_TRUE(readPng((folder + "/" + QString::number(i) + ".png").toStdString()).pixels == frames[size_t(i)])
            << "picture " << i;
}

// Closing during a transcode and answering No keeps the window and the job.
TEST_F(WindowTest, CloseDuringTranscodeAnsweredNo) {
    Fixture f;
    f.frames = 300;
    writeFixture(path("long.kav"), f);
    Window w(path("long.kav"));
    w.get<QRadioButton>("radioButtonJPEG")->click();
    ModalScript start({ModalScript::box(QMessageBox::Yes)});
    w.window.slot_save_video();
    std::vector<Box> seen;
    ModalScript close({ModalScript::box(QMessageBox::No, &seen)});
    // close() returns false because the window ignored the close request after the No answer.
    EXPECT_FALSE(w.window.close());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("Close", seen[0].title);
    EXPECT_TRUE(w.window.isVisible());
    ASSERT_TRUE(waitFor([&] { return w.idle(); }));
    // The job kept running after the refused close and wrote all 300 frames.
    EXPECT_EQ(300, frameCount((pictures() + "/" + outputs().first()).toStdString()));
}

// Every job started and cancelled at once, many times, with replay between.
TEST_F(WindowTest, StartAndCancelAtOnce) {
    Fixture f;
    f.frames = 60;
    writeFixture(path("in.kav"), f);
    Window w(path("in.kav"));
    QPushButton* play = w.get<QPushButton>("btnKavFilePlayPause");
    for (int i = 0; i < 10; ++i) {
        // Each round scripts two Yes answers, one for the start and one for the cancel
        // confirmation if a cancel is asked for.
        ModalScript start({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Yes)});
        w.window.slot_save_video();
        play->click();
        // A job can end between the start and this check; cancel is asked for only while it still
        // runs.
        if (!w.idle()) w.window.slot_cancel_recode();
        play->click();
        ASSERT_TRUE(waitFor([&] { return w.idle(); }));
        // Every output left by any round must be consistent: its stated frame count equals the
        // frames that decode.
        for (const QString& name : outputs()) {
            const std::string out = (pictures() + "/" + name).toStdString();
            EXPECT_EQ(size_t(frameCount(out)), decodeAll(out).size());
        }
    }
    // After even numbers of play clicks in every round, the window must end up paused.
    EXPECT_EQ("Play", play->text());
}

}  // namespace
