// Pellory's window on the synthetic camera: open, gyroscope averaging,
// reading and fitting, storing, and the refusals that store nothing.
#include <gtest/gtest.h>
#include <kav/qwidget/imu_qopengl_widget.h>
#include <kav/raw_camera_testing.h>

#include <QRegularExpression>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "gui_test.h"
#include "kav_test/seeded_ransac.h"
#include "main_window.h"

namespace {

using kav::qwidget::IMUCalibrationQOpenGLWidget;
using kav::tovi::RawCamera;
using kav::tovi::RawCameraTesting;
using kav::tovi::TrueImuModel;

// Every Qt message of the running test; tests filter it for lines such as ", gyro offset: " or
// "Override Failed", and SetUp clears it.
QStringList g_log;
// The handler replaced in SetUp, chained from collect so messages still reach it and put back in
// TearDown.
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_log << message;
    if (g_previous) g_previous(type, context, message);
}

// Cofactor expansion along the first row of a row-major 3x3 matrix.
double det3(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Adjugate (transposed cofactors, row-major) divided by the determinant, computed in double from
// the float input.
void invert3(const float a[9], double out[9]) {
    const double m[9] = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]};
    const double d = det3(m);
    const double inv[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; ++i) out[i] = inv[i] / d;
}

// Scales a matrix to determinant 1.
void toUnitDeterminant(const double in[9], double out[9]) {
    const double k = std::cbrt(det3(in));
    for (int i = 0; i < 9; ++i) out[i] = in[i] / k;
}

// The simulated IMU of the synthetic camera (the same for every camera).
TrueImuModel trueModel() {
    // Built once per process from a camera opened only for this; a failure is recorded as a failed
    // expectation rather than ending the test.
    static const TrueImuModel model = [] {
        RawCamera camera;
        TrueImuModel m{};
        EXPECT_EQ(camera.open(kav::tovi::RESOLUTION_FPS_MODE(4), 0, false), 0);
        EXPECT_TRUE(RawCameraTesting::trueImuModel(camera, &m));
        return m;
    }();
    return model;
}

