/*
 * Drives copying an inclusive frame range of one .kav recording into a new one, with a preview of
 * the source. ObjectSplitter runs in workerThread and the ObjectImageReader in previewThread, both
 * moved there after their signals are connected, and both answer through frame, progress and end
 * signals handled in the GUI thread. A plain slider seeks the preview, while a span slider and two
 * spin boxes, kept in step with each other, choose the first and last frame. busy, set by
 * playDisable and cleared by playEnable, decides whether closing must ask first.
 */
#include "dialog_split.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>

#include "editor_support.h"
#include "kav/qwidget/qxt_span_slider.h"
#include "ui_dialog_split.h"
#include "window_fit.h"

using kav::qwidget::QxtSpanSlider;

DialogSplit::DialogSplit(QWidget* parent) : QDialog(parent), ui(new Ui::DialogSplit) {
    ui->setupUi(this);
    kav::apps::fitWindowToPrimaryScreen(this, QSize(1500, 800));
    ui->labelVideo1->setAutoFillBackground(true);
    ui->labelVideo1->setStyleSheet("background-color: #9D9D9D");
    ui->labelVideo1->setStyleSheet("background-color: black");

    // The span slider is built in code, parented to the dialog, and later added to
    // verticalLayoutRangeSplit.
    spanSliderSplit = new QxtSpanSlider(this);
    connect(this, &DialogSplit::signal_split_start, &splitter, &ObjectSplitter::slot_start_split);
    connect(this, &DialogSplit::signal_get_image_start, &reader, &ObjectImageReader::slot_start_loop);
    connect(ui->pushButtonPlay1, SIGNAL(clicked()), this, SLOT(slot_update_display1()));
    connect(ui->comboBoxSource1, SIGNAL(activated(int)), this, SLOT(slot_camera_changed1(int)));
    connect(ui->pushButtonStartSplit, SIGNAL(clicked()), this, SLOT(slot_start_split()));
    connect(ui->pushButtonStopSplit, SIGNAL(clicked()), this, SLOT(slot_stop_split()));
    connect(ui->pushButtonSelectFolder, SIGNAL(clicked()), this, SLOT(slot_select_folder()));
    // Every user change of the seek slider stops the preview and seeks; code that moves it blocks
    // its signals to avoid that.
    connect(ui->sliderSplit, SIGNAL(valueChanged(int)), this, SLOT(slot_set_position(int)));
    connect(&splitter, SIGNAL(signal_percent(float)), this, SLOT(slot_update_percent(float)));
    connect(&splitter, SIGNAL(signal_split_finished()), this, SLOT(slot_split_over()));
    connect(&reader, SIGNAL(signal_qpixmap_retrieved(QPixmap)), this, SLOT(slot_refresh_image(QPixmap)));
    connect(&reader, SIGNAL(signal_replay_over()), this, SLOT(slot_replay_over()));
    // Both the handle position while dragging and the committed value update the spin boxes.
    connect(spanSliderSplit, SIGNAL(lowerPositionChanged(int)), this, SLOT(slot_set_min_position(int)));
    connect(spanSliderSplit, SIGNAL(lowerValueChanged(int)), this, SLOT(slot_set_min_position(int)));
    connect(spanSliderSplit, SIGNAL(upperPositionChanged(int)), this, SLOT(slot_set_max_position(int)));
    connect(spanSliderSplit, SIGNAL(upperValueChanged(int)), this, SLOT(slot_set_max_position(int)));
    connect(ui->spinBoxMin, SIGNAL(valueChanged(int)), this, SLOT(slot_input_min_position(int)));
    connect(ui->spinBoxMax, SIGNAL(valueChanged(int)), this, SLOT(slot_input_max_position(int)));

    ui->comboBoxSource1->addItem("source: select .kav file");
    ui->progressBarSplit->hide();
    ui->sliderSplit->hide();
    ui->labelSplitEnd->hide();
    ui->labelSplitCurrent->hide();
    ui->pushButtonStopSplit->setEnabled(false);
    outputFolder = editor::picturesFolder();
    ui->labelDiskSpace->setText(editor::freeSpaceText(storage, outputFolder, " GB on "));
    ui->horizontalLayoutStart->setAlignment(Qt::AlignLeft);

    spanSliderSplit->setOrientation(Qt::Horizontal);
    spanSliderSplit->setMinimum(0);
    // NoCrossing keeps the lower handle at or below the upper one.
    spanSliderSplit->setHandleMovementMode(QxtSpanSlider::NoCrossing);
    spanSliderSplit->setFocusPolicy(Qt::StrongFocus);
    ui->verticalLayoutRangeSplit->addWidget(spanSliderSplit);
    spanSliderSplit->hide();
    ui->spinBoxMin->hide();
    ui->spinBoxMax->hide();

    splitter.moveToThread(&workerThread);
    workerThread.start();
    reader.moveToThread(&previewThread);
    previewThread.start();
}

