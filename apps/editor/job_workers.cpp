/*
 * Implements three workers on the shared ObjectJob base, each owning one recording tool: a
 * transcoder, a splitter and a merger. Each init forwards its arguments to the tool, and only when
 * the tool returns 0 does it arm the base job with the output path and an expected frame count.
 * The start slot runs the base class's runLoop, and the stop method calls its stopJob. The
 * protected overrides pass the per-frame step, progress, end and finished signal through to the
 * owned tool or to the worker's own signal. Each destructor stops the job before the tool member
 * is destroyed.
 */
#include "job_workers.h"

#include <QFile>

#include <algorithm>

namespace {

// Turns a native 8-bit path back into a QString, reversing the QFile::encodeName the main window
// applies before calling init.
QString pathOf(const char* path) { return QFile::decodeName(path); }

}  // namespace

// --- transcoder -------------------------------------------------------------

ObjectTranscoder::ObjectTranscoder(QObject* parent) : ObjectJob(parent) {}

// Stops a job that may still be running before the transcoder member goes away.
ObjectTranscoder::~ObjectTranscoder() { stop_transcode(); }

int ObjectTranscoder::init(const char* source, const char* destination, kav::COMPRESS_ALGORITHM algorithm,
                           int quality, kav::tovi::StereoParameters* parameters, kav::tovi::LENS_TYPE lens) {
    const int result = transcoder.init(source, destination, algorithm, quality, parameters, lens);
    // Only a successful init arms the job; the expected total is the source recording's frame
    // count, since a transcode writes every frame.
    if (result == 0) armJob(pathOf(destination), recordingFrameCount(pathOf(source)));
    return result;
}

void ObjectTranscoder::setMaxSize(int megabytes) { transcoder.setMaxSize(megabytes); }
float ObjectTranscoder::getPercentage() { return transcoder.getPercentage(); }
// Every stop request goes through the base stopJob, the same path the destructor takes.
void ObjectTranscoder::stop_transcode() { stopJob(); }
void ObjectTranscoder::slot_start_transcode() { runLoop(); }
void ObjectTranscoder::processOneFrame() { transcoder.process_one_frame(); }
float ObjectTranscoder::toolPercentage() { return transcoder.getPercentage(); }
int ObjectTranscoder::endTool() { return transcoder.end(); }
void ObjectTranscoder::emitFinished() { emit signal_transcode_finished(); }

// --- splitter ---------------------------------------------------------------

ObjectSplitter::ObjectSplitter(QObject* parent) : ObjectJob(parent) {}

ObjectSplitter::~ObjectSplitter() { stop_split(); }

// Frame numbers may come in either order; the range is inclusive at both ends.
int ObjectSplitter::init(const char* source, const char* output, int first, int last) {
    const int result = splitter.init(source, output, first, last);
    // Counts the frames in the range whichever end is larger: first 10 and last 4 give 10 - 4 + 1
    // = 7 expected frames.
    if (result == 0) armJob(pathOf(output), std::max(first, last) - std::min(first, last) + 1);
    return result;
}

void ObjectSplitter::setMaxSize(int megabytes) { splitter.setMaxSize(megabytes); }
float ObjectSplitter::getPercentage() { return splitter.getPercentage(); }
void ObjectSplitter::stop_split() { stopJob(); }
void ObjectSplitter::slot_start_split() { runLoop(); }
void ObjectSplitter::processOneFrame() { splitter.process_one_frame(); }
float ObjectSplitter::toolPercentage() { return splitter.getPercentage(); }
int ObjectSplitter::endTool() { return splitter.end(); }
void ObjectSplitter::emitFinished() { emit signal_split_finished(); }

// --- merger -----------------------------------------------------------------

ObjectMerger::ObjectMerger(QObject* parent) : ObjectJob(parent) {}

ObjectMerger::~ObjectMerger() { stop_merge(); }

// The argument order matters: the second recording is appended after the first.
int ObjectMerger::init(const char* first, const char* second, const char* output) {
    const int result = merger.init(first, second, output);
    if (result == 0)
        armJob(pathOf(output), recordingFrameCount(pathOf(first)) + recordingFrameCount(pathOf(second)));
    return result;
}

void ObjectMerger::setMaxSize(int megabytes) { merger.setMaxSize(megabytes); }
float ObjectMerger::getPercentage() { return merger.getPercentage(); }
void ObjectMerger::stop_merge() { stopJob(); }
void ObjectMerger::slot_start_merge() { runLoop(); }
void ObjectMerger::processOneFrame() { merger.process_one_frame(); }
float ObjectMerger::toolPercentage() { return merger.getPercentage(); }
int ObjectMerger::endTool() { return merger.end(); }
void ObjectMerger::emitFinished() { emit signal_merge_finished(); }
