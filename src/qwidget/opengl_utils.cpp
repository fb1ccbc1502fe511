/*
 * Draws helper geometry with immediate-mode OpenGL in the current context and matrices: gradient
 * lines, closed outlines, filled polygons, points, a camera frustum, a box-shaped camera, axes,
 * arrows and STL or PLY meshes, plus a CUDA call that binds GL to a device. Most public calls pass
 * through small helpers that set the colour and emit vertices inside one glBegin/glEnd block. Line
 * width and point size are set per call and never restored. The mesh drawers check list sizes and
 * indices before any glBegin and, in GL_SELECT mode, load a name for each primitive.
 */
#include <kav/qwidget/opengl_utils.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kav {

namespace {

// Queried to learn which framebuffer is bound for drawing. 0 means the default one.
constexpr GLenum kDrawFramebufferBinding = 0x8CA6;  // GL_DRAW_FRAMEBUFFER_BINDING

void color(Size3_<float> c) { glColor3f(c.x, c.y, c.z); }
void vertex(Size2_<float> v) { glVertex2f(v.x, v.y); }
void vertex(Size3_<float> v) { glVertex3f(v.x, v.y, v.z); }
// Scale 1 skips the multiplies, and the vertex is the same either way.
void vertex(Size3_<float> v, float scale) {
  if (scale != 1.f) {
    glVertex3f(v.x * scale, v.y * scale, v.z * scale);
  } else {
    glVertex3f(v.x, v.y, v.z);
  }
}

// One segment, its colour blending from end to end.
template <class Point>
void segment(Point from, Point to, float lineWidth, Size3_<float> fromColor, Size3_<float> toColor) {
  glLineWidth(lineWidth);
  glBegin(GL_LINES);
  color(fromColor);
  vertex(from);
  color(toColor);
  vertex(to);
  glEnd();
}

// Outline of a closed ring of corners in one colour.
void outline(const Size3_<float>* corners, int count, float lineWidth, Size3_<float> c) {
  glLineWidth(lineWidth);
  glBegin(GL_LINES);
  color(c);
  // The modulo joins the last corner back to the first: four corners give four segments, which is
  // eight vertices.
  for (int i = 0; i < count; ++i) {
    vertex(corners[i]);
    vertex(corners[(i + 1) % count]);
  }
  glEnd();
}

// Fewer than three points draw nothing. The shape is filled, so lineWidth only shows when polygon
// mode draws lines.
template <class Point>
void polygon(const std::vector<Point>& points, float lineWidth, Size3_<float> c) {
  if (points.size() < 3) return;
  glLineWidth(lineWidth);
  glBegin(GL_POLYGON);
  color(c);
  for (const Point& p : points) vertex(p);
  glEnd();
}

template <class Point>
void points(const std::vector<Point>& list, float pointSize, Size3_<float> c) {
  glPointSize(pointSize);
  glBegin(GL_POINTS);
  color(c);
  for (const Point& p : list) vertex(p);
  glEnd();
}

}  // namespace

void OpenGLUtils::clear(float r, float g, float b, float a) {
  // A framebuffer object (what every QOpenGLWidget paints into) has no back
  // buffer: selecting it there would be an error.
  GLint framebuffer = 0;
  glGetIntegerv(kDrawFramebufferBinding, &framebuffer);
  if (framebuffer == 0) {
    GLint doubleBuffered = 0;
    glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
    if (doubleBuffered) glDrawBuffer(GL_BACK);
  }
  // Resets whichever matrix mode is current before clearing colour and depth.
  glLoadIdentity();
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void OpenGLUtils::drawLine_2d(Size2_<float> from, Size2_<float> to, float lineWidth, Size3_<float> fromColor,
                              Size3_<float> toColor) {
  segment(from, to, lineWidth, fromColor, toColor);
}

void OpenGLUtils::drawLine_3d(Size3_<float> from, Size3_<float> to, float lineWidth, Size3_<float> fromColor,
                              Size3_<float> toColor) {
  segment(from, to, lineWidth, fromColor, toColor);
}

void OpenGLUtils::drawPlane_3d(const Size3_<float>* corners, float lineWidth, Size3_<float> c) {
  outline(corners, 4, lineWidth, c);
}

void OpenGLUtils::drawFOV_3d(float fx, float fy, float zNear, float zFar, int imageWidth, int imageHeight,
                             float lineWidth, Size3_<float> nearColor, Size3_<float> farColor) {
  Size3_<float> nearCorners[4] = {};
  Size3_<float> farCorners[4] = {};
  // Half-widths grow with depth: fx 500, width 640 and z 2 give x = 2 x 640 / 1000 = 1.28.
  // Non-positive focal lengths leave every corner at the origin.
  if (fx > 0.f && fy > 0.f) {
    auto corners = [&](float z, Size3_<float>* out) {
      const float x = z * float(imageWidth) / (2.f * fx);
      const float y = z * float(imageHeight) / (2.f * fy);
      out[0] = {-x, -y, z};
      out[1] = {-x, y, z};
      out[2] = {x, y, z};
      out[3] = {x, -y, z};
    };
    corners(zNear, nearCorners);
    corners(zFar, farCorners);
  }
  outline(nearCorners, 4, lineWidth, nearColor);
  outline(farCorners, 4, lineWidth, farColor);
  glLineWidth(lineWidth);
  glBegin(GL_LINES);
  // Draws four edges from the origin to the far corners, blending from the near colour to the far
  // colour.
  for (const Size3_<float>& corner : farCorners) {
    color(nearColor);
    glVertex3f(0.f, 0.f, 0.f);
    color(farColor);
    vertex(corner);
  }
  glEnd();
}

void OpenGLUtils::drawCamera_3d(float boxWidth, float centerOffset, float height, float depth, float lineWidth,
                                Size3_<float> c) {
  // The box is centred on x = centerOffset / 2: width 2 and offset 1 give x0 -0.5 and x1 1.5. The
  // front face lies at z = +depth/2.
  const float x0 = centerOffset / 2.f - boxWidth / 2.f, x1 = centerOffset / 2.f + boxWidth / 2.f;
  const float y0 = -height / 2.f, y1 = height / 2.f;
  const float z0 = -depth / 2.f, z1 = depth / 2.f;
  const Size3_<float> front[4] = {{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}};
  const Size3_<float> back[4] = {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}};
  outline(front, 4, lineWidth, c);
  outline(back, 4, lineWidth, c);
  glLineWidth(lineWidth);
  glBegin(GL_LINES);
  color(c);
  // Edges joining matching front and back corners complete the box.
  for (int i = 0; i < 4; ++i) {
    vertex(front[i]);
    vertex(back[i]);
  }
  glEnd();
}

