// The drawing helpers, read back exactly through GL's feedback mode (window
// coordinates equal object x and y in the fixture), and clear() in a
// framebuffer object.
#include <gtest/gtest.h>

#include <kav/qwidget/opengl_utils.h>

#include <cuda_emulation/control.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "gl_fixture.h"

namespace {

using kav::OpenGLUtils;
using kav::Size2_;
using kav::Size3_;
using kav::Size4_;
using kav::test::FeedbackVertex;
using kav::test::Primitive;

// Unit RGB colours; feedback reports colours as floats, so they can be compared to 1e-6.
const Size3_<float> kRed{1, 0, 0}, kGreen{0, 1, 0}, kBlue{0, 0, 1};

using Vec3 = std::array<double, 3>;

// Fixture for the drawing helpers: feedback() runs a drawing lambda and returns its primitives,
// and at() turns a feedback vertex into window x, y and object z.
class OpenGLUtilsTest : public kav::test::GLFixture {
 protected:
  static Vec3 at(const FeedbackVertex& v) { return {v.x, v.y, objectZ(v)}; }
  static void expectAt(const FeedbackVertex& v, Vec3 p, double tolerance = 1e-3) {
    EXPECT_NEAR(v.x, p[0], tolerance);
    EXPECT_NEAR(v.y, p[1], tolerance);
    // x and y are compared to 1e-3, but z only to 0.1.
    EXPECT_NEAR(objectZ(v), p[2], 0.1);  // depth goes through a 24-bit-like window range
  }
  static void expectColor(const FeedbackVertex& v, Size3_<float> c) {
    EXPECT_NEAR(v.r, c.x, 1e-6);
    EXPECT_NEAR(v.g, c.y, 1e-6);
    EXPECT_NEAR(v.b, c.z, 1e-6);
  }
  static size_t count(const std::vector<Primitive>& list, GLenum kind) {
    size_t n = 0;
    // Counts the primitives of one feedback token type.
    for (const Primitive& p : list) n += p.kind == kind;
    return n;
  }
};

TEST_F(OpenGLUtilsTest, ClearWorksInAFramebufferObjectAndLoadsIdentity) {
  glMatrixMode(GL_MODELVIEW);
  glTranslatef(3, 4, 5);
  OpenGLUtils::clear(0, 0, 0, 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // The indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix, so the glTranslatef above
  // has been replaced by the identity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.f : 0.f);
  const QImage image = fbo_->toImage(false);
  EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 0, 255));
  EXPECT_EQ(image.pixel(57, 31), qRgba(0, 0, 0, 255));
  OpenGLUtils::clear(0.2f, 0.4f, 0.6f, 1);
  const QRgb c = fbo_->toImage(false).pixel(10, 90);
  // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, with a tolerance of 1 for rounding.
  EXPECT_NEAR(qRed(c), 51, 1);
  EXPECT_NEAR(qGreen(c), 102, 1);
  EXPECT_NEAR(qBlue(c), 153, 1);
}

TEST_F(OpenGLUtilsTest, LinesCarryTheirEndColoursAndWidth) {
  auto out = feedback([] { OpenGLUtils::drawLine_3d({10, 20, 30}, {60, 70, -40}, 3, kRed, kBlue); });
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].kind, GLenum(GL_LINE_TOKEN));
  expectAt(out[0].vertices[0], {10, 20, 30});
  expectAt(out[0].vertices[1], {60, 70, -40});
  expectColor(out[0].vertices[0], kRed);
  expectColor(out[0].vertices[1], kBlue);
  GLfloat width = 0;
  glGetFloatv(GL_LINE_WIDTH, &width);
  // The width given to the draw is left as the current line width.
  EXPECT_EQ(width, 3.f);

  out = feedback([] { OpenGLUtils::drawLine_2d({5, 6}, {50, 60}, 1, kGreen, kRed); });
  ASSERT_EQ(out.size(), 1u);
  expectAt(out[0].vertices[0], {5, 6, 0});
  expectAt(out[0].vertices[1], {50, 60, 0});
  expectColor(out[0].vertices[0], kGreen);
  expectColor(out[0].vertices[1], kRed);
}

