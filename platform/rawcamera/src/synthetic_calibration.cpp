// The synthetic pair's calibration and the viewing ray of every raw pixel.
#include <cmath>

#include "synthetic_state.h"

namespace kav {
namespace tovi {

StereoParameters syntheticCalibration(int width, int height, LENS_TYPE lens) {
    // At 1280 x 800. The eyes differ slightly in fx, cx, cy (raw rows
    // disagree by several pixels) and are turned by a few tenths of a
    // degree; the right eye sits 60 mm to the right.
    StereoParameters p{};
    const bool fisheye = lens == LENS_TYPE_FISHEYE;
    const float f = fisheye ? 0.45f * 1280.0f : 0.8f * 1280.0f;
    p.left_fx = f;
    p.left_fy = f + 0.8f;
    p.left_cx = 641.3f;
    p.left_cy = 397.6f;
    p.right_fx = f + 3.1f;
    p.right_fy = f + 3.6f;
    p.right_cx = 636.2f;
    p.right_cy = 403.9f;
    if (fisheye) {
        // Equidistant model, k1..k4.
        p.left_d1 = 0.021f, p.left_d2 = -0.0062f, p.left_d3 = 0.0011f, p.left_d4 = -0.0002f;
        p.right_d1 = 0.018f, p.right_d2 = -0.0055f, p.right_d3 = 0.0009f, p.right_d4 = -0.0001f;
    } else {
        // k1, k2, p1, p2, k3
        p.left_d1 = -0.060f, p.left_d2 = 0.012f, p.left_d3 = 0.0004f, p.left_d4 = -0.0003f;
        p.right_d1 = -0.056f, p.right_d2 = 0.010f, p.right_d3 = -0.0002f, p.right_d4 = 0.0005f;
    }
    p.tx = -60.0f;
    p.ty = 0.42f;
    p.tz = -0.35f;
    p.rx = 0.0052f;   // about 0.3 degrees
    p.ry = -0.0061f;  // about 0.35 degrees
    p.rz = 0.0044f;   // about 0.25 degrees
    p.unit = 1.0f;

    if (height == 720) {  // HD720: 40 rows cut at the top and the bottom
        p.left_cy -= 40.0f;
        p.right_cy -= 40.0f;
    } else if (width == 640) {  // SD400: both axes halved
        float* const focal[4] = {&p.left_fx, &p.left_fy, &p.right_fx, &p.right_fy};
        for (float* v : focal) *v *= 0.5f;
        float* const centre[4] = {&p.left_cx, &p.left_cy, &p.right_cx, &p.right_cy};
        for (float* v : centre) *v = (*v + 0.5f) * 0.5f - 0.5f;
    }
    return p;
}

std::vector<float> pixelRays(const StereoParameters& p, LENS_TYPE lens, int width, int height, bool right) {
    const double fx = right ? p.right_fx : p.left_fx, fy = right ? p.right_fy : p.left_fy;
    const double cx = right ? p.right_cx : p.left_cx, cy = right ? p.right_cy : p.left_cy;
    const float* d = right ? &p.right_d1 : &p.left_d1;
    std::vector<float> rays(size_t(width) * size_t(height) * 3);
#pragma omp parallel for schedule(static)
    for (int v = 0; v < height; ++v) {
        for (int u = 0; u < width; ++u) {
            const double xd = (u - cx) / fx, yd = (v - cy) / fy;
            double ray[3];
            if (lens == LENS_TYPE_FISHEYE) {
                // theta_d = theta (1 + k1 theta^2 + ... + k4 theta^8), solved by Newton.
                const double thetaD = std::sqrt(xd * xd + yd * yd);
                double theta = thetaD;
                for (int i = 0; i < 30; ++i) {
                    const double t2 = theta * theta;
                    const double poly = 1 + t2 * (d[0] + t2 * (d[1] + t2 * (d[2] + t2 * d[3])));
                    const double deriv = 1 + t2 * (3 * d[0] + t2 * (5 * d[1] + t2 * (7 * d[2] + t2 * 9 * d[3])));
                    theta -= (theta * poly - thetaD) / deriv;
                }
                const double s = thetaD > 1e-12 ? std::sin(theta) / thetaD : 1.0;
                ray[0] = xd * s;
                ray[1] = yd * s;
                ray[2] = std::cos(theta);
            } else {
                // OpenCV's iterative undistortion of the Brown model.
                const double k1 = d[0], k2 = d[1], p1 = d[2], p2 = d[3], k3 = d[4];
                double x = xd, y = yd;
                for (int i = 0; i < 40; ++i) {
                    const double r2 = x * x + y * y;
                    const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
                    const double dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
                    const double dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
                    x = (xd - dx) / radial;
                    y = (yd - dy) / radial;
                }
                const double n = std::sqrt(x * x + y * y + 1);
                ray[0] = x / n;
                ray[1] = y / n;
                ray[2] = 1 / n;
            }
            float* out = &rays[(size_t(v) * size_t(width) + size_t(u)) * 3];
            for (int k = 0; k < 3; ++k) out[k] = float(ray[k]);
        }
    }
    return rays;
}

}  // namespace tovi
}  // namespace kav
