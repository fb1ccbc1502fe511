// One eye's focal lengths and principal point from an OpenCV camera or
// projection matrix (double), as the calibration records store them.
#pragma once

#include <opencv2/core.hpp>

namespace kav {
namespace tovi {

inline void setCamera(const cv::Mat& K, float& fx, float& fy, float& cx, float& cy) {
    fx = static_cast<float>(K.at<double>(0, 0));
    fy = static_cast<float>(K.at<double>(1, 1));
    cx = static_cast<float>(K.at<double>(0, 2));
    cy = static_cast<float>(K.at<double>(1, 2));
}

}  // namespace tovi
}  // namespace kav
