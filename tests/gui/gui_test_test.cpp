// The GUI test helpers: a modal box answered while the test waits in it,
// and pictures saved where CI collects them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "gui_test.h"
#include "kav_test/scoped_temp_dir.h"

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

// The name field has the focus when the answer comes, as it has once the
// window manager activated the dialog (selectFile() would leave it empty and
// accept() would keep the dialog open).
TEST(GuiTestHelpers, ChoosesAFileWhileTheNameFieldHasTheFocus) {
  const kav_test::ScopedTempDir dir("kav_gui_helpers");
  const QString path = QString::fromStdString(dir.path()) + "/chosen.kav";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  for (const QString& answer : {path, QString()}) {
    QFileDialog dialog(nullptr, "Select", QString::fromStdString(dir.path()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    kav::test::answerModal([&](QWidget* modal) {
      auto* shown = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(shown, nullptr);
      auto* name = shown->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setFocus();
      name->clear();
      EXPECT_TRUE(kav::test::chooseFile(shown, answer));
    });
    const int result = dialog.exec();
    EXPECT_EQ(result, answer.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
    if (!answer.isEmpty()) {
      EXPECT_EQ(dialog.selectedFiles(), QStringList{path});
    }
  }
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