TEST_F(OpenGLUtilsTest, PlaneIsAClosedOutline) {
  const Size3_<float> corners[4] = {{10, 10, 0}, {10, 50, 0}, {50, 50, 5}, {50, 10, 5}};
  auto out = feedback([&] { OpenGLUtils::drawPlane_3d(corners, 2, kGreen); });
  // Four edges: edge i runs from corner i to corner (i + 1) mod 4, so the last one closes back on
  // corner 0.
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const Size3_<float>& a = corners[i];
    const Size3_<float>& b = corners[(i + 1) % 4];
    expectAt(out[i].vertices[0], {a.x, a.y, a.z});
    expectAt(out[i].vertices[1], {b.x, b.y, b.z});
    expectColor(out[i].vertices[0], kGreen);
  }
}

TEST_F(OpenGLUtilsTest, FrustumOfAPinHoleCamera) {
  // fx 100, fy 50, image 200 x 100: half-widths z and z. Moved to the
  // middle of the window, so nothing is clipped.
  glTranslatef(50, 50, 0);
  auto out = feedback([] { OpenGLUtils::drawFOV_3d(100, 50, 10, 40, 200, 100, 1, kRed, kBlue); });
  ASSERT_EQ(out.size(), 12u);
  // With this projection the half extent is z*(200/2)/100 = z in x and z*(100/2)/50 = z in y, so
  // the near face at z = 10 spans ±10 and the far face at z = 40 spans ±40, four times the near
  // corners.
  const double nearCorners[4][2] = {{-10, -10}, {-10, 10}, {10, 10}, {10, -10}};
  // Feedback order: the four near edges (red), then the four far edges (blue), then four lines
  // from the origin to the far corners.
  for (int i = 0; i < 4; ++i) {
    const double* n0 = nearCorners[i];
    const double* n1 = nearCorners[(i + 1) % 4];
    expectAt(out[i].vertices[0], {50 + n0[0], 50 + n0[1], 10});
    expectAt(out[i].vertices[1], {50 + n1[0], 50 + n1[1], 10});
    expectColor(out[i].vertices[0], kRed);
    expectAt(out[4 + i].vertices[0], {50 + 4 * n0[0], 50 + 4 * n0[1], 40});
    expectColor(out[4 + i].vertices[1], kBlue);
    expectAt(out[8 + i].vertices[0], {50, 50, 0});
    expectColor(out[8 + i].vertices[0], kRed);
    expectAt(out[8 + i].vertices[1], {50 + 4 * n0[0], 50 + 4 * n0[1], 40});
    expectColor(out[8 + i].vertices[1], kBlue);
  }
  // No focal length: every segment is degenerate at the origin.
  out = feedback([] { OpenGLUtils::drawFOV_3d(0, 50, 10, 40, 200, 100, 1, kRed, kBlue); });
  for (const Primitive& p : out) {
    for (const FeedbackVertex& v : p.vertices) expectAt(v, {50, 50, 0});
  }
}

