// GL resource lifecycle shared by the kit's views (kit-internal). A view's
// GL objects belong to its context: they are released with that context
// current, in the destructor and when Qt destroys the context (a view moved
// to another window gets a new one), and made again by initializeGL.
#pragma once

#include <QMetaObject>

#include <functional>

class QOpenGLWidget;

namespace kav::qwidget {

class GLViewLifecycle {
 public:
  // releaseGL frees the view's GL objects and CUDA registrations; it runs
  // with the view's context current.
  GLViewLifecycle(QOpenGLWidget* view, std::function<void()> releaseGL);
  GLViewLifecycle(const GLViewLifecycle&) = delete;
  GLViewLifecycle& operator=(const GLViewLifecycle&) = delete;

  // From initializeGL: release when this context goes.
  void watchContext();
  // Makes the view's context current; false while the view has none.
  bool makeCurrent();
  // From the view's destructor: releases with the context current and
  // stops watching it.
  void finish();

 private:
  QOpenGLWidget* view_;
  std::function<void()> releaseGL_;
  QMetaObject::Connection connection_;
};

}  // namespace kav::qwidget