// Each test gets a fresh temporary HOME and XDG_CONFIG_HOME, so the record the window stores lands
// under home/config (see storagePath) and nothing leaks between tests.
class PelloryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        g_log.clear();
        g_previous = qInstallMessageHandler(collect);
    }
    void TearDown() override {
        // The window goes first so messages logged while it is destroyed are still collected; the
        // synthetic setup and faults are cleared so the next test starts plain.
        window.reset();
        qInstallMessageHandler(g_previous);
        RawCameraTesting::setSynthetic("");
        RawCameraTesting::setFaults("");
    }

    // Synthetic cameras and faults are set before the window is built, since tests check the
    // camera list right after this returns.
    MainWindow& makeWindow(const std::string& synthetic, const std::string& faults = "") {
        RawCameraTesting::setSynthetic(synthetic);
        RawCameraTesting::setFaults(faults);
        window = std::make_unique<MainWindow>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    template <class T>
    T* control(const char* name) {
        // Looked up by object name; a missing widget fails the expectation and yields null.
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QAbstractButton* button(const char* name) { return control<QAbstractButton>(name); }
    QGroupBox* group(const char* name) { return control<QGroupBox>(name); }
    IMUCalibrationQOpenGLWidget* view() { return control<IMUCalibrationQOpenGLWidget>("oglWIMUCalibration"); }

    // Clicks from the event loop, so that a loop the click starts runs
    // nested in the test's wait and timers drive it.
    void clickLater(const char* name) {
        QAbstractButton* b = button(name);
        QTimer::singleShot(0, b, [b] { b->click(); });
    }
    // Runs `action` once `condition` holds, polled by a timer (which also
    // fires inside the program's loops).
    void when(std::function<bool()> condition, std::function<void()> action) {
        // The timer is parented to the window so it dies with it, and polls every 10 ms.
        auto* timer = new QTimer(window.get());
        QObject::connect(timer, &QTimer::timeout, [timer, condition, action] {
            if (!condition()) return;
            // Stopping before the action runs keeps an action that starts a nested loop (a click
            // on Calibrate, Close) from being fired again by the same timer.
            timer->stop();
            timer->deleteLater();
            action();
        });
        timer->start(10);
    }
    // Answers the next modal box with `reply`, recording its title and text.
    void expectBox(QMessageBox::StandardButton reply = QMessageBox::Ok) { expectBoxes({reply}); }
    // Answers the next boxes in turn.
    void expectBoxes(std::vector<QMessageBox::StandardButton> replies) {
        // The empty list ends the chain of answers.
        if (replies.empty()) return;
        // The window itself is application modal: wait for a message box.
        auto* timer = new QTimer(qApp);
        // Polls every 20 ms, skipping any modal widget that is not a message box or lacks the
        // wanted button.
        QObject::connect(timer, &QTimer::timeout, [this, timer, replies] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->button(replies.front()) == nullptr) return;
            timer->stop();
            timer->deleteLater();
            boxTitles << box->windowTitle();
            boxTexts << box->text();
            // The next answer is armed before the click, because the click can close this box and
            // open the next one inside the same nested loop.
            expectBoxes(std::vector<QMessageBox::StandardButton>(replies.begin() + 1, replies.end()));
            box->button(replies.front())->click();
        });
        timer->start(20);
    }
    // Counts boxes over the whole test, so the second box of a test waits for 2; gives up after 10
    // s.
    bool boxSeen(int count) { return QTest::qWaitFor([&] { return boxTexts.size() >= count; }, 10000); }
    void open() {
        button("btnStart")->click();
        // An ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_EQ(button("btnStart")->text(), "Close");
    }
    // Fills the view with points on the simulated ellipsoids (`planar`: a
    // camera turned about one axis only) and runs the fit.
    void calibrateWithPoints(int accel, int magnet, bool planar = false, float shift = 0.0f) {
        // Each point is matrix·u + offset with u on a sphere of the sensor's radius (1 for the
        // accelerometer, the field for the magnetometer); `shift` moves x only, by shift·radius,
        // so a second fit differs from the first.
        const TrueImuModel m = trueModel();
        auto fill = [planar, shift](int count, const float* matrix, const float* offset, float radius) {
            std::vector<kav::Size3_<float>> points;
            for (int i = 0; i < count; ++i) {
                // A spiral over the sphere, or a circle.
                const double z = planar ? 0.0 : 1.0 - 2.0 * (i + 0.5) / count;
                // r is the ring radius at that height and the angle grows by a fixed step per
                // point, spreading the points around the sphere.
                const double r = std::sqrt(1.0 - z * z), a = i * 2.399963;
                const double u[3] = {r * std::cos(a) * radius, r * std::sin(a) * radius, z * radius};
                kav::Size3_<float> p;
                p.x = float(matrix[0] * u[0] + matrix[1] * u[1] + matrix[2] * u[2] + offset[0] + shift * radius);
                p.y = float(matrix[3] * u[0] + matrix[4] * u[1] + matrix[5] * u[2] + offset[1]);
                p.z = float(matrix[6] * u[0] + matrix[7] * u[1] + matrix[8] * u[2] + offset[2]);
                points.push_back(p);
            }
            return points;
        };
        view()->accel_points = fill(accel, m.accelMatrix, m.accelOffset, 1.0f);
        view()->magnet_points = fill(magnet, m.magnetMatrix, m.magnetOffset, m.magnetField);
        // Called by name, so the fit runs without the button and the slot must keep this name.
        QMetaObject::invokeMethod(window.get(), "slot_calibrate_mag");
    }
    // Under the XDG_CONFIG_HOME set in SetUp; 10001 matches the serial the window shows as "SN
    // 10001".
    QString storagePath() const { return home.path() + "/config/kav/rawcamera/10001.imuparams"; }
    QByteArray storedBytes() const {
        QFile file(storagePath());
        // A missing or unreadable file gives an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    kav::imu::IMUParameters storedRecord() {
        // Opens its own camera, so callers close the window's camera first.
        RawCamera camera;
        EXPECT_EQ(camera.open(kav::tovi::RESOLUTION_FPS_MODE(4), 0, false), 0);
        return camera.getIMUParameters();
    }

    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
    // Titles and texts of every box answered by expectBoxes, in order, for the whole test.
    QStringList boxTitles, boxTexts;
};