void OpenGLUtils::drawAxes_3d(float length, float lineWidth, Size3_<float> xColor, Size3_<float> yColor,
                              Size3_<float> zColor) {
  const Size3_<float> origin{0.f, 0.f, 0.f};
  drawLine_3d(origin, {length, 0.f, 0.f}, lineWidth, xColor, xColor);
  drawLine_3d(origin, {0.f, length, 0.f}, lineWidth, yColor, yColor);
  drawLine_3d(origin, {0.f, 0.f, length}, lineWidth, zColor, zColor);
}

void OpenGLUtils::drawPoly_2d(std::vector<Size2_<float>> list, float lineWidth, Size3_<float> c) {
  polygon(list, lineWidth, c);
}

void OpenGLUtils::drawPoly_3d(std::vector<Size3_<float>> list, float lineWidth, Size3_<float> c) {
  polygon(list, lineWidth, c);
}

void OpenGLUtils::drawArrow_2d(Size2_<float> from, Size2_<float> to, float headLength, float lineWidth,
                               Size3_<float> fromColor, Size3_<float> toColor) {
  drawLine_2d(from, to, lineWidth, fromColor, toColor);
  // This is the angle of the line pointing back from the tip. The two base corners lie headLength
  // away, 0.3 radians either side of it. Example: from (0,0) to (1,0) gives theta = pi.
  const float theta = std::atan2(from.y - to.y, from.x - to.x);
  glBegin(GL_TRIANGLES);
  color(fromColor);
  glVertex2f(to.x + headLength * std::cos(theta + 0.3f), to.y + headLength * std::sin(theta + 0.3f));
  glVertex2f(to.x + headLength * std::cos(theta - 0.3f), to.y + headLength * std::sin(theta - 0.3f));
  color(toColor);
  vertex(to);
  glEnd();
}

void OpenGLUtils::drawArrow_3d(Size3_<float> from, Size3_<float> to, float headLength, float lineWidth,
                               Size3_<float> fromColor, Size3_<float> toColor) {
  drawLine_3d(from, to, lineWidth, fromColor, toColor);
  const double dx = double(to.x) - from.x, dy = double(to.y) - from.y, dz = double(to.z) - from.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A zero-length line has no direction, so no head is drawn.
  if (length == 0.0) return;
  const double pi = 3.14159265358979323846;
  glPushMatrix();
  glTranslatef(to.x, to.y, to.z);
  // The head is built along +X. The axis (0, -dz, dy) is +X crossed with the direction, and the
  // angle between them turns +X onto the line. When across is 0 the line lies on X, and only the
  // -X case needs turning.
  const double across = std::sqrt(dy * dy + dz * dz);
  if (across > 0.0) {
    const double angle = std::acos(std::clamp(dx / length, -1.0, 1.0)) * 180.0 / pi;
    glRotated(angle, 0.0, -dz / across, dy / across);
  } else if (dx < 0.0) {
    glRotated(180.0, 0.0, 0.0, 1.0);  // along -X: a half turn about an axis across X
  }
  const float back = -headLength * 0.955336489125606f;
  const float side = headLength * 0.29552020666133955f;
  // A fan runs from the tip at the origin to four base points back along -X, with the first
  // repeated to close the cone.
  glBegin(GL_TRIANGLE_FAN);
  color(toColor);
  glVertex3f(0.f, 0.f, 0.f);
  color(fromColor);
  glVertex3f(back, side, 0.f);
  glVertex3f(back, 0.f, side);
  glVertex3f(back, -side, 0.f);
  glVertex3f(back, 0.f, -side);
  glVertex3f(back, side, 0.f);
  glEnd();
  glPopMatrix();
}

