// The GL image and point-cloud buffers, host and device (emulated CUDA with
// GL interop): pixel-exact images at 1:1, letterboxing, point clouds at
// pixel centres in every input form, refused sizes, failures that draw
// nothing and release that leaves nothing behind.
#include <gtest/gtest.h>

#include <kav/qwidget/opengl_interop.h>
#include <kav/qwidget/opengl_utils.h>

#include <cuda_emulation/control.h>
#include <cuda_runtime_api.h>

#include <QImage>
#include <QOpenGLFunctions>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "gl_fixture.h"
#include "gui_test.h"
#include "opengl_interop_vars.h"

bool glewLoaded();  // glew_probe.cpp

namespace {

using kav::emu::Fault;

// Fixture for the interop tests: the emulated CUDA state is reset before the GL fixture starts,
// and after GL teardown every test must have left no graphics registration and no device memory on
// device 0, so each test has to release its interop objects and call freeDevice before it ends.
class Interop : public kav::test::GLFixture {
 protected:
  void SetUp() override {
    kav::emu::reset();
    GLFixture::SetUp();
  }
  void TearDown() override {
    GLFixture::TearDown();
    // Interop objects are locals of the test body, so their destructors have already run when
    // these checks are made.
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
    kav::emu::reset();
  }

  // The framebuffer's RGB, row 0 on top (alpha left out: the 4-channel
  // images carry their own).
  QImage grab(const QString& name = QString()) {
    // Reads back the whole framebuffer and turns it into a top-down QImage, so pixel (x, y) can be
    // compared with image row y as the test data lays it out.
    const int w = fbo_->width(), h = fbo_->height();
    QImage image(w, h, QImage::Format_RGBX8888);
    GLint pack = 4;
    // The caller's pack alignment is saved here and restored after the read, so grabbing never
    // changes state that the code under test might read.
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> rows(size_t(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    for (int y = 0; y < h; ++y) {
      // GL returns row 0 at the bottom, so GL row y goes to scanline h - 1 - y; with h = 479, GL
      // row 0 lands on scanline 478.
      unsigned char* line = image.scanLine(h - 1 - y);
      std::memcpy(line, &rows[size_t(y) * w * 4], size_t(w) * 4);
      // Alpha is forced to 255, so later comparisons see only the RGB that was drawn.
      for (int x = 0; x < w; ++x) line[x * 4 + 3] = 255;
    }
    if (!name.isEmpty()) kav::test::saveArtifact(image, "qwidget", name);
    return image;
  }

  // Failures are reported with EXPECT rather than aborting, so the test goes on; every pointer is
  // recorded so that freeDevice can release it before TearDown checks usedMemory(0).
  void* toDevice(const void* host, size_t bytes) {
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, bytes), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device, host, bytes, cudaMemcpyHostToDevice), cudaSuccess);
    deviceBuffers_.push_back(device);
    return device;
  }
  void freeDevice() {
    for (void* p : deviceBuffers_) cudaFree(p);
    deviceBuffers_.clear();
  }

  // Device buffers owned by the test; they are released only by freeDevice.
  std::vector<void*> deviceBuffers_;
};

// An image whose every byte differs from its neighbours'.
std::vector<unsigned char> pattern(int width, int height, int channels) {
  // Each byte is (x*7 + y*13 + c*50) mod 256, so horizontal neighbours differ by 7, vertical ones
  // by 13 and channels by 50; for example x=1, y=2, c=1 gives 83. A shifted or transposed row
  // therefore shows up as mismatches.
  std::vector<unsigned char> image(size_t(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        image[(size_t(y) * width + x) * channels + c] = (unsigned char)(x * 7 + y * 13 + c * 50);
      }
    }
  }
  return image;
}

// The RGB a pixel of the image shows (grey for one channel).
QRgb expectedPixel(const std::vector<unsigned char>& image, int width, int channels, int x, int y) {
  const unsigned char* p = &image[(size_t(y) * width + x) * channels];
  // For four channels the alpha byte is ignored, because grab drops alpha.
  return channels == 1 ? qRgb(p[0], p[0], p[0]) : qRgb(p[0], p[1], p[2]);
}

