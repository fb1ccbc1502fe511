// The IMU views: which samples the calibration view keeps, the corrected
// points, the four point sets in their colours where the camera projects
// them, the north arrow along every axis and the model turned by a
// quaternion.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <QTest>

#include <kav/qwidget/imu_qopengl_widget.h>

#include <cmath>
#include <limits>
#include <memory>

#include "camera_control_gl_vars.h"
#include "gui_test.h"

namespace {

using kav::Size3_;
using kav::imu::IMUData;
using kav::qwidget::IMUCalibrationQOpenGLWidget;
using kav::qwidget::IMUPositionQOpenGLWidget;

// Re-declares the protected camera() accessor as public, so the tests can turn the camera and read
// its matrices.
template <class View>
struct Open : View {
  using View::camera;
};

// The default 200 × 200 size matches the sizes the tests pass to project().
template <class View>
std::unique_ptr<Open<View>> shown(int w = 200, int h = 200) {
  auto view = std::make_unique<Open<View>>();
  view->resize(w, h);
  view->show();
  // Waiting for exposure lets the view initialise GL before anything is grabbed.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  return view;
}

// IMUData is value-initialised, so every field other than the three copied vectors is zero.
IMUData sample(Size3_<float> accel, Size3_<float> gyro, Size3_<float> magnet) {
  IMUData d{};
  const float a[3] = {accel.x, accel.y, accel.z}, g[3] = {gyro.x, gyro.y, gyro.z}, m[3] = {magnet.x, magnet.y, magnet.z};
  for (int i = 0; i < 3; ++i) {
    d.accel[i] = a[i];
    d.gyro[i] = g[i];
    d.magnet[i] = m[i];
  }
  return d;
}

TEST(IMUCalibrationView, SamplesAreGatedByDistanceAndTurnRate) {
  IMUCalibrationQOpenGLWidget view;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Step {
    Size3_<float> accel, gyro, magnet;
    size_t accelCount, magnetCount;
  } steps[] = {
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0},           // all zero: nothing
      {{nan, 1, 1}, {0, 0, 0}, {inf, 0, 0}, 0, 0},       // not finite: nothing
      {{1, 0, 0}, {9, 9, 9}, {10, 0, 0}, 1, 1},          // the first enters whatever the gyroscope reads
      {{1.1f, 0, 0}, {0, 0, 0}, {13, 0, 0}, 1, 1},       // 0.01 and 9: too close
      {{1.2f, 0, 0}, {1.39f, -1.39f, 0}, {14, 0, 0}, 2, 2},  // 0.04 slowly, and 16
      {{1.4f, 0, 0}, {0, 1.4f, 0}, {14.5f, 0, 0}, 2, 2},  // turned too fast; magnet too close
      {{1.4f, 0, 0}, {0, 0, -1.4f}, {18, 0, 0}, 2, 3},    // the magnetometer is not gated by the gyroscope
      {{0, 0, 0}, {0, 0, 0}, {30, 0, 0}, 2, 4},          // zero accelerometer still offers the magnetometer
      {{1.2f, nan, 0}, {0, 0, 0}, {30, nan, 0}, 2, 4},   // a NaN never enters
      {{1.4f, 0, 0}, {0, 0, 0}, {0, 0, 0}, 3, 4},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    // From the table, each sensor keeps a sample only when it is finite and non-zero and its
    // squared distance from its last kept point is large enough. For accel, 0.01 is refused and
    // 0.04 kept; for magnet, 9 and 0.25 are refused and 16 kept. Only accel is also refused while
    // turning: gyro (1.39, -1.39, 0) passes while (0, 1.4, 0) and (0, 0, -1.4) do not, so the
    // turn-rate gate is not on the vector's length.
    view.set_imu_data(sample(s.accel, s.gyro, s.magnet));
    EXPECT_EQ(view.accel_points.size(), s.accelCount);
    EXPECT_EQ(view.magnet_points.size(), s.magnetCount);
  }
  // The last kept accelerometer point comes from the final row, which was accepted because the
  // gyroscope read zero.
  EXPECT_EQ(view.accel_points.back().x, 1.4f);
  // Clearing empties the calibrated lists too, not only the raw ones.
  view.clear_points();
  EXPECT_TRUE(view.accel_points.empty() && view.magnet_points.empty());
  EXPECT_TRUE(view.accel_points_calibrated.empty() && view.magnet_points_calibrated.empty());
}

