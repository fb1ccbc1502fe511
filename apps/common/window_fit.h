// Fitting a program's window to the primary screen: a window larger than the
// screen is shrunk, keeping its aspect ratio, to about 1/1.1 of the screen.
#pragma once

#include <QSize>

class QWidget;

namespace kav {
namespace apps {

// The size a window designed as `form` gets on a screen of size `screen`:
// `form` itself when the screen holds it, else form / s (each side cut toward
// zero) with s = max(form.width / screen.width, form.height / screen.height)
// x 1.1, computed in single precision. A 2600 x 900 form gives 1745 x 604 on
// a 1920 x 1080 screen.
QSize fitToScreen(QSize form, QSize screen);

// Logs the primary screen's size and resizes `window` to fitToScreen(form,
// primary screen) when the screen is too small; otherwise leaves it alone.
void fitWindowToPrimaryScreen(QWidget* window, QSize form);

}  // namespace apps
}  // namespace kav