DialogSplit::~DialogSplit() {
    shutdown();
    delete ui;
}

// A preview still playing (playEnable re-enables the controls) stops before
// the recording is opened, closed or sought.
void DialogSplit::stopPreview() {
    if (!reader.is_running()) return;
    reader.stop_loop();
    ui->pushButtonPlay1->setText("Play");
}

void DialogSplit::slot_camera_changed1(int index) {
    stopPreview();
    reader.close_camera();
    // Only the combo's last entry opens the picker; any other leaves the reader closed with the
    // earlier slider and range still shown.
    if (index != ui->comboBoxSource1->count() - 1) return;
    sourcePath = QFileDialog::getOpenFileName(nullptr, "Select .kav File", QDir::currentPath(), "Kav file (*.kav)");
    if (sourcePath.isEmpty()) {
        qDebug("cancel select .kav file");
        return;
    }
    qDebug("select .kav file: %s", qUtf8Printable(sourcePath));
    editor::setSourceEntry(ui->comboBoxSource1, sourcePath);
    QCoreApplication::processEvents();
    reader.set_kav_file_name(sourcePath);
    // On a failed open the seek slider and its labels are hidden and disabled.
    if (!reader.open_camera()) {
        ui->sliderSplit->hide();
        ui->labelSplitEnd->hide();
        ui->labelSplitCurrent->hide();
        ui->sliderSplit->setEnabled(false);
        qDebug("open kav file failed");
        editor::showOpenFailure(sourcePath, reader.getOpenResult());
        return;
    }
    // Frames are numbered from 0: 250 frames give a range 0 to 249, and 0 frames clamp to 0.
    const int last = std::max(0, reader.getKavNumberOfFrames() - 1);
    // Signals are blocked so these setup moves don't reach slot_set_position, which would stop the
    // preview and seek.
    ui->sliderSplit->blockSignals(true);
    ui->sliderSplit->setRange(0, last);
    ui->sliderSplit->setValue(std::max(0, reader.getCurrentKavPosition()));
    ui->sliderSplit->blockSignals(false);
    ui->sliderSplit->show();
    ui->labelSplitEnd->setText(QString::number(last));
    ui->labelSplitEnd->show();
    ui->labelSplitCurrent->show();
    ui->sliderSplit->blockSignals(true);
    ui->sliderSplit->setValue(0);
    ui->sliderSplit->blockSignals(false);
    ui->sliderSplit->setEnabled(true);
    // The spin boxes and span slider both start covering the whole recording, 0 to 249 in the
    // 250-frame example.
    ui->spinBoxMax->setMinimum(0);
    ui->spinBoxMin->setMaximum(last);
    ui->spinBoxMin->setValue(0);
    ui->spinBoxMax->setMinimum(0);
    ui->spinBoxMax->setMaximum(last);
    ui->spinBoxMax->setValue(last);
    spanSliderSplit->setMaximum(last);
    spanSliderSplit->setUpperValue(last);
    spanSliderSplit->setUpperPosition(last);
    spanSliderSplit->setLowerPosition(0);
    spanSliderSplit->setLowerValue(0);
    spanSliderSplit->show();
    ui->spinBoxMin->show();
    ui->spinBoxMax->show();
    // The preview is sized to the label and set at frame 0.
    reader.set_size(ui->labelVideo1->size());
    reader.setTargetKavPosition(0);
}

