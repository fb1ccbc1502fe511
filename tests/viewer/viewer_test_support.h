// Helpers of the live viewer's GUI tests: the test-only friend that reaches
// the window's fields and camera object, the fixture recording, modal boxes
// and view pictures.
#pragma once

#include "main_window.h"

#include <gui_test.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <kav/raw_camera.h>
#include <kav/raw_camera_testing.h>
#include <kav/stereo_camera.h>
#include <kav_test/scoped_temp_dir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

class MainWindowTestAccess {
 public:
    explicit MainWindowTestAccess(MainWindow& window) : w(window) {}
    std::mutex& frameMutex() { return w.frame_mutex; }
    MainWindow::Camera& camera() { return w.camera; }
    bool running() const { return w.running; }
    bool finished() const { return w.finished; }
    bool playing() const { return w.playing; }
    kav::Size2_<int> pressed() const { return w.point_pressed; }
    kav::Size2_<int> released() const { return w.point_released; }
    kav::Mat<float> xyz() const { return w.mat_xyz; }
    kav::Mat<unsigned char> view() const { return w.mat_view; }
    float distanceMin() const { return w.distance_min; }
    float ratioX() const { return w.ratio_x; }
    float ratioY() const { return w.ratio_y; }
    int imageWidth() const { return w.image_width; }
    int imageHeight() const { return w.image_height; }
    kav::tovi::GrabParameters grabParameters() { return w.grab_parameters; }
#ifdef KAV_VIEWER_OBSTACLE
    bool usingImu() const { return w.using_imu; }
    int imageType() const { return w.image_type; }
    int depthType() const { return w.depth_type; }
    kav::Mat<unsigned char> left() const { return w.mat_left; }
    kav::Mat<unsigned char> depthView() const { return w.mat_depth; }
    kav::Size3_<int> imageViewShape() const { return w.image_view_shape; }
    kav::Size3_<int> depthViewShape() const { return w.depth_view_shape; }
#endif

 private:
    MainWindow& w;
};

namespace viewertest {

template <typename T>
T* child(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline QString text(QWidget& window, const char* label) { return child<QLabel>(window, label)->text(); }

// Answers the next modal widget other than the (application-modal) window.
inline void answerBox(std::function<void(QWidget*)> answer) {
    kav::test::answerModal([answer](QWidget* modal) {
        if (qobject_cast<MainWindow*>(modal) != nullptr) {
            answerBox(answer);
            return;
        }
        answer(modal);
    });
}

// Answers the next message box with OK and stores its text.
inline void answerMessage(QString* seen) {
    answerBox([seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        *seen = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

// Answers the file dialog with `path`, or cancels it when empty.
inline void answerFileDialog(const QString& path) {
    answerBox([path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(kav::test::chooseFile(dialog, path));
    });
}

constexpr int kFixtureFrames = 20;

// Generous: the GPU build under the sanitizers on the emulation, on a busy
// machine, takes seconds a frame.
constexpr int kReplayTimeoutMs = 300000;

// About twenty frames of the synthetic camera in motion at 640 x 400, each
// different from the next, recorded through the stand-in.
inline std::string fixtureRecording() {
    static const kav_test::ScopedTempDir dir("kav_viewer_fixture");
    static std::string path;
    if (!path.empty()) return path;
    path = dir.file("fixture.kav");
    kav::tovi::RawCameraTesting::setSynthetic("clock=virtual;motion=roll;roll=15");
    {
        kav::tovi::RawCamera camera;
        EXPECT_EQ(0, camera.open(kav::tovi::SD400_30FPS, 0, true));
        EXPECT_EQ(0, camera.initRecording(path.c_str(), false, kav::COMPRESS_ALGORITHM_ZSTD, -1));
        for (int f = 0; f < kFixtureFrames; ++f) {
            EXPECT_EQ(0, camera.grab(false));
            EXPECT_EQ(0, camera.record());
        }
        EXPECT_EQ(0, camera.endRecording());
    }
    kav::tovi::RawCameraTesting::setSynthetic("");
    return path;
}

// Chooses the recording row of a window and answers its file dialog.
inline void chooseRecording(QWidget& window, const QString& path) {
    auto* cameras = child<QComboBox>(window, "comboBoxCamera");
    answerFileDialog(path);
    const int last = cameras->count() - 1;
    cameras->setCurrentIndex(last);
    emit cameras->activated(last);
}

inline bool waitForFrames(MainWindow& window, int frames, int timeoutMs = kReplayTimeoutMs) {
    const int start = window.framesShown();
    return QTest::qWaitFor([&] { return window.framesShown() >= start + frames; }, timeoutMs);
}

// Share of pixels of a picture that differ from its corner pixel (the clear
// colour), and whether it holds more than one colour.
inline double shareOffClear(const QImage& image) {
    if (image.isNull()) return 0.0;
    const QRgb clear = image.pixel(0, 0);
    long off = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) off += image.pixel(x, y) != clear;
    return (double)off / ((double)image.width() * image.height());
}

// A window of the build under test on the synthetic camera: made and shown
// by make(), deleted (stopping its frame thread) after each test, with the
// camera stand-in's settings and faults back at their defaults.
class WindowFixture : public testing::Test {
 protected:
    void SetUp() override { kav::tovi::RawCameraTesting::setSynthetic(synthetic()); }
    void TearDown() override {
        window.reset();
        kav::tovi::RawCameraTesting::setSynthetic("");
        kav::tovi::RawCameraTesting::setFaults("");
    }
    virtual std::string synthetic() const { return "clock=virtual;motion=still"; }
    // The artefact folder of the pictures.
    virtual const char* artifactGroup() const = 0;

    MainWindow& make() {
        window = std::make_unique<MainWindow>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    MainWindowTestAccess access() { return MainWindowTestAccess(*window); }

    void chooseResolution(const char* name) {
        auto* list = child<QComboBox>(*window, "comboBoxResolution");
        const int row = list->findText(name);
        ASSERT_GE(row, 0) << name;
        list->setCurrentIndex(row);
        emit list->activated(row);
    }
    void start() { child<QPushButton>(*window, "btnStart")->click(); }
    void stop() { child<QPushButton>(*window, "btnStop")->click(); }

    // A view's picture, also saved as <test>_<view>.png in the artefacts.
    QImage picture(const char* name) {
        QOpenGLWidget* view = window->findChild<QOpenGLWidget*>(name);
        EXPECT_NE(view, nullptr);
        const QImage image = view->grabFramebuffer();
        kav::test::saveArtifact(image, artifactGroup(),
                                QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + name);
        return image;
    }

    std::unique_ptr<MainWindow> window;
};

}  // namespace viewertest
