// What the obstacle stages of DepthCamera and StereoCamera share: the IMU
// sample a frame uses, the roll of its quaternion, the canvas geometry and
// the canvas stereo blocks, the result moved from the canvas into the
// returned window, the parameter records handed to the engines, and the
// messages. Header only; each back end passes its own engines.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "Camera/camera_rules.h"
#include "DepthCore/depth_generator_rules.h"
#include "kav/camera_types.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {
namespace camera {

// Side of the square canvas that holds the image at any roll.
inline int canvasSide(int width, int height) {
    return static_cast<int>(std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height));
}

// Column and row of the canvas where the returned w x h window starts.
inline int windowX(int side, int width) { return (side - width) / 2; }
inline int windowY(int side, int height) { return (side - height) / 2; }

// The quaternion of the newest sample not later than the frame time, from
// the nine-axis or the six-axis filter. A sample with a non-finite component
// (a damaged recording replays as it is) does not qualify. Returns false,
// leaving q alone, when no sample qualifies.
inline bool chooseQuaternion(const std::vector<imu::IMUData>& samples, float frameTime, bool nineAxis, float q[4]) {
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        if (!(it->timestamp <= frameTime)) continue;
        const float* source = nineAxis ? it->quaternion_9axis : it->quaternion;
        if (!(std::isfinite(source[0]) && std::isfinite(source[1]) && std::isfinite(source[2]) &&
              std::isfinite(source[3])))
            continue;
        for (int i = 0; i < 4; ++i) q[i] = source[i];
        return true;
    }
    return false;
}

// Roll about the optical axis of the quaternion (x, y, z, w): the third angle
// of the y, x, z Euler decomposition, folded into [-pi/2, pi/2].
inline double rollFromQuaternion(const float q[4]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r00 = 1 - 2 * (y * y + z * z), r01 = 2 * (x * y - z * w), r02 = 2 * (x * z + y * w);
    const double r20 = 2 * (x * z - y * w), r21 = 2 * (y * z + x * w), r22 = 1 - 2 * (x * x + y * y);
    double a = std::atan2(r02, r22);
    if (a < 0) a += M_PI;
    double roll = std::atan2(std::sin(a) * r21 - std::cos(a) * r01, std::cos(a) * r00 - std::sin(a) * r20);
    if (roll > M_PI / 2) roll -= M_PI;
    if (roll < -M_PI / 2) roll += M_PI;
    return roll;
}

// Arguments of the canvas transform: a turn by -roll about the image centre,
// then the shift that centres the image on the canvas (half pixels kept).
struct CanvasTransform {
    double centerX, centerY, angle, shiftX, shiftY;
};
inline CanvasTransform canvasTransform(int width, int height, int side, double roll) {
    return {width * 0.5, height * 0.5, -roll, (side - width) / 2.0, (side - height) / 2.0};
}

// A block whose principal points are moved onto the canvas.
inline StereoParameters canvasBlock(StereoParameters p, int width, int height, int side) {
    const float dx = -width * 0.5f + side * 0.5f, dy = -height * 0.5f + side * 0.5f;
    p.left_cx = p.left_cx + dx;
    p.left_cy = p.left_cy + dy;
    p.right_cx = p.right_cx + dx;
    p.right_cy = p.right_cy + dy;
    return p;
}

// The result before any frame or detector.
inline ObstacleDetectionResult initialResult() {
    const float inf = std::numeric_limits<float>::infinity();
    return ObstacleDetectionResult{inf, inf, 0.0f, inf, {}, {}, nullptr, nullptr};
}