void DialogSplit::slot_update_display1() {
    // While playing, the combo and seek slider are locked, since a seek would stop the preview;
    // pausing unlocks them.
    if (reader.is_running()) {
        reader.stop_loop();
        ui->pushButtonPlay1->setText("Play");
        ui->comboBoxSource1->setEnabled(true);
        ui->sliderSplit->setEnabled(true);
    } else {
        reader.arm_loop();
        emit signal_get_image_start();
        ui->pushButtonPlay1->setText("Pause");
        ui->comboBoxSource1->setEnabled(false);
        ui->sliderSplit->setEnabled(false);
    }
}

// Moves the seek slider to the reader's current frame with signals blocked; otherwise
// slot_set_position would stop the playing preview and re-seek.
void DialogSplit::slot_refresh_image(QPixmap imageIn) {
    ui->labelVideo1->setPixmap(imageIn);
    ui->sliderSplit->blockSignals(true);
    ui->sliderSplit->setValue(reader.getCurrentKavPosition());
    ui->sliderSplit->blockSignals(false);
    ui->labelSplitCurrent->setText(QString::number(ui->sliderSplit->value()));
}

// Playback has ended: controls unlock and reader, slider and label all return to frame 0.
void DialogSplit::slot_replay_over() {
    ui->pushButtonPlay1->setText("Play");
    ui->comboBoxSource1->setEnabled(true);
    ui->sliderSplit->setEnabled(true);
    reader.setTargetKavPosition(0);
    ui->sliderSplit->blockSignals(true);
    ui->sliderSplit->setValue(0);
    ui->sliderSplit->blockSignals(false);
    ui->labelSplitCurrent->setText("0");
}

// The label shows the slider's value, which equals target for a user move.
void DialogSplit::slot_set_position(int target) {
    stopPreview();
    reader.setTargetKavPosition(target);
    ui->labelSplitCurrent->setText(QString::number(ui->sliderSplit->value()));
}

void DialogSplit::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    reader.set_size(ui->labelVideo1->size());
}

// Mirrors the span's lower end into spinBoxMin and raises spinBoxMax's floor to it; spin signals
// are blocked so this doesn't feed back into the span slider through slot_input_*. Example: lower
// end 100 makes spinBoxMin 100 and spinBoxMax's minimum 100.
void DialogSplit::slot_set_min_position(int minPos) {
    ui->spinBoxMin->blockSignals(true);
    ui->spinBoxMax->blockSignals(true);
    ui->spinBoxMin->setValue(minPos);
    ui->spinBoxMax->setMinimum(minPos);
    ui->spinBoxMin->blockSignals(false);
    ui->spinBoxMax->blockSignals(false);
}

// Same for the upper end: spinBoxMax shows it and spinBoxMin can't exceed it.
void DialogSplit::slot_set_max_position(int maxPos) {
    ui->spinBoxMin->blockSignals(true);
    ui->spinBoxMax->blockSignals(true);
    ui->spinBoxMin->setMaximum(maxPos);
    ui->spinBoxMax->setValue(maxPos);
    ui->spinBoxMin->blockSignals(false);
    ui->spinBoxMax->blockSignals(false);
}

// A typed first frame moves the span's lower handle and floors spinBoxMax.
void DialogSplit::slot_input_min_position(int value) {
    spanSliderSplit->setLowerValue(value);
    spanSliderSplit->setLowerPosition(value);
    ui->spinBoxMax->setMinimum(value);
}

// A typed last frame moves the upper handle and caps spinBoxMin.
void DialogSplit::slot_input_max_position(int value) {
    spanSliderSplit->setUpperValue(value);
    spanSliderSplit->setUpperPosition(value);
    ui->spinBoxMin->setMaximum(value);
}

void DialogSplit::slot_select_folder() {
    editor::selectOutputFolder(this, outputFolder, storage, ui->labelDiskSpace);
}

