// Real data no one here wrote: opencv-doc's 13 chessboard pairs calibrated
// with OpenCV, the files read back with our reader, maps and Q built by our
// rectification, and every pair rectified by the CPU view generator. The
// boards are found again in the rectified eyes on the same rows, and their
// corners reprojected with our Q lie a square's size apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kav/pre_calibration.h"
#include "kav/stereo_view_generator.h"
#include "kav_test/scoped_temp_dir.h"
#include "precalibration/opencv_sample_calibration.h"

namespace {

using kav::tovi::PreCalibration;
using kav::tovi::StereoParameters;
using kav::tovi::StereoViewGenerator;
using test_calibration::SampleCalibration;
namespace fs = std::filesystem;

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)];
}

// |y_left - y_right| of every corner of boards found in both images.
void rowDifferences(const std::vector<cv::Point2f>& l, const std::vector<cv::Point2f>& r, std::vector<double>* out) {
    for (size_t i = 0; i < l.size(); ++i) out->push_back(std::fabs(l[i].y - r[i].y));
}

// The two eyes side by side, as the camera delivers them.
cv::Mat sideBySide(const cv::Mat& l, const cv::Mat& r) {
    cv::Mat frame;
    cv::hconcat(l, r, frame);
    return frame;
}

struct Rectified {
    int found = 0;
    std::vector<double> dy;
    std::vector<double> spacing;  // reprojected distances of neighbouring corners
};

// Rectifies every listed pair through a generator of the given channels,
// finds the boards in its grey views and reprojects them with Q.
Rectified rectifyAll(const SampleCalibration& c, const std::vector<float>* maps, const float* q, int channels) {
    const int w = c.imageSize.width, h = c.imageSize.height;
    StereoViewGenerator g(w, h, channels);
    EXPECT_TRUE(g.init(maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data()));
    Rectified out;
    const int mode = channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
    for (size_t i = 0; i < c.leftFiles.size(); ++i) {
        cv::Mat frame = sideBySide(cv::imread(c.leftFiles[i], mode), cv::imread(c.rightFiles[i], mode));
        EXPECT_TRUE(g.execute(kav::Mat<unsigned char>{frame.data, 2 * w, h, channels, kav::MAT_TYPE_CPU}, true, false));
        const kav::Mat<unsigned char> lg = g.retrieveView(kav::tovi::VIEW_TYPE_LEFT_GRAY);
        const kav::Mat<unsigned char> rg = g.retrieveView(kav::tovi::VIEW_TYPE_RIGHT_GRAY);
        const std::vector<cv::Point2f> l = test_calibration::findBoardCorners(cv::Mat(h, w, CV_8UC1, lg.data), c.boardSize);
        const std::vector<cv::Point2f> r = test_calibration::findBoardCorners(cv::Mat(h, w, CV_8UC1, rg.data), c.boardSize);
        if (l.empty() || r.empty()) continue;
        ++out.found;
        rowDifferences(l, r, &out.dy);
        // Reprojection: k = 1 / (d Q[14]), X = (x + Q[3]) k, Y = (y + Q[7]) k, Z = Q[11] k.
        std::vector<cv::Point3d> p;
        for (size_t k = 0; k < l.size(); ++k) {
            const double d = l[k].x - r[k].x, s = 1.0 / (d * q[14]);
            p.emplace_back((l[k].x + q[3]) * s, (l[k].y + q[7]) * s, q[11] * s);
        }
        for (int y = 0; y < c.boardSize.height; ++y)
            for (int x = 0; x + 1 < c.boardSize.width; ++x)
                out.spacing.push_back(cv::norm(p[y * c.boardSize.width + x] - p[y * c.boardSize.width + x + 1]));
    }
    return out;
}

