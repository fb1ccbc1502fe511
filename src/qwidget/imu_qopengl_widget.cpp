/*
 * Two IMU views built on the orbit-camera widget. IMUCalibrationQOpenGLWidget thins incoming
 * accelerometer and magnetometer samples into raw point lists through set_imu_data, and
 * update_calculated_points fills calibrated lists from the lists it is given. Its paintGL draws
 * the axes and then any of the four lists whose flag is set. IMUPositionQOpenGLWidget keeps its
 * state in a heap-allocated vars struct. Its setters store a pose, a north arrow and display
 * switches, and initResource must run before paintGL draws anything past the clear.
 */
#include <kav/qwidget/imu_qopengl_widget.h>

#include <kav/qwidget/opengl_utils.h>

#include <cmath>

#include "camera_control_qopengl_widget_internal.h"

namespace kav::qwidget {

namespace {

// A triple that carries no sample: all zero, or not finite (a NaN would
// block its list for good, every later distance from it being NaN).
bool noSample(const float* v) {
  // An all-zero triple counts as no sample, so a sensor reporting exactly zero on every axis adds
  // no point.
  if (v[0] == 0.f && v[1] == 0.f && v[2] == 0.f) return true;
  return !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]);
}

// Squared, so the thresholds below are squared too: 0.025 is a spacing of about 0.16, and 12 is
// about 3.46.
float squaredDistance(const float* v, Size3_<float> p) {
  const float dx = v[0] - p.x, dy = v[1] - p.y, dz = v[2] - p.z;
  return dx * dx + dy * dy + dz * dz;
}

// Each point has the offset subtracted and is then multiplied by a row-major 3 x 3 matrix, where
// matrix[3 * i + j] is row i, column j. With offset {1, 0, 0}, the identity matrix and p = {2, 3,
// 4}, the result is {1, 3, 4}.
std::vector<Size3_<float>> corrected(const std::vector<Size3_<float>>& points, const float* offset,
                                     const float* matrix) {
  std::vector<Size3_<float>> out;
  out.reserve(points.size());
  for (const Size3_<float>& p : points) {
    const float d[3] = {p.x - offset[0], p.y - offset[1], p.z - offset[2]};
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = matrix[3 * i] * d[0] + matrix[3 * i + 1] * d[1] + matrix[3 * i + 2] * d[2];
    out.push_back({r[0], r[1], r[2]});
  }
  return out;
}

void drawAxes() { OpenGLUtils::drawAxes_3d(50.f, 1.f, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}); }

}  // namespace

IMUCalibrationQOpenGLWidget::IMUCalibrationQOpenGLWidget(QWidget* parent) : CameraControlQOpenGLWidget(parent) {}

IMUCalibrationQOpenGLWidget::~IMUCalibrationQOpenGLWidget() = default;

void IMUCalibrationQOpenGLWidget::set_imu_data(imu::IMUData d) {
  if (!noSample(d.accel)) {
    // Each gyro axis must be under 1.4 in magnitude. A NaN gyro value fails the comparison, so
    // such a sample counts as not slow.
    const bool slow = std::fabs(d.gyro[0]) < 1.4f && std::fabs(d.gyro[1]) < 1.4f && std::fabs(d.gyro[2]) < 1.4f;
    // The first valid sample is always kept. Later ones are compared only with the last kept
    // point, not with the whole list, so the list can revisit earlier regions.
    if (accel_points.empty() || (squaredDistance(d.accel, accel_points.back()) > 0.025f && slow)) {
      accel_points.push_back({d.accel[0], d.accel[1], d.accel[2]});
    }
  }
  if (!noSample(d.magnet)) {
    // The magnetometer has no gyro condition: spacing alone decides.
    if (magnet_points.empty() || squaredDistance(d.magnet, magnet_points.back()) > 12.f) {
      magnet_points.push_back({d.magnet[0], d.magnet[1], d.magnet[2]});
    }
  }
}

