/*
 * Keeps a camera as an orientation quaternion, a position and an eye offset from that position,
 * and turns them into fixed-function OpenGL matrices. setRotation and setTranslation apply mouse
 * deltas and setZoomScale scales the offset, but the view and view-projection matrices change only
 * when update() runs, while setProjection rebuilds the projection at once. show() then loads
 * projection and view into the GL matrix stacks, so the working order is change, update(), show().
 * All state sits in a CameraControlGLVars record the camera allocates and deletes.
 */
#include <GL/gl.h>

#include <cmath>

#include "camera_control_gl_vars.h"

namespace kav {

namespace {

Eigen::Vector3f toEigen(Size3_<float> v) { return Eigen::Vector3f(v.x, v.y, v.z); }

}  // namespace

void CameraControlGLVars::translate(const Eigen::Vector3f& v) { position += v; }

void CameraControlGLVars::updateVectors() {
  // The camera's back, up and left directions in world space: the base axes rotated by
  // orientation, leftVector being the rotated −X.
  backVector = orientation * baseBackAxis;
  upVector = orientation * baseUpAxis;
  leftVector = orientation * (-baseRightAxis);
}

void CameraControlGLVars::setRotationMatrix(const Eigen::Quaternionf& q) {
  orientation = q;
  updateVectors();
}

void CameraControlGLVars::setRotationMatrix(const Eigen::Matrix3f& m) {
  // Eigen's conversion: the trace test, then the largest diagonal element.
  setRotationMatrix(Eigen::Quaternionf(m));
}

void CameraControlGLVars::rotate(const Eigen::Quaternionf& q) {
  // Premultiplying applies q after the current orientation, about world axes, which is why
  // setRotation passes worldUp and the world-space leftVector.
  orientation = q * orientation;
  updateVectors();
}

void CameraControlGLVars::rotate(const Eigen::Matrix3f& m) { rotate(Eigen::Quaternionf(m)); }

void CameraControlGLVars::updateView() {
  // The eye sits at position plus the rotated offset: identity orientation and offset (0, 0, 4000)
  // put it 4000 units along +Z from position, the point the camera turns about; view is the
  // inverse of this camera-to-world pose.
  const Eigen::Vector3f eye = position + orientation * offset;
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  pose.topLeftCorner<3, 3>() = orientation.toRotationMatrix();
  pose.topRightCorner<3, 1>() = eye;
  view = pose.inverse();
}

void CameraControlGLVars::updateVPMatrix() { viewProjection = projection * view; }

void CameraControlGLVars::setDirectionMatrix(Eigen::Vector3f direction, const Eigen::Vector3f& up) {
  if (direction.squaredNorm() > 0.f) direction.normalize();
  const Eigen::Vector3f target = -direction;
  // setFromTwoVectors has no unique axis for opposite vectors, so that case gets a fixed half turn
  // (w 0, x 1); a direction of exactly (0, 0, −1) lands here.
  if (target == Eigen::Vector3f(0.f, 0.f, 1.f)) {
    // Opposite of the camera's own axis: the half turn about X.
    orientation = Eigen::Quaternionf(0.f, 1.f, 0.f, 0.f);
  } else {
    orientation.setFromTwoVectors(Eigen::Vector3f(0.f, 0.f, -1.f), target);
  }
  updateVectors();
  worldUp = up;
}

void CameraControlGLVars::updateProjection() {
  const double pi = 3.14159265358979323846;
  projection.setZero();
  // Cotangent of half each field of view: 60° gives 1 / tan 30° ≈ 1.732. Rows 2 and 3 map view
  // depths zNear..zFar to −1..1 and put −z in w for the perspective divide.
  projection(0, 0) = float(1.0 / std::tan(horizontalFOV * pi / 180.0 / 2.0));
  projection(1, 1) = float(1.0 / std::tan(verticalFOV * pi / 180.0 / 2.0));
  projection(2, 2) = -(zNear + zFar) / (zFar - zNear);
  projection(2, 3) = -2.f * zNear * zFar / (zFar - zNear);
  projection(3, 2) = -1.f;
}

CameraControlGLVars* cameraControlVars(CameraControlGL& camera) { return camera.vars; }

CameraControlGL::CameraControlGL(Size3_<float> position, Size3_<float> direction) : vars(new CameraControlGLVars) {
  vars->position = toEigen(position);
  vars->setDirectionMatrix(toEigen(direction), Eigen::Vector3f(0.f, 1.f, 0.f));
  vars->view.setIdentity();
  vars->updateView();
  vars->updateProjection();
  vars->updateVPMatrix();
}

CameraControlGL::~CameraControlGL() { delete vars; }

void CameraControlGL::setPositionMatrix(Size3_<float> position) { vars->position = toEigen(position); }

void CameraControlGL::setInitOffsetFromPositionMatrix(Size3_<float> offset) {
  vars->initOffset = toEigen(offset);
  vars->offset = vars->initOffset;
  vars->zoomScale = 1.f;
}

void CameraControlGL::setProjection(float horizontalFOV, float verticalFOV, float zNear, float zFar) {
  vars->horizontalFOV = horizontalFOV;
  vars->verticalFOV = verticalFOV;
  vars->zNear = zNear;
  vars->zFar = zFar;
  vars->updateProjection();
}

void CameraControlGL::update() {
  // Whenever the camera's up points against worldUp, worldUp is negated, so the yaw axis of
  // setRotation follows the camera after a pitch past vertical.
  if (vars->worldUp.dot(vars->upVector) < 0.f) vars->worldUp = -vars->worldUp;
  vars->updateView();
  vars->updateVPMatrix();
}

void CameraControlGL::show() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Eigen matrices are column-major by default, the layout glLoadMatrixf expects.
  glLoadMatrixf(vars->projection.data());
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glLoadMatrixf(vars->view.data());
}

float CameraControlGL::getHorizontalFOV() const { return vars->horizontalFOV; }
float CameraControlGL::getVerticalFOV() const { return vars->verticalFOV; }
float CameraControlGL::getZNear() const { return vars->zNear; }
float CameraControlGL::getZFar() const { return vars->zFar; }

void CameraControlGL::setZoomScale(float scale) {
  vars->zoomScale = scale;
  // Scales from initOffset, not cumulatively: scale 2 with initOffset (0, 0, 4000) gives offset
  // (0, 0, 8000).
  vars->offset = vars->initOffset * scale;
}

float CameraControlGL::getZoomScale() const { return vars->zoomScale; }

void CameraControlGL::setTranslation(int dx, int dy, float gain) {
  // Pan speed grows with zoomScale; dx = 10 with gain 1.25 at scale 1 moves 12.5 units along
  // leftVector.
  vars->translate(vars->zoomScale * gain * (float(dx) * vars->leftVector + float(dy) * vars->upVector));
}

void CameraControlGL::setRotation(int dx, int dy, float gain) {
  // Yaw about worldUp first, then pitch about leftVector as updated by that yaw; angles are
  // radians, so dx = 100 at gain 0.01 turns −1 rad.
  vars->rotate(Eigen::Quaternionf(Eigen::AngleAxisf(-float(dx) * gain, vars->worldUp)));
  vars->rotate(Eigen::Quaternionf(Eigen::AngleAxisf(float(dy) * gain, vars->leftVector)));
}

}  // namespace kav