TEST(IMUCalibrationView, CorrectedPointsAreMatrixTimesOffsetDifference) {
  IMUCalibrationQOpenGLWidget view;
  const std::vector<Size3_<float>> a = {{1, 2, 3}, {-4, 5, 0.5f}}, m = {{30, -20, 10}};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // With identity matrices and the default offsets, the corrected points equal the raw ones.
  std::copy(identity, identity + 9, view.imu_parameters.accel_matrix);
  std::copy(identity, identity + 9, view.imu_parameters.magnet_matrix);
  view.update_calculated_points(a, m);
  ASSERT_EQ(view.accel_points_calibrated.size(), 2u);
  EXPECT_EQ(view.accel_points_calibrated[1].x, -4.f);
  EXPECT_EQ(view.magnet_points_calibrated[0].y, -20.f);
  const float r[9] = {2, 0, 1, 0, 3, 0, 1, 1, 1};  // row-major
  std::copy(r, r + 9, view.imu_parameters.accel_matrix);
  view.imu_parameters.accel_offset[0] = 1;
  view.imu_parameters.accel_offset[2] = -1;
  view.imu_parameters.magnet_offset[1] = 5;
  view.update_calculated_points(a, m);
  // (1,2,3) - (1,0,-1) = (0,2,4): (2*0 + 1*4, 3*2, 0 + 2 + 4)
  EXPECT_EQ(view.accel_points_calibrated[0].x, 4.f);
  EXPECT_EQ(view.accel_points_calibrated[0].y, 6.f);
  EXPECT_EQ(view.accel_points_calibrated[0].z, 6.f);
  // Identity magnet matrix: -20 - 5 = -25.
  EXPECT_EQ(view.magnet_points_calibrated[0].y, -25.f);
  EXPECT_EQ(view.magnet_points_calibrated.size(), 1u);
}

Eigen::Vector2d project(const kav::CameraControlGLVars& camera, Size3_<float> p, int w, int h) {
  // The point is carried through the camera's own view and projection, so the test expects pixels
  // exactly where the camera would put them.
  const Eigen::Vector4f clip = camera.projection * camera.view * Eigen::Vector4f(p.x, p.y, p.z, 1.f);
  // NDC [-1, 1] to pixels. Y is flipped because image row 0 is at the top while NDC +1 is at the
  // top.
  return Eigen::Vector2d((clip.x() / clip.w() + 1) / 2 * w, (1 - clip.y() / clip.w()) / 2 * h);
}

// Searches the (2·reach + 1)² pixels around the truncated position, skipping any outside the
// image. It compares only red, green and blue, each within the tolerance.
bool near(const QImage& image, Eigen::Vector2d at, QRgb color, int reach = 1, int tolerance = 0) {
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const int x = int(at.x()) + dx, y = int(at.y()) + dy;
      if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(color)) <= tolerance && std::abs(qGreen(p) - qGreen(color)) <= tolerance &&
          std::abs(qBlue(p) - qBlue(color)) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

TEST(IMUCalibrationView, FourPointSetsInTheirColoursFollowingTheFlags) {
  auto view = shown<IMUCalibrationQOpenGLWidget>();
  view->accel_points = {{100, 10, 0}};
  view->magnet_points = {{10, 100, 0}};
  view->accel_points_calibrated = {{-100, 10, 0}};
  view->magnet_points_calibrated = {{10, -100, 0}};
  const QRgb yellow = qRgb(255, 255, 0), white = qRgb(255, 255, 255), magenta = qRgb(255, 0, 255),
             red = qRgb(255, 0, 0);
  QImage image = view->grabFramebuffer();
  // The state is read after the grab, so it holds the matrices the grab painted with.
  const kav::CameraControlGLVars& camera = *kav::cameraControlVars(*view->camera());
  auto at = [&](Size3_<float> p) { return project(camera, p, 200, 200); };
  // By default only the raw sets are drawn, in yellow for accel and white for magnet. The
  // calibrated ones, in magenta and red, are not.
  EXPECT_TRUE(near(image, at({100, 10, 0}), yellow));
  EXPECT_TRUE(near(image, at({10, 100, 0}), white));
  EXPECT_FALSE(near(image, at({-100, 10, 0}), magenta));
  EXPECT_FALSE(near(image, at({10, -100, 0}), red));
  view->draw_accel_flag = false;
  view->draw_magnet_flag = false;
  view->draw_accel_calibrated_flag = true;
  view->draw_magnet_calibrated_flag = true;
  image = view->grabFramebuffer();
  kav::test::saveArtifact(image, "qwidget", "imu_calibration_points");
  EXPECT_FALSE(near(image, at({100, 10, 0}), yellow));
  EXPECT_FALSE(near(image, at({10, 100, 0}), white));
  EXPECT_TRUE(near(image, at({-100, 10, 0}), magenta));
  EXPECT_TRUE(near(image, at({10, -100, 0}), red));
  // The axes, 50 long from the origin: X red to the right.
  EXPECT_TRUE(near(image, at({25, 0, 0}), red));
}