int mismatches(const QImage& shown, const std::vector<unsigned char>& image, int width, int height, int channels) {
  int bad = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only the low 24 bits (RGB) are compared; the count is the number of pixels that differ,
      // and 0 means the image is exact.
      bad += (shown.pixel(x, y) & 0xffffff) != (expectedPixel(image, width, channels, x, y) & 0xffffff);
    }
  }
  return bad;
}

// Rows of 641 pixels are not a multiple of 4 bytes for 1 and 3 channels.
TEST_F(Interop, HostImagesAreExactAtOneToOne) {
  // Row lengths of 641 or 1923 bytes are not multiples of 2 or 4, so the draw has to set its own
  // unpack alignment; the target is the same size as the image, so the draw is 1:1.
  const int width = 641, height = 479;
  resizeTarget(width, height);
  for (int channels : {1, 3, 4}) {
    SCOPED_TRACE(channels);
    const std::vector<unsigned char> image = pattern(width, height, channels);
    kav::OpenGLImageInterop interop;
    // The third argument 1 is accepted here; 0 and 2 are refused in
    // RefusedSizesMakeNothingAndDrawNothing.
    ASSERT_TRUE(interop.init(width, height, 1, channels));
    kav::OpenGLUtils::clear(0, 0, 0, 1);
    // A caller alignment of 2 is set before the draw; the check after the draw shows that draw
    // restores it rather than leaving its own value behind.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // draw takes a non-const pointer, hence the cast. A view size of -1, -1 gives half extents of
    // 1, 1 (see the letterbox cases), so the image fills the whole target.
    interop.draw(const_cast<unsigned char*>(image.data()), -1, -1);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(mismatches(grab(QString("interop_host_image_%1ch").arg(channels)), image, width, height, channels), 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    // The texture name is read before uninit, so the test can then show that the texture was
    // deleted; the second uninit still returns true.
    const GLuint texture = interop.vars->texture;
    EXPECT_TRUE(interop.uninit());
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_TRUE(interop.uninit());
  }
}

TEST_F(Interop, DeviceImagesAreExactAtOneToOneAndThreeChannelsAreRefused) {
  const int width = 641, height = 479;
  resizeTarget(width, height);
  for (int channels : {1, 4}) {
    SCOPED_TRACE(channels);
    const std::vector<unsigned char> image = pattern(width, height, channels);
    // Each channel count gets its own device buffer, and every one stays allocated until
    // freeDevice at the end; deviceBuffers_[0] below is the 1-channel buffer.
    void* device = toDevice(image.data(), image.size());
    kav::OpenGLImageInteropCUDA interop;
    ASSERT_TRUE(interop.init(width, height, 1, channels));
    kav::OpenGLUtils::clear(0, 0, 0, 1);
    interop.draw(device, -1, -1);
    EXPECT_EQ(mismatches(grab(QString("interop_device_image_%1ch").arg(channels)), image, width, height, channels),
              0);
    EXPECT_TRUE(interop.uninit());
    // Each uninit releases its own registration, so none is left before the next channel count is
    // tried.
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  }
  kav::OpenGLImageInteropCUDA refused;
  // The device path refuses 3 channels and creates no texture; a draw on the refused object leaves
  // the blue clear untouched.
  EXPECT_FALSE(refused.init(width, height, 1, 3));
  EXPECT_EQ(refused.vars->texture, 0u);
  kav::OpenGLUtils::clear(0, 0, 1, 1);
  refused.draw(deviceBuffers_[0], -1, -1);
  EXPECT_EQ(grab().pixel(10, 10), qRgb(0, 0, 255));
  freeDevice();
}

// View size passed to draw and the half extents expected in vars, where 1 means the image reaches
// the edge of the view on that axis.
struct LetterboxCase {
  int viewWidth, viewHeight;
  float xHalf, yHalf;
};

TEST_F(Interop, ImagesKeepTheirAspectInsideTheView) {
  // The image is 640 x 480, an aspect of 4/3. An 800 x 400 view is wider, so height fills and
  // width is 400*4/3 = 533.3 of 800, which is 2/3. A 400 x 400 view is narrower, so width fills
  // and height is 300 of 400, which is 0.75. With -1, -1 there is no letterboxing.
  const LetterboxCase cases[] = {{800, 400, 2.f / 3.f, 1.f}, {400, 400, 1.f, 0.75f}, {-1, -1, 1.f, 1.f}};
  const std::vector<unsigned char> white(640 * 480 * 4, 255);
  for (const LetterboxCase& c : cases) {
    SCOPED_TRACE(c.viewWidth);
    // The -1 case uses a 320 x 100 target, so a draw that kept the aspect here would not give 1,
    // 1.
    const int w = c.viewWidth > 0 ? c.viewWidth : 320, h = c.viewHeight > 0 ? c.viewHeight : 100;
    resizeTarget(w, h);
    kav::OpenGLImageInterop interop;
    ASSERT_TRUE(interop.init(640, 480, 1, 4));
    kav::OpenGLUtils::clear(0, 0, 0, 1);
    interop.draw(const_cast<unsigned char*>(white.data()), c.viewWidth, c.viewHeight);
    EXPECT_NEAR(interop.vars->xHalfExtent, c.xHalf, 1e-6);
    EXPECT_NEAR(interop.vars->yHalfExtent, c.yHalf, 1e-6);
    const QImage shown = grab();
    // Margins in pixels: 800*(1 - 2/3)/2 = 133.3 on the left, and 400*(1 - 0.75)/2 = 50 at the
    // top.
    const double left = w * (1 - c.xHalf) / 2, top = h * (1 - c.yHalf) / 2;
    // Columns are probed 3 pixels either side of each edge, away from the edge pixel whose
    // coverage depends on rasterisation; with left = 133.3 these are 130 (outside), 136 (inside),
    // 663 (inside) and 669 (outside).
    for (int x : {int(left) - 3, int(left) + 3, w - int(left) - 4, w - int(left) + 2}) {
      if (x < 0 || x >= w) continue;
      const bool inside = x > left && x < w - left;
      EXPECT_EQ(shown.pixel(x, h / 2), inside ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << "column " << x;
    }
    for (int y : {int(top) - 3, int(top) + 3, h - int(top) - 4, h - int(top) + 2}) {
      // Probes outside the target are skipped; when top is 0, rows -3 and h+2 fall off and only
      // the inside rows are checked.
      if (y < 0 || y >= h) continue;
      const bool inside = y > top && y < h - top;
      EXPECT_EQ(shown.pixel(w / 2, y), inside ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << "row " << y;
    }
  }
}

TEST_F(Interop, RefusedSizesMakeNothingAndDrawNothing) {
  struct Image {
    int w, h, element, channels;
  } images[] = {{0, 4, 1, 4}, {4, -1, 1, 4}, {4, 4, 2, 4}, {4, 4, 1, 2}, {4, 4, 1, 5}, {4, 4, 0, 1}};
  std::vector<unsigned char> bytes(64 * 4, 200);
  kav::OpenGLUtils::clear(0, 0, 1, 1);
  for (const Image& i : images) {
    kav::OpenGLImageInterop host;
    kav::OpenGLImageInteropCUDA device;
    EXPECT_FALSE(host.init(i.w, i.h, i.element, i.channels));
    EXPECT_FALSE(device.init(i.w, i.h, i.element, i.channels));
    host.draw(bytes.data(), -1, -1);
    EXPECT_EQ(host.vars->texture, 0u);
    EXPECT_EQ(device.vars->texture, 0u);
  }
  struct Cloud {
    int w, h, colorElement, xyzElement, channels;
  } clouds[] = {{0, 4, 1, 4, 4}, {4, -2, 1, 4, 4}, {4, 4, 2, 4, 4}, {4, 4, 1, 2, 4},
                {4, 4, 1, 4, 1}, {4, 4, 1, 4, 5}, {1 << 16, 1 << 16, 1, 4, 4}};
  for (const Cloud& c : clouds) {
    kav::OpenGLPointCloudInterop host;
    kav::OpenGLPointCloudInteropCUDA device;
    EXPECT_FALSE(host.init(c.w, c.h, c.colorElement, c.xyzElement, c.channels));
    EXPECT_FALSE(device.init(c.w, c.h, c.colorElement, c.xyzElement, c.channels));
    host.draw(bytes.data(), bytes.data(), 1);
    host.draw(bytes.data(), 1);
    EXPECT_EQ(host.vars->vertexBuffer, 0u);
    EXPECT_EQ(device.vars->colorVertexBuffer, 0u);
  }
  EXPECT_EQ(grab().pixel(50, 50), qRgb(0, 0, 255));
  // Failed device inits must not leave a graphics registration behind.
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
}

// A 4 x 3 cloud in a 16 x 8 window whose projection puts x, y on pixels:
// most points on their own pixel centre in their own colour, two on one
// pixel at different depths (the nearer wins), and invalid points at +inf.
struct Cloud {
  // For seed 0, point i sits on pixel (1 + 5i mod 15, 1 + i mod 7): (1,1), (6,2), (11,3), (1,4)
  // and so on, all distinct, inside the 16 x 8 window and clear of the edges.
  static constexpr int kWidth = 4, kHeight = 3;
  std::vector<float> xyz;             // 3 floats a point
  std::vector<unsigned char> rgba;    // 4 bytes a point
  std::map<std::pair<int, int>, QRgb> expected;

  explicit Cloud(int seed) {
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const int px = 1 + (i * 5 + seed) % 15, py = 1 + i % 7;
      float x = px + 0.5f, y = py + 0.5f, z = 0;
      unsigned char r = (unsigned char)(20 * i + 7 + seed), g = (unsigned char)(255 - 13 * i), b = (unsigned char)(90 + i * 11 + seed);
      if (i == 4) {  // the same pixel as point 3, further away
        // xyz[9] and xyz[10] are the x and y of point 3 (three floats a point), which are already
        // stored by the time point 4 is built.
        x = xyz[9];
        y = xyz[10];
        z = -50;
      }
      // Point 3 at z = 50 is nearer than point 4 at -50 under the fixture's ortho projection, so
      // only point 3's colour is expected on that pixel.
      if (i == 3) z = 50;
      if (i == 7 || i == 10) x = y = z = inf;
      xyz.insert(xyz.end(), {x, y, z});
      rgba.insert(rgba.end(), {r, g, b, 255});
      // Keys are (column, row from the bottom), which matches the mirrored grab in expectCloud.
      if (i != 4 && i != 7 && i != 10) expected[{int(x), int(y)}] = qRgb(r, g, b);
    }
  }
  std::vector<unsigned char> rgb() const {
    std::vector<unsigned char> out;
    // Drops every fourth (alpha) byte, giving the 3-channel colour input.
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
  }
  // Four floats a point, the colour in the fourth float's bytes: a, b, g, r
  // (3 channels) or b, g, r, a (4 channels) in memory order.
  std::vector<float> interleaved(int channels) const {
    std::vector<float> out(size_t(kWidth) * kHeight * 4);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // 12 bytes are the point's three floats; the colour bytes are then copied into the fourth
      // float with memcpy, so the float holds those bytes unchanged.
      std::memcpy(&out[size_t(i) * 4], &xyz[size_t(i) * 3], 12);
      const unsigned char* c = &rgba[size_t(i) * 4];
      const unsigned char bytes3[4] = {c[3], c[2], c[1], c[0]};
      const unsigned char bytes4[4] = {c[2], c[1], c[0], c[3]};
      std::memcpy(&out[size_t(i) * 4 + 3], channels == 3 ? bytes3 : bytes4, 4);
    }
    return out;
  }
};

// A 16 x 8 target with glOrtho(0, 16, 0, 8) puts object x, y on window pixels, so a point at px +
// 0.5 lands on a pixel centre. The depth range -100..100 covers z = ±50, and the depth test lets
// the nearer of two points win.
class CloudInterop : public Interop {
 protected:
  void SetUp() override {
    Interop::SetUp();
    resizeTarget(16, 8);
    glMatrixMode(GL_PROJECTION);
    glOrtho(0, 16, 0, 8, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
  }
  void frame() {
    glClearColor(0, 0, 0, 1);
    // Clearing depth as well as colour is needed; without it, a nearer point from the previous
    // frame would hide points from the next one.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Every expected pixel in its colour and every other pixel black.
  void expectCloud(const Cloud& cloud, const QString& name) {
    // Mirroring makes row 0 the bottom, so (x, y) can be looked up directly in cloud.expected.
    const QImage shown = grab(name).mirrored();  // row 0 at the bottom, as the projection has it
    int bad = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        auto it = cloud.expected.find({x, y});
        const QRgb want = it == cloud.expected.end() ? qRgb(0, 0, 0) : it->second;
        if ((shown.pixel(x, y) & 0xffffff) != (want & 0xffffff)) {
          ++bad;
          // Every wrong pixel is reported on its own, with the colours shown in hex.
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown.pixel(x, y) << " not " << want;
        }
      }
    }
    EXPECT_EQ(bad, 0);
  }
};

TEST_F(CloudInterop, HostBuffersInEveryForm) {
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    kav::OpenGLPointCloudInterop interop;
    // 4 is the xyz argument that is accepted here; 2 is refused in
    // RefusedSizesMakeNothingAndDrawNothing.
    ASSERT_TRUE(interop.init(Cloud::kWidth, Cloud::kHeight, 1, 4, channels));
    // The same interop draws both forms for two seeds in a row, so each frame must fully replace
    // the data of the one before.
    for (int seed : {0, 1}) {  // two frames in a row with different data
      const Cloud cloud(seed);
      std::vector<unsigned char> colors = channels == 3 ? cloud.rgb() : cloud.rgba;
      std::vector<float> xyz = cloud.xyz;
      frame();
      interop.draw(colors.data(), xyz.data(), 1.f);
      expectCloud(cloud, QString("interop_host_cloud_%1ch_%2").arg(channels).arg(seed));
      std::vector<float> packed = cloud.interleaved(channels);
      frame();
      glPointSize(4.f);  // the draw sets its own size
      interop.draw(packed.data(), 1.f);
      expectCloud(cloud, QString("interop_host_cloud_interleaved_%1ch_%2").arg(channels).arg(seed));
    }
    GLfloat pointSize = 0;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    EXPECT_EQ(pointSize, 1.f);  // the point size given to draw
    // One null of the two pointers draws nothing.
    frame();
    // A real xyz array with a null colour pointer, and then a null interleaved pointer, must both
    // leave the frame black.
    std::vector<float> xyz = Cloud(0).xyz;
    interop.draw(nullptr, xyz.data(), 1.f);
    interop.draw(nullptr, 1.f);
    EXPECT_EQ(grab().pixel(3, 3), qRgb(0, 0, 0));
    // uninit returns true again on an object that is already released.
    EXPECT_TRUE(interop.uninit());
    EXPECT_TRUE(interop.uninit());
  }
}

