/*
 * Shrinks a window whose designed size exceeds the primary screen, dividing both sides by one
 * factor so the aspect ratio holds.
 */
#include "window_fit.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kav {
namespace apps {

QSize fitToScreen(QSize form, QSize screen) {
    if (screen.width() >= form.width() && screen.height() >= form.height()) return form;
    // Reached only when some side is too small; a screen side of zero or less would divide by zero
    // below, so the designed size is kept.
    if (screen.width() <= 0 || screen.height() <= 0) return form;
    const float s = std::max(float(form.width()) / float(screen.width()) * 1.1f,
                             float(form.height()) / float(screen.height()) * 1.1f);
    return QSize(int(float(form.width()) / s), int(float(form.height()) / s));
}

void fitWindowToPrimaryScreen(QWidget* window, QSize form) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect geometry = screen->geometry();
    qDebug("primary screen: width %d, height %d", geometry.width(), geometry.height());
    const QSize fitted = fitToScreen(form, geometry.size());
    if (fitted != form) {
        window->resize(fitted);
        qDebug("screen resolution is not enough, resize...");
    }
}

}  // namespace apps
}  // namespace kav
