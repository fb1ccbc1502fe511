// Static helpers on raw, tightly packed host arrays: sums and averages,
// normalisation, channels, window copies, point-cloud packing, CRC-32,
// string splitting and directory listing.
//
// Image arguments are row-major and tightly packed; no function checks
// pointers, sizes or windows against each other. A height or count of 0
// returns at once.
#pragma once

#include "kav/export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kav {

class KAV_EXPORT Utils {
public:
    Utils() = delete;

    // Sums wrap modulo 2^32; averages are single precision.
    static uint32_t sum_8u(const unsigned char* data, uint32_t n);
    static uint32_t sum_parallel_8u(const unsigned char* data, uint32_t n);
    static float average_8u(const unsigned char* data, uint32_t n);
    static float average_parallel_8u(const unsigned char* data, uint32_t n);
    // Every step-th byte below n. A step of 0 visits nothing.
    static uint32_t sum_step_8u(const unsigned char* data, uint32_t n, uint32_t step);
    // Mean of the bytes that sum_step_8u visits (NaN when it visits none).
    static float average_step_8u(const unsigned char* data, uint32_t n, uint32_t step);

    // Linear map of [minValue, maxValue] onto [minOut, maxOut]; values below
    // or above the range give minOut or maxOut, NaN passes through (0 in the
    // 8-bit version, which truncates toward zero like the device). An empty
    // input range maps its value to 0, an empty output range everything to
    // minOut, as the GPU normalisation does.
    static void normalize_32fc1_8uc1(const float* src, unsigned char* dst, int32_t width, int32_t height,
                                     float minValue, float maxValue, unsigned char minOut, unsigned char maxOut);
    static void normalize_32fc1(const float* src, float* dst, int32_t width, int32_t height, float minValue,
                                float maxValue, float minOut, float maxOut);

    static void getChannel_32f(const float* src, float* dst, int32_t width, int32_t height, int32_t channels,
                               int32_t channel);
    static void addChannel_32f(const float* src, float* dst, int32_t width, int32_t height, int32_t srcChannels,
                               int32_t dstChannels, float value);
    // Copies the finite values of src, in order; returns how many.
    static int32_t remove_infinity_32f(const float* src, float* dst, int32_t n);
    static void multiple_self_32fc1(float* data, float factor, int32_t width, int32_t height);

    // Copy the width x height window at (x, y) of a srcWidth-wide image.
    static void getPart_8uc1(const unsigned char* src, unsigned char* dst, int32_t srcWidth, int32_t srcHeight,
                             int32_t x, int32_t y, int32_t width, int32_t height);
    static void getPart_8uc3(const unsigned char* src, unsigned char* dst, int32_t srcWidth, int32_t srcHeight,
                             int32_t x, int32_t y, int32_t width, int32_t height);
    static void getPart_8uc4(const unsigned char* src, unsigned char* dst, int32_t srcWidth, int32_t srcHeight,
                             int32_t x, int32_t y, int32_t width, int32_t height);
    static void getPart_32fc1(const float* src, float* dst, int32_t srcWidth, int32_t srcHeight, int32_t x,
                              int32_t y, int32_t width, int32_t height);
    static void getPart_32fc3(const float* src, float* dst, int32_t srcWidth, int32_t srcHeight, int32_t x,
                              int32_t y, int32_t width, int32_t height);
    static void getPart_32fc4(const float* src, float* dst, int32_t srcWidth, int32_t srcHeight, int32_t x,
                              int32_t y, int32_t width, int32_t height);

    // Point packing: X, Y, Z and a fourth float whose bytes hold the colour in
    // the order the last four letters of the name spell (alpha byte 0). A
    // point whose Z is not finite gets +infinity as its fourth float.
    static void addChannel_xyz_gray_xyzbgra(const float* xyz, const unsigned char* color, float* dst,
                                            int32_t width, int32_t height);
    static void addChannel_xyz_gray_xyzabgr(const float* xyz, const unsigned char* color, float* dst,
                                            int32_t width, int32_t height);
    static void addChannel_xyz_bgr_xyzbgra(const float* xyz, const unsigned char* color, float* dst,
                                           int32_t width, int32_t height);
    static void addChannel_xyz_bgra_xyzbgra(const float* xyz, const unsigned char* color, float* dst,
                                            int32_t width, int32_t height);
    static void addChannel_xyz_bgr_xyzrgba(const float* xyz, const unsigned char* color, float* dst,
                                           int32_t width, int32_t height);
    static void addChannel_xyz_bgra_xyzrgba(const float* xyz, const unsigned char* color, float* dst,
                                            int32_t width, int32_t height);
    static void addChannel_xyz_bgr_xyzabgr(const float* xyz, const unsigned char* color, float* dst,
                                           int32_t width, int32_t height);
    static void addChannel_xyz_bgra_xyzabgr(const float* xyz, const unsigned char* color, float* dst,
                                            int32_t width, int32_t height);
    static void addChannel_xyz_bgr_xyzargb(const float* xyz, const unsigned char* color, float* dst,
                                           int32_t width, int32_t height);
    static void addChannel_xyz_bgra_xyzargb(const float* xyz, const unsigned char* color, float* dst,
                                            int32_t width, int32_t height);

    // Point unpacking; the colour bytes are taken as they are, marker or not.
    static void getChannel_xyzabgr_xyz_rgb(const float* src, float* xyz, unsigned char* color, int32_t width,
                                           int32_t height);
    static void getChannel_xyzbgra_xyz_rgba(const float* src, float* xyz, unsigned char* color, int32_t width,
                                            int32_t height);

    // CRC-32 (ISO-HDLC: reflected 0xEDB88320, initial and final complement).
    static uint32_t crc32(const unsigned char* data, uint32_t length);
    // The non-empty pieces of text between delimiters, in order.
    static std::vector<std::string> split(const std::string& text, char delimiter);
    // Sorted names of the regular files in directory whose name ends in
    // "." + extension (a regular expression; every file when empty), plus
    // every symbolic link.
    static std::vector<std::string> get_file_names(std::string directory, std::string extension);
};

}  // namespace kav