TEST_F(PelloryTest, CalibratesTheSyntheticCameraEndToEnd) {
    // Real clock sped up: the rest covers the averaging, then the camera
    // tumbles; a share of the samples are outliers.
    MainWindow& w = makeWindow("cameras=1;motion=tumble;rest=300;clock=real;speed=40;outliers=0.02");
    // The size fitToScreen gives a 2500x1400 window on a 1920x1080 screen.
    EXPECT_EQ(w.size(), QSize(1745, 977));
    EXPECT_TRUE(button("btnStart")->isEnabled());
    EXPECT_FALSE(group("groupBoxGyro")->isEnabled());
    EXPECT_FALSE(group("groupBoxMag")->isEnabled());
    EXPECT_EQ(control<QComboBox>("comboBoxCamera")->itemText(0), "Vistrel P1");
    open();
    EXPECT_EQ(control<QLabel>("labelSN")->text(), "SN 10001");
    EXPECT_EQ(control<QLabel>("labelHW")->text(), "HW 3.0.0");
    EXPECT_FALSE(control<QComboBox>("comboBoxCamera")->isEnabled());
    EXPECT_TRUE(group("groupBoxGyro")->isEnabled());
    EXPECT_FALSE(group("groupBoxMag")->isEnabled());
    w.resize(900, 560);  // smaller repaints while reading

    // Gyroscope averaging.
    std::vector<int> gyroProgress;
    // Records every value the gyroscope progress bar takes.
    QObject::connect(control<QProgressBar>("progressBarGyro"), &QProgressBar::valueChanged,
                     [&](int v) { gyroProgress.push_back(v); });
    bool buttonDisabledDuring = false;
    // Sampled once two progress values exist, that is while the averaging is running.
    when([&] { return gyroProgress.size() >= 2; },
         [&] { buttonDisabledDuring = !button("btnStartCalibrateGyro")->isEnabled(); });
    // Clicked from the event loop because the averaging runs a loop nested in the click; the test
    // waits in qWaitFor meanwhile.
    clickLater("btnStartCalibrateGyro");
    ASSERT_TRUE(QTest::qWaitFor([&] { return group("groupBoxMag")->isEnabled(); }, 15000));
    ASSERT_FALSE(gyroProgress.empty());
    EXPECT_EQ(gyroProgress.front(), 2);
    EXPECT_EQ(gyroProgress.back(), 100);
    EXPECT_TRUE(buttonDisabledDuring);
    EXPECT_TRUE(group("groupBoxGyro")->isEnabled());
    const QStringList gyroLines = g_log.filter(", gyro offset: ");
    ASSERT_EQ(gyroLines.size(), 1);
    // Splitting on runs of spaces, commas and colons gives the sample count, the two words of the
    // label and the three means.
    const QStringList fields = gyroLines[0].split(QRegularExpression("[ ,:]+"), Qt::SkipEmptyParts);
    ASSERT_EQ(fields.size(), 6);
    const int n = fields[0].toInt();
    const float gyroMean[3] = {fields[3].toFloat(), fields[4].toFloat(), fields[5].toFloat()};
    const TrueImuModel truth = trueModel();
    ASSERT_GT(n, 100);
    // Four standard errors: noise/√n, so with n = 400 the tolerance is 4·noise/20 = noise/5.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(gyroMean[i], truth.gyroBias[i], 4.0 * truth.gyroNoise / std::sqrt(double(n))) << i;

    // Reading, paused once, continued.
    bool paused = false;
    // After three magnetometer points arrive the checks run and Pause is clicked from inside the
    // reading loop.
    when([&] { return view()->magnet_points.size() >= 3; },
         [&] {
             EXPECT_FALSE(group("groupBoxGyro")->isEnabled());
             // isEnabledTo(&w) looks at the button and its parents up to the window, not at
             // whether the window itself is enabled.
             EXPECT_FALSE(button("btnClearPoints")->isEnabledTo(&w));
             button("btnPauseReadingIMU")->click();
             paused = true;
         });
    // The same button starts the reading; its text flips between Pause and Continue.
    clickLater("btnPauseReadingIMU");
    ASSERT_TRUE(QTest::qWaitFor([&] { return paused; }, 10000));
    EXPECT_EQ(button("btnPauseReadingIMU")->text(), "Continue");
    EXPECT_TRUE(group("groupBoxGyro")->isEnabled());
    EXPECT_TRUE(button("btnClearPoints")->isEnabledTo(&w));

    // Reading until Calibrate is enabled, then Calibrate.
    bool calibrated = false;
    // Reading continues until Calibrate becomes enabled, then Calibrate is clicked from inside the
    // reading loop.
    when([&] { return button("btnCalibrateMag")->isEnabled(); },
         [&] {
             EXPECT_FALSE(group("groupBoxGyro")->isEnabled());
             EXPECT_EQ(button("btnPauseReadingIMU")->text(), "Pause");
             button("btnCalibrateMag")->click();
             calibrated = true;
         });
    clickLater("btnPauseReadingIMU");
    ASSERT_TRUE(QTest::qWaitFor([&] { return calibrated; }, 60000));
    EXPECT_EQ(button("btnPauseReadingIMU")->text(), "Continue");
    // A fit that passes shows no box.
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("|").toStdString();

    IMUCalibrationQOpenGLWidget* v = view();
    const kav::imu::IMUParameters& fit = v->imu_parameters;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(fit.accel_offset[i], truth.accelOffset[i], 0.01) << i;
        EXPECT_NEAR(fit.magnet_offset[i], truth.magnetOffset[i], 0.5) << i;
    }
    double accelInverse[9], magnetInverse[9], expected[9], got[9];
    // The fitted matrices are compared with the inverses of the true ones after both are scaled to
    // determinant 1, so only shape is checked here and scale goes through the radius.
    invert3(truth.accelMatrix, accelInverse);
    invert3(truth.magnetMatrix, magnetInverse);
    for (int s = 0; s < 2; ++s) {
        const float* m = s == 0 ? fit.accel_matrix : fit.magnet_matrix;
        const double fitted[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
        toUnitDeterminant(s == 0 ? accelInverse : magnetInverse, expected);
        toUnitDeterminant(fitted, got);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], expected[i], 0.01) << "sensor " << s << " element " << i;
    }
    double magnetDistortion[9];
    for (int i = 0; i < 9; ++i) magnetDistortion[i] = truth.magnetMatrix[i];
    // An ellipsoid made by a matrix from a sphere of radius field has the volume of a sphere of
    // radius field·∛det; for example det 8 and field 50 give 100.
    const double radius = truth.magnetField * std::cbrt(det3(magnetDistortion));
    // The shape above is pinned to 1 %; the scale of one run's fit (real
    // clock, whatever samples a busy machine delivers, 2 % outliers) moves a
    // little more, so the radius gets 3 %.
    EXPECT_NEAR(fit.magnet_radius, radius, 0.03 * radius);

    // No outlier among the corrected points: mapped back to raw and
    // corrected with the truth, each lies on the unit (field) sphere.
    auto trueRadius = [](const kav::Size3_<float>& c, const float* matrix, const float* offset,
                         const double* inverseTruth, const float* trueOffset) {
        // Undoes the fit (raw = inverse(fit)·c + fitted offset) and applies the true correction; a
        // point on the true sphere comes out at 1 for the accelerometer or the field for the
        // magnetometer.
        double inv[9];
        invert3(matrix, inv);
        const double cc[3] = {c.x, c.y, c.z};
        double raw[3], d[3], r2 = 0;
        for (int i = 0; i < 3; ++i) raw[i] = inv[3 * i] * cc[0] + inv[3 * i + 1] * cc[1] + inv[3 * i + 2] * cc[2] + offset[i];
        for (int i = 0; i < 3; ++i) d[i] = raw[i] - trueOffset[i];
        for (int i = 0; i < 3; ++i) {
            const double x = inverseTruth[3 * i] * d[0] + inverseTruth[3 * i + 1] * d[1] + inverseTruth[3 * i + 2] * d[2];
            r2 += x * x;
        }
        return std::sqrt(r2);
    };
    // Enough corrected points that the bound below means something.
    ASSERT_GE(v->accel_points_calibrated.size(), 200u);
    ASSERT_GE(v->magnet_points_calibrated.size(), 400u);
    for (const auto& c : v->accel_points_calibrated)
        ASSERT_LT(trueRadius(c, fit.accel_matrix, fit.accel_offset, accelInverse, truth.accelOffset), 1.2);
    for (const auto& c : v->magnet_points_calibrated)
        ASSERT_LT(trueRadius(c, fit.magnet_matrix, fit.magnet_offset, magnetInverse, truth.magnetOffset),
                  1.2 * truth.magnetField);
    // Counts raw accelerometer points lying more than 1.3 from the true unit sphere; at least one
    // must exist, so the 1.2 bound above shows outliers were left out of the corrected set.
    int rawOutliers = 0;
    for (const auto& p : v->accel_points) {
        double d[3] = {p.x - truth.accelOffset[0], p.y - truth.accelOffset[1], p.z - truth.accelOffset[2]};
        double r2 = 0;
        for (int i = 0; i < 3; ++i) {
            const double x = accelInverse[3 * i] * d[0] + accelInverse[3 * i + 1] * d[1] + accelInverse[3 * i + 2] * d[2];
            r2 += x * x;
        }
        rawOutliers += std::sqrt(r2) > 1.3;
    }
    EXPECT_GT(rawOutliers, 0) << "the stand-in injected no outlier among the collected points";

    // Screenshot with both corrected sets drawn.
    control<QAbstractButton>("checkBoxDrawAccel")->click();
    // The test expects both calibrated flags to be set after these clicks.
    control<QAbstractButton>("checkBoxDrawMagnet")->click();
    control<QAbstractButton>("checkBoxDrawCalibratedAccel")->click();
    control<QAbstractButton>("checkBoxDrawCalibratedMagnet")->click();
    EXPECT_TRUE(v->draw_accel_calibrated_flag && v->draw_magnet_calibrated_flag);
    const QImage shot = v->grabFramebuffer();
    kav::test::saveArtifact(shot, "imucalibration", "calibrated_points");
    // Exact magenta and red pixels must both appear in the grabbed frame.
    int magenta = 0, red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (p == qRgb(255, 0, 255)) ++magenta;
            // The X axis is red too: count red away from its row.
            if (p == qRgb(255, 0, 0) && std::abs(y - shot.height() / 2) > 3) ++red;
        }
    EXPECT_GT(magenta, 0);
    EXPECT_GT(red, 0);

    // Close during a reading ends it and keeps the points.
    const size_t kept = v->magnet_points.size();
    bool closed = false;
    when([&] { return v->magnet_points.size() >= kept + 3; },
         [&] {
             button("btnStart")->click();
             closed = true;
         });
    clickLater("btnPauseReadingIMU");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000));
    EXPECT_EQ(button("btnStart")->text(), "Open");
    EXPECT_EQ(button("btnPauseReadingIMU")->text(), "Pause");
    EXPECT_GE(v->magnet_points.size(), kept + 3);
    EXPECT_FALSE(group("groupBoxMag")->isEnabled());

    // The camera stored what the program computed, not its factory record.
    ASSERT_TRUE(QFile::exists(storagePath()));
    // Read through a freshly opened camera after the window closed its own.
    const kav::imu::IMUParameters stored = storedRecord();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored.accel_offset[i], fit.accel_offset[i]);
        EXPECT_EQ(stored.magnet_offset[i], fit.magnet_offset[i]);
        // The gyroscope offset comes from the logged text, so it is compared within 1e-6 rather
        // than exactly.
        EXPECT_NEAR(stored.gyro_offset[i], gyroMean[i], 1e-6);
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(stored.accel_matrix[i], fit.accel_matrix[i]);
        EXPECT_EQ(stored.magnet_matrix[i], fit.magnet_matrix[i]);
    }
    EXPECT_EQ(stored.magnet_radius, fit.magnet_radius);
    EXPECT_NE(stored.accel_matrix[0], float(accelInverse[0]));
}