void OpenGLUtils::enableStipple(bool on, int pattern) {
  if (on) {
    // The repeat factor is 1, and the pattern is cut to its low 16 bits.
    glLineStipple(1, GLushort(pattern));
    glEnable(GL_LINE_STIPPLE);
  } else {
    glDisable(GL_LINE_STIPPLE);
  }
}

void OpenGLUtils::drawPoint_2d(Size2_<float> point, float pointSize, Size3_<float> c) {
  points(std::vector<Size2_<float>>{point}, pointSize, c);
}

void OpenGLUtils::drawPoint_3d(Size3_<float> point, float pointSize, Size3_<float> c) {
  points(std::vector<Size3_<float>>{point}, pointSize, c);
}

void OpenGLUtils::drawPoints_2d(std::vector<Size2_<float>> list, float pointSize, Size3_<float> c) {
  points(list, pointSize, c);
}

void OpenGLUtils::drawPoints_3d(std::vector<Size3_<float>> list, float pointSize, Size3_<float> c) {
  points(list, pointSize, c);
}

void OpenGLUtils::drawStlModel(std::vector<Size3_<float>> normals, std::vector<Size3_<float>> first,
                               std::vector<Size3_<float>> second, std::vector<Size3_<float>> third, float scale,
                               Size3_<float> c, unsigned renderMode) {
  // Checked before glBegin: an exception inside glBegin/glEnd would leave
  // the context unusable.
  if (first.size() < normals.size() || second.size() < normals.size() || third.size() < normals.size()) {
    throw std::out_of_range("drawStlModel: fewer vertices than facet normals");
  }
  // In selection mode facet i gets name i+1, loaded outside glBegin/glEnd where glLoadName is
  // allowed.
  const bool select = renderMode == GL_SELECT;
  for (size_t i = 0; i < normals.size(); ++i) {
    // One normal per facet, set before glBegin so it applies to all three vertices.
    glNormal3fv(&normals[i].x);
    if (select) glLoadName(GLuint(i + 1));
    glBegin(GL_TRIANGLES);
    color(c);
    vertex(first[i], scale);
    vertex(second[i], scale);
    vertex(third[i], scale);
    glEnd();
  }
}

void OpenGLUtils::drawPlyModel(std::vector<Size3_<float>> vertices, std::vector<Size4_<unsigned char>> colors,
                               std::vector<Size3_<int>> faces, float scale, unsigned renderMode) {
  const bool select = renderMode == GL_SELECT;
  // Colours are optional; an empty list draws with the current colour.
  const bool colored = !colors.empty();
  auto colorOf = [&](size_t i) { glColor4ub(colors[i].x, colors[i].y, colors[i].z, colors[i].w); };
  // With no faces, each vertex is drawn as a point, named k+1 in selection mode.
  if (faces.empty()) {
    if (colored && colors.size() < vertices.size()) {
      throw std::out_of_range("drawPlyModel: fewer colours than vertices");
    }
    for (size_t k = 0; k < vertices.size(); ++k) {
      if (select) glLoadName(GLuint(k + 1));
      glBegin(GL_POINTS);
      if (colored) colorOf(k);
      vertex(vertices[k], scale);
      glEnd();
    }
    return;
  }
  // When coloured, indices must fall inside both lists: with 100 vertices and 80 colours, index 85
  // throws.
  const size_t limit = colored ? std::min(vertices.size(), colors.size()) : vertices.size();
  for (const Size3_<int>& f : faces) {
    for (int index : {f.x, f.y, f.z}) {
      // Every face is checked before any drawing, so a throw leaves no half-drawn mesh.
      if (index < 0 || size_t(index) >= limit) throw std::out_of_range("drawPlyModel: face index outside the lists");
    }
  }
  for (size_t k = 0; k < faces.size(); ++k) {
    if (select) glLoadName(GLuint(k + 1));
    glBegin(GL_TRIANGLES);
    for (int index : {faces[k].x, faces[k].y, faces[k].z}) {
      if (colored) colorOf(size_t(index));
      vertex(vertices[size_t(index)], scale);
    }
    glEnd();
  }
}

// -1 means the device already current in the runtime.
bool OpenGLUtilsCUDA::selectGLDevice(int device) {
  if (device == -1 && cudaGetDevice(&device) != cudaSuccess) return false;
  // Deprecated in the runtime, and still the call that binds GL to a device.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return cudaGLSetGLDevice(device) == cudaSuccess;
#pragma GCC diagnostic pop
}

}  // namespace kav
