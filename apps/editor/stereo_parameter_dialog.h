// Read-only view of a recording's eye size, lens type and stereo parameters.
#pragma once

#include <QDialog>

#include "kav/types.h"

namespace Ui {
class StereoParameterDialog;
}

class StereoParameterDialog : public QDialog {
    Q_OBJECT

public:
    explicit StereoParameterDialog(QWidget* parent = nullptr);
    ~StereoParameterDialog() override;

    void setStereoParameters(int width, int height, kav::tovi::LENS_TYPE lens, kav::tovi::StereoParameters parameters);

private:
    Ui::StereoParameterDialog* ui;
};
