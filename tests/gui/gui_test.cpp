/*
 * Implements the GUI test helpers: answerModal polls on a timer owned by the application for the
 * active modal widget, chooseFile types a path into a file dialog's name field and accepts it, and
 * saveArtifact writes a PNG under the folder named by an environment variable.
 */
#include "gui_test.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

namespace kav::test {

void answerModal(std::function<void(QWidget*)> answer, int timeoutMs) {
  auto* timer = new QTimer(qApp);
  auto* clock = new QElapsedTimer;
  clock->start();
  // Runs every 20 ms. It keeps polling while there is no modal widget and the timeout has not
  // passed; after the timeout it stops without ever calling `answer`. The timer is deleted later
  // because this code runs inside its own slot.
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, answer = std::move(answer), timeoutMs] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && clock->elapsed() < timeoutMs) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (modal) answer(modal);
  });
  timer->start(20);
}

bool chooseFile(QFileDialog* dialog, const QString& path) {
  if (path.isEmpty()) {
    dialog->reject();
    return true;
  }
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (!name) return false;
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();
  return true;
}

QString saveArtifact(const QImage& image, const QString& group, const QString& name) {
  const QString root = qEnvironmentVariable("KAV_TEST_ARTIFACTS");
  if (root.isEmpty()) return QString();
  const QString dir = root + '/' + group;
  // A folder that cannot be created gives an empty path, the same result as an unset variable.
  if (!QDir().mkpath(dir)) return QString();
  const QString path = dir + '/' + name + ".png";
  return image.save(path, "PNG") ? path : QString();
}

}  // namespace kav::test
