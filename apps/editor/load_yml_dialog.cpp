/*
 * Implements a dialog that takes an intrinsics path, an extrinsics path and a lens type, and reads
 * them with PreCalibration into a zero-initialised StereoParameters record. The record is checked
 * against the eye size given earlier through setImageSize. When it passes, sendStereoParameters is
 * emitted and the dialog closes. Each failure shows a box titled "Error" and leaves the dialog
 * open, so the user can pick other files and press OK again.
 */
#include "load_yml_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include <cmath>
#include <iostream>

#include "kav/pre_calibration.h"
#include "ui_load_yml_dialog.h"

namespace {

// Every message of this dialog, whatever its text, appears under the title "Error" with an
// information icon and no parent window.
void information(const QString& text) { QMessageBox::information(nullptr, "Error", text, QMessageBox::Ok); }

}  // namespace

LoadYmlDialog::LoadYmlDialog(QWidget* parent) : QDialog(parent), ui(new Ui::LoadYmlDialog) {
    ui->setupUi(this);
    // Registering both types lets them travel through the sendStereoParameters signal, also over
    // queued connections.
    qRegisterMetaType<kav::tovi::StereoParameters>("kav::tovi::StereoParameters");
    qRegisterMetaType<kav::tovi::LENS_TYPE>("kav::tovi::LENS_TYPE");
    connect(ui->btn_infile_browse, SIGNAL(clicked()), this, SLOT(browseInFile()));
    connect(ui->btn_exfile_browse, SIGNAL(clicked()), this, SLOT(browseExFile()));
    connect(ui->btn_ok, SIGNAL(clicked()), this, SLOT(saveParams()));
    connect(ui->btn_cancel, SIGNAL(clicked()), this, SLOT(closeDialog()));
    // The order of the two items matters: saveParams casts the index straight to LENS_TYPE, so
    // index 0 becomes LENS_TYPE(0) and index 1 becomes LENS_TYPE(1).
    ui->combLenstype->addItem("NORMAL");
    ui->combLenstype->addItem("FISHEYE");
}

LoadYmlDialog::~LoadYmlDialog() { delete ui; }

void LoadYmlDialog::setImageSize(int width, int height) {
    imageWidth = width;
    imageHeight = height;
}

bool LoadYmlDialog::fitsImage(const kav::tovi::StereoParameters& p, int width, int height) {
    // Reads 25 consecutive float fields starting at left_fx; a single NaN or infinity among them
    // rejects the record.
    const float* values = &p.left_fx;
    for (int i = 0; i < 25; ++i)
        if (!std::isfinite(values[i])) return false;
    // A principal point must lie in [0, width) x [0, height); for a 1280 x 720 eye, cx = 1280 is
    // already outside.
    auto inside = [&](float cx, float cy) { return cx >= 0 && cx < float(width) && cy >= 0 && cy < float(height); };
    return p.left_fx > 0 && p.left_fy > 0 && p.right_fx > 0 && p.right_fy > 0 && inside(p.left_cx, p.left_cy) &&
           inside(p.right_cx, p.right_cy);
}

void LoadYmlDialog::browseInFile() {
    const QString path = QFileDialog::getOpenFileName(this, "Select Intrinsics File", QDir::homePath(), "Yml file (*.yml)");
    if (path.isEmpty()) return;
    ui->editinfile->setText(path);
    // Choosing an intrinsics file also puts the same path in the extrinsics field; browseExFile
    // can replace it afterwards.
    ui->editexfile->setText(path);
}

void LoadYmlDialog::browseExFile() {
    const QString path = QFileDialog::getOpenFileName(this, "Select Extrinsics File", QDir::homePath(), "Yml file (*.yml)");
    if (!path.isEmpty()) ui->editexfile->setText(path);
}

void LoadYmlDialog::saveParams() {
    const int lensIndex = ui->combLenstype->currentIndex();
    // Prints the chosen lens index to standard output on every OK press.
    std::cout << "lenstype:" << lensIndex << std::endl;
    // Both paths are needed before anything is read; when either is empty, nothing is read.
    if (ui->editinfile->text().isEmpty() || ui->editexfile->text().isEmpty()) {
        information("Select path of intrinsics and extrinsics file first.");
        return;
    }
    kav::tovi::StereoParameters parameters{};
    // The record starts zeroed with unit 1.0, and the reader then fills it.
    parameters.unit = 1.0f;
    const auto lens = kav::tovi::LENS_TYPE(lensIndex);
    const int result = kav::tovi::PreCalibration::readStereoParameterFromOpenCVFile(
        &parameters, ui->editinfile->text().toUtf8().toStdString(), ui->editexfile->text().toUtf8().toStdString(),
        lens);
    switch (result) {
    case 0:
        // With the size still 0 x 0 because setImageSize was never called, no principal point can
        // be inside, so every record is refused.
        if (!fitsImage(parameters, imageWidth, imageHeight)) {
            information(QString("The parameters in these files do not fit this recording (%1 x %2 per eye).")
                            .arg(imageWidth)
                            .arg(imageHeight));
            return;
        }
        // Only a record that fits is emitted, and close() then ends the caller's exec.
        emit sendStereoParameters(parameters, lens);
        close();
        break;
    case 1: information("Cannot open intrinsics file."); break;
    case 2: information("Cannot open extrinsics file."); break;
    case 3:
        // The hint about the matrix sizes depends on the lens type that was chosen.
        if (lens == kav::tovi::LENS_TYPE_FISHEYE)
            information("Read intrinsics Error, please check the matrix size in intrinsics file. For FISHEYE Lens, M "
                        "should be 3x3, D should be 4x1.");
        else
            information("Read intrinsics Error, please check the matrix size in intrinsics file.For NORMAL Lens, M "
                        "should be 3x3, D should be 1xN.");
        break;
    case 4:
        information("Read extrinsics Error, please check the matrix size in extrinsics file. R should be 3x3, T "
                    "should be 3x1.");
        break;
    // Any other result shows no message and keeps the dialog open.
    default: break;
    }
}

void LoadYmlDialog::closeDialog() { close(); }
