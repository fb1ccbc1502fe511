// The 3-D views on a virtual display: a known cloud lands on the pixels
// its projection names (host, host with device colour, device), mouse and
// wheel move the camera as the orbit camera says, measured points, frustum
// and camera model appear where they belong, and resources live and go
// with the view.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cuda_emulation/control.h>
#include <cuda_runtime_api.h>

#include <kav/model_file_stl.h>
#include <kav/qwidget/camera_control_qopengl_widget.h>

#include <QOpenGLFunctions>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <map>
#include <memory>
#include <vector>

#include "camera_control_gl_vars.h"
#include "device_buffers_fixture.h"
#include "gl_fixture.h"
#include "gui_test.h"

namespace {

using kav::Size3_;
using kav::qwidget::CameraControlQOpenGLWidget;
using kav::qwidget::CUDAPointCloudQOpenGLWidget;
using kav::qwidget::PointCloudQOpenGLWidget;

// Test access to the protected camera and resize.
template <class View>
struct Open : View {
  using View::camera;
  using View::resizeGL;
};

// The view size in pixels. The tests below rely on a vertical angle of 60 * h / w degrees, which
// is 45 here, 22.5 either side of centre.
constexpr int kW = 160, kH = 120;

class PointCloudViews : public kav::test::DeviceBuffersTest {
 protected:
  // Sizes the view before showing it, so the first exposure is already at the final size. It uses
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
  // void.
  template <class View>
  std::unique_ptr<Open<View>> shown(int w = kW, int h = kH) {
    auto view = std::make_unique<Open<View>>();
    view->resize(w, h);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
  }
};

// Where the view's camera (after initResource, in a kW x kH view) draws a
// world point: QImage column and row.
Eigen::Vector2d project(const kav::CameraControlGLVars& camera, const Eigen::Vector3f& p, int w = kW, int h = kH) {
  // Clip coordinates, then the perspective divide, give NDC in [-1, 1]. The point must not lie in
  // the camera's plane, or clip.w is zero.
  const Eigen::Vector4f clip = camera.projection * camera.view * Eigen::Vector4f(p.x(), p.y(), p.z(), 1.f);
  const double x = clip.x() / clip.w(), y = clip.y() / clip.w();
  // x goes from -1..1 to 0..w. y is flipped because QImage row 0 is the top. For example, NDC (0,
  // 0) lands on (80, 60) in a 160 x 120 view.
  return Eigen::Vector2d((x + 1) / 2 * w, (1 - y) / 2 * h);
}

// The world point that the start pose draws on the centre of a pixel.
Size3_<float> onPixel(int column, int row, float z) {
  // This inverts project for the start pose. p00 = 1/tan(30°) ≈ 1.732 is a 60° horizontal angle,
  // and p11 = 1/tan(22.5°) is the 45° vertical angle. The camera sits 4000 behind the origin, as
  // in the reference camera further down.
  const double p00 = 1 / std::tan(30 * M_PI / 180), p11 = 1 / std::tan(60.0 * kH / kW / 2 * M_PI / 180);
  const double depth = z + 4000.0;
  // NDC of the pixel centre. For column 10, nx = 21/160 - 1 = -0.86875. At z = 1000 the depth is
  // 5000, so x = -0.86875 * 5000 / 1.732 ≈ -2508.
  const double nx = 2 * (column + 0.5) / kW - 1, ny = 1 - 2 * (row + 0.5) / kH;
  // The world y is the negated NDC y, so a positive world y lands below the centre row.
  return {float(nx * depth / p00), float(-ny * depth / p11), z};
}

// A 4 x 2 cloud: six points on their own pixels in their own colours, one
// hidden behind another on the same pixel, one invalid at +inf.
struct Cloud {
  // Three floats per point, with rows of four points following each other.
  std::vector<float> xyz;
  std::vector<unsigned char> rgba;
  // Maps (column, row) to colour for the six points that must show. Every other pixel must stay
  // black.
  std::map<std::pair<int, int>, QRgb> expected;

