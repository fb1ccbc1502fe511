// The camera maker's calibration library (libkav_precalibration64):
// rectification maps and reprojection coefficients from a stereo
// calibration, calibrations read from OpenCV files, and CPU image operations
// that are twins of GPU functions (their results equal the GPU's).
//
// Calibration conventions (StereoParameters):
// - Raw block: OpenCV's stereo calibration. Each eye's camera matrix from
//   fx, fy, cx, cy (no skew); rx, ry, rz the Rodrigues vector of the stereo
//   rotation R and tx, ty, tz the translation T, so that a point X of the left
//   camera is R X + T in the right one (millimetres; a right eye on the right
//   has tx < 0). NORMAL lenses: d1..d5 = k1, k2, p1, p2, k3; FISHEYE lenses:
//   d1..d4 = k1..k4 of OpenCV's fisheye model, d5 unused.
// - Rectified block: each eye's fx, fy, cx, cy of the rectified projection,
//   tx the signed baseline (millimetres), everything else 0, unit copied.
// - Q (16 floats, row-major 4 x 4): Q[0] = Q[5] = 1, Q[3] = -cx, Q[7] = -cy,
//   Q[11] = fx of the rectified left eye, Q[14] = unit / |tx|, all else 0.
//   A disparity d lies at Z = Q[11] / (d Q[14]).
#pragma once

#include <string>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

class KAV_EXPORT PreCalibration {
public:
    PreCalibration() = delete;

    // Rectifies the raw calibration for eye images of width x height:
    // rectified parameters, the four maps (caller's buffers of width x height
    // floats: per rectified pixel the absolute source column (X) and row (Y)
    // in that eye's raw image, in the order left X, left Y, right X, right Y)
    // and Q (16 floats) of the rectified block. Both eyes are rectified to the
    // same size with zero disparity at infinity and only valid pixels in view.
    // Returns 0. Returns -1 without writing anything when a pointer is null or
    // a size is not positive. Returns -1 with identity maps, a rectified block
    // of each eye's raw fx, fy, cx, cy (non-finite ones 0) and nothing else
    // but the unit, and its (invalid) Q when the calibration cannot be
    // rectified: a non-finite value, fx or fy not positive, |tx| <= |ty|, a
    // lens type other than NORMAL or FISHEYE, or a failed rectification.
    // Returns -1 also when only Q is invalid (unit not positive and finite).
    static int preCalibrationFromStereoParameter(StereoParameters* rectified, float* leftX, float* leftY,
                                                 float* rightX, float* rightY, float* Q, int width, int height,
                                                 StereoParameters raw, LENS_TYPE lens);

    // Q of a rectified block (see above), the unit divisor honoured. Returns
    // 0; -1 and Q[0] = Q[5] = Q[11] = 1, all else 0 (every disparity then lies
    // at infinity) when fx, |tx|, unit or unit / |tx| is not finite and
    // positive; -1 without writing when Q is null.
    static int getReprojectImageTo3DCoefficients(float* Q, StereoParameters p);

    // The 2 x 3 matrix (row-major) that turns an image by angle (radians)
    // about (cx, cy), scales it and shifts it: the matrix of
    // CudaFunctions::getAffineTransformCoefficients, bit for bit. Does nothing
    // when coeffs is null.
    static void getAffineTransformCoefficients(double* coeffs, double cx, double cy, double angle, double scale,
                                               double shiftX, double shiftY);

    // Warps the source into the destination (host images) by the 2 x 3
    // matrix coeffs, which maps source to destination, by the rules of the
    // GPU warps of the same names. Mode 1 interpolates bilinearly, any other
    // mode takes the nearest pixel. Destination pixels whose source position
    // falls off the source keep their value. Returns 0, or -1 without
    // writing when a pointer is null, a size is not positive or the matrix is
    // singular or not finite.
    static int warpAffine_8uc4(const unsigned char* src, unsigned char* dst, const double* coeffs, int srcWidth,
                               int srcHeight, int dstWidth, int dstHeight, int mode);
    static int warpAffine_32fc1(const float* src, float* dst, const double* coeffs, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight, int mode);
    static int warpAffine_32fc3(const float* src, float* dst, const double* coeffs, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight, int mode);

    // Constant-alpha OVER composition of a (alpha alphaA) over b (alpha
    // alphaB), all four bytes of each pixel: the GPU's alphaCompC_8uc4.
    // Returns 0, or -1 without writing when a pointer is null or a size is
    // not positive.
    static int alphaCompC_8uc4(const unsigned char* a, const unsigned char* b, unsigned char* dst, int width,
                               int height, unsigned char alphaA, unsigned char alphaB);

    // Resample a one-channel host image of srcWidth x srcHeight into the whole
    // dstWidth x dstHeight destination, by the rules of the GPU resize
    // (CudaFunctions::resize_8uc1 / resize_32fc1), so the results are equal
    // to the GPU's. Pixel centres are aligned. Mode 1 interpolates bilinearly
    // (edges replicated; bytes rounded to nearest); any other mode takes the
    // source pixel under the destination pixel's centre. Returns 0, or -1
    // without writing anything when a pointer is null or a size is not
    // positive.
    static int resize_8uc1(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight, int dstWidth,
                           int dstHeight, int flag);
    static int resize_32fc1(const float* src, float* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                            int flag);

    // Reads a raw calibration from OpenCV file-storage files (YAML or XML):
    // the intrinsics file holds the camera matrices M1, M2 (3 x 3) and the
    // distortion D1, D2 (NORMAL: 1 x N with N 4, 5, 8, 12 or 14 and every
    // coefficient after the fifth 0; FISHEYE: 4 x 1), the extrinsics file
    // the rotation R (3 x 3) and the translation T (3 x 1). One file may hold
    // both. Returns 0 and fills every field of out but unit; 1 when the
    // intrinsics file cannot be opened or parsed, 2 the same for the
    // extrinsics file, 3 when a matrix of the intrinsics is missing, of the
    // wrong shape or not finite, 4 the same for R (also when it is not a
    // rotation) or T; -1 for a null out or another lens type. out is left
    // untouched on failure.
    static int readStereoParameterFromOpenCVFile(StereoParameters* out, std::string intrinsicsPath,
                                                 std::string extrinsicsPath, LENS_TYPE lens);
};

}  // namespace tovi
}  // namespace kav
