/*
 * Keeps the mouse state of the image views and draws their frames. MouseQOpenGLWidget records the
 * left-button press and the current or released point and emits a signal for each event. Both
 * image views share ImageViewResources, which holds the zeroed image copies and the interop
 * objects that upload and draw them. A frame thread fills a copy through setImagePointer or
 * setImagePointerGPU, and paintGL uploads that copy under the owner's mutex. It then draws the
 * image outside the lock, followed by the overlays and the mouse mark in normalised device
 * coordinates.
 */
#include <kav/qwidget/mouse_qopengl_widget.h>

#include <QMouseEvent>
#include <QtGlobal>

#include <kav/cuda_functions.h>
#include <kav/mat_pointer_vector.h>
#include <kav/mat_pointer_vector_cuda.h>
#include <kav/qwidget/opengl_interop.h>
#include <kav/qwidget/opengl_utils.h>

#include <cstring>
#include <memory>

#include "gl_view_lifecycle.h"
#include "opengl_interop_vars.h"

namespace kav::qwidget {

namespace {

// Means "no point": the state of pressed and released when no left drag is in progress.
constexpr Size2_<int> kNone{-1, -1};
const Size3_<float> kOrange{0.8f, 0.2f, 0.f};
const Size3_<float> kGreen{0.2f, 0.8f, 0.f};
const Size3_<float> kBlue{0.2f, 0.2f, 0.8f};

// Rounds the sub-pixel local position to whole widget pixels.
Size2_<int> rounded(const QMouseEvent* event) { return {qRound(event->localPos().x()), qRound(event->localPos().y())}; }

// A cross of half-lengths 20/W and 20/H (10 widget pixels) at (x, y).
void drawCross(float x, float y, int viewWidth, int viewHeight, float lineWidth, Size3_<float> color) {
  const float dx = 20.f / float(viewWidth), dy = 20.f / float(viewHeight);
  OpenGLUtils::drawLine_2d({x - dx, y}, {x + dx, y}, lineWidth, color, color);
  OpenGLUtils::drawLine_2d({x, y - dy}, {x, y + dy}, lineWidth, color, color);
}

// The mouse mark: a cross where pressed equals released, else a line from
// pressed (orange) to released (green). Image pixels map onto the drawn
// image, letterbox included.
void drawMouseMark(Size2_<int> pressed, Size2_<int> released, int imageWidth, int imageHeight, int viewWidth,
                   int viewHeight, float xHalf, float yHalf, float lineWidth) {
  // A zero or negative size would divide by zero in ndc or drawCross, so nothing is drawn.
  if (imageWidth <= 0 || imageHeight <= 0 || viewWidth <= 0 || viewHeight <= 0) return;
  // Maps x from 0..W to -xHalf..xHalf and flips y. With W = 640, H = 480 and half-extents of 1,
  // (320, 240) maps to (0, 0) and (0, 0) maps to (-1, 1).
  auto ndc = [&](Size2_<int> p) {
    return Size2_<float>{xHalf * (2.f * float(p.x) / float(imageWidth) - 1.f),
                         yHalf * (1.f - 2.f * float(p.y) / float(imageHeight))};
  };
  // After a left press, released is kNone until the first move or the release. In that interval
  // neither branch is taken and nothing is drawn.
  const bool releasedHeld = released.x != -1 && released.y != -1;
  if (pressed.x == released.x && pressed.y == released.y && releasedHeld) {
    const Size2_<float> at = ndc(released);
    drawCross(at.x, at.y, viewWidth, viewHeight, lineWidth, kOrange);
  } else if (releasedHeld && pressed.x != -1 && pressed.y != -1) {
    OpenGLUtils::drawLine_2d(ndc(pressed), ndc(released), lineWidth, kOrange, kGreen);
  }
}

// Rows of lines dividing 2 * yHalf into n + 1 bands: the rule of the grid and
// of the ticks. Calls at(y) for y = +-(o + k s), k < n / 2.
template <class At>
void bands(int n, float yHalf, At at) {
  // The step s is the band height. With n = 7 and yHalf = 1, s = 0.25 and o = 0, giving y = 0
  // (twice), ±0.25, ±0.5 and ±0.75. With n = 4, s = 0.4 and o = 0.2, giving ±0.2 and ±0.6.
  const float s = 2.f * yHalf / float(n + 1);
  const float o = (n % 2 == 1) ? 0.f : s / 2.f;
  // When n <= 0 the loop never runs, so no lines are drawn even though s may be infinite.
  for (int k = 0; 2 * k < n; ++k) {
    at(o + float(k) * s);
    at(-(o + float(k) * s));
  }
}

// The copy's bytes for the size and format.
size_t imageBytes(int width, int height, bool gray) { return size_t(width) * size_t(height) * (gray ? 1u : 4u); }

}  // namespace

struct MouseQOpenGLWidgetVars {
  // Move events update released only while this is true. Any non-left press clears it.
  bool buttonHeld = false;
  Size2_<int> released = kNone;
  Size2_<int> pressed = kNone;
};

MouseQOpenGLWidget::MouseQOpenGLWidget(QWidget* parent) : QOpenGLWidget(parent), mouseVars(new MouseQOpenGLWidgetVars) {}

MouseQOpenGLWidget::~MouseQOpenGLWidget() { delete mouseVars; }

Size2_<int> MouseQOpenGLWidget::getPressed() const { return mouseVars->pressed; }
Size2_<int> MouseQOpenGLWidget::getReleased() const { return mouseVars->released; }
void MouseQOpenGLWidget::setPressed(Size2_<int> position) { mouseVars->pressed = position; }
void MouseQOpenGLWidget::setReleased(Size2_<int> position) { mouseVars->released = position; }

void MouseQOpenGLWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    mouseVars->buttonHeld = true;
    mouseVars->pressed = rounded(event);
    // A new drag starts without an end point, so the old mark disappears.
    mouseVars->released = kNone;
  } else {
    mouseVars->buttonHeld = false;
    // A press of any other button cancels the mark and the drag.
    mouseVars->pressed = mouseVars->released = kNone;
  }
  // The signal is emitted for every button, after the state is updated.
  emit mouse_pressed();
}

void MouseQOpenGLWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    mouseVars->buttonHeld = false;
    mouseVars->released = rounded(event);
  } else {
    // A non-left release clears only the end point. buttonHeld keeps its value.
    mouseVars->released = kNone;
  }
  emit mouse_released();
}

void MouseQOpenGLWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!mouseVars->buttonHeld) return;
  mouseVars->released = rounded(event);
  emit mouse_moved();
}

// The image copies and GL objects of both image views. The copies exist
// from initResource to uninitResource; the GL objects while the view has a
// context (made by initResource, or by initializeGL for a request that came
// before the first show or outlived its context).
struct ImageViewResources {
  // The size and format given to initResource. All three are used to size every copy and every
  // copy-in.
  int width = 0;
  int height = 0;
  bool gray = false;
  // This is true only for positive sizes. It gates the making of GL objects and copyIn.
  bool requested = false;
  unsigned char* hostImage = nullptr;
  unsigned char* deviceImage = nullptr;
  // The registries are handed the address of hostImage or deviceImage and fill that field when
  // they allocate.
  MatPointerVector_CPU hostRegistry;
  MatPointerVector_CUDA deviceRegistry;
  std::unique_ptr<OpenGLImageInterop> hostInterop;
  std::unique_ptr<OpenGLImageInteropCUDA> deviceInterop;
  std::mutex* paintMutex = nullptr;

  int channels() const { return gray ? 1 : 4; }
  // Both a valid request and at least one interop object are needed. The paintGL functions return
  // early otherwise.
  bool glReady() const { return requested && (hostInterop || deviceInterop); }

