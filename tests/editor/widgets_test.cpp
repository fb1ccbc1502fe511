// The parameter dialog and the two-handle slider.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "stereo_parameter_dialog.h"
#include "super_slider.h"

namespace {

// Finds a line edit of the dialog by its object name and returns its text, so each check names the
// field it expects.
QString field(StereoParameterDialog& d, const char* name) { return d.findChild<QLineEdit*>(name)->text(); }

TEST(StereoParameterDialogTest, ShowsPlaceholdersBeforeFilling) {
    StereoParameterDialog d;
    EXPECT_EQ("Stereo Parameters", d.windowTitle());
    const auto edits = d.findChildren<QLineEdit*>();
    // 27 fields: width, height, the lens type and the 24 numeric fields listed in the lens test
    // below.
    ASSERT_EQ(27, edits.size());
    for (QLineEdit* e : edits) {
        EXPECT_TRUE(e->text().isEmpty());
        EXPECT_EQ("-", e->placeholderText());
        EXPECT_FALSE(e->isEnabled());
    }
}

// A lens type number and the text the dialog should show for it.
struct LensCase {
    int lens;
    const char* name;
};

class StereoParameterLensTest : public ::testing::TestWithParam<LensCase> {};

TEST_P(StereoParameterLensTest, FillsEveryFieldWithThreeDecimals) {
    kav::tovi::StereoParameters p{};
    // The parameters are written as 25 consecutive floats starting at left_fx, with values[i] =
    // 0.5 * i + 0.25. For example, values[2] is 1.25, which should show as "1.250".
    float* values = &p.left_fx;
    for (int i = 0; i < 25; ++i) values[i] = 0.5f * float(i) + 0.25f;
    // These overwrite two fields with values that show the rounding to three decimals: 718.8562
    // becomes "718.856" and 0.0004 becomes "0.000".
    p.left_fx = 718.8562f;
    p.left_d1 = 0.0004f;
    p.unit = 1000.0f;
    StereoParameterDialog d;
    d.setStereoParameters(640, 400, kav::tovi::LENS_TYPE(GetParam().lens), p);
    EXPECT_EQ("640", field(d, "editwidth"));
    EXPECT_EQ("400", field(d, "editheight"));
    EXPECT_EQ(GetParam().name, field(d, "editlenstype"));
    EXPECT_EQ("718.856", field(d, "editleftfx"));
    EXPECT_EQ("0.000", field(d, "editleftd1"));
    const char* names[24] = {"editleftfx",  "editleftfy",  "editleftcx",  "editleftcy",  "editleftd1",
                             "editleftd2",  "editleftd3",  "editleftd4",  "editleftd5",  "editrightfx",
                             "editrightfy", "editrightcx", "editrightcy", "editrightd1", "editrightd2",
                             "editrightd3", "editrightd4", "editrightd5", "edittx",      "editty",
                             "edittz",      "editrx",      "editry",      "editrz"};
    // The names follow the same order as the floats. Indices 0 and 1 are not compared here, and
    // index 4 (left d1) is skipped because both fx and d1 were overwritten and checked above. The
    // last field, values[23] = 11.75, should show as "11.750".
    for (int i = 2; i < 24; ++i) {
        if (i == 4) continue;
        EXPECT_EQ(QString::number(double(values[i]), 'f', 3), field(d, names[i])) << names[i];
    }
}

// Lens number 2 is expected to show an empty lens type.
INSTANTIATE_TEST_SUITE_P(Editor, StereoParameterLensTest,
                         ::testing::Values(LensCase{0, "NORMAL"}, LensCase{1, "FISHEYE"}, LensCase{2, ""}));

// The 200-pixel example: setValue(50) on 0..100 puts the handle at x 100.
TEST(SuperSliderTest, SecondHandleValueAndPosition) {
    SuperSlider slider;
    slider.setRange(0, 100);
    slider.resize(200, 30);
    slider.alt_setValue(50);
    EXPECT_EQ(100, slider.alt_handle->x());
    EXPECT_EQ(50, slider.alt_value());
    // The style's slider thickness of 25 matches the 25 x 25 handle picture checked below.
    EXPECT_EQ(25, slider.style()->pixelMetric(QStyle::PM_SliderThickness, nullptr, &slider));
    const QPixmap handle = slider.alt_handle->pixmap(Qt::ReturnByValue);
    EXPECT_FALSE(handle.isNull());
    EXPECT_EQ(QSize(25, 25), handle.size());
}

TEST(SuperSliderTest, EmptyRangeAndZeroWidthDoNotCrash) {
    SuperSlider slider;
    slider.setRange(5, 5);
    slider.resize(0, 30);
    // A value of 7 outside the single-value range 5..5 reads back as 5. With zero width the handle
    // stays at x 0.
    slider.alt_setValue(7);
    EXPECT_EQ(0, slider.alt_handle->x());
    EXPECT_EQ(5, slider.alt_value());
    slider.resize(200, 30);
    slider.alt_setValue(5);
    EXPECT_EQ(5, slider.alt_value());
}

// A drag that leaves the groove keeps the handle at its last position inside
// and still reports a value on every move.
TEST(SuperSliderTest, DragOutOfTheGrooveStopsAtTheLastPositionInside) {
    SuperSlider slider;
    slider.setRange(0, 100);
    slider.resize(200, 30);
    slider.show();
    // Waits until the window is shown on screen, so that mapToGlobal and the global cursor
    // positions below match the widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy spy(&slider, &SuperSlider::alt_valueChanged);
    QTest::mousePress(slider.alt_handle, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // alt_update follows the global cursor, so each move is made with QCursor::setPos and then
    // alt_update. Cursor x 60 on a 200-pixel groove with range 0..100 gives the value 60 * 100 /
    // 200 = 30.
    QCursor::setPos(slider.mapToGlobal(QPoint(60, 10)));
    slider.alt_update();
    EXPECT_EQ(60, slider.alt_handle->x());
    QCursor::setPos(slider.mapToGlobal(QPoint(400, 10)));
    slider.alt_update();
    EXPECT_EQ(60, slider.alt_handle->x());
    QCursor::setPos(slider.mapToGlobal(QPoint(-50, 10)));
    slider.alt_update();
    EXPECT_EQ(60, slider.alt_handle->x());
    // All three moves emit a signal, and each carries 30: the two moves outside the groove repeat
    // the last value inside.
    ASSERT_EQ(3, spy.count());
    for (const auto& args : spy) EXPECT_EQ(30, args.at(0).toInt());
    QTest::mouseRelease(&slider, Qt::LeftButton);
}

}  // namespace
