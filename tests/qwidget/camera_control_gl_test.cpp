// The orbit camera: the documented poses and constants, and random
// sequences of turns, pans and zooms against an independent model in double
// precision (view = inverse of [R eye; 0 1] in closed form).
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <kav/qwidget/camera_control_gl.h>

#include <cmath>
#include <random>

#include "camera_control_gl_vars.h"
#include "gl_fixture.h"

namespace {

using kav::CameraControlGL;
using kav::cameraControlVars;

// π to double precision, used by the reference model's half turn and by the degree-to-radian
// conversion when checking the 45° projection entry.
constexpr double kPi = 3.14159265358979323846;

// The 3-D views' set-up: pivot at the origin, looking along +Z from 4 m.
std::unique_ptr<CameraControlGL> viewCamera() {
  // The first argument is the pivot; the second reappears as the state's backVector in the set-up
  // test.
  auto camera = std::make_unique<CameraControlGL>(kav::Size3_<float>{0, 0, 0}, kav::Size3_<float>{0, 0, -1});
  // The offset is given in the camera's own frame and then rotated by the half turn about X, so
  // the eye lands at world (0, 0, -4000), behind the pivot on the -Z side.
  camera->setInitOffsetFromPositionMatrix({0, 0, 4000});
  // The view matrix is only rebuilt by update(), so the state read by the tests is stale until
  // this has run.
  camera->update();
  return camera;
}

TEST(CameraControlGL, ViewSetUpLooksAlongPlusZWithYDown) {
  auto camera = viewCamera();
  // Reads the camera's internal state; the reference stays valid, so later reads see later
  // updates.
  const kav::CameraControlGLVars& v = *cameraControlVars(*camera);
  // The eye maps to the view-space origin: orientation R (half turn about X) takes the offset (0,
  // 0, 4000) to (0, 0, -4000).
  const Eigen::Vector4f eyeInView = v.view * Eigen::Vector4f(0, 0, -4000, 1);
  EXPECT_LT((eyeInView - Eigen::Vector4f(0, 0, 0, 1)).norm(), 1e-3f);
  // The pivot sits 4000 along view -Z, the GL forward direction, so the camera looks from -Z
  // towards +Z.
  const Eigen::Vector4f pivotInView = v.view * Eigen::Vector4f(0, 0, 0, 1);
  EXPECT_LT((pivotInView - Eigen::Vector4f(0, 0, -4000, 1)).norm(), 1e-3f);
  // World +X to the right, world +Y down on the screen.
  EXPECT_LT((v.view.topLeftCorner<3, 3>() * Eigen::Vector3f::UnitX() - Eigen::Vector3f::UnitX()).norm(), 1e-6f);
  // The half turn about X flips Y: world +Y becomes view -Y, which is down on the screen.
  EXPECT_LT((v.view.topLeftCorner<3, 3>() * Eigen::Vector3f::UnitY() + Eigen::Vector3f::UnitY()).norm(), 1e-6f);
  // worldUp has already been flipped to match the camera's up, R·Y = (0, -1, 0), which is the rule
  // the reference model's update() applies.
  EXPECT_EQ(v.worldUp, Eigen::Vector3f(0, -1, 0));
  EXPECT_EQ(v.orientation.coeffs(), Eigen::Vector4f(1, 0, 0, 0));  // x, y, z, w: the half turn about X
  EXPECT_EQ(v.backVector, Eigen::Vector3f(0, 0, -1));
}

TEST(CameraControlGL, HorizontalDragTurnsAboutWorldUp) {
  auto camera = viewCamera();
  const Eigen::Quaternionf before = cameraControlVars(*camera)->orientation;
  camera->setRotation(100, 0, 0.01f);
  // dx·gain = 100·0.01 = 1 rad. With worldUp = (0, -1, 0), a turn of -1 about it is +1 about +Y,
  // left-multiplied because it is a world-frame turn. The absolute dot product allows for q and -q
  // being the same rotation.
  const Eigen::Quaternionf expected = Eigen::AngleAxisf(1.f, Eigen::Vector3f::UnitY()) * before;
  EXPECT_NEAR(std::abs(cameraControlVars(*camera)->orientation.dot(expected)), 1.0, 1e-6);
}

TEST(CameraControlGL, ZoomScalesTheEyeDistance) {
  auto camera = viewCamera();
  auto eyeDistance = [&] {
    camera->update();
    // The inverse of the view is the camera pose. Its translation column is the eye, so its norm
    // is the eye's distance from the pivot at the origin.
    const Eigen::Matrix4f pose = cameraControlVars(*camera)->view.inverse();
    return pose.topRightCorner<3, 1>().norm();
  };
  EXPECT_NEAR(eyeDistance(), 4000.f, 1e-2f);
  // The zoom multiplies the initial offset: 4000·2 = 8000.
  camera->setZoomScale(2.f);
  EXPECT_EQ(camera->getZoomScale(), 2.f);
  EXPECT_NEAR(eyeDistance(), 8000.f, 1e-2f);
  // A zoom of zero puts the eye on the pivot. The view stays invertible because its rotation part
  // is unaffected.
  camera->setZoomScale(0.f);
  EXPECT_NEAR(eyeDistance(), 0.f, 1e-3f);
  // Setting a new offset resets the zoom to 1, so the distance becomes the new offset, 100.
  camera->setInitOffsetFromPositionMatrix({0, 0, 100});
  EXPECT_EQ(camera->getZoomScale(), 1.f);
  EXPECT_NEAR(eyeDistance(), 100.f, 1e-3f);
}

TEST(CameraControlGL, ProjectionConstants) {
  auto camera = viewCamera();
  // p is a reference into the camera's state, which is why it shows the new values after
  // setProjection without being read again.
  const Eigen::Matrix4f& p = cameraControlVars(*camera)->projection;
  // Standard perspective form: 1/tan(fov/2) = 1/tan(30°) ≈ 1.7320509. The same value in (1, 1)
  // means the default vertical angle is also 60°.
  EXPECT_FLOAT_EQ(p(0, 0), 1.7320509f);
  EXPECT_FLOAT_EQ(p(1, 1), 1.7320509f);
  // -(far + near)/(far - near) with near 0.01 and far 50000, a shade below -1.
  EXPECT_FLOAT_EQ(p(2, 2), -1.0000005f);
  // -2·far·near/(far - near) = -1000/49999.99 ≈ -0.02.
  EXPECT_FLOAT_EQ(p(2, 3), -0.020000005f);
  // The -1 copies -z_view into w, so the divide by w gives the perspective.
  EXPECT_EQ(p(3, 2), -1.f);
  EXPECT_EQ(p(3, 3), 0.f);
  EXPECT_EQ(p(0, 2), 0.f);
  EXPECT_EQ(camera->getHorizontalFOV(), 60.f);
  EXPECT_EQ(camera->getZNear(), 0.01f);
  EXPECT_EQ(camera->getZFar(), 50000.f);
  // An 800 x 600 view: the angle itself is scaled.
  camera->setProjection(60.f, 60.f * 600.f / 800.f, 1.f, 1000.f);
  EXPECT_EQ(camera->getVerticalFOV(), 45.f);
  // 1/tan(45°/2), computed in double precision.
  EXPECT_FLOAT_EQ(p(1, 1), float(1.0 / std::tan(22.5 * kPi / 180.0)));
  // -(1000 + 1)/(1000 - 1) for the new near and far planes.
  EXPECT_FLOAT_EQ(p(2, 2), -1001.f / 999.f);
}

// The same camera in double precision, written from the behaviour: turns
// about world up and then the camera's left axis, pans along left and up
// scaled by the zoom, the world up following the camera's up.
struct ReferenceCamera {
  // Camera-to-world rotation: its columns are the camera's x, y and z axes in world coordinates.
  Eigen::Matrix3d rotation;
  Eigen::Vector3d pivot = Eigen::Vector3d::Zero();
  Eigen::Vector3d worldUp{0, 1, 0};
  Eigen::Vector3d initOffset{0, 0, 4000};
  double zoom = 1;

