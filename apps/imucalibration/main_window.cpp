/*
 * Drives the calibration window. The Open button opens the chosen camera and starts its IMU
 * stream; a five-second gyroscope average taken at rest is stored first. After that, a reading
 * loop feeds samples to the 3D view until there are enough accelerometer and magnetometer points
 * for the ellipsoid fits. Both long steps are loops inside a slot that call
 * QCoreApplication::processEvents, so other slots (Close, Pause, the timer, Calibrate) run nested
 * inside them and end them by clearing calibrating_gyro or reading_imu. Each result is merged into
 * a record freshly read from the camera and handed to store_parameters, so only the fields just
 * calibrated change.
 */
#include "main_window.h"

#include "ui_mainwindow.h"
#include "window_fit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kav {
namespace imucalibration {

// Each count is scaled to a percent of its target (600 accelerometer, 1200 magnetometer points)
// and the smaller one wins, capped at 100 and cut toward zero. For example, 300 and 1500 points
// give min(50, 125) = 50, while 600 and 1200 give exactly 100, the value that enables Calibrate.
int calibrationProgress(size_t accelPoints, size_t magnetPoints) {
    const float high = float(accelPoints) / 600.0f * 100.0f;
    const float low = float(magnetPoints) / 1200.0f * 100.0f;
    return int(std::min(std::min(high, low), 100.0f));
}

QString tutorialText() {
    // QT_TRANSLATE_NOOP only marks the strings for the translation tools; the translation itself
    // happens in the loop below, under the same MainWindow context.
    static const char* const lines[] = {
        QT_TRANSLATE_NOOP("MainWindow",
                          "Do gyroscope calibration first, then do accelerometer and magnetometer calibration."),
        "",
        QT_TRANSLATE_NOOP("MainWindow", "1. Open the camera and start to retrieve IMU data."),
        "",
        QT_TRANSLATE_NOOP("MainWindow", "2. Gyroscope calibration:"),
        QT_TRANSLATE_NOOP("MainWindow", "a. Put the camera stable on the table."),
        QT_TRANSLATE_NOOP("MainWindow",
                          "b. Leave the camera stable on the table for 5 seconds, calibration will automatically "
                          "be done."),
        "",
        QT_TRANSLATE_NOOP("MainWindow", "3. Accelerometer and magnetometer calibration:"),
        QT_TRANSLATE_NOOP("MainWindow",
                          "a. Spin the camera slowly and smoothly in all directions. Try to cover the ellipsoid "
                          "totally for good calibration result."),
        QT_TRANSLATE_NOOP("MainWindow",
                          "b. When there are enough points, the 'Calibrate' button will be enabled. Click it to do "
                          "calibration. Noise points will be checked automatically and removed."),
        QT_TRANSLATE_NOOP("MainWindow",
                          "c. Select items in the 'Draw' group box to check the raw/calibrated points."),
    };
    QString text;
    for (const char* line : lines) {
        // Entries without text skip translation but still get CR LF, which makes the blank lines
        // between the steps.
        if (*line != '\0') text += QCoreApplication::translate("MainWindow", line);
        text += QStringLiteral("\r\n");
    }
    return text;
}

// Checks in order: any non-finite offset or matrix entry, then a radius that is not above 0 (a NaN
// radius fails the > test too), then the determinant; the first failure's message is returned.
QString fitFault(const float offset[3], const float matrix[9], float radius) {
    bool finite = true;
    for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(offset[i]);
    for (int i = 0; i < 9; ++i) finite = finite && std::isfinite(matrix[i]);
    if (!finite) return QCoreApplication::translate("MainWindow", "the points do not determine an ellipsoid");
    if (!(radius > 0.0f) || !std::isfinite(radius))
        return QCoreApplication::translate("MainWindow", "the noise removal found no consistent radius");
    // Widened to double so the products of the nine floats in the determinant lose less precision.
    const double m[9] = {matrix[0], matrix[1], matrix[2], matrix[3], matrix[4],
                         matrix[5], matrix[6], matrix[7], matrix[8]};
    // Cofactor expansion along m[0..2]. The identity gives 1, a matrix with one negated axis gives
    // -1 and a singular one gives 0; only a result above 0 passes.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(det > 0.0)) return QCoreApplication::translate("MainWindow", "the fitted matrix flattens or mirrors the axes");
    return QString();
}

}  // namespace imucalibration
}  // namespace kav

