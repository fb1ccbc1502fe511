// Helpers of the GUI tests (see cmake/KavGuiTest.cmake).
#pragma once

#include <QImage>
#include <QString>
#include <functional>

class QWidget;

namespace kav::test {

// Answers the next modal dialog asynchronously: a timer looks for the
// active modal widget every 20 ms and, once there is one, hands it to
// `answer` (which checks its text and closes it, e.g. by clicking a
// button or calling done()). Gives up after `timeoutMs`, generous because a
// file dialog under the sanitizers on a busy machine takes seconds to
// appear and an unanswered one never returns; returns at once.
void answerModal(std::function<void(QWidget*)> answer, int timeoutMs = 120000);

// Saves a picture as <KAV_TEST_ARTIFACTS>/<group>/<name>.png (nothing when
// the variable is not set); returns the path written, or an empty string.
QString saveArtifact(const QImage& image, const QString& group, const QString& name);

}  // namespace kav::test
