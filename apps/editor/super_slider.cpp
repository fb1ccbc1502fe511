/*
 * A horizontal QSlider with a second, free-moving handle. SuperSliderHandle is a child QLabel
 * showing a 25-pixel image, and its x position maps linearly onto the slider's range. Pressing it
 * installs an application-wide SliderEventFilter, which moves the handle to the cursor on each
 * mouse move and emits alt_valueChanged. The filter removes itself on the next button release.
 * SliderProxy fixes the style's slider thickness and length at 25 pixels to match the handle
 * image.
 */
#include "super_slider.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWidgetAction>

namespace {
// The same resource image serves the slider's own handle through the style sheet and the extra
// handle.
const char* const handleImage = ":/editor/handle.png";
}

// The editor's resources live in a static library: register them before use.
static void initEditorResources() { Q_INIT_RESOURCE(editor); }

int SliderProxy::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // 25 matches the 25x25 size the handle pixmap is scaled to.
    if (metric == PM_SliderThickness || metric == PM_SliderLength) return 25;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

SliderEventFilter::SliderEventFilter(SuperSlider* slider) : grabbedSlider(slider) {}

bool SliderEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        grabbedSlider->alt_update();
        // While dragging, every mouse move in the application is consumed here, so no other widget
        // receives one.
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // The release is consumed as well. After this, the filter is gone until the handle is
        // pressed again.
        qApp->removeEventFilter(this);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

SuperSliderHandle::SuperSliderHandle(SuperSlider* owner) : QLabel(owner), slider(owner) {
    initEditorResources();
    // Parenting the filter to the handle deletes it along with the handle.
    filter = new SliderEventFilter(owner);
    filter->setParent(this);
    setAcceptDrops(true);
    setPixmap(QPixmap(handleImage).scaled(25, 25, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

int SuperSliderHandle::value() {
    const int width = slider->width();
    // A zero-width slider would divide by zero below.
    if (width <= 0) return slider->minimum();
    const double range = double(slider->maximum()) - double(slider->minimum());
    // For example, a range of 0 to 1000 on a 500-pixel slider, with the handle at x 125, gives 125
    // / 500 * 1000 + 0 = 250.
    return int(double(x()) / double(width) * range + double(slider->minimum()));
}

void SuperSliderHandle::setValue(double value) {
    const double range = double(slider->maximum()) - double(slider->minimum());
    // This is the inverse of value(): 250 on that slider gives x 125. An empty range puts the
    // handle at 0.
    const int x = range == 0.0 ? 0 : int((value - double(slider->minimum())) / range * double(slider->width()));
    move(x, y());
}

void SuperSliderHandle::mousePressEvent(QMouseEvent*) {
    qApp->installEventFilter(filter);
    slider->clearFocus();
}

SuperSlider::SuperSlider(QWidget* parent) : QSlider(parent), proxy(new SliderProxy) {
    setOrientation(Qt::Horizontal);
    setAcceptDrops(true);
    setStyleSheet(QString("QSlider::handle { image: url(%1); }").arg(handleImage));
    setStyle(proxy.get());
    alt_handle = new SuperSliderHandle(this);
    // The action only travels with the slider: the handle stays the slider's
    // child (a default widget of the action would be taken from the slider
    // and deleted by the action as well).
    addAction(new QWidgetAction(alt_handle));
    alt_handle->move(x() + width() - alt_handle->width(), y());
}

SuperSlider::~SuperSlider() {
    // The widget does not own its style: let go of the proxy before it dies.
    setStyle(nullptr);
}

void SuperSlider::alt_setValue(int value) { alt_handle->setValue(value); }

int SuperSlider::alt_value() { return alt_handle->value(); }

void SuperSlider::alt_update() {
    const QPoint point = mapFromGlobal(QCursor::pos());
    const int x = point.x();
    // The handle moves only while the cursor is strictly inside 0 to width minus the handle's
    // width, but a value is emitted on every move.
    if (x > 0 && x < width() - alt_handle->width()) alt_handle->move(x, alt_handle->y());
    emit alt_valueChanged(alt_value());
}

void SuperSlider::Reset() {
    const QPoint global = mapToGlobal(pos());
    const QPoint target(global.x() + width() - alt_handle->width(), global.y() - alt_handle->height());
    alt_handle->move(alt_handle->mapFromParent(target));
    alt_handle->show();
    alt_handle->raise();
}

void SuperSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) alt_handle->show();
    event->accept();
}