namespace {

// An information box without parent, one Ok button, shown modally.
void inform(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok);
    box.exec();
}

// Display names for the model numbers the camera reports. Any other number gets an empty label,
// but its combo box row is still added, so rows keep matching camera_models indexes.
QString modelLabel(int model) {
    switch (model) {
    case 0: return MainWindow::tr("Vistrel P0");
    case 1: return MainWindow::tr("Vistrel P1");
    case 51: return MainWindow::tr("Vistrel R1");
    case 100: return MainWindow::tr("Vistrel Q0");
    case 101: return MainWindow::tr("Vistrel Q1");
    default: return QString();
    }
}

}  // namespace

// Fills the camera list, takes the first model's modes (camera_index starts at 0 to match) and
// wires the controls. The gyroscope and magnetometer groups stay disabled until a camera is open.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), gyro_message(tr("Doing gyroscope calibration for 5 seconds.")) {
    ui->setupUi(this);
    kav::apps::fitWindowToPrimaryScreen(this, QSize(2500, 1400));

    camera_models = camera.getAvailableCameraNames();
    for (int model : camera_models) ui->comboBoxCamera->addItem(modelLabel(model));
    if (!camera_models.empty()) {
        choose_mode(camera_models[0]);
    } else {
        camera_opened = false;
        // No camera found: Open is disabled, so it cannot be pressed with an empty model list.
        ui->btnStart->setEnabled(false);
    }
    ui->labelVersion->setText(tr("v ") + tr("1.6.0"));

    connect(ui->btnStart, &QPushButton::clicked, this, &MainWindow::slot_update_display);
    connect(ui->comboBoxCamera, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::slot_camera_changed);
    connect(ui->btnStartCalibrateGyro, &QPushButton::clicked, this, &MainWindow::slot_calibrate_gyro);
    connect(ui->btnPauseReadingIMU, &QPushButton::clicked, this, &MainWindow::slot_pause_reading_imu);
    connect(ui->btnCalibrateMag, &QPushButton::clicked, this, &MainWindow::slot_calibrate_mag);
    connect(ui->btnTutorials, &QPushButton::clicked, this, &MainWindow::slot_show_tutorials);
    connect(ui->btnClearPoints, &QPushButton::clicked, this, &MainWindow::slot_clear_points);
    connect(ui->checkBoxDrawAccel, &QCheckBox::toggled, this, &MainWindow::slot_draw_accel);
    connect(ui->checkBoxDrawMagnet, &QCheckBox::toggled, this, &MainWindow::slot_draw_magnet);
    connect(ui->checkBoxDrawCalibratedAccel, &QCheckBox::toggled, this, &MainWindow::slot_draw_calibrated_accel);
    connect(ui->checkBoxDrawCalibratedMagnet, &QCheckBox::toggled, this, &MainWindow::slot_draw_calibrated_magnet);
    // A single-shot 5000 ms timer. Its timeout clears calibrating_gyro, which ends the sampling
    // loop in slot_calibrate_gyro at its next check.
    gyro_timer.setSingleShot(true);
    gyro_timer.setTimerType(Qt::PreciseTimer);
    gyro_timer.setInterval(5000);
    connect(&gyro_timer, &QTimer::timeout, this, &MainWindow::slot_stop_gyro_calibration);

    ui->groupBoxGyro->setEnabled(false);
    ui->groupBoxMag->setEnabled(false);
    ui->btnCalibrateMag->setEnabled(false);
    ui->btnClearPoints->hide();
}

MainWindow::~MainWindow() { delete ui; }

