// A current GL context with a framebuffer object for the kit's tests, and
// GL's feedback mode to read back exactly what a drawing call produced.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <GL/gl.h>

#include <memory>
#include <ostream>
#include <set>
#include <vector>

namespace kav::test {

// Texture names (as is) and buffer names (+ 100000) below 256 alive in the
// shared GL group, seen from a sibling view's context.
inline std::set<GLuint> liveGLNames(QOpenGLWidget* sibling) {
  sibling->makeCurrent();
  QOpenGLFunctions* gl = sibling->context()->functions();
  std::set<GLuint> names;
  for (GLuint n = 1; n < 256; ++n) {
    if (gl->glIsTexture(n)) names.insert(n);
    if (gl->glIsBuffer(n)) names.insert(n + 100000);
  }
  sibling->doneCurrent();
  return names;
}

// One vertex of a feedback primitive: window coordinates and RGBA colour.
struct FeedbackVertex {
  float x, y, z;
  float r, g, b, a;
};

// GL_POINT_TOKEN, GL_LINE_TOKEN (resets included) or GL_POLYGON_TOKEN.
struct Primitive {
  GLenum kind;
  std::vector<FeedbackVertex> vertices;
};

class GLFixture : public testing::Test {
 protected:
  static constexpr int kSize = 100;

  void SetUp() override {
    surface_.create();
    ASSERT_TRUE(context_.create());
    ASSERT_TRUE(context_.makeCurrent(&surface_));
    resizeTarget(kSize, kSize);
    // Window coordinates equal object x and y; object z in [-1000, 1000].
    glMatrixMode(GL_PROJECTION);
    glOrtho(0, kSize, 0, kSize, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
  }

  // A new framebuffer object of that size, bound, with the viewport over it
  // and identity matrices.
  void resizeTarget(int width, int height) {
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    fbo_.reset();
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(width, height, format);
    ASSERT_TRUE(fbo_->bind());
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  void TearDown() override {
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    fbo_.reset();
    context_.doneCurrent();
  }

  // Object z back from the window depth of the fixture's projection.
  static float objectZ(const FeedbackVertex& v) { return -(2.f * v.z - 1.f) * 1000.f; }

  template <class Draw>
  std::vector<Primitive> feedback(Draw draw) {
    std::vector<GLfloat> buffer(1 << 20);
    glFeedbackBuffer(GLsizei(buffer.size()), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint count = glRenderMode(GL_RENDER);
    std::vector<Primitive> out;
    auto vertexAt = [&](GLint& i) {
      FeedbackVertex v{buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3], buffer[i + 4], buffer[i + 5],
                       buffer[i + 6]};
      i += 7;
      return v;
    };
    for (GLint i = 0; i < count;) {
      const GLenum token = GLenum(buffer[i++]);
      Primitive p{token, {}};
      if (token == GL_POINT_TOKEN || token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN ||
          token == GL_COPY_PIXEL_TOKEN) {
        p.vertices.push_back(vertexAt(i));
      } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
        p.kind = GL_LINE_TOKEN;
        p.vertices.push_back(vertexAt(i));
        p.vertices.push_back(vertexAt(i));
      } else if (token == GL_POLYGON_TOKEN) {
        const int n = int(buffer[i++]);
        for (int k = 0; k < n; ++k) p.vertices.push_back(vertexAt(i));
      } else if (token == GL_PASS_THROUGH_TOKEN) {
        ++i;
        continue;
      } else {
        ADD_FAILURE() << "unknown feedback token " << token;
        break;
      }
      out.push_back(p);
    }
    return out;
  }

  QOffscreenSurface surface_;
  QOpenGLContext context_;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
};

}  // namespace kav::test
