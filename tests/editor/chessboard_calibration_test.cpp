// Developer mode on a real calibration: opencv-doc's chessboard pairs
// calibrated with OpenCV (the calibration stand-in's shared test helper),
// loaded through the YAML dialog into a transcoded recording of the same
// pairs, which the camera stand-in then rectifies so that the board's
// corners meet on the same rows.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "kav/pre_calibration.h"
#include "kav/raw_camera.h"
#include "main_window.h"
#include "precalibration/opencv_sample_calibration.h"
#include "window_test_support.h"
#include "yaml_fixture.h"

using namespace editortest;

namespace {

// |y_left - y_right| of the board's corners in every frame of a recording.
std::vector<double> rowDifferences(const std::string& recording, bool rectify, cv::Size board) {
    // The list stays empty when the recording does not open or no frame shows the board in both
    // eyes; the test asserts it is not empty before taking quantiles.
    std::vector<double> rows;
    kav::tovi::RawCamera camera;
    if (camera.open(recording.c_str()) != 0) return rows;
    // grab(rectify) is called until it returns nonzero; the flag chooses whether the camera
    // applies the recording's stereo parameters before the frame is retrieved.
    while (camera.grab(rectify) == 0) {
        const kav::Mat<unsigned char> frame = camera.retrieveImage(kav::tovi::SIDE_BOTH);
        // Wraps the side-by-side buffer without copying, as one channel, matching the one-channel
        // grey recording written by the test.
        const cv::Mat pair(frame.height, frame.width, CV_8UC1, frame.data);
        // The pair is split at half its width; for 640 x 480 per eye the frame is 1280 wide and
        // each eye starts at x 0 or 640.
        const int eye = frame.width / 2;
        // clone() gives each eye its own continuous image instead of a view into the pair.
        const auto left = test_calibration::findBoardCorners(pair(cv::Rect(0, 0, eye, frame.height)).clone(), board);
        const auto right = test_calibration::findBoardCorners(pair(cv::Rect(eye, 0, eye, frame.height)).clone(), board);
        // Corners are paired by index, so a frame counts only when both eyes found the same number
        // of corners; any other frame is skipped.
        if (left.empty() || left.size() != right.size()) continue;
        // Only the vertical gap is kept, because rectified eyes differ by horizontal disparity
        // alone.
        for (size_t i = 0; i < left.size(); ++i) rows.push_back(std::abs(double(left[i].y) - double(right[i].y)));
    }
    return rows;
}

// Takes the vector by value so sorting leaves the caller's copy alone, and picks index floor(q *
// (n - 1)): for n = 11, q 0.5 gives index 5 and q 0.95 gives 9.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

TEST(ChessboardCalibrationTest, LoadedParametersRectifyTheRecording) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    test_calibration::SampleCalibration cal;
    std::string error;
    // Calibrates the sample pairs and writes the YAML files into the folder, filling cal with
    // their paths, the image files, the used flags, the board and image sizes.
    ASSERT_TRUE(test_calibration::writeSampleCalibrationFiles(test_calibration::kOpenCvDataDir, folder, &cal, &error))
        << error;

    // The pairs as a grey recording, 640 x 480 per eye.
    const std::string recording = folder + "/board.kav";
    {
        unsigned char hw[3] = {3, 0, 0};
        kav::tovi::KavWriter writer(1024, kav::tovi::PRODUCT_NAME_VISTREL_Q1, hw, 7);
        // One channel, side by side, with the fixture's calibration stored, so any rectification
        // seen later must come from the parameters loaded through the dialog.
        ASSERT_EQ(0, writer.init(recording.c_str(), cal.imageSize.width, cal.imageSize.height, 1,
                                 kav::tovi::SIDE_BOTH, 30.0f, kav::tovi::LENS_TYPE_NORMAL, fixtureCalibration(),
                                 kav::COMPRESS_ALGORITHM_ZSTD, -1));
        int index = 0;
        for (size_t i = 0; i < cal.leftFiles.size(); ++i) {
            // Only pairs the calibration used are recorded, so frame indices count those pairs
            // alone.
            if (!cal.used[i]) continue;
            cv::Mat pair;
            cv::hconcat(cv::imread(cal.leftFiles[i], cv::IMREAD_GRAYSCALE),
                        cv::imread(cal.rightFiles[i], cv::IMREAD_GRAYSCALE), pair);
            ASSERT_TRUE(pair.isContinuous());
            ASSERT_EQ(0, writer.record(pair.data, index, float(index) / 30.0f, 1.0f));
            ++index;
        }
        ASSERT_EQ(0, writer.end());
    }

