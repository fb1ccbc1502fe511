/*
 * Fills the read-only parameter dialog from the values it is given. The width, height and lens
 * name are set as text. Every float goes through showValue with three decimals, and nothing is
 * read back from the edits.
 */
#include "stereo_parameter_dialog.h"

#include <QLineEdit>

#include "ui_stereo_parameter_dialog.h"

namespace {

// The float is widened to double and fixed to three decimals, so 1234.56789 shows as "1234.568"
// and 0.5 as "0.500".
void showValue(QLineEdit* edit, float value) { edit->setText(QString::number(double(value), 'f', 3)); }

QString lensName(kav::tovi::LENS_TYPE lens) {
    switch (lens) {
    case kav::tovi::LENS_TYPE_NORMAL: return "NORMAL";
    case kav::tovi::LENS_TYPE_FISHEYE: return "FISHEYE";
    // Any other lens type shows as an empty field.
    default: return QString();
    }
}

}  // namespace

// The dialog owns ui and deletes it in its destructor.
StereoParameterDialog::StereoParameterDialog(QWidget* parent) : QDialog(parent), ui(new Ui::StereoParameterDialog) {
    ui->setupUi(this);
}

StereoParameterDialog::~StereoParameterDialog() { delete ui; }

void StereoParameterDialog::setStereoParameters(int width, int height, kav::tovi::LENS_TYPE lens,
                                                kav::tovi::StereoParameters p) {
    ui->editwidth->setText(QString::number(width));
    ui->editheight->setText(QString::number(height));
    ui->editlenstype->setText(lensName(lens));
    showValue(ui->editleftfx, p.left_fx);
    showValue(ui->editleftfy, p.left_fy);
    showValue(ui->editleftcx, p.left_cx);
    showValue(ui->editleftcy, p.left_cy);
    showValue(ui->editleftd1, p.left_d1);
    showValue(ui->editleftd2, p.left_d2);
    showValue(ui->editleftd3, p.left_d3);
    showValue(ui->editleftd4, p.left_d4);
    showValue(ui->editleftd5, p.left_d5);
    showValue(ui->editrightfx, p.right_fx);
    showValue(ui->editrightfy, p.right_fy);
    showValue(ui->editrightcx, p.right_cx);
    showValue(ui->editrightcy, p.right_cy);
    showValue(ui->editrightd1, p.right_d1);
    showValue(ui->editrightd2, p.right_d2);
    showValue(ui->editrightd3, p.right_d3);
    showValue(ui->editrightd4, p.right_d4);
    showValue(ui->editrightd5, p.right_d5);
    showValue(ui->editrx, p.rx);
    showValue(ui->editry, p.ry);
    showValue(ui->editrz, p.rz);
    showValue(ui->edittx, p.tx);
    showValue(ui->editty, p.ty);
    showValue(ui->edittz, p.tz);
}