void DialogSplit::slot_start_split() {
    qDebug("Start split");
    if (QMessageBox::question(nullptr, "Split files", "Are you sure to start?", QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Yes) != QMessageBox::Yes)
        return;
    editor::JobOutput output;
    // The output is named after the source's resolution and frame rate; an unwritable folder stops
    // here with an error shown.
    if (!editor::prepareJobOutput(outputFolder, "kav_", editor::recordingModeName(reader.getResolutionFPS()), &output))
        return;
    editor::refreshFreeSpaceLine(ui->labelDiskSpace, storage, outputFolder);
    outputPath = output.path;
    qDebug("start saving kav file: %s", qUtf8Printable(outputPath));
    splitter.setMaxSize(output.availableMegabytes);
    qDebug("set available disk space = %f MB", double(float(output.availableBytes) / 1024.0f / 1024.0f));
    // The range comes from the span slider's values, not the spin boxes; both ends are passed to
    // init as is.
    const int first = spanSliderSplit->lowerValue();
    const int last = spanSliderSplit->upperValue();
    qDebug("index: %d %d", first, last);
    const int result = splitter.init(QFile::encodeName(sourcePath).constData(),
                                     QFile::encodeName(outputPath).constData(), first, last);
    // 0 means ready: controls lock, then the queued signal starts the split in workerThread. Code
    // 10, a write failure, shows the output path; other codes show the source.
    if (result == 0) {
        playDisable();
        emit signal_split_start();
    } else {
        editor::showStartFailure(result, result == 10 ? outputPath : sourcePath);
    }
}

void DialogSplit::slot_update_percent(float percent) { ui->progressBarSplit->setValue(int(percent * 100.0f)); }

void DialogSplit::slot_split_over() {
    qDebug("split over");
    playEnable();
    editor::showShortOutput(splitter.lastReport());
}

// Locks every control that could change the source, range, folder or job; busy goes first.
void DialogSplit::playDisable() {
    busy = true;
    ui->pushButtonStartSplit->setEnabled(false);
    ui->pushButtonStopSplit->setEnabled(true);
    ui->comboBoxSource1->setEnabled(false);
    ui->pushButtonPlay1->setEnabled(false);
    ui->pushButtonPlay1->setText("Play");
    ui->pushButtonSelectFolder->setEnabled(false);
    ui->progressBarSplit->setValue(0);
    ui->progressBarSplit->show();
    ui->sliderSplit->setEnabled(false);
    ui->labelVideo1->setEnabled(false);
    spanSliderSplit->setEnabled(false);
    ui->spinBoxMin->setEnabled(false);
    ui->spinBoxMax->setEnabled(false);
}

void DialogSplit::playEnable() {
    ui->pushButtonStartSplit->setEnabled(true);
    ui->pushButtonStopSplit->setEnabled(false);
    ui->comboBoxSource1->setEnabled(true);
    ui->pushButtonPlay1->setEnabled(true);
    ui->progressBarSplit->hide();
    ui->pushButtonSelectFolder->setEnabled(true);
    ui->sliderSplit->setEnabled(true);
    ui->labelVideo1->setEnabled(true);
    spanSliderSplit->setEnabled(true);
    ui->spinBoxMin->setEnabled(true);
    ui->spinBoxMax->setEnabled(true);
    busy = false;
}

void DialogSplit::slot_stop_split() {
    qDebug("Stop split");
    // The job pauses while the question is open; No resumes it, Yes stops it and unlocks the
    // controls.
    splitter.setPause(true);
    if (QMessageBox::question(nullptr, "Split File", "Are you sure to cancel?", QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::No) {
        splitter.setPause(false);
        return;
    }
    splitter.stop_split();
    playEnable();
}

void DialogSplit::shutdown() {
    // shutDown makes the destructor's call a no-op after closeEvent has already shut down.
    if (shutDown) return;
    shutDown = true;
    // Each worker is stopped before its thread quits, since quit ends the event loop only once the
    // running slot returns and wait would block otherwise.
    splitter.stop_split();
    workerThread.quit();
    workerThread.wait();
    reader.stop_loop();
    previewThread.quit();
    previewThread.wait();
    ui->pushButtonPlay1->setText("Play");
    ui->comboBoxSource1->setEnabled(true);
}

void DialogSplit::reject() { close(); }

void DialogSplit::closeEvent(QCloseEvent* event) {
    // Only a running split is asked about; it stays paused during the question and resumes when
    // the answer is not Yes, keeping the dialog open.
    if (busy) {
        splitter.setPause(true);
        if (QMessageBox::question(nullptr, "Close", "Split not finished, are you sure to cancel split and close the window?",
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            splitter.setPause(false);
            event->ignore();
            return;
        }
        splitter.stop_split();
    }
    shutdown();
    event->accept();
    done(QDialog::Rejected);
}
