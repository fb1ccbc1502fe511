// The main window on a 1920 x 1080 screen is fitted to 1745 x 604.
#include <gtest/gtest.h>

#include "main_window.h"

namespace {

TEST(WindowFitScreenTest, MainWindowShrinksOnASmallScreen) {
    MainWindow window;
    EXPECT_EQ(QSize(1745, 604), window.size());
}

}  // namespace
