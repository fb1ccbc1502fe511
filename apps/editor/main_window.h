// Tarnwick's main window: source choice and replay, output folder, the
// transcode and PNG export jobs, and the dialogs.
#pragma once

#include <QMainWindow>
#include <QStorageInfo>
#include <QThread>

#include "job_workers.h"
#include "kav/types.h"
#include "object_image_reader.h"
#include "object_save_image_list.h"

class DialogMerge;
class DialogSplit;
class StereoParameterDialog;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setupDevMode();
    void playDisable();
    void playEnable();

signals:
    void signal_transcode_start();
    void signal_get_image_start();
    void signal_save_image_list_start();

public slots:
    void slot_select_folder();
    void slot_save_video();
    void slot_save_png();
    void slot_show_calibration_data();
    void slot_camera_changed(int index);
    void slot_kav_file_play_pause();
    void slot_kav_file_frame_index_changed(int value);
    void slot_compress_algorithm_selected();
    void slot_show_dialogMerge();
    void slot_show_dialogSplit();
    void slot_cancel_recode();
    void slot_update_percent(float percent);
    void slot_transcode_over();
    void slot_save_image_list_over();
    void slot_rectify_changed(bool checked);
    void slot_refresh_image(QPixmap image);
    void slot_replay_over();
    void slot_show_load_yml_dialog();
    void saveStereoParametersToKav(kav::tovi::StereoParameters parameters, kav::tovi::LENS_TYPE lens);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Stops the workers and ends both threads; safe to run more than once.
    void shutdown();
    void setOutputFolder(const QString& folder, const QString& separator);

    DialogMerge* dialogMerge = nullptr;
    DialogSplit* dialogSplit = nullptr;
    StereoParameterDialog* dialogStereoParameters = nullptr;
    Ui::MainWindow* ui;
    QString outputFolder;
    QString filePrefix;
    QString outputFileName;
    QString sourcePath;
    QStorageInfo storage;
    int compressAlgorithm = 0;
    QThread transcoderThread;
    QThread readerThread;
    ObjectTranscoder transcoder;
    ObjectSaveImageList saveImageList;
    ObjectImageReader reader;
    bool cpuRectify = false;
    bool transcoding = false;
    bool savingPng = false;
    bool developerMode = false;
    kav::tovi::StereoParameters overwriteParameters{};
    kav::tovi::LENS_TYPE overwriteLensType = kav::tovi::LENS_TYPE_KEEP;
    bool shutDown = false;
};