  explicit Cloud(int seed) {
    const float inf = std::numeric_limits<float>::infinity();
    // Entry 6 repeats entry 2's pixel, and entry 7 becomes the invalid point, so it never appears
    // in expected.
    const int pixels[8][2] = {{10, 10}, {150, 12}, {80, 60}, {40, 100}, {120, 90}, {70, 30}, {80, 60}, {5, 5}};
    for (int i = 0; i < 8; ++i) {
      // Every column is shifted by seed, so successive frames differ. Point 6 sits at z 2000,
      // behind point 2 at 1000, so depth testing must keep point 2's colour.
      Size3_<float> p = onPixel(pixels[i][0] + seed, pixels[i][1], i == 6 ? 2000.f : 1000.f);
      if (i == 7) p = {inf, inf, inf};
      // The colours differ per point and per seed. For seeds up to 3 the largest values are r 224
      // and b 212, so nothing wraps past 255.
      const unsigned char r = (unsigned char)(40 + 25 * i + seed * 3), g = (unsigned char)(250 - 20 * i),
                          b = (unsigned char)(90 + 17 * i + seed);
      xyz.insert(xyz.end(), {p.x, p.y, p.z});
      rgba.insert(rgba.end(), {r, g, b, 255});
      // Only the six visible points are expected. The infinite point's pixel (5 + seed, 5) must
      // therefore stay black.
      if (i < 6) expected[{pixels[i][0] + seed, pixels[i][1]}] = qRgb(r, g, b);
    }
  }
};

// Accepts a match anywhere in the 3 x 3 block around the truncated position, comparing RGB only.
// This covers a position that falls on a pixel border.
bool near(const QImage& image, Eigen::Vector2d at, QRgb color, int tolerance) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const QRgb p = image.pixel(int(at.x()) + dx, int(at.y()) + dy);
      if (std::abs(qRed(p) - qRed(color)) <= tolerance && std::abs(qGreen(p) - qGreen(color)) <= tolerance &&
          std::abs(qBlue(p) - qBlue(color)) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

template <class View>
void showOnlyTheCloud(View* view) {
  // Turns off the camera model, axes and frustum overlays, so only cloud points leave non-black
  // pixels.
  view->setShowCamera(false);
  view->setShowAxes(false);
  view->setShowFov(false);
}

int cloudMismatches(const QImage& image, const Cloud& cloud) {
  int bad = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      auto it = cloud.expected.find({x, y});
      const QRgb want = it == cloud.expected.end() ? qRgb(0, 0, 0) : it->second;
      // Alpha is forced to 0xff on both sides, so only RGB is compared.
      if ((image.pixel(x, y) | 0xff000000u) != (want | 0xff000000u)) {
        ++bad;
        // ADD_FAILURE keeps going, so every wrong pixel is reported and the count shows the total.
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << image.pixel(x, y) << " not " << want;
      }
    }
  }
  return bad;
}

TEST_F(PointCloudViews, StartPoseLooksAlongPlusZWithYDown) {
  auto view = shown<PointCloudQOpenGLWidget>();
  // The resource here is sized for the two points below.
  view->initResource(2, 1, 4);
  showOnlyTheCloud(view.get());
  std::vector<float> xyz = {1000, 0, 3000, 0, 1000, 3000};
  std::vector<unsigned char> rgba = {255, 0, 0, 255, 0, 255, 0, 255};
  view->setPointCloudPointer(xyz.data());
  view->setImagePointer(rgba.data());
  // Worked numbers for the red point (1000, 0, 3000) at depth 7000. NDC x = 1000/7000 * 1.732 =
  // 0.247, so the column is 80 * 1.247 ≈ 99.8. For the green point, 0.143 / 0.414 = 0.345 gives
  // row 60 * 1.345 ≈ 80.7.
  const QImage image = view->grabFramebuffer();
  // x: 1000 / 7000 * 1.732 of the half-width right of centre; y: below.
  const double right = kW / 2.0 * (1 + 1000.0 / 7000 / std::tan(M_PI / 6));
  const double below = kH / 2.0 * (1 + 1000.0 / 7000 / std::tan(22.5 * M_PI / 180));
  // (On a pixel border in the other direction: either neighbour.)
  EXPECT_TRUE(near(image, Eigen::Vector2d(right, kH / 2.0), qRgb(255, 0, 0), 0));
  EXPECT_TRUE(near(image, Eigen::Vector2d(kW / 2.0, below), qRgb(0, 255, 0), 0));
  // The mirrored column, 160 - 99.8, must not be red, which catches a flipped x axis.
  EXPECT_FALSE(near(image, Eigen::Vector2d(kW - right, kH / 2.0), qRgb(255, 0, 0), 0));
}