// The calibrated lists come from the arguments, not from the collected lists. They are replaced on
// each call, using imu_parameters as they stand at that moment.
void IMUCalibrationQOpenGLWidget::update_calculated_points(std::vector<Size3_<float>> accelPoints,
                                                           std::vector<Size3_<float>> magnetPoints) {
  accel_points_calibrated = corrected(accelPoints, imu_parameters.accel_offset, imu_parameters.accel_matrix);
  magnet_points_calibrated = corrected(magnetPoints, imu_parameters.magnet_offset, imu_parameters.magnet_matrix);
}

void IMUCalibrationQOpenGLWidget::clear_points() {
  accel_points.clear();
  accel_points_calibrated.clear();
  magnet_points.clear();
  magnet_points_calibrated.clear();
}

void IMUCalibrationQOpenGLWidget::draw_accel_point() { OpenGLUtils::drawPoints_3d(accel_points, 3.f, {1.f, 1.f, 0.f}); }

void IMUCalibrationQOpenGLWidget::draw_magnet_point() {
  OpenGLUtils::drawPoints_3d(magnet_points, 3.f, {1.f, 1.f, 1.f});
}

void IMUCalibrationQOpenGLWidget::draw_accel_point_calibrated() {
  OpenGLUtils::drawPoints_3d(accel_points_calibrated, 3.f, {1.f, 0.f, 1.f});
}

void IMUCalibrationQOpenGLWidget::draw_magnet_point_calibrated() {
  OpenGLUtils::drawPoints_3d(magnet_points_calibrated, 3.f, {1.f, 0.f, 0.f});
}

