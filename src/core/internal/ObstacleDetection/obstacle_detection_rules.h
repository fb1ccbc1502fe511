// The host side of the obstacle analysis, written once for the GPU obstacle
// detector and the CPU one, so both take the same decisions from the same
// numbers: the ground line from the filtered v-disparity (dominant row per
// disparity, line points, RANSAC fit and refit), the values derived from the
// line, the ground-share rule, the column band, the grouping of columns into
// objects, the top-view size rule, the defaults and the messages.
// Header-only, no GPU headers.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kav/camera_types.h"
#include "kav/gpu/float_conversions.h"
#include "kav/ransac_fits.h"
#include "kav/types.h"

namespace kav {
namespace tovi {
namespace obstacle_rules {

// ---- messages ----------------------------------------------------------------

inline constexpr const char* kNoSuchAlgorithm = "no such obstacle detection algorithm...";
inline constexpr const char* kOnlyUV = "only OBSTACLE_DETECTION_ALGORITHM_CUDA_UV support this function";

// One line on standard error.
inline void report(const char* text) { std::fprintf(stderr, "%s\n", text); }

// ---- ground model --------------------------------------------------------------

// Ground line in the (disparity, row) plane: direction (dx, dy) through
// (x0, y0).
struct GroundLine {
    float dx, dy, x0, y0;
};

// The defaults the camera's parameter records carry.
inline const ObstacleDetectionParameters kDetectionDefaults{};
inline const ObstacleDetectionTopViewParameters kTopViewDefaults{};

struct GroundModelSettings {
    float a = kDetectionDefaults.groundmap_a;  // tolerance growth, fraction of the width
    float b = kDetectionDefaults.groundmap_b;  // base tolerance, fraction of the width
    float minShare = 0.04f;                    // fewest ground pixels, share of W x H
    unsigned char vDisparityThreshold = kDetectionDefaults.v_disparity_threshold;
    unsigned int linePointThreshold = kDetectionDefaults.line_point_number_threshold;
};

inline constexpr float kInitialLineDy = 3.0f;
inline constexpr int kGaussSize = 7;
inline constexpr double kRansacThreshold = 1.5;
inline constexpr int kRansacIterations = 200;
// A dominant row's value must exceed this to be kept.
inline constexpr unsigned char kDominantMinimum = 5;
// The two 3 x 3 integer kernels of the v-disparity filter, row by row.
inline constexpr int kFilterK1[9] = {-1, -3, -1, 0, 0, 0, 1, 3, 1};
inline constexpr int kFilterK2[9] = {3, 1, 0, 1, 0, -1, 0, -1, -3};

// First image row the ground model uses: trunc(0.3 H) in single precision.
inline int startRow(int height) { return static_cast<int>(0.3f * static_cast<float>(height)); }

// The line init sets: direction (1, 3) through (0, height / 2).
inline GroundLine initialLine(int height) {
    return GroundLine{1.0f, kInitialLineDy, 0.0f, 0.5f * static_cast<float>(height)};
}

// For every disparity column d of R (D x H, row-major), the row among s..H-1
// holding the largest value (the upper one on ties) keeps that value in
// kept when it is above 5; everything else of kept is 0.
inline void keepDominantRows(const unsigned char* R, unsigned char* kept, int D, int H, int s) {
    for (size_t i = 0; i < static_cast<size_t>(D) * static_cast<size_t>(H); ++i) kept[i] = 0;
    if (s < 0) s = 0;
    for (int d = 0; d < D; ++d) {
        int bestRow = -1;
        unsigned char best = 0;
        for (int r = s; r < H; ++r) {
            const unsigned char v = R[static_cast<size_t>(r) * D + d];
            if (bestRow < 0 || v > best) {
                best = v;
                bestRow = r;
            }
        }
        if (bestRow >= 0 && best > kDominantMinimum) kept[static_cast<size_t>(bestRow) * D + d] = best;
    }
}

// (d, r) of every kept value above threshold, rows from fromRow down, each
// row by rising disparity.
inline std::vector<Size2_<float>> linePoints(const unsigned char* kept, int D, int H, int fromRow,
                                             unsigned char threshold) {
    std::vector<Size2_<float>> points;
    for (int r = fromRow < 0 ? 0 : fromRow; r < H; ++r)
        for (int d = 0; d < D; ++d)
            if (kept[static_cast<size_t>(r) * D + d] > threshold)
                points.push_back(Size2_<float>{static_cast<float>(d), static_cast<float>(r)});
    return points;
}

// One RANSAC fit; without a model the stored line comes back unchanged.
inline GroundLine fitLine(RANSAC_Line2DFit& fit, const std::vector<Size2_<float>>& points, GroundLine stored) {
    if (!fit.estimate(points)) return stored;
    const float* m = fit.get_best_model();
    if (m == nullptr) return stored;
    return GroundLine{m[0] - m[2], m[1] - m[3], m[0], m[1]};
}

inline bool hasDirection(GroundLine l) { return l.dx != 0.0f && l.dy != 0.0f; }

// The line of one frame from the kept v-disparity (D x H), or (0, 0, 0, 0)
// when the frame has none; stored is the previous frame's line.
inline GroundLine fitGroundLine(RANSAC_Line2DFit& fit, const unsigned char* kept, int D, int H,
                                const GroundModelSettings& settings, GroundLine stored) {
    const GroundLine none{0.0f, 0.0f, 0.0f, 0.0f};
    const int s = startRow(H);
    const std::vector<Size2_<float>> points = linePoints(kept, D, H, s, settings.vDisparityThreshold);
    if (points.size() < settings.linePointThreshold) return none;
    const GroundLine first = fitLine(fit, points, stored);
    if (!(hasDirection(first) && first.dx / first.dy < 0.0f)) return first;
    // Disparity falling towards the bottom: refit on the lower part.
    const int s2 = static_cast<int>(static_cast<float>(s) * 1.5f);
    const std::vector<Size2_<float>> lower = linePoints(kept, D, H, s2, settings.vDisparityThreshold);
    if (lower.size() < settings.linePointThreshold) return none;
    const GroundLine second = fitLine(fit, lower, first);
    return hasDirection(second) && second.dx / second.dy > 0.0f ? second : none;
}

// Derived values. A line with a zero component is no ground model: horizon,
// slope, pitch and height are +infinity.
inline float horizonRow(GroundLine l) {
    if (!hasDirection(l)) return INFINITY;
    return l.y0 - l.x0 * l.dy / l.dx;
}
inline float groundSlope(GroundLine l) {
    if (!hasDirection(l)) return INFINITY;
    return l.dx / l.dy;
}
inline float cameraPitch(float horizon, float cy, float fy) {
    if (std::isinf(horizon)) return INFINITY;
    return -std::atan((cy - horizon) / fy);
}
inline float cameraHeight(GroundLine l, float pitch, float baseline) {
    if (!hasDirection(l) || std::isinf(pitch)) return INFINITY;
    return std::cos(pitch) * baseline / groundSlope(l);
}
// Baseline in the unit of the stereo parameters: |Tx| / unit, unrounded.
inline float baseline(const StereoParameters& p) { return std::fabs(p.tx) / p.unit; }

// True when the ground pixels are too few for a usable ground map.
inline bool groundShareTooSmall(int groundCount, int width, int height, float minShare) {
    return static_cast<float>(groundCount) < static_cast<float>(width) * minShare * static_cast<float>(height);
}

// ---- obstacle detector ---------------------------------------------------------

// Rows of obstacle pixels a column candidate needs: max(3, trunc(0.008 H)).
inline int columnBand(int height) {
    const int band = static_cast<int>(0.008 * static_cast<double>(height));
    return band > 3 ? band : 3;
}

// Rows drawn below each column's obstacle point.
inline constexpr int kObstacleMarkLength = 2;

// |a - b| truncated toward zero as the device converts (saturating, NaN
// gives 0), as a float.
inline float truncatedStep(float a, float b) {
    const long long v = gpu::float2int_rz(a - b);
    return static_cast<float>(v < 0 ? -v : v);
}

// Groups neighbouring columns into objects: a group starts at a column
// below W - 2 and takes in the next columns while they lie before W - 1 and
// their Z differs from the previous column's by at most maxStep; it is kept
// when its X extent is at least minWidth. found (one byte a column, may be
// null) marks the columns with a candidate; the others neither start nor
// join a group.
inline void groupObjects(const Size2_<int>* points2d, const Size3_<float>* points3d, const unsigned char* found,
                         int width, float minWidth, float maxStep, std::vector<Size2_<int>>& objects2d,
                         std::vector<Size3_<float>>& objects3d) {
    objects2d.clear();
    objects3d.clear();
    int a = 0;
    while (a < width - 2) {
        if (found && !found[a]) {
            ++a;
            continue;
        }
        int j = a + 1;
        while (j < width - 1 && (!found || found[j]) && truncatedStep(points3d[j - 1].z, points3d[j].z) <= maxStep)
            ++j;
        if (truncatedStep(points3d[j - 1].x, points3d[a].x) >= minWidth)
            for (int k = a; k < j; ++k) {
                objects2d.push_back(points2d[k]);
                objects3d.push_back(points3d[k]);
            }
        a = j;
    }
}

// The per-column results before the first frame: every column without a
// candidate, at its bottom row, with no point (+infinity), as a frame
// without ground reports them where it has no XYZ value.
inline void initialColumns(Size2_<int>* points2d, Size3_<float>* points3d, unsigned char* found, int width,
                           int height) {
    for (int x = 0; x < width; ++x) {
        points2d[x] = Size2_<int>{x, height - 1};
        points3d[x] = Size3_<float>{INFINITY, INFINITY, INFINITY};
        found[x] = 0;
    }
}

// Top-view size from its range: trunc(2 halfWidth scale + 0.5) x
// trunc((maxDistance - minDistance) scale + 0.5), single precision.
inline float topViewWidthOf(float halfWidth, float scale) { return 2.0f * halfWidth * scale + 0.5f; }
inline float topViewHeightOf(float minDistance, float maxDistance, float scale) {
    return (maxDistance - minDistance) * scale + 0.5f;
}

struct TopViewSettings {
    float halfWidth = kTopViewDefaults.top_view_half_width;
    float minDistance = kTopViewDefaults.top_view_min_distance;
    float maxDistance = kTopViewDefaults.top_view_max_distance;
    float scale = kTopViewDefaults.top_view_scale;
    int width = static_cast<int>(topViewWidthOf(halfWidth, scale));
    int height = static_cast<int>(topViewHeightOf(minDistance, maxDistance, scale));
};

struct DetectorSettings {
    float objectMinWidth = kDetectionDefaults.object_min_width;
    float objectMaxStep = kDetectionDefaults.object_max_step;
    float objectMaxHeightToGround = kDetectionDefaults.object_max_height_to_ground;
    float sideRange = kTopViewDefaults.side_range;
    float colorFar = kTopViewDefaults.color_far;
    float colorMid = kTopViewDefaults.color_mid;
    float colorNear = kTopViewDefaults.color_near;
    TopViewSettings topView;