TEST_F(PointCloudViews, HostCloudHostColourAndDeviceColourOnTheirPixels) {
  auto view = shown<PointCloudQOpenGLWidget>();
  view->initResource(4, 2, 4);
  showOnlyTheCloud(view.get());
  // Two seeds on the same view: the second frame must fully replace the first.
  for (int seed : {0, 1}) {
    Cloud cloud(seed);
    view->setPointCloudPointer(cloud.xyz.data());
    view->setImagePointer(cloud.rgba.data());
    const QImage image = view->grabFramebuffer();
    kav::test::saveArtifact(image, "qwidget", QString("cpu_cloud_%1").arg(seed));
    EXPECT_EQ(cloudMismatches(image, cloud), 0);
  }
  // Colour from device memory, then back to the host copy.
  Cloud cloud(2);
  view->setPointCloudPointer(cloud.xyz.data());
  // Colour is read from device memory while the cloud stays on the host.
  view->setImagePointerGPU(toDevice(cloud.rgba));
  EXPECT_EQ(cloudMismatches(view->grabFramebuffer(), cloud), 0);
  // A host colour pointer must take over again after a device one.
  Cloud later(3);
  view->setPointCloudPointer(later.xyz.data());
  view->setImagePointer(later.rgba.data());
  EXPECT_EQ(cloudMismatches(view->grabFramebuffer(), later), 0);
  // Null pointers change nothing.
  view->setImagePointer(nullptr);
  view->setPointCloudPointer(nullptr);
  view->setImagePointerGPU(nullptr);
  // The grab still matches later, so the view keeps its last copy when given null pointers.
  EXPECT_EQ(cloudMismatches(view->grabFramebuffer(), later), 0);
}

TEST_F(PointCloudViews, DeviceCloudOnItsPixelsFrameAfterFrame) {
  auto view = shown<CUDAPointCloudQOpenGLWidget>();
  view->initResource(4, 2, 4);
  showOnlyTheCloud(view.get());
  // A fresh device buffer each frame. Columns shift with the seed, so a stale frame would
  // mismatch.
  for (int seed : {0, 1, 2}) {
    Cloud cloud(seed);
    view->setPointCloudPointer(toDevice(cloud.xyz));
    view->setImagePointer(toDevice(cloud.rgba));
    const QImage image = view->grabFramebuffer();
    kav::test::saveArtifact(image, "qwidget", QString("gpu_cloud_%1").arg(seed));
    EXPECT_EQ(cloudMismatches(image, cloud), 0);
  }
}

