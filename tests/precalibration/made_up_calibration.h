// A made-up stereo calibration of the raw block's conventions: focal length
// about 0.8 of the width, centres near the middle, a 60 mm baseline with the
// right eye on the right (tx < 0), a rotation of a few tenths of a degree
// and mild distortion of the lens model's size.
#pragma once

#include "kav/types.h"

namespace test_calibration {

inline kav::tovi::StereoParameters madeUpCalibration(int width, int height, kav::tovi::LENS_TYPE lens, float unit) {
    kav::tovi::StereoParameters p{};
    p.left_fx = 0.80f * width;
    p.left_fy = 0.801f * width;
    p.left_cx = 0.5f * width + 3.25f;
    p.left_cy = 0.5f * height - 2.5f;
    p.right_fx = 0.803f * width;
    p.right_fy = 0.802f * width;
    p.right_cx = 0.5f * width - 4.75f;
    p.right_cy = 0.5f * height + 1.5f;
    if (lens == kav::tovi::LENS_TYPE_FISHEYE) {
        p.left_d1 = 0.05f, p.left_d2 = -0.01f, p.left_d3 = 0.004f, p.left_d4 = -0.001f;
        p.right_d1 = 0.045f, p.right_d2 = -0.012f, p.right_d3 = 0.003f, p.right_d4 = -0.0008f;
    } else {
        p.left_d1 = -0.08f, p.left_d2 = 0.05f, p.left_d3 = 0.0004f, p.left_d4 = -0.0003f, p.left_d5 = -0.01f;
        p.right_d1 = -0.075f, p.right_d2 = 0.045f, p.right_d3 = -0.0002f, p.right_d4 = 0.0005f, p.right_d5 = -0.008f;
    }
    p.tx = -60.0f;
    p.ty = 0.35f;
    p.tz = -0.4f;
    p.rx = 0.004f;  // radians: about 0.2 degrees
    p.ry = -0.006f;
    p.rz = 0.003f;
    p.unit = unit;
    return p;
}

}  // namespace test_calibration
