/*
 * Implements the loop shared by the file jobs. armJob stores the output and expected frame count
 * and sets pending under the mutex. runLoop consumes that mark, calls processOneFrame until
 * toolPercentage reaches 1, then ends the tool and builds a JobReport. stopJob clears running and
 * pending, waits on the condition until the loop has left the tool, and only then calls endTool.
 */
#include "object_job.h"

#include <QFile>
#include <QMutexLocker>

#include "kav/kav_reader.h"

ObjectJob::ObjectJob(QObject* parent) : QObject(parent) {}

ObjectJob::~ObjectJob() = default;

int recordingFrameCount(const QString& path) {
    kav::tovi::KavReader reader;
    // An unopenable file and an empty recording both give 0.
    if (reader.init(QFile::encodeName(path).constData()) != 0) return 0;
    const int frames = reader.getKavNumberOfFrames();
    reader.end();
    return frames;
}

void ObjectJob::setPause(bool pause) {
    QMutexLocker lock(&mutex);
    paused = pause;
    changed.wakeAll();
}

bool ObjectJob::isBusy() {
    QMutexLocker lock(&mutex);
    return pending || active;
}

JobReport ObjectJob::lastReport() {
    QMutexLocker lock(&mutex);
    return report;
}

void ObjectJob::armJob(const QString& outputPath, int expectedFrames) {
    QMutexLocker lock(&mutex);
    output = outputPath;
    expected = expectedFrames;
    paused = false;
    running = true;
    pending = true;
}

void ObjectJob::runLoop() {
    {
        QMutexLocker lock(&mutex);
        if (!pending || !running) {
            pending = false;
            return;
        }
        pending = false;
        active = true;
    }
    int shown = -1;
    bool finished = false;
    while (running) {
        if (paused) {
            QMutexLocker lock(&mutex);
            // The 10 ms timeout lets a paused loop re-check running even if no wake arrives.
            if (paused && running) changed.wait(&mutex, 10);
            continue;
        }
        processOneFrame();
        const float p = toolPercentage();
        const int percent = int(p * 100.0f);
        // The fraction is cut to whole percent: 0.256 and 0.259 both give 25, so progress is
        // emitted about once per percent rather than once per frame.
        if (percent != shown) {
            shown = percent;
            emit signal_percent(p);
        }
        if (p >= 1.0f) {
            JobReport done;
            done.endResult = endTool();
            done.output = output;
            done.expected = expected;
            // The count is read back from the written file after endTool. The report thus compares
            // what reached the disk with what the inputs promised.
            done.written = recordingFrameCount(output);
            QMutexLocker lock(&mutex);
            report = done;
            running = false;
            finished = true;
        }
    }
    {
        QMutexLocker lock(&mutex);
        active = false;
        changed.wakeAll();
    }
    // Finish is emitted outside the mutex and only when the job reached 100 percent, never after a
    // stop.
    if (finished) emitFinished();
}

void ObjectJob::stopJob() {
    {
        QMutexLocker lock(&mutex);
        running = false;
        pending = false;
        changed.wakeAll();
        while (active) changed.wait(&mutex);
    }
    endTool();
}