void drag(QWidget* w, Qt::MouseButton button, QPoint from, QPoint to) {
  // Press, one move, then release, all sent synchronously. The move carries the held button in its
  // buttons, as a real drag does.
  QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(from), button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, button, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

void wheel(QWidget* w, int delta) {
  const QPointF at(10, 10);
  // angleDelta is (0, delta) and pixelDelta is empty. 120 is one notch, and delta 0 is a
  // horizontal-only scroll.
  QWheelEvent event(at, QPointF(w->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

TEST_F(PointCloudViews, DragsPanAndWheelMoveTheCameraAndThePixels) {
  auto view = shown<PointCloudQOpenGLWidget>();
  view->initResource(1, 1, 4);
  showOnlyTheCloud(view.get());
  std::vector<float> xyz = {200, -300, 500};
  std::vector<unsigned char> rgba = {255, 255, 0, 255};
  view->setPointCloudPointer(xyz.data());
  view->setImagePointer(rgba.data());
  // Counts mouse_pressed. Two drags must give exactly two.
  QSignalSpy pressed(view.get(), &CameraControlQOpenGLWidget::mouse_pressed);

  // The same moves on a camera of our own give the matrices to expect.
  kav::CameraControlGL reference({0, 0, 0}, {0, 0, -1});
  reference.setInitOffsetFromPositionMatrix({0, 0, 4000});
  reference.setProjection(60.f, 45.f, 0.01f, 50000.f);
  reference.update();
  // Compares the view matrix to a 1e-5 relative tolerance and the zoom scale exactly. The yellow
  // point must sit on the pixel the reference camera predicts.
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    const kav::CameraControlGLVars& got = *kav::cameraControlVars(*view->camera());
    const kav::CameraControlGLVars& want = *kav::cameraControlVars(reference);
    EXPECT_LE((got.view - want.view).norm(), 1e-5f * want.view.norm());
    EXPECT_EQ(got.zoomScale, want.zoomScale);
    const QImage image = view->grabFramebuffer();
    const Eigen::Vector2d at = project(want, Eigen::Vector3f(200, -300, 500));
    EXPECT_EQ(image.pixel(int(at.x()), int(at.y())) | 0xff000000u, qRgb(255, 255, 0)) << at.transpose();
  };
  check("start");
  drag(view.get(), Qt::LeftButton, {50, 50}, {150, 50});  // 100 pixels right: 1 radian about world up
  // 100 pixels at 0.01 rad per pixel gives 1 radian.
  reference.setRotation(100, 0, 0.01f);
  reference.update();
  check("left drag");
  drag(view.get(), Qt::RightButton, {50, 50}, {60, 50});  // 12.5 mm pan
  // 10 pixels at 1.25 per pixel gives 12.5.
  reference.setTranslation(10, 0, 1.25f);
  reference.update();
  check("right drag");
  EXPECT_EQ(pressed.count(), 2);
  const Eigen::Vector3f before = kav::cameraControlVars(reference)->position;
  // The reference position ends 12.5 from the origin, the length of the pan.
  EXPECT_NEAR(before.norm(), 12.5f, 1e-4f);

  wheel(view.get(), -120);
  // One notch with a negative delta multiplies the zoom scale by 1.15, and a positive one
  // multiplies it by 0.85.
  EXPECT_FLOAT_EQ(view->camera()->getZoomScale(), 1.15f);
  reference.setZoomScale(1.15f);
  reference.update();
  check("wheel towards the user");
  wheel(view.get(), 120);
  EXPECT_FLOAT_EQ(view->camera()->getZoomScale(), 1.15f * 0.85f);
  wheel(view.get(), 0);  // a horizontal scroll: no step
  EXPECT_FLOAT_EQ(view->camera()->getZoomScale(), 1.15f * 0.85f);
  // 1.15^200 is far past the ceiling, so the scale clamps at exactly 1e3. Likewise 400 steps of
  // 0.85 clamp at 1e-3.
  for (int i = 0; i < 200; ++i) wheel(view.get(), -120);
  EXPECT_EQ(view->camera()->getZoomScale(), 1e3f);
  for (int i = 0; i < 400; ++i) wheel(view.get(), 120);
  EXPECT_EQ(view->camera()->getZoomScale(), 1e-3f);
  wheel(view.get(), -120);
  // The floor does not stick: one step up leaves it.
  EXPECT_GT(view->camera()->getZoomScale(), 1e-3f);  // and back again
  EXPECT_TRUE(kav::cameraControlVars(*view->camera())->view.allFinite());
}

TEST_F(PointCloudViews, ResizeSetsTheVerticalAngle) {
  auto view = shown<PointCloudQOpenGLWidget>();
  view->initResource(1, 1, 4);
  // 60 * 500 / 1000 = 30 degrees vertical.
  view->resize(1000, 500);
  view->grabFramebuffer();
  EXPECT_FLOAT_EQ(view->camera()->getVerticalFOV(), 30.f);
  // resizeGL is called directly here, so the view's context must be current.
  view->makeCurrent();
  // A zero width would divide by zero in the aspect ratio.
  view->resizeGL(0, 500);  // empty: the projection stays
  EXPECT_FLOAT_EQ(view->camera()->getVerticalFOV(), 30.f);
  // 60 * 400 / 100 = 240 degrees would exceed 180, so the angle must be capped below it and stay
  // right side up.
  view->resizeGL(100, 400);  // very tall: below 180 degrees
  EXPECT_LT(view->camera()->getVerticalFOV(), 180.f);
  EXPECT_GT(kav::cameraControlVars(*view->camera())->projection(1, 1), 0.f);  // not upside down
  view->doneCurrent();
  // The same cap must hold through an ordinary resize: 10 x 400 would give 2400 degrees.
  view->resize(10, 400);
  view->grabFramebuffer();
  EXPECT_LT(view->camera()->getVerticalFOV(), 180.f);
}

TEST_F(PointCloudViews, TargetAndTriangleLinesByTheirEndColours) {
  auto view = shown<CUDAPointCloudQOpenGLWidget>(320, 240);
  view->initResource(1, 1, 4);
  showOnlyTheCloud(view.get());
  // A reference into the view's camera, read on every call of at. The camera does not move in this
  // test.
  const kav::CameraControlGLVars& camera = *kav::cameraControlVars(*view->camera());
  const QRgb orange = qRgb(204, 51, 0), green = qRgb(51, 204, 0);
  // Line ends are found by interpolating the projected ends in screen space.
  auto at = [&](float x, float y, float z, double t) -> Eigen::Vector2d {
    // A point a fraction t along the line from the origin (in pixels).
    const Eigen::Vector2d a = project(camera, Eigen::Vector3f(0, 0, 0), 320, 240);
    const Eigen::Vector2d b = project(camera, Eigen::Vector3f(x, y, z), 320, 240);
    return a + t * (b - a);
  };
  view->setTrianglePoint({1000, 0, 1000}, {0, 800, 1000});
  view->setTargetPoint({-1000, -600, 1000});  // clears the triangle
  QImage image = view->grabFramebuffer();
  kav::test::saveArtifact(image, "qwidget", "gpu_cloud_target");
  // The target line shades from orange near the origin to green near the target. Tolerance 20
  // allows for the blend at 5% and 95% along it.
  EXPECT_TRUE(near(image, at(-1000, -600, 1000, 0.05), orange, 20));
  EXPECT_TRUE(near(image, at(-1000, -600, 1000, 0.95), green, 20));
  // The triangle set just before must be gone, so its first edge's midpoint is black.
  EXPECT_EQ(image.pixel(at(1000, 0, 1000, 0.5).x(), at(1000, 0, 1000, 0.5).y()) | 0xff000000u, qRgb(0, 0, 0));

  view->setTrianglePoint({1000, 0, 1000}, {0, 800, 1000});
  image = view->grabFramebuffer();
  kav::test::saveArtifact(image, "qwidget", "gpu_cloud_triangle");
  // Each triangle line is checked at its midpoint in its own colour, orange for the first point
  // and green for the second.
  EXPECT_TRUE(near(image, at(1000, 0, 1000, 0.5), orange, 2));
  EXPECT_TRUE(near(image, at(0, 800, 1000, 0.5), green, 2));
  EXPECT_EQ(image.pixel(at(-1000, -600, 1000, 0.5).x(), at(-1000, -600, 1000, 0.5).y()) | 0xff000000u,
            qRgb(0, 0, 0));
  // clearPoint removes the triangle, leaving black where its line was.
  view->clearPoint();
  image = view->grabFramebuffer();
  EXPECT_EQ(image.pixel(at(1000, 0, 1000, 0.5).x(), at(1000, 0, 1000, 0.5).y()) | 0xff000000u, qRgb(0, 0, 0));
}

TEST_F(PointCloudViews, CameraModelCoversItsProjectionInGreyAndTheFrustumNeedsFocalLengths) {
  auto view = shown<PointCloudQOpenGLWidget>(320, 240);
  view->initResource(1, 1, 4);
  view->setShowAxes(false);
  view->setShowFov(false);
  view->setShowPointCloud(false);
  // Twelve steps of 0.85 bring the zoom scale to about 0.14.
  for (int i = 0; i < 12; ++i) wheel(view.get(), 120);  // closer, so the model is large
  const QImage image = view->grabFramebuffer();
  kav::test::saveArtifact(image, "qwidget", "cpu_cloud_camera_model");
  const kav::CameraControlGLVars& camera = *kav::cameraControlVars(*view->camera());
  std::vector<Size3_<float>> normals, a, b, c;
  // Every vertex of the camera model is projected, and the bounding box of all of them is the area
  // the drawing should cover.
  kav::data::ModelFile_STL::get_vistrel_model_vector(&normals, &a, &b, &c);
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (const auto* list : {&a, &b, &c}) {
    for (const Size3_<float>& v : *list) {
      const Eigen::Vector2d p = project(camera, Eigen::Vector3f(v.x, v.y, v.z), 320, 240);
      lo[0] = std::min(lo[0], p.x());
      lo[1] = std::min(lo[1], p.y());
      hi[0] = std::max(hi[0], p.x());
      hi[1] = std::max(hi[1], p.y());
    }
  }
  int lit[4] = {10000, 10000, -1, -1};
  int greyish = 0, total = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const QRgb p = image.pixel(x, y);
      if ((p & 0xffffff) == 0) continue;
      ++total;
      // Grey means R, G and B lie within 2 of each other and red exceeds 20. Every lit pixel must
      // be grey.
      greyish += std::abs(qRed(p) - qGreen(p)) <= 2 && std::abs(qGreen(p) - qBlue(p)) <= 2 && qRed(p) > 20;
      lit[0] = std::min(lit[0], x);
      lit[1] = std::min(lit[1], y);
      lit[2] = std::max(lit[2], x);
      lit[3] = std::max(lit[3], y);
    }
  }
  ASSERT_GT(total, 0);
  EXPECT_EQ(greyish, total);
  EXPECT_NEAR(lit[0], lo[0], 1.5);
  EXPECT_NEAR(lit[1], lo[1], 1.5);
  // lit holds the index of the last lit pixel, while hi is an edge coordinate, hence the +1.
  EXPECT_NEAR(lit[2] + 1, hi[0], 1.5);
  EXPECT_NEAR(lit[3] + 1, hi[1], 1.5);

  // The frustum alone: nothing while fx is 0, lines once it is set.
  view->initResource(640, 480, 4);  // the frustum of a 640 x 480 camera
  view->setShowCamera(false);
  view->setShowFov(true);
  view->setDepthRange(100, 3000);
  QImage frustum = view->grabFramebuffer();
  int visible = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) visible += (frustum.pixel(x, y) & 0xffffff) != 0;
  }
  EXPECT_LE(visible, 1);  // at most the origin
  // Once the focal lengths are set, the frustum must light more than 100 pixels.
  view->setFocalLength(700, 700);
  frustum = view->grabFramebuffer();
  kav::test::saveArtifact(frustum, "qwidget", "cpu_cloud_frustum");
  visible = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) visible += (frustum.pixel(x, y) & 0xffffff) != 0;
  }
  EXPECT_GT(visible, 100);
  view->makeCurrent();
  // Checks that no GL error was left behind by any of the draws above.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  view->doneCurrent();
}

