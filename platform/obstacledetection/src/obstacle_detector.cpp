// The CPU obstacle detector: the GPU detector's steps as host loops over the
// same per-pixel rules (kav/gpu/obstacle_rules.h) and host rules
// (obstacle_detection_rules.h), rows or columns spread over threads.
#include "kav/obstacle_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ground_model.h"
#include "kav/gpu/obstacle_rules.h"
#include "obstacle_detection_rules.h"

namespace kav {
namespace tovi {

namespace rules = obstacle_rules;
namespace pixel = gpu::obstacle;

// Shared state of one detector. The constructor sets the buffer sizes and the ground model, init
// sizes the image and the column arrays, execute fills the per-frame fields and results, and the
// retrieve methods only read them; ready gates frames, views and raw pointers.
struct ObstacleDetectorVars {
    std::unique_ptr<GroundModel> groundModel;  // null for an unknown algorithm
    int width = 0, height = 0, channels = 0;    // of the last execute
    int bufferWidth = 0, bufferHeight = 0;      // of the constructor
    bool ready = false;
    bool executed = false;
    const float* xyz = nullptr;                 // borrowed, of the last execute
    std::vector<unsigned char> image;           // the frame's left image, drawn on
    std::vector<unsigned char> topView;
    std::vector<Size2_<int>> columnPoints2d;
    std::vector<Size3_<float>> columnPoints3d;
    std::vector<unsigned char> columnFound;
    std::vector<Size2_<int>> obstacles2d;
    std::vector<Size3_<float>> obstacles3d;
    rules::DetectorSettings settings;
    float horizon = -1.0f;
    float pitch = 0.0f;
    float cameraHeight = 0.0f;