// Takes the model's mode list. A negative default_row leaves resolution as it was, and an empty
// list is what open_camera refuses.
void MainWindow::choose_mode(int model) {
    const kav::tovi::CameraModelModes modes = kav::tovi::cameraModelModes(model);
    resolution_modes = modes.modes;
    if (modes.default_row >= 0) resolution = resolution_modes[size_t(modes.default_row)];
}

// The flags are cleared first because this runs nested inside the processEvents call of a reading
// or gyroscope loop. Those loops test their flag right after processEvents returns, so they leave
// before touching the closed camera.
void MainWindow::stop_camera() {
    calibrating_gyro = false;
    reading_imu = false;
    camera_opened = false;
    gyro_timer.stop();
    camera.stopRetrieveIMU();
    camera.close();
}

// Closing the window while a loop runs ends that loop through stop_camera, so the camera is
// released before the window goes.
void MainWindow::closeEvent(QCloseEvent* event) {
    stop_camera();
    event->accept();
}

// An index outside camera_models is still stored but keeps the previous mode list.
void MainWindow::slot_camera_changed(int index) {
    camera_index = index;
    if (index >= 0 && size_t(index) < camera_models.size()) choose_mode(camera_models[size_t(index)]);
    qDebug("set camera index: %d", index);
}

// Open and Close share one button. With a camera open it closes the camera and resets the labels
// and groups; otherwise it opens one and enables only the gyroscope group, since the magnetometer
// group waits for a stored gyroscope average.
void MainWindow::slot_update_display() {
    if (camera_opened) {
        stop_camera();
        ui->labelSN->setText(QString());
        ui->labelHW->setText(QString());
        ui->btnStart->setText(tr("Open"));
        ui->comboBoxCamera->setEnabled(true);
        ui->groupBoxGyro->setEnabled(false);
        ui->groupBoxMag->setEnabled(false);
        return;
    }
    if (!open_camera()) return;
    camera_opened = true;
    ui->labelSN->setText(tr("SN ") + QString::number(camera.getSerialNumber()));
    ui->labelHW->setText(tr("HW ") + QString::fromLocal8Bit(camera.getHardwareVersion().c_str()));
    ui->btnStart->setText(tr("Close"));
    ui->comboBoxCamera->setEnabled(false);
    ui->groupBoxGyro->setEnabled(true);
}

bool MainWindow::open_camera() {
    // A model without a mode list cannot be opened in any mode.
    if (resolution_modes.empty()) {
        // -1 is reported when camera_index lies outside camera_models.
        const int model =
            size_t(camera_index) < camera_models.size() && camera_index >= 0 ? camera_models[size_t(camera_index)] : -1;
        inform(tr("Error"), tr("Camera model %1 is not supported, it can not be opened.").arg(model));
        return false;
    }
    // Any nonzero return from open counts as a failure.
    if (camera.open(resolution, camera_index, false) != 0) {
        inform(tr("Error"), tr("Open camera failed"));
        camera_opened = false;
        return false;
    }
    const bool imu = camera.isIMUSupported();
    qDebug("Camera open finished... IMU %d", imu ? 1 : 0);
    // A camera without an IMU is closed again, so a failed open does not leave it held.
    if (!imu) {
        camera.close();
        inform(tr("Error"), tr("This camera does not have IMU!"));
        return false;
    }
    camera.setIMUDataType(kav::imu::IMU_DATA_TYPE(0));
    int started = camera.startRetrieveIMU(kav::imu::IMU_ACCEL_RANGE(3), kav::imu::IMU_GYRO_RANGE(3));
    // Retries the IMU start for as long as the user answers Yes; No closes the camera and gives
    // up.
    while (started != 0) {
        const QMessageBox::StandardButton answer =
            QMessageBox::question(nullptr, tr("IMU failed"), tr("IMU open failed, try to re-open IMU?"),
                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            camera.close();
            inform(tr("Error"), tr("Open IMU failed, can not run calibration..."));
            return false;
        }
        started = camera.startRetrieveIMU(kav::imu::IMU_ACCEL_RANGE(3), kav::imu::IMU_GYRO_RANGE(3));
    }
    camera_opened = true;
    return true;
}

