// Pieces shared by the 3-D views (kit-internal).
#pragma once

#include <kav/types.h>

#include <vector>

namespace kav::qwidget {

// Vertical field of view for a view of width x height: the horizontal
// angle scaled by the aspect, below 180 degrees; `previous` for an empty size.
float verticalFieldOfView(float horizontal, int width, int height, float previous);

// The upper-left 3 x 3 block of a column-major GL matrix becomes the
// rotation of the quaternion x, y, z, w; the rest stays.
void setRotationFromQuaternion(const float* quaternion, float* matrix);

// What the point-cloud views draw besides the cloud: the measured points,
// the frustum, the axes and the camera model.
struct PointCloudScene {
  float fx = 0.f, fy = 0.f;
  float zNear = 0.f, zFar = 0.f;
  Size3_<float> target{0.f, 0.f, 0.f};
  Size3_<float> triangle[2] = {{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  bool showPointCloud = true, showCamera = true, showAxes = true, showFov = true;
  std::vector<Size3_<float>> modelNormals, model1, model2, model3;

  void setDepthRange(float n, float f) {
    zNear = n;
    zFar = f;
  }
  void setFocalLength(float x, float y) {
    fx = x;
    fy = y;
  }
  void setTargetPoint(Size3_<float> p) {
    target = p;
    triangle[0] = triangle[1] = Size3_<float>{0.f, 0.f, 0.f};
  }
  void setTrianglePoint(Size3_<float> a, Size3_<float> b) {
    triangle[0] = a;
    triangle[1] = b;
    target = Size3_<float>{0.f, 0.f, 0.f};
  }
  void clearPoint() {
    target = triangle[0] = triangle[1] = Size3_<float>{0.f, 0.f, 0.f};
  }

  // Depth test, multisampling and the light of the camera model (the
  // view's initializeGL).
  static void setUpLighting();
  // The camera model, loaded once.
  void loadModel();
  // Target line and triangle lines from the origin.
  void drawMeasuredPoints() const;
  // Frustum, axes and the lit camera model, as switched on.
  void drawFrame(int width, int height) const;
};

}  // namespace kav::qwidget
