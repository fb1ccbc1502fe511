/*
 * Qt OpenGL widgets: CameraControlQOpenGLWidget turns left drags, right drags and the wheel into
 * rotation, panning and zoom of a CameraControlGL, and two point-cloud views build on it, one fed
 * from host memory and one from CUDA device memory. Both keep their state in a CloudViewState:
 * initResource stores the size and allocates the copy buffers, creating the interop object at once
 * if the GL context can be made current and leaving it to initializeGL otherwise. Callers copy
 * colour and XYZ data in through the set*Pointer methods; paintGL loads the camera, uploads those
 * buffers under the optional paint mutex and draws cloud, measured points and frame decorations.
 */
#include <kav/qwidget/camera_control_qopengl_widget.h>

#include <QMouseEvent>
#include <QWheelEvent>
#include <QtGlobal>

#include <kav/cuda_functions.h>
#include <kav/mat_pointer_vector.h>
#include <kav/mat_pointer_vector_cuda.h>
#include <kav/model_file_stl.h>
#include <kav/qwidget/opengl_interop.h>
#include <kav/qwidget/opengl_utils.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera_control_qopengl_widget_internal.h"
#include "gl_view_lifecycle.h"
#include "opengl_interop_vars.h"

namespace kav::qwidget {

// Keeps the picture's aspect: horizontal 60° in an 800 × 600 view gives 45°, while 800 × 4000
// would give 300° and is capped at 179°; a zero or negative size returns previous unchanged.
float verticalFieldOfView(float horizontal, int width, int height, float previous) {
  if (width <= 0 || height <= 0) return previous;
  // A view much taller than wide would reach 180 degrees and turn the
  // picture upside down.
  return std::min(horizontal * float(height) / float(width), 179.f);
}

// lastX and lastY hold the last mouse position in whole widget pixels; camera is null before
// initCameraControl and after uninitCameraControl, and each handler checks for that.
struct CameraControlQOpenGLWidgetVars {
  double lastX = 0;
  double lastY = 0;
  std::unique_ptr<CameraControlGL> camera;
  float rotationGain = 0.01f;
  float translationGain = 1.25f;
  float zoomGain = 0.15f;
};

CameraControlQOpenGLWidget::CameraControlQOpenGLWidget(QWidget* parent)
    : QOpenGLWidget(parent), cameraVars(new CameraControlQOpenGLWidgetVars) {
  setFocusPolicy(Qt::StrongFocus);
}

CameraControlQOpenGLWidget::~CameraControlQOpenGLWidget() { delete cameraVars; }

void CameraControlQOpenGLWidget::setRotationGain(float gain) { cameraVars->rotationGain = gain; }
void CameraControlQOpenGLWidget::setTranslationGain(float gain) { cameraVars->translationGain = gain; }
void CameraControlQOpenGLWidget::setZoomGain(float gain) { cameraVars->zoomGain = gain; }
float CameraControlQOpenGLWidget::getRotationGain() const { return cameraVars->rotationGain; }
float CameraControlQOpenGLWidget::getTranslationGain() const { return cameraVars->translationGain; }
float CameraControlQOpenGLWidget::getZoomGain() const { return cameraVars->zoomGain; }
CameraControlGL* CameraControlQOpenGLWidget::camera() const { return cameraVars->camera.get(); }

void CameraControlQOpenGLWidget::initCameraControl(Size3_<float> position, Size3_<float> direction,
                                                   Size3_<float> offset) {
  // Any earlier camera is replaced, so rotation, pan and zoom start over; the vertical field of
  // view follows the widget's current size.
  cameraVars->camera = std::make_unique<CameraControlGL>(position, direction);
  CameraControlGL& c = *cameraVars->camera;
  c.setInitOffsetFromPositionMatrix(offset);
  const float horizontal = c.getHorizontalFOV();
  c.setProjection(horizontal, verticalFieldOfView(horizontal, width(), height(), c.getVerticalFOV()), c.getZNear(),
                  c.getZFar());
  c.update();
}

void CameraControlQOpenGLWidget::uninitCameraControl() { cameraVars->camera.reset(); }

void CameraControlQOpenGLWidget::updateCamera() {
  if (cameraVars->camera) cameraVars->camera->show();
}

void CameraControlQOpenGLWidget::mousePressEvent(QMouseEvent* event) {
  // Only the position is stored; the next move measures its delta from here.
  cameraVars->lastX = qRound(event->localPos().x());
  cameraVars->lastY = qRound(event->localPos().y());
  emit mouse_pressed();
}

void CameraControlQOpenGLWidget::mouseMoveEvent(QMouseEvent* event) {
  CameraControlGL* c = cameraVars->camera.get();
  if (!c) return;
  const double x = qRound(event->localPos().x()), y = qRound(event->localPos().y());
  // Left drag rotates, right drag pans; with neither held nothing moves, but the stored position
  // and the camera's matrices are still refreshed.
  const int dx = int(x - cameraVars->lastX), dy = int(y - cameraVars->lastY);
  if (event->buttons() & Qt::LeftButton) {
    c->setRotation(dx, dy, cameraVars->rotationGain);
  } else if (event->buttons() & Qt::RightButton) {
    c->setTranslation(dx, dy, cameraVars->translationGain);
  }
  cameraVars->lastX = x;
  cameraVars->lastY = y;
  c->update();
  update();
}

void CameraControlQOpenGLWidget::wheelEvent(QWheelEvent* event) {
  CameraControlGL* c = cameraVars->camera.get();
  const int delta = event->angleDelta().y();
  // A horizontal scroll or the end of a scroll phase is no zoom step.
  if (!c || delta == 0) return;
  // Scrolling back (negative delta) enlarges the offset and zooms out: with gain 0.15, scale 1
  // becomes 1.15, and one step forward makes it 0.85.
  const float step = delta < 0 ? 1.f + cameraVars->zoomGain : 1.f - cameraVars->zoomGain;
  // Kept away from 0 (eye on the pivot) and infinity, from which no wheel
  // step would come back.
  c->setZoomScale(std::clamp(c->getZoomScale() * step, 1e-3f, 1e3f));
  c->update();
  update();
}

void CameraControlQOpenGLWidget::resizeGL(int width, int height) {
  CameraControlGL* c = cameraVars->camera.get();
  if (!c || width <= 0 || height <= 0) return;  // an empty size keeps the projection
  const float horizontal = c->getHorizontalFOV();
  c->setProjection(horizontal, verticalFieldOfView(horizontal, width, height, c->getVerticalFOV()), c->getZNear(),
                   c->getZFar());
  c->update();
}

// Only loads the camera's matrices; the point-cloud views override this.
void CameraControlQOpenGLWidget::paintGL() { updateCamera(); }

namespace {

const Size3_<float> kOrange{0.8f, 0.2f, 0.f};
const Size3_<float> kGreen{0.2f, 0.8f, 0.f};

}  // namespace

void PointCloudScene::loadModel() {
  // Read once: the model is loaded only while the normal list is still empty.
  if (modelNormals.empty()) data::ModelFile_STL::get_vistrel_model_vector(&modelNormals, &model1, &model2, &model3);
}

void PointCloudScene::setUpLighting() {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_MULTISAMPLE);
  const GLfloat specular[] = {1.f, 1.f, 1.f, 1.f};
  // w = 1 makes LIGHT0 a positional light at (1, 1, 1) rather than a directional one.
  const GLfloat position[] = {1.f, 1.f, 1.f, 1.f};
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.f};
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT, GL_SHININESS, 128.f);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHTING);
  // With colour material on, the current colour drives the front material, so drawn colours
  // survive lighting.
  glEnable(GL_COLOR_MATERIAL);
}

