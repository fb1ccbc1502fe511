// Calibrations read from OpenCV file-storage files: the values of good files
// (separate or combined, YAML or XML, float matrices, extra nodes, a UTF-8
// path), and the result code of every kind of wrong file, with the output
// untouched on failure and the caller's unit kept on success.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "kav/pre_calibration.h"
#include "kav_test/scoped_temp_dir.h"

namespace {

using kav::tovi::LENS_TYPE;
using kav::tovi::LENS_TYPE_FISHEYE;
using kav::tovi::LENS_TYPE_NORMAL;
using kav::tovi::PreCalibration;
using kav::tovi::StereoParameters;
namespace fs = std::filesystem;

// A matrix node in OpenCV's YAML form, declared rows x cols.
std::string node(const std::string& name, int rows, int cols, const std::vector<double>& values,
                 const std::string& dt = "d") {
    std::ostringstream s;
    // Seventeen significant digits let every double survive the text round trip unchanged, so the
    // reader's float fields can be compared exactly with static_cast<float> of the same constant.
    s.precision(17);
    // The declared rows and cols are written as given and are never checked against values.size(),
    // so a case can declare a shape its data does not fill, as in "M1 short data" and "M1 declared
    // huge".
    s << name << ": !!opencv-matrix\n   rows: " << rows << "\n   cols: " << cols << "\n   dt: " << dt
      << "\n   data: [ ";
    // Entries are comma separated with no comma before the first; an empty list writes "data: [
    // ]".
    for (size_t i = 0; i < values.size(); ++i) s << (i ? ", " : "") << values[i];
    s << " ]\n";
    return s.str();
}

// Camera matrices are row major: fx at index 0, cx at 2, fy at 4 and cy at 5, which are the
// indices expectGoodValues reads.
const std::vector<double> kM1 = {612.5, 0, 318.25, 0, 611.75, 242.5, 0, 0, 1};
const std::vector<double> kM2 = {615.0, 0, 322.5, 0, 614.25, 238.75, 0, 0, 1};
// Five coefficients for the NORMAL model; the fisheye pair below has four.
const std::vector<double> kD1 = {-0.125, 0.0625, 0.001, -0.002, 0.015625};
const std::vector<double> kD2 = {-0.1, 0.05, -0.0005, 0.0015, 0.01};
const std::vector<double> kFisheyeD1 = {0.05, -0.01, 0.004, -0.001};
const std::vector<double> kFisheyeD2 = {0.045, -0.012, 0.003, -0.0008};
// The x part of the translation is negative, so the right eye lies along negative x of the left
// camera.
const std::vector<double> kT = {-60.25, 0.375, -0.5};
// The files store the 3 x 3 matrix made from this rotation vector, and the reader must turn it
// back into rx, ry and rz within 1e-7 of these values.
const cv::Vec3d kRvec(0.004, -0.006, 0.003);

// cv::Rodrigues fills a 3 x 3 matrix, and its nine values in row-major order become the data of an
// "R" node.
std::vector<double> rotation(const cv::Vec3d& rvec) {
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    return std::vector<double>(R.val, R.val + 9);
}

// FileStorage expects this header and document start before the first node.
std::string yaml(const std::string& body) { return "%YAML:1.0\n---\n" + body; }

std::string goodIntrinsics() {
    return node("M1", 3, 3, kM1) + node("D1", 1, 5, kD1) + node("M2", 3, 3, kM2) + node("D2", 1, 5, kD2);
}
// T is declared 3 x 1, the one shape the tests accept for it; "T 1 x 3" must give code 4.
std::string goodExtrinsics() { return node("R", 3, 3, rotation(kRvec)) + node("T", 3, 1, kT); }

class CalibrationFiles : public testing::Test {
protected:
    // The file is written in binary mode, so no newline translation changes the bytes. The name is
    // taken as UTF-8 through u8path, and the full path is returned as a UTF-8 string.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir / fs::u8path(name);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any reader opens it.
        std::ofstream(p, std::ios::binary) << text;
        return p.u8string();
    }

    // scratch is declared before dir, and members are built in declaration order, so the temporary
    // directory exists before dir copies its path.
    kav_test::ScopedTempDir scratch{"kav_calibration_files"};
    const fs::path dir = scratch.path();
};

