/*
 * Implements the editor's main window: it opens a recording for replay and starts a transcode or a
 * PNG export of it. An image reader and the transcoder are moved to their own threads in the
 * constructor and started through signals, and their progress, frame and finished signals come
 * back to slots here. The flags transcoding and savingPng record which job runs; the job buttons
 * stay disabled from its start until its finished slot or a cancel. The developer-mode parameter
 * dialog stores a record that only the transcode start that loaded it passes on. shutdown stops
 * every worker and joins the threads once, whether it is reached from closing or from destruction.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

#include "dialog_merge.h"
#include "dialog_split.h"
#include "editor_support.h"
#include "load_yml_dialog.h"
#include "stereo_parameter_dialog.h"
#include "ui_main_window.h"
#include "window_fit.h"

namespace {

// Shown in the version label as "v " followed by this string.
const char* const version = "1.6.0";

void information(const QString& title, const QString& text) {
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

bool askYesNo(const QString& title, const QString& text, QMessageBox::StandardButton defaultButton) {
    return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton) ==
           QMessageBox::Yes;
}

}  // namespace

// filePrefix begins the name of every transcode output, e.g. kav_<mode>_<date>.kav.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow), filePrefix("kav_") {
    // The replacement record starts with unit 1.0, the same preset LoadYmlDialog uses before
    // reading.
    overwriteParameters.unit = 1.0f;
    ui->setupUi(this);
    kav::apps::fitWindowToPrimaryScreen(this, QSize(2600, 900));

    cpuRectify = false;
    developerMode = false;
    overwriteLensType = kav::tovi::LENS_TYPE_KEEP;
    // A black placeholder of this size stands in the image label until the first frame arrives.
    QImage placeholder(2560, 720, QImage::Format_RGB888);
    placeholder.fill(Qt::black);
    ui->labelImage->setPixmap(QPixmap::fromImage(placeholder));

    ui->labelVersion->setText(QString("v ") + version);
    // This entry always stays last in the list; slot_camera_changed opens the file dialog only
    // when the last entry is activated.
    ui->comboBoxCamera->addItem("select .kav file");
    ui->comboBoxResolution->setEnabled(false);

    // Defaults to the first Pictures location; without one, picturesFolder shows an error and
    // exits with status 1.
    setOutputFolder(editor::picturesFolder(), " GB on ");

    qRegisterMetaType<kav::tovi::StereoParameters>("kav::tovi::StereoParameters");
    qRegisterMetaType<kav::tovi::LENS_TYPE>("kav::tovi::LENS_TYPE");

    // These connections are automatic; once moveToThread has run, a signal emitted from the GUI
    // thread reaches the transcoder and the reader as a queued call on their own threads.
    connect(this, &MainWindow::signal_transcode_start, &transcoder, &ObjectTranscoder::slot_start_transcode);
    connect(this, &MainWindow::signal_get_image_start, &reader, &ObjectImageReader::slot_start_loop);
    connect(this, &MainWindow::signal_save_image_list_start, &saveImageList,
            &ObjectSaveImageList::slot_start_save_image_list);
    connect(ui->btnSelectFolder, SIGNAL(clicked()), this, SLOT(slot_select_folder()));
    connect(ui->btnSaveVideo, SIGNAL(clicked()), this, SLOT(slot_save_video()));
    connect(ui->btnSavePNG, SIGNAL(clicked()), this, SLOT(slot_save_png()));
    connect(ui->btnShowCalibrationData, SIGNAL(clicked()), this, SLOT(slot_show_calibration_data()));
    connect(ui->comboBoxCamera, SIGNAL(activated(int)), this, SLOT(slot_camera_changed(int)));
    connect(ui->btnKavFilePlayPause, SIGNAL(clicked()), this, SLOT(slot_kav_file_play_pause()));
    connect(ui->horizontalSliderKavFileReplay, SIGNAL(valueChanged(int)), this,
            SLOT(slot_kav_file_frame_index_changed(int)));
    connect(ui->radioButtonZSTD, SIGNAL(clicked()), this, SLOT(slot_compress_algorithm_selected()));
    connect(ui->radioButtonJPEG, SIGNAL(clicked()), this, SLOT(slot_compress_algorithm_selected()));
    connect(ui->pushButtonMerge, SIGNAL(clicked()), this, SLOT(slot_show_dialogMerge()));
    connect(ui->pushButtonSplit, SIGNAL(clicked()), this, SLOT(slot_show_dialogSplit()));
    connect(ui->pushButtonCancelRecode, SIGNAL(clicked()), this, SLOT(slot_cancel_recode()));
    connect(&transcoder, SIGNAL(signal_percent(float)), this, SLOT(slot_update_percent(float)));
    connect(&saveImageList, SIGNAL(signal_percent(float)), this, SLOT(slot_update_percent(float)));
    connect(&transcoder, SIGNAL(signal_transcode_finished()), this, SLOT(slot_transcode_over()));
    connect(&saveImageList, SIGNAL(signal_save_image_list_finished()), this, SLOT(slot_save_image_list_over()));
    connect(ui->checkBoxRectify, SIGNAL(toggled(bool)), this, SLOT(slot_rectify_changed(bool)));
    connect(&reader, SIGNAL(signal_qpixmap_retrieved(QPixmap)), this, SLOT(slot_refresh_image(QPixmap)));
    connect(&reader, SIGNAL(signal_replay_over()), this, SLOT(slot_replay_over()));

    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    ui->labelImage->setStyleSheet("background-color: black");
    ui->progressBarCompress->hide();
    ui->pushButtonCancelRecode->hide();
    transcoding = false;
    savingPng = false;
    ui->btnKavFilePlayPause->setEnabled(false);
    ui->horizontalSliderKavFileReplay->setEnabled(false);
    compressAlgorithm = 0;

    // The threads start only after every connection exists, so no worker signal can be emitted
    // before its slot is connected.
    transcoder.moveToThread(&transcoderThread);
    transcoderThread.start();
    reader.moveToThread(&readerThread);
    readerThread.start();
}

MainWindow::~MainWindow() {
    shutdown();
    delete ui;
}

void MainWindow::setupDevMode() { developerMode = true; }

void MainWindow::setOutputFolder(const QString& folder, const QString& separator) {
    outputFolder = folder;
    ui->labelDiskSpace->setText(editor::freeSpaceText(storage, folder, separator));
}

void MainWindow::shutdown() {
    // Guards against running twice: closeEvent calls this, and the destructor calls it again.
    if (shutDown) return;
    shutDown = true;
    // Each worker is stopped before its thread is asked to quit, and wait() joins the thread
    // before the members are destroyed.
    transcoder.stop_transcode();
    transcoderThread.quit();
    transcoderThread.wait();
    reader.stop_loop();
    readerThread.quit();
    readerThread.wait();
    saveImageList.stop_save_image_list();
}

// --- output folder and compressor ---------------------------------------------

void MainWindow::slot_select_folder() {
    editor::selectOutputFolder(this, outputFolder, storage, ui->labelDiskSpace);
}

void MainWindow::slot_compress_algorithm_selected() {
    // The choice comes from the sender's object name: ZSTD gives 0 and JPEG gives 1, later cast to
    // COMPRESS_ALGORITHM; any other sender leaves the value unchanged.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == "radioButtonZSTD") compressAlgorithm = 0;
    if (name == "radioButtonJPEG") compressAlgorithm = 1;
    qDebug("set compress algorithm: %d", compressAlgorithm);
}

void MainWindow::slot_rectify_changed(bool checked) {
    cpuRectify = checked;
    // Rectification is passed to both the replay reader and the PNG exporter, and kept in
    // cpuRectify for the next open.
    reader.set_cpu_rectify(checked);
    saveImageList.set_cpu_rectify(checked);
}

// --- source and replay ----------------------------------------------------------

void MainWindow::slot_camera_changed(int index) {
    // Any activation closes the current recording, even re-choosing the same entry; entries other
    // than the last one stop here.
    reader.close_camera();
    ui->comboBoxResolution->clear();
    if (index != ui->comboBoxCamera->count() - 1) return;

    sourcePath = QFileDialog::getOpenFileName(nullptr, "Select .kav File", "", "Kav file (*.kav)");
    // A cancelled dialog leaves sourcePath empty and the recording closed.
    if (sourcePath.isEmpty()) {
        qDebug("cancel select .kav file");
        return;
    }
    qDebug("select .kav file: %s", qUtf8Printable(sourcePath));
    editor::setSourceEntry(ui->comboBoxCamera, sourcePath);

    ui->btnKavFilePlayPause->setEnabled(true);
    ui->horizontalSliderKavFileReplay->setEnabled(true);
    // Lets the list and the enabled controls repaint before the possibly slow open.
    QCoreApplication::processEvents();
    reader.set_kav_file_name(sourcePath);
    if (!reader.open_camera()) {
        qDebug("open kav file failed");
        ui->horizontalSliderKavFileReplay->setEnabled(false);
        editor::showOpenFailure(sourcePath, reader.getOpenResult());
        return;
    }
    ui->comboBoxResolution->addItem(editor::recordingModeName(reader.getResolutionFPS()));
    // Index of the last frame, kept at 0 or above: 100 frames give 99, and an empty recording
    // gives 0.
    const int last = std::max(0, reader.getKavNumberOfFrames() - 1);
    QSlider* slider = ui->horizontalSliderKavFileReplay;
    // Signals are blocked so that setting the range and value does not fire valueChanged and seek
    // the reader.
    slider->blockSignals(true);
    slider->setMaximum(last);
    slider->setValue(std::max(0, reader.getCurrentKavPosition()));
    slider->blockSignals(false);
    // The frame label shows the last index, i.e. the length, until the first refreshed frame
    // replaces it.
    ui->labelCurrentFrameIndex->setText(QString::number(last));
    slider->blockSignals(true);
    slider->setValue(0);
    slider->blockSignals(false);
    slider->setEnabled(true);
    // The reader forgets the rectify option at every open; the box still holds.
    reader.set_cpu_rectify(cpuRectify);
    reader.set_size(ui->labelImage->size());
    // An empty recording yields no frame, so the label is blanked at its current size.
    if (reader.getKavNumberOfFrames() == 0) {
        QPixmap black(ui->labelImage->size());
        black.fill(Qt::black);
        ui->labelImage->setPixmap(black);
    }
    // Asks for frame 0 so the first image appears without pressing Play.
    reader.setTargetKavPosition(0);
}

void MainWindow::slot_kav_file_play_pause() {
    // While playing, the source list and the slider are disabled, so no seek or source change
    // happens during the loop.
    if (reader.is_running()) {
        reader.stop_loop();
        ui->btnKavFilePlayPause->setText("Play");
        ui->comboBoxCamera->setEnabled(true);
        ui->horizontalSliderKavFileReplay->setEnabled(true);
    } else {
        // The loop is armed before the start signal, which is delivered on the reader's thread.
        reader.arm_loop();
        emit signal_get_image_start();
        ui->btnKavFilePlayPause->setText("Pause");
        ui->comboBoxCamera->setEnabled(false);
        ui->horizontalSliderKavFileReplay->setEnabled(false);
    }
}

// Only user moves reach this slot, because every move made by code blocks the slider's signals.
void MainWindow::slot_kav_file_frame_index_changed(int value) {
    reader.setTargetKavPosition(value);
    ui->labelCurrentFrameIndex->setText(QString::number(value));
}

void MainWindow::slot_refresh_image(QPixmap image) {
    ui->labelImage->setPixmap(image);
    // The slider follows the reader's position with signals blocked, so the update does not feed a
    // seek back to the reader.
    const int position = reader.getCurrentKavPosition();
    ui->horizontalSliderKavFileReplay->blockSignals(true);
    ui->horizontalSliderKavFileReplay->setValue(position);
    ui->horizontalSliderKavFileReplay->blockSignals(false);
    ui->labelCurrentFrameIndex->setText(QString::number(position));
}

void MainWindow::slot_replay_over() {
    ui->btnKavFilePlayPause->setText("Play");
    ui->comboBoxCamera->setEnabled(true);
    ui->horizontalSliderKavFileReplay->setEnabled(true);
    // At the end of replay the reader rewinds to frame 0 and the controls are released.
    reader.setTargetKavPosition(0);
    ui->horizontalSliderKavFileReplay->blockSignals(true);
    ui->horizontalSliderKavFileReplay->setValue(0);
    ui->horizontalSliderKavFileReplay->blockSignals(false);
    ui->labelCurrentFrameIndex->setText("0");
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The reader scales frames to the label's size, so it is told the new size after every resize.
    reader.set_size(ui->labelImage->size());
}

// --- dialogs ----------------------------------------------------------------------

void MainWindow::slot_show_calibration_data() {
    if (!reader.isOpened()) {
        information("Error", "Kav is not Opened.");
        return;
    }
    // A modal dialog made for this call and deleted after exec; the member is reset to null
    // afterwards.
    dialogStereoParameters = new StereoParameterDialog(nullptr);
    const kav::tovi::ImageSizeFPS size = reader.getResolutionFPS();
    dialogStereoParameters->setStereoParameters(size.width, size.height, reader.getLensType(),
                                                reader.getStereoParameters());
    dialogStereoParameters->exec();
    delete dialogStereoParameters;
    dialogStereoParameters = nullptr;
}

void MainWindow::slot_show_dialogMerge() {
    // Created without a parent and deleted after its modal run; the merge job lives inside the
    // dialog.
    dialogMerge = new DialogMerge(nullptr);
    dialogMerge->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    dialogMerge->exec();
    delete dialogMerge;
    dialogMerge = nullptr;
}

void MainWindow::slot_show_dialogSplit() {
    dialogSplit = new DialogSplit(nullptr);
    dialogSplit->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    dialogSplit->exec();
    delete dialogSplit;
    dialogSplit = nullptr;
}

void MainWindow::slot_show_load_yml_dialog() {
    if (!reader.isOpened()) {
        information("Error", "Kav is not Opened.");
        return;
    }
    // The dialog lives on the stack; the record it emits reaches saveStereoParametersToKav through
    // a direct connection before exec returns.
    LoadYmlDialog dialog(this);
    const kav::tovi::ImageSizeFPS size = reader.getResolutionFPS();
    dialog.setImageSize(size.width, size.height);
    connect(&dialog, &LoadYmlDialog::sendStereoParameters, this, &MainWindow::saveStereoParametersToKav);
    dialog.exec();
}

// Only stores the record; slot_save_video decides whether it is used.
void MainWindow::saveStereoParametersToKav(kav::tovi::StereoParameters parameters, kav::tovi::LENS_TYPE lens) {
    overwriteParameters = parameters;
    overwriteLensType = lens;
}

// --- jobs ---------------------------------------------------------------------------

void MainWindow::playDisable() {
    // Shows the progress bar and the cancel button and disables the job buttons; replay controls
    // are left as they are.
    ui->progressBarCompress->setValue(0);
    ui->progressBarCompress->show();
    ui->pushButtonCancelRecode->show();
    ui->btnSelectFolder->setEnabled(false);
    ui->btnSaveVideo->setEnabled(false);
    ui->btnSavePNG->setEnabled(false);
    ui->pushButtonMerge->setEnabled(false);
    ui->pushButtonSplit->setEnabled(false);
}

void MainWindow::playEnable() {
    ui->progressBarCompress->setValue(0);
    ui->progressBarCompress->hide();
    ui->pushButtonCancelRecode->hide();
    ui->btnSelectFolder->setEnabled(true);
    ui->btnSaveVideo->setEnabled(true);
    ui->btnSavePNG->setEnabled(true);
    ui->pushButtonMerge->setEnabled(true);
    ui->pushButtonSplit->setEnabled(true);
}

void MainWindow::slot_save_video() {
    if (!reader.isOpened()) {
        information("Error", "Kav is not Opened.");
        return;
    }
    qDebug("Start recoding");
    if (!askYesNo("Transcode files", "Are you sure to start?", QMessageBox::Yes)) return;
    // Replacement parameters apply only when this start loaded them.
    overwriteLensType = kav::tovi::LENS_TYPE_KEEP;
    if (developerMode &&
        askYesNo("Overwrite StereoParameters", "[Dev Mode]Do you want to overwrite the stereoparameters?",
                 QMessageBox::Yes))
        slot_show_load_yml_dialog();
    const kav::tovi::LENS_TYPE lens = overwriteLensType;
    // The lens is taken for this start and reset at once, so the next start begins cleared again.
    overwriteLensType = kav::tovi::LENS_TYPE_KEEP;
    editor::JobOutput output;
    // prepareJobOutput creates and checks the folder and picks a free name; on failure it has
    // already shown its box.
    if (!editor::prepareJobOutput(outputFolder, filePrefix, editor::recordingModeName(reader.getResolutionFPS()),
                                  &output))
        return;
    // The folder may have just been created, so the free-space line is measured again.
    editor::refreshFreeSpaceLine(ui->labelDiskSpace, storage, outputFolder);
    const QString destination = output.path;
    outputFileName = QFileInfo(destination).fileName();
    qDebug("start saving kav file: %s", qUtf8Printable(outputFileName));
    // The size limit is set before init, in megabytes of space measured just now.
    transcoder.setMaxSize(output.availableMegabytes);
    qDebug("set available disk space = %f MB, compress algorithm = %d",
           double(float(output.availableBytes) / float(1 << 20)), compressAlgorithm);
    // Paths go to the tool as local 8-bit names, which the worker decodes back with
    // QFile::decodeName; the quality argument is -1.
    const int result = transcoder.init(QFile::encodeName(sourcePath).constData(),
                                       QFile::encodeName(destination).constData(),
                                       kav::COMPRESS_ALGORITHM(compressAlgorithm), -1, &overwriteParameters, lens);
    if (result == 0) {
        transcoding = true;
        playDisable();
        emit signal_transcode_start();
    } else {
        // Result 11 concerns the source recording, and every other refusal concerns the
        // destination.
        editor::showStartFailure(result, result == 11 ? sourcePath : destination);
    }
}

void MainWindow::slot_transcode_over() {
    qDebug("transcode over");
    playEnable();
    transcoding = false;
    // After a finished run, a box appears only when fewer frames than expected were written or the
    // last write failed.
    editor::showShortOutput(transcoder.lastReport());
}

void MainWindow::slot_save_png() {
    if (!reader.isOpened()) {
        information("Error", "Kav is not Opened.");
        return;
    }
    qDebug("Start saving png list");
    if (!askYesNo("Save PNG list", "Are you sure to start?", QMessageBox::Yes)) return;
    if (developerMode &&
        askYesNo("Overwrite StereoParameters", "[Dev Mode]Do you want to overwrite the stereoparameters?",
                 QMessageBox::Yes)) {
        // The export does not use them, and a later transcode applies only
        // what its own start loads.
        slot_show_load_yml_dialog();
        // A record loaded here is disarmed right away, since the export does not use it and a
        // later transcode clears it anyway.
        overwriteLensType = kav::tovi::LENS_TYPE_KEEP;
    }
    // The folder is named after the recording without its last extension: "rec.part.kav" gives
    // "rec.part".
    const QString name = QFileInfo(sourcePath).completeBaseName();
    qDebug("%s", qUtf8Printable(QFileInfo(sourcePath).fileName()));
    // A file called ".kav" has an empty base name, which would put the export straight into the
    // output folder.
    if (name.isEmpty()) {
        information("Error", "The recording's name is empty: no folder can be named after it.");
        return;
    }
    // Reuses the folder when it is missing or empty, else takes the first free "<name>_2",
    // "<name>_3", ...
    const QString folder = editor::freeFolder(outputFolder + "/" + name);
    qDebug("start saving PNG files path: %s", qUtf8Printable(folder));
    if (!editor::prepareOutputFolder(folder)) return;
    editor::refreshFreeSpaceLine(ui->labelDiskSpace, storage, outputFolder);
    const int result = saveImageList.init(QFile::encodeName(sourcePath).data(), folder);
    if (result == 0) {
        savingPng = true;
        playDisable();
        emit signal_save_image_list_start();
    } else {
        editor::showStartFailure(result, sourcePath);
    }
}

void MainWindow::slot_save_image_list_over() {
    qDebug("save image list over");
    playEnable();
    savingPng = false;
    const ExportReport report = saveImageList.lastReport();
    // A failed write names the file and shows the error text; otherwise the export's counts are
    // copied into a JobReport so the same short-output check applies.
    if (!report.failedFile.isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, "Error", "Can not write " + report.failedFile, QMessageBox::Ok);
        box.setInformativeText(report.error);
        box.exec();
    } else {
        JobReport job;
        job.output = report.folder;
        job.written = report.written;
        job.expected = report.expected;
        editor::showShortOutput(job);
    }
}

// Progress arrives as a fraction and the bar expects a percentage: 0.375 gives 37.
void MainWindow::slot_update_percent(float percent) { ui->progressBarCompress->setValue(int(percent * 100.0f)); }

// The running job pauses while the question is open; No resumes it, and Yes stops it and restores
// the controls.
void MainWindow::slot_cancel_recode() {
    if (transcoding) {
        transcoder.setPause(true);
        const auto answer = QMessageBox::question(nullptr, "Cancel transcode", "Are you sure to cancel?",
                                                  QMessageBox::No | QMessageBox::Yes, QMessageBox::NoButton);
        // With no default button, pressing Escape gives no clear answer; only an explicit No
        // resumes the job.
        if (answer == QMessageBox::No) {
            transcoder.setPause(false);
            return;
        }
        transcoder.stop_transcode();
        qDebug("set cancel recode");
        playEnable();
        transcoding = false;
    }
    if (savingPng) {
        saveImageList.setPause(true);
        const auto answer = QMessageBox::question(nullptr, "Cancel saving PNG list", "Are you sure to cancel?",
                                                  QMessageBox::No | QMessageBox::Yes, QMessageBox::NoButton);
        if (answer == QMessageBox::No) {
            saveImageList.setPause(false);
            return;
        }
        saveImageList.stop_save_image_list();
        qDebug("set cancel save image list");
        playEnable();
        savingPng = false;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Only a running transcode asks before closing; with No as the default, declining resumes it
    // and keeps the window open.
    if (transcoding) {
        transcoder.setPause(true);
        if (!askYesNo("Close", "Transcode not finished, are you sure to cancel transcode and close the window?",
                      QMessageBox::No)) {
            transcoder.setPause(false);
            event->ignore();
            return;
        }
        transcoder.stop_transcode();
        event->accept();
    }
    // Every worker is stopped and every thread joined before the window closes, whether or not a
    // job was running.
    shutdown();
}
