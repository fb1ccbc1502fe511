/*
 * A two-handle slider built on QSlider: a private object holds each handle's committed value
 * (lower, upper) and its drawn position (lowerPos, upperPos). A mouse press hit-tests the upper
 * handle and then the lower one. A drag turns pixels into range values, clamps them by the
 * movement mode and moves a position through moveHandle. applyPositions then commits positions to
 * values, at once while tracking is on or when sliderReleased fires. Keys go through keyAction,
 * which moves a position with tracking blocked and then commits. Painting draws the groove, a band
 * between the two handle centres and the handles, with the last pressed one on top.
 */
#include <kav/qwidget/qxt_span_slider.h>

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>

#include "qxt_span_slider_p.h"

namespace kav::qwidget {

namespace {

// Clamps in long long before narrowing, so a sum past int (INT_MAX plus a step) lands on maximum
// instead of wrapping.
int bounded(long long v, int minimum, int maximum) { return int(std::clamp<long long>(v, minimum, maximum)); }

// Anything but LowerHandle, NoHandle included, maps to LowerHandle.
QxtSpanSlider::SpanHandle other(QxtSpanSlider::SpanHandle h) {
  return h == QxtSpanSlider::LowerHandle ? QxtSpanSlider::UpperHandle : QxtSpanSlider::LowerHandle;
}

}  // namespace

QxtSpanSliderPrivate::QxtSpanSliderPrivate(QxtSpanSlider* slider) : QObject(slider), q(slider) {}

// With NoHandle the option keeps QSlider's own value and position; only the two named handles get
// theirs substituted.
void QxtSpanSliderPrivate::initStyleOption(QStyleOptionSlider* option, QxtSpanSlider::SpanHandle handle) const {
  q->initStyleOption(option);
  if (handle == QxtSpanSlider::LowerHandle) {
    option->sliderPosition = lowerPos;
    option->sliderValue = lower;
  } else if (handle == QxtSpanSlider::UpperHandle) {
    option->sliderPosition = upperPos;
    option->sliderValue = upper;
  }
}

int QxtSpanSliderPrivate::pick(const QPoint& point) const {
  return q->orientation() == Qt::Horizontal ? point.x() : point.y();
}

// Maps a pixel along the slider to a range value over the track the handle's leading edge can
// travel, which is the groove length minus the handle length. Example: a groove 0..199 wide with a
// 20 px handle gives start 0 and end 180, so pixel 90 in a 0..100 range maps to 50 (not upside
// down). Callers subtract the grab offset first, so the pixel is the handle's edge and not the
// pointer.
int QxtSpanSliderPrivate::pixelPosToRangeValue(int pixel) const {
  QStyleOptionSlider option;
  initStyleOption(&option, QxtSpanSlider::NoHandle);
  const QStyle* style = q->style();
  const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, q);
  const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, q);
  int length, start, end;
  if (q->orientation() == Qt::Horizontal) {
    length = handle.width();
    start = groove.x();
    end = groove.right() - length + 1;
  } else {
    length = handle.height();
    start = groove.y();
    end = groove.bottom() - length + 1;
  }
  return QStyle::sliderValueFromPosition(q->minimum(), q->maximum(), pixel - start, end - start, option.upsideDown);
}

// control is the caller's lowerPressed or upperPressed and takes the hit-test result. On a handle
// hit it keeps the handle's value in position, which a drag falls back to when the pointer strays
// too far. It also keeps the pointer's offset inside the handle, so the handle does not jump under
// the pointer. Only the handle rectangle is repainted, and only when the hit state changed.
void QxtSpanSliderPrivate::handleMousePress(const QPoint& point, QStyle::SubControl& control, int value,
                                            QxtSpanSlider::SpanHandle handle) {
  QStyleOptionSlider option;
  initStyleOption(&option, handle);
  const QStyle::SubControl old = control;
  control = q->style()->hitTestComplexControl(QStyle::CC_Slider, &option, point, q);
  const QRect rect = q->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, q);
  if (control == QStyle::SC_SliderHandle) {
    position = value;
    offset = pick(point - rect.topLeft());
    lastPressed = handle;
    q->setSliderDown(true);
    emit q->sliderPressed(handle);
  }
  if (control != old) q->update(rect);
}

