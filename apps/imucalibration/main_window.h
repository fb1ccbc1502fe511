// Pellory's main window: opens a camera, averages its gyroscope at rest,
// collects accelerometer and magnetometer samples while the camera is
// turned, fits both to ellipsoids and stores the result in the camera.
#pragma once

#include <kav/camera_types.h>
#include <kav/imu_utils.h>
#include <kav/raw_camera.h>
#include <kav/types.h>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <vector>

class Ui_MainWindow;
class QCloseEvent;

namespace kav {
namespace imucalibration {

// Share of the points the fit needs, in percent (0 to 100): the smaller of
// accelerometer points / 600 and magnetometer points / 1200.
int calibrationProgress(size_t accelPoints, size_t magnetPoints);

// The tutorial box's text: twelve lines, each ended by CR LF.
QString tutorialText();

// Why a fitted record cannot be used, or an empty string when it can:
// offsets and matrices finite, both radii above 0, both determinants above 0.
QString fitFault(const float offset[3], const float matrix[9], float radius);

}  // namespace imucalibration
}  // namespace kav

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void slot_update_display();
    void slot_camera_changed(int index);
    void slot_calibrate_gyro();
    void slot_pause_reading_imu();
    void slot_calibrate_mag();
    void slot_clear_points();
    void slot_draw_accel(bool);
    void slot_draw_magnet(bool);
    void slot_draw_calibrated_accel(bool);
    void slot_draw_calibrated_magnet(bool);
    void slot_show_tutorials();
    void slot_stop_gyro_calibration();

private:
    bool open_camera();
    void choose_mode(int model);
    // Hands camera_imu_parameters to the camera and stores it; tells the
    // user when that failed.
    void store_parameters();
    void stop_camera();

    Ui_MainWindow* ui;
    kav::tovi::RawCamera camera;
    int camera_index = 0;
    std::vector<int> camera_models;
    std::vector<kav::tovi::RESOLUTION_FPS_MODE> resolution_modes;
    kav::tovi::RESOLUTION_FPS_MODE resolution = kav::tovi::RESOLUTION_FPS_MODE(4);
    bool camera_opened = false;
    bool reading_imu = false;
    bool calibrating_gyro = false;
    int gyro_sample_count = 0;
    float gyro_offset[3] = {0, 0, 0};
    kav::imu::IMUParameters camera_imu_parameters{};
    QString gyro_message;
    kav::imu::IMUUtils imu_utils;
    // Ends the averaging after five seconds; stopped by Close, restarted
    // for every averaging.
    QTimer gyro_timer;
};