TEST_F(PelloryTest, TutorialsBoxShowsTheTutorial) {
    // One box is expected; its title and text are compared exactly with tutorialText.
    makeWindow("cameras=1");
    expectBox();
    button("btnTutorials")->click();
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTitles[0], "Tutorials");
    EXPECT_EQ(boxTexts[0], kav::imucalibration::tutorialText());
}

// ---- refusals: each leaves the stored record as it was ---------------------

TEST_F(PelloryTest, FitsThatMeanNothingAreRefusedAndNothingChanges) {
    // A first good fit is stored so the refusals below have a record and fit that must stay as
    // they are.
    makeWindow("cameras=1");
    open();
    calibrateWithPoints(700, 1300);
    ASSERT_TRUE(boxTexts.isEmpty()) << boxTexts.join("|").toStdString();
    const QByteArray before = storedBytes();
    ASSERT_FALSE(before.isEmpty());
    const kav::imu::IMUParameters fitted = view()->imu_parameters;
    const auto corrected = view()->accel_points_calibrated;

    // A camera turned about one axis only: its points lie on a plane.
    expectBox();
    // A circle of points with a small shift: the fit must be refused with an Error box, the
    // parameters stay byte for byte and the corrected point count is unchanged.
    calibrateWithPoints(700, 1300, true, 0.05f);
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTitles[0], "Error");
    EXPECT_TRUE(boxTexts[0].startsWith("Accelerometer calibration failed: ")) << boxTexts[0].toStdString();
    EXPECT_EQ(std::memcmp(&view()->imu_parameters, &fitted, sizeof fitted), 0);
    EXPECT_EQ(view()->accel_points_calibrated.size(), corrected.size());

    // Too few points.
    expectBox();
    // 599 accelerometer points, one below the 600 that gives full progress.
    calibrateWithPoints(599, 1300, false, 0.05f);
    ASSERT_TRUE(boxSeen(2));
    EXPECT_EQ(boxTexts[1], "Data points is not enough to do calibration");
    // Neither refusal touched the stored file.
    EXPECT_EQ(storedBytes(), before);
}

