// OpenCV YAML calibration files for the developer-mode tests, and the step
// that fills and confirms the YAML dialog.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <string>

#include <opencv2/core.hpp>

#include "load_yml_dialog.h"
#include "window_test_support.h"

namespace editortest {

// Intrinsics (M1, D1, M2, D2) and extrinsics (R, T) in OpenCV's file storage.
struct YamlSpec {
    double cx = 318.25;       // left principal point x
    int distortionRows = 4;   // D as rows x 1 (4 x 1 for FISHEYE)
    int distortionCols = 1;
    int rotationSize = 3;
};

inline void writeYaml(const std::string& intrinsics, const std::string& extrinsics, const YamlSpec& s) {
    cv::FileStorage in(intrinsics, cv::FileStorage::WRITE);
    const cv::Mat m1 = (cv::Mat_<double>(3, 3) << 402.5, 0, s.cx, 0, 401.75, 198.5, 0, 0, 1);
    const cv::Mat m2 = (cv::Mat_<double>(3, 3) << 403.25, 0, 321.5, 0, 402.0, 201.25, 0, 0, 1);
    cv::Mat d1(s.distortionRows, s.distortionCols, CV_64F), d2(s.distortionRows, s.distortionCols, CV_64F);
    for (int i = 0; i < int(d1.total()); ++i) {
        d1.at<double>(i) = 0.0125 * (i + 1);
        d2.at<double>(i) = -0.0075 * (i + 1);
    }
    in << "M1" << m1 << "D1" << d1 << "M2" << m2 << "D2" << d2;
    cv::FileStorage ex(extrinsics, cv::FileStorage::WRITE);
    const double c = std::cos(0.004), sn = std::sin(0.004);
    const cv::Mat r3 = (cv::Mat_<double>(3, 3) << c, -sn, 0, sn, c, 0, 0, 0, 1);
    ex << "R" << (s.rotationSize == 3 ? r3 : cv::Mat(r3(cv::Rect(0, 0, 2, 2))));
    ex << "T" << (cv::Mat_<double>(3, 1) << -60.25, 0.5, -0.75);
}

// Fills and confirms the YAML dialog.
inline Answer loadYaml(const std::string& intrinsics, const std::string& extrinsics, int lens) {
    return [=](QWidget* w) {
        auto* d = qobject_cast<LoadYmlDialog*>(w);
        ASSERT_NE(nullptr, d) << w->metaObject()->className();
        child<QLineEdit>(d, "editinfile")->setText(QString::fromStdString(intrinsics));
        child<QLineEdit>(d, "editexfile")->setText(QString::fromStdString(extrinsics));
        child<QComboBox>(d, "combLenstype")->setCurrentIndex(lens);
        child<QPushButton>(d, "btn_ok")->click();
    };
}

}  // namespace editortest
