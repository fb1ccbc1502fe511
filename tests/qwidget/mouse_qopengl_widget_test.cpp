// The image views on a virtual display: mouse positions and signals,
// images pixel-exact at 1:1 from host and device copies, the mouse mark and
// overlays where they belong (letterbox included), and the resource
// lifecycle (before the first show, new sizes, new windows, destruction).
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cuda_emulation/control.h>
#include <cuda_runtime_api.h>

#include <kav/qwidget/mouse_qopengl_widget.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QOpenGLFunctions>

#include "device_buffers_fixture.h"
#include "gl_fixture.h"
#include "gui_test.h"

namespace {

using kav::Size2_;
using kav::qwidget::CPUMouseQOpenGLWidget;
using kav::qwidget::CUDAMouseQOpenGLWidget;
using kav::qwidget::MouseQOpenGLWidget;

// Built on the device-buffer fixture, so every test ends with the emulation checked for left-over
// GL registrations and device memory.
class ImageViews : public kav::test::DeviceBuffersTest {
 protected:
  template <class View>
  std::unique_ptr<View> shown(int width, int height) {
    auto view = std::make_unique<View>();
    view->resize(width, height);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
  }

  // glGetError reports on the current context, so the view's context is made current for the
  // check.
  static void expectNoGLError(QOpenGLWidget* view) {
    view->makeCurrent();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    view->doneCurrent();
  }
};

// The bytes wrap modulo 256. The i/641 term shifts the sequence every 641 bytes: i = 641 gives
// (4487 + 1) mod 256 = 136. With four channels every alpha byte is 255, so the image is opaque.
std::vector<unsigned char> pattern(int width, int height, int channels) {
  std::vector<unsigned char> image(size_t(width) * height * channels);
  for (size_t i = 0; i < image.size(); ++i) image[i] = (unsigned char)(i * 7 + i / 641);
  if (channels == 4) {
    for (size_t i = 3; i < image.size(); i += 4) image[i] = 255;
  }
  return image;
}

// Row y of the grab is compared with row y of the buffer, so a 1:1 match needs buffer row 0 at the
// top. Grey bytes are expected as equal R, G and B, and alpha is ignored.
int mismatches(const QImage& shown, const std::vector<unsigned char>& image, int width, int height, int channels) {
  int bad = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &image[(size_t(y) * width + x) * channels];
      const QRgb want = channels == 1 ? qRgb(p[0], p[0], p[0]) : qRgb(p[0], p[1], p[2]);
      bad += (shown.pixel(x, y) & 0xffffff) != (want & 0xffffff);
    }
  }
  return bad;
}

// Forces alpha opaque, so pixels compare equal to qRgb colours whatever alpha the framebuffer
// holds.
QRgb rgb(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xff000000u; }