TEST_F(PointCloudViews, ImuQuaternionTurnsTheScene) {
  auto view = shown<PointCloudQOpenGLWidget>();
  view->initResource(1, 1, 4);
  showOnlyTheCloud(view.get());
  std::vector<float> xyz = {1000, 0, 3000};
  std::vector<unsigned char> rgba = {255, 0, 0, 255};
  view->setPointCloudPointer(xyz.data());
  view->setImagePointer(rgba.data());
  view->set_quaternion(nullptr);  // ignored
  const float s = float(std::sqrt(0.5));
  // Components in x, y, z, w order: a 90° turn about z.
  const float quarterAboutZ[4] = {0, 0, s, s};  // (1000, 0, 3000) -> (0, 1000, 3000)
  view->set_quaternion(quarterAboutZ);
  const QImage image = view->grabFramebuffer();
  const double below = kH / 2.0 * (1 + 1000.0 / 7000 / std::tan(22.5 * M_PI / 180));
  // The turned point must land where the green point landed in the start pose test, below the
  // centre column.
  EXPECT_TRUE(near(image, Eigen::Vector2d(kW / 2.0, below), qRgb(255, 0, 0), 0));
  // Called after the grab, so it does not affect the checked image.
  view->set_imu_translation({0, 0, 0});
}

