// Pellory's rules: the progress of the collection, the window fit, the
// tutorial text and the checks a fit must pass before it is stored.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main_window.h"
#include "window_fit.h"

namespace {

// The cases fit shares of accel/600 and magnet/1200 in whole percent, the smaller one taken and
// capped at 100: 599 accel gives 99 rather than 100, 1200 accel with 600 magnet gives min(200, 50)
// = 50, and zero samples give 0.
TEST(PelloryRules, ProgressIsTheSmallerShareCappedAtOneHundred) {
    struct Case {
        size_t accel, magnet;
        int percent;
    };
    const Case cases[] = {{300, 1200, 50}, {599, 1200, 99}, {600, 1200, 100},
                          {1200, 600, 50}, {0, 0, 0},       {6000, 12000, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(kav::imucalibration::calibrationProgress(c.accel, c.magnet), c.percent) << c.accel << " " << c.magnet;
}

// A 2500x1400 window is kept as it is when the screen holds it (2500x1400, 2560x1440) and
// otherwise shrunk with its aspect kept: a 1920x1080 screen gives 1745x977, about 91 % of the
// width, and 1745·1400/2500 ≈ 977.
TEST(PelloryRules, WindowFitsTheScreen) {
    struct Case {
        QSize screen, window;
    };
    const Case cases[] = {{{1920, 1080}, {1745, 977}},
                          {{2499, 1600}, {2271, 1272}},
                          {{2500, 1400}, {2500, 1400}},
                          {{2560, 1440}, {2500, 1400}}};
    for (const Case& c : cases) EXPECT_EQ(kav::apps::fitToScreen(QSize(2500, 1400), c.screen), c.window) << c.screen.width();
}

TEST(PelloryRules, TutorialHasTwelveLinesEachEndedByCrLf) {
    const QString text = kav::imucalibration::tutorialText();
    ASSERT_TRUE(text.endsWith("\r\n"));
    const QStringList lines = text.left(text.size() - 2).split("\r\n");
    ASSERT_EQ(lines.size(), 12);
    for (int empty : {1, 3, 7}) EXPECT_TRUE(lines[empty].isEmpty()) << empty;
    EXPECT_EQ(lines[0], "Do gyroscope calibration first, then do accelerometer and magnetometer calibration.");
    EXPECT_EQ(lines[11], "c. Select items in the 'Draw' group box to check the raw/calibrated points.");
    // Matches any lone LF or lone CR before the final pair, so every line break inside the text
    // must be a full CRLF.
    EXPECT_FALSE(text.left(text.size() - 2).contains(QRegExp("[^\r]\n|\r[^\n]")));
}

TEST(PelloryRules, FitIsUsableOnlyWhenFiniteWithRadiusAndPositiveDeterminant) {
    const float offset[3] = {0.1f, 0.2f, 0.3f};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float mirrored[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    const float flat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float nanOffset[3] = {0.1f, nan, 0.3f};
    float nanMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    nanMatrix[4] = std::numeric_limits<float>::infinity();
    // Only the empty string means usable; each later call breaks one rule: a NaN offset, an
    // infinite matrix entry, a zero or NaN radius, a mirrored matrix (determinant -1) and a flat
    // one (determinant 0).
    EXPECT_TRUE(kav::imucalibration::fitFault(offset, identity, 1.0f).isEmpty());
    EXPECT_FALSE(kav::imucalibration::fitFault(nanOffset, identity, 1.0f).isEmpty());
    EXPECT_FALSE(kav::imucalibration::fitFault(offset, nanMatrix, 1.0f).isEmpty());
    EXPECT_FALSE(kav::imucalibration::fitFault(offset, identity, 0.0f).isEmpty());
    EXPECT_FALSE(kav::imucalibration::fitFault(offset, identity, nan).isEmpty());
    EXPECT_FALSE(kav::imucalibration::fitFault(offset, mirrored, 1.0f).isEmpty());
    EXPECT_FALSE(kav::imucalibration::fitFault(offset, flat, 1.0f).isEmpty());
}

}  // namespace