TEST_F(PelloryTest, AveragingWithoutSamplesIsRefused) {
    // The camera opens but delivers no IMU samples, so the averaging has nothing to average.
    makeWindow("cameras=1;imu=silent");
    open();
    expectBox();
    clickLater("btnStartCalibrateGyro");
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTitles[0], "Error");
    EXPECT_TRUE(boxTexts[0].contains("No gyroscope sample")) << boxTexts[0].toStdString();
    EXPECT_TRUE(g_log.filter("gyro offset").isEmpty());
    EXPECT_FALSE(group("groupBoxMag")->isEnabled());
    EXPECT_FALSE(QFile::exists(storagePath()));
}

TEST_F(PelloryTest, CloseDuringTheAveragingStoresNothingAndTheNextAveragingLastsFiveSeconds) {
    makeWindow("cameras=1");
    open();
    bool closed = false;
    // Close is clicked from inside the averaging once progress reaches 4.
    when([&] { return control<QProgressBar>("progressBarGyro")->value() >= 4; },
         [&] {
             button("btnStart")->click();
             closed = true;
         });
    clickLater("btnStartCalibrateGyro");
    // isEnabledTo(group) looks past the gyroscope group, which is disabled again after the close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed && button("btnStartCalibrateGyro")->isEnabledTo(group("groupBoxGyro")); }, 10000));
    EXPECT_EQ(button("btnStart")->text(), "Open");
    EXPECT_FALSE(group("groupBoxMag")->isEnabled());
    EXPECT_TRUE(g_log.filter("gyro offset").isEmpty());
    EXPECT_FALSE(QFile::exists(storagePath()));

    open();
    QElapsedTimer clock;
    clock.start();
    clickLater("btnStartCalibrateGyro");
    ASSERT_TRUE(QTest::qWaitFor([&] { return group("groupBoxMag")->isEnabled(); }, 15000));
    // Five seconds with 100 ms slack: the new averaging starts over rather than going on from the
    // closed one.
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_TRUE(QFile::exists(storagePath()));
}