void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
  // The local and window positions are both `at`. sendEvent delivers synchronously, so the view's
  // state can be checked right after.
  QMouseEvent event(type, at, at, w->mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

TEST_F(ImageViews, MousePositionsAndSignals) {
  auto view = shown<MouseQOpenGLWidget>(200, 100);
  QSignalSpy pressed(view.get(), &MouseQOpenGLWidget::mouse_pressed);
  QSignalSpy released(view.get(), &MouseQOpenGLWidget::mouse_released);
  QSignalSpy moved(view.get(), &MouseQOpenGLWidget::mouse_moved);
  struct Step {
    QEvent::Type type;
    QPointF at;
    Qt::MouseButton button;
    Qt::MouseButtons held;
    Size2_<int> pressed, released;
    int pressedCount, releasedCount, movedCount;
  } steps[] = {
      {QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton, {-1, -1}, {-1, -1}, 0, 0, 0},
      {QEvent::MouseButtonPress, {10.4, 20.6}, Qt::LeftButton, Qt::LeftButton, {10, 21}, {-1, -1}, 1, 0, 0},
      {QEvent::MouseMove, {30, 40}, Qt::NoButton, Qt::LeftButton, {10, 21}, {30, 40}, 1, 0, 1},
      {QEvent::MouseMove, {31.5, 41.4}, Qt::NoButton, Qt::LeftButton, {10, 21}, {32, 41}, 1, 0, 2},
      {QEvent::MouseButtonRelease, {35, 45}, Qt::LeftButton, Qt::NoButton, {10, 21}, {35, 45}, 1, 1, 2},
      {QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::NoButton, {10, 21}, {35, 45}, 1, 1, 2},
      {QEvent::MouseButtonPress, {60, 60}, Qt::RightButton, Qt::RightButton, {-1, -1}, {-1, -1}, 2, 1, 2},
      {QEvent::MouseMove, {61, 61}, Qt::NoButton, Qt::RightButton, {-1, -1}, {-1, -1}, 2, 1, 2},
      {QEvent::MouseButtonRelease, {62, 62}, Qt::RightButton, Qt::NoButton, {-1, -1}, {-1, -1}, 2, 2, 2},
      // A click without moving: pressed equals released.
      {QEvent::MouseButtonPress, {70, 30}, Qt::LeftButton, Qt::LeftButton, {70, 30}, {-1, -1}, 3, 2, 2},
      {QEvent::MouseButtonRelease, {70, 30}, Qt::LeftButton, Qt::NoButton, {70, 30}, {70, 30}, 3, 3, 2},
      // A right release during a left drag clears released, the drag goes on.
      {QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton, {10, 10}, {-1, -1}, 4, 3, 2},
      {QEvent::MouseButtonRelease, {12, 12}, Qt::RightButton, Qt::LeftButton, {10, 10}, {-1, -1}, 4, 4, 2},
      {QEvent::MouseMove, {15, 16}, Qt::NoButton, Qt::LeftButton, {10, 10}, {15, 16}, 4, 4, 3},
  };
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    // From the table, positions round to the nearest pixel: (10.4, 20.6) becomes (10, 21) and
    // (31.5, 41.4) becomes (32, 41). A left press sets pressed and clears released, and left-drag
    // moves set released and emit moved. A right press clears both, and a right release during a
    // left drag clears released. Moves without the left button change nothing.
    send(view.get(), s.type, s.at, s.button, s.held);
    EXPECT_EQ(view->getPressed().x, s.pressed.x);
    EXPECT_EQ(view->getPressed().y, s.pressed.y);
    EXPECT_EQ(view->getReleased().x, s.released.x);
    EXPECT_EQ(view->getReleased().y, s.released.y);
    EXPECT_EQ(pressed.count(), s.pressedCount);
    EXPECT_EQ(released.count(), s.releasedCount);
    EXPECT_EQ(moved.count(), s.movedCount);
  }
  // The setters overwrite both positions directly, without any event.
  view->setPressed({3, 4});
  view->setReleased({5, 6});
  EXPECT_EQ(view->getPressed().y, 4);
  EXPECT_EQ(view->getReleased().x, 5);
}