TEST_F(OpenGLUtilsTest, CameraBoxAndAxes) {
  glTranslatef(50, 50, 0);
  auto out = feedback([] { OpenGLUtils::drawCamera_3d(40, 20, 10, 6, 1, kGreen); });
  // Twelve lines, the edges of a box; only the bounding extents are checked.
  ASSERT_EQ(out.size(), 12u);
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  for (const Primitive& p : out) {
    for (const FeedbackVertex& v : p.vertices) {
      const Vec3 q = at(v);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], q[k]);
        hi[k] = std::max(hi[k], q[k]);
      }
    }
  }
  // Around the translated origin the box spans x -10..30, y -5..5 and z -3..3.
  EXPECT_NEAR(lo[0], 50 - 10, 1e-3);  // offset/2 - width/2
  EXPECT_NEAR(hi[0], 50 + 30, 1e-3);
  EXPECT_NEAR(lo[1], 50 - 5, 1e-3);
  EXPECT_NEAR(hi[1], 50 + 5, 1e-3);
  EXPECT_NEAR(lo[2], -3, 0.1);
  EXPECT_NEAR(hi[2], 3, 0.1);

  out = feedback([] { OpenGLUtils::drawAxes_3d(30, 2, kRed, kGreen, kBlue); });
  ASSERT_EQ(out.size(), 3u);
  // Each axis runs 30 units from the origin along x, y or z, in one colour at both ends.
  const Vec3 ends[3] = {{80, 50, 0}, {50, 80, 0}, {50, 50, 30}};
  const Size3_<float> colors[3] = {kRed, kGreen, kBlue};
  for (int i = 0; i < 3; ++i) {
    expectAt(out[i].vertices[0], {50, 50, 0});
    expectAt(out[i].vertices[1], ends[i]);
    expectColor(out[i].vertices[0], colors[i]);
    expectColor(out[i].vertices[1], colors[i]);
  }
}

TEST_F(OpenGLUtilsTest, PolygonsNeedThreePoints) {
  // Two points give no primitive at all.
  EXPECT_TRUE(feedback([] { OpenGLUtils::drawPoly_2d({{1, 1}, {50, 50}}, 1, kRed); }).empty());
  auto out = feedback([] { OpenGLUtils::drawPoly_2d({{10, 10}, {60, 10}, {10, 60}}, 1, kRed); });
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].kind, GLenum(GL_POLYGON_TOKEN));
  ASSERT_EQ(out[0].vertices.size(), 3u);
  double area2 = 0;  // twice the area, whatever vertex GL starts with
  for (int i = 0; i < 3; ++i) {
    const FeedbackVertex& a = out[0].vertices[i];
    const FeedbackVertex& b = out[0].vertices[(i + 1) % 3];
    area2 += double(a.x) * b.y - double(b.x) * a.y;
    expectColor(a, kRed);
  }
  // The right triangle with legs of 50 has area 1250, which is 2500 when doubled.
  EXPECT_NEAR(std::abs(area2), 50.0 * 50.0, 1e-3);
  // A quad: llvmpipe hands the polygon on as triangles covering it.
  out = feedback([] { OpenGLUtils::drawPoly_3d({{10, 10, 1}, {60, 10, 1}, {60, 60, 1}, {10, 60, 1}}, 1, kBlue); });
  // However the quad is split, the absolute areas of its pieces must add up to 50 * 50.
  ASSERT_GE(count(out, GL_POLYGON_TOKEN), 1u);
  double covered = 0;
  for (const Primitive& p : out) {
    double a2 = 0;
    for (size_t i = 0; i < p.vertices.size(); ++i) {
      const FeedbackVertex& a = p.vertices[i];
      const FeedbackVertex& b = p.vertices[(i + 1) % p.vertices.size()];
      a2 += double(a.x) * b.y - double(b.x) * a.y;
      expectColor(a, kBlue);
    }
    covered += std::abs(a2) / 2;
  }
  EXPECT_NEAR(covered, 50.0 * 50.0, 1e-3);
}

TEST_F(OpenGLUtilsTest, TwoDimensionalArrowHead) {
  auto out = feedback([] { OpenGLUtils::drawArrow_2d({10, 50}, {60, 50}, 10, 1, kRed, kBlue); });
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[1].kind, GLenum(GL_POLYGON_TOKEN));
  ASSERT_EQ(out[1].vertices.size(), 3u);
  // The head opens back towards the start, 0.3 rad either side.
  const double c = 10 * std::cos(0.3), s = 10 * std::sin(0.3);
  expectAt(out[1].vertices[0], {60 - c, 50 - s, 0}, 1e-3);
  expectAt(out[1].vertices[1], {60 - c, 50 + s, 0}, 1e-3);
  expectAt(out[1].vertices[2], {60, 50, 0});
  expectColor(out[1].vertices[0], kRed);
  expectColor(out[1].vertices[2], kBlue);
}

