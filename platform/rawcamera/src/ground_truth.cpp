// Ground truth of the rectified left image, from the scene and an
// independent rectifying rotation (OpenCV's stereo rectification of the raw
// block), never from the camera's maps.
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "kav/raw_camera_testing.h"
#include "synthetic_camera.h"
#include "synthetic_state.h"

namespace kav {
namespace tovi {

namespace {

// The rotation that turns the left eye's axes into the rectified ones.
Mat3 leftRectifyingRotation(const StereoParameters& p, LENS_TYPE lens, int width, int height) {
    const cv::Matx33d m1(p.left_fx, 0, p.left_cx, 0, p.left_fy, p.left_cy, 0, 0, 1);
    const cv::Matx33d m2(p.right_fx, 0, p.right_cx, 0, p.right_fy, p.right_cy, 0, 0, 1);
    cv::Mat r;
    cv::Rodrigues(cv::Vec3d(p.rx, p.ry, p.rz), r);
    const cv::Vec3d t(p.tx, p.ty, p.tz);
    cv::Mat r1, r2, p1, p2, q;
    if (lens == LENS_TYPE_FISHEYE) {
        const cv::Vec4d d1(p.left_d1, p.left_d2, p.left_d3, p.left_d4), d2(p.right_d1, p.right_d2, p.right_d3, p.right_d4);
        cv::fisheye::stereoRectify(m1, d1, m2, d2, cv::Size(width, height), r, t, r1, r2, p1, p2, q,
                                   cv::CALIB_ZERO_DISPARITY);
    } else {
        const cv::Vec<double, 5> d1(p.left_d1, p.left_d2, p.left_d3, p.left_d4, p.left_d5);
        const cv::Vec<double, 5> d2(p.right_d1, p.right_d2, p.right_d3, p.right_d4, p.right_d5);
        cv::stereoRectify(m1, d1, m2, d2, cv::Size(width, height), r, t, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY);
    }
    Mat3 out{};
    for (int i = 0; i < 9; ++i) out.m[i] = r1.at<double>(i / 3, i % 3);
    return out;
}

// Pixel of a point (right camera axes) in the right eye's raw image.
bool projectRight(const StereoParameters& p, LENS_TYPE lens, const Vec3& x, double* u, double* v) {
    if (x.z <= 0) return false;
    const double a = x.x / x.z, b = x.y / x.z;
    double xd, yd;
    if (lens == LENS_TYPE_FISHEYE) {
        const double r = std::sqrt(a * a + b * b);
        const double theta = std::atan(r);
        const double t2 = theta * theta;
        const double thetaD = theta * (1 + t2 * (p.right_d1 + t2 * (p.right_d2 + t2 * (p.right_d3 + t2 * p.right_d4))));
        const double s = r > 1e-12 ? thetaD / r : 1.0;
        xd = a * s;
        yd = b * s;
    } else {
        const double r2 = a * a + b * b;
        const double radial = 1 + r2 * (p.right_d1 + r2 * (p.right_d2 + r2 * p.right_d5));
        xd = a * radial + 2 * p.right_d3 * a * b + p.right_d4 * (r2 + 2 * a * a);
        yd = b * radial + p.right_d3 * (r2 + 2 * b * b) + 2 * p.right_d4 * a * b;
    }
    *u = p.right_fx * xd + p.right_cx;
    *v = p.right_fy * yd + p.right_cy;
    return true;
}

}  // namespace

bool SyntheticCamera::groundTruth(GroundTruth* truth, const StereoParameters& rectified) const {
    const SyntheticState& st = *s;
    const int w = st.size.width, h = st.size.height;
    if (truth == nullptr || w <= 0 || st.lastFrame < 0 || !(rectified.left_fx > 0) || rectified.tx == 0) return false;
    const Mat3 rect = leftRectifyingRotation(st.raw, st.settings.lens, w, h);
    const Mat3 attitude = st.attitudeAt(st.lastFrameTime);
    const Mat3 toWorld = attitude * rect.transposed();
    const Mat3 stereo = rodrigues(st.raw.rx, st.raw.ry, st.raw.rz);
    const Vec3 t{st.raw.tx, st.raw.ty, st.raw.tz};
    const Vec3 rightCentreWorld = attitude * st.rightCentre;
    const double fx = rectified.left_fx, fy = rectified.left_fy, cx = rectified.left_cx, cy = rectified.left_cy;
    const double baseline = std::fabs(double(rectified.tx));

    truth->width = w;
    truth->height = h;
    const size_t n = size_t(w) * size_t(h);
    truth->distance.assign(n, 0.0f);
    truth->depth.assign(n, 0.0f);
    truth->disparity.assign(n, NAN);
    truth->surface.assign(n, 0);
#pragma omp parallel for schedule(static)
    for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) {
            const size_t i = size_t(v) * size_t(w) + size_t(u);
            // The rectified ray with unit depth: the hit's t is its depth.
            const Vec3 rayRect{(u - cx) / fx, (v - cy) / fy, 1.0};
            const Vec3 d = toWorld * rayRect;
            const float o[3] = {0, 0, 0};
            const float df[3] = {float(d.x), float(d.y), float(d.z)};
            const SceneHit hit = st.scene.cast(o, df);
            const double depth = hit.t;
            const double disparity = fx * baseline / depth;
            truth->depth[i] = float(depth);
            truth->distance[i] = float(depth * rayRect.norm());
            truth->surface[i] = int8_t(SyntheticScene::surfaceOf(hit.face));
            // Seen by the right eye: inside its rectified and raw images and
            // not hidden from its centre.
            if (u - disparity < 0) continue;
            const Vec3 point = d * depth;
            const Vec3 towards = point - rightCentreWorld;
            const float ro[3] = {float(rightCentreWorld.x), float(rightCentreWorld.y), float(rightCentreWorld.z)};
            const float rd[3] = {float(towards.x), float(towards.y), float(towards.z)};
            if (st.scene.cast(ro, rd).t < 0.999f) continue;
            const Vec3 inRight = stereo * (attitude.transposed() * point) + t;
            double ru = 0, rv = 0;
            if (!projectRight(st.raw, st.settings.lens, inRight, &ru, &rv) || ru < 0 || rv < 0 || ru > w - 1 ||
                rv > h - 1)
                continue;
            truth->disparity[i] = float(disparity);
        }
    }
    return true;
}

}  // namespace tovi
}  // namespace kav
