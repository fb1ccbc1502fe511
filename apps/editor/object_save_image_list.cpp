#include "object_save_image_list.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QThread>

ObjectSaveImageList::ObjectSaveImageList() = default;

ObjectSaveImageList::~ObjectSaveImageList() { stop_save_image_list(); }

int ObjectSaveImageList::init(const char* source, QString target) {
    folder = std::move(target);
    const int result = camera.open(source);
    if (result == 0) {
        count = 0;
        numberOfFrames = camera.getKavNumberOfFrames();
    }
    percentage = 0.0f;
    return result;
}

void ObjectSaveImageList::stop_save_image_list() {
    running = false;
    stopped = true;
    camera.close();
}

void ObjectSaveImageList::setPause(bool pause) { paused = pause; }
void ObjectSaveImageList::set_cpu_rectify(bool on) { rectify = on; }
float ObjectSaveImageList::getPercentage() { return percentage; }
ExportReport ObjectSaveImageList::lastReport() const { return report; }

// Writes the frame of the last grab as <folder>/<position>.png. A picture is
// written whole or not at all (QSaveFile), so a full disk leaves no broken
// file behind. The file is flushed before the commit: QSaveFile::commit
// does not see a write that fails while close() flushes its buffer, and
// would keep the truncated picture.
bool ObjectSaveImageList::writeFrame(int position) {
    const QString name = folder + "/" + QString::number(position) + ".png";
    const kav::Mat<unsigned char> frame = camera.retrieveImage(kav::tovi::SIDE_BOTH);
    const kav::tovi::ImageSizeFPS size = camera.getImageSizeFPS();
    const int width = 2 * size.width;
    QImage picture;
    if (frame.data != nullptr && frame.width == width && frame.height == size.height) {
        // Frames come in blue, green, red (, alpha) order.
        if (frame.channels == 1)
            picture = QImage(frame.data, width, size.height, width, QImage::Format_Grayscale8);
        else if (frame.channels == 4)
            picture = QImage(frame.data, width, size.height, 4 * width, QImage::Format_RGBA8888).rgbSwapped();
        else
            picture = QImage(frame.data, width, size.height, 3 * width, QImage::Format_RGB888).rgbSwapped();
    }
    QSaveFile file(name);
    QImageWriter writer(&file, "png");
    if (writer.supportsOption(QImageIOHandler::Description)) writer.setText("Author", "Quenvale Tarnwick");
    QString error;
    if (picture.isNull())
        error = "The frame could not be read.";
    else if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else if (!writer.write(picture))
        error = writer.errorString();
    else if (!file.flush() && !file.flush())
        // A short write carries no reason; the second attempt meets it.
        error = file.errorString();
    else if (!file.commit())
        error = file.errorString();
    if (error.isEmpty()) return true;
    file.cancelWriting();
    report.failedFile = name;
    report.error = error;
    return false;
}

void ObjectSaveImageList::slot_start_save_image_list() {
    running = true;
    paused = false;
    finished = false;
    stopped = false;
    int lastPosition = camera.getCurrentKavPosition();
    // The rectify option of the start holds for the whole export.
    const bool rectifyFrames = rectify;
    report = ExportReport();
    report.folder = folder;
    report.expected = numberOfFrames;
    while (running) {
        if (paused) {
            QThread::msleep(10);
            QCoreApplication::processEvents();
            continue;
        }
        if (count >= numberOfFrames) {
            percentage = 1.0f;
            running = false;
            break;
        }
        const int result = camera.grab(rectifyFrames);
        const int position = camera.getCurrentKavPosition();
        if (result == 0 && position >= 0 && position < numberOfFrames) {
            if (!writeFrame(position)) {
                running = false;
                break;
            }
            ++count;
            report.written = count;
            percentage = float(count) / float(numberOfFrames);
            emit signal_percent(percentage);
            QCoreApplication::processEvents();
        } else if (result != 11 || position == lastPosition) {
            // The end of the recording, or a frame that cannot be read: the
            // export ends with what it has. A damaged frame (11) that the
            // camera has moved past is skipped.
            running = false;
            break;
        }
        lastPosition = position;
    }
    finished = true;
    if (!stopped) {
        // An export that ends by itself, also early, counts as done.
        percentage = 1.0f;
        emit signal_save_image_list_finished();
    }
}