// Every direction, the axes both ways included: the cone's tip is at `to`
// and its ring L cos 0.3 behind it, at radius L sin 0.3 around the shaft.
TEST_F(OpenGLUtilsTest, ThreeDimensionalArrowHeadsPointAlongTheArrow) {
  // The list covers each axis in both directions, two oblique directions, and one almost in the xy
  // plane with z of only 1e-4.
  const Vec3 directions[] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {0, 0, 1},
                             {0, 0, -1}, {1, 1, 0},  {-1, 2, 3}, {-3, -1, 1e-4}};
  // With length 10, the cone's ring is 9.553 behind the tip at a radius of 2.955.
  const double length = 10, c = length * std::cos(0.3), s = length * std::sin(0.3);
  for (const Vec3& d : directions) {
    SCOPED_TRACE(testing::Message() << d[0] << " " << d[1] << " " << d[2]);
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const Vec3 u = {d[0] / n, d[1] / n, d[2] / n};
    const Size3_<float> from{50, 50, 0};
    const Size3_<float> to{float(50 + 30 * u[0]), float(50 + 30 * u[1]), float(30 * u[2])};
    auto out = feedback([&] { OpenGLUtils::drawArrow_3d(from, to, float(length), 1, kRed, kBlue); });
    ASSERT_EQ(count(out, GL_LINE_TOKEN), 1u);
    ASSERT_EQ(count(out, GL_POLYGON_TOKEN), 4u);
    for (const Primitive& p : out) {
      if (p.kind != GL_POLYGON_TOKEN) continue;
      for (const FeedbackVertex& v : p.vertices) {
        const Vec3 q = at(v);
        const Vec3 r = {q[0] - to.x, q[1] - to.y, q[2] - to.z};
        // along is the offset from the tip projected on the arrow's unit direction, and across is
        // the distance from the shaft line.
        const double along = r[0] * u[0] + r[1] * u[1] + r[2] * u[2];
        const double across =
            std::sqrt(std::max(0.0, r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - along * along));
        // Tip vertices are told apart by their blue end colour; the ring carries the red start
        // colour.
        const bool tip = v.b > 0.5f;
        EXPECT_NEAR(along, tip ? 0 : -c, 0.05);
        EXPECT_NEAR(across, tip ? 0 : s, 0.05);
      }
    }
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.f : 0.f);  // placement undone
  }
  auto out = feedback([] { OpenGLUtils::drawArrow_3d({20, 20, 0}, {20, 20, 0}, 10, 1, kRed, kBlue); });
  // A zero-length arrow has no direction, so no head is drawn.
  EXPECT_EQ(count(out, GL_POLYGON_TOKEN), 0u);  // no head for a zero-length arrow
}