void PointCloudScene::drawMeasuredPoints() const {
  const Size3_<float> origin{0.f, 0.f, 0.f};
  // A 5-wide line from the origin to target, then the closed path origin, triangle[0],
  // triangle[1], origin.
  OpenGLUtils::drawLine_3d(origin, target, 5.f, kOrange, kGreen);
  OpenGLUtils::drawLine_3d(origin, triangle[0], 5.f, kOrange, kOrange);
  OpenGLUtils::drawLine_3d(triangle[0], triangle[1], 5.f, kOrange, kGreen);
  OpenGLUtils::drawLine_3d(triangle[1], origin, 5.f, kGreen, kGreen);
}

void PointCloudScene::drawFrame(int width, int height) const {
  if (showFov) {
    const Size3_<float> cyan{0.88f, 1.f, 1.f};
    // The frustum uses the scene's focal lengths and depth range with the cloud's stored width and
    // height.
    OpenGLUtils::drawFOV_3d(fx, fy, zNear, zFar, width, height, 1.f, cyan, cyan);
  }
  if (showAxes) OpenGLUtils::drawAxes_3d(50.f, 1.f, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f});
  if (showCamera) {
    // paintGL turns lighting off before the cloud, so it is switched back on for the shaded camera
    // model.
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    OpenGLUtils::drawStlModel(modelNormals, model1, model2, model3, 1.f, {0.8f, 0.8f, 0.8f}, GL_RENDER);
  }
}