TEST_F(PointCloudViews, ResourcesBeforeTheFirstShowAndDestruction) {
  Cloud cloud(0);
  // Host view, made before its first show; the copies start zeroed.
  auto view = std::make_unique<Open<PointCloudQOpenGLWidget>>();
  // uninitResource before any init, and two inits in a row, all happen before the first show. The
  // second init sets the size used.
  view->uninitResource();
  view->initResource(2, 2, 4);
  view->initResource(4, 2, 4);
  showOnlyTheCloud(view.get());
  view->resize(kW, kH);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  view->setPointCloudPointer(cloud.xyz.data());
  view->setImagePointer(cloud.rgba.data());
  EXPECT_EQ(cloudMismatches(view->grabFramebuffer(), cloud), 0);
  auto twin = std::make_unique<Open<CUDAPointCloudQOpenGLWidget>>();
  twin->initResource(4, 2, 4);
  showOnlyTheCloud(twin.get());
  twin->resize(kW, kH);
  twin->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(twin.get()));
  twin->setPointCloudPointer(toDevice(cloud.xyz));
  twin->setImagePointer(toDevice(cloud.rgba));
  EXPECT_EQ(cloudMismatches(twin->grabFramebuffer(), cloud), 0);
  // The number of emulated graphics registrations live while both views are shown.
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 2u);
  // Repeated hide and show must keep the picture and add no registrations.
  for (int i = 0; i < 20; ++i) {
    twin->hide();
    twin->show();
  }
  EXPECT_EQ(cloudMismatches(twin->grabFramebuffer(), cloud), 0);
  twin->uninitResource();
  // A second uninitResource must be harmless. The count drops to zero.
  twin->uninitResource();
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  twin->initResource(8, 8, 4);
  // Destroying a view that still holds resources must release its registrations.
  twin.reset();  // with resources held
  view.reset();
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
}