// 641 x 479: rows of grey images are not a multiple of 4 bytes.
TEST_F(ImageViews, HostAndDeviceImagesArePixelExactAtOneToOne) {
  const int width = 641, height = 479;
  for (bool gray : {true, false}) {
    SCOPED_TRACE(gray);
    const int channels = gray ? 1 : 4;
    const std::vector<unsigned char> image = pattern(width, height, channels);
    {
      auto view = shown<CPUMouseQOpenGLWidget>(width, height);
      // With the ratio off and the view the same size as the image, one image pixel maps onto one
      // screen pixel.
      view->setKeepRatio(false);
      view->initResource(width, height, gray);
      // The view reads from this host buffer, so it must outlive the grabs.
      std::vector<unsigned char> copy = image;
      view->setImagePointer(copy.data());
      const QImage first = view->grabFramebuffer();
      kav::test::saveArtifact(first, "qwidget", gray ? "cpu_view_host_gray" : "cpu_view_host_rgba");
      EXPECT_EQ(mismatches(first, image, width, height, channels), 0);
      // A null pointer changes nothing.
      view->setImagePointer(nullptr);
      EXPECT_EQ(view->grabFramebuffer(), first);

      // The host-image view also takes a device pointer. toDevice's copy is freed by the fixture's
      // TearDown.
      view->setImagePointerGPU(toDevice(image));
      EXPECT_EQ(mismatches(view->grabFramebuffer(), image, width, height, channels), 0);
      expectNoGLError(view.get());
    }
    {
      auto view = shown<CUDAMouseQOpenGLWidget>(width, height);
      view->setKeepRatio(false);
      view->initResource(width, height, gray);
      // The device view's setImagePointer takes the device copy directly.
      view->setImagePointer(toDevice(image));
      const QImage shown = view->grabFramebuffer();
      kav::test::saveArtifact(shown, "qwidget", gray ? "gpu_view_gray" : "gpu_view_rgba");
      EXPECT_EQ(mismatches(shown, image, width, height, channels), 0);
      view->setImagePointer(nullptr);
      EXPECT_EQ(view->grabFramebuffer(), shown);
      expectNoGLError(view.get());
    }
  }
}

TEST_F(ImageViews, CpuViewWithoutAnyDeviceStillShowsHostImages) {
  // With no device at all, the host-image view must still initialise and show.
  kav::emu::setDevices({});
  const std::vector<unsigned char> image = pattern(64, 48, 4);
  auto view = shown<CPUMouseQOpenGLWidget>(64, 48);
  view->initResource(64, 48, false);
  std::vector<unsigned char> copy = image;
  view->setImagePointer(copy.data());
  EXPECT_EQ(mismatches(view->grabFramebuffer(), image, 64, 48, 4), 0);
  // The view is destroyed while there are no devices, then the emulation is reset so TearDown
  // checks a fresh device list.
  view.reset();
  kav::emu::reset();
}

// The colours the marks are drawn in: orange for the cross and the pressed end, green for the
// released end and the grid, black where nothing is drawn.
const QRgb kOrange = qRgb(204, 51, 0), kGreen = qRgb(51, 204, 0), kBlack = qRgb(0, 0, 0);