// A point is left out when any one of its coordinates is not finite, and the
// next frame, with other points at infinity, draws all of its own again.
TEST_F(CloudInterop, PointsWithoutAFinitePositionAreLeftOut) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int coordinate;
    float value;
  };
  kav::OpenGLPointCloudInterop interop;
  ASSERT_TRUE(interop.init(Cloud::kWidth, Cloud::kHeight, 1, 4, 4));
  // Covers +inf in x, -inf in y and NaN in z, each on the same point.
  for (const Case c : {Case{0, inf}, Case{1, -inf}, Case{2, nan}}) {
    SCOPED_TRACE(c.coordinate);
    Cloud cloud(0);
    const int point = 5;  // alone on its pixel
    // The pixel is taken before the coordinate is overwritten; for seed 0, point 5 is at (11, 6).
    const std::pair<int, int> pixel{int(cloud.xyz[point * 3]), int(cloud.xyz[point * 3 + 1])};
    cloud.xyz[size_t(point) * 3 + size_t(c.coordinate)] = c.value;
    // The erase must remove exactly one entry, which confirms the point had a pixel of its own to
    // lose.
    ASSERT_EQ(cloud.expected.erase(pixel), 1u);
    frame();
    interop.draw(cloud.rgba.data(), cloud.xyz.data(), 1.f);
    expectCloud(cloud, QString("interop_host_cloud_not_finite_%1").arg(c.coordinate));
    const Cloud next(1);
    std::vector<unsigned char> colors = next.rgba;
    std::vector<float> xyz = next.xyz;
    frame();
    interop.draw(colors.data(), xyz.data(), 1.f);
    expectCloud(next, QString("interop_host_cloud_after_not_finite_%1").arg(c.coordinate));
  }
}