    // True, after printing the kOnlyUV report, when no ground model exists. The ground-model
    // setters then change nothing, and the getters return a default-constructed
    // GroundModelSettings.
    bool reportIfNoModel() const {
        if (groundModel) return false;
        rules::report(rules::kOnlyUV);
        return true;
    }
    void drawTopView();
};

ObstacleDetector::ObstacleDetector(int width, int height, ObstacleDetectionAlgorithm algorithm, int disparityRange)
    : vars(nullptr) {
    // The record is kept only when the ground model could be made too: a
    // std::bad_alloc leaves nothing behind.
    auto v = std::make_unique<ObstacleDetectorVars>();
    // These sizes are the only ones execute accepts later; the frame's own sizes go to width and
    // height.
    v->bufferWidth = width;
    v->bufferHeight = height;
    if (algorithm == OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY)
        v->groundModel = std::make_unique<GroundModel>(width, height, disparityRange);
    else
        rules::report(rules::kNoSuchAlgorithm);
    // Ownership passes to vars, which the destructor deletes, only after every step above has
    // succeeded.
    vars = v.release();
}

ObstacleDetector::~ObstacleDetector() { delete vars; }

void ObstacleDetector::init() {
    ObstacleDetectorVars& v = *vars;
    if (!v.groundModel) return;
    // Frees the previous buffers first, so calling init twice reallocates instead of keeping stale
    // data.
    uninit();
    v.groundModel->init();
    const size_t W = static_cast<size_t>(std::max(v.bufferWidth, 0));
    // Four bytes a pixel fits the largest accepted channel count, so execute's copy of W *
    // channels bytes a row always fits; 640 x 480 gives 1,228,800 bytes.
    v.image.assign(W * static_cast<size_t>(std::max(v.bufferHeight, 0)) * 4, 0);
    v.columnPoints2d.resize(W);
    v.columnPoints3d.resize(W);
    v.columnFound.resize(W);
    rules::initialColumns(v.columnPoints2d.data(), v.columnPoints3d.data(), v.columnFound.data(),
                          static_cast<int>(W), v.bufferHeight);
    // Zero or negative sizes leave ready false, so execute refuses every frame and the views stay
    // empty.
    v.ready = v.groundModel->ready() && v.bufferWidth > 0 && v.bufferHeight > 0;
}

// Clears ready, so execute and the views refuse work until init runs again. Horizon, pitch, height
// and the obstacle lists keep their last values.
void ObstacleDetector::uninit() {
    ObstacleDetectorVars& v = *vars;
    if (!v.groundModel) return;
    v.ready = false;
    v.executed = false;
    v.xyz = nullptr;
    v.groundModel->uninit();
    v.image = std::vector<unsigned char>();
    v.columnPoints2d = std::vector<Size2_<int>>();
    v.columnPoints3d = std::vector<Size3_<float>>();
    v.columnFound = std::vector<unsigned char>();
}

void ObstacleDetector::set_stereo_parameters(StereoParameters parameters) {
    if (vars->groundModel) vars->groundModel->set_stereo_parameters(parameters);
}

void ObstacleDetector::execute(Mat<float> disparity, Mat<float> XYZ, Mat<unsigned char> left) {
    ObstacleDetectorVars& v = *vars;
    if (!v.groundModel) return;
    // Checks ready, the constructor's size and host memory for all three views; a refused frame
    // leaves every previous result in place.
    if (!rules::acceptFrame("obstacle detector", v.ready, v.bufferWidth, v.bufferHeight, MAT_TYPE_CPU, disparity, XYZ,
                            left))
        return;
    const int W = left.width, H = left.height;
    v.width = W;
    v.height = H;
    v.channels = left.channels;
    v.xyz = XYZ.data;

    GroundModel& model = *v.groundModel;
    model.execute(disparity.data);
    // horizontalPoint must run first: it stores the horizon that cameraPitch reads, and
    // cameraHeight uses that pitch, so any other order would mix in the previous frame's horizon.
    v.horizon = model.horizontalPoint();
    v.pitch = model.cameraPitch();
    v.cameraHeight = model.cameraHeight();

    // The scan limits depend only on the frame, so they are computed once and shared by every
    // column.
    const pixel::ColumnScan scan =
        pixel::columnScan(rules::columnBand(H), v.pitch, v.cameraHeight, v.settings.objectMaxHeightToGround);
    const unsigned char* map = model.groundMap().data();
    // pixel::scanColumn on blocks of columns, a row of the block at a time,
    // so that the map is read along its rows.
    constexpr int kBlock = 64;
    // Ceiling division: W = 640 gives 10 full blocks; W = 650 gives 11, the last with n = 10.
    const int blocks = (W + kBlock - 1) / kBlock;
    // Uses the left image's channel count, so the copy keeps that image's layout inside the
    // 4-byte-a-pixel buffer.
    const size_t rowBytes = static_cast<size_t>(W) * left.channels;
#pragma omp parallel
    {
        // The left image to draw on, with the scan.
#pragma omp for schedule(static) nowait
        for (int y = 0; y < H; ++y) std::memcpy(v.image.data() + y * rowBytes, left.data + y * rowBytes, rowBytes);
#pragma omp for schedule(static)
        // The copy loop above has nowait because the column blocks never read v.image, so threads
        // may start on blocks at once.
        for (int b = 0; b < blocks; ++b) {
            const int x0 = b * kBlock, n = std::min(kBlock, W - x0);
            // Sized by kBlock; n never exceeds it, because the last block takes only the columns
            // that remain.
            pixel::ColumnState state[kBlock];
            for (int k = 0; k < n; ++k) state[k] = pixel::columnStart(H);
            // Rows run from the bottom row H - 1 up to row 0, the order columnStart(H) begins
            // from.
            for (int r = H - 1; r >= 0; --r) {
                const unsigned char* row = map + static_cast<size_t>(r) * W + x0;
                // A row part without ground or obstacle places changes no state.
                unsigned char marked = 0;
                // A bitwise OR of the two comparisons over the block, which avoids a branch for
                // each pixel.
                for (int k = 0; k < n; ++k) marked |= (row[k] == pixel::kGround) | (row[k] == pixel::kObstacle);
                if (!marked) continue;
                for (int k = 0; k < n; ++k) pixel::columnStep(state[k], row[k], XYZ.data, r, x0 + k, W, scan);
            }
            for (int k = 0; k < n; ++k) {
                const int x = x0 + k, best = state[k].best;
                // XYZ holds three floats a pixel, so the point of row best, column x, starts at 3
                // * (best * W + x).
                const float* p = XYZ.data + 3 * (static_cast<size_t>(best) * W + x);
                v.columnPoints2d[x] = Size2_<int>{x, best};
                v.columnPoints3d[x] = Size3_<float>{p[0], p[1], p[2]};
                // Tells groupObjects which columns hold a real obstacle point and which only keep
                // their starting row.
                v.columnFound[x] = state[k].any ? 1 : 0;
            }
        }
    }
    // Runs after the parallel region, so every column is filled before objects are built from them
    // in column order.
    rules::groupObjects(v.columnPoints2d.data(), v.columnPoints3d.data(), v.columnFound.data(), W,
                        v.settings.objectMinWidth, v.settings.objectMaxStep, v.obstacles2d, v.obstacles3d);
    v.executed = true;
}

// The top view of all column points, as DepthCoreCUDAUtils::drawTopView_8uc4
// draws it: cleared, grey rows at far, mid and near, grey columns at the
// side range, then the points in column order.
void ObstacleDetectorVars::drawTopView() {
    const rules::TopViewSettings& t = settings.topView;
    const int w = t.width, h = t.height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Reallocates only when the top-view size changes; the clear below blanks the canvas on each
    // call anyway.
    if (topView.size() != rowBytes * h) topView.assign(rowBytes * h, 0);  // a new size only
    unsigned char* canvas = topView.data();
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) std::memset(canvas + y * rowBytes, 0, rowBytes);
    // One grey row for each colour distance; a distance whose row lands outside the canvas draws
    // nothing.
    for (float limit : {settings.colorNear, settings.colorMid, settings.colorFar}) {
        const int row = pixel::topViewRow(limit, t.minDistance, t.scale, h);
        if (row < 0 || row >= h) continue;
        for (int x = 0; x < w; ++x) pixel::setGrey(canvas + 4 * (static_cast<size_t>(row) * w + x));
    }
    const int half = pixel::topViewSideColumns(settings.sideRange, t.scale);
    // Two grey columns, symmetric about the centre w / 2 at the side range.
    for (int column : {w / 2 - half, w / 2 + half}) {
        if (column < 0 || column >= w) continue;
        for (int y = 0; y < h; ++y) pixel::setGrey(canvas + 4 * (static_cast<size_t>(y) * w + column));
    }
    const pixel::TopViewLimits limits{settings.sideRange, settings.colorNear, settings.colorMid, settings.colorFar,
                                      t.halfWidth,        t.minDistance,      t.maxDistance,     t.scale};
    // width is that of the last execute, 0 before the first, so no points are drawn until a frame
    // has run.
    for (int i = 0; i < width; ++i)
        pixel::drawTopViewPoint(canvas, w, h, columnPoints3d[i].x, columnPoints3d[i].z, limits);
}

Mat<unsigned char> ObstacleDetector::retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view) {
    ObstacleDetectorVars& v = *vars;
    if (!v.groundModel || !v.ready) return emptyMat<unsigned char>();
    switch (view) {
        case OBSTACLE_VIEW_TYPE_IMAGE_WITH_OBSTACLE:
            // Draws on the copy that execute made, so the marks lie on the last frame. Before any
            // execute, channels is 0, so nothing is drawn and the view has no channels.
            if (v.channels > 0)
                for (int x = 0; x < v.width; ++x)
                    pixel::drawObstacleColumn(v.image.data(), v.width, v.height, v.channels, v.horizon,
                                              &v.columnPoints2d[0].x, v.width, rules::kObstacleMarkLength, x);
            return Mat<unsigned char>{v.image.data(), v.width, v.height, v.channels, MAT_TYPE_CPU};
        case OBSTACLE_VIEW_TYPE_TOP_VIEW:
            v.drawTopView();
            return Mat<unsigned char>{v.topView.data(), v.settings.topView.width, v.settings.topView.height, 4,
                                      MAT_TYPE_CPU};
        case OBSTACLE_VIEW_TYPE_GROUND_MAP:
            // The model's width and height are set only by its execute, so before the first frame
            // this view is 0 x 0.
            return Mat<unsigned char>{v.groundModel->groundMap().data(), v.groundModel->width(),
                                      v.groundModel->height(), 1, MAT_TYPE_CPU};
        default:
            return emptyMat<unsigned char>();
    }
}