// Toggles reading. Continue runs the reading loop inside this slot: each pass polls the camera,
// feeds the newest sample to the view and runs processEvents. A second click re-enters here during
// processEvents, clears reading_imu and so ends the outer loop once it returns. While reading, the
// gyroscope group and Clear are disabled.
void MainWindow::slot_pause_reading_imu() {
    if (reading_imu) {
        reading_imu = false;
        ui->groupBoxGyro->setEnabled(true);
        qDebug("pause reading");
        ui->btnPauseReadingIMU->setText(tr("Continue"));
        ui->btnClearPoints->setEnabled(true);
        return;
    }
    reading_imu = true;
    qDebug("continue reading");
    ui->groupBoxGyro->setEnabled(false);
    ui->btnPauseReadingIMU->setText(tr("Pause"));
    ui->btnClearPoints->setEnabled(false);
    kav::qwidget::IMUCalibrationQOpenGLWidget* view = ui->oglWIMUCalibration;
    while (reading_imu) {
        const std::vector<kav::imu::IMUData> samples = camera.retrieveIMUData();
        if (!samples.empty()) {
            // Only the newest sample is shown; the view thins them further.
            kav::imu::IMUData sample = samples.back();
            // Subtracts the gyroscope offset held in camera_imu_parameters (all zero before the
            // first store), so the view gets corrected rates.
            for (int i = 0; i < 3; ++i) sample.gyro[i] -= camera_imu_parameters.gyro_offset[i];
            view->set_imu_data(sample);
            const int progress =
                kav::imucalibration::calibrationProgress(view->accel_points.size(), view->magnet_points.size());
            ui->progressBarMag->setValue(progress);
            // Calibrate is enabled exactly at 100, the same point counts that slot_calibrate_mag
            // checks.
            ui->btnCalibrateMag->setEnabled(progress == 100);
            view->update();
        }
        QCoreApplication::processEvents();
        // Between samples, leave the core to others.
        if (samples.empty()) QThread::msleep(1);
    }
}

