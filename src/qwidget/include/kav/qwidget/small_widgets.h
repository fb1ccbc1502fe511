// Small widgets: the colour legend beside the depth view and a slider that
// jumps to the clicked place.
#pragma once

#include <QColor>
#include <QSlider>
#include <QWidget>

namespace kav::qwidget {

// A diagonal gradient from the top-left to the bottom-right corner: near,
// middle and far colours, or white to black.
class IndicatorWidget : public QWidget {
  Q_OBJECT

 public:
  explicit IndicatorWidget(QWidget* parent = nullptr);
  // true: the colour ramp, false: the grey ramp (at the next paint).
  void set_color(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool colorRamp = false;
  QColor nearColor{255, 0, 0};
  QColor farColor{0, 0, 255};
  QColor middleColor{127, 255, 127};
  QColor grayStart{255, 255, 255};
  QColor grayEnd{0, 0, 0};
};

// A left click outside the handle sets the value of the clicked place;
// everything else is QSlider's.
class MouseQSlider : public QSlider {
  Q_OBJECT

 public:
  explicit MouseQSlider(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace kav::qwidget