void expectGoodValues(const StereoParameters& p, const std::vector<double>& d1, const std::vector<double>& d2) {
    // Eleven float fields in the same order as the eleven expected values on the next line.
    const float got[] = {p.left_fx,  p.left_fy,  p.left_cx,  p.left_cy,  p.right_fx, p.right_fy, p.right_cx,
                         p.right_cy, p.tx,       p.ty,       p.tz};
    const double want[] = {kM1[0], kM1[4], kM1[2], kM1[5], kM2[0], kM2[4], kM2[2], kM2[5], kT[0], kT[1], kT[2]};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], static_cast<float>(want[i])) << i;
    // left_d1 through left_d5, and likewise the right ones, are read as five consecutive floats,
    // which relies on StereoParameters laying them out in that order.
    const float* left = &p.left_d1;
    const float* right = &p.right_d1;
    for (int i = 0; i < 5; ++i) {
        // Coefficients beyond those given must read as 0: a four-entry D1 leaves left_d5 at 0.
        EXPECT_EQ(left[i], i < static_cast<int>(d1.size()) ? static_cast<float>(d1[i]) : 0.0f) << "D1 " << i;
        EXPECT_EQ(right[i], i < static_cast<int>(d2.size()) ? static_cast<float>(d2[i]) : 0.0f) << "D2 " << i;
    }
    EXPECT_NEAR(p.rx, kRvec[0], 1e-7);
    EXPECT_NEAR(p.ry, kRvec[1], 1e-7);
    EXPECT_NEAR(p.rz, kRvec[2], 1e-7);
}

TEST_F(CalibrationFiles, GoodFilesGiveTheirValuesAndKeepTheUnit) {
    // p is zero initialised and unit is set beforehand; the reader must fill the calibration
    // fields and leave unit alone, for 1000 here and for 1 below.
    StereoParameters p{};
    p.unit = 1000.0f;
    const std::string in = write("intrinsics.yml", yaml(goodIntrinsics()));
    const std::string ex = write("extrinsics.yml", yaml(goodExtrinsics()));
    ASSERT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&p, in, ex, LENS_TYPE_NORMAL), 0);
    expectGoodValues(p, kD1, kD2);
    EXPECT_EQ(p.unit, 1000.0f);

    // One file with all six, passed twice, with the extra nodes of OpenCV's
    // stereo calibration sample, under a UTF-8 name with a space.
    StereoParameters q{};
    q.unit = 1.0f;
    const std::string both = write("calibración estéreo.yml",
                                   yaml(goodIntrinsics() + goodExtrinsics() + node("R1", 3, 3, rotation(kRvec)) +
                                        node("P1", 3, 4, std::vector<double>(12, 1.0)) +
                                        node("Q", 4, 4, std::vector<double>(16, 2.0))));
    // The same path is passed as both the intrinsics and the extrinsics file, and the extra nodes
    // R1, P1 and Q must be ignored.
    ASSERT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&q, both, both, LENS_TYPE_NORMAL), 0);
    expectGoodValues(q, kD1, kD2);
    EXPECT_EQ(q.unit, 1.0f);
}

TEST_F(CalibrationFiles, FilesWrittenByOpenCvInBothFormatsAndFloatMatrices) {
    // FileStorage picks YAML or XML from the extension, so each pass writes the same calibration
    // in the other format.
    for (const char* ext : {".yml", ".xml"}) {
        const std::string in = (dir / (std::string("in") + ext)).string();
        const std::string ex = (dir / (std::string("ex") + ext)).string();
        {
            cv::FileStorage f(in, cv::FileStorage::WRITE);
            // const_cast only because the cv::Mat constructor takes a non-const data pointer; the
            // Mat only wraps the vector for writing.
            f << "M1" << cv::Mat(3, 3, CV_64F, const_cast<double*>(kM1.data()));
            cv::Mat d1f;
            // D1 and M2 are stored as CV_32F, so the reader must accept float matrices as well as
            // double ones and give the same float values.
            cv::Mat(1, 5, CV_64F, const_cast<double*>(kD1.data())).convertTo(d1f, CV_32F);
            f << "D1" << d1f;
            cv::Mat m2f;
            cv::Mat(3, 3, CV_64F, const_cast<double*>(kM2.data())).convertTo(m2f, CV_32F);
            f << "M2" << m2f;
            f << "D2" << cv::Mat(1, 5, CV_64F, const_cast<double*>(kD2.data()));
            cv::FileStorage g(ex, cv::FileStorage::WRITE);
            std::vector<double> r = rotation(kRvec);
            g << "R" << cv::Mat(3, 3, CV_64F, r.data()) << "T" << cv::Mat(3, 1, CV_64F, const_cast<double*>(kT.data()));
        }
        StereoParameters p{};
        ASSERT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&p, in, ex, LENS_TYPE_NORMAL), 0) << ext;
        expectGoodValues(p, kD1, kD2);
    }
}

