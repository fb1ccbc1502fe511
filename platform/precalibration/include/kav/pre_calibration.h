// The camera maker's calibration library (libkav_precalibration64): CPU
// image operations that the depth engines and camera pipelines call.
#pragma once

namespace kav {
namespace tovi {

class PreCalibration {
public:
    PreCalibration() = delete;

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
};

}  // namespace tovi
}  // namespace kav
