// Test helper: a stereo calibration of the chessboard pairs that Debian's
// opencv-doc ships (examples/data/stereo_calib.xml: 13 pairs of 640 x 480
// grey images, 9 x 6 inner corners, 25 mm squares), computed with OpenCV and
// written as intrinsics.yml (M1, D1, M2, D2) and extrinsics.yml (R, T, R1,
// R2, P1, P2, Q), lengths in millimetres, as OpenCV's stereo calibration
// sample writes them.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace test_calibration {

// Where opencv-doc puts the images.
constexpr const char* kOpenCvDataDir = KAV_OPENCV_DATA_DIR;

struct SampleCalibration {
    cv::Size imageSize;
    cv::Size boardSize;     // inner corners
    double squareSize = 0;  // millimetres
    std::vector<std::string> leftFiles, rightFiles;  // every listed pair, full paths
    std::vector<bool> used;                           // pair's board found in both raw images
    std::vector<std::vector<cv::Point2f>> leftCorners, rightCorners;  // of the used pairs
    cv::Mat M1, D1, M2, D2, R, T, R1, R2, P1, P2, Q;                  // double
    double rms = 0;                                                   // of the stereo calibration
    std::string intrinsicsPath, extrinsicsPath;
};

// Calibrates the sample and writes the two files into directory (which
// must exist). False with a message in *error when the data cannot be read
// or too few boards are found.
bool writeSampleCalibrationFiles(const std::string& dataDir, const std::string& directory, SampleCalibration* out,
                                 std::string* error);

// The chessboard's inner corners in a grey image, refined to sub-pixel
// positions as the calibration finds them; empty when the board is not found.
std::vector<cv::Point2f> findBoardCorners(const cv::Mat& grey, cv::Size boardSize);

}  // namespace test_calibration