TEST_F(CalibrationFiles, DistortionLengthsOfEachLensModel) {
    const std::string ex = write("ex.yml", yaml(goodExtrinsics()));
    int files = 0;
    // Each call writes its own numbered intrinsics file with both camera matrices and the given D1
    // and D2 nodes; the one extrinsics file is shared.
    auto withD = [&](const std::string& d1, const std::string& d2) {
        return write("in" + std::to_string(++files) + ".yml", yaml(node("M1", 3, 3, kM1) + node("M2", 3, 3, kM2) + d1 + d2));
    };
    // kD1 padded with zeros to 8 entries and kD2 to 14, so that only the first five entries are
    // non-zero.
    std::vector<double> eight(kD1);
    eight.resize(8, 0.0);
    std::vector<double> fourteen(kD2);
    fourteen.resize(14, 0.0);
    // A non-zero entry at index 5 makes the 8-entry row one that five coefficients cannot hold, so
    // the reader must refuse it with code 3.
    std::vector<double> rational(eight);
    rational[5] = 0.02;  // k4 of the rational model
    struct Case {
        const char* what;
        std::string d1, d2;
        LENS_TYPE lens;
        int code;
        std::vector<double> want1, want2;
    };
    const std::vector<double> four(kD1.begin(), kD1.begin() + 4);
    // For NORMAL, rows of 4, 5, 8 or 14 are accepted as long as every entry past the fifth is 0,
    // and a 5 x 1 column or a row of 6 is refused. For FISHEYE only a 4 x 1 column is accepted.
    // Every refusal is code 3.
    const Case cases[] = {
        {"NORMAL 1 x 4", node("D1", 1, 4, four), node("D2", 1, 5, kD2), LENS_TYPE_NORMAL, 0, four, kD2},
        {"NORMAL 1 x 8 and 1 x 14, tails 0", node("D1", 1, 8, eight), node("D2", 1, 14, fourteen), LENS_TYPE_NORMAL,
         0, kD1, kD2},
        {"FISHEYE 4 x 1", node("D1", 4, 1, kFisheyeD1), node("D2", 4, 1, kFisheyeD2), LENS_TYPE_FISHEYE, 0,
         kFisheyeD1, kFisheyeD2},
        {"rational model", node("D1", 1, 8, rational), node("D2", 1, 5, kD2), LENS_TYPE_NORMAL, 3, {}, {}},
        {"NORMAL 5 x 1", node("D1", 5, 1, kD1), node("D2", 1, 5, kD2), LENS_TYPE_NORMAL, 3, {}, {}},
        {"NORMAL 1 x 6", node("D1", 1, 6, std::vector<double>(eight.begin(), eight.begin() + 6)), node("D2", 1, 5, kD2), LENS_TYPE_NORMAL, 3, {}, {}},
        {"FISHEYE 1 x 5", node("D1", 1, 5, kD1), node("D2", 4, 1, kFisheyeD2), LENS_TYPE_FISHEYE, 3, {}, {}},
        {"FISHEYE 1 x 4", node("D1", 4, 1, kFisheyeD1), node("D2", 1, 4, kFisheyeD2), LENS_TYPE_FISHEYE, 3, {}, {}},
    };
    for (const Case& c : cases) {
        StereoParameters p{};
        EXPECT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&p, withD(c.d1, c.d2), ex, c.lens), c.code)
            << c.what;
        // Values are only checked when the case is expected to succeed.
        if (c.code == 0) {
            SCOPED_TRACE(c.what);
            expectGoodValues(p, c.want1, c.want2);
        }
    }
}

