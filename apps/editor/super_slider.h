// A horizontal slider with a second handle that the user drags on its own;
// the second handle's value is reported by alt_valueChanged.
#pragma once

#include <QLabel>
#include <QProxyStyle>
#include <QSlider>

#include <memory>

class SuperSlider;

// Makes the slider's groove and handle 25 pixels, the handle image's size.
class SliderProxy : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

// While a drag of the second handle runs, turns the application's mouse
// moves into drag steps and ends the drag at the next button release.
class SliderEventFilter : public QObject {
public:
    explicit SliderEventFilter(SuperSlider* slider);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SuperSlider* grabbedSlider;
};

class SuperSliderHandle : public QLabel {
    Q_OBJECT

public:
    explicit SuperSliderHandle(SuperSlider* slider);

    // handle x / slider width x (maximum - minimum) + minimum, cut toward
    // zero; the minimum for a slider of width 0.
    int value();

public slots:
    // Places the handle for a value (its y stays); at x 0 when the range is
    // empty.
    void setValue(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    SuperSlider* slider;
    SliderEventFilter* filter;
};

class SuperSlider : public QSlider {
    Q_OBJECT

public:
    explicit SuperSlider(QWidget* parent = nullptr);
    ~SuperSlider() override;

    void alt_setValue(int value);
    int alt_value();
    // One drag step: follows the cursor inside the groove, then reports.
    void alt_update();
    // Puts the second handle back at the slider's right end and shows it.
    void Reset();

    SuperSliderHandle* alt_handle;

signals:
    void alt_valueChanged(int value);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<SliderProxy> proxy;
};
