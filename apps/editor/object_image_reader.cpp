/*
 * Implements the replay reader. open_camera caches the size, lens, both parameter sets and the
 * frame count from the RawCamera, so later getters never touch the camera. grab, retrieve_qimage
 * and retrieve_qpixmap turn the camera's side-by-side frame into a private QImage and then into a
 * scaled QPixmap. The replay loop passes each frame to the owner's thread through a one-frame
 * mailbox and a queued call on the relay. A mutex and a condition variable guard the handshake,
 * and a generation counter tags each frame so that one left over from before a stop or seek is
 * dropped.
 */
#include "object_image_reader.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>

// Lives in the owner's thread: the loop posts its frames to it.
class ReaderRelay : public QObject {};

// The relay has no parent, so moving the reader to its worker thread leaves the relay in the
// constructing thread, and queued calls on it run there.
ObjectImageReader::ObjectImageReader() : relay(new ReaderRelay) {}

ObjectImageReader::~ObjectImageReader() {
    // The loop is stopped before the camera closes, so the camera is never closed while the loop
    // is still grabbing from it.
    stop_loop();
    camera.close();
    delete relay;
}

void ObjectImageReader::set_kav_file_name(QString name) { fileName = std::move(name); }

bool ObjectImageReader::open_camera() {
    // Closing first stops any loop and resets every cached value, so a failed open leaves the
    // reader closed with zero frames.
    close_camera();
    if (fileName.isEmpty()) return false;
    openResult = camera.open(QFile::encodeName(fileName).constData());
    // The non-zero result stays readable through getOpenResult, while opened stays false.
    if (openResult != 0) return false;
    imageSize = camera.getImageSizeFPS();
    lensType = camera.getLensType();
    rawParameters = camera.getStereoParameters(false);
    rectifiedParameters = camera.getStereoParameters(true);
    eyeWidth = imageSize.width;
    eyeHeight = imageSize.height;
    numberOfFrames = camera.getKavNumberOfFrames();
    currentPosition = camera.getCurrentKavPosition();
    opened = true;
    qDebug(".kav file open finished");
    qDebug(".kav file total frame number: %d", numberOfFrames);
    return true;
}

bool ObjectImageReader::close_camera() {
    stop_loop();
    opened = false;
    camera.close();
    rectify = false;
    keepRatio = true;
    eyeWidth = eyeHeight = 0;
    numberOfFrames = 0;
    currentPosition = 0;
    frame = kav::Mat<unsigned char>{nullptr, 0, 0, 0, kav::MAT_TYPE_EMPTY};
    QMutexLocker lock(&mutex);
    // (-1, -1) is the value that makes retrieve_qpixmap skip scaling.
    targetSize = QSize(-1, -1);
    return true;
}

bool ObjectImageReader::isOpened() { return opened; }
int ObjectImageReader::getOpenResult() { return openResult; }
kav::tovi::ImageSizeFPS ObjectImageReader::getResolutionFPS() { return imageSize; }
kav::tovi::LENS_TYPE ObjectImageReader::getLensType() { return lensType; }
int ObjectImageReader::getKavNumberOfFrames() { return numberOfFrames; }
int ObjectImageReader::getCurrentKavPosition() { return currentPosition; }

kav::tovi::StereoParameters ObjectImageReader::getStereoParameters() {
    return rectify ? rectifiedParameters : rawParameters;
}

void ObjectImageReader::set_cpu_rectify(bool on) { rectify = on; }
bool ObjectImageReader::get_cpu_rectify() { return rectify; }

void ObjectImageReader::set_size(QSize size) {
    QMutexLocker lock(&mutex);
    targetSize = size;
}

void ObjectImageReader::set_keep_ratio(bool on) { keepRatio = on; }

bool ObjectImageReader::grab() {
    // This stops at the last frame: with 100 frames, position 99 returns false. In the loop, that
    // false means the replay is over.
    if (camera.getCurrentKavPosition() == numberOfFrames - 1) return false;
    if (camera.grab(rectify) != 0) return false;
    currentPosition = camera.getCurrentKavPosition();
    return true;
}

kav::Mat<unsigned char> ObjectImageReader::retrieve() {
    frame = camera.retrieveImage(kav::tovi::SIDE_BOTH);
    return frame;
}