// What both point-cloud views keep: the request, the interop object made
// with the view's context, the scene, the owner's paint lock and the
// lifecycle; Interop is the host or the device buffer class.
template <class Interop>
struct CloudViewState {
  MatPointerVector_CUDA deviceRegistry;
  int width = 0, height = 0, channels = 0;
  bool requested = false;
  std::unique_ptr<Interop> interop;
  PointCloudScene scene;
  std::mutex* paintMutex = nullptr;
  std::unique_ptr<GLViewLifecycle> lifecycle;

  // Computed in size_t so large frames do not overflow int: 640 × 480 × 3 channels is 921,600
  // colour bytes, and 12 XYZ bytes per pixel give 3,686,400.
  size_t colorBytes() const { return size_t(width) * size_t(height) * size_t(channels); }
  size_t xyzBytes() const { return size_t(width) * size_t(height) * 12u; }
  void releaseGL() {
    // beginRequest and dropRequest call this only after makeCurrent succeeded; makeGL calls it
    // before building a new object.
    if (interop) interop->uninit();
    interop.reset();
  }
  // With the view's context current.
  void makeGL() {
    // Any old interop object goes first; nothing is created without a valid request, and with one
    // the object is sized from the stored width, height and channels.
    releaseGL();
    if (!requested) return;
    interop = std::make_unique<Interop>();
    interop->init(width, height, 1, 4, channels);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_CULL_FACE);
  }
  // The first half of initResource: old GL objects go, the new size is
  // stored; true when the view's context is current.
  bool beginRequest(int w, int h, int c) {
    // When the context cannot be made current, no GL object is touched here; the new size is still
    // stored.
    const bool current = lifecycle->makeCurrent();
    if (current) releaseGL();
    width = w;
    height = h;
    channels = c;
    // A request needs all three positive; a size with 0 channels allocates nothing, and paintGL
    // then stops after loading the camera.
    requested = w > 0 && h > 0 && c > 0;
    return current;
  }
  void endRequest(bool current) {
    if (current) makeGL();
  }
  void dropRequest() {
    // The request is forgotten even when the context is not current, in which case the GL objects
    // are left in place.
    if (lifecycle->makeCurrent()) releaseGL();
    requested = false;
    width = height = channels = 0;
  }
  // The cloud (upload under the owner's lock, drawing after it) and the
  // measured points.
  template <class Upload>
  void drawCloud(Upload upload) {
    if (!scene.showPointCloud) return;
    bool uploaded = false;
    {
      // An empty lock when no mutex was set; the lock covers only the upload, so the owner is not
      // held up while the cloud is drawn.
      std::unique_lock<std::mutex> lock;
      if (paintMutex) lock = std::unique_lock<std::mutex>(*paintMutex);
      uploaded = upload();
    }
    // The cloud is drawn only after a successful upload; the measured points are drawn either way.
    if (uploaded) interop->drawUploaded(1.f);
    scene.drawMeasuredPoints();
  }
};

struct PointCloudQOpenGLWidgetVars : CloudViewState<OpenGLPointCloudInterop> {
  MatPointerVector_CPU hostRegistry;
  // Set through the addresses registered with hostRegistry in initResource; the setters and
  // memsets all check for null.
  unsigned char* hostColor = nullptr;
  float* hostXyz = nullptr;
  // True when the newest colour is in deviceColor: set by a successful setImagePointerGPU, cleared
  // by setImagePointer and initResource; paintGL then downloads it into hostColor.
  bool colorOnDevice = false;
  unsigned char* deviceColor = nullptr;
  // Column-major 4 × 4 identity; set_quaternion overwrites only its upper-left 3 × 3, so the last
  // row and column stay as here.
  GLfloat imuRotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Size3_<float> imuTranslation{0.f, 0.f, 0.f};

