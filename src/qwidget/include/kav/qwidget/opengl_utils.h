// Immediate-mode drawing helpers of the kit. Every operation draws in the
// GL context current on the calling thread, in the current matrices, and
// sets the line width or point size before its primitive (leaving it set).
#pragma once

#include <kav/types.h>

#include <vector>

namespace kav {

class OpenGLUtils {
 public:
  OpenGLUtils() = delete;

  // Selects the back buffer (when the default framebuffer is bound), loads
  // the identity into the current matrix and clears colour and depth.
  static void clear(float r, float g, float b, float a);

  static void drawLine_2d(Size2_<float> from, Size2_<float> to, float lineWidth, Size3_<float> fromColor,
                          Size3_<float> toColor);
  static void drawLine_3d(Size3_<float> from, Size3_<float> to, float lineWidth, Size3_<float> fromColor,
                          Size3_<float> toColor);
  // Closed outline 0-1-2-3-0 of four corners.
  static void drawPlane_3d(const Size3_<float>* corners, float lineWidth, Size3_<float> color);
  // Frustum of a pin-hole camera (focal lengths in pixels, image size).
  static void drawFOV_3d(float fx, float fy, float zNear, float zFar, int imageWidth, int imageHeight,
                         float lineWidth, Size3_<float> nearColor, Size3_<float> farColor);
  static void drawCamera_3d(float boxWidth, float centerOffset, float height, float depth, float lineWidth,
                            Size3_<float> color);
  static void drawAxes_3d(float length, float lineWidth, Size3_<float> xColor, Size3_<float> yColor,
                          Size3_<float> zColor);
  // One filled polygon; nothing for fewer than 3 points.
  static void drawPoly_2d(std::vector<Size2_<float>> points, float lineWidth, Size3_<float> color);
  static void drawPoly_3d(std::vector<Size3_<float>> points, float lineWidth, Size3_<float> color);
  static void drawArrow_2d(Size2_<float> from, Size2_<float> to, float headLength, float lineWidth,
                           Size3_<float> fromColor, Size3_<float> toColor);
  // A segment and a four-sided cone head at `to`; no head for zero length.
  static void drawArrow_3d(Size3_<float> from, Size3_<float> to, float headLength, float lineWidth,
                           Size3_<float> fromColor, Size3_<float> toColor);
  static void enableStipple(bool on, int pattern);
  static void drawPoint_2d(Size2_<float> point, float pointSize, Size3_<float> color);
  static void drawPoint_3d(Size3_<float> point, float pointSize, Size3_<float> color);
  static void drawPoints_2d(std::vector<Size2_<float>> points, float pointSize, Size3_<float> color);
  static void drawPoints_3d(std::vector<Size3_<float>> points, float pointSize, Size3_<float> color);
  // One lit triangle a facet. Lists shorter than `normals` throw
  // std::out_of_range before anything is drawn. renderMode: GL_RENDER or
  // GL_SELECT (names i + 1).
  static void drawStlModel(std::vector<Size3_<float>> normals, std::vector<Size3_<float>> first,
                           std::vector<Size3_<float>> second, std::vector<Size3_<float>> third, float scale,
                           Size3_<float> color, unsigned renderMode);
  // Points (no faces) or triangles, coloured per vertex when colours are
  // given. Indices outside the lists throw std::out_of_range before
  // anything is drawn.
  static void drawPlyModel(std::vector<Size3_<float>> vertices, std::vector<Size4_<unsigned char>> colors,
                           std::vector<Size3_<int>> faces, float scale, unsigned renderMode);
};

class OpenGLUtilsCUDA {
 public:
  OpenGLUtilsCUDA() = delete;
  // Binds the CUDA device (-1: the current one) for GL interoperation.
  static bool selectGLDevice(int device);
};

}  // namespace kav