  // The same half turn about X as the camera's initial orientation (1, 0, 0, 0).
  ReferenceCamera() { rotation = Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitX()).toRotationMatrix(); }
  Eigen::Vector3d left() const { return -rotation.col(0); }
  Eigen::Vector3d up() const { return rotation.col(1); }
  // Both turns left-multiply, so they act in world coordinates. The second reads left() after the
  // first turn has already moved the camera, so swapping the two lines changes the result.
  void turn(int dx, int dy, double gain) {
    rotation = Eigen::AngleAxisd(-dx * gain, worldUp).toRotationMatrix() * rotation;
    rotation = Eigen::AngleAxisd(dy * gain, left()).toRotationMatrix() * rotation;
  }
  // The pivot moves in the camera's image plane, scaled by the zoom: dx = 10 with gain 0.001 and
  // zoom 2 moves it 0.02 along left.
  void pan(int dx, int dy, double gain) { pivot += zoom * gain * (dx * left() + dy * up()); }
  void update() {
    // Keeps worldUp on the same side as the camera's up, flipping it once a vertical turn carries
    // the camera past upside down.
    if (worldUp.dot(up()) < 0) worldUp = -worldUp;
  }
  Eigen::Matrix4d view() const {
    // The eye is the pivot plus the zoomed offset, rotated from the camera frame into the world.
    const Eigen::Vector3d eye = pivot + rotation * (initOffset * zoom);
    Eigen::Matrix4d v = Eigen::Matrix4d::Identity();
    v.topLeftCorner<3, 3>() = rotation.transpose();
    // Closed-form inverse of the rigid pose [R eye; 0 1]: the rotation is transposed and the
    // translation is -Rᵀ·eye.
    v.topRightCorner<3, 1>() = -rotation.transpose() * eye;
    return v;
  }
};