// Within one pixel of (x, y), some pixel has the colour.
bool near(const QImage& image, int x, int y, QRgb color, int tolerance = 3) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const QRgb p = rgb(image, x + dx, y + dy);
      if (std::abs(qRed(p) - qRed(color)) <= tolerance && std::abs(qGreen(p) - qGreen(color)) <= tolerance &&
          std::abs(qBlue(p) - qBlue(color)) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

// scale is screen pixels per image pixel, and top is the first screen row of the image when
// letterboxed.
template <class View>
void expectCrossAndLine(View* view, int scale, int top, const char* artifact) {
  // The owner's part: widget positions to image pixels, stored back.
  view->setPressed({50, 30});
  view->setReleased({50, 30});
  QImage image = view->grabFramebuffer();
  // The expected screen position of image pixel (50, 30), e.g. (100, 110) at scale 2 with top 50.
  const int cx = 50 * scale, cy = top + 30 * scale;
  EXPECT_TRUE(near(image, cx, cy, kOrange));
  EXPECT_TRUE(near(image, cx + 9, cy, kOrange));
  EXPECT_TRUE(near(image, cx, cy - 9, kOrange));
  // The arms reach 9 pixels but not 14, and the diagonal at (5, 5) stays black, so the mark is an
  // upright cross.
  EXPECT_EQ(rgb(image, cx + 14, cy), kBlack);
  EXPECT_EQ(rgb(image, cx + 5, cy + 5), kBlack);

  view->setPressed({20, 20});
  view->setReleased({180, 80});
  image = view->grabFramebuffer();
  // The line runs from the pressed point, drawn orange, to the released point, drawn green. The
  // wider tolerance of 6 allows for blending along it.
  EXPECT_TRUE(near(image, 20 * scale + 1, top + 20 * scale, kOrange, 6));
  EXPECT_TRUE(near(image, 180 * scale - 1, top + 80 * scale, kGreen, 6));
  // At x = 100 the line is at y = 20 + 60·80/160 = 50, so row 20 must be black.
  EXPECT_EQ(rgb(image, 100 * scale, top + 20 * scale), kBlack);
  kav::test::saveArtifact(image, "qwidget", artifact);
  // A pressed position of (-1, -1) removes the line.
  view->setPressed({-1, -1});
  EXPECT_EQ(view->grabFramebuffer().pixel(20 * scale + 1, top + 20 * scale) | 0xff000000u, kBlack);
}

// Each block compares the cross and line against their image pixels on a different view: host and
// device at 1:1, a stretched 2×, and a letterboxed 2×.
TEST_F(ImageViews, MouseMarkSitsOnItsImagePixelStretchedAndLetterboxed) {
  {
    auto view = shown<CPUMouseQOpenGLWidget>(200, 100);
    view->setKeepRatio(false);
    view->setDrawCross(true);
    view->initResource(200, 100, true);
    expectCrossAndLine(view.get(), 1, 0, "cpu_view_mark");
  }
  {
    auto view = shown<CUDAMouseQOpenGLWidget>(200, 100);
    view->setKeepRatio(false);
    view->setDrawCross(true);
    view->initResource(200, 100, false);
    expectCrossAndLine(view.get(), 1, 0, "gpu_view_mark");
    expectNoGLError(view.get());
  }
  {
    // Twice the image's size, stretched.
    auto view = shown<CPUMouseQOpenGLWidget>(400, 200);
    view->setKeepRatio(false);
    view->setDrawCross(true);
    view->initResource(200, 100, false);
    expectCrossAndLine(view.get(), 2, 0, "cpu_view_mark_2x");
  }
  {
    // Twice the size with keep ratio on: the image fills rows 50 to 250.
    auto view = shown<CPUMouseQOpenGLWidget>(400, 300);
    // The ratio is kept by default. Scale = min(400/200, 300/100) = 2, so the image is 200 rows
    // high, centred in 300 with 50 rows above it.
    view->setDrawCross(true);
    view->initResource(200, 100, false);
    expectCrossAndLine(view.get(), 2, 50, "cpu_view_mark_letterboxed");
  }
}

TEST_F(ImageViews, GridCentreLinesAndCrosses) {
  auto view = shown<CPUMouseQOpenGLWidget>(400, 200);
  view->setKeepRatio(false);
  view->initResource(400, 200, true);
  view->setDrawGrid(true, 7);
  EXPECT_TRUE(view->getDrawGrid());
  QImage image = view->grabFramebuffer();
  kav::test::saveArtifact(image, "qwidget", "cpu_view_grid7");
  // y = 0, +-0.25, +-0.5, +-0.75: rows 100, 75, 125, 50, 150, 25, 175.
  for (int row : {25, 50, 75, 100, 125, 150, 175}) EXPECT_TRUE(near(image, 200, row, kGreen)) << row;
  // Rows midway between grid lines stay black, so the lines are thin.
  for (int row : {12, 37, 62, 88, 112, 138, 162, 188}) EXPECT_EQ(rgb(image, 200, row), kBlack) << row;
  view->setDrawGrid(true, 6);  // +-1/7, +-3/7, +-5/7
  image = view->grabFramebuffer();
  for (double y : {1.0 / 7, 3.0 / 7, 5.0 / 7, -1.0 / 7, -3.0 / 7, -5.0 / 7}) {
    EXPECT_TRUE(near(image, 10, int((1 - y) / 2 * 200), kGreen)) << y;
  }
  // With an even count there is no line at the centre.
  EXPECT_EQ(rgb(image, 200, 100), kBlack);
  view->setDrawGrid(false, 6);

  view->setDrawVerticalLine(true, 3);
  image = view->grabFramebuffer();
  const QRgb blue = qRgb(51, 51, 204);
  EXPECT_TRUE(near(image, 100, 20, blue));  // x = -0.5
  EXPECT_TRUE(near(image, 300, 180, blue));
  EXPECT_TRUE(near(image, 100 + 14, 100, blue));  // a tick at y = 0
  EXPECT_EQ(rgb(image, 200, 20), kBlack);
  view->setDrawVerticalLine(false, 0);

  // As checked below, the second flag draws two crosses at x = ±0.5; without it a single cross is
  // drawn at the centre.
  view->setDrawCenter(true, true);
  EXPECT_TRUE(view->getDrawCenter());
  image = view->grabFramebuffer();
  EXPECT_TRUE(near(image, 100 + 9, 100, kOrange));
  EXPECT_TRUE(near(image, 300, 100 - 9, kOrange));
  EXPECT_EQ(rgb(image, 200, 100), kBlack);
  view->setDrawCenter(true, false);
  image = view->grabFramebuffer();
  EXPECT_TRUE(near(image, 200, 100, kOrange));
  EXPECT_EQ(rgb(image, 100, 100), kBlack);
  expectNoGLError(view.get());

  // Keep ratio with an image wider than the view: the grid spans the full
  // width and only the letterboxed height (rows 50 to 150).
  view->setDrawCenter(false, false);
  view->setKeepRatio(true);
  // An 800 × 200 image in a 400 × 200 view is scaled by 0.5, giving 100 rows centred in rows 50 to
  // 150.
  view->initResource(800, 200, true);
  view->setDrawGrid(true, 3);  // y = 0, +-0.25 of the half-height 0.5
  image = view->grabFramebuffer();
  for (int row : {75, 100, 125}) EXPECT_TRUE(near(image, 2, row, kGreen)) << row;
  // Row 50 is the edge of the letterboxed image, where no grid line is drawn.
  EXPECT_EQ(rgb(image, 200, 50), kBlack);
}

TEST_F(ImageViews, ResourcesBeforeTheFirstShowAcrossWindowsAndDestruction) {
  const std::vector<unsigned char> image = pattern(64, 48, 4);
  std::vector<unsigned char> copy = image;
  auto view = std::make_unique<CPUMouseQOpenGLWidget>();
  view->setKeepRatio(false);
  view->uninitResource();  // never initialised: harmless
  view->initResource(32, 32, true);
  view->initResource(64, 48, false);  // the last request counts
  view->setImagePointer(copy.data());
  view->resize(64, 48);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  EXPECT_EQ(mismatches(view->grabFramebuffer(), image, 64, 48, 4), 0);
  // One graphics registration exists for the one image resource.
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 1u);

  // Repeated hide and show must neither lose the image nor add registrations; the fixture's
  // TearDown checks the registrations and memory.
  for (int i = 0; i < 20; ++i) {
    view->hide();
    view->show();
  }
  EXPECT_EQ(mismatches(view->grabFramebuffer(), image, 64, 48, 4), 0);

  // Into another window: the context goes, the GL objects are made again.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(64, 48);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The layout's window takes the widget as a child; the unique_ptr gives it up to avoid a double
  // delete.
  CPUMouseQOpenGLWidget* moved = view.release();
  layout->addWidget(moved);
  moved->show();
  // The layout gives the moved view the window's size in a posted event.
  ASSERT_TRUE(QTest::qWaitFor([&] { return moved->size() == QSize(64, 48); }, 60000));
  EXPECT_EQ(mismatches(moved->grabFramebuffer(), image, 64, 48, 4), 0);
  // Still one registration: the one for the old context was released when the new one was made.
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 1u);

  // Empty and very tall sizes.
  moved->setParent(nullptr);
  moved->resize(0, 0);
  moved->show();
  QCoreApplication::processEvents();  // the show and resize reach the empty view
  moved->resize(10, 400);
  moved->grabFramebuffer();
  expectNoGLError(moved);

  moved->uninitResource();
  // A second uninitResource on freed resources must be harmless.
  moved->uninitResource();
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  moved->initResource(16, 16, true);
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 1u);
  delete moved;  // with resources held
  EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
  EXPECT_EQ(kav::emu::usedMemory(0), 0u);
}