TEST(OpenCvSample, CalibratedFilesRectifyTheRealPairs) {
    const std::string data = test_calibration::kOpenCvDataDir;
    if (!fs::exists(data + "/stereo_calib.xml"))
        GTEST_SKIP() << "opencv-doc's stereo images are not installed (" << data << "); make test installs them";
    const kav_test::ScopedTempDir scratch("kav_opencv_sample");
    const std::string dir = scratch.path();
    SampleCalibration c;
    std::string error;
    ASSERT_TRUE(test_calibration::writeSampleCalibrationFiles(data, dir, &c, &error)) << error;
    EXPECT_EQ(c.leftFiles.size(), 13u);
    EXPECT_LT(c.rms, 0.6);

    // Our reader gives the calibration's values as floats.
    StereoParameters raw{};
    raw.unit = 1.0f;
    ASSERT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&raw, c.intrinsicsPath, c.extrinsicsPath,
                                                                 kav::tovi::LENS_TYPE_NORMAL),
              0);
    cv::Vec3d rvec;
    cv::Rodrigues(c.R, rvec);
    const float want[] = {float(c.M1.at<double>(0, 0)), float(c.M1.at<double>(1, 1)), float(c.M1.at<double>(0, 2)),
                          float(c.M1.at<double>(1, 2)), float(c.D1.at<double>(0)),    float(c.D1.at<double>(1)),
                          float(c.D1.at<double>(2)),    float(c.D1.at<double>(3)),    float(c.D1.at<double>(4)),
                          float(c.M2.at<double>(0, 0)), float(c.M2.at<double>(1, 1)), float(c.M2.at<double>(0, 2)),
                          float(c.M2.at<double>(1, 2)), float(c.D2.at<double>(0)),    float(c.D2.at<double>(1)),
                          float(c.D2.at<double>(2)),    float(c.D2.at<double>(3)),    float(c.D2.at<double>(4)),
                          float(c.T.at<double>(0)),     float(c.T.at<double>(1)),     float(c.T.at<double>(2)),
                          float(rvec[0]),               float(rvec[1]),               float(rvec[2]),
                          1.0f};
    const float* got = &raw.left_fx;
    for (int i = 0; i < 25; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;

    // Our maps and block are OpenCV's rectification of the double
    // calibration, to the float parameters' accuracy.
    const int w = c.imageSize.width, h = c.imageSize.height;
    std::vector<float> maps[4];
    for (auto& m : maps) m.resize(static_cast<size_t>(w) * h);
    StereoParameters rect;
    float q[16];
    ASSERT_EQ(PreCalibration::preCalibrationFromStereoParameter(&rect, maps[0].data(), maps[1].data(), maps[2].data(),
                                                                maps[3].data(), q, w, h, raw,
                                                                kav::tovi::LENS_TYPE_NORMAL),
              0);
    cv::Mat cvMaps[4];
    cv::initUndistortRectifyMap(c.M1, c.D1, c.R1, c.P1, c.imageSize, CV_32FC1, cvMaps[0], cvMaps[1]);
    cv::initUndistortRectifyMap(c.M2, c.D2, c.R2, c.P2, c.imageSize, CV_32FC1, cvMaps[2], cvMaps[3]);
    for (int m = 0; m < 4; ++m) {
        double worst = 0;
        for (int i = 0; i < w * h; ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(maps[m][i]) - cvMaps[m].at<float>(i)));
        EXPECT_LE(worst, 1e-3) << "map " << m;
    }
    const double block[] = {rect.left_fx, rect.left_fy, rect.left_cx, rect.left_cy,
                            rect.right_fx, rect.right_fy, rect.right_cx, rect.right_cy, rect.tx};
    const double opencv[] = {c.P1.at<double>(0, 0), c.P1.at<double>(1, 1), c.P1.at<double>(0, 2),
                             c.P1.at<double>(1, 2), c.P2.at<double>(0, 0), c.P2.at<double>(1, 1),
                             c.P2.at<double>(0, 2), c.P2.at<double>(1, 2),
                             c.P2.at<double>(0, 3) / c.P2.at<double>(0, 0)};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(block[i], opencv[i], 1e-5 * std::fabs(opencv[i]) + 1e-4) << i;

    // The raw pairs' boards are far from row-aligned.
    std::vector<double> rawDy;
    for (size_t k = 0; k < c.leftCorners.size(); ++k) rowDifferences(c.leftCorners[k], c.rightCorners[k], &rawDy);
    EXPECT_GT(quantile(rawDy, 0.5), 5.0);

    for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const Rectified r = rectifyAll(c, maps, q, channels);
        EXPECT_GE(r.found, 12);
        EXPECT_LE(quantile(r.dy, 0.5), 0.15);
        EXPECT_LE(quantile(r.dy, 0.95), 0.5);
        EXPECT_NEAR(quantile(r.spacing, 0.5), c.squareSize, 0.01 * c.squareSize);
        std::printf("%d channels: %d boards, |dy| median %.3f px, 95th percentile %.3f px (raw median %.2f px), "
                    "square median %.3f mm\n",
                    channels, r.found, quantile(r.dy, 0.5), quantile(r.dy, 0.95), quantile(rawDy, 0.5),
                    quantile(r.spacing, 0.5));
    }
    // With the unit 1000 the squares are 0.025 m.
    raw.unit = 1000.0f;
    ASSERT_EQ(PreCalibration::preCalibrationFromStereoParameter(&rect, maps[0].data(), maps[1].data(), maps[2].data(),
                                                                maps[3].data(), q, w, h, raw,
                                                                kav::tovi::LENS_TYPE_NORMAL),
              0);
    EXPECT_NEAR(quantile(rectifyAll(c, maps, q, 1).spacing, 0.5), 0.025, 0.00025);

    // opencv-doc's own intrinsics (no extrinsics file ships): 2 without
    // extrinsics, its values with the test's.
    const std::string docIntrinsics = data + "/intrinsics.yml";
    StereoParameters doc{};
    EXPECT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&doc, docIntrinsics, dir + "/none.yml",
                                                                kav::tovi::LENS_TYPE_NORMAL),
              2);
    ASSERT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&doc, docIntrinsics, c.extrinsicsPath,
                                                                kav::tovi::LENS_TYPE_NORMAL),
              0);
    EXPECT_EQ(doc.left_fx, 5.3480326845051309e+02f);
    EXPECT_EQ(doc.left_cx, 3.3568643204394891e+02f);
    EXPECT_EQ(doc.right_cy, 2.4205324573376600e+02f);
    EXPECT_EQ(doc.left_d1, 2.9589439552724328e-01f);
    EXPECT_EQ(doc.right_d2, -1.1214173641213163e-01f);
    EXPECT_EQ(doc.left_d3, 0.0f);
    EXPECT_EQ(doc.tx, raw.tx);
    fs::remove_all(dir);
}

}  // namespace
