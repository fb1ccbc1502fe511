// Exports every frame of a recording as one PNG file (both eyes side by
// side) into a folder. Runs in the GUI thread: the loop lets pending events
// run after every frame, so Cancel and Close act between frames.
#pragma once

#include <QObject>
#include <QString>

#include "kav/raw_camera.h"

// What an export that ran to its end left behind.
struct ExportReport {
    QString folder;
    int written = 0;
    int expected = 0;
    QString failedFile;  // set when a picture could not be written
    QString error;
};

class ObjectSaveImageList : public QObject {
    Q_OBJECT

public:
    ObjectSaveImageList();
    ~ObjectSaveImageList() override;

    // Opens the recording; returns the result of RawCamera::open.
    int init(const char* source, QString folder);
    void stop_save_image_list();
    void setPause(bool pause);
    void set_cpu_rectify(bool rectify);
    float getPercentage();
    ExportReport lastReport() const;

public slots:
    void slot_start_save_image_list();

signals:
    void signal_percent(float percent);
    void signal_save_image_list_finished();

private:
    bool writeFrame(int position);

    bool running = false;
    bool finished = true;
    bool paused = false;
    bool stopped = false;  // ended by stop_save_image_list
    QString folder;
    int numberOfFrames = 1;
    int count = 0;
    float percentage = 0.0f;
    kav::tovi::RawCamera camera;
    bool rectify = false;
    ExportReport report;
};