  void makeCopies(bool withHost) {
    // The old copies are freed first, so each registry only ever holds the one current pointer.
    freeCopies();
    if (withHost) {
      hostRegistry.add_pointer(reinterpret_cast<void**>(&hostImage), width, height, channels(), 1);
      hostRegistry.allocate_all();
      // The memset runs only when allocation produced a buffer, so an unpainted frame is black.
      if (hostImage) std::memset(hostImage, 0, imageBytes(width, height, gray));
    }
    deviceRegistry.add_pointer(reinterpret_cast<void**>(&deviceImage), width, height, channels(), 1);
    // The device copy is made for both views. The host copy is made only for the CPU view.
    deviceRegistry.allocate_all(false);
    if (deviceImage) CudaFunctions::clean(deviceImage, imageBytes(width, height, gray), 0);
  }
  void freeCopies() {
    hostRegistry.deallocate_all();
    hostRegistry.clear_vector();
    deviceRegistry.deallocate_all();
    deviceRegistry.clear_vector();
  }
  // With the view's context current.
  void makeGL(bool withHost) {
    releaseGL();
    // The return values of init are not checked here. A failed init still leaves glReady true.
    if (!requested) return;
    if (withHost) {
      hostInterop = std::make_unique<OpenGLImageInterop>();
      hostInterop->init(width, height, 1, channels());
    }
    deviceInterop = std::make_unique<OpenGLImageInteropCUDA>();
    deviceInterop->init(width, height, 1, channels());
  }
  void releaseGL() {
    // The textures are uninitialised before the objects are destroyed, while the caller has the
    // context current.
    if (hostInterop) hostInterop->uninit();
    if (deviceInterop) deviceInterop->uninit();
    hostInterop.reset();
    deviceInterop.reset();
  }
  // initResource of both views: new copies (the host one too when
  // withHost), and GL objects when the view's context exists.
  void request(GLViewLifecycle& lifecycle, int w, int h, bool g, bool withHost) {
    // The old GL objects are released while they still match the old size and format.
    if (lifecycle.makeCurrent()) releaseGL();
    width = w;
    height = h;
    gray = g;
    requested = w > 0 && h > 0;
    // The copies are remade even for a refused size. They are then registered with a zero width or
    // height.
    makeCopies(withHost);
    // When there is no context yet, the GL objects are made later by initializeGL.
    if (requested && lifecycle.makeCurrent()) makeGL(withHost);
  }
  void drop(GLViewLifecycle& lifecycle) {
    // The GL objects are released before requested is cleared, so initializeGL will not rebuild
    // them afterwards.
    if (lifecycle.makeCurrent()) releaseGL();
    requested = false;
    width = height = 0;
    freeCopies();
  }
  // A frame into a copy: a memory copy on the host, device to device else.
  bool copyIn(unsigned char* slot, const unsigned char* image, bool device) {
    // This returns false without copying before initResource, after uninitResource, or when either
    // buffer is null. The caller's image must be at least as large as the current size and format.
    if (!image || !slot || !requested) return false;
    const size_t bytes = imageBytes(width, height, gray);
    // The bytes go from image into slot, and the result of the CUDA copy is returned.
    if (device) return CudaFunctions::copy(image, slot, bytes);
    std::memcpy(slot, image, bytes);
    return true;
  }
  // Runs read under the owner's lock: what a frame thread writes through
  // the setters (the copies, which copy is drawn) is read only there.
  template <class Read>
  auto underPaintLock(Read read) {
    // A default unique_lock owns nothing, so without a mutex read runs unlocked. The lock is
    // released when read returns, so drawing runs outside it.
    std::unique_lock<std::mutex> lock;
    if (paintMutex) lock = std::unique_lock<std::mutex>(*paintMutex);
    return read();
  }
  // Uploads a copy (under the owner's lock); true when there is a picture
  // to draw.
  template <class Interop>
  static bool upload(Interop* interop, unsigned char* copy) {
    // The checks short-circuit, so a missing interop or copy never reaches upload.
    return interop && copy && interop->upload(copy);
  }
};

struct CPUMouseQOpenGLWidgetVars {
  ImageViewResources res;
  // Set by whichever setter last copied in successfully. paintGL reads it under the lock to pick
  // the copy to upload.
  bool sourceIsDevice = false;
  bool drawGrid = false;
  int gridLines = 7;
  int tickCount = 0;
  bool drawCenter = false;
  bool centerOfBothHalves = true;
  bool keepRatio = true;
  bool drawVerticalLines = false;
  bool drawCross = false;
  std::unique_ptr<GLViewLifecycle> lifecycle;
};

CPUMouseQOpenGLWidget::CPUMouseQOpenGLWidget(QWidget* parent)
    : MouseQOpenGLWidget(parent), vars(new CPUMouseQOpenGLWidgetVars) {
  // The lifecycle is given a callback that releases the GL objects through vars, so vars must
  // outlive the lifecycle's use of it.
  vars->lifecycle = std::make_unique<GLViewLifecycle>(this, [this] { vars->res.releaseGL(); });
}

CPUMouseQOpenGLWidget::~CPUMouseQOpenGLWidget() {
  // finish runs before vars is deleted, because the lifecycle's callback dereferences vars.
  vars->lifecycle->finish();
  vars->res.freeCopies();
  delete vars;
}