// Moves a result taken on the canvas into the returned window at (x0, y0)
// of size width x height: list points outside the window go, with the 3-D
// point of the same position; per-column rows above the window become 0, rows
// below it height - 1 (the row of a column without an obstacle); the horizon
// moves with the rows (infinity stays infinity). columns2d holds the width
// entries of the window's columns.
inline void moveResultToWindow(ObstacleDetectionResult& r, Size2_<int>* columns2d, int x0, int y0, int width,
                               int height) {
    size_t kept = 0;
    for (size_t i = 0; i < r.obstacle_2d.size(); ++i) {
        Size2_<int> p{r.obstacle_2d[i].x - x0, r.obstacle_2d[i].y - y0};
        if (p.x < 0 || p.x >= width || p.y < 0 || p.y >= height) continue;
        r.obstacle_2d[kept] = p;
        if (i < r.obstacle_3d.size() && kept < r.obstacle_3d.size()) r.obstacle_3d[kept] = r.obstacle_3d[i];
        ++kept;
    }
    r.obstacle_2d.resize(kept);
    if (r.obstacle_3d.size() > kept) r.obstacle_3d.resize(kept);
    for (int c = 0; columns2d != nullptr && c < width; ++c) {
        columns2d[c].x -= x0;
        columns2d[c].y -= y0;
        if (columns2d[c].y < 0) columns2d[c].y = 0;
        if (columns2d[c].y > height - 1) columns2d[c].y = height - 1;
    }
    if (std::isfinite(r.horizontal_point)) r.horizontal_point -= static_cast<float>(y0);
}

// Messages.
inline void reportNotStarted() {
    std::fprintf(stderr, "call startObstacleDetection() first\n");
    std::fflush(stderr);
}
inline void reportImuNotRetrieving() {
    std::fprintf(stderr, "if want to use IMU in obstacle detection, call startRetrieveIMU() first\n");
    std::fflush(stderr);
}
inline void reportUnsupportedView() {
    std::fprintf(stderr, "Do not support this OBSTACLE_VIEW_TYPE\n");
    std::fflush(stderr);
}
// The stixel map's range: the depth generator's distance limits, in the
// current unit.
template <typename StixelMap, typename Generator>
void setStixelsRange(StixelMap* s, Generator* g) {
    if (s == nullptr || g == nullptr) return;
    s->set_min_distance(g->getDistanceMinValue());
    s->set_max_distance(g->getDistanceMaxValue());
}

// Why a start (after its stop) cannot go on: 3 without an open camera (the
// engines take the depth generator's distance limits), 13 when the IMU is
// asked for while IMU retrieval is off; 0 to go on.
inline RESULT_CODE startRefusal(bool opened, bool useImu, bool retrievingImu) {
    if (!opened) {
        reportNotOpened();
        return RESULT_CODE_CAMERA_NOT_OPEN;
    }
    if (useImu && !retrievingImu) {
        reportImuNotRetrieving();
        return RESULT_CODE_INVALID_IMU;
    }
    return RESULT_CODE_OK;
}

// The IMU canvas blocks from the rectified ones.
template <typename Blocks>
void setCanvasBlocks(Blocks& b, int width, int height, int side) {
    b.canvas = canvasBlock(b.rectified, width, height, side);
    b.canvasFlipped = canvasBlock(b.rectifiedFlipped, width, height, side);
}

// What a start hands the detector: the canvas block while levelling, else
// the rectified one; the flipped form while the flip flag is set.
template <typename Detector, typename Blocks>
void handBlock(Detector* d, const Blocks& b, bool flip, int side) {
    if (d == nullptr) return;
    if (side > 0)
        d->set_stereo_parameters(flip ? b.canvasFlipped : b.canvas);
    else
        d->set_stereo_parameters(flip ? b.rectifiedFlipped : b.rectified);
}

// Frees a registry's buffers (its slots become null) and deletes it.
template <typename Registry>
void dropRegistry(Registry*& r) {
    if (r == nullptr) return;
    r->deallocate_all();
    r->clear_vector();
    delete r;
    r = nullptr;
}

