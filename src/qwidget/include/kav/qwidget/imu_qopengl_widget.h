// IMU views: accelerometer and magnetometer samples collected for the
// ellipsoid calibration (raw and corrected), and the camera model turned by
// an IMU orientation above a ground grid with a north arrow.
#pragma once

#include <kav/qwidget/camera_control_qopengl_widget.h>
#include <kav/types.h>

#include <vector>

namespace kav::qwidget {

class IMUCalibrationQOpenGLWidget : public CameraControlQOpenGLWidget {
  Q_OBJECT

 public:
  explicit IMUCalibrationQOpenGLWidget(QWidget* parent = nullptr);
  ~IMUCalibrationQOpenGLWidget() override;

  // Offers one sample: the accelerometer enters when far enough from the
  // last one and the camera turns slowly, the magnetometer when far enough.
  // All-zero and non-finite triples are ignored.
  void set_imu_data(imu::IMUData data);
  // Corrected lists: R (p - o) with the offsets and matrices of
  // imu_parameters.
  void update_calculated_points(std::vector<Size3_<float>> accelPoints, std::vector<Size3_<float>> magnetPoints);
  void clear_points();
  void draw_accel_point();
  void draw_magnet_point();
  void draw_accel_point_calibrated();
  void draw_magnet_point_calibrated();

  std::vector<Size3_<float>> accel_points;
  std::vector<Size3_<float>> accel_points_calibrated;
  std::vector<Size3_<float>> magnet_points;
  std::vector<Size3_<float>> magnet_points_calibrated;
  imu::IMUParameters imu_parameters{};
  bool draw_accel_flag = true;
  bool draw_magnet_flag = true;
  bool draw_accel_calibrated_flag = false;
  bool draw_magnet_calibrated_flag = false;

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
};

enum NorthAxisDirection {
  NORTH_AXIS_NONE = -1,
  NORTH_AXIS_POSITIVE_X = 0,
  NORTH_AXIS_NEGATIVE_X = 1,
  NORTH_AXIS_POSITIVE_Y = 2,
  NORTH_AXIS_NEGATIVE_Y = 3,
  NORTH_AXIS_POSITIVE_Z = 4,
  NORTH_AXIS_NEGATIVE_Z = 5,
};

struct IMUPositionQOpenGLWidgetVars;

class IMUPositionQOpenGLWidget : public CameraControlQOpenGLWidget {
  Q_OBJECT

 public:
  explicit IMUPositionQOpenGLWidget(QWidget* parent = nullptr);
  ~IMUPositionQOpenGLWidget() override;

  // Stores the size and sets up the camera (before the first show the GL
  // part waits for initializeGL).
  void initResource(int width, int height);
  // Model orientation from a quaternion x, y, z, w (null: ignored).
  void set_quaternion(const float* quaternion);
  void set_imu_translation(Size3_<float> translation);
  void set_focal_length(float fx, float fy);
  void set_show_module(bool on);
  void set_show_grid_plane(bool on);
  void set_show_axes(bool on);
  // Other values than those of NorthAxisDirection change nothing.
  void set_north_axis(NorthAxisDirection direction);

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  IMUPositionQOpenGLWidgetVars* vars;
};

}  // namespace kav::qwidget