TEST(IMUPositionView, NorthArrowAlongEveryAxisAndSevenChangesNothing) {
  auto view = shown<IMUPositionQOpenGLWidget>();
  view->grabFramebuffer();
  // A frame without initResource paints nothing at the centre. The alpha is forced opaque before
  // comparing with black.
  EXPECT_EQ(view->grabFramebuffer().pixel(100, 100) | 0xff000000u, qRgb(0, 0, 0));  // not initialised
  view->initResource(640, 480);
  // Module, grid and axes are hidden, so any red left in the frame comes from the north arrow.
  view->set_show_module(false);
  view->set_show_grid_plane(false);
  view->set_show_axes(false);
  // Turned, so that no axis points at the eye.
  view->camera()->setRotation(40, 30, 0.01f);
  // The turn only reaches the view matrix after update(), which the projections below depend on.
  view->camera()->update();
  const kav::CameraControlGLVars& camera = *kav::cameraControlVars(*view->camera());
  const Size3_<float> tips[6] = {{50, 0, 0}, {-50, 0, 0}, {0, 50, 0}, {0, -50, 0}, {0, 0, 50}, {0, 0, -50}};
  QImage last;
  for (int axis = 0; axis < 6; ++axis) {
    SCOPED_TRACE(axis);
    // Directions 0 to 5 are expected along +X, -X, +Y, -Y, +Z and -Z, in the order of tips.
    view->set_north_axis(kav::qwidget::NorthAxisDirection(axis));
    last = view->grabFramebuffer();
    const Eigen::Vector2d tip = project(camera, tips[axis], 200, 200);
    EXPECT_TRUE(near(last, tip, qRgb(255, 0, 0), 2));
    // Half way along the shaft, and nothing on the opposite side.
    const Size3_<float> half{tips[axis].x / 2, tips[axis].y / 2, tips[axis].z / 2};
    EXPECT_TRUE(near(last, project(camera, half, 200, 200), qRgb(255, 0, 0), 2));
    const Size3_<float> opposite{-tips[axis].x, -tips[axis].y, -tips[axis].z};
    EXPECT_FALSE(near(last, project(camera, opposite, 200, 200), qRgb(255, 0, 0), 2));
  }
  // An out-of-range direction leaves the last arrow, -Z, drawn unchanged.
  view->set_north_axis(kav::qwidget::NorthAxisDirection(7));
  EXPECT_EQ(view->grabFramebuffer(), last);
  view->set_north_axis(kav::qwidget::NORTH_AXIS_NONE);
  const QImage none = view->grabFramebuffer();
  int red = 0;
  for (int y = 0; y < 200; ++y) {
    // Counts every pixel with any red. At most one is allowed when no arrow is drawn.
    for (int x = 0; x < 200; ++x) red += qRed(none.pixel(x, y)) > 0;
  }
  EXPECT_LE(red, 1);
}

// Lit pixels' bounding box.
QRect litBox(const QImage& image) {
  // A default QRect is empty. Uniting 1 × 1 rects grows it to the box around every pixel whose RGB
  // is not black; alpha is masked off.
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) != 0) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST(IMUPositionView, ModelTurnedByAQuarterTurn) {
  auto view = std::make_unique<IMUPositionQOpenGLWidget>();
  view->initResource(640, 480);  // before the first show
  view->resize(300, 300);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  view->set_show_grid_plane(false);
  view->set_show_axes(false);
  view->set_north_axis(kav::qwidget::NORTH_AXIS_NONE);
  // The bounding box with the identity pose, the baseline for the turned model.
  const QRect flat = litBox(view->grabFramebuffer());
  ASSERT_FALSE(flat.isEmpty());
  view->set_quaternion(nullptr);  // ignored
  EXPECT_EQ(litBox(view->grabFramebuffer()), flat);
  // s = √0.5, the cosine and sine of 45°, the half-angle of a quarter turn.
  const float s = float(std::sqrt(0.5));
  const float quarterAboutZ[4] = {0, 0, s, s};
  view->set_quaternion(quarterAboutZ);
  const QImage turnedImage = view->grabFramebuffer();
  kav::test::saveArtifact(turnedImage, "qwidget", "imu_position_turned");
  const QRect turned = litBox(turnedImage);
  // A quarter turn swaps the box's width and height, within 2 pixels.
  EXPECT_NEAR(turned.width(), flat.height(), 2);
  EXPECT_NEAR(turned.height(), flat.width(), 2);
  view->set_show_grid_plane(true);
  kav::test::saveArtifact(view->grabFramebuffer(), "qwidget", "imu_position_grid");
  // The GL error is read in the view's own context, after the grid has been drawn too.
  view->makeCurrent();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  view->doneCurrent();
}

}  // namespace