TEST_F(ImageViews, DestructionLeavesNoGLNamesRegistrationsOrMemory) {
  // The sibling shares the GL object group and sees the names the views create, so it stays alive
  // to compare names before and after each view.
  auto sibling = shown<MouseQOpenGLWidget>(32, 32);
  const std::set<GLuint> before = kav::test::liveGLNames(sibling.get());
  for (bool gpuView : {false, true}) {
    SCOPED_TRACE(gpuView);
    std::unique_ptr<QOpenGLWidget> view;
    if (gpuView) {
      auto v = shown<CUDAMouseQOpenGLWidget>(64, 48);
      v->initResource(64, 48, false);
      v->grabFramebuffer();
      view = std::move(v);
    } else {
      auto v = shown<CPUMouseQOpenGLWidget>(64, 48);
      v->initResource(64, 48, true);
      v->grabFramebuffer();
      view = std::move(v);
    }
    // While the view is alive it holds textures or buffers that the sibling can see.
    EXPECT_GT(kav::test::liveGLNames(sibling.get()).size(), before.size());
    EXPECT_GT(kav::emu::graphicsRegistrations(), 0u);
    view.reset();  // resources still held
    // The same names as before: the destructor deletes every GL object the view made.
    EXPECT_EQ(kav::test::liveGLNames(sibling.get()), before);
    EXPECT_EQ(kav::emu::graphicsRegistrations(), 0u);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
  }
  expectNoGLError(sibling.get());
}