// Updates the stored result from the detector (host per-column arrays of
// the engine's width) and moves it into the returned window when levelling.
template <typename Detector>
void updateResult(ObstacleDetectionResult& r, Detector& detector, double roll, int width, int height, int side) {
    r.horizontal_point = detector.retrieve_horizontal_point();
    r.camera_pitch = detector.retrieve_camera_pitch();
    r.camera_height = detector.retrieve_camera_height();
    r.roll = static_cast<float>(roll);
    r.obstacle_2d = detector.retrieve_obstacle_2d();
    r.obstacle_3d = detector.retrieve_obstacle_3d();
    const int first = side > 0 ? windowX(side, width) : 0;
    const Size2_<int>* columns2d = detector.retrieve_obstacle_2d_raw();
    const Size3_<float>* columns3d = detector.retrieve_obstacle_3d_raw();
    // A detector without buffers has no per-column entries to give.
    const bool columns = columns2d != nullptr && columns3d != nullptr;
    if (columns) {
        std::memcpy(r.obstacle_2d_raw, columns2d + first, sizeof(Size2_<int>) * width);
        std::memcpy(r.obstacle_3d_raw, columns3d + first, sizeof(Size3_<float>) * width);
    }
    if (side > 0)
        moveResultToWindow(r, columns ? r.obstacle_2d_raw : nullptr, first, windowY(side, height), width, height);
}

// Whether both engines got every buffer in their init: a detector that can
// run frames gives its per-column arrays, a stixel map that can gives its
// views (stixelsView: any of its views, retrieved after init).
template <typename Detector>
bool enginesReady(Detector& detector, const Mat<unsigned char>& stixelsView) {
    return detector.retrieve_obstacle_2d_raw() != nullptr && detector.retrieve_obstacle_3d_raw() != nullptr &&
           stixelsView.data != nullptr;
}

inline bool supportedView(int view) { return view >= 0 && view <= 5; }
// The checks before a view or depth retrieval: a detector, a known view.
template <typename Detector>
bool viewAllowed(const Detector* d, int view) {
    if (d == nullptr) {
        reportNotStarted();
        return false;
    }
    if (!supportedView(view)) {
        reportUnsupportedView();
        return false;
    }
    return true;
}
// Views the stixel map draws; the detector draws 0, 2 and 3.
inline bool stixelView(int view) { return view == 1 || view == 4 || view == 5; }
// Index of a view among the five cropped ones (0, 1, 3, 4, 5).
inline int croppedViewIndex(int view) { return view < 2 ? view : view - 1; }

inline void reportUnsupportedDepth(int type) {
    std::fprintf(stderr, "do not support this depth_type: %s\n", rules::depthTypeName(type));
    std::fflush(stderr);
}

inline bool obstacleDepthType(int type) { return type == 0 || type == 8 || type == 10; }
template <typename Detector>
bool depthAllowed(const Detector* d, int type) {
    if (d == nullptr) {
        reportNotStarted();
        return false;
    }
    if (!obstacleDepthType(type)) {
        reportUnsupportedDepth(type);
        return false;
    }
    return true;
}
// Index among the cropped depth outputs: disparity, XYZ, distance.
inline int croppedDepthIndex(int type) { return type == 8 ? 0 : type == 10 ? 1 : 2; }

