// Helpers of the GUI tests (see cmake/KavGuiTest.cmake).
#pragma once

#include <QImage>
#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

namespace kav::test {

// Answers the next modal dialog asynchronously: a timer looks for the
// active modal widget every 20 ms and, once there is one, hands it to
// `answer` (which checks its text and closes it, e.g. by clicking a
// button or calling done()). Gives up after `timeoutMs`, generous because a
// file dialog under the sanitizers on a busy machine takes seconds to
// appear and an unanswered one never returns; returns at once.
void answerModal(std::function<void(QWidget*)> answer, int timeoutMs = 120000);

// Chooses `path` in a file dialog and accepts it (cancels the dialog when
// `path` is empty). The path is typed into the name field: selectFile()
// leaves that field as it is while it has the keyboard focus, which the
// dialog takes once its window is activated, and accept() then finds no
// file and keeps the dialog open. False when the dialog has no name field.
bool chooseFile(QFileDialog* dialog, const QString& path);

// Saves a picture as <KAV_TEST_ARTIFACTS>/<group>/<name>.png (nothing when
// the variable is not set); returns the path written, or an empty string.
QString saveArtifact(const QImage& image, const QString& group, const QString& name);

}  // namespace kav::test
