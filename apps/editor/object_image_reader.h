// Replays one recording for a preview: opens it through its own RawCamera,
// grabs frames and hands each to its owner as a QPixmap scaled to the
// preview. The owner moves the reader to a QThread of its own, where the
// replay loop runs; open, close, seek and the settings are called from the
// owner's (GUI) thread.
//
// Frames reach the owner one at a time: the loop waits until the owner's
// thread has taken the previous frame (only while it is asked to run, so a
// stop never waits for the GUI). Every stop, seek, open and close starts a
// new generation, and a frame of an older generation that is still queued
// is dropped instead of shown. What an owner asks while the loop runs
// (open state, size, lens, frame count, parameters) comes from values cached
// at open, never from the camera the loop is using.
#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

#include "kav/raw_camera.h"

class ReaderRelay;

class ObjectImageReader : public QObject {
    Q_OBJECT

public:
    ObjectImageReader();
    ~ObjectImageReader() override;

    void set_kav_file_name(QString name);
    // Opens the stored path; the result of RawCamera::open is kept for
    // getOpenResult. Stops a running loop first.
    bool open_camera();
    bool close_camera();
    bool isOpened();
    int getOpenResult();

    kav::tovi::ImageSizeFPS getResolutionFPS();
    kav::tovi::LENS_TYPE getLensType();
    int getKavNumberOfFrames();
    int getCurrentKavPosition();
    // Rectified parameters when the rectify option is on, raw ones otherwise.
    kav::tovi::StereoParameters getStereoParameters();

    void set_cpu_rectify(bool rectify);
    bool get_cpu_rectify();
    void set_size(QSize size);
    void set_keep_ratio(bool keepRatio);

    bool grab();
    kav::Mat<unsigned char> retrieve();
    QImage retrieve_qimage();
    QPixmap retrieve_qpixmap(QSize size, bool keepRatio);

    // Seeks and delivers that frame in the caller's thread (stops a running
    // loop first).
    void setTargetKavPosition(int frame);

    bool is_running();
    // Marks the loop as started; the owner calls it right before it emits
    // the queued start, so a stop that comes first is never lost.
    void arm_loop();
    void stop_loop();

public slots:
    void slot_start_loop();

signals:
    void signal_qpixmap_retrieved(QPixmap image);
    void signal_replay_over();

private:
    friend class ReaderRelay;
    void deliver(const QPixmap& pixmap);
    // In the owner's thread: shows the frame in the mailbox unless it is stale.
    void takeFrame();
    void takeReplayOver(uint64_t generation);

    kav::tovi::RawCamera camera;
    kav::tovi::ImageSizeFPS imageSize{-1, -1, -1.0f};
    kav::tovi::LENS_TYPE lensType = kav::tovi::LENS_TYPE_NORMAL;
    kav::tovi::StereoParameters rawParameters{};
    kav::tovi::StereoParameters rectifiedParameters{};
    kav::Mat<unsigned char> frame{nullptr, 0, 0, 0, kav::MAT_TYPE_EMPTY};
    QImage image;
    QPixmap pixmap;
    QString fileName;
    int eyeWidth = 0;
    int eyeHeight = 0;
    int numberOfFrames = 0;
    int openResult = 0;
    std::atomic<int> currentPosition{0};
    std::atomic<bool> opened{false};
    std::atomic<bool> rectify{false};
    std::atomic<bool> keepRatio{true};
    QSize targetSize{-1, -1};  // guarded by mutex

    std::atomic<bool> running{false};
    std::atomic<bool> loopFinished{true};
    std::atomic<uint64_t> generation{0};
    bool pending = false;  // armed, loop not entered yet
    // The frame handed to the owner's thread and not yet taken.
    bool inFlight = false;
    QPixmap mailbox;
    uint64_t mailboxGeneration = 0;
    QMutex mutex;
    QWaitCondition changed;
    ReaderRelay* relay;
};