// Trades the two values and the two pressed states, so a drag that crosses the other handle goes
// on in the other role; the positions are left for the caller to set.
void QxtSpanSliderPrivate::swapControls() {
  std::swap(lower, upper);
  std::swap(lowerPressed, upperPressed);
  lastPressed = other(lastPressed);
  mainControl = other(mainControl);
}

// Two setSpan calls: the first commits the lower position with the current upper value, the second
// the upper position with the lower value the first call left. setSpan sorts its arguments, so
// crossed positions still end as lower <= upper.
void QxtSpanSliderPrivate::applyPositions() {
  q->setSpan(lowerPos, upper);
  q->setSpan(lower, upperPos);
}

// Only FreeMovement swaps roles: if the lower handle passes the upper value, or the upper passes
// below the lower, the roles are traded and the other position takes v. In the other modes the
// caller has already clamped v against the other handle.
void QxtSpanSliderPrivate::moveHandle(bool lowerHandle, long long v) {
  if (lowerHandle) {
    if (movement == QxtSpanSlider::FreeMovement && v > upper) {
      swapControls();
      q->setUpperPosition(bounded(v, q->minimum(), q->maximum()));
    } else {
      q->setLowerPosition(bounded(v, q->minimum(), q->maximum()));
    }
  } else {
    if (movement == QxtSpanSlider::FreeMovement && v < lower) {
      swapControls();
      q->setLowerPosition(bounded(v, q->minimum(), q->maximum()));
    } else {
      q->setUpperPosition(bounded(v, q->minimum(), q->maximum()));
    }
  }
}

// Only single steps and jumps to minimum or maximum are handled; any other action returns before
// anything changes.
void QxtSpanSliderPrivate::keyAction(QxtSpanSlider::SpanHandle handle, QAbstractSlider::SliderAction action) {
  const bool lowerHandle = handle == QxtSpanSlider::LowerHandle;
  const long long current = lowerHandle ? lower : upper;
  long long v = current;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: v = current + q->singleStep(); break;
    case QAbstractSlider::SliderSingleStepSub: v = current - q->singleStep(); break;
    case QAbstractSlider::SliderToMinimum: v = q->minimum(); break;
    case QAbstractSlider::SliderToMaximum: v = q->maximum(); break;
    default: return;
  }
  v = bounded(v, q->minimum(), q->maximum());
  // Blocks the commit inside setLowerPosition and setUpperPosition, so the value is committed
  // once, by applyPositions below, whether or not tracking is on.
  blockTracking = true;
  if (lowerHandle) {
    if (movement == QxtSpanSlider::NoCrossing) v = std::min<long long>(v, upper);
    // The cast keeps upper - 1 from overflowing at INT_MIN. Example: with upper 20 and the lower
    // handle at 19, a step of 1 gives v 20, which is clamped back to 19.
    if (movement == QxtSpanSlider::NoOverlapping) v = std::min<long long>(v, (long long)upper - 1);
  } else {
    if (movement == QxtSpanSlider::NoCrossing) v = std::max<long long>(v, lower);
    if (movement == QxtSpanSlider::NoOverlapping) v = std::max<long long>(v, (long long)lower + 1);
  }
  moveHandle(lowerHandle, v);
  blockTracking = false;
  applyPositions();
}

// Re-applies the current values, so setSpan clamps them into the new range and emits whatever
// changed.
void QxtSpanSliderPrivate::updateRange(int, int) { q->setSpan(lower, upper); }

