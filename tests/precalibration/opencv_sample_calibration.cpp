/*
 * Calibrates the listed chessboard pairs with OpenCV and writes the result as two YAML files.
 * Image names in the list alternate left, right. The board is found in both eyes of each pair, and
 * each camera is calibrated alone. A stereo calibration then keeps those intrinsics fixed, and
 * rectification derives R1, R2, P1, P2 and Q. Each step fills the same SampleCalibration, and the
 * files are written from it at the end.
 */
#include "precalibration/opencv_sample_calibration.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace test_calibration {

// Sub-pixel refinement searches a 23 x 23 window around each corner and stops after 30 iterations
// or a move under 0.01 px.
std::vector<cv::Point2f> findBoardCorners(const cv::Mat& grey, cv::Size boardSize) {
    std::vector<cv::Point2f> corners;
    if (!cv::findChessboardCorners(grey, boardSize, corners,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
        return {};
    cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
    return corners;
}

bool writeSampleCalibrationFiles(const std::string& dataDir, const std::string& directory, SampleCalibration* out,
                                 std::string* error) {
    SampleCalibration& c = *out;
    c.boardSize = cv::Size(9, 6);
    c.squareSize = 25.0;
    cv::FileStorage list(dataDir + "/stereo_calib.xml", cv::FileStorage::READ);
    const cv::FileNode names = list["imagelist"];
    // An odd count would leave a left image without its right.
    if (!list.isOpened() || !names.isSeq() || names.size() % 2 != 0) {
        *error = "cannot read " + dataDir + "/stereo_calib.xml";
        return false;
    }
    for (size_t i = 0; i < names.size(); i += 2) {
        c.leftFiles.push_back(dataDir + "/" + static_cast<std::string>(names[static_cast<int>(i)]));
        c.rightFiles.push_back(dataDir + "/" + static_cast<std::string>(names[static_cast<int>(i + 1)]));
    }
    std::vector<std::vector<cv::Point3f>> objectPoints;
    std::vector<cv::Point3f> board;
    // Corners are listed row by row with x varying fastest, the order the detector reports them
    // in. For 9 x 6 that is 54 points 25 mm apart at z = 0.
    for (int y = 0; y < c.boardSize.height; ++y)
        for (int x = 0; x < c.boardSize.width; ++x)
            board.emplace_back(static_cast<float>(x * c.squareSize), static_cast<float>(y * c.squareSize), 0.0f);
    for (size_t i = 0; i < c.leftFiles.size(); ++i) {
        const cv::Mat l = cv::imread(c.leftFiles[i], cv::IMREAD_GRAYSCALE);
        const cv::Mat r = cv::imread(c.rightFiles[i], cv::IMREAD_GRAYSCALE);
        if (l.empty() || r.empty()) {
            *error = "cannot read " + c.leftFiles[i] + " or " + c.rightFiles[i];
            return false;
        }
        // Each pair overwrites this, so the size used is that of the last left image read.
        c.imageSize = l.size();
        std::vector<cv::Point2f> cl = findBoardCorners(l, c.boardSize), cr = findBoardCorners(r, c.boardSize);
        const bool both = !cl.empty() && !cr.empty();
        // used has one entry per listed pair, while the corner lists hold only pairs found in both
        // eyes.
        c.used.push_back(both);
        if (!both) continue;
        c.leftCorners.push_back(cl);
        c.rightCorners.push_back(cr);
        objectPoints.push_back(board);
    }
    if (objectPoints.size() < 8) {
        *error = "too few boards found";
        return false;
    }
    std::vector<cv::Mat> rvecs, tvecs;
    // The per-eye poses are discarded, and these intrinsics become fixed inputs to the stereo
    // step.
    cv::calibrateCamera(objectPoints, c.leftCorners, c.imageSize, c.M1, c.D1, rvecs, tvecs);
    cv::calibrateCamera(objectPoints, c.rightCorners, c.imageSize, c.M2, c.D2, rvecs, tvecs);
    cv::Mat E, F;
    // The camera and distortion arguments are in-out: the files are written
    // from this one result.
    c.rms = cv::stereoCalibrate(objectPoints, c.leftCorners, c.rightCorners, c.M1, c.D1, c.M2, c.D2, c.imageSize, c.R,
                                c.T, E, F, cv::CALIB_FIX_INTRINSIC);
    // Zero-disparity rectification gives both eyes the same principal point. Alpha 0 keeps only
    // valid pixels at the original size.
    cv::stereoRectify(c.M1, c.D1, c.M2, c.D2, c.imageSize, c.R, c.T, c.R1, c.R2, c.P1, c.P2, c.Q,
                      cv::CALIB_ZERO_DISPARITY, 0.0, c.imageSize);
    c.intrinsicsPath = directory + "/intrinsics.yml";
    c.extrinsicsPath = directory + "/extrinsics.yml";
    cv::FileStorage in(c.intrinsicsPath, cv::FileStorage::WRITE);
    cv::FileStorage ex(c.extrinsicsPath, cv::FileStorage::WRITE);
    if (!in.isOpened() || !ex.isOpened()) {
        *error = "cannot write into " + directory;
        return false;
    }
    in << "M1" << c.M1 << "D1" << c.D1 << "M2" << c.M2 << "D2" << c.D2;
    ex << "R" << c.R << "T" << c.T << "R1" << c.R1 << "R2" << c.R2 << "P1" << c.P1 << "P2" << c.P2 << "Q" << c.Q;
    return true;
}

}  // namespace test_calibration