// These three values are written only by execute: -1, 0 and 0 until then.
float ObstacleDetector::retrieve_horizontal_point() { return vars->horizon; }
float ObstacleDetector::retrieve_camera_pitch() { return vars->pitch; }
float ObstacleDetector::retrieve_camera_height() { return vars->cameraHeight; }
// Returns copies, so later frames do not change a list a caller already holds.
std::vector<Size2_<int>> ObstacleDetector::retrieve_obstacle_2d() { return vars->obstacles2d; }
std::vector<Size3_<float>> ObstacleDetector::retrieve_obstacle_3d() { return vars->obstacles3d; }
// A detector that cannot run frames has no per-column arrays to give.
Size2_<int>* ObstacleDetector::retrieve_obstacle_2d_raw() {
    // Null after uninit too, because uninit clears ready and frees the arrays.
    return vars->ready ? vars->columnPoints2d.data() : nullptr;
}
Size3_<float>* ObstacleDetector::retrieve_obstacle_3d_raw() {
    return vars->ready ? vars->columnPoints3d.data() : nullptr;
}

void ObstacleDetector::set_line_point_number_threshold(unsigned int threshold) {
    // Without a ground model this only prints the report, so the setting is lost.
    if (!vars->reportIfNoModel()) vars->groundModel->settings.linePointThreshold = threshold;
}
unsigned int ObstacleDetector::get_line_point_number_threshold() {
    // Without a model, the default threshold of a fresh GroundModelSettings is returned.
    return vars->reportIfNoModel() ? rules::GroundModelSettings().linePointThreshold
                                   : vars->groundModel->settings.linePointThreshold;
}
void ObstacleDetector::set_v_disparity_threshold(unsigned char threshold) {
    if (!vars->reportIfNoModel()) vars->groundModel->settings.vDisparityThreshold = threshold;
}
unsigned char ObstacleDetector::get_v_disparity_threshold() {
    return vars->reportIfNoModel() ? rules::GroundModelSettings().vDisparityThreshold
                                   : vars->groundModel->settings.vDisparityThreshold;
}
void ObstacleDetector::set_groundmap_parameters(float a, float b) {
    if (vars->reportIfNoModel()) return;
    vars->groundModel->settings.a = a;
    vars->groundModel->settings.b = b;
}
// Copies the settings once, so a and b come from the same source: the model's or the defaults.
void ObstacleDetector::get_groundmap_parameters(float* a, float* b) {
    const rules::GroundModelSettings s =
        vars->reportIfNoModel() ? rules::GroundModelSettings() : vars->groundModel->settings;
    *a = s.a;
    *b = s.b;
}