class CameraControlGLInContext : public kav::test::GLFixture {};

TEST_F(CameraControlGLInContext, RandomDragsPansAndZoomsMatchTheModelAndShowLoadsThem) {
  // The fixed seed makes every run replay the same 20 sequences, so a failure names a reproducible
  // sequence and step.
  std::mt19937 random(23);
  std::uniform_int_distribution<int> pixels(-40, 40);
  std::uniform_int_distribution<int> action(0, 2);
  // Random zooms stay above zero, well away from the degenerate eye-on-pivot case.
  std::uniform_real_distribution<double> zoom(0.2, 3.0);
  for (int sequence = 0; sequence < 20; ++sequence) {
    auto camera = viewCamera();
    ReferenceCamera reference;
    reference.update();
    for (int step = 0; step < 30; ++step) {
      const int dx = pixels(random), dy = pixels(random);
      switch (action(random)) {
        case 0:
          camera->setRotation(dx, dy, 0.01f);
          // The gain is rounded to float first, so both models turn by exactly the same angle.
          reference.turn(dx, dy, double(0.01f));
          break;
        case 1:
          camera->setTranslation(dx, dy, 0.001f);
          reference.pan(dx, dy, double(0.001f));
          break;
        default: {
          // The zoom is rounded to float once and handed to both models, so only accumulated float
          // error separates them.
          const float s = float(zoom(random));
          camera->setZoomScale(s);
          reference.zoom = s;
        }
      }
      // Both models apply the worldUp flip after every step. The flip is compared as well, since
      // it changes how the next horizontal turn goes.
      camera->update();
      reference.update();
      const Eigen::Matrix4f& view = cameraControlVars(*camera)->view;
      const Eigen::Matrix4d expected = reference.view();
      // The tolerance is relative because the translation entries are in the thousands while the
      // rotation entries are at most 1.
      ASSERT_LE((view.cast<double>() - expected).norm(), 1e-5 * expected.norm())
          << "sequence " << sequence << " step " << step << "\n" << view << "\n" << expected;
      const Eigen::Vector3d worldUp = cameraControlVars(*camera)->worldUp.cast<double>();
      ASSERT_LT((worldUp - reference.worldUp).norm(), 1e-5);
    }
    // show() loads the matrices into the fixed-function stacks of the fixture's current context.
    camera->show();
    Eigen::Matrix4f loaded;
    // GL returns column-major data, the same as Eigen's default storage, so filling data() gives
    // an exact comparison.
    glGetFloatv(GL_PROJECTION_MATRIX, loaded.data());
    EXPECT_EQ(loaded, cameraControlVars(*camera)->projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, loaded.data());
    EXPECT_EQ(loaded, cameraControlVars(*camera)->view);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // show() leaves the modelview stack selected.
    EXPECT_EQ(mode, GL_MODELVIEW);
    const Eigen::Matrix4f vp = cameraControlVars(*camera)->projection * cameraControlVars(*camera)->view;
    EXPECT_LE((cameraControlVars(*camera)->viewProjection - vp).norm(), 1e-6f * vp.norm());
  }
}

// The quaternion and matrix overloads of setRotationMatrix and rotate must agree. rotate
// left-multiplies, giving r·q. upVector is the rotated +Y and leftVector the rotated -X.
TEST(CameraControlGLVars, MatrixRotationsEqualQuaternionRotations) {
  kav::CameraControlGLVars a, b;
  const Eigen::Quaternionf q(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
  a.setRotationMatrix(q);
  b.setRotationMatrix(q.toRotationMatrix());
  EXPECT_NEAR(std::abs(a.orientation.dot(b.orientation)), 1.0, 1e-6);
  const Eigen::Quaternionf r(Eigen::AngleAxisf(-1.2f, Eigen::Vector3f::UnitZ()));
  a.rotate(r);
  b.rotate(r.toRotationMatrix());
  EXPECT_NEAR(std::abs(a.orientation.dot(b.orientation)), 1.0, 1e-6);
  EXPECT_LT((a.upVector - (r * q) * Eigen::Vector3f::UnitY()).norm(), 1e-6f);
  EXPECT_LT((a.leftVector + (r * q) * Eigen::Vector3f::UnitX()).norm(), 1e-6f);
  a.translate(Eigen::Vector3f(1, 2, 3));
  EXPECT_EQ(a.position, Eigen::Vector3f(1, 2, 3));
}

}  // namespace