// ---- storing ---------------------------------------------------------------

TEST_F(PelloryTest, StoringRetriesFiveTimesThenTellsTheUser) {
    // Two store failures are absorbed by the retries: no box and no "Override Failed" line.
    makeWindow("cameras=1", "store_failures=2");
    open();
    calibrateWithPoints(700, 1300);
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("|").toStdString();
    const QByteArray before = storedBytes();
    ASSERT_FALSE(before.isEmpty());
    EXPECT_TRUE(g_log.filter("Override Failed").isEmpty());

    // Seven failures: the program uses five of them.
    RawCameraTesting::setFaults("store_failures=7");
    expectBox();
    calibrateWithPoints(700, 1300, false, 0.05f);
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTitles[0], "Error");
    EXPECT_TRUE(boxTexts[0].startsWith("The calibration could not be stored in the camera"));
    EXPECT_EQ(g_log.filter("Override Failed").size(), 1);
    EXPECT_EQ(storedBytes(), before);
    button("btnStart")->click();
    RawCamera camera;
    ASSERT_EQ(camera.open(kav::tovi::RESOLUTION_FPS_MODE(4), 0, false), 0);
    // The last two faults are still pending here; the third call succeeds.
    EXPECT_FALSE(camera.overrideParametersToStorage());
    EXPECT_FALSE(camera.overrideParametersToStorage());
    EXPECT_TRUE(camera.overrideParametersToStorage());
}

