// The span slider's state (kit-internal).
#pragma once

#include <QObject>
#include <QStyle>

#include <kav/qwidget/qxt_span_slider.h>

class QStyleOptionSlider;
class QStylePainter;

namespace kav::qwidget {

class QxtSpanSliderPrivate : public QObject {
  Q_OBJECT

 public:
  explicit QxtSpanSliderPrivate(QxtSpanSlider* slider);

  int lower = 0;
  int upper = 0;
  int lowerPos = 0;
  int upperPos = 0;
  int offset = 0;
  int position = 0;  // value of the pressed handle at the press
  QxtSpanSlider::SpanHandle lastPressed = QxtSpanSlider::NoHandle;
  QxtSpanSlider::SpanHandle mainControl = QxtSpanSlider::LowerHandle;
  QStyle::SubControl lowerPressed = QStyle::SC_None;
  QStyle::SubControl upperPressed = QStyle::SC_None;
  QxtSpanSlider::HandleMovementMode movement = QxtSpanSlider::FreeMovement;
  bool firstMovement = false;
  bool blockTracking = false;

  // The slider's style option, with a handle's position and value.
  void initStyleOption(QStyleOptionSlider* option, QxtSpanSlider::SpanHandle handle) const;
  int pick(const QPoint& point) const;
  int pixelPosToRangeValue(int pixel) const;
  void handleMousePress(const QPoint& point, QStyle::SubControl& control, int value, QxtSpanSlider::SpanHandle handle);
  void drawHandle(QStylePainter* painter, QxtSpanSlider::SpanHandle handle) const;
  void drawSpan(QStylePainter* painter, const QRect& rect) const;
  // A key's action on one handle: step, minimum or maximum.
  void keyAction(QxtSpanSlider::SpanHandle handle, QAbstractSlider::SliderAction action);
  // Moves the lower (or upper) handle to v, as the movement mode allows.
  void moveHandle(bool lowerHandle, long long v);
  void swapControls();
  void applyPositions();

 public slots:
  void updateRange(int minimum, int maximum);
  void movePressedHandle();

 private:
  QxtSpanSlider* q;
};

}  // namespace kav::qwidget