// Reached through sliderReleased. Without tracking, a drag leaves a position that differs from its
// value, and this commits it; if nothing moved, nothing is emitted.
void QxtSpanSliderPrivate::movePressedHandle() {
  const bool moved = (lastPressed == QxtSpanSlider::LowerHandle && lowerPos != lower) ||
                     (lastPressed == QxtSpanSlider::UpperHandle && upperPos != upper);
  if (!moved) return;
  blockTracking = false;
  applyPositions();
}

void QxtSpanSliderPrivate::drawSpan(QStylePainter* painter, const QRect& rect) const {
  QStyleOptionSlider option;
  initStyleOption(&option, QxtSpanSlider::UpperHandle);
  const bool horizontal = q->orientation() == Qt::Horizontal;
  QRect groove = q->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, q);
  // Shrinks the groove by one pixel at its right edge (horizontal) or bottom edge (vertical)
  // before the band is clipped to it.
  groove.adjust(0, 0, horizontal ? -1 : 0, horizontal ? 0 : -1);
  const QColor highlight = q->palette().color(QPalette::Highlight);
  // The gradient runs across the groove's thickness, darker at the top or left and lighter at the
  // bottom or right.
  QLinearGradient gradient = horizontal
                                 ? QLinearGradient(groove.center().x(), groove.top(), groove.center().x(), groove.bottom())
                                 : QLinearGradient(groove.left(), groove.center().y(), groove.right(), groove.center().y());
  gradient.setColorAt(0, highlight.darker(120));
  gradient.setColorAt(1, highlight.lighter(108));
  painter->setBrush(gradient);
  painter->setPen(QPen(highlight.darker(horizontal ? 130 : 150), 0));
  painter->drawRect(rect.intersected(groove));
}

void QxtSpanSliderPrivate::drawHandle(QStylePainter* painter, QxtSpanSlider::SpanHandle handle) const {
  QStyleOptionSlider option;
  initStyleOption(&option, handle);
  option.subControls = QStyle::SC_SliderHandle;
  // Only a press on the handle itself draws it sunken.
  const QStyle::SubControl pressed = handle == QxtSpanSlider::LowerHandle ? lowerPressed : upperPressed;
  if (pressed == QStyle::SC_SliderHandle) {
    option.activeSubControls = pressed;
    option.state |= QStyle::State_Sunken;
  }
  painter->drawComplexControl(QStyle::CC_Slider, option);
}

QxtSpanSlider::QxtSpanSlider(QWidget* parent) : QxtSpanSlider(Qt::Horizontal, parent) {}

QxtSpanSlider::QxtSpanSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent), d(new QxtSpanSliderPrivate(this)) {
  // Registration lets SpanHandle travel through queued signal connections.
  qRegisterMetaType<SpanHandle>();
  connect(this, &QSlider::rangeChanged, d, &QxtSpanSliderPrivate::updateRange);
  // setSliderDown(false) in mouseReleaseEvent emits sliderReleased, which reaches
  // movePressedHandle.
  connect(this, &QSlider::sliderReleased, d, &QxtSpanSliderPrivate::movePressedHandle);
}

QxtSpanSlider::~QxtSpanSlider() = default;  // d is a child object

QxtSpanSlider::HandleMovementMode QxtSpanSlider::handleMovementMode() const { return d->movement; }
void QxtSpanSlider::setHandleMovementMode(HandleMovementMode mode) { d->movement = mode; }
// Uses min and max because swapControls can leave lower above upper until applyPositions sorts
// them.
int QxtSpanSlider::lowerValue() const { return std::min(d->lower, d->upper); }
int QxtSpanSlider::upperValue() const { return std::max(d->lower, d->upper); }
int QxtSpanSlider::lowerPosition() const { return d->lowerPos; }
int QxtSpanSlider::upperPosition() const { return d->upperPos; }
void QxtSpanSlider::setLowerValue(int lower) { setSpan(lower, d->upper); }
void QxtSpanSlider::setUpperValue(int upper) { setSpan(d->lower, upper); }