// A camera that refuses the temporary record: a box, and no override, which
// would store the camera's previous record.
TEST_F(PelloryTest, RefusedTemporaryRecordIsNotOverridden) {
    makeWindow("cameras=1");
    open();
    calibrateWithPoints(700, 1300);
    ASSERT_TRUE(boxTexts.isEmpty()) << boxTexts.join("|").toStdString();
    const QByteArray before = storedBytes();
    ASSERT_FALSE(before.isEmpty());

    // A pending store failure shows whether an override was tried.
    RawCameraTesting::setFaults("temp_failures=1;store_failures=1");
    expectBox();
    calibrateWithPoints(700, 1300, false, 0.05f);
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTitles[0], "Error");
    EXPECT_EQ(boxTexts[0], "The calibration could not be handed to the camera, nothing was stored.");
    EXPECT_EQ(g_log.filter("Override Failed").size(), 1);
    EXPECT_EQ(storedBytes(), before);
    button("btnStart")->click();
    RawCamera camera;
    ASSERT_EQ(camera.open(kav::tovi::RESOLUTION_FPS_MODE(4), 0, false), 0);
    EXPECT_FALSE(camera.overrideParametersToStorage());
    EXPECT_TRUE(camera.overrideParametersToStorage());
    // That fresh camera's successful store leaves the file as it was.
    EXPECT_EQ(storedBytes(), before);

    // The refusal was taken once: the next calibration is stored.
    open();
    // The one-time handover failure is gone: no new box, and a different record is stored.
    calibrateWithPoints(700, 1300, false, 0.05f);
    EXPECT_EQ(boxTexts.size(), 1) << boxTexts.join("|").toStdString();
    EXPECT_FALSE(storedBytes().isEmpty());
    EXPECT_NE(storedBytes(), before);
}

