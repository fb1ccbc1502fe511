#include "gl_view_lifecycle.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>

namespace kav::qwidget {

GLViewLifecycle::GLViewLifecycle(QOpenGLWidget* view, std::function<void()> releaseGL)
    : view_(view), releaseGL_(std::move(releaseGL)) {}

void GLViewLifecycle::watchContext() {
  QObject::disconnect(connection_);
  QOpenGLContext* context = view_->context();
  if (!context) return;
  // Direct: the context is still current-able while the signal runs.
  connection_ = QObject::connect(
      context, &QOpenGLContext::aboutToBeDestroyed, view_,
      [this] {
        view_->makeCurrent();
        releaseGL_();
        view_->doneCurrent();
      },
      Qt::DirectConnection);
}

bool GLViewLifecycle::makeCurrent() {
  if (!view_->context()) return false;
  view_->makeCurrent();
  return true;
}

void GLViewLifecycle::finish() {
  QObject::disconnect(connection_);
  if (makeCurrent()) {
    releaseGL_();
    view_->doneCurrent();
  } else {
    releaseGL_();  // no context ever existed: nothing of GL is held
  }
}

}  // namespace kav::qwidget
