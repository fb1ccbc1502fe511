/*
 * Drives a merge of two .kav recordings into a new one while letting each be previewed.
 * ObjectMerger and the two ObjectImageReaders are members moved onto three QThreads. The dialog
 * talks to them by signals, which Qt delivers as queued calls in those threads, and they report
 * back through frame, progress and end signals handled here in the GUI thread. The busy flag is
 * set by playDisable and cleared by playEnable, and it gates the source combos and the close
 * question. Source bundles the widgets, reader and path of preview 1 or 2 so one set of helpers
 * serves both.
 */
#include "dialog_merge.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>


#include "editor_support.h"
#include "ui_dialog_merge.h"
#include "window_fit.h"

// The widgets and reader of preview 1 or 2.
struct DialogMerge::Source {
    QComboBox* combo;
    QLabel* picture;
    QPushButton* play;
    ObjectImageReader* reader;
    // Points at path1 or path2, so a file chosen in changeSource lands in the member that
    // slot_start_merge later passes to the merger.
    QString* path;
    const char* playText;
    const char* pauseText;
};

DialogMerge::DialogMerge(QWidget* parent) : QDialog(parent), ui(new Ui::DialogMerge) {
    ui->setupUi(this);
    kav::apps::fitWindowToPrimaryScreen(this, QSize(1200, 1000));
    for (QLabel* picture : {ui->labelVideo1, ui->labelVideo2}) {
        picture->setAutoFillBackground(true);
        picture->setStyleSheet("background-color: #9D9D9D");
        picture->setStyleSheet("background-color: black");
    }

    // Connected before the objects move to their threads; Qt's automatic connection picks queued
    // delivery at emit time, so these slots run in the worker threads.
    connect(this, &DialogMerge::signal_merge_start, &merger, &ObjectMerger::slot_start_merge);
    connect(this, &DialogMerge::signal_get_image_start_1, &reader1, &ObjectImageReader::slot_start_loop);
    connect(this, &DialogMerge::signal_get_image_start_2, &reader2, &ObjectImageReader::slot_start_loop);
    connect(ui->pushButtonPlay1, SIGNAL(clicked()), this, SLOT(slot_update_display1()));
    connect(ui->pushButtonPlay2, SIGNAL(clicked()), this, SLOT(slot_update_display2()));
    connect(ui->comboBoxSource1, SIGNAL(activated(int)), this, SLOT(slot_camera_changed1(int)));
    connect(ui->comboBoxSource2, SIGNAL(activated(int)), this, SLOT(slot_camera_changed2(int)));
    connect(ui->pushButtonStartMerge, SIGNAL(clicked()), this, SLOT(slot_start_merge()));
    connect(ui->pushButtonStopMerge, SIGNAL(clicked()), this, SLOT(slot_stop_merge()));
    connect(ui->pushButtonSelectFolder, SIGNAL(clicked()), this, SLOT(slot_select_folder()));
    connect(&merger, SIGNAL(signal_percent(float)), this, SLOT(slot_update_percent(float)));
    connect(&merger, SIGNAL(signal_merge_finished()), this, SLOT(slot_merge_over()));
    connect(&reader1, SIGNAL(signal_qpixmap_retrieved(QPixmap)), this, SLOT(slot_refresh_image_1(QPixmap)));
    connect(&reader1, SIGNAL(signal_replay_over()), this, SLOT(slot_replay_over_1()));
    connect(&reader2, SIGNAL(signal_qpixmap_retrieved(QPixmap)), this, SLOT(slot_refresh_image_2(QPixmap)));
    connect(&reader2, SIGNAL(signal_replay_over()), this, SLOT(slot_replay_over_2()));

    ui->comboBoxSource1->addItem("source1: select .kav file  1");
    ui->comboBoxSource2->addItem("source2: select .kav file  2");
    ui->progressBarMerge->hide();
    outputFolder = editor::picturesFolder();
    ui->labelDiskSpace->setText(editor::freeSpaceText(storage, outputFolder, " GB on "));
    ui->horizontalLayoutStart->setAlignment(Qt::AlignLeft);

    merger.moveToThread(&workerThread);
    workerThread.start();
    reader1.moveToThread(&thread1);
    thread1.start();
    reader2.moveToThread(&thread2);
    thread2.start();
}

// shutdown runs before ui is deleted because it stops the threads and then writes to the play
// buttons and combos.
DialogMerge::~DialogMerge() {
    shutdown();
    delete ui;
}