void CPUMouseQOpenGLWidget::initResource(int width, int height, bool gray) {
  vars->res.request(*vars->lifecycle, width, height, gray, true);
}

void CPUMouseQOpenGLWidget::uninitResource() { vars->res.drop(*vars->lifecycle); }

void CPUMouseQOpenGLWidget::setImagePointer(unsigned char* hostImage) {
  // If the copy fails, the previous source is kept.
  if (vars->res.copyIn(vars->res.hostImage, hostImage, false)) vars->sourceIsDevice = false;
}

unsigned char* CPUMouseQOpenGLWidget::getImagePointer() { return vars->res.hostImage; }

void CPUMouseQOpenGLWidget::setImagePointerGPU(unsigned char* deviceImage) {
  if (vars->res.copyIn(vars->res.deviceImage, deviceImage, true)) vars->sourceIsDevice = true;
}

unsigned char* CPUMouseQOpenGLWidget::getImagePointerGPU() { return vars->res.deviceImage; }
void CPUMouseQOpenGLWidget::setPaintMutex(std::mutex* mutex) { vars->res.paintMutex = mutex; }

void CPUMouseQOpenGLWidget::setDrawGrid(bool on, int lines) {
  vars->drawGrid = on;
  vars->gridLines = lines;
}

void CPUMouseQOpenGLWidget::setDrawVerticalLine(bool on, int ticks) {
  vars->drawVerticalLines = on;
  vars->tickCount = ticks;
}

void CPUMouseQOpenGLWidget::setDrawCenter(bool on, bool centerOfBothHalves) {
  vars->drawCenter = on;
  vars->centerOfBothHalves = centerOfBothHalves;
}

void CPUMouseQOpenGLWidget::setDrawCross(bool on) { vars->drawCross = on; }
void CPUMouseQOpenGLWidget::setKeepRatio(bool on) { vars->keepRatio = on; }
bool CPUMouseQOpenGLWidget::getDrawGrid() const { return vars->drawGrid; }
bool CPUMouseQOpenGLWidget::getDrawCenter() const { return vars->drawCenter; }
bool CPUMouseQOpenGLWidget::getDrawCross() const { return vars->drawCross; }

void CPUMouseQOpenGLWidget::initializeGL() {
  // When initResource ran before the first show, or after a context was lost, the pending request
  // is fulfilled here.
  vars->lifecycle->watchContext();
  if (vars->res.requested && !vars->res.glReady()) vars->res.makeGL(true);
}

void CPUMouseQOpenGLWidget::resizeGL(int width, int height) { glViewport(0, 0, width, height); }

void CPUMouseQOpenGLWidget::paintGL() {
  // The clear comes before the readiness check, so this view shows black even without resources.
  OpenGLUtils::clear(0.f, 0.f, 0.f, 1.f);
  ImageViewResources& r = vars->res;
  if (!r.glReady()) return;
  const int W = width(), H = height();
  // A view size of -1 asks the interop to stretch the image over the viewport instead of
  // letterboxing it.
  const int viewWidth = vars->keepRatio ? W : -1, viewHeight = vars->keepRatio ? H : -1;
  // Which copy is drawn is the setters' choice: read with the copy.
  bool fromDevice = false;
  // The source is read together with the upload, so the draw below uses the interop that was
  // actually uploaded.
  const bool uploaded = r.underPaintLock([&] {
    fromDevice = vars->sourceIsDevice;
    return fromDevice ? r.upload(r.deviceInterop.get(), r.deviceImage) : r.upload(r.hostInterop.get(), r.hostImage);
  });
  if (uploaded && fromDevice) r.deviceInterop->drawUploaded(viewWidth, viewHeight);
  if (uploaded && !fromDevice) r.hostInterop->drawUploaded(viewWidth, viewHeight);

  float xh = 1.f, yh = 1.f;
  // From here xh and yh are used as the drawn image's half-width and half-height, and every
  // overlay is placed within them.
  letterbox(r.width, r.height, viewWidth, viewHeight, &xh, &yh);
  // These are the horizontal centres of the left and right halves of the drawn image.
  const float c1 = -xh / 2.f, c2 = xh / 2.f;
  if (vars->drawGrid) {
    bands(vars->gridLines, yh, [&](float y) { OpenGLUtils::drawLine_2d({-xh, y}, {xh, y}, 1.f, kGreen, kGreen); });
  }
  if (vars->drawVerticalLines) {
    // A half-length of 30/W in NDC is 15 widget pixels.
    const float tick = 30.f / float(W);
    bands(vars->tickCount, yh, [&](float y) {
      for (float c : {c1, c2}) OpenGLUtils::drawLine_2d({c - tick, y}, {c + tick, y}, 2.f, kBlue, kBlue);
    });
    // The full-height lines at the two half centres carry the ticks drawn above.
    for (float c : {c1, c2}) OpenGLUtils::drawLine_2d({c, yh}, {c, -yh}, 2.f, kBlue, kBlue);
  }
  if (vars->drawCenter) {
    if (vars->centerOfBothHalves) {
      drawCross(c1, 0.f, W, H, 3.f, kOrange);
      drawCross(c2, 0.f, W, H, 3.f, kOrange);
    } else {
      drawCross(0.f, 0.f, W, H, 3.f, kOrange);
    }
  }
  if (vars->drawCross) drawMouseMark(getPressed(), getReleased(), r.width, r.height, W, H, xh, yh, 3.f);
}

