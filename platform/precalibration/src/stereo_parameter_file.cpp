// Raw stereo calibrations from OpenCV file-storage files (the intrinsics
// M1, D1, M2, D2 and the extrinsics R, T that OpenCV's stereo calibration
// writes). Every matrix node's declared shape is checked before its data is
// read, so a short file cannot make OpenCV allocate what it declares.
#include <cfloat>
#include <cmath>
#include <exception>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera_matrix.h"
#include "kav/pre_calibration.h"

namespace kav {
namespace tovi {

namespace {

// Opens path for reading; false when it cannot be opened or parsed.
bool openStorage(cv::FileStorage& fs, const std::string& path) {
    try {
        return fs.open(path, cv::FileStorage::READ) && fs.isOpened();
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// A one-channel matrix node of exactly rows x cols with as many data
// values, read as double; empty when anything differs or a value is not a
// finite float.
cv::Mat readMatrix(const cv::FileNode& node, int rows, int cols) {
    if (node.empty() || !node.isMap()) return cv::Mat();
    const cv::FileNode r = node["rows"], c = node["cols"], dt = node["dt"], data = node["data"];
    if (!r.isInt() || !c.isInt() || !dt.isString() || data.empty() || !data.isSeq()) return cv::Mat();
    if (static_cast<int>(r) != rows || static_cast<int>(c) != cols) return cv::Mat();
    // One channel: the element type is a single letter ("d", "f", "i", ...).
    if (static_cast<std::string>(dt).size() != 1) return cv::Mat();
    if (data.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) return cv::Mat();
    cv::Mat m;
    node >> m;
    if (m.rows != rows || m.cols != cols || m.channels() != 1) return cv::Mat();
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const double v = d.at<double>(i, j);
            if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return cv::Mat();
        }
    return d;
}

// OpenCV's distortion vector lengths for the normal lens model.
bool normalLength(int n) { return n == 4 || n == 5 || n == 8 || n == 12 || n == 14; }

// The distortion of one eye for the lens model: NORMAL 1 x N whose
// coefficients after the fifth are 0 (k1, k2, p1, p2, k3 and no rational or
// prism terms), FISHEYE 4 x 1. Five values, missing ones 0; false when the
// node does not fit.
bool readDistortion(const cv::FileNode& node, LENS_TYPE lens, double out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = 0.0;
    cv::Mat d;
    if (lens == LENS_TYPE_FISHEYE) {
        d = readMatrix(node, 4, 1);
    } else if (node.isMap() && node["cols"].isInt() && normalLength(static_cast<int>(node["cols"]))) {
        d = readMatrix(node, 1, static_cast<int>(node["cols"]));
    }
    if (d.empty()) return false;
    const int n = static_cast<int>(d.total());
    for (int i = 0; i < n; ++i) {
        const double v = d.at<double>(static_cast<int>(i / d.cols), i % d.cols);
        if (i < 5)
            out[i] = v;
        else if (v != 0.0)
            return false;
    }
    return true;
}

bool isRotation(const cv::Mat& R) {
    const cv::Mat e = R.t() * R - cv::Mat::eye(3, 3, CV_64F);
    return cv::norm(e, cv::NORM_INF) <= 1e-3 && cv::determinant(R) > 0.0;
}

// Each eye's camera matrix and distortion; false when a node is missing,
// does not fit or cannot be read.
bool readIntrinsics(const cv::FileStorage& fs, LENS_TYPE lens, cv::Mat* M1, cv::Mat* M2, double D1[5],
                    double D2[5]) {
    try {
        *M1 = readMatrix(fs["M1"], 3, 3);
        *M2 = readMatrix(fs["M2"], 3, 3);
        return !M1->empty() && !M2->empty() && readDistortion(fs["D1"], lens, D1) && readDistortion(fs["D2"], lens, D2);
    } catch (const std::exception&) {  // cv::Exception included
        return false;
    }
}

// The rotation R (a proper rotation) as a Rodrigues vector and T.
bool readExtrinsics(const cv::FileStorage& fs, cv::Vec3d* rvec, cv::Mat* T) {
    try {
        const cv::Mat R = readMatrix(fs["R"], 3, 3);
        *T = readMatrix(fs["T"], 3, 1);
        if (R.empty() || T->empty() || !isRotation(R)) return false;
        cv::Rodrigues(R, *rvec);
        return std::isfinite((*rvec)[0]) && std::isfinite((*rvec)[1]) && std::isfinite((*rvec)[2]);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int PreCalibration::readStereoParameterFromOpenCVFile(StereoParameters* out, std::string intrinsicsPath,
                                                      std::string extrinsicsPath, LENS_TYPE lens) {
    if (out == nullptr || (lens != LENS_TYPE_NORMAL && lens != LENS_TYPE_FISHEYE)) return -1;
    cv::FileStorage intrinsics, extrinsics;
    if (!openStorage(intrinsics, intrinsicsPath)) return 1;
    if (!openStorage(extrinsics, extrinsicsPath)) return 2;
    cv::Mat M1, M2, T;
    double D1[5], D2[5];
    cv::Vec3d rvec;
    if (!readIntrinsics(intrinsics, lens, &M1, &M2, D1, D2)) return 3;
    if (!readExtrinsics(extrinsics, &rvec, &T)) return 4;

    StereoParameters p = *out;  // the unit stays the caller's
    setCamera(M1, p.left_fx, p.left_fy, p.left_cx, p.left_cy);
    setCamera(M2, p.right_fx, p.right_fy, p.right_cx, p.right_cy);
    float* left = &p.left_d1;
    float* right = &p.right_d1;
    for (int i = 0; i < 5; ++i) {
        left[i] = static_cast<float>(D1[i]);
        right[i] = static_cast<float>(D2[i]);
    }
    p.tx = static_cast<float>(T.at<double>(0, 0));
    p.ty = static_cast<float>(T.at<double>(1, 0));
    p.tz = static_cast<float>(T.at<double>(2, 0));
    p.rx = static_cast<float>(rvec[0]);
    p.ry = static_cast<float>(rvec[1]);
    p.rz = static_cast<float>(rvec[2]);
    *out = p;
    return 0;
}

}  // namespace tovi
}  // namespace kav
