// Developer mode: reads replacement stereo parameters from OpenCV YAML files
// (intrinsics M1, M2, D1, D2; extrinsics R, T) for the next transcode.
#pragma once

#include <QDialog>
#include <QMetaType>

#include "kav/types.h"

// The record and lens type travel in signals.
Q_DECLARE_METATYPE(kav::tovi::StereoParameters)
Q_DECLARE_METATYPE(kav::tovi::LENS_TYPE)

namespace Ui {
class LoadYmlDialog;
}

class LoadYmlDialog : public QDialog {
    Q_OBJECT

public:
    explicit LoadYmlDialog(QWidget* parent = nullptr);
    ~LoadYmlDialog() override;

    // Eye size of the recording the parameters are for; a record whose focal
    // lengths or principal points do not fit it is refused.
    void setImageSize(int width, int height);

    // Whether a record fits an eye image of that size: every value finite,
    // fx and fy above 0, both principal points inside the image.
    static bool fitsImage(const kav::tovi::StereoParameters& parameters, int width, int height);

public slots:
    void browseInFile();
    void browseExFile();
    void saveParams();
    void closeDialog();

signals:
    void sendStereoParameters(kav::tovi::StereoParameters parameters, kav::tovi::LENS_TYPE lens);

private:
    Ui::LoadYmlDialog* ui;
    int imageWidth = 0;
    int imageHeight = 0;
};