// Parameter records: handed to the engine unchanged, read back from it.
template <typename Detector>
void setDetectorParameters(Detector* d, const ObstacleDetectionParameters& p) {
    d->set_line_point_number_threshold(p.line_point_number_threshold);
    d->set_v_disparity_threshold(p.v_disparity_threshold);
    d->set_groundmap_parameters(p.groundmap_a, p.groundmap_b);
    d->set_object_range(p.object_min_width, p.object_max_step);
    d->set_object_max_height_to_ground(p.object_max_height_to_ground);
}
template <typename Detector>
ObstacleDetectionParameters detectorParameters(Detector* d) {
    ObstacleDetectionParameters p;
    p.line_point_number_threshold = d->get_line_point_number_threshold();
    p.v_disparity_threshold = d->get_v_disparity_threshold();
    d->get_groundmap_parameters(&p.groundmap_a, &p.groundmap_b);
    d->get_object_range(&p.object_min_width, &p.object_max_step);
    p.object_max_height_to_ground = d->get_object_max_height_to_ground();
    return p;
}
template <typename Detector>
void setTopViewParameters(Detector* d, const ObstacleDetectionTopViewParameters& p) {
    d->set_side_range(p.side_range);
    d->set_top_view_range(p.top_view_half_width, p.top_view_min_distance, p.top_view_max_distance, p.top_view_scale);
    d->set_top_view_color_range(p.color_far, p.color_mid, p.color_near);
}
template <typename Detector>
ObstacleDetectionTopViewParameters topViewParameters(Detector* d) {
    ObstacleDetectionTopViewParameters p;
    p.side_range = d->get_side_range();
    d->get_top_view_range(&p.top_view_half_width, &p.top_view_min_distance, &p.top_view_max_distance,
                          &p.top_view_scale);
    d->get_top_view_color_range(&p.color_far, &p.color_mid, &p.color_near);
    return p;
}
template <typename StixelMap>
void setStixelsParameters(StixelMap* s, const ObstacleDetectionStixelsParameters& p) {
    s->set_unit_width(p.unit_width);
    s->set_unit_min_height(p.unit_min_height);
    s->set_margin(p.margin1, p.margin2);
    s->set_color_step(p.color_step);
}
template <typename StixelMap>
ObstacleDetectionStixelsParameters stixelsParameters(StixelMap* s) {
    ObstacleDetectionStixelsParameters p;
    p.unit_width = s->get_unit_width();
    p.unit_min_height = s->get_unit_min_height();
    s->get_margin(&p.margin1, &p.margin2);
    p.color_step = s->get_color_step();
    return p;
}

// The six parameter operations of a camera object whose record `vars`
// holds the engines as obstacleDetector and stixels.
#define KAV_CAMERA_OBSTACLE_PARAMETERS(Class)                                                        \
    void Class::setObstacleDetectionParameters(ObstacleDetectionParameters p) {                      \
        if (vars->obstacleDetector == nullptr) return camera::reportNotStarted();                    \
        camera::setDetectorParameters(vars->obstacleDetector, p);                                    \
    }                                                                                                \
    ObstacleDetectionParameters Class::getObstacleDetectionParameters() {                            \
        if (vars->obstacleDetector == nullptr) {                                                     \
            camera::reportNotStarted();                                                              \
            return ObstacleDetectionParameters();                                                    \
        }                                                                                            \
        return camera::detectorParameters(vars->obstacleDetector);                                   \
    }                                                                                                \
    void Class::setObstacleDetectionTopViewParameters(ObstacleDetectionTopViewParameters p) {        \
        if (vars->obstacleDetector == nullptr) return camera::reportNotStarted();                    \
        camera::setTopViewParameters(vars->obstacleDetector, p);                                     \
    }                                                                                                \
    ObstacleDetectionTopViewParameters Class::getObstacleDetectionTopViewParameters() {              \
        if (vars->obstacleDetector == nullptr) {                                                     \
            camera::reportNotStarted();                                                              \
            return ObstacleDetectionTopViewParameters();                                             \
        }                                                                                            \
        return camera::topViewParameters(vars->obstacleDetector);                                    \
    }                                                                                                \
    void Class::setObstacleDetectionStixelsParameters(ObstacleDetectionStixelsParameters p) {        \
        if (vars->stixels == nullptr) return camera::reportNotStarted();                             \
        camera::setStixelsParameters(vars->stixels, p);                                              \
    }                                                                                                \
    ObstacleDetectionStixelsParameters Class::getObstacleDetectionStixelsParameters() {              \
        if (vars->stixels == nullptr) {                                                              \
            camera::reportNotStarted();                                                              \
            return ObstacleDetectionStixelsParameters();                                             \
        }                                                                                            \
        return camera::stixelsParameters(vars->stixels);                                             \
    }

}  // namespace camera
}  // namespace tovi
}  // namespace kav
