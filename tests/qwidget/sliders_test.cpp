// The small widgets and the span slider: the legend's ramps, the click-to-
// jump slider under a fixed 20-pixel handle, and the span slider's values,
// positions, signals, mouse, keys and edge inputs.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>

#include <kav/qwidget/qxt_span_slider.h>
#include <kav/qwidget/small_widgets.h>

#include <climits>
#include <memory>

#include "gui_test.h"

namespace {

using kav::qwidget::IndicatorWidget;
using kav::qwidget::MouseQSlider;
using kav::qwidget::QxtSpanSlider;

// Fusion with a handle of exactly 20 pixels.
class FixedHandleStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the Fusion style it wraps, so any metric or drawing not
  // overridden below comes from Fusion.
  FixedHandleStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // PM_SliderLength is the handle's length along the groove. Fixing it at 20 pixels lets the
    // click cases place their points outside the handle whatever the platform style would choose.
    if (metric == PM_SliderLength) return 20;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// initStyleOption is protected in QSlider. This subclass only re-exports it, so handleRect can
// fill a QStyleOptionSlider the way the slider itself would.
struct OpenSlider : QSlider {
  using QSlider::initStyleOption;
};

// The handle rectangle a slider of this geometry draws for a value.
QRect handleRect(const QSlider& like, int value) {
  // A separate probe lets the test ask where the handle sits for any value without changing the
  // slider under test or making it emit signals.
  OpenSlider probe;
  probe.setStyle(like.style());
  probe.setOrientation(like.orientation());
  probe.setRange(like.minimum(), like.maximum());
  probe.setInvertedAppearance(like.invertedAppearance());
  probe.resize(like.size());
  // The value is set after the range because QSlider's default range is 0 to 99. Setting 100 first
  // would clamp it to 99 and give the handle rectangle for the wrong value.
  probe.setValue(value);
  QStyleOptionSlider option;
  probe.initStyleOption(&option);
  return probe.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &probe);
}

