// Helpers shared by the editor's main window and dialogs: output names,
// the free-space line, output folder checks and the job boxes.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

#include "kav/types.h"

class QComboBox;
class QLabel;
class QStorageInfo;
class QWidget;
struct JobReport;

namespace editor {

// Whether the command line asks for the developer mode: "--devmode" as the
// only argument.
bool developerModeRequested(int argc, const char* const* argv);

// Printed name of a recording's mode ("HD720_30FPS"), empty when no mode has
// exactly this eye size and rate.
QString recordingModeName(kav::tovi::ImageSizeFPS size);

// `path` when nothing exists there, else the first free name with "_2",
// "_3", ... inserted before the file's extension (after the name for a
// path without extension).
QString freePath(const QString& path);

// `path` when nothing or an empty folder is there, else the first
// "<path>_2", "<path>_3", ... that is free or an empty folder.
QString freeFolder(const QString& path);

// folder/<prefix><mode>_<yyyyMMdd_hhmmss>.kav, made free with freePath.
QString jobOutputPath(const QString& folder, const QString& prefix, const QString& mode, const QDateTime& when);

// `folder` when it is a folder, else the nearest folder above it: where a
// missing output folder will be created.
QString existingFolder(const QString& folder);

// "Disk free space: <GB with two decimals><separator><folder>", measured on
// the volume of existingFolder(folder); the storage is set to that folder
// and refreshed first (QStorageInfo caches its figures).
QString freeSpaceText(QStorageInfo& storage, const QString& folder, const QString& separator);

// The free-space line measured again (after a job has created the folder or
// written to it), keeping the separator the line has.
void refreshFreeSpaceLine(QLabel* label, QStorageInfo& storage, const QString& folder);

// Available bytes of the volume holding `folder` (of existingFolder(folder)),
// measured now.
qint64 availableBytes(const QString& folder);
// Tests replace the measurement (nullptr restores it).
void setAvailableBytesSource(std::function<qint64(const QString&)> source);

// The first Pictures location; without one an "Error" box and exit status 1.
QString picturesFolder();

// Runs the "Select Folder" dialog opened on `folder`; when accepted, the
// choice becomes the folder and `label` gets its free-space line (" GB  on ").
bool selectOutputFolder(QWidget* parent, QString& folder, QStorageInfo& storage, QLabel* label);

// The source list after a recording was chosen: its file name, then
// "select .kav file", the file name current.
void setSourceEntry(QComboBox* sources, const QString& path);

// "Error" / "Can not open <name>: <result text>" for a recording that did
// not open.
void showOpenFailure(const QString& path, int result);

// Creates `folder` when missing and checks that a file can be created in it.
// On failure shows an "Error" box naming the folder and returns false.
bool prepareOutputFolder(const QString& folder);

// What every job start does before its tool's init: creates and checks the
// output folder (false after a box when it cannot be written), picks a free
// output name <prefix><mode>_<date>.kav and measures the free space now.
struct JobOutput {
    QString path;
    qint64 availableBytes = 0;
    int availableMegabytes = 0;  // for the tools' setMaxSize
};
bool prepareJobOutput(const QString& folder, const QString& prefix, const QString& mode, JobOutput* out);

// The box for a refused job start (9, 10, 11), with the path concerned as
// informative text; other codes show nothing.
void showStartFailure(int result, const QString& path);

// After a job ran to its end: an "Error" box naming the output and "k of n
// frames" when the output is short or its last write failed.
void showShortOutput(const JobReport& report);

}  // namespace editor