TEST_F(CloudInterop, DeviceBuffersInEveryForm) {
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    kav::OpenGLPointCloudInteropCUDA interop;
    ASSERT_TRUE(interop.init(Cloud::kWidth, Cloud::kHeight, 1, 4, channels));
    // Each frame uses newly allocated device buffers, and they are freed at its end, so a draw
    // that reused an earlier frame's pointer would show the wrong cloud.
    for (int seed : {0, 1, 2}) {  // frames in a row catch a pointer kept from an earlier map
      const Cloud cloud(seed);
      const std::vector<unsigned char> colors = channels == 3 ? cloud.rgb() : cloud.rgba;
      void* dColors = toDevice(colors.data(), colors.size());
      // The size is given in bytes: four per float.
      void* dXyz = toDevice(cloud.xyz.data(), cloud.xyz.size() * 4);
      frame();
      interop.draw(dColors, dXyz, 1.f);
      expectCloud(cloud, QString("interop_device_cloud_%1ch_%2").arg(channels).arg(seed));
      const std::vector<float> packed = cloud.interleaved(channels);
      void* dPacked = toDevice(packed.data(), packed.size() * 4);
      frame();
      interop.draw(dPacked, 1.f);
      expectCloud(cloud, QString("interop_device_cloud_interleaved_%1ch_%2").arg(channels).arg(seed));
      freeDevice();
    }
    EXPECT_TRUE(interop.uninit());
    EXPECT_TRUE(interop.uninit());
  }
}

