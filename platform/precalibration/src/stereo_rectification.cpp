// Rectification maps, rectified parameters and Q from a raw stereo
// calibration, with OpenCV's stereo rectification underneath.
#include <cmath>
#include <cstddef>
#include <exception>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera_matrix.h"
#include "kav/pre_calibration.h"

namespace kav {
namespace tovi {

namespace {

// The 24 calibration values (all but the unit).
bool allFinite(const StereoParameters& p) {
    // Reads 24 consecutive floats starting at left_fx, so it depends on those calibration fields
    // being declared together, in order, right after it.
    const float* v = &p.left_fx;
    for (int i = 0; i < 24; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool rectifiable(const StereoParameters& p, LENS_TYPE lens) {
    // Only the two known lens models, finite values and positive focal lengths are accepted, and
    // the baseline must be mostly horizontal: tx = -0.12 with ty = 0.003 passes, while tx = 0.01
    // with ty = 0.05 falls back to identity maps.
    return (lens == LENS_TYPE_NORMAL || lens == LENS_TYPE_FISHEYE) && allFinite(p) && p.left_fx > 0.0f &&
           p.left_fy > 0.0f && p.right_fx > 0.0f && p.right_fy > 0.0f && std::fabs(p.tx) > std::fabs(p.ty);
}

cv::Matx33d cameraMatrix(float fx, float fy, float cx, float cy) { return cv::Matx33d(fx, 0, cx, 0, fy, cy, 0, 0, 1); }

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The block of a calibration that cannot be rectified: each eye's own
// camera matrix, nothing else but the unit.
StereoParameters unrectifiedBlock(const StereoParameters& raw) {
    // Value-initialised, so the rotation, translation and distortion fields stay 0; with tx 0 the
    // Q built from this block is the degenerate one.
    StereoParameters r{};
    r.left_fx = finiteOrZero(raw.left_fx);
    r.left_fy = finiteOrZero(raw.left_fy);
    r.left_cx = finiteOrZero(raw.left_cx);
    r.left_cy = finiteOrZero(raw.left_cy);
    r.right_fx = finiteOrZero(raw.right_fx);
    r.right_fy = finiteOrZero(raw.right_fy);
    r.right_cx = finiteOrZero(raw.right_cx);
    r.right_cy = finiteOrZero(raw.right_cy);
    r.unit = raw.unit;
    return r;
}

void identityMaps(float* mapX, float* mapY, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The index is computed in size_t so that large images do not overflow int.
            const size_t i = static_cast<size_t>(y) * width + x;
            mapX[i] = static_cast<float>(x);
            mapY[i] = static_cast<float>(y);
        }
}

// OpenCV's rectification of a rectifiable calibration into the caller's
// maps; false when OpenCV gives no usable projection.
bool rectify(const StereoParameters& raw, LENS_TYPE lens, int width, int height, float* leftX, float* leftY,
             float* rightX, float* rightY, StereoParameters* out) {
    const cv::Matx33d K1 = cameraMatrix(raw.left_fx, raw.left_fy, raw.left_cx, raw.left_cy);
    const cv::Matx33d K2 = cameraMatrix(raw.right_fx, raw.right_fy, raw.right_cx, raw.right_cy);
    const cv::Vec3d rvec(raw.rx, raw.ry, raw.rz), T(raw.tx, raw.ty, raw.tz);
    cv::Matx33d R;
    // Turns the axis-angle rotation vector into the 3x3 rotation from the left to the right
    // camera.
    cv::Rodrigues(rvec, R);
    const cv::Size size(width, height);
    cv::Mat R1, R2, P1, P2, Qcv;
    cv::Mat D1, D2;
    if (lens == LENS_TYPE_NORMAL) {
        D1 = (cv::Mat_<double>(1, 5) << raw.left_d1, raw.left_d2, raw.left_d3, raw.left_d4, raw.left_d5);
        D2 = (cv::Mat_<double>(1, 5) << raw.right_d1, raw.right_d2, raw.right_d3, raw.right_d4, raw.right_d5);
        // CALIB_ZERO_DISPARITY gives both eyes the same principal point. Alpha 0 keeps only valid
        // pixels, and the new size equals the input size.
        cv::stereoRectify(K1, D1, K2, D2, size, R, T, R1, R2, P1, P2, Qcv, cv::CALIB_ZERO_DISPARITY, 0.0, size);
    } else {
        D1 = (cv::Mat_<double>(4, 1) << raw.left_d1, raw.left_d2, raw.left_d3, raw.left_d4);
        D2 = (cv::Mat_<double>(4, 1) << raw.right_d1, raw.right_d2, raw.right_d3, raw.right_d4);
        // The fisheye model takes four coefficients as a column. Balance 0 and fov scale 1 match
        // the pinhole branch's cropping.
        cv::fisheye::stereoRectify(K1, D1, K2, D2, size, R, T, R1, R2, P1, P2, Qcv, cv::CALIB_ZERO_DISPARITY, size,
                                   0.0, 1.0);
    }
    // A degenerate calibration can give empty or non-finite projections; these are rejected before
    // any element is read.
    if (P1.rows != 3 || P1.cols != 4 || P2.rows != 3 || P2.cols != 4 || !cv::checkRange(P1) || !cv::checkRange(P2))
        return false;
    // Converting to CV_64F means at<double> is valid whatever depth OpenCV returned.
    P1.convertTo(P1, CV_64F);
    P2.convertTo(P2, CV_64F);
    // Written as !(v > 0) so that NaN is also rejected.
    if (!(P1.at<double>(0, 0) > 0.0) || !(P2.at<double>(0, 0) > 0.0) || !(P1.at<double>(1, 1) > 0.0) ||
        !(P2.at<double>(1, 1) > 0.0))
        return false;

    // The maps go straight into the caller's buffers (create keeps a Mat of
    // the right size and type).
    cv::Mat lx(height, width, CV_32FC1, leftX), ly(height, width, CV_32FC1, leftY);
    cv::Mat rx(height, width, CV_32FC1, rightX), ry(height, width, CV_32FC1, rightY);
    if (lens == LENS_TYPE_NORMAL) {
        cv::initUndistortRectifyMap(K1, D1, R1, P1, size, CV_32FC1, lx, ly);
        cv::initUndistortRectifyMap(K2, D2, R2, P2, size, CV_32FC1, rx, ry);
    } else {
        cv::fisheye::initUndistortRectifyMap(K1, D1, R1, P1, size, CV_32FC1, lx, ly);
        cv::fisheye::initUndistortRectifyMap(K2, D2, R2, P2, size, CV_32FC1, rx, ry);
    }
    // If OpenCV reallocated any map, the result is not in the caller's buffer, so the step is
    // treated as a failure.
    if (lx.data != reinterpret_cast<uchar*>(leftX) || ly.data != reinterpret_cast<uchar*>(leftY) ||
        rx.data != reinterpret_cast<uchar*>(rightX) || ry.data != reinterpret_cast<uchar*>(rightY))
        return false;

    StereoParameters r{};
    setCamera(P1, r.left_fx, r.left_fy, r.left_cx, r.left_cy);
    setCamera(P2, r.right_fx, r.right_fy, r.right_cx, r.right_cy);
    // P2(0,3) holds the focal length times the baseline. For example, -84 / 700 gives tx = -0.12
    // in the raw translation's unit; the sign is kept.
    r.tx = static_cast<float>(P2.at<double>(0, 3) / P2.at<double>(0, 0));
    r.unit = raw.unit;
    *out = r;
    return true;
}

}  // namespace

int PreCalibration::getReprojectImageTo3DCoefficients(float* Q, StereoParameters p) {
    if (Q == nullptr) return -1;
    // Q is a row-major 4x4 matrix; it starts as identity rows for x and y with everything else 0.
    for (int i = 0; i < 16; ++i) Q[i] = 0.0f;
    Q[0] = Q[5] = 1.0f;
    const auto finitePositive = [](float v) { return std::isfinite(v) && v > 0.0f; };
    // Computed before the checks; a tx of 0 gives inf or NaN here, which finitePositive(scale)
    // then rejects.
    const float scale = p.unit / std::fabs(p.tx);
    if (!finitePositive(p.left_fx) || !finitePositive(std::fabs(p.tx)) || !finitePositive(p.unit) ||
        !finitePositive(scale)) {
        // Every disparity reprojects to +infinity: nothing is measured.
        Q[11] = 1.0f;
        return -1;
    }
    Q[3] = -p.left_cx;
    Q[7] = -p.left_cy;
    Q[11] = p.left_fx;
    // With unit 1, fx 700 and |tx| 0.12, the scale is 8.333, and disparity 35 gives depth 700 /
    // (35 × 8.333) = 2.4.
    Q[14] = scale;
    return 0;
}

int PreCalibration::preCalibrationFromStereoParameter(StereoParameters* rectified, float* leftX, float* leftY,
                                                      float* rightX, float* rightY, float* Q, int width, int height,
                                                      StereoParameters raw, LENS_TYPE lens) {
    if (rectified == nullptr || leftX == nullptr || leftY == nullptr || rightX == nullptr || rightY == nullptr ||
        Q == nullptr || width <= 0 || height <= 0)
        return -1;
    StereoParameters block{};
    bool ok = false;
    // OpenCV exceptions are caught so the caller always receives filled maps and parameters.
    if (rectifiable(raw, lens)) {
        try {
            ok = rectify(raw, lens, width, height, leftX, leftY, rightX, rightY, &block);
        } catch (const cv::Exception&) {
            ok = false;
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        // Identity maps overwrite anything rectify wrote before it failed. This fallback block has
        // tx 0, so Q is degenerate and the call returns -1.
        block = unrectifiedBlock(raw);
        identityMaps(leftX, leftY, width, height);
        identityMaps(rightX, rightY, width, height);
    }
    *rectified = block;
    const int q = getReprojectImageTo3DCoefficients(Q, block);
    // Returns 0 only when rectification succeeded and Q is measurable; even on -1, every output
    // has been written.
    return ok && q == 0 ? 0 : -1;
}

}  // namespace tovi
}  // namespace kav