// The owner's lock guards the view's copy: a paint waits while the owner
// copies a frame in, and does not keep the lock.
TEST_F(ImageViews, PaintTakesTheOwnersLockOnlyToReadTheCopy) {
  const std::vector<unsigned char> first = pattern(64, 48, 4);
  std::vector<unsigned char> second(first.size(), 90);
  for (size_t i = 3; i < second.size(); i += 4) second[i] = 255;
  auto view = shown<CPUMouseQOpenGLWidget>(64, 48);
  view->setKeepRatio(false);
  view->initResource(64, 48, false);
  // The view takes this mutex around reading its copy during paint.
  std::mutex frameMutex;
  view->setPaintMutex(&frameMutex);
  std::vector<unsigned char> copy = first;
  view->setImagePointer(copy.data());
  EXPECT_EQ(mismatches(view->grabFramebuffer(), first, 64, 48, 4), 0);

  std::atomic<bool> held{false};
  // The owner thread locks first and swaps the image to the second frame while still holding the
  // lock.
  std::thread owner([&] {
    std::lock_guard<std::mutex> lock(frameMutex);
    held = true;
    // Holds the lock a while, so that the grab below asks for it while it is
    // held (the grab cannot signal that it waits). The verdict does not
    // depend on the length: a grab that read without the lock would show
    // the first picture however the threads ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    view->setImagePointer(second.data());
  });
  while (!held) std::this_thread::yield();
  const QImage shown = view->grabFramebuffer();  // waits for the copy
  owner.join();
  // The second frame shows, so the paint read the copy only after the owner had released the lock.
  EXPECT_EQ(mismatches(shown, second, 64, 48, 4), 0);
  // try_lock succeeding shows the paint released the mutex once it had finished.
  EXPECT_TRUE(frameMutex.try_lock());
  frameMutex.unlock();
}

}  // namespace
