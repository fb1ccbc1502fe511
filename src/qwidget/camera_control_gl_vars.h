// The orbit camera's state (kit-internal; tests read it).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <kav/qwidget/camera_control_gl.h>

namespace kav {

struct CameraControlGLVars {
  // Members include fixed-size vectorisable Eigen types such as Matrix4f and Quaternionf, and the
  // record is made with new, so operator new must return aligned memory.
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Eigen::Vector3f baseBackAxis{0.f, 0.f, 1.f};
  // Axes in the camera's own frame; updateVectors rotates them into backVector, upVector and
  // leftVector.
  Eigen::Vector3f baseUpAxis{0.f, 1.f, 0.f};
  Eigen::Vector3f baseRightAxis{1.f, 0.f, 0.f};
  Eigen::Vector3f initOffset = Eigen::Vector3f::Zero();
  // initOffset × zoomScale after setZoomScale; the eye's displacement from position before
  // rotation.
  Eigen::Vector3f offset = Eigen::Vector3f::Zero();
  float zoomScale = 1.f;
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  Eigen::Vector3f backVector = Eigen::Vector3f::Zero();
  Eigen::Vector3f upVector = Eigen::Vector3f::Zero();
  Eigen::Vector3f leftVector = Eigen::Vector3f::Zero();
  // Yaw axis of setRotation; update() may negate it.
  Eigen::Vector3f worldUp{0.f, 1.f, 0.f};
  Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
  float horizontalFOV = 60.f;
  float verticalFOV = 60.f;
  float zNear = 0.01f;
  float zFar = 50000.f;
  Eigen::Matrix4f projection = Eigen::Matrix4f::Zero();
  Eigen::Matrix4f view = Eigen::Matrix4f::Identity();
  // Refreshed only by updateVPMatrix; show() loads projection and view separately.
  Eigen::Matrix4f viewProjection = Eigen::Matrix4f::Zero();

  void translate(const Eigen::Vector3f& v);
  void updateVectors();
  void setRotationMatrix(const Eigen::Quaternionf& q);
  void setRotationMatrix(const Eigen::Matrix3f& m);
  void rotate(const Eigen::Quaternionf& q);
  void rotate(const Eigen::Matrix3f& m);
  void updateView();
  void updateVPMatrix();
  void setDirectionMatrix(Eigen::Vector3f direction, const Eigen::Vector3f& up);
  void updateProjection();
};

// The record of a camera.
CameraControlGLVars* cameraControlVars(CameraControlGL& camera);

}  // namespace kav