TEST_F(OpenGLUtilsTest, PointsAndStipple) {
  auto out = feedback([] {
    OpenGLUtils::drawPoint_2d({10.5f, 20.5f}, 1, kRed);
    OpenGLUtils::drawPoint_3d({30.5f, 40.5f, 7}, 2, kGreen);
    OpenGLUtils::drawPoints_3d({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 3, kBlue);
    OpenGLUtils::drawPoints_2d({{60, 61}, {62, 63}}, 4, kRed);
  });
  // 1 + 1 + 3 + 2 points; out[4] is the third of the 3D list, and out[6] the last 2D one.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(count(out, GL_POINT_TOKEN), 7u);
  expectAt(out[0].vertices[0], {10.5, 20.5, 0});
  expectAt(out[1].vertices[0], {30.5, 40.5, 7});
  expectColor(out[1].vertices[0], kGreen);
  expectAt(out[4].vertices[0], {7, 8, 9});
  expectColor(out[6].vertices[0], kRed);
  GLfloat size = 0;
  glGetFloatv(GL_POINT_SIZE, &size);
  // The point size left current is the one given to the last call.
  EXPECT_EQ(size, 4.f);

  OpenGLUtils::enableStipple(true, 0xF0F0);
  EXPECT_TRUE(glIsEnabled(GL_LINE_STIPPLE));
  GLint pattern = 0, factor = 0;
  glGetIntegerv(GL_LINE_STIPPLE_PATTERN, &pattern);
  glGetIntegerv(GL_LINE_STIPPLE_REPEAT, &factor);
  EXPECT_EQ(pattern, 0xF0F0);
  // enableStipple sets the pattern with a repeat factor of 1.
  EXPECT_EQ(factor, 1);
  OpenGLUtils::enableStipple(false, 0);
  EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
}

TEST_F(OpenGLUtilsTest, StlModelScalesAndRefusesShortListsBeforeDrawing) {
  const std::vector<Size3_<float>> normals = {{0, 0, 1}, {0, 0, 1}};
  const std::vector<Size3_<float>> a = {{1, 1, 0}, {10, 10, 0}}, b = {{20, 1, 0}, {30, 10, 0}},
                                   c = {{1, 20, 0}, {10, 30, 0}};
  const Size3_<float> grey{0.8f, 0.8f, 0.8f};
  for (float scale : {1.f, 2.f}) {
    auto out = feedback([&] { OpenGLUtils::drawStlModel(normals, a, b, c, scale, grey, GL_RENDER); });
    ASSERT_EQ(count(out, GL_POLYGON_TOKEN), 2u);
    // The second triangle is (10,10), (30,10), (10,30), and each coordinate is multiplied by
    // scale.
    expectAt(out[1].vertices[0], {10 * scale, 10 * scale, 0});
    expectAt(out[1].vertices[1], {30 * scale, 10 * scale, 0});
    expectAt(out[1].vertices[2], {10 * scale, 30 * scale, 0});
    expectColor(out[0].vertices[0], grey);
  }
  GLfloat normal[4];
  glGetFloatv(GL_CURRENT_NORMAL, normal);
  // The last facet's normal (0, 0, 1) is left as the current normal.
  EXPECT_EQ(normal[2], 1.f);

  const std::vector<Size3_<float>> shortList = {{1, 1, 0}};
  std::vector<Primitive> out;
  out = feedback([&] {
    // b has one entry against two normals; the throw must happen before any vertex is emitted, so
    // the feedback stays empty.
    EXPECT_THROW(OpenGLUtils::drawStlModel(normals, a, shortList, c, 1, grey, GL_RENDER), std::out_of_range);
  });
  EXPECT_TRUE(out.empty());
  // The context still draws.
  out = feedback([] { OpenGLUtils::drawLine_2d({1, 1}, {9, 9}, 1, kRed, kRed); });
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(OpenGLUtilsTest, PlyModelInItsFourForms) {
  const std::vector<Size3_<float>> vertices = {{10, 10, 0}, {40, 10, 0}, {10, 40, 0}, {40, 40, 0}};
  const std::vector<Size4_<unsigned char>> colors = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                                     {255, 255, 0, 255}};
  const std::vector<Size3_<int>> faces = {{0, 1, 2}, {1, 3, 2}};
  // Grey is made current, so the uncoloured forms must draw in it.
  glColor3f(0.5f, 0.5f, 0.5f);
  const Size3_<float> grey{0.5f, 0.5f, 0.5f};

  auto out = feedback([&] { OpenGLUtils::drawPlyModel(vertices, {}, {}, 1, GL_RENDER); });
  ASSERT_EQ(count(out, GL_POINT_TOKEN), 4u);
  expectAt(out[3].vertices[0], {40, 40, 0});
  expectColor(out[3].vertices[0], grey);

  out = feedback([&] { OpenGLUtils::drawPlyModel(vertices, colors, {}, 2, GL_RENDER); });
  ASSERT_EQ(count(out, GL_POINT_TOKEN), 4u);
  // With scale 2, vertex 1 at (40, 10) lands at (80, 20).
  expectAt(out[1].vertices[0], {80, 20, 0});
  expectColor(out[1].vertices[0], kGreen);
  // The coloured draw changed the current colour, so grey is set again for the next uncoloured
  // form.
  glColor3f(0.5f, 0.5f, 0.5f);

  out = feedback([&] { OpenGLUtils::drawPlyModel(vertices, {}, faces, 1, GL_RENDER); });
  ASSERT_EQ(count(out, GL_POLYGON_TOKEN), 2u);
  expectAt(out[1].vertices[1], {40, 40, 0});
  expectColor(out[1].vertices[1], grey);

  out = feedback([&] { OpenGLUtils::drawPlyModel(vertices, colors, faces, 1, GL_RENDER); });
  ASSERT_EQ(count(out, GL_POLYGON_TOKEN), 2u);
  expectColor(out[1].vertices[0], kGreen);
  // Face {1, 3, 2} takes the colours of vertices 1, 3 and 2: green, yellow and blue.
  expectColor(out[1].vertices[1], Size3_<float>{1, 1, 0});
  expectColor(out[1].vertices[2], kBlue);

  // Indices outside a list throw before anything is drawn.
  const std::vector<Size3_<int>> badFaces = {{0, 1, 2}, {1, 4, 2}};
  const std::vector<Size3_<int>> negative = {{0, -1, 2}};
  out = feedback([&] {
    EXPECT_THROW(OpenGLUtils::drawPlyModel(vertices, {}, badFaces, 1, GL_RENDER), std::out_of_range);
    EXPECT_THROW(OpenGLUtils::drawPlyModel(vertices, {}, negative, 1, GL_RENDER), std::out_of_range);
    EXPECT_THROW(OpenGLUtils::drawPlyModel(vertices, {colors[0]}, faces, 1, GL_RENDER), std::out_of_range);
    EXPECT_THROW(OpenGLUtils::drawPlyModel(vertices, {colors[0]}, {}, 1, GL_RENDER), std::out_of_range);
  });
  EXPECT_TRUE(out.empty());
  out = feedback([&] { OpenGLUtils::drawPlyModel(vertices, {}, faces, 1, GL_RENDER); });
  // After the four throws the model still draws normally.
  EXPECT_EQ(count(out, GL_POLYGON_TOKEN), 2u);
}

TEST_F(OpenGLUtilsTest, SelectModeNamesEveryFacet) {
  GLuint names[64] = {};
  glSelectBuffer(64, names);
  glRenderMode(GL_SELECT);
  glInitNames();
  // A name is pushed so that the name stack has an entry during the draw.
  glPushName(0);
  const std::vector<Size3_<float>> normals = {{0, 0, 1}, {0, 0, 1}};
  const std::vector<Size3_<float>> a = {{1, 1, 0}, {10, 10, 0}}, b = {{20, 1, 0}, {30, 10, 0}},
                                   c = {{1, 20, 0}, {10, 30, 0}};
  OpenGLUtils::drawStlModel(normals, a, b, c, 1, {1, 1, 1}, GL_SELECT);
  const GLint hits = glRenderMode(GL_RENDER);
  ASSERT_EQ(hits, 2);
  // With one name a hit, each hit record is four GLuints (count, zmin, zmax, name), so names[3]
  // and names[7] are the names of the first and second facets, 1 and 2.
  EXPECT_EQ(names[3], 1u);  // each hit: count, zmin, zmax, names
  EXPECT_EQ(names[7], 2u);
}

#if defined(KAV_GPU_EMULATION)
TEST_F(OpenGLUtilsTest, SelectGLDeviceBindsTheCurrentOrGivenDevice) {
  kav::emu::reset();
  // -1 selects the current device; 3 is refused with the devices that reset leaves in place.
  EXPECT_TRUE(kav::OpenGLUtilsCUDA::selectGLDevice(-1));
  EXPECT_FALSE(kav::OpenGLUtilsCUDA::selectGLDevice(3));
  kav::emu::setDevices({});
  // With no emulated devices, even the current device cannot be selected; reset afterwards
  // restores the defaults for later tests.
  EXPECT_FALSE(kav::OpenGLUtilsCUDA::selectGLDevice(-1));
  kav::emu::reset();
}
#endif

}  // namespace