void QxtSpanSlider::setSpan(int lower, int upper) {
  const int lo = bounded(std::min(lower, upper), minimum(), maximum());
  const int hi = bounded(std::max(lower, upper), minimum(), maximum());
  // The values are sorted and clamped first, so setSpan(30, 10) on a 0..20 range gives 10 and 20.
  // If neither changes, nothing is emitted or repainted.
  if (lo == d->lower && hi == d->upper) return;
  if (lo != d->lower) {
    // Value and position move together, so a committed value also moves the drawn handle.
    d->lower = d->lowerPos = lo;
    emit lowerValueChanged(lo);
  }
  if (hi != d->upper) {
    d->upper = d->upperPos = hi;
    emit upperValueChanged(hi);
  }
  emit spanChanged(d->lower, d->upper);
  update();
}

// Positions are kept inside the range, so a handle is never drawn where
// its value cannot follow.
void QxtSpanSlider::setLowerPosition(int lower) {
  lower = bounded(lower, minimum(), maximum());
  if (d->lowerPos == lower) return;
  d->lowerPos = lower;
  // Without tracking the value stays put and setSpan does not repaint, so the new position is
  // painted here.
  if (!hasTracking()) update();
  // Position signals fire only while the slider is down, that is, during a drag.
  if (isSliderDown()) emit lowerPositionChanged(lower);
  if (hasTracking() && !d->blockTracking) d->applyPositions();
}

void QxtSpanSlider::setUpperPosition(int upper) {
  upper = bounded(upper, minimum(), maximum());
  if (d->upperPos == upper) return;
  d->upperPos = upper;
  if (!hasTracking()) update();
  if (isSliderDown()) emit upperPositionChanged(upper);
  if (hasTracking() && !d->blockTracking) d->applyPositions();
}

void QxtSpanSlider::mousePressEvent(QMouseEvent* event) {
  // The press is ignored on an empty range, or when buttons other than the one just pressed are
  // held (the XOR of held and pressed is then nonzero).
  if (minimum() == maximum() || (event->buttons() ^ event->button())) {
    event->ignore();
    return;
  }
  // The upper handle is tested first, so where both handles overlap it takes the press; the lower
  // handle is tested only on a miss.
  d->handleMousePress(event->pos(), d->upperPressed, d->upper, UpperHandle);
  if (d->upperPressed != QStyle::SC_SliderHandle) {
    d->handleMousePress(event->pos(), d->lowerPressed, d->lower, LowerHandle);
  }
  // Lets the first drag step choose a direction for handles that sit on one value.
  d->firstMovement = true;
  event->accept();
}

void QxtSpanSlider::mouseMoveEvent(QMouseEvent* event) {
  if (d->lowerPressed != QStyle::SC_SliderHandle && d->upperPressed != QStyle::SC_SliderHandle) {
    event->ignore();
    return;
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  // When the pointer is further than this distance outside the widget, the drag snaps back to the
  // value at the press; a negative metric turns that off.
  const int m = style()->pixelMetric(QStyle::PM_MaximumDragDistance, &option, this);
  long long v = d->pixelPosToRangeValue(d->pick(event->pos()) - d->offset);
  if (m >= 0 && !rect().adjusted(-m, -m, m, m).contains(event->pos())) v = d->position;

  if (d->firstMovement) {
    // With equal values the upper handle took the press, so a first move below swaps roles to drag
    // the lower one. A move at or above keeps the check open for the next move.
    if (d->lower == d->upper) {
      if (v < lowerValue()) {
        d->swapControls();
        d->firstMovement = false;
      }
    } else {
      d->firstMovement = false;
    }
  }
  if (d->lowerPressed == QStyle::SC_SliderHandle) {
    // NoCrossing lets the handles meet; NoOverlapping keeps them at least one value apart.
    if (d->movement == NoCrossing) v = std::min<long long>(v, upperValue());
    if (d->movement == NoOverlapping) v = std::min<long long>(v, (long long)upperValue() - 1);
    d->moveHandle(true, v);
  } else {
    if (d->movement == NoCrossing) v = std::max<long long>(v, lowerValue());
    if (d->movement == NoOverlapping) v = std::max<long long>(v, (long long)lowerValue() + 1);
    d->moveHandle(false, v);
  }
  event->accept();
}

void QxtSpanSlider::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  // Emits sliderReleased, so movePressedHandle commits the dragged position before the pressed
  // states are cleared.
  setSliderDown(false);
  d->lowerPressed = d->upperPressed = QStyle::SC_None;
  update();
}