TEST_F(PelloryTest, UnwritableStorageTellsTheUser) {
    // A plain file where the config directory must go makes the storage path unwritable.
    QFile plain(home.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    qputenv("XDG_CONFIG_HOME", (home.path() + "/plain/config").toUtf8());
    makeWindow("cameras=1");
    // Read before the window opens the camera, to compare with the record after the refusal.
    const kav::imu::IMUParameters before = storedRecord();
    open();
    expectBox();
    calibrateWithPoints(700, 1300);
    ASSERT_TRUE(boxSeen(1));
    EXPECT_TRUE(boxTexts[0].startsWith("The calibration could not be stored in the camera"));
    button("btnStart")->click();
    const kav::imu::IMUParameters after = storedRecord();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// ---- opening ---------------------------------------------------------------

TEST_F(PelloryTest, CameraWithoutImuIsClosedAgain) {
    // The camera has no IMU, so opening shows a box and leaves the window closed with the camera
    // list enabled.
    makeWindow("cameras=1;imu=off");
    expectBox();
    button("btnStart")->click();
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTexts[0], "This camera does not have IMU!");
    EXPECT_EQ(button("btnStart")->text(), "Open");
    EXPECT_FALSE(group("groupBoxGyro")->isEnabled());
    EXPECT_TRUE(control<QComboBox>("comboBoxCamera")->isEnabled());
}

TEST_F(PelloryTest, FailedImuStartRetriesOnYesAndClosesOnNo) {
    makeWindow("cameras=1", "imu_start_failures=1");
    // One start failure: Yes retries, and the second start succeeds.
    expectBox(QMessageBox::Yes);
    button("btnStart")->click();
    ASSERT_TRUE(boxSeen(1));
    EXPECT_EQ(boxTitles[0], "IMU failed");
    EXPECT_EQ(boxTexts[0], "IMU open failed, try to re-open IMU?");
    EXPECT_EQ(button("btnStart")->text(), "Close");
    EXPECT_EQ(control<QLabel>("labelSN")->text(), "SN 10001");
    EXPECT_TRUE(group("groupBoxGyro")->isEnabled());
    button("btnStart")->click();

    RawCameraTesting::setFaults("imu_start_failures=1");
    // No refuses the retry, and an Ok box follows; their texts are the test's second and third.
    expectBoxes({QMessageBox::No, QMessageBox::Ok});
    button("btnStart")->click();
    ASSERT_TRUE(boxSeen(3));
    EXPECT_EQ(boxTexts[2], "Open IMU failed, can not run calibration...");
    EXPECT_EQ(button("btnStart")->text(), "Open");
    EXPECT_TRUE(control<QLabel>("labelSN")->text().isEmpty());
}

TEST_F(PelloryTest, ModelsAreListedAndAnUnknownOneIsRefused) {
    // Each number names a camera model; 7 gets an empty label and is refused on open.
    makeWindow("cameras=0,1,51,100,101,7");
    QComboBox* combo = control<QComboBox>("comboBoxCamera");
    const QStringList labels = {"Vistrel P0", "Vistrel P1", "Vistrel R1", "Vistrel Q0", "Vistrel Q1", ""};
    ASSERT_EQ(combo->count(), labels.size());
    for (int i = 0; i < combo->count(); ++i) EXPECT_EQ(combo->itemText(i), labels[i]) << i;
    // Both mode lists offer the mode the program opens in.
    for (int i : {0, 4}) {
        combo->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, so the signal is raised by hand as a user's
        // choice would.
        emit combo->activated(i);
        open();
        button("btnStart")->click();
    }
    combo->setCurrentIndex(5);
    emit combo->activated(5);
    expectBox();
    button("btnStart")->click();
    ASSERT_TRUE(boxSeen(1));
    EXPECT_TRUE(boxTexts[0].contains("7")) << boxTexts[0].toStdString();
    EXPECT_EQ(button("btnStart")->text(), "Open");
}

TEST_F(PelloryTest, NoCameraDisablesOpen) {
    // An empty list leaves the combo box empty and Open disabled.
    makeWindow("cameras=");
    EXPECT_FALSE(button("btnStart")->isEnabled());
    EXPECT_EQ(control<QComboBox>("comboBoxCamera")->count(), 0);
}

}  // namespace
