#include "gui_test.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace kav::test {

void answerModal(std::function<void(QWidget*)> answer, int timeoutMs) {
  auto* timer = new QTimer(qApp);
  auto* clock = new QElapsedTimer;
  clock->start();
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

QString saveArtifact(const QImage& image, const QString& group, const QString& name) {
  const QString root = qEnvironmentVariable("KAV_TEST_ARTIFACTS");
  if (root.isEmpty()) return QString();
  const QString dir = root + '/' + group;
  if (!QDir().mkpath(dir)) return QString();
  const QString path = dir + '/' + name + ".png";
  return image.save(path, "PNG") ? path : QString();
}

}  // namespace kav::test