// sendEvent delivers the event synchronously, so the widget has handled the press before the next
// line runs. Here the changing button and the held buttons are the same.
void press(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent event(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void move(QWidget* w, QPoint at, Qt::MouseButton held = Qt::LeftButton) {
  // A move reports no button changing and only `held` as still down, as a drag does.
  QMouseEvent event(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void release(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  // A release names the button that went up and leaves no buttons held.
  QMouseEvent event(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// The samples at (2,2) and (37,197) sit two pixels in from opposite corners of the 40 by 200
// legend, at the two ends of the diagonal ramp.
TEST(IndicatorWidget, GreyAndColourRampsAlongTheDiagonal) {
  IndicatorWidget legend;
  legend.resize(40, 200);
  legend.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&legend));
  QImage image = legend.grab().toImage();
  kav::test::saveArtifact(image, "qwidget", "indicator_grey");
  // Compares red, green and blue separately and ignores alpha. For example, (250,252,255) is
  // within 8 of white.
  auto close = [](QRgb p, QRgb want, int tolerance) {
    return std::abs(qRed(p) - qRed(want)) <= tolerance && std::abs(qGreen(p) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(p) - qBlue(want)) <= tolerance;
  };
  EXPECT_TRUE(close(image.pixel(2, 2), qRgb(255, 255, 255), 8)) << std::hex << image.pixel(2, 2);
  EXPECT_TRUE(close(image.pixel(37, 197), qRgb(0, 0, 0), 8));
  // Column 0 must be more than 20 red levels darker than column 3 on the same row. Over three
  // pixels the ramp itself barely changes, so only a drawn border can make that gap.
  EXPECT_LT(qRed(image.pixel(0, 100)) + 20, qRed(image.pixel(3, 100)));  // the dark outline
  legend.set_color(true);
  // After set_color(true), the same corner samples must read red and blue and the middle a pale
  // green. The corner tolerances are wider than the middle one.
  legend.repaint();
  image = legend.grab().toImage();
  kav::test::saveArtifact(image, "qwidget", "indicator_colour");
  EXPECT_TRUE(close(image.pixel(2, 2), qRgb(255, 0, 0), 12)) << std::hex << image.pixel(2, 2);
  EXPECT_TRUE(close(image.pixel(20, 100), qRgb(127, 255, 127), 6)) << std::hex << image.pixel(20, 100);
  EXPECT_TRUE(close(image.pixel(37, 197), qRgb(0, 0, 255), 12)) << std::hex << image.pixel(37, 197);
}

// `start` is the value before the click and `expected` is the value after it. `at` is a single
// coordinate along the slider; the other coordinate is fixed at the middle of the 24-pixel
// thickness.
struct JumpCase {
  Qt::Orientation orientation;
  bool inverted;
  int minimum, maximum, start;
  int at;  // along the slider: x, or y for vertical sliders
  int expected;
};

// Vertical sliders count from the bottom, so y 5 lies near the top and lands near the maximum. A
// click at the middle (150 of 300) lands on 50 in both orientations.
TEST(MouseQSlider, ClicksOutsideTheHandleJumpToTheirPlace) {
  FixedHandleStyle style;
  const JumpCase cases[] = {
      {Qt::Horizontal, false, 0, 100, 100, 5, 0},
      {Qt::Horizontal, false, 0, 100, 0, 150, 50},
      {Qt::Horizontal, false, 0, 100, 0, 295, 99},
      {Qt::Horizontal, true, 10, 20, 20, 80, 18},
      {Qt::Horizontal, true, 10, 20, 15, 0, 20},  // v = 9, mirrored 21, clamped
      {Qt::Vertical, false, 0, 100, 0, 150, 50},   // y 150: p = 150 from the bottom
      {Qt::Vertical, false, 0, 100, 0, 5, 99},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << " inverted " << c.inverted << " vertical "
                                    << (c.orientation == Qt::Vertical));
    MouseQSlider slider;
    // The style is declared before the sliders so it outlives each of them; QWidget::setStyle does
    // not take ownership.
    slider.setStyle(&style);
    slider.setOrientation(c.orientation);
    slider.setInvertedAppearance(c.inverted);
    slider.setRange(c.minimum, c.maximum);
    slider.setValue(c.start);
    slider.resize(c.orientation == Qt::Horizontal ? QSize(300, 24) : QSize(24, 300));
    // Confirms the proxy style is in effect, so the 20-pixel handle the cases were chosen for is
    // the one actually drawn.
    ASSERT_EQ((c.orientation == Qt::Horizontal ? handleRect(slider, c.start).width()
                                               : handleRect(slider, c.start).height()),
              20);
    // The spy is created after setValue(start), so only a change caused by the click is counted.
    QSignalSpy changed(&slider, &QSlider::valueChanged);
    const QPoint at = c.orientation == Qt::Horizontal ? QPoint(c.at, 12) : QPoint(12, c.at);
    // Each click point must miss the handle. Otherwise the press would start a drag instead of the
    // jump under test.
    ASSERT_FALSE(handleRect(slider, c.start).contains(at));
    press(&slider, at);
    release(&slider, at);
    EXPECT_EQ(slider.value(), c.expected);
    // A click that lands on the current value must emit nothing; any other landing emits
    // valueChanged exactly once.
    EXPECT_EQ(changed.count(), c.expected == c.start ? 0 : 1);
    // Press and release together must not leave the slider in the pressed state.
    EXPECT_FALSE(slider.isSliderDown());
  }
}

TEST(MouseQSlider, HandleDragsAndOtherButtonsActAsInQSlider) {
  FixedHandleStyle style;
  MouseQSlider slider;
  QSlider plain(Qt::Horizontal);
  // Both sliders get the identical setup, so any difference in the right- and middle-click results
  // comes only from MouseQSlider.
  for (QSlider* s : {static_cast<QSlider*>(&slider), &plain}) {
    s->setStyle(&style);
    s->setOrientation(Qt::Horizontal);
    s->setRange(0, 100);
    s->setValue(50);
    s->resize(300, 24);
  }
  // A drag of the handle.
  const QPoint centre = handleRect(slider, 50).center();
  QSignalSpy moved(&slider, &QSlider::sliderMoved);
  press(&slider, centre);
  // A press on the handle centre takes QSlider's drag path, which sets sliderDown and makes moves
  // emit sliderMoved.
  EXPECT_TRUE(slider.isSliderDown());
  // The drag goes 28 pixels right of the centre. The check only asks for a value above 55, which
  // leaves room for pixel rounding.
  move(&slider, centre + QPoint(28, 0));
  release(&slider, centre + QPoint(28, 0));
  EXPECT_GT(slider.value(), 55);
  EXPECT_GT(moved.count(), 0);
  // Right and middle clicks outside the handle: whatever QSlider does.
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    slider.setValue(50);
    plain.setValue(50);
    // (20,12) lies left of the handle drawn at 50, so this is a click outside the handle with a
    // non-left button.
    press(&slider, {20, 12}, button);
    release(&slider, {20, 12}, button);
    press(&plain, {20, 12}, button);
    release(&plain, {20, 12}, button);
    EXPECT_EQ(slider.value(), plain.value());
  }
}

TEST(MouseQSlider, ASliderShorterThanItsHandleCausesNoFault) {
  FixedHandleStyle style;
  // The lengths run around the 20-pixel handle: shorter than it, equal to it, and one or two
  // pixels longer, so the room left for the handle to move is negative, zero or tiny. The full int
  // range makes any value scaling work at the int extremes.
  for (int length : {0, 5, 15, 20, 21, 22}) {
    MouseQSlider slider;
    slider.setStyle(&style);
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(INT_MIN, INT_MAX);
    // Even lengths (0, 20, 22) are inverted and odd ones (5, 15, 21) are not, so both directions
    // meet the degenerate geometry.
    slider.setInvertedAppearance(length % 2 == 0);
    slider.resize(length, 24);
    // The x values include the first pixel, the middle, the last pixel, and three pixels past the
    // end. For length 0 the middle and the first pixel are the same, and the last pixel is -1.
    for (int x : {0, length / 2, length - 1, length + 3}) {
      press(&slider, {x, 12});
      release(&slider, {x, 12});
      // Every value is at least INT_MIN, so the test passes as long as each press and release
      // returns.
      EXPECT_GE(slider.value(), INT_MIN);
    }
  }
}

class SpanSlider : public testing::Test {
 protected:
  // Each test gets a new horizontal slider over 0..100 and 300 pixels wide. The spies are attached
  // after setRange, so that call is never counted.
  void SetUp() override {
    slider = std::make_unique<QxtSpanSlider>(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->resize(300, 24);
    spans = std::make_unique<QSignalSpy>(slider.get(), &QxtSpanSlider::spanChanged);
    lowers = std::make_unique<QSignalSpy>(slider.get(), &QxtSpanSlider::lowerValueChanged);
    uppers = std::make_unique<QSignalSpy>(slider.get(), &QxtSpanSlider::upperValueChanged);
  }
  // Tests call this after putting the slider in a starting state, so the counts cover only the
  // step being checked.
  void clearSpies() {
    spans->clear();
    lowers->clear();
    uppers->clear();
  }
  // Centre of a handle drawn at a position.
  QPoint handleAt(int position) const {
    // A plain QSlider with the same style, range, inversion and size stands in for the span
    // slider, on the basis that each span handle is drawn where a QSlider would draw its handle
    // for that value.
    QSlider like(slider->orientation());
    like.setStyle(slider->style());
    like.setRange(slider->minimum(), slider->maximum());
    like.setInvertedAppearance(slider->invertedAppearance());
    like.resize(slider->size());
    return handleRect(like, position).center();
  }
  // The pixel of a value along the slider, for drags.
  QPoint pixelOf(int value) const { return handleAt(value); }

  // Members are destroyed in reverse order of declaration, so the spies go before the slider they
  // watch.
  std::unique_ptr<QxtSpanSlider> slider;
  std::unique_ptr<QSignalSpy> spans, lowers, uppers;
};

// The case gives the span to start from, the two arguments to setSpan, the expected lower and
// upper values, and the expected number of each signal.
struct SpanCase {
  int startLower, startUpper;
  int a, b;
  int lower, upper;
  int spanSignals, lowerSignals, upperSignals;
};

// The cases show what setSpan does. Reversed arguments are put in order, and bounds outside the
// range are clamped to 0 and 100. Only the changed handles signal: moving the lower bound from 20
// to 30 fires spanChanged and lowerValueChanged but not upperValueChanged. Setting the same span
// again fires nothing.
TEST_F(SpanSlider, SetSpanOrdersBoundsAndSignalsOnce) {
  const SpanCase cases[] = {
      {0, 0, 20, 80, 20, 80, 1, 1, 1},
      {20, 80, 80, 20, 20, 80, 0, 0, 0},     // the same span reversed: nothing
      {20, 80, -5, 500, 0, 100, 1, 1, 1},    // bounded
      {20, 80, 30, 80, 30, 80, 1, 1, 0},
      {20, 80, 20, 20, 20, 20, 1, 0, 1},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    // The starting span is set and the spies cleared first, so only the second setSpan is counted.
    slider->setSpan(c.startLower, c.startUpper);
    clearSpies();
    slider->setSpan(c.a, c.b);
    EXPECT_EQ(slider->lowerValue(), c.lower);
    EXPECT_EQ(slider->upperValue(), c.upper);
    // Without a drag in progress, each position must equal its value.
    EXPECT_EQ(slider->lowerPosition(), c.lower);
    EXPECT_EQ(slider->upperPosition(), c.upper);
    EXPECT_EQ(spans->count(), c.spanSignals);
    EXPECT_EQ(lowers->count(), c.lowerSignals);
    EXPECT_EQ(uppers->count(), c.upperSignals);
  }
  // setLowerValue above the upper value: the two trade places in one span.
  slider->setSpan(20, 80);
  clearSpies();
  // 90 is above the upper value of 80, so the handles trade: lower becomes 80 and upper 90, with a
  // single spanChanged.
  slider->setLowerValue(90);
  EXPECT_EQ(slider->lowerValue(), 80);
  EXPECT_EQ(slider->upperValue(), 90);
  EXPECT_EQ(spans->count(), 1);
  // Upper at 85 stays above the lower value of 80, so it is taken as given.
  slider->setUpperValue(85);
  EXPECT_EQ(slider->upperValue(), 85);
  // A new range pulls the span into it.
  slider->setSpan(20, 80);
  clearSpies();
  // The new range 30..60 clamps 20 up to 30 and 80 down to 60, with one spanChanged for both.
  slider->setRange(30, 60);
  EXPECT_EQ(slider->lowerValue(), 30);
  EXPECT_EQ(slider->upperValue(), 60);
  EXPECT_EQ(spans->count(), 1);
}

TEST_F(SpanSlider, DragsWithTrackingOnAndOff) {
  slider->setSpan(20, 80);
  for (bool tracking : {true, false}) {
    SCOPED_TRACE(tracking);
    slider->setSpan(20, 80);
    slider->setTracking(tracking);
    clearSpies();
    // The spy is made inside the loop, so each tracking setting counts only its own position
    // changes.
    QSignalSpy positions(slider.get(), &QxtSpanSlider::lowerPositionChanged);
    // qOverload picks the sliderPressed that carries a SpanHandle, since the name is overloaded.
    QSignalSpy pressed(slider.get(), qOverload<QxtSpanSlider::SpanHandle>(&QxtSpanSlider::sliderPressed));
    const QPoint from = handleAt(20);
    press(slider.get(), from);
    ASSERT_EQ(pressed.count(), 1);
    // A press on the handle drawn at 20 must pick the lower handle, because the upper one is at
    // 80.
    EXPECT_EQ(pressed.at(0).at(0).value<QxtSpanSlider::SpanHandle>(), QxtSpanSlider::LowerHandle);
    move(slider.get(), pixelOf(40));
    // Pixel rounding allows the position to be one value off.
    EXPECT_NEAR(slider->lowerPosition(), 40, 1);
    EXPECT_EQ(positions.count(), 1);
    // With tracking on, the value follows the position while dragging. With it off, the value
    // stays at 20 until release.
    EXPECT_EQ(slider->lowerValue(), tracking ? slider->lowerPosition() : 20);
    release(slider.get(), pixelOf(40));
    EXPECT_EQ(slider->lowerValue(), slider->lowerPosition());
    // After release exactly one lowerValueChanged has fired, whether it came during the drag
    // (tracking) or at release (no tracking). The upper handle never signals.
    EXPECT_EQ(lowers->count(), 1);
    EXPECT_EQ(uppers->count(), 0);
  }
}

// The lower handle at 20 is dragged past the upper handle at 60 to 80. NoCrossing stops it level
// with the upper handle. NoOverlapping stops it one value below. FreeMovement lets it cross: the
// dragged handle carries on as the upper one at about 80, and the lower value is left at 60.
TEST_F(SpanSlider, MovementModesAtTheOtherHandle) {
  struct {
    QxtSpanSlider::HandleMovementMode mode;
    int lower, upper;
  } cases[] = {{QxtSpanSlider::NoCrossing, 60, 60},
               {QxtSpanSlider::NoOverlapping, 59, 60},
               {QxtSpanSlider::FreeMovement, 60, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    slider->setHandleMovementMode(c.mode);
    EXPECT_EQ(slider->handleMovementMode(), c.mode);
    slider->setSpan(20, 60);
    press(slider.get(), handleAt(20));
    for (int v : {40, 55, 60, 61, 70, 80}) move(slider.get(), pixelOf(v));  // a drag past the upper handle
    release(slider.get(), pixelOf(80));
    EXPECT_EQ(slider->lowerValue(), c.lower);
    // The upper value in FreeMovement comes from the dragged pixel, so it may be one off.
    EXPECT_NEAR(slider->upperValue(), c.upper, 1);
  }
}

TEST_F(SpanSlider, EdgeInputsStayInTheRange) {
  // NoOverlapping with both handles at the minimum: the lower handle moved
  // to the left stays at the minimum (not one below it).
  slider->setHandleMovementMode(QxtSpanSlider::NoOverlapping);
  // Under NoOverlapping the handles may still be set equal with setSpan. The Left key moves the
  // lower handle.
  slider->setSpan(0, 0);
  QTest::keyClick(slider.get(), Qt::Key_Left);
  EXPECT_EQ(slider->lowerPosition(), 0);
  EXPECT_EQ(slider->lowerValue(), 0);
  press(slider.get(), handleAt(0));  // grabs the upper handle, drawn on top
  // The drag goes 30 pixels left of the minimum, beyond the start of the slider.
  move(slider.get(), handleAt(0) - QPoint(30, 0));
  release(slider.get(), handleAt(0) - QPoint(30, 0));
  EXPECT_EQ(slider->lowerPosition(), 0);
  EXPECT_GE(slider->upperPosition(), 0);
  EXPECT_EQ(slider->lowerValue(), 0);
  // Positions outside 0..100 are clamped the same way values are.
  slider->setLowerPosition(-50);
  slider->setUpperPosition(500);
  EXPECT_EQ(slider->lowerPosition(), 0);
  EXPECT_EQ(slider->upperPosition(), 100);

  // Minimum equal to maximum: presses and keys change nothing.
  slider->setRange(7, 7);
  QSignalSpy pressed(slider.get(), qOverload<QxtSpanSlider::SpanHandle>(&QxtSpanSlider::sliderPressed));
  press(slider.get(), {150, 12});
  release(slider.get(), {150, 12});
  EXPECT_EQ(pressed.count(), 0);
  clearSpies();
  for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End}) {
    QTest::keyClick(slider.get(), Qt::Key(key));
  }
  EXPECT_EQ(spans->count(), 0);
  EXPECT_EQ(slider->lowerValue(), 7);

  // Steps at the ends of the int range do not overflow.
  slider->setRange(INT_MAX - 10, INT_MAX);
  slider->setHandleMovementMode(QxtSpanSlider::FreeMovement);
  slider->setSpan(INT_MAX - 5, INT_MAX);
  slider->setSingleStep(100);
  QTest::keyClick(slider.get(), Qt::Key_Up);
  EXPECT_EQ(slider->upperValue(), INT_MAX);
  // The Left key moves the lower handle. Stepping 100 below INT_MIN must stop at INT_MIN.
  slider->setRange(INT_MIN, INT_MIN + 10);
  slider->setSpan(INT_MIN, INT_MIN + 3);
  QTest::keyClick(slider.get(), Qt::Key_Left);
  EXPECT_EQ(slider->lowerValue(), INT_MIN);
  slider->setHandleMovementMode(QxtSpanSlider::NoOverlapping);
  slider->setSpan(INT_MIN, INT_MIN);
  QTest::keyClick(slider.get(), Qt::Key_Down);
  EXPECT_EQ(slider->upperValue(), INT_MIN + 1);  // held one above the lower handle
}

// `invertedAppearance` and `invertedControls` are the two separate flips a slider can have.
// `lower` and `upper` are the expected span after one key press from 30..70.
struct KeyCase {
  Qt::Orientation orientation;
  bool invertedAppearance, invertedControls;
  Qt::Key key;
  int lower, upper;
};

// Horizontally, Left and Right move the lower handle and Up and Down move the upper one;
// vertically, the roles swap. Inverted appearance flips the horizontal arrows, and inverted
// controls flips Up. Home takes the lower handle to the minimum and End takes the upper handle to
// the maximum. Each press moves by the default single step of 1 and emits one spanChanged.
TEST_F(SpanSlider, KeysMoveTheirHandle) {
  const KeyCase cases[] = {
      {Qt::Horizontal, false, false, Qt::Key_Right, 31, 70},
      {Qt::Horizontal, false, false, Qt::Key_Left, 29, 70},
      {Qt::Horizontal, false, false, Qt::Key_Up, 30, 71},
      {Qt::Horizontal, false, false, Qt::Key_Down, 30, 69},
      {Qt::Horizontal, true, false, Qt::Key_Right, 29, 70},
      {Qt::Horizontal, false, true, Qt::Key_Up, 30, 69},
      {Qt::Vertical, false, false, Qt::Key_Up, 31, 70},
      {Qt::Vertical, false, false, Qt::Key_Right, 30, 71},
      {Qt::Vertical, false, true, Qt::Key_Up, 29, 70},
      {Qt::Vertical, true, false, Qt::Key_Left, 30, 71},
      {Qt::Horizontal, false, false, Qt::Key_Home, 0, 70},
      {Qt::Vertical, false, false, Qt::Key_End, 30, 100},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " vertical " << (c.orientation == Qt::Vertical) << " inverted "
                                    << c.invertedAppearance << c.invertedControls);
    // A fresh slider per case, because the orientation is given at construction.
    QxtSpanSlider s(c.orientation);
    s.setRange(0, 100);
    s.setInvertedAppearance(c.invertedAppearance);
    s.setInvertedControls(c.invertedControls);
    s.setSpan(30, 70);
    QSignalSpy changed(&s, &QxtSpanSlider::spanChanged);
    QTest::keyClick(&s, c.key);
    EXPECT_EQ(s.lowerValue(), c.lower);
    EXPECT_EQ(s.upperValue(), c.upper);
    EXPECT_EQ(changed.count(), 1);
  }
}

TEST_F(SpanSlider, PaintsTheSpanBetweenTheHandles) {
  slider->setSpan(20, 80);
  slider->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(slider.get()));
  const QImage image = slider->grab().toImage();
  kav::test::saveArtifact(image, "qwidget", "span_slider");
  const QColor highlight = slider->palette().color(QPalette::Highlight);
  // Inside the span on the groove's centre line: the highlight's hue.
  const QColor mid = image.pixelColor(150, handleAt(50).y());
  EXPECT_NEAR(mid.hue(), highlight.hue(), 12) << mid.name().toStdString();
  // Value 5 lies outside the span, so the groove there must not carry the highlight's hue.
  const QColor outside = image.pixelColor(handleAt(5).x(), handleAt(50).y());
  EXPECT_NE(outside.hue(), mid.hue());
}

}  // namespace
