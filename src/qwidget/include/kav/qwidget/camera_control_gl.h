// The orbit camera of the kit's 3-D views: turns about the world's up axis
// and its own right axis, pans and zooms about a pivot, and loads the
// projection and view matrices into the fixed-function pipeline. No Qt.
#pragma once

#include <kav/types.h>

namespace kav {

struct CameraControlGLVars;

class CameraControlGL {
 public:
  // Pivot and back direction (from the scene towards the eye; not zero).
  CameraControlGL(Size3_<float> position, Size3_<float> direction);
  ~CameraControlGL();
  CameraControlGL(const CameraControlGL&) = delete;
  CameraControlGL& operator=(const CameraControlGL&) = delete;

  void setPositionMatrix(Size3_<float> position);
  // Eye offset from the pivot in the camera frame at zoom 1; zoom back to 1.
  void setInitOffsetFromPositionMatrix(Size3_<float> offset);
  // Field of view in degrees and clipping distances.
  void setProjection(float horizontalFOV, float verticalFOV, float zNear, float zFar);
  // Keeps the world up axis on the side of the camera's up vector and
  // rebuilds the view and view-projection matrices.
  void update();
  // Loads the projection (GL_PROJECTION) and the view (GL_MODELVIEW).
  void show();

  float getHorizontalFOV() const;
  float getVerticalFOV() const;
  float getZNear() const;
  float getZFar() const;

  void setZoomScale(float scale);
  float getZoomScale() const;
  // Pans the pivot by a mouse movement in pixels, faster the further away.
  void setTranslation(int dx, int dy, float gain);
  // Turns by a mouse movement in pixels (gain: radians a pixel).
  void setRotation(int dx, int dy, float gain);

 private:
  friend CameraControlGLVars* cameraControlVars(CameraControlGL& camera);
  CameraControlGLVars* vars;
};

}  // namespace kav