// Detector settings live in vars itself, so these setters work even without a ground model.
void ObstacleDetector::set_object_range(float minWidth, float maxStep) {
    vars->settings.setObjectRange(minWidth, maxStep);
}
void ObstacleDetector::get_object_range(float* minWidth, float* maxStep) {
    vars->settings.getObjectRange(minWidth, maxStep);
}
void ObstacleDetector::set_object_max_height_to_ground(float height) {
    vars->settings.objectMaxHeightToGround = height;
}
float ObstacleDetector::get_object_max_height_to_ground() { return vars->settings.objectMaxHeightToGround; }
void ObstacleDetector::set_side_range(float range) { vars->settings.sideRange = range; }
float ObstacleDetector::get_side_range() { return vars->settings.sideRange; }
void ObstacleDetector::set_top_view_range(float halfWidth, float minDistance, float maxDistance, float scale) {
    // A new range may change the canvas size, which drawTopView picks up by reallocating on its
    // next call.
    rules::setTopViewRange(vars->settings.topView, halfWidth, minDistance, maxDistance, scale);
}
void ObstacleDetector::get_top_view_range(float* halfWidth, float* minDistance, float* maxDistance, float* scale) {
    vars->settings.getTopViewRange(halfWidth, minDistance, maxDistance, scale);
}
void ObstacleDetector::set_top_view_color_range(float far, float mid, float near) {
    // Argument order is far, mid, near, the reverse of the order drawTopView draws the grey rows
    // in.
    vars->settings.setColorRange(far, mid, near);
}
void ObstacleDetector::get_top_view_color_range(float* far, float* mid, float* near) {
    vars->settings.getColorRange(far, mid, near);
}

}  // namespace tovi
}  // namespace kav
