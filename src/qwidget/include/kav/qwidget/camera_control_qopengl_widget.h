// 3-D views: a Qt OpenGL widget with an orbit camera driven by the mouse
// (left drag turns, right drag pans, the wheel zooms), and the point-cloud
// views that show the camera's organised cloud with the camera model, axes,
// the field-of-view frustum and measured points.
#pragma once

#include <QOpenGLWidget>

#include <kav/qwidget/camera_control_gl.h>
#include <kav/types.h>

#include <mutex>

namespace kav::qwidget {

struct CameraControlQOpenGLWidgetVars;
struct PointCloudQOpenGLWidgetVars;
struct CUDAPointCloudQOpenGLWidgetVars;

class CameraControlQOpenGLWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  explicit CameraControlQOpenGLWidget(QWidget* parent = nullptr);
  ~CameraControlQOpenGLWidget() override;

  void setRotationGain(float gain);     // radians a pixel (0.01)
  void setTranslationGain(float gain);  // pan units a pixel at zoom 1 (1.25)
  void setZoomGain(float gain);         // zoom step a wheel event (0.15)
  float getRotationGain() const;
  float getTranslationGain() const;
  float getZoomGain() const;

  // Creates the camera (pivot, back direction, eye offset at zoom 1).
  void initCameraControl(Size3_<float> position, Size3_<float> direction, Size3_<float> offset);
  void uninitCameraControl();
  // Loads the camera's matrices (GL context current).
  void updateCamera();

 signals:
  void mouse_pressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

  // The camera, or null before initCameraControl.
  CameraControlGL* camera() const;

 private:
  CameraControlQOpenGLWidgetVars* cameraVars;
};

// The point-cloud view of the CPU builds: colour and XYZ in host memory
// (the colour may come from device memory), the scene turned and shifted
// by an IMU pose.
class PointCloudQOpenGLWidget : public CameraControlQOpenGLWidget {
  Q_OBJECT

 public:
  explicit PointCloudQOpenGLWidget(QWidget* parent = nullptr);
  ~PointCloudQOpenGLWidget() override;

  // Copies (zeroed), GL objects and the camera for a width x height cloud
  // with `channels` colour bytes a point. Before the view has a GL context
  // the GL objects are made by initializeGL.
  void initResource(int width, int height, int channels);
  void uninitResource();
  void setImagePointer(unsigned char* hostColor);
  unsigned char* getImagePointer();
  void setImagePointerGPU(unsigned char* deviceColor);
  unsigned char* getImagePointerGPU();
  void setPointCloudPointer(float* hostXyz);
  float* getPointCloudPointer();
  // The owner's lock around its setImagePointer, setImagePointerGPU and
  // setPointCloudPointer calls, which may come from another thread (null:
  // none); paintGL holds it only while it reads the copies. The other
  // setters belong to the GUI thread.
  void setPaintMutex(std::mutex* mutex);

  void setDepthRange(float zNear, float zFar);
  void setFocalLength(float fx, float fy);
  void setTargetPoint(Size3_<float> point);
  void setTrianglePoint(Size3_<float> first, Size3_<float> second);
  void clearPoint();
  void setShowPointCloud(bool on);
  void setShowCamera(bool on);
  void setShowAxes(bool on);
  void setShowFov(bool on);
  // IMU rotation from a quaternion x, y, z, w (null: ignored).
  void set_quaternion(const float* quaternion);
  void set_imu_translation(Size3_<float> translation);

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  PointCloudQOpenGLWidgetVars* vars;
};

// The point-cloud view of the GPU build: colour and XYZ in device memory.
class CUDAPointCloudQOpenGLWidget : public CameraControlQOpenGLWidget {
  Q_OBJECT

 public:
  explicit CUDAPointCloudQOpenGLWidget(QWidget* parent = nullptr);
  ~CUDAPointCloudQOpenGLWidget() override;

  void initResource(int width, int height, int channels);
  void uninitResource();
  void setImagePointer(unsigned char* deviceColor);
  unsigned char* getImagePointer();
  void setPointCloudPointer(float* deviceXyz);
  float* getPointCloudPointer();
  // As in PointCloudQOpenGLWidget, for setImagePointer and setPointCloudPointer.
  void setPaintMutex(std::mutex* mutex);

  void setDepthRange(float zNear, float zFar);
  void setFocalLength(float fx, float fy);
  void setTargetPoint(Size3_<float> point);
  void setTrianglePoint(Size3_<float> first, Size3_<float> second);
  void clearPoint();
  void setShowPointCloud(bool on);
  void setShowCamera(bool on);
  void setShowAxes(bool on);
  void setShowFov(bool on);

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  CUDAPointCloudQOpenGLWidgetVars* vars;
};

}  // namespace kav::qwidget
