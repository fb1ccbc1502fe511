/*
 * IndicatorWidget fills itself with a diagonal gradient: a three-colour ramp after
 * set_color(true), a grey pair otherwise. MouseQSlider makes a left click away from the handle set
 * the value straight to the clicked point.
 */
#include <kav/qwidget/small_widgets.h>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kav::qwidget {

IndicatorWidget::IndicatorWidget(QWidget* parent) : QWidget(parent) {}

void IndicatorWidget::set_color(bool on) { colorRamp = on; }

void IndicatorWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient gradient(0, 0, width(), height());
  if (colorRamp) {
    gradient.setColorAt(0, nearColor);
    gradient.setColorAt(0.5, middleColor);
    gradient.setColorAt(1, farColor);
  } else {
    gradient.setColorAt(0, grayStart);
    gradient.setColorAt(1, grayEnd);
  }
  painter.setBrush(gradient);
  painter.drawRect(0, 0, width() - 1, height() - 1);
}

MouseQSlider::MouseQSlider(QWidget* parent) : QSlider(parent) {}

void MouseQSlider::mousePressEvent(QMouseEvent* event) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const QPoint at(qRound(event->localPos().x()), qRound(event->localPos().y()));
  const bool horizontal = orientation() == Qt::Horizontal;
  const double length = horizontal ? width() : height();
  // h is half the handle plus half a pixel; the handle's centre travels from h to length - h.
  const double h = (horizontal ? handle.width() : handle.height()) / 2.0 + 0.5;
  // A slider no longer than its handle has no place to jump to.
  if (event->button() != Qt::LeftButton || handle.contains(at) || length <= 2 * h) {
    QSlider::mousePressEvent(event);
    return;
  }
  // Vertical sliders count from the bottom, so the top maps to maximum.
  double p = horizontal ? at.x() : length - at.y();
  if (p < h) p = std::trunc(h);
  if (p > length - h) p = std::trunc(length - h);
  // Example: width 200 and handle 20 give h 10.5; a click at x 105 on a 0..100 range gives (105 -
  // 10.5) / 179 * 100 = 52.8, truncated to 52. The double and int64_t arithmetic keeps wide ranges
  // from overflowing int.
  const int64_t v = int64_t(std::trunc(minimum() + (p - h) / (length - 2 * h) * (double(maximum()) - minimum())));
  // Inverted appearance mirrors the value as minimum + maximum - v.
  const int64_t value = invertedAppearance() ? int64_t(minimum()) + maximum() - v : v;
  setValue(int(std::clamp<int64_t>(value, minimum(), maximum())));
  event->accept();
}

}  // namespace kav::qwidget