  void freeCopies() {
    hostRegistry.deallocate_all();
    hostRegistry.clear_vector();
    deviceRegistry.deallocate_all();
    deviceRegistry.clear_vector();
  }
};

PointCloudQOpenGLWidget::PointCloudQOpenGLWidget(QWidget* parent)
    : CameraControlQOpenGLWidget(parent), vars(new PointCloudQOpenGLWidgetVars) {
  // The callback releases only the interop object; buffers are freed by freeCopies.
  vars->lifecycle = std::make_unique<GLViewLifecycle>(this, [this] { vars->releaseGL(); });
}

PointCloudQOpenGLWidget::~PointCloudQOpenGLWidget() {
  // finish runs while vars still exists, since the lifecycle's callback reads vars.
  vars->lifecycle->finish();
  vars->freeCopies();
  delete vars;
}

void PointCloudQOpenGLWidget::initResource(int width, int height, int channels) {
  PointCloudQOpenGLWidgetVars& v = *vars;
  // Order: store the request and drop old GL objects, replace the buffers, then build the interop
  // object if the context was current.
  const bool current = v.beginRequest(width, height, channels);
  v.freeCopies();
  v.colorOnDevice = false;
  if (v.requested) {
    v.hostRegistry.add_pointer(reinterpret_cast<void**>(&v.hostColor), width, height, channels, 1);
    v.hostRegistry.add_pointer(reinterpret_cast<void**>(&v.hostXyz), width, height, 3, 4);
    v.hostRegistry.allocate_all();
    // New buffers are zeroed, so the cloud starts as all-zero colour and coordinates.
    if (v.hostColor) std::memset(v.hostColor, 0, v.colorBytes());
    if (v.hostXyz) std::memset(v.hostXyz, 0, v.xyzBytes());
    v.deviceRegistry.add_pointer(reinterpret_cast<void**>(&v.deviceColor), width, height, channels, 1);
    v.deviceRegistry.allocate_all(false);
    if (v.deviceColor) CudaFunctions::clean(v.deviceColor, v.colorBytes(), 0);
  }
  v.endRequest(current);
  // Every call also recreates the camera, discarding the user's rotation, pan and zoom.
  initCameraControl({0.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, {0.f, 0.f, 4000.f});
}

void PointCloudQOpenGLWidget::uninitResource() {
  vars->dropRequest();
  vars->freeCopies();
  uninitCameraControl();
}

void PointCloudQOpenGLWidget::setImagePointer(unsigned char* hostColor) {
  if (!hostColor || !vars->hostColor) return;
  // The caller's buffer must hold at least colorBytes(); the copy marks the host colour as newest.
  std::memcpy(vars->hostColor, hostColor, vars->colorBytes());
  vars->colorOnDevice = false;
}

unsigned char* PointCloudQOpenGLWidget::getImagePointer() { return vars->hostColor; }

void PointCloudQOpenGLWidget::setImagePointerGPU(unsigned char* deviceColor) {
  if (!deviceColor || !vars->deviceColor) return;
  // colorOnDevice changes only when the device copy succeeds; a failed copy keeps the previous
  // source.
  if (CudaFunctions::copy(deviceColor, vars->deviceColor, vars->colorBytes())) vars->colorOnDevice = true;
}

unsigned char* PointCloudQOpenGLWidget::getImagePointerGPU() { return vars->deviceColor; }

void PointCloudQOpenGLWidget::setPointCloudPointer(float* hostXyz) {
  if (!hostXyz || !vars->hostXyz) return;
  // Copies xyzBytes(), three floats per pixel.
  std::memcpy(vars->hostXyz, hostXyz, vars->xyzBytes());
}

float* PointCloudQOpenGLWidget::getPointCloudPointer() { return vars->hostXyz; }
void PointCloudQOpenGLWidget::setPaintMutex(std::mutex* mutex) { vars->paintMutex = mutex; }
void PointCloudQOpenGLWidget::setDepthRange(float zNear, float zFar) { vars->scene.setDepthRange(zNear, zFar); }
void PointCloudQOpenGLWidget::setFocalLength(float fx, float fy) { vars->scene.setFocalLength(fx, fy); }
void PointCloudQOpenGLWidget::setTargetPoint(Size3_<float> point) { vars->scene.setTargetPoint(point); }
void PointCloudQOpenGLWidget::setTrianglePoint(Size3_<float> first, Size3_<float> second) {
  vars->scene.setTrianglePoint(first, second);
}
void PointCloudQOpenGLWidget::clearPoint() { vars->scene.clearPoint(); }
void PointCloudQOpenGLWidget::setShowPointCloud(bool on) { vars->scene.showPointCloud = on; }
void PointCloudQOpenGLWidget::setShowCamera(bool on) { vars->scene.showCamera = on; }
void PointCloudQOpenGLWidget::setShowAxes(bool on) { vars->scene.showAxes = on; }
void PointCloudQOpenGLWidget::setShowFov(bool on) { vars->scene.showFov = on; }

// q is read as x, y, z, w; a null pointer leaves the rotation as it was.
void PointCloudQOpenGLWidget::set_quaternion(const float* q) {
  if (q) setRotationFromQuaternion(q, vars->imuRotation);
}

// Writes the rotation of a unit quaternion into the upper-left 3 × 3 of a column-major 4 × 4
// matrix (indices 0–2, 4–6, 8–10) and leaves the rest alone; q = (0, 0, 0, 1) gives the identity.
void setRotationFromQuaternion(const float* q, float* m) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y + w * z);
  m[2] = 2 * (x * z - w * y);
  m[4] = 2 * (x * y - w * z);
  m[5] = 1 - 2 * (x * x + z * z);
  m[6] = 2 * (y * z + w * x);
  m[8] = 2 * (x * z + w * y);
  m[9] = 2 * (y * z - w * x);
  m[10] = 1 - 2 * (x * x + y * y);
}