TEST_F(CloudInterop, HostCloudBufferHoldsColourThenXyz) {
  kav::OpenGLPointCloudInterop interop;
  ASSERT_TRUE(interop.init(1280, 720, 1, 4, 4));
  // A point takes 4 colour bytes plus 12 xyz bytes, and the single vertex buffer holds both:
  // 921600 points * 16 = 14745600 bytes.
  EXPECT_EQ(interop.vars->colorByteSize, size_t(1280) * 720 * 4);
  EXPECT_EQ(interop.vars->xyzByteSize, size_t(1280) * 720 * 12);
  QOpenGLFunctions* gl = context_.functions();
  GLint size = 0;
  // The buffer is unbound again afterwards, so the array-buffer binding is left at 0.
  gl->glBindBuffer(GL_ARRAY_BUFFER, interop.vars->vertexBuffer);
  gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(size, 1280 * 720 * 16);
}

// A failed map, query or copy draws nothing and leaves nothing mapped: the
// next frame draws.
TEST_F(CloudInterop, FailuresDrawNothingAndLeaveNothingMapped) {
  const Cloud cloud(0);
  void* dColors = toDevice(cloud.rgba.data(), cloud.rgba.size());
  void* dXyz = toDevice(cloud.xyz.data(), cloud.xyz.size() * 4);
  kav::OpenGLPointCloudInteropCUDA interop;
  ASSERT_TRUE(interop.init(Cloud::kWidth, Cloud::kHeight, 1, 4, 4));
  struct {
    Fault fault;
    unsigned nth;
  } faults[] = {{Fault::GraphicsMap, 1}, {Fault::GraphicsMap, 2}, {Fault::Copy, 1}, {Fault::Copy, 2}};
  for (const auto& f : faults) {
    kav::emu::injectFault(f.fault, f.nth);
    frame();
    // The faulted draw must leave the whole target black, and the next draw, with no fault left,
    // must show the full cloud; this shows that no mapping was left behind.
    interop.draw(dColors, dXyz, 1.f);
    const QImage blank = grab();
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) ASSERT_EQ(blank.pixel(x, y), qRgb(0, 0, 0));
    }
    frame();
    interop.draw(dColors, dXyz, 1.f);
    // An empty name saves no artifact.
    expectCloud(cloud, QString());
  }

  const std::vector<unsigned char> image = pattern(16, 8, 4);
  void* dImage = toDevice(image.data(), image.size());
  kav::OpenGLImageInteropCUDA imageInterop;
  ASSERT_TRUE(imageInterop.init(16, 8, 1, 4));
  // The image draw is checked against the pattern at 1:1, which needs depth testing off and an
  // identity projection in place of the cloud fixture's ortho.
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  for (Fault fault : {Fault::GraphicsMap, Fault::Copy}) {
    kav::emu::injectFault(fault);
    frame();
    imageInterop.draw(dImage, -1, -1);
    EXPECT_EQ(grab().pixel(5, 5), qRgb(0, 0, 0));
    // This second draw has no clear before it; the image covers the whole 16 x 8 target, so it
    // must redraw every pixel exactly once the single injected fault has been used up.
    imageInterop.draw(dImage, -1, -1);
    EXPECT_EQ(mismatches(grab(), image, 16, 8, 4), 0);
  }
  freeDevice();
}

