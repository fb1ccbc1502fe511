// The editor's file workers: each drives one recording tool of the
// recording library frame by frame through the shared job loop.
#pragma once

#include "kav/kav_tools.h"
#include "object_job.h"

// Re-encodes a recording with another frame compressor.
class ObjectTranscoder : public ObjectJob {
    Q_OBJECT

public:
    explicit ObjectTranscoder(QObject* parent = nullptr);
    ~ObjectTranscoder() override;

    int init(const char* source, const char* destination, kav::COMPRESS_ALGORITHM algorithm, int quality,
             kav::tovi::StereoParameters* parameters, kav::tovi::LENS_TYPE lens);
    void setMaxSize(int megabytes);
    float getPercentage();
    void stop_transcode();

public slots:
    void slot_start_transcode();

signals:
    void signal_transcode_finished();

protected:
    void processOneFrame() override;
    float toolPercentage() override;
    int endTool() override;
    void emitFinished() override;

private:
    kav::tovi::KavTranscoder transcoder;
};

// Copies an inclusive frame range of a recording into a new file.
class ObjectSplitter : public ObjectJob {
    Q_OBJECT

public:
    explicit ObjectSplitter(QObject* parent = nullptr);
    ~ObjectSplitter() override;

    int init(const char* source, const char* output, int first, int last);
    void setMaxSize(int megabytes);
    float getPercentage();
    void stop_split();

public slots:
    void slot_start_split();

signals:
    void signal_split_finished();

protected:
    void processOneFrame() override;
    float toolPercentage() override;
    int endTool() override;
    void emitFinished() override;

private:
    kav::tovi::KavSplitter splitter;
};

// Appends a second recording to a first one in a new file.
class ObjectMerger : public ObjectJob {
    Q_OBJECT

public:
    explicit ObjectMerger(QObject* parent = nullptr);
    ~ObjectMerger() override;

    int init(const char* first, const char* second, const char* output);
    void setMaxSize(int megabytes);
    float getPercentage();
    void stop_merge();

public slots:
    void slot_start_merge();

signals:
    void signal_merge_finished();

protected:
    void processOneFrame() override;
    float toolPercentage() override;
    int endTool() override;
    void emitFinished() override;

private:
    kav::tovi::KavMerger merger;
};