void PointCloudQOpenGLWidget::set_imu_translation(Size3_<float> translation) { vars->imuTranslation = translation; }

void PointCloudQOpenGLWidget::initializeGL() {
  vars->lifecycle->watchContext();
  PointCloudScene::setUpLighting();
  vars->scene.loadModel();
  // Creates the interop object for a request made before the context existed.
  if (vars->requested && !vars->interop) vars->makeGL();
}

void PointCloudQOpenGLWidget::resizeGL(int width, int height) { CameraControlQOpenGLWidget::resizeGL(width, height); }

void PointCloudQOpenGLWidget::paintGL() {
  OpenGLUtils::clear(0.f, 0.f, 0.f, 1.f);
  updateCamera();
  PointCloudQOpenGLWidgetVars& v = *vars;
  if (!v.requested || !v.interop) return;
  glDisable(GL_LIGHT0);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_MODELVIEW);
  // Pushed so the IMU transform applies only to the cloud and the frame, and popped before the
  // next paint.
  glPushMatrix();
  glEnable(GL_CULL_FACE);
  // Fixed-function calls postmultiply, so points are translated first and then rotated by the IMU
  // rotation.
  glMultMatrixf(v.imuRotation);
  glTranslatef(v.imuTranslation.x, v.imuTranslation.y, v.imuTranslation.z);
  v.drawCloud([&] {
    // Only when the latest colour came from the GPU is it brought back into hostColor, inside the
    // owner's lock, before the upload.
    if (v.colorOnDevice && v.deviceColor && v.hostColor) {
      CudaFunctions::download(v.deviceColor, v.hostColor, v.colorBytes());
    }
    return v.interop->upload(v.hostColor, v.hostXyz);
  });
  v.scene.drawFrame(v.width, v.height);
  glPopMatrix();
}

// Keeps only device buffers and hands them straight to its interop object; there are no host
// copies and no IMU transform.
struct CUDAPointCloudQOpenGLWidgetVars : CloudViewState<OpenGLPointCloudInteropCUDA> {
  unsigned char* deviceColor = nullptr;
  float* deviceXyz = nullptr;

  void freeCopies() {
    deviceRegistry.deallocate_all();
    deviceRegistry.clear_vector();
  }
};

CUDAPointCloudQOpenGLWidget::CUDAPointCloudQOpenGLWidget(QWidget* parent)
    : CameraControlQOpenGLWidget(parent), vars(new CUDAPointCloudQOpenGLWidgetVars) {
  vars->lifecycle = std::make_unique<GLViewLifecycle>(this, [this] { vars->releaseGL(); });
}

CUDAPointCloudQOpenGLWidget::~CUDAPointCloudQOpenGLWidget() {
  vars->lifecycle->finish();
  vars->freeCopies();
  delete vars;
}