void QxtSpanSlider::keyPressEvent(QKeyEvent* event) {
  QSlider::keyPressEvent(event);
  const bool horizontal = orientation() == Qt::Horizontal;
  // The handle the keys of the slider's own direction move, and the other.
  const SpanHandle along = d->mainControl, across = other(d->mainControl);
  SpanHandle handle = NoHandle;
  QAbstractSlider::SliderAction action = SliderNoAction;
  switch (event->key()) {
    case Qt::Key_Home:
      handle = LowerHandle;
      action = SliderToMinimum;
      break;
    case Qt::Key_End:
      handle = UpperHandle;
      action = SliderToMaximum;
      break;
    case Qt::Key_Left:
      // Arrows along the slider move mainControl and the cross arrows move the other handle.
      // Inverted appearance flips left and right; inverted controls flip up and down.
      handle = horizontal ? along : across;
      action = invertedAppearance() ? SliderSingleStepAdd : SliderSingleStepSub;
      break;
    case Qt::Key_Right:
      handle = horizontal ? along : across;
      action = invertedAppearance() ? SliderSingleStepSub : SliderSingleStepAdd;
      break;
    case Qt::Key_Up:
      handle = horizontal ? across : along;
      action = invertedControls() ? SliderSingleStepSub : SliderSingleStepAdd;
      break;
    case Qt::Key_Down:
      handle = horizontal ? across : along;
      action = invertedControls() ? SliderSingleStepAdd : SliderSingleStepSub;
      break;
    default:
      event->ignore();
      return;
  }
  // The base class has already seen the key; on an empty range no handle moves.
  if (minimum() == maximum()) return;  // no span to move in
  d->keyAction(handle, action);
}

void QxtSpanSlider::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionSlider option;
  d->initStyleOption(&option, NoHandle);
  // Groove and tick marks are drawn at value 0, with no handle subcontrol.
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
  option.sliderValue = 0;
  option.sliderPosition = 0;
  painter.drawComplexControl(QStyle::CC_Slider, option);

  option.sliderPosition = d->lowerPos;
  const QRect lowerRect = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  option.sliderPosition = d->upperPos;
  const QRect upperRect = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const QPoint a = lowerRect.center(), b = upperRect.center();
  QRect span;
  if (orientation() == Qt::Horizontal) {
    // A band 4 px thick, centred between the two handle centres. Example: centres (40, 10) and
    // (120, 12) give c 11 and a rectangle from (40, 9) to (120, 12).
    const int c = (a.y() + b.y()) / 2;
    span = QRect(QPoint(std::min(a.x(), b.x()), c - 2), QPoint(std::max(a.x(), b.x()), c + 1));
  } else {
    const int c = (a.x() + b.x()) / 2;
    span = QRect(QPoint(c - 2, std::min(a.y(), b.y())), QPoint(c + 1, std::max(a.y(), b.y())));
  }
  d->drawSpan(&painter, span);

  // The last pressed handle is drawn second, so it lies on top where the two overlap.
  if (d->lastPressed == LowerHandle) {
    d->drawHandle(&painter, UpperHandle);
    d->drawHandle(&painter, LowerHandle);
  } else {
    d->drawHandle(&painter, LowerHandle);
    d->drawHandle(&painter, UpperHandle);
  }
}

}  // namespace kav::qwidget
