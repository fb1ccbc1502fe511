// Constructed frames for the obstacle tests: a flat floor seen by a level
// camera (disparity B / h (r - cy) below row cy), boxes standing on it, and
// frames whose line points lie exactly on a line of slope 1, where every
// RANSAC sample gives the same line. XYZ comes from the host reprojection.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kav/depth_core_utils.h"
#include "kav/types.h"

namespace kav {
namespace tovi {
namespace test {

constexpr float kInf = std::numeric_limits<float>::infinity();

inline size_t idx(int x, int y, int w) { return static_cast<size_t>(y) * w + x; }

struct Frame {
    int width = 0, height = 0;
    std::vector<float> disparity;      // 0 invalid
    std::vector<float> xyz;            // 3 floats a pixel
    std::vector<unsigned char> left;   // channels bytes a pixel
    int channels = 4;
};

// A camera with fx = fy = f, principal point (cx, cy), baseline B (Tx = -B)
// in millimetres.
inline StereoParameters camera(float f, float cx, float cy, float B) {
    StereoParameters p{};
    p.left_fx = p.left_fy = p.right_fx = p.right_fy = f;
    p.left_cx = p.right_cx = cx;
    p.left_cy = p.right_cy = cy;
    p.tx = -B;
    p.unit = 1.0f;
    return p;
}

inline std::vector<float> matrixQ(const StereoParameters& p) {
    std::vector<float> Q(16, 0.0f);
    Q[0] = Q[5] = 1.0f;
    Q[3] = -p.left_cx;
    Q[7] = -p.left_cy;
    Q[11] = p.left_fx;
    Q[14] = p.unit / std::fabs(p.tx);
    return Q;
}

inline void reproject(Frame& f, const StereoParameters& p) {
    const std::vector<float> Q = matrixQ(p);
    f.xyz.assign(3 * static_cast<size_t>(f.width) * f.height, 0.0f);
    depth::DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(f.disparity.data(), f.xyz.data(), f.width, f.height,
                                                          Q.data(), 0.0f, 1e9f);
}

// A left image with a pattern of its own in every byte.
inline std::vector<unsigned char> patternImage(int w, int h, int channels) {
    std::vector<unsigned char> img(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>((i * 37 + i / 7) & 0xff);
    return img;
}

// Box standing on the floor: columns [x0, x1), front face at distance Z
// (mm), from the floor up to heightMm.
struct Box {
    int x0, x1;
    float Z, heightMm;
};

// Floor below row cy of a level camera at height h (mm): d = B (r - cy) / h;
// no disparity above the floor's first row. Boxes replace the floor where
// they stand with their front face's constant disparity f B / Z.
inline Frame floorFrame(int w, int h, const StereoParameters& p, float cameraHeight,
                        const std::vector<Box>& boxes = {}, int channels = 4) {
    Frame f;
    f.width = w;
    f.height = h;
    f.channels = channels;
    f.disparity.assign(static_cast<size_t>(w) * h, 0.0f);
    const float B = std::fabs(p.tx), cy = p.left_cy, fy = p.left_fy;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const float d = B * (static_cast<float>(r) - cy) / cameraHeight;
            f.disparity[idx(x, r, w)] = d >= 1.0f ? d : 0.0f;
        }
    for (const Box& b : boxes) {
        const float d = fy * B / b.Z;
        // Rows of the face: from the floor contact row up by the height.
        const float bottom = cy + fy * cameraHeight / b.Z;
        const float top = cy + fy * (cameraHeight - b.heightMm) / b.Z;
        for (int r = std::max(0, static_cast<int>(top)); r < h && r <= static_cast<int>(bottom); ++r)
            for (int x = std::max(0, b.x0); x < std::min(w, b.x1); ++x) f.disparity[idx(x, r, w)] = d;
    }
    reproject(f, p);
    f.left = patternImage(w, h, channels);
    return f;
}

// Level camera 600 mm above the floor (f 400, cy 240, B 120) and a box
// 300 mm high at 2 m in columns 260..379 of 640 x 480.
inline StereoParameters boxSceneCamera() { return camera(400.0f, 320.0f, 240.0f, 120.0f); }
inline Frame boxScene(int channels = 4) {
    return floorFrame(640, 480, boxSceneCamera(), 600.0f, {{260, 380, 2000.0f, 300.0f}}, channels);
}

// How far any ground line the fit may return on boxScene lies from the
// floor's (horizon row cy, slope 0.2, pitch 0, height 600 mm). The fit keeps
// the line through two drawn line points that holds the most points within
// 1.5 px (the first drawn on ties) and does not refit. The box takes floor
// pixels from rows 300..360, which moves the dominant rows of disparities 11,
// 12, 20 and 24 up to 4 rows off the others; across a floor rising 5 rows per
// disparity the inlier band is 1.5 sqrt(26) = 7.6 rows high, so 1972 of the
// 2070 ordered pairs of the 46 points hold all of them. Their lines reach
// horizons 233.3 to 246.75, slopes 0.1875 to 0.2105 and heights 570 to
// 640 mm; which one a run returns depends on the draw.
struct GroundLineSpread {
    float horizonRows, slope, pitch, heightMm;
};
inline constexpr GroundLineSpread kBoxSceneSpread{8.0f, 0.015f, 0.02f, 45.0f};

// Runs of k rows of one whole disparity below row c, d = 1 + (r - c - 1) / k
// (integer division), in columns [0, columns), 0 elsewhere. Every run looks
// the same to the v-disparity filter, so the line points lie exactly on the
// line of k rows per disparity and every RANSAC sample gives the same line.
inline Frame stairFrame(int w, int h, int c, int k, int columns, const StereoParameters& p, int channels = 4) {
    Frame f;
    f.width = w;
    f.height = h;
    f.channels = channels;
    f.disparity.assign(static_cast<size_t>(w) * h, 0.0f);
    for (int r = c + 1; r < h; ++r)
        for (int x = 0; x < columns && x < w; ++x) f.disparity[idx(x, r, w)] = static_cast<float>(1 + (r - c - 1) / k);
    reproject(f, p);
    f.left = patternImage(w, h, channels);
    return f;
}

}  // namespace test
}  // namespace tovi
}  // namespace kav