struct CUDAMouseQOpenGLWidgetVars {
  ImageViewResources res;
  bool keepRatio = true;
  bool drawCross = false;
  std::unique_ptr<GLViewLifecycle> lifecycle;
};

CUDAMouseQOpenGLWidget::CUDAMouseQOpenGLWidget(QWidget* parent)
    : MouseQOpenGLWidget(parent), vars(new CUDAMouseQOpenGLWidgetVars) {
  vars->lifecycle = std::make_unique<GLViewLifecycle>(this, [this] { vars->res.releaseGL(); });
}

CUDAMouseQOpenGLWidget::~CUDAMouseQOpenGLWidget() {
  vars->lifecycle->finish();
  vars->res.freeCopies();
  delete vars;
}

void CUDAMouseQOpenGLWidget::initResource(int width, int height, bool gray) {
  vars->res.request(*vars->lifecycle, width, height, gray, false);
}

void CUDAMouseQOpenGLWidget::uninitResource() {
  vars->res.drop(*vars->lifecycle);
  // Unlike the CPU view, this view also resets the format to RGBA.
  vars->res.gray = false;
}

void CUDAMouseQOpenGLWidget::setImagePointer(unsigned char* deviceImage) {
  // The copy's result is ignored. This view always draws the device copy.
  vars->res.copyIn(vars->res.deviceImage, deviceImage, true);
}

unsigned char* CUDAMouseQOpenGLWidget::getImagePointer() { return vars->res.deviceImage; }
void CUDAMouseQOpenGLWidget::setPaintMutex(std::mutex* mutex) { vars->res.paintMutex = mutex; }
void CUDAMouseQOpenGLWidget::setDrawCross(bool on) { vars->drawCross = on; }
bool CUDAMouseQOpenGLWidget::getDrawCross() const { return vars->drawCross; }
void CUDAMouseQOpenGLWidget::setKeepRatio(bool on) { vars->keepRatio = on; }

void CUDAMouseQOpenGLWidget::initializeGL() {
  vars->lifecycle->watchContext();
  if (vars->res.requested && !vars->res.glReady()) vars->res.makeGL(false);
}

void CUDAMouseQOpenGLWidget::resizeGL(int width, int height) { glViewport(0, 0, width, height); }

void CUDAMouseQOpenGLWidget::paintGL() {
  ImageViewResources& r = vars->res;
  if (!r.glReady()) return;
  // Unlike the CPU view, the clear comes after the readiness check, so without resources the
  // buffer is not cleared.
  OpenGLUtils::clear(0.f, 0.f, 0.f, 1.f);
  const int W = width(), H = height();
  const int viewWidth = vars->keepRatio ? W : -1, viewHeight = vars->keepRatio ? H : -1;
  if (r.underPaintLock([&] { return r.upload(r.deviceInterop.get(), r.deviceImage); })) {
    r.deviceInterop->drawUploaded(viewWidth, viewHeight);
  }
  float xh = 1.f, yh = 1.f;
  letterbox(r.width, r.height, viewWidth, viewHeight, &xh, &yh);
  // The same mark as in the CPU view, drawn with thinner lines.
  if (vars->drawCross) drawMouseMark(getPressed(), getReleased(), r.width, r.height, W, H, xh, yh, 2.f);
}

}  // namespace kav::qwidget