void IMUCalibrationQOpenGLWidget::initializeGL() {
  glEnable(GL_DEPTH_TEST);
  // Pivot at the origin, back direction -z, and an eye offset of 1000 along z at zoom 1.
  initCameraControl({0.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, {0.f, 0.f, 1000.f});
}

void IMUCalibrationQOpenGLWidget::resizeGL(int width, int height) {
  CameraControlQOpenGLWidget::resizeGL(width, height);
}

void IMUCalibrationQOpenGLWidget::paintGL() {
  OpenGLUtils::clear(0.f, 0.f, 0.f, 1.f);
  updateCamera();
  drawAxes();
  if (draw_accel_flag) draw_accel_point();
  if (draw_magnet_flag) draw_magnet_point();
  if (draw_accel_calibrated_flag) draw_accel_point_calibrated();
  if (draw_magnet_calibrated_flag) draw_magnet_point_calibrated();
}

struct IMUPositionQOpenGLWidgetVars {
  bool initialised = false;
  int width = 0, height = 0;
  bool showModule = true, showGridPlane = true, showAxes = true;
  Size3_<float> northVector{0.f, 0.f, 0.f};
  float fx = 0.f, fy = 0.f;
  // Identity in column-major order, so the model is drawn unrotated until set_quaternion is
  // called.
  float rotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Size3_<float> translation{0.f, 0.f, 0.f};
  PointCloudScene model;  // the camera model and its light

  // The ground grid in the plane y = 1000.
  void draw_grid_plane() const {
    // 51 lines in each direction, 400 apart, spanning -10000 to 10000. The grey of the cross lines
    // only moves from 0.495 at i = -25 to 0.505 at i = 25.
    for (int i = -25; i <= 25; ++i) {
      const float x = 400.f * float(i);
      OpenGLUtils::drawLine_3d({x, 1000.f, -10000.f}, {x, 1000.f, 10000.f}, 1.f,
                               {13.f / 255.f, 17.f / 255.f, 20.f / 255.f}, {213.f / 255.f, 207.f / 255.f, 200.f / 255.f});
      const float grey = float(i + 2500) / 5000.f;
      OpenGLUtils::drawLine_3d({-10000.f, 1000.f, x}, {10000.f, 1000.f, x}, 1.f, {grey, grey, grey},
                               {grey, grey, grey});
    }
  }
};

IMUPositionQOpenGLWidget::IMUPositionQOpenGLWidget(QWidget* parent)
    : CameraControlQOpenGLWidget(parent), vars(new IMUPositionQOpenGLWidgetVars) {}

IMUPositionQOpenGLWidget::~IMUPositionQOpenGLWidget() { delete vars; }

void IMUPositionQOpenGLWidget::initResource(int width, int height) {
  vars->width = width;
  vars->height = height;
  // Before the view has a context, texturing is enabled later by initializeGL, which checks the
  // initialised flag.
  if (context()) {
    makeCurrent();
    glEnable(GL_TEXTURE_2D);
  }
  initCameraControl({0.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, {0.f, 0.f, 1000.f});
  vars->initialised = true;
}

void IMUPositionQOpenGLWidget::set_quaternion(const float* quaternion) {
  if (quaternion) setRotationFromQuaternion(quaternion, vars->rotation);
}

void IMUPositionQOpenGLWidget::set_imu_translation(Size3_<float> translation) { vars->translation = translation; }

void IMUPositionQOpenGLWidget::set_focal_length(float fx, float fy) {
  vars->fx = fx;
  vars->fy = fy;
}

void IMUPositionQOpenGLWidget::set_show_module(bool on) { vars->showModule = on; }
void IMUPositionQOpenGLWidget::set_show_grid_plane(bool on) { vars->showGridPlane = on; }
void IMUPositionQOpenGLWidget::set_show_axes(bool on) { vars->showAxes = on; }

void IMUPositionQOpenGLWidget::set_north_axis(NorthAxisDirection direction) {
  static const Size3_<float> kTips[6] = {{50.f, 0.f, 0.f}, {-50.f, 0.f, 0.f}, {0.f, 50.f, 0.f},
                                         {0.f, -50.f, 0.f}, {0.f, 0.f, 50.f}, {0.f, 0.f, -50.f}};
  const int d = int(direction);
  // -1 clears the arrow. Values 0 to 5 pick +x, -x, +y, -y, +z or -z with length 50. Any other
  // value leaves the previous arrow in place.
  if (d == -1) {
    vars->northVector = {0.f, 0.f, 0.f};
  } else if (d >= 0 && d < 6) {
    vars->northVector = kTips[d];
  }
}

void IMUPositionQOpenGLWidget::initializeGL() {
  PointCloudScene::setUpLighting();
  vars->model.loadModel();
  if (vars->initialised) glEnable(GL_TEXTURE_2D);  // an initResource made before the first show
}

void IMUPositionQOpenGLWidget::resizeGL(int width, int height) { CameraControlQOpenGLWidget::resizeGL(width, height); }

void IMUPositionQOpenGLWidget::paintGL() {
  OpenGLUtils::clear(0.f, 0.f, 0.f, 1.f);
  updateCamera();
  // Before initResource, a frame shows only the cleared background.
  if (!vars->initialised) return;
  // Lighting is switched off at the start of each frame so the axes and grid draw unlit. It is
  // switched on again only for the model.
  glDisable(GL_LIGHT0);
  glDisable(GL_LIGHTING);
  if (vars->showAxes) drawAxes();
  if (vars->showGridPlane) vars->draw_grid_plane();
  if (vars->showModule) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glEnable(GL_CULL_FACE);
    // The rotation is multiplied in first, so the translation is applied in the rotated frame of
    // the model.
    glMultMatrixf(vars->rotation);
    glTranslatef(vars->translation.x, vars->translation.y, vars->translation.z);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    const PointCloudScene& m = vars->model;
    OpenGLUtils::drawStlModel(m.modelNormals, m.model1, m.model2, m.model3, 1.f, {0.8f, 0.8f, 0.8f}, GL_RENDER);
    glPopMatrix();
  }
  // The arrow is drawn every frame, with zero length until a north axis is set.
  OpenGLUtils::drawArrow_3d({0.f, 0.f, 0.f}, vars->northVector, 15.f, 5.f, {1.f, 0.f, 0.f}, {1.f, 0.f, 0.f});
}

}  // namespace kav::qwidget