TEST_F(PointCloudViews, DestructionLeavesNoGLNamesSeenFromASibling) {
  auto sibling = shown<CameraControlQOpenGLWidget>(32, 32);
  // GL names are counted through a sibling view's context, both before and after the two views
  // exist.
  const std::set<GLuint> before = kav::test::liveGLNames(sibling.get());
  {
    auto host = shown<PointCloudQOpenGLWidget>();
    auto device = shown<CUDAPointCloudQOpenGLWidget>();
    host->initResource(16, 16, 4);
    // The device view is given 3 as the third argument, unlike the 4 used elsewhere.
    device->initResource(16, 16, 3);
    host->grabFramebuffer();
    device->grabFramebuffer();
    EXPECT_GT(kav::test::liveGLNames(sibling.get()).size(), before.size());
  }
  // After both views are destroyed, exactly the names from before remain.
  EXPECT_EQ(kav::test::liveGLNames(sibling.get()), before);
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
}

TEST_F(PointCloudViews, PaintTakesTheOwnersLockOnlyToReadTheCopy) {
  auto view = shown<PointCloudQOpenGLWidget>();
  view->initResource(4, 2, 4);
  showOnlyTheCloud(view.get());
  std::mutex frameMutex;
  // Paint must take this lock while it reads the owner's buffers.
  view->setPaintMutex(&frameMutex);
  const Cloud first(0), second(1);
  view->setPointCloudPointer(const_cast<float*>(first.xyz.data()));
  view->setImagePointer(const_cast<unsigned char*>(first.rgba.data()));
  EXPECT_EQ(cloudMismatches(view->grabFramebuffer(), first), 0);
  std::atomic<bool> held{false};
  // The owner thread holds the lock, then swaps in the second cloud before releasing it. A grab
  // that waits for the lock therefore sees the second cloud.
  std::thread owner([&] {
    std::lock_guard<std::mutex> lock(frameMutex);
    held = true;
    // Holds the lock a while, so that the grab below asks for it while it is
    // held (the grab cannot signal that it waits). The verdict does not
    // depend on the length: a grab that read without the lock would show
    // the first picture however the threads ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    view->setPointCloudPointer(const_cast<float*>(second.xyz.data()));
    view->setImagePointer(const_cast<unsigned char*>(second.rgba.data()));
  });
  while (!held) std::this_thread::yield();
  const QImage image = view->grabFramebuffer();
  owner.join();
  EXPECT_EQ(cloudMismatches(image, second), 0);
  // The paint released the lock: it can be taken again.
  EXPECT_TRUE(frameMutex.try_lock());
  frameMutex.unlock();
}

}  // namespace