void MainWindow::slot_calibrate_gyro() {
    // One averaging at a time: the button is disabled while one runs.
    if (calibrating_gyro) return;
    // Remembered so that a run with no samples can restore the magnetometer group as it was.
    const bool magnetGroupEnabled = ui->groupBoxMag->isEnabled();
    ui->groupBoxMag->setEnabled(false);
    ui->btnStartCalibrateGyro->setEnabled(false);

    // A modeless box without buttons, so the user cannot dismiss it. It stays up while the loop
    // keeps events flowing and is closed and deleted once the loop ends.
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Gyroscope calibration"), gyro_message);
    box->setStandardButtons(QMessageBox::NoButton);
    box->setWindowModality(Qt::NonModal);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box->setStyleSheet("QLabel{min-width: 800px;}");
    gyro_timer.start();

    gyro_offset[0] = gyro_offset[1] = gyro_offset[2] = 0.0f;
    calibrating_gyro = true;
    gyro_sample_count = 0;
    box->show();
    QCoreApplication::processEvents();
    qDebug("start gyro calibration");
    // Sums every sample's gyroscope axes until the timer or stop_camera clears calibrating_gyro.
    // Each pass sleeps 100 ms, and n * 100 / 5000 * 100 is 2n percent, so the bar reaches 100
    // after 50 passes, about the timer's 5 s.
    for (int n = 1; calibrating_gyro; ++n) {
        const std::vector<kav::imu::IMUData> samples = camera.retrieveIMUData();
        for (const kav::imu::IMUData& s : samples)
            for (int i = 0; i < 3; ++i) gyro_offset[i] += s.gyro[i];
        gyro_sample_count += int(samples.size());
        ui->progressBarGyro->setValue(std::min(100, int(float(n) * 100.0f / 5000.0f * 100.0f)));
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    gyro_timer.stop();
    box->close();
    delete box;
    ui->btnStartCalibrateGyro->setEnabled(true);

    // Ended by Close (of the camera or the window): nothing to store.
    if (!camera_opened) return;
    if (gyro_sample_count == 0) {
        ui->groupBoxMag->setEnabled(magnetGroupEnabled);
        inform(tr("Error"), tr("No gyroscope sample arrived in 5 seconds, nothing was stored."));
        return;
    }
    // The mean over all samples: for example, 500 samples whose x rates sum to 1.5 give an x
    // offset of 0.003.
    for (int i = 0; i < 3; ++i) gyro_offset[i] /= float(gyro_sample_count);
    qDebug("%d, gyro offset: %f %f %f", gyro_sample_count, double(gyro_offset[0]), double(gyro_offset[1]),
           double(gyro_offset[2]));
    // Read back from the camera so that only gyro_offset changes and the rest of its record is
    // kept.
    camera_imu_parameters = camera.getIMUParameters();
    std::copy(gyro_offset, gyro_offset + 3, camera_imu_parameters.gyro_offset);
    store_parameters();
    ui->groupBoxMag->setEnabled(true);
    ui->progressBarGyro->setValue(100);
}

// Only ends the loop; the pass in progress still finishes, and slot_calibrate_gyro handles the
// result.
void MainWindow::slot_stop_gyro_calibration() { calibrating_gyro = false; }

void MainWindow::slot_calibrate_mag() {
    kav::qwidget::IMUCalibrationQOpenGLWidget* view = ui->oglWIMUCalibration;
    // Needs at least 600 accelerometer and 1200 magnetometer points (sizes above 599 and 1199),
    // the counts at which calibrationProgress reaches 100.
    if (view->accel_points.size() <= 599 || view->magnet_points.size() <= 1199) {
        inform(tr("Error"), tr("Data points is not enough to do calibration"));
        return;
    }
    // Calibrate is enabled only inside the reading loop, so this slot runs nested in it. Clearing
    // reading_imu ends that loop once this slot returns, and the button text and Clear switch to
    // the paused state.
    reading_imu = false;
    ui->btnPauseReadingIMU->setText(tr("Continue"));
    ui->btnClearPoints->setEnabled(true);

    // Fitted into a copy: a fit that means nothing must not reach the view
    // or the camera.
    kav::imu::IMUParameters fit = view->imu_parameters;
    // The accelerometer radius is needed only for fitFault; the magnetometer's radius goes into
    // the copy and is stored.
    float accelRadius = 0.0f;
    const std::vector<kav::Size3_<float>> accel = imu_utils.calibrate_ellipsoid_remove_error(
        view->accel_points, fit.accel_offset, fit.accel_matrix, 0.1f, &accelRadius, true);
    const std::vector<kav::Size3_<float>> magnet = imu_utils.calibrate_ellipsoid_remove_error(
        view->magnet_points, fit.magnet_offset, fit.magnet_matrix, 6.0f, &fit.magnet_radius, false);

    qDebug("accel:");
    for (int i = 0; i < 3; ++i) qDebug("%lf", double(fit.accel_offset[i]));
    for (int r = 0; r < 3; ++r)
        qDebug("%lf %lf %lf", double(fit.accel_matrix[3 * r]), double(fit.accel_matrix[3 * r + 1]),
               double(fit.accel_matrix[3 * r + 2]));
    qDebug("magnet:");
    for (int i = 0; i < 3; ++i) qDebug("%lf", double(fit.magnet_offset[i]));
    for (int r = 0; r < 3; ++r)
        qDebug("%lf %lf %lf", double(fit.magnet_matrix[3 * r]), double(fit.magnet_matrix[3 * r + 1]),
               double(fit.magnet_matrix[3 * r + 2]));
    qDebug("%f", double(fit.magnet_radius));

    const QString accelFault = kav::imucalibration::fitFault(fit.accel_offset, fit.accel_matrix, accelRadius);
    const QString magnetFault = kav::imucalibration::fitFault(fit.magnet_offset, fit.magnet_matrix, fit.magnet_radius);
    // Both fits are checked, but when both fail only the accelerometer's reason is shown.
    if (!accelFault.isEmpty() || !magnetFault.isEmpty()) {
        const QString sensor = accelFault.isEmpty() ? tr("Magnetometer") : tr("Accelerometer");
        inform(tr("Error"), tr("%1 calibration failed: %2. Nothing was stored.")
                                .arg(sensor, accelFault.isEmpty() ? magnetFault : accelFault));
        return;
    }

    // From here the fit is accepted: the view draws the points the fits returned, and the camera
    // record receives the new accelerometer and magnetometer fields.
    view->imu_parameters = fit;
    view->update_calculated_points(accel, magnet);

    // Read back first so the gyroscope offset and the other fields of the camera's record stay as
    // they are.
    camera_imu_parameters = camera.getIMUParameters();
    std::copy(fit.accel_offset, fit.accel_offset + 3, camera_imu_parameters.accel_offset);
    std::copy(fit.accel_matrix, fit.accel_matrix + 9, camera_imu_parameters.accel_matrix);
    std::copy(fit.magnet_offset, fit.magnet_offset + 3, camera_imu_parameters.magnet_offset);
    std::copy(fit.magnet_matrix, fit.magnet_matrix + 9, camera_imu_parameters.magnet_matrix);
    camera_imu_parameters.magnet_radius = fit.magnet_radius;
    store_parameters();
}

// Two steps in order: setIMUParametersToTemp, then overrideParametersToStorage tried up to five
// times, stopping at the first success. Each kind of failure ends with its own message.
void MainWindow::store_parameters() {
    if (!camera.setIMUParametersToTemp(camera_imu_parameters)) {
        // Storing now would keep the camera's previous record.
        qDebug("Override Failed");
        inform(tr("Error"), tr("The calibration could not be handed to the camera, nothing was stored."));
        return;
    }
    for (int attempt = 0; attempt < 5; ++attempt)
        if (camera.overrideParametersToStorage()) return;
    qDebug("Override Failed");
    inform(tr("Error"), tr("The calibration could not be stored in the camera, and it stays in the camera's "
                           "temporary parameters until the camera is closed."));
}

// Empties the view's point sets and puts the progress bar and Calibrate back to the zero-points
// state.
void MainWindow::slot_clear_points() {
    ui->oglWIMUCalibration->clear_points();
    ui->oglWIMUCalibration->update();
    ui->progressBarMag->setValue(0);
    ui->btnCalibrateMag->setEnabled(false);
}

// Each draw box only sets the view's flag and asks for a repaint.
void MainWindow::slot_draw_accel(bool on) {
    ui->oglWIMUCalibration->draw_accel_flag = on;
    ui->oglWIMUCalibration->update();
}

void MainWindow::slot_draw_magnet(bool on) {
    ui->oglWIMUCalibration->draw_magnet_flag = on;
    ui->oglWIMUCalibration->update();
}

void MainWindow::slot_draw_calibrated_accel(bool on) {
    ui->oglWIMUCalibration->draw_accel_calibrated_flag = on;
    ui->oglWIMUCalibration->update();
}

void MainWindow::slot_draw_calibrated_magnet(bool on) {
    ui->oglWIMUCalibration->draw_magnet_calibrated_flag = on;
    ui->oglWIMUCalibration->update();
}

// A modal box with the tutorial text; the style sheet keeps the label at least 800 px wide.
void MainWindow::slot_show_tutorials() {
    QMessageBox box(QMessageBox::NoIcon, tr("Tutorials"), kav::imucalibration::tutorialText(), QMessageBox::Ok);
    box.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box.setStyleSheet("QLabel{min-width: 800px;}");
    box.exec();
}
