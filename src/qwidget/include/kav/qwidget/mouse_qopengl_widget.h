// Image views: a Qt OpenGL widget that reports left-button presses, drags
// and releases, and two views that keep their own copy of an image (host or
// device memory) and draw it with overlays and the mouse mark.
#pragma once

#include <QOpenGLWidget>

#include <kav/types.h>

#include <mutex>

namespace kav::qwidget {

struct MouseQOpenGLWidgetVars;
struct CPUMouseQOpenGLWidgetVars;
struct CUDAMouseQOpenGLWidgetVars;

class MouseQOpenGLWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  explicit MouseQOpenGLWidget(QWidget* parent = nullptr);
  ~MouseQOpenGLWidget() override;

  // Widget pixels of the last left press and release (the current point
  // while dragging); (-1, -1) when none is held.
  Size2_<int> getPressed() const;
  Size2_<int> getReleased() const;
  void setPressed(Size2_<int> position);
  void setReleased(Size2_<int> position);

 signals:
  void mouse_pressed();
  void mouse_released();
  void mouse_moved();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  MouseQOpenGLWidgetVars* mouseVars;
};

// The view of the CPU builds: a host copy (or a device copy) of an RGBA or
// grey image, grid, centre lines, centre crosses and the mouse mark.
class CPUMouseQOpenGLWidget : public MouseQOpenGLWidget {
  Q_OBJECT

 public:
  explicit CPUMouseQOpenGLWidget(QWidget* parent = nullptr);
  ~CPUMouseQOpenGLWidget() override;

  // Makes the copies (zeroed) and GL objects for width x height images of
  // 4 bytes a pixel, or 1 when gray. Before the view has a GL context the
  // GL objects are made by initializeGL.
  void initResource(int width, int height, bool gray);
  void uninitResource();
  // Copies a frame in (null: ignored); the owner repaints.
  void setImagePointer(unsigned char* hostImage);
  unsigned char* getImagePointer();
  void setImagePointerGPU(unsigned char* deviceImage);
  unsigned char* getImagePointerGPU();
  // The owner's lock around its setImagePointer and setImagePointerGPU
  // calls (null: none); paintGL holds it only while it reads what they
  // write (the copies and which of them is drawn). The other setters
  // belong to the GUI thread.
  void setPaintMutex(std::mutex* mutex);

  void setDrawGrid(bool on, int lines);
  void setDrawVerticalLine(bool on, int ticks);
  void setDrawCenter(bool on, bool centerOfBothHalves);
  void setDrawCross(bool on);
  void setKeepRatio(bool on);
  bool getDrawGrid() const;
  bool getDrawCenter() const;
  bool getDrawCross() const;

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  CPUMouseQOpenGLWidgetVars* vars;
};

// The view of the GPU build: a device copy and the mouse mark.
class CUDAMouseQOpenGLWidget : public MouseQOpenGLWidget {
  Q_OBJECT

 public:
  explicit CUDAMouseQOpenGLWidget(QWidget* parent = nullptr);
  ~CUDAMouseQOpenGLWidget() override;

  void initResource(int width, int height, bool gray);
  void uninitResource();
  void setImagePointer(unsigned char* deviceImage);
  unsigned char* getImagePointer();
  // As in CPUMouseQOpenGLWidget, for setImagePointer.
  void setPaintMutex(std::mutex* mutex);
  void setDrawCross(bool on);
  bool getDrawCross() const;
  void setKeepRatio(bool on);

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  CUDAMouseQOpenGLWidgetVars* vars;
};

}  // namespace kav::qwidget