    // The expected values come from the same reader the dialog uses, with unit preset to 1, so the
    // stored copy can be compared byte for byte.
    kav::tovi::StereoParameters expected{};
    expected.unit = 1.0f;
    ASSERT_EQ(0, kav::tovi::PreCalibration::readStereoParameterFromOpenCVFile(
                     &expected, cal.intrinsicsPath, cal.extrinsicsPath, kav::tovi::LENS_TYPE_NORMAL));

    MainWindow window;
    window.show();
    // Developer mode is set up before a recording is chosen.
    window.setupDevMode();
    {
        ModalScript open({ModalScript::file(QString::fromStdString(recording))});
        window.slot_camera_changed(0);
        ASSERT_TRUE(open.done());
    }
    // Output lands in the Pictures folder, so it is emptied first so that exactly one .kav appears
    // there.
    const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).first();
    QDir(pictures).removeRecursively();
    QDir().mkpath(pictures);
    // Two Yes answers, then the YAML dialog filled with both paths and lens index 0, which is
    // NORMAL.
    ModalScript script({ModalScript::box(QMessageBox::Yes), ModalScript::box(QMessageBox::Yes),
                        loadYaml(cal.intrinsicsPath, cal.extrinsicsPath, 0)});
    window.slot_save_video();
    QPushButton* transcode = child<QPushButton>(&window, "btnSaveVideo");
    // The transcode button is enabled again once the job has ended.
    ASSERT_TRUE(waitFor([&] { return script.done() && transcode->isEnabled(); }));
    const QStringList outputs = QDir(pictures).entryList({"*.kav"}, QDir::Files);
    ASSERT_EQ(1, outputs.size());
    const std::string out = (pictures + "/" + outputs.first()).toStdString();

    // The 24 values bit for bit, with the chosen lens type.
    kav::tovi::KavReader reader;
    ASSERT_EQ(0, reader.init(out.c_str()));
    EXPECT_EQ(kav::tovi::LENS_TYPE_NORMAL, reader.getLensType());
    const kav::tovi::StereoParameters stored = reader.getStereoParameters();
    // Only the first 24 floats of the parameters are compared.
    EXPECT_EQ(0, std::memcmp(&expected, &stored, 24 * sizeof(float)));
    reader.end();

    // Rectified with them, the corners meet on the same rows; raw they do not.
    const std::vector<double> raw = rowDifferences(out, false, cal.boardSize);
    const std::vector<double> rectified = rowDifferences(out, true, cal.boardSize);
    ASSERT_FALSE(raw.empty());
    ASSERT_FALSE(rectified.empty());
    // Raw corners differ by more than 5 px at the median; rectified ones by at most 0.15 px at the
    // median and 0.5 px at the 95th percentile.
    EXPECT_GT(quantile(raw, 0.5), 5.0);
    EXPECT_LE(quantile(rectified, 0.5), 0.15);
    EXPECT_LE(quantile(rectified, 0.95), 0.5);
    std::printf("row differences: raw median %.2f px; rectified median %.3f px, 95th percentile %.3f px\n",
                quantile(raw, 0.5), quantile(rectified, 0.5), quantile(rectified, 0.95));
}

}  // namespace
