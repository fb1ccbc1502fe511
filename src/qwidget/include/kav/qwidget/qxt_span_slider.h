// A slider with two handles that select a span (lower and upper value)
// inside the slider's range. Range, orientation, single step, tracking,
// inverted appearance and controls are QSlider's.
#pragma once

#include <QSlider>

namespace kav::qwidget {

class QxtSpanSliderPrivate;

class QxtSpanSlider : public QSlider {
  Q_OBJECT
  Q_PROPERTY(int lowerValue READ lowerValue WRITE setLowerValue)
  Q_PROPERTY(int upperValue READ upperValue WRITE setUpperValue)
  Q_PROPERTY(int lowerPosition READ lowerPosition WRITE setLowerPosition)
  Q_PROPERTY(int upperPosition READ upperPosition WRITE setUpperPosition)
  Q_PROPERTY(HandleMovementMode handleMovementMode READ handleMovementMode WRITE setHandleMovementMode)

 public:
  enum HandleMovementMode { FreeMovement, NoCrossing, NoOverlapping };
  Q_ENUM(HandleMovementMode)
  enum SpanHandle { NoHandle, LowerHandle, UpperHandle };
  Q_ENUM(SpanHandle)

  explicit QxtSpanSlider(QWidget* parent = nullptr);
  explicit QxtSpanSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
  ~QxtSpanSlider() override;

  HandleMovementMode handleMovementMode() const;
  void setHandleMovementMode(HandleMovementMode mode);
  // The smaller and the larger of the two values.
  int lowerValue() const;
  int upperValue() const;
  int lowerPosition() const;
  int upperPosition() const;

 public slots:
  void setLowerValue(int lower);
  void setUpperValue(int upper);
  // Both values at once, ordered and bounded to the range; one signal each.
  void setSpan(int lower, int upper);
  void setLowerPosition(int lower);
  void setUpperPosition(int upper);

 signals:
  void spanChanged(int lower, int upper);
  void lowerValueChanged(int lower);
  void upperValueChanged(int upper);
  void lowerPositionChanged(int lower);
  void upperPositionChanged(int upper);
  void sliderPressed(kav::qwidget::QxtSpanSlider::SpanHandle handle);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class QxtSpanSliderPrivate;
  QxtSpanSliderPrivate* d;
};

}  // namespace kav::qwidget
