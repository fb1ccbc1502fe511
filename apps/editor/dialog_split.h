// The split dialog: copies an inclusive frame range of one recording into a
// new recording by ObjectSplitter in a thread of its own, with a preview.
#pragma once

#include <QDialog>
#include <QStorageInfo>
#include <QThread>

#include "job_workers.h"
#include "object_image_reader.h"

namespace Ui {
class DialogSplit;
}
namespace kav {
namespace qwidget {
class QxtSpanSlider;
}
}  // namespace kav

class DialogSplit : public QDialog {
    Q_OBJECT

public:
    explicit DialogSplit(QWidget* parent = nullptr);
    ~DialogSplit() override;

    void playDisable();
    void playEnable();
    kav::qwidget::QxtSpanSlider* spanSlider() const { return spanSliderSplit; }

signals:
    void signal_split_start();
    void signal_get_image_start();

public slots:
    void slot_update_display1();
    void slot_camera_changed1(int index);
    void slot_start_split();
    void slot_stop_split();
    void slot_select_folder();
    void slot_set_position(int target);
    void slot_update_percent(float percent);
    void slot_split_over();
    void slot_refresh_image(QPixmap imageIn);
    void slot_replay_over();
    void slot_set_min_position(int minPos);
    void slot_set_max_position(int maxPos);
    void slot_input_min_position(int value);
    void slot_input_max_position(int value);
    // Escape asks as closing does.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void stopPreview();
    // Ends the job and both threads; safe to run more than once.
    void shutdown();

    Ui::DialogSplit* ui;
    QString outputFolder;
    QStorageInfo storage;
    QString outputPath;
    QString sourcePath;
    bool busy = false;
    kav::qwidget::QxtSpanSlider* spanSliderSplit;
    QThread workerThread;
    QThread previewThread;
    ObjectSplitter splitter;
    ObjectImageReader reader;
    bool shutDown = false;
};
