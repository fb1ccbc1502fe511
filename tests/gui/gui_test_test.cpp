// The GUI test helpers: a modal box answered while the test waits in it,
// and pictures saved where CI collects them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>

#include "gui_test.h"

namespace {

TEST(GuiTestHelpers, AnswersTheModalBoxThatTheTestOpens) {
  QString seen;
  kav::test::answerModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    seen = box->text();
    box->button(QMessageBox::No)->click();
  });
  const auto answer = QMessageBox::question(nullptr, "Error", "Overwrite the file?", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(answer, QMessageBox::No);
  EXPECT_EQ(seen, "Overwrite the file?");
}

TEST(GuiTestHelpers, SavesPicturesUnderTheArtifactFolder) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString path = kav::test::saveArtifact(image, "gui", "helper_check");
  if (qEnvironmentVariableIsEmpty("KAV_TEST_ARTIFACTS")) {
    EXPECT_TRUE(path.isEmpty());
    return;
  }
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(QImage(path).pixel(1, 1), qRgb(255, 0, 0));
  QFile::remove(path);
}

}  // namespace