QImage ObjectImageReader::retrieve_qimage() {
    retrieve();
    const int width = 2 * eyeWidth;
    // A frame must hold both eyes side by side. For 1280x720 eyes it must be 2560x720, and any
    // other shape gives a null image and so a null pixmap.
    if (frame.data == nullptr || frame.width != width || frame.height != eyeHeight) {
        image = QImage();
        return image;
    }
    // Colour frames come in blue, green, red (, alpha) order. Every image is
    // a private copy: the camera's buffer is reused by the next grab.
    if (frame.channels == 4)
        image = QImage(frame.data, width, eyeHeight, 4 * width, QImage::Format_RGBA8888).rgbSwapped();
    else if (frame.channels == 3)
        image = QImage(frame.data, width, eyeHeight, 3 * width, QImage::Format_RGB888).rgbSwapped();
    else
        image = QImage(frame.data, width, eyeHeight, width, QImage::Format_Grayscale8).copy();
    return image;
}

QPixmap ObjectImageReader::retrieve_qpixmap(QSize size, bool keep) {
    retrieve_qimage();
    pixmap = QPixmap::fromImage(image);
    // Scaling is skipped only when both sides are -1.
    if (!pixmap.isNull() && (size.width() != -1 || size.height() != -1))
        pixmap = pixmap.scaled(size, keep ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return pixmap;
}

void ObjectImageReader::setTargetKavPosition(int target) {
    stop_loop();
    // A new generation makes takeFrame drop any frame that was queued before the seek.
    ++generation;
    camera.setTargetKavPosition(target);
    if (!grab()) return;
    QSize size;
    {
        QMutexLocker lock(&mutex);
        size = targetSize;
    }
    // This emits directly in the caller's thread, without the mailbox.
    emit signal_qpixmap_retrieved(retrieve_qpixmap(size, keepRatio));
}

bool ObjectImageReader::is_running() { return running; }

void ObjectImageReader::arm_loop() {
    QMutexLocker lock(&mutex);
    ++generation;
    running = true;
    // Until the queued start runs, or a stop clears pending, stop_loop will wait on loopFinished.
    loopFinished = false;
    pending = true;
}

void ObjectImageReader::stop_loop() {
    QMutexLocker lock(&mutex);
    running = false;
    ++generation;
    if (pending) {
        // The queued start has not arrived: it will find nothing to do.
        pending = false;
        loopFinished = true;
    }
    changed.wakeAll();
    while (!loopFinished) changed.wait(&mutex);
}

void ObjectImageReader::slot_start_loop() {
    {
        QMutexLocker lock(&mutex);
        // A stop that came first has cleared pending, so a late start returns here without
        // grabbing.
        if (!pending) return;
        pending = false;
    }
    qDebug("call start");
    while (running) {
        // The generation is taken before the grab. If a stop or seek raises it meanwhile, this
        // frame carries the old number and takeFrame discards it.
        const uint64_t current = generation;
        if (grab()) {
            QSize size;
            {
                QMutexLocker lock(&mutex);
                size = targetSize;
            }
            const QPixmap next = retrieve_qpixmap(size, keepRatio);
            QMutexLocker lock(&mutex);
            // running is checked again under the mutex, so nothing is posted after a stop that
            // happened while the pixmap was built.
            if (!running) break;
            mailbox = next;
            mailboxGeneration = current;
            inFlight = true;
            // takeFrame runs in the owner's thread. The wait ends when it has taken the frame or
            // when a stop clears running, so a stop never waits for the GUI.
            QMetaObject::invokeMethod(relay, [this] { takeFrame(); }, Qt::QueuedConnection);
            while (inFlight && running) changed.wait(&mutex);
        } else {
            running = false;
            // The end of the recording is posted with this loop's generation. If a seek or stop
            // comes before it is handled, takeReplayOver ignores it.
            QMetaObject::invokeMethod(relay, [this, current] { takeReplayOver(current); }, Qt::QueuedConnection);
        }
    }
    QMutexLocker lock(&mutex);
    inFlight = false;
    // With inFlight cleared, a takeFrame still queued for this frame returns without showing it.
    mailbox = QPixmap();
    // A start armed while this loop was ending keeps its flags: its queued
    // call runs next in this thread.
    if (!pending) {
        running = false;
        loopFinished = true;
    }
    changed.wakeAll();
}

void ObjectImageReader::takeFrame() {
    QPixmap shown;
    {
        QMutexLocker lock(&mutex);
        if (!inFlight) return;
        // Only a frame of the current generation is shown. For example, mailboxGeneration 5
        // against generation 6 is dropped.
        if (mailboxGeneration == generation) shown = mailbox;
        mailbox = QPixmap();
        inFlight = false;
        // This wakes the loop waiting for inFlight to clear, so it grabs the next frame.
        changed.wakeAll();
    }
    if (!shown.isNull()) emit signal_qpixmap_retrieved(shown);
}

void ObjectImageReader::takeReplayOver(uint64_t sent) {
    if (sent == generation) emit signal_replay_over();
}