void CUDAPointCloudQOpenGLWidget::initResource(int width, int height, int channels) {
  CUDAPointCloudQOpenGLWidgetVars& v = *vars;
  const bool current = v.beginRequest(width, height, channels);
  v.freeCopies();
  if (v.requested) {
    v.deviceRegistry.add_pointer(reinterpret_cast<void**>(&v.deviceXyz), width, height, 3, 4);
    v.deviceRegistry.add_pointer(reinterpret_cast<void**>(&v.deviceColor), width, height, channels, 1);
    v.deviceRegistry.allocate_all(false);
    // Both device buffers are zeroed after allocation, each only when allocation gave a pointer.
    if (v.deviceXyz) CudaFunctions::clean(v.deviceXyz, v.xyzBytes(), 0);
    if (v.deviceColor) CudaFunctions::clean(v.deviceColor, v.colorBytes(), 0);
  }
  v.endRequest(current);
  initCameraControl({0.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, {0.f, 0.f, 4000.f});
}

void CUDAPointCloudQOpenGLWidget::uninitResource() {
  vars->dropRequest();
  vars->freeCopies();
  uninitCameraControl();
}

void CUDAPointCloudQOpenGLWidget::setImagePointer(unsigned char* deviceColor) {
  if (!deviceColor || !vars->deviceColor) return;
  // The copy's result is not checked; the caller's device buffer must hold colorBytes().
  CudaFunctions::copy(deviceColor, vars->deviceColor, vars->colorBytes());
}

unsigned char* CUDAPointCloudQOpenGLWidget::getImagePointer() { return vars->deviceColor; }

void CUDAPointCloudQOpenGLWidget::setPointCloudPointer(float* deviceXyz) {
  if (!deviceXyz || !vars->deviceXyz) return;
  CudaFunctions::copy(deviceXyz, vars->deviceXyz, vars->xyzBytes());
}

float* CUDAPointCloudQOpenGLWidget::getPointCloudPointer() { return vars->deviceXyz; }
void CUDAPointCloudQOpenGLWidget::setPaintMutex(std::mutex* mutex) { vars->paintMutex = mutex; }
void CUDAPointCloudQOpenGLWidget::setDepthRange(float zNear, float zFar) { vars->scene.setDepthRange(zNear, zFar); }
void CUDAPointCloudQOpenGLWidget::setFocalLength(float fx, float fy) { vars->scene.setFocalLength(fx, fy); }
void CUDAPointCloudQOpenGLWidget::setTargetPoint(Size3_<float> point) { vars->scene.setTargetPoint(point); }
void CUDAPointCloudQOpenGLWidget::setTrianglePoint(Size3_<float> first, Size3_<float> second) {
  vars->scene.setTrianglePoint(first, second);
}
void CUDAPointCloudQOpenGLWidget::clearPoint() { vars->scene.clearPoint(); }
void CUDAPointCloudQOpenGLWidget::setShowPointCloud(bool on) { vars->scene.showPointCloud = on; }
void CUDAPointCloudQOpenGLWidget::setShowCamera(bool on) { vars->scene.showCamera = on; }
void CUDAPointCloudQOpenGLWidget::setShowAxes(bool on) { vars->scene.showAxes = on; }
void CUDAPointCloudQOpenGLWidget::setShowFov(bool on) { vars->scene.showFov = on; }

void CUDAPointCloudQOpenGLWidget::initializeGL() {
  vars->lifecycle->watchContext();
  PointCloudScene::setUpLighting();
  vars->scene.loadModel();
  if (vars->requested && !vars->interop) vars->makeGL();
}

void CUDAPointCloudQOpenGLWidget::resizeGL(int width, int height) {
  CameraControlQOpenGLWidget::resizeGL(width, height);
}

void CUDAPointCloudQOpenGLWidget::paintGL() {
  OpenGLUtils::clear(0.f, 0.f, 0.f, 1.f);
  updateCamera();
  CUDAPointCloudQOpenGLWidgetVars& v = *vars;
  if (!v.requested || !v.interop) return;
  glDisable(GL_LIGHT0);
  glDisable(GL_LIGHTING);
  // No matrix push here: the cloud is drawn with the camera's modelview as loaded by updateCamera.
  v.drawCloud([&] { return v.interop->upload(v.deviceColor, v.deviceXyz); });
  v.scene.drawFrame(v.width, v.height);
}

}  // namespace kav::qwidget