    // The detectors' setters and getters of these values.
    void setObjectRange(float minWidth, float maxStep) {
        objectMinWidth = minWidth;
        objectMaxStep = maxStep;
    }
    void getObjectRange(float* minWidth, float* maxStep) const {
        *minWidth = objectMinWidth;
        *maxStep = objectMaxStep;
    }
    void setColorRange(float far, float mid, float near) {
        colorFar = far;
        colorMid = mid;
        colorNear = near;
    }
    void getColorRange(float* far, float* mid, float* near) const {
        *far = colorFar;
        *mid = colorMid;
        *near = colorNear;
    }
    void getTopViewRange(float* halfWidth, float* minDistance, float* maxDistance, float* scale) const {
        *halfWidth = topView.halfWidth;
        *minDistance = topView.minDistance;
        *maxDistance = topView.maxDistance;
        *scale = topView.scale;
    }
};

// set_top_view_range: every argument above 0 replaces the stored value;
// the size follows in single precision. A call whose top view would have a
// side below 1, more bytes than an int holds, or that passes a non-finite
// value is refused (one line on standard error, nothing changes). Returns
// whether a value changed (the buffers must then be rebuilt).
inline bool setTopViewRange(TopViewSettings& t, float halfWidth, float minDistance, float maxDistance,
                            float scale) {
    if (!std::isfinite(halfWidth) || !std::isfinite(minDistance) || !std::isfinite(maxDistance) ||
        !std::isfinite(scale)) {
        report("top view range refused: values must be finite");
        return false;
    }
    TopViewSettings n = t;
    bool changed = false;
    if (halfWidth > 0.0f) n.halfWidth = halfWidth, changed = true;
    if (minDistance > 0.0f) n.minDistance = minDistance, changed = true;
    if (maxDistance > 0.0f) n.maxDistance = maxDistance, changed = true;
    if (scale > 0.0f) n.scale = scale, changed = true;
    const float w = topViewWidthOf(n.halfWidth, n.scale);
    const float h = topViewHeightOf(n.minDistance, n.maxDistance, n.scale);
    if (!(w >= 1.0f && h >= 1.0f && w < 2147483648.0f && h < 2147483648.0f) ||
        static_cast<double>(static_cast<int>(w)) * static_cast<int>(h) * 4.0 > static_cast<double>(INT_MAX)) {
        report("top view range refused: the top view would be empty or too large");
        return false;
    }
    n.width = static_cast<int>(w);
    n.height = static_cast<int>(h);
    t = n;
    return changed;
}

// ---- frame checks --------------------------------------------------------------

// Refuses (one line on standard error) a frame whose views do not match the
// detector's size, channel counts and memory kind, or a detector without
// buffers. left may have 1, 3 or 4 channels.
inline bool acceptFrame(const char* who, bool ready, int width, int height, MAT_TYPE kind, const Mat<float>& disparity,
                        const Mat<float>& xyz, const Mat<unsigned char>& left) {
    const char* why = nullptr;
    if (!ready)
        why = "not initialised";
    else if (disparity.data == nullptr || xyz.data == nullptr || left.data == nullptr)
        why = "missing image";
    else if (disparity.width != width || disparity.height != height || xyz.width != width ||
             xyz.height != height || left.width != width || left.height != height)
        why = "size differs from the detector's";
    else if (disparity.channels != 1 || xyz.channels != 3 ||
             !(left.channels == 1 || left.channels == 3 || left.channels == 4))
        why = "unsupported channel count";
    else if (disparity.type != kind || xyz.type != kind || left.type != kind)
        why = "wrong memory kind";
    if (why == nullptr) return true;
    std::fprintf(stderr, "%s: frame refused: %s\n", who, why);
    return false;
}

}  // namespace obstacle_rules
}  // namespace tovi
}  // namespace kav