DialogMerge::Source DialogMerge::source(int which) {
    if (which == 1)
        return {ui->comboBoxSource1, ui->labelVideo1, ui->pushButtonPlay1, &reader1, &path1, "Play1", "Pause1"};
    return {ui->comboBoxSource2, ui->labelVideo2, ui->pushButtonPlay2, &reader2, &path2, "Play2", "Pause2"};
}

void DialogMerge::stopPreview(int which) {
    const Source s = source(which);
    s.reader->stop_loop();
    s.play->setText(s.playText);
    // The combo is unlocked only when no merge is running.
    s.combo->setEnabled(!busy);
}

void DialogMerge::changeSource(int which, int index) {
    const Source s = source(which);
    // A preview still playing (playEnable re-enables its combo) stops first.
    stopPreview(which);
    s.reader->close_camera();
    // Only the combo's last entry opens the file picker; picking the already loaded file, or any
    // earlier entry, leaves its reader closed. With [name.kav, select .kav file], index 1 opens
    // the picker and index 0 just closes.
    if (index != s.combo->count() - 1) return;
    *s.path = QFileDialog::getOpenFileName(nullptr, "Select .kav File", "", "Kav file (*.kav)");
    if (s.path->isEmpty()) {
        qDebug("cancel select .kav file");
        return;
    }
    qDebug("select .kav file: %s", qUtf8Printable(*s.path));
    editor::setSourceEntry(s.combo, *s.path);
    QCoreApplication::processEvents();
    s.reader->set_kav_file_name(*s.path);
    if (!s.reader->open_camera()) {
        qDebug("open kav file failed");
        editor::showOpenFailure(*s.path, s.reader->getOpenResult());
        return;
    }
    s.reader->set_size(s.picture->size());
    s.reader->setTargetKavPosition(0);
}

void DialogMerge::togglePreview(int which) {
    const Source s = source(which);
    // is_running decides the direction: a running preview stops and frees its combo, while an idle
    // one is armed here and then started in its reader's thread by the queued start signal.
    if (s.reader->is_running()) {
        stopPreview(which);
        s.combo->setEnabled(true);
    } else {
        s.reader->arm_loop();
        if (which == 1)
            emit signal_get_image_start_1();
        else
            emit signal_get_image_start_2();
        s.play->setText(s.pauseText);
        s.combo->setEnabled(false);
    }
}

void DialogMerge::slot_camera_changed1(int index) { changeSource(1, index); }
void DialogMerge::slot_camera_changed2(int index) { changeSource(2, index); }
void DialogMerge::slot_update_display1() { togglePreview(1); }
void DialogMerge::slot_update_display2() { togglePreview(2); }
void DialogMerge::slot_refresh_image_1(QPixmap imageIn) { ui->labelVideo1->setPixmap(imageIn); }
void DialogMerge::slot_refresh_image_2(QPixmap imageIn) { ui->labelVideo2->setPixmap(imageIn); }

// At the end of playback the button and combo are reset and the reader is rewound so the next Play
// starts from frame 0.
void DialogMerge::slot_replay_over_1() {
    ui->pushButtonPlay1->setText("Play1");
    ui->comboBoxSource1->setEnabled(true);
    reader1.setTargetKavPosition(0);
}

void DialogMerge::slot_replay_over_2() {
    ui->pushButtonPlay2->setText("Play2");
    ui->comboBoxSource2->setEnabled(true);
    reader2.setTargetKavPosition(0);
}

void DialogMerge::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Keeps each reader's output size equal to its label, so frames drawn after a resize fill the
    // new label.
    reader1.set_size(ui->labelVideo1->size());
    reader2.set_size(ui->labelVideo2->size());
}

void DialogMerge::slot_select_folder() {
    editor::selectOutputFolder(this, outputFolder, storage, ui->labelDiskSpace);
}

