// The merge dialog: two recordings, each with its own preview, joined into a
// new recording by ObjectMerger in a thread of its own.
#pragma once

#include <QDialog>
#include <QStorageInfo>
#include <QThread>

#include "job_workers.h"
#include "object_image_reader.h"

namespace Ui {
class DialogMerge;
}

class DialogMerge : public QDialog {
    Q_OBJECT

public:
    explicit DialogMerge(QWidget* parent = nullptr);
    ~DialogMerge() override;

    void playDisable();
    void playEnable();

signals:
    void signal_merge_start();
    void signal_get_image_start_1();
    void signal_get_image_start_2();

public slots:
    void slot_update_display1();
    void slot_update_display2();
    void slot_camera_changed1(int index);
    void slot_camera_changed2(int index);
    void slot_start_merge();
    void slot_stop_merge();
    void slot_select_folder();
    void slot_update_percent(float percent);
    void slot_merge_over();
    void slot_refresh_image_1(QPixmap imageIn);
    void slot_refresh_image_2(QPixmap imageIn);
    void slot_replay_over_1();
    void slot_replay_over_2();
    // Escape asks as closing does.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Source;
    Source source(int which);
    void changeSource(int which, int index);
    void togglePreview(int which);
    void stopPreview(int which);
    // Ends the job and the three threads; safe to run more than once.
    void shutdown();

    Ui::DialogMerge* ui;
    QString outputFolder;
    QStorageInfo storage;
    QString path1;
    QString path2;
    QString outputPath;
    bool busy = false;
    QThread workerThread;
    QThread thread1;
    QThread thread2;
    ObjectMerger merger;
    ObjectImageReader reader1;
    ObjectImageReader reader2;
    bool shutDown = false;
};