TEST_F(CalibrationFiles, WrongFilesGiveTheirCodeAndLeaveTheOutputAlone) {
    const std::string goodIn = write("good_in.yml", yaml(goodIntrinsics()));
    const std::string goodEx = write("good_ex.yml", yaml(goodExtrinsics()));
    // This path is never created.
    const std::string missing = (dir / "missing.yml").string();
    // Bytes of a binary file saved under a .yml name, which the reader must refuse as it would a
    // file it cannot parse.
    std::string jpegBytes = "\xFF\xD8\xFF\xE0";
    jpegBytes += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
    for (int i = 0; i < 200; ++i) jpegBytes += static_cast<char>((i * 37) ^ 0xA5);
    const std::string jpeg = write("photo.yml", jpegBytes);
    // The bracket after rows is never closed, so the YAML cannot be parsed.
    const std::string malformed = write("malformed.yml", "%YAML:1.0\n---\nM1: !!opencv-matrix\n   rows: [3\n  : :\n");
    const std::string empty = write("empty.yml", "");
    // Every entry doubled, so the matrix is no longer orthonormal.
    std::vector<double> scaled = rotation(kRvec);
    for (double& v : scaled) v *= 2.0;
    std::vector<double> reflection = rotation(kRvec);
    for (int i = 0; i < 3; ++i) reflection[i] = -reflection[i];  // det -1
    std::vector<double> m1Nan(kM1);
    m1Nan[0] = std::nan("");
    // Declares 10^10 elements but carries two values; the reader must reject it with code 3 like
    // any other bad M1.
    const std::string huge = "M1: !!opencv-matrix\n   rows: 100000\n   cols: 100000\n   dt: d\n   data: [ 1., 2. ]\n";
    const std::string hugeR = "R: !!opencv-matrix\n   rows: 100000\n   cols: 100000\n   dt: d\n   data: [ 1. ]\n";

    int files = 0;  // every case its own file
    auto in = [&](const std::string& body) { return write("in" + std::to_string(++files) + ".yml", yaml(body)); };
    auto ex = [&](const std::string& body) { return write("ex" + std::to_string(++files) + ".yml", yaml(body)); };
    // The three other intrinsics nodes, all good, so only the M1 node varies between cases.
    const std::string rest = node("D1", 1, 5, kD1) + node("M2", 3, 3, kM2) + node("D2", 1, 5, kD2);
    struct Case {
        const char* what;
        std::string intrinsics, extrinsics;
        int code;
    };
    // Codes by cause: 1 when the intrinsics file cannot be opened or parsed, 2 the same for the
    // extrinsics file, 3 for bad intrinsics content, 4 for bad extrinsics content. "both missing"
    // gives 1, so the intrinsics file is opened first. "intrinsics wrong, extrinsics missing"
    // gives 2, so both files are opened before any content is checked.
    const Case cases[] = {
        {"intrinsics missing", missing, goodEx, 1},
        {"intrinsics path empty", "", goodEx, 1},
        {"intrinsics a directory", dir.string(), goodEx, 1},
        {"intrinsics empty file", empty, goodEx, 1},
        {"intrinsics malformed", malformed, goodEx, 1},
        {"intrinsics a JPEG", jpeg, goodEx, 1},
        {"both missing", missing, missing, 1},
        {"extrinsics missing", goodIn, missing, 2},
        {"extrinsics malformed", goodIn, malformed, 2},
        {"extrinsics a JPEG", goodIn, jpeg, 2},
        {"intrinsics wrong, extrinsics missing", in(node("M1", 3, 4, std::vector<double>(12, 1.0)) + rest), missing,
         2},
        {"M 3 x 4", in(node("M1", 3, 4, std::vector<double>(12, 1.0)) + rest), goodEx, 3},
        {"no M2", in(node("M1", 3, 3, kM1) + node("D1", 1, 5, kD1) + node("D2", 1, 5, kD2)), goodEx, 3},
        {"M1 not a matrix", in("M1: [ 1, 2, 3 ]\n" + rest), goodEx, 3},
        {"M1 NaN", in(node("M1", 3, 3, m1Nan) + rest), goodEx, 3},
        {"M1 short data", in(node("M1", 3, 3, std::vector<double>(8, 1.0)) + rest), goodEx, 3},
        {"M1 three channels", in(node("M1", 3, 3, std::vector<double>(27, 1.0), "\"3d\"") + rest), goodEx, 3},
        {"M1 declared huge", in(huge + rest), goodEx, 3},
        {"R 3 x 1", goodIn, ex(node("R", 3, 1, {0.01, 0.02, 0.03}) + node("T", 3, 1, kT)), 4},
        {"T 1 x 3", goodIn, ex(node("R", 3, 3, rotation(kRvec)) + node("T", 1, 3, kT)), 4},
        {"no T", goodIn, ex(node("R", 3, 3, rotation(kRvec))), 4},
        {"R not a rotation", goodIn, ex(node("R", 3, 3, scaled) + node("T", 3, 1, kT)), 4},
        {"R a reflection", goodIn, ex(node("R", 3, 3, reflection) + node("T", 3, 1, kT)), 4},
        {"R declared huge", goodIn, ex(hugeR + node("T", 3, 1, kT)), 4},
    };
    for (const Case& c : cases) {
        StereoParameters p;
        // Every byte, padding included, is set to 0x5a, so the memcmp below shows any write to the
        // output on failure.
        std::memset(&p, 0x5a, sizeof(p));
        const StereoParameters before = p;
        EXPECT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&p, c.intrinsics, c.extrinsics, LENS_TYPE_NORMAL),
                  c.code)
            << c.what;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0) << c.what;
    }
    // A null output gives -1.
    EXPECT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(nullptr, goodIn, goodEx, LENS_TYPE_NORMAL), -1);
    StereoParameters p{};
    // LENS_TYPE_KEEP is not a lens model the reader accepts, and it gives -1 even though both
    // files are good.
    EXPECT_EQ(PreCalibration::readStereoParameterFromOpenCVFile(&p, goodIn, goodEx, kav::tovi::LENS_TYPE_KEEP), -1);
}

}  // namespace