TEST_F(CloudInterop, DestructionReleasesEverything) {
  GLuint names[4] = {};
  {
    kav::OpenGLPointCloudInteropCUDA cloud;
    kav::OpenGLImageInteropCUDA image;
    kav::OpenGLImageInterop hostImage;
    kav::OpenGLPointCloudInterop hostCloud;
    ASSERT_TRUE(cloud.init(8, 8, 1, 4, 3));
    ASSERT_TRUE(image.init(8, 8, 1, 1));
    ASSERT_TRUE(hostImage.init(8, 8, 1, 3));
    ASSERT_TRUE(hostCloud.init(8, 8, 1, 1, 3));
    // The two device objects hold three registrations between them; the host objects hold none.
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 3u);
    // GL names are kept while the objects exist, so they can be checked once the destructors have
    // run.
    names[0] = cloud.vars->colorVertexBuffer;
    names[1] = image.vars->texture;
    names[2] = hostImage.vars->texture;
    names[3] = hostCloud.vars->vertexBuffer;
  }
  // Leaving the scope ran all four destructors, which must release every registration, all device
  // memory and all GL objects without any uninit call.
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);
  QOpenGLFunctions* gl = context_.functions();
  EXPECT_FALSE(gl->glIsBuffer(names[0]));
  EXPECT_FALSE(glIsTexture(names[1]));
  EXPECT_FALSE(glIsTexture(names[2]));
  EXPECT_FALSE(gl->glIsBuffer(names[3]));
}

// Without a current context GLEW cannot load the buffer entry points: the
// constructor says so and init refuses instead of calling through null.
TEST_F(CloudInterop, WithoutGlewTheCloudRefusesToInit) {
  // GLEW's entry points are process-wide: only a process that has not
  // initialised it yet shows this (ctest runs each test in its own).
  if (glewLoaded()) GTEST_SKIP() << "GLEW already initialised in this process";
  // With no current context, glewInit in the constructor fails; stdout is captured so its error
  // line can be checked.
  context_.doneCurrent();
  testing::internal::CaptureStdout();
  kav::OpenGLPointCloudInterop interop;
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 returning 0 means the output starts with the message, and the next check
  // shows it ends with a newline.
  EXPECT_EQ(out.rfind("ERROR: glewInit failed with error: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  // The context is made current again before init, so the refusal comes from the failed GLEW load
  // rather than from a missing context, and TearDown still has a context.
  ASSERT_TRUE(context_.makeCurrent(&surface_));
  EXPECT_FALSE(interop.init(4, 4, 1, 4, 4));
}

}  // namespace
