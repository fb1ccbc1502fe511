/*
 * Helpers shared by the editor dialogs: unique output names, output folder checks, free-space
 * lines, the source combo entry and error boxes. prepareJobOutput chains the steps a job needs
 * before init: it checks the folder is writable, then names the file and measures free space. Free
 * space is read from the nearest existing folder, and a function set by setAvailableBytesSource
 * replaces the disk query when present.
 */
#include "editor_support.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QStandardPaths>
#include <QFileInfo>
#include <QMessageBox>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "kav/camera_types.h"
#include "object_job.h"

namespace editor {

namespace {

// Empty until setAvailableBytesSource stores a function; while set, it answers every free-space
// query instead of QStorageInfo.
std::function<qint64(const QString&)>& availableSource() {
    static std::function<qint64(const QString&)> source;
    return source;
}

void showError(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, "Error", text, QMessageBox::Ok);
    if (!detail.isEmpty()) box.setInformativeText(detail);
    box.exec();
}

}  // namespace

bool developerModeRequested(int argc, const char* const* argv) {
    return argc == 2 && QString::fromLocal8Bit(argv[1]) == "--devmode";
}

QString recordingModeName(kav::tovi::ImageSizeFPS size) {
    kav::tovi::RESOLUTION_FPS_MODE mode;
    if (!kav::tovi::resolutionFpsModeFromSize(size.width, size.height, size.fps, &mode)) return QString();
    return QString::fromLatin1(kav::tovi::resolutionFpsModeName(mode));
}

QString freePath(const QString& path) {
    if (!QFileInfo::exists(path)) return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Example: when out.kav exists the candidates are out_2.kav, out_3.kav and so on; with no
    // suffix the number goes at the end, as in out_2.
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    for (int n = 2;; ++n) {
        const QString candidate = stem + "_" + QString::number(n) + (suffix.isEmpty() ? QString() : "." + suffix);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

QString freeFolder(const QString& path) {
    auto usable = [](const QString& candidate) {
        const QFileInfo info(candidate);
        // A folder is reused only if absent or empty of every entry, hidden and system ones
        // included; an existing file of that name is skipped like a full folder.
        return !info.exists() || (info.isDir() && QDir(candidate).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                             QDir::Hidden | QDir::System));
    };
    if (usable(path)) return path;
    for (int n = 2;; ++n) {
        const QString candidate = path + "_" + QString::number(n);
        if (usable(candidate)) return candidate;
    }
}

QString picturesFolder() {
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) {
        QMessageBox::information(nullptr, "Error", "Cannot found picture file folder.", QMessageBox::Ok);
        // With no pictures location the whole program exits with status 1 after the message.
        std::exit(1);
    }
    return pictures.first();
}

bool selectOutputFolder(QWidget* parent, QString& folder, QStorageInfo& storage, QLabel* label) {
    QFileDialog dialog(parent, "Select Folder", folder);
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    folder = dialog.selectedFiles().first();
    label->setText(freeSpaceText(storage, folder, " GB  on "));
    return true;
}

void setSourceEntry(QComboBox* sources, const QString& path) {
    // Keeps the list as one file name followed by the picker entry: [old.kav, select .kav file]
    // becomes [new.kav, select .kav file], and the first start entry alone becomes the same pair.
    if (sources->count() >= 2) sources->removeItem(sources->count() - 2);
    sources->removeItem(sources->count() - 1);
    sources->addItem(QFileInfo(path).fileName());
    sources->addItem("select .kav file");
    sources->setCurrentIndex(sources->count() - 2);
}

void showOpenFailure(const QString& path, int result) {
    QMessageBox::information(nullptr, "Error",
                             "Can not open " + QFileInfo(path).fileName() + ": " +
                                 QString::fromStdString(kav::result_code2str(kav::RESULT_CODE(result))),
                             QMessageBox::Ok);
}

QString jobOutputPath(const QString& folder, const QString& prefix, const QString& mode, const QDateTime& when) {
    // Names are stamped to the second, so two jobs started in the same second differ only by
    // freePath's _2.
    return freePath(folder + "/" + prefix + mode + "_" + when.toString("yyyyMMdd_hhmmss") + ".kav");
}

QString existingFolder(const QString& folder) {
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Walks up to the nearest existing folder, stopping at the root where a path is its own
    // parent: /data/new/sub with only /data present gives /data.
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return path;
}

qint64 availableBytes(const QString& folder) {
    const QString measured = existingFolder(folder);
    if (availableSource()) return availableSource()(measured);
    QStorageInfo storage(measured);
    storage.refresh();
    return storage.bytesAvailable();
}

void setAvailableBytesSource(std::function<qint64(const QString&)> source) { availableSource() = std::move(source); }

QString freeSpaceText(QStorageInfo& storage, const QString& folder, const QString& separator) {
    // A folder that does not exist yet has no volume (QStorageInfo gives -1
    // bytes): the volume is the one it will be created on.
    const QString measured = existingFolder(folder);
    storage.setPath(measured);
    storage.refresh();
    const qint64 bytes = availableSource() ? availableSource()(measured) : storage.bytesAvailable();
    // A gigabyte here is 2^30 bytes, shown with two decimals: 1610612736 bytes reads 1.50.
    const float gigabytes = float(bytes) / float(1 << 30);
    return "Disk free space: " + QString::number(double(gigabytes), 'f', 2) + separator + folder;
}

void refreshFreeSpaceLine(QLabel* label, QStorageInfo& storage, const QString& folder) {
    // Keeps whichever separator the label already uses, since the folder picker writes the
    // two-space one.
    const QString separator = label->text().contains(" GB  on ") ? " GB  on " : " GB on ";
    label->setText(freeSpaceText(storage, folder, separator));
}

bool prepareOutputFolder(const QString& folder) {
    bool usable = QDir().mkpath(folder);
    if (usable) {
        QTemporaryFile probe(folder + "/.kav_write_probe_XXXXXX");
        // Opening a temporary file proves the folder can be written; QTemporaryFile deletes it
        // again when probe goes out of scope.
        usable = probe.open();
    }
    if (!usable) showError("Can not write to the output folder.", folder);
    return usable;
}

bool prepareJobOutput(const QString& folder, const QString& prefix, const QString& mode, JobOutput* out) {
    if (!prepareOutputFolder(folder)) return false;
    out->path = jobOutputPath(folder, prefix, mode, QDateTime::currentDateTime());
    out->availableBytes = availableBytes(folder);
    // Whole mebibytes, capped at INT_MAX for the int the job takes; under 1 MiB gives 0.
    out->availableMegabytes = int(std::min<qint64>(out->availableBytes / 1048576, INT_MAX));
    return true;
}

void showStartFailure(int result, const QString& path) {
    switch (result) {
    case 11: showError(".kav file is invalid", path); break;
    case 9: showError("Can not open .kav file", path); break;
    case 10: showError("Can not write .kav file", path); break;
    default: break;
    }
}

void showShortOutput(const JobReport& report) {
    // Silent when report.complete() holds; otherwise endResult 10 blames writing and anything else
    // the source.
    if (report.complete()) return;
    showError(report.output + ": " + QString::number(report.written) + " of " + QString::number(report.expected) +
                  " frames",
              report.endResult == 10 ? "Writing the file failed." : "The source ends early or has damaged frames.");
}

}  // namespace editor