void DialogMerge::slot_start_merge() {
    qDebug("Start merge");
    if (QMessageBox::question(nullptr, "Merge files", "Are you sure to start?", QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Yes) != QMessageBox::Yes)
        return;
    editor::JobOutput output;
    // The output is named after reader 1's resolution and frame rate; a folder that can't be
    // created or written stops here with an error shown.
    if (!editor::prepareJobOutput(outputFolder, "kav_", editor::recordingModeName(reader1.getResolutionFPS()), &output))
        return;
    editor::refreshFreeSpaceLine(ui->labelDiskSpace, storage, outputFolder);
    outputPath = output.path;
    qDebug("start saving kav file: %s", qUtf8Printable(outputPath));
    merger.setMaxSize(output.availableMegabytes);
    qDebug("set available disk space = %f MB", double(float(output.availableBytes) / 1024.0f / 1024.0f));
    const int result = merger.init(QFile::encodeName(path1).constData(), QFile::encodeName(path2).constData(),
                                   QFile::encodeName(outputPath).constData());
    // 0 means ready: controls are locked before the queued start signal runs the merge in
    // workerThread. Code 10 is a write failure, so only the output path is shown; other codes show
    // both sources.
    if (result == 0) {
        playDisable();
        emit signal_merge_start();
    } else {
        editor::showStartFailure(result, result == 10 ? outputPath : path1 + "\n" + path2);
    }
}

// percent is a fraction: 0.375 sets the bar to 37, truncating.
void DialogMerge::slot_update_percent(float percent) { ui->progressBarMerge->setValue(int(percent * 100.0f)); }

void DialogMerge::slot_merge_over() {
    qDebug("merge over");
    playEnable();
    editor::showShortOutput(merger.lastReport());
}

void DialogMerge::playDisable() {
    busy = true;
    ui->pushButtonStartMerge->setEnabled(false);
    ui->pushButtonStopMerge->setEnabled(true);
    ui->comboBoxSource1->setEnabled(false);
    ui->comboBoxSource2->setEnabled(false);
    ui->pushButtonPlay1->setEnabled(false);
    ui->pushButtonPlay2->setEnabled(false);
    ui->pushButtonPlay1->setText("Play1");
    ui->pushButtonPlay2->setText("Play2");
    ui->pushButtonSelectFolder->setEnabled(false);
    ui->progressBarMerge->setValue(0);
    ui->progressBarMerge->show();
    ui->labelVideo1->setEnabled(false);
    ui->labelVideo2->setEnabled(false);
}

void DialogMerge::playEnable() {
    ui->pushButtonStartMerge->setEnabled(true);
    ui->pushButtonStopMerge->setEnabled(false);
    ui->comboBoxSource1->setEnabled(true);
    ui->comboBoxSource2->setEnabled(true);
    ui->pushButtonPlay1->setEnabled(true);
    ui->pushButtonPlay2->setEnabled(true);
    ui->progressBarMerge->hide();
    ui->pushButtonSelectFolder->setEnabled(true);
    ui->labelVideo1->setEnabled(true);
    ui->labelVideo2->setEnabled(true);
    busy = false;
}

void DialogMerge::slot_stop_merge() {
    qDebug("Stop merge");
    // The job is paused while the question is open so it does not advance while the user decides;
    // No resumes it, Yes stops it and unlocks the controls.
    merger.setPause(true);
    if (QMessageBox::question(nullptr, "Merge Files", "Are you sure to cancel?", QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::No) {
        merger.setPause(false);
        return;
    }
    merger.stop_merge();
    playEnable();
}

void DialogMerge::shutdown() {
    // shutDown makes later calls return at once, since the destructor calls shutdown after
    // closeEvent may already have.
    if (shutDown) return;
    shutDown = true;
    // Each worker is stopped before its thread is told to quit: quit only ends the event loop once
    // the running slot returns, so wait would otherwise block on a job or preview loop still
    // running.
    merger.stop_merge();
    workerThread.quit();
    workerThread.wait();
    reader1.stop_loop();
    thread1.quit();
    thread1.wait();
    reader2.stop_loop();
    thread2.quit();
    thread2.wait();
    ui->pushButtonPlay1->setText("Play1");
    ui->pushButtonPlay2->setText("Play2");
    ui->comboBoxSource1->setEnabled(true);
    ui->comboBoxSource2->setEnabled(true);
}

void DialogMerge::reject() { close(); }

void DialogMerge::closeEvent(QCloseEvent* event) {
    // Only a running merge is asked about; it is paused during the question and resumed when the
    // answer is not Yes, which keeps the dialog open.
    if (busy) {
        merger.setPause(true);
        if (QMessageBox::question(nullptr, "Close",
                                  "Mergence not finished, are you sure to cancel mergence and close the window?",
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            merger.setPause(false);
            event->ignore();
            return;
        }
        merger.stop_merge();
    }
    shutdown();
    event->accept();
    // The dialog ends with Rejected whichever way it was closed.
    done(QDialog::Rejected);
}
