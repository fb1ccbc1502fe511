// The CPU obstacle detector and stixel map on the synthetic camera's room
// (camera 600 mm above the floor, pitched 10 degrees down, three boxes and
// the walls), on the scene's true disparity: camera height and pitch, the
// boxes as objects with their points on their front faces, no object from
// the floor, the top view and the stixel cells over the boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kav/depth_generator.h"
#include "kav/obstacle_detector.h"
#include "kav/raw_camera.h"
#include "kav/raw_camera_testing.h"
#include "kav/stixels.h"
#include "kav_test/scoped_temp_dir.h"
#include "kav_test/seeded_ransac.h"
#include "obstacle_scenes.h"

namespace kav {
namespace tovi {
namespace {

using test::Frame;
using test::idx;

constexpr float kDegree = static_cast<float>(M_PI / 180.0);
constexpr int kRuns = 20;

class ObstacleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        RawCameraTesting::setSynthetic("clock=virtual");
        RawCameraTesting::setFaults("");
    }
    kav_test::ScopedTempDir scratch{"obstacle_e2e"};
    const std::filesystem::path dir = scratch.path();
};

struct Capture {
    StereoParameters parameters{};
    GroundTruth truth;
    Frame frame;  // true disparity (0 where the right eye cannot see), XYZ from it
};

// One rectified grey frame of the synthetic camera with its ground truth.
// matcher false: the true disparity (0 where the right eye cannot see),
// XYZ from it through the reprojection; true: disparity and XYZ of the CPU
// depth generator on the rectified pair, matched at full resolution (work
// mode 2), so that the floor spans as many whole disparities as on the
// truth.
Capture capture(RESOLUTION_FPS_MODE mode, bool matcher) {
    Capture c;
    RawCameraTesting::setSynthetic("clock=virtual;channels=1");
    RawCamera camera;
    EXPECT_EQ(camera.open(mode, 0, true), 0);
    EXPECT_EQ(camera.grab(true), 0);
    EXPECT_TRUE(RawCameraTesting::groundTruth(camera, &c.truth));
    c.parameters = camera.getStereoParameters(true);
    Frame& f = c.frame;
    const int w = c.truth.width, h = c.truth.height;
    f.width = w;
    f.height = h;
    f.left = test::patternImage(w, h, 4);
    if (!matcher) {
        f.disparity = c.truth.disparity;
        for (float& d : f.disparity)
            if (!(d > 0.0f)) d = 0.0f;
        test::reproject(f, c.parameters);
        return c;
    }
    const Mat<unsigned char> pair = camera.retrieveImage(SIDE_BOTH);
    std::vector<unsigned char> left(static_cast<size_t>(w) * h), right(left.size());
    for (int y = 0; y < h; ++y) {
        std::copy_n(pair.data + static_cast<size_t>(y) * 2 * w, w, left.data() + static_cast<size_t>(y) * w);
        std::copy_n(pair.data + static_cast<size_t>(y) * 2 * w + w, w, right.data() + static_cast<size_t>(y) * w);
    }
    std::vector<float> Q = test::matrixQ(c.parameters);
    DepthGenerator generator(w, h, 1, depth::DEPTH_CORE_ALGORITHM_GS_SGM, WORK_MODE_SLOW);
    generator.init();
    generator.setMatrixQ(Q.data(), c.parameters.unit);
    generator.execute(left.data(), right.data(), left.data(), right.data(), DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    const Mat<float> disparity = generator.retrieveDepth(DEPTH_TYPE_DISPARITY);
    const Mat<float> xyz = generator.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ);
    EXPECT_EQ(disparity.width, w);
    EXPECT_EQ(xyz.channels, 3);
    f.disparity.assign(disparity.data, disparity.data + static_cast<size_t>(w) * h);
    f.xyz.assign(xyz.data, xyz.data + 3 * static_cast<size_t>(w) * h);
    return c;
}

// Pitch (positive looks down) and height of the rectified left camera over
// the floor: the plane Y = a X + b Z + c fitted by least squares to the true
// floor points (the rectifying rotation tilts the camera a little from the
// scene's 10 degrees).
struct Pose {
    float pitch, height;
};

Pose floorPose(const Capture& c) {
    double S[3][3] = {}, r[3] = {};
    const Frame& f = c.frame;
    for (size_t i = 0; i < f.disparity.size(); ++i) {
        if (c.truth.surface[i] != SURFACE_FLOOR || !(f.disparity[i] > 0.0f)) continue;
        const double v[3] = {f.xyz[3 * i], f.xyz[3 * i + 2], 1.0};
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) S[j][k] += v[j] * v[k];
            r[j] += v[j] * f.xyz[3 * i + 1];
        }
    }
    auto det = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    double x[3];
    const double d = det(S);
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = j == k ? r[i] : S[i][j];
        x[k] = det(m) / d;
    }
    return Pose{static_cast<float>(std::atan(-x[1])),
                static_cast<float>(x[2] / std::sqrt(1.0 + x[0] * x[0] + x[1] * x[1]))};
}

float median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Distance of a camera-frame point from the front face of box i (the face
// at the box's near z in the level frame), along the level z axis; -1 for
// a point beside the front face (on a side face, within 2 % of the
// distance of its edge).
float offFrontFace(const Size3_<float>& p, const SceneLayout& s, int box) {
    const float pitch = s.cameraPitch;  // positive looks down
    const float zLevel = -p.y * std::sin(pitch) + p.z * std::cos(pitch);
    const float halfWidth = 0.5f * s.boxSize[box][0], margin = 0.02f * p.z;
    if (std::fabs(p.x - s.boxCentre[box][0]) > halfWidth - margin) return -1.0f;
    return std::fabs(zLevel - (s.boxCentre[box][2] - 0.5f * s.boxSize[box][2]));
}

struct Measured {
    std::vector<float> heights, pitches;
    size_t topViewPoints = 0, topViewWrong = 0;
    size_t boxCells = 0, boxCellsWrong = 0, floorCells = 0, floorCellsWithStixel = 0;
    float worstCoverage[3] = {1.0f, 1.0f, 1.0f};
    std::vector<float> faceErrors;  // share of the distance
    size_t objectPoints = 0, offBoxesAndWalls = 0, onFloor = 0;
};

// Each object point in the default top view (400 x 500, 0.1 px/mm): at the
// row its Z gives and the column its X gives, in its zone's colour.
void checkTopView(ObstacleDetector& detector, const std::vector<Size3_<float>>& points, const Capture&,
                  Measured& m) {
    const Mat<unsigned char> view = detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_TOP_VIEW);
    for (const Size3_<float>& p : points) {
        if (!(p.z < 5000.0f && std::fabs(p.x) < 2000.0f)) continue;
        const int row = 500 - static_cast<int>(std::floor(p.z * 0.1f + 0.5f));
        const int column = 200 + static_cast<int>(std::copysign(std::floor(std::fabs(p.x * 0.1f) + 0.5f), p.x));
        if (row < 0 || row >= 500 || column < 0 || column >= 400) continue;
        const unsigned char* px = view.data + 4 * idx(column, row, 400);
        // Zones: inside the 1 m corridor green from 3 m, yellow from 1.5 m,
        // orange from 0.5 m; outside green from 1.5 m, yellow from 0.5 m.
        unsigned char r, g;
        if (std::fabs(p.x) < 1000.0f) {
            r = p.z >= 3000 ? 0 : p.z >= 1500 ? 128 : 255;
            g = p.z >= 3000 ? 255 : p.z >= 500 ? 128 : 0;
        } else {
            r = p.z >= 1500 ? 0 : p.z >= 500 ? 128 : 255;
            g = p.z >= 1500 ? 255 : 128;
        }
        ++m.topViewPoints;
        if (px[0] != r || px[1] != g || px[3] != 255) ++m.topViewWrong;
    }
}

// Stixel cells (10 x 10, 10 levels over 0 to 5 m) on the true depth masked
// by the detector's ground map: a cell wholly on one box's face holds the
// level of its mean depth or the next; a cell wholly on the floor holds
// none.
void checkStixels(ObstacleDetector& detector, const Capture& c, Measured& m) {
    const SceneLayout layout = RawCameraTesting::sceneLayout();
    const int w = c.frame.width, h = c.frame.height;
    std::vector<float> depth = c.truth.depth;
    for (size_t i = 0; i < depth.size(); ++i)
        if (!(c.frame.disparity[i] > 0.0f)) depth[i] = INFINITY;
    Stixels stixels(w, h, 0.0f, 5000.0f);
    stixels.init();
    std::vector<unsigned char> left = c.frame.left;
    const Mat<unsigned char> groundMap = detector.retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE_GROUND_MAP);
    stixels.execute(Mat<unsigned char>{left.data(), w, h, 4, MAT_TYPE_CPU},
                    Mat<float>{depth.data(), w, h, 1, MAT_TYPE_CPU}, groundMap);
    const Mat<unsigned char> view = stixels.retrieveStixelsView(OBSTACLE_VIEW_TYPE_STIXELS);
    for (int cy = 0; cy + 1 < h / 10; ++cy)
        for (int cx = 0; cx + 1 < w / 10; ++cx) {
            int8_t surface = -1;
            bool uniform = true;
            double sum = 0.0;
            for (int y = cy * 10; y < cy * 10 + 10; ++y)
                for (int x = cx * 10; x < cx * 10 + 10; ++x) {
                    const size_t i = idx(x, y, w);
                    const int8_t s = c.truth.surface[i];
                    if (surface < 0) surface = s;
                    uniform = uniform && s == surface && std::isfinite(depth[i]);
                    if (uniform && s >= SURFACE_BOX0 && s <= SURFACE_BOX2) {
                        // Front faces only.
                        const Size3_<float> p{c.frame.xyz[3 * i], c.frame.xyz[3 * i + 1], c.frame.xyz[3 * i + 2]};
                        const float off = offFrontFace(p, layout, s - SURFACE_BOX0);
                        uniform = off >= 0.0f && off < 0.02f * p.z;
                    }
                    sum += depth[i];
                }
            if (!uniform) continue;
            // Red byte of a stixel: 255 - 255 v / 5000 (truncated); 0 for none.
            const unsigned char red = view.data[4 * idx(cx * 10 + 5, cy * 10 + 5, w)];
            if (surface == SURFACE_FLOOR) {
                ++m.floorCells;
                if (red != 0) ++m.floorCellsWithStixel;
            } else if (surface >= SURFACE_BOX0 && surface <= SURFACE_BOX2) {
                // The lowest rows of a face have about the floor's disparity
                // there and are ground in the map: such cells hold nothing.
                int obstaclePixels = 0;
                for (int y = cy * 10; y < cy * 10 + 10; ++y)
                    for (int x = cx * 10; x < cx * 10 + 10; ++x) obstaclePixels += groundMap.data[idx(x, y, w)] == 0;
                if (obstaclePixels <= 50) continue;
                ++m.boxCells;
                const int level = static_cast<int>(std::ceil(sum / 100.0 / 500.0));
                const int shown = static_cast<int>(std::lround((255.0 - red) * 5000.0 / 255.0 / 500.0));
                if (shown != level && shown != level + 1) {
                    ++m.boxCellsWrong;
                }
            }
        }
}

void runDetector(const Capture& c, unsigned int linePointThreshold, Measured& m) {
    const Frame& f = c.frame;
    const SceneLayout layout = RawCameraTesting::sceneLayout();
    ObstacleDetector detector(f.width, f.height, OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY, 128);
    detector.set_stereo_parameters(c.parameters);
    detector.set_line_point_number_threshold(linePointThreshold);
    detector.init();
    Frame input = f;
    // Columns where each box shows and is the nearest box of the column.
    std::vector<std::vector<bool>> visible(3, std::vector<bool>(f.width, false));
    for (int x = 0; x < f.width; ++x) {
        int nearest = -1;
        float nearestDepth = INFINITY;
        for (int y = 0; y < f.height; ++y) {
            const int s = c.truth.surface[idx(x, y, f.width)] - SURFACE_BOX0;
            const float depth = c.truth.depth[idx(x, y, f.width)];
            if (s >= 0 && s < 3 && f.disparity[idx(x, y, f.width)] > 0.0f && depth < nearestDepth) {
                nearest = s;
                nearestDepth = depth;
            }
        }
        if (nearest >= 0) visible[nearest][x] = true;
    }
    for (int run = 0; run < kRuns; ++run) {
        detector.execute(Mat<float>{input.disparity.data(), f.width, f.height, 1, MAT_TYPE_CPU},
                         Mat<float>{input.xyz.data(), f.width, f.height, 3, MAT_TYPE_CPU},
                         Mat<unsigned char>{input.left.data(), f.width, f.height, 4, MAT_TYPE_CPU});
        m.heights.push_back(detector.retrieve_camera_height());
        m.pitches.push_back(detector.retrieve_camera_pitch());
        const std::vector<Size2_<int>> o2 = detector.retrieve_obstacle_2d();
        const std::vector<Size3_<float>> o3 = detector.retrieve_obstacle_3d();
        std::vector<std::vector<bool>> covered(3, std::vector<bool>(f.width, false));
        for (size_t i = 0; i < o2.size(); ++i) {
            const int8_t s = c.truth.surface[idx(o2[i].x, o2[i].y, f.width)];
            ++m.objectPoints;
            if (s == SURFACE_FLOOR) ++m.onFloor;
            if (s != SURFACE_WALL && (s < SURFACE_BOX0 || s > SURFACE_BOX2)) ++m.offBoxesAndWalls;
            if (s >= SURFACE_BOX0 && s <= SURFACE_BOX2) {
                const int box = s - SURFACE_BOX0;
                covered[box][o2[i].x] = true;
                const float off = offFrontFace(o3[i], layout, box);
                if (off >= 0.0f) m.faceErrors.push_back(off / o3[i].z);
            }
        }
        if (run == kRuns - 1) checkTopView(detector, o3, c, m);
        if (run == kRuns - 1) checkStixels(detector, c, m);
        for (int box = 0; box < 3; ++box) {
            int shown = 0, found = 0;
            for (int x = 0; x < f.width; ++x) {
                shown += visible[box][x];
                found += visible[box][x] && covered[box][x];
            }
            if (shown > 0) m.worstCoverage[box] = std::min(m.worstCoverage[box], float(found) / float(shown));
        }
    }
}

struct ModeCase {
    RESOLUTION_FPS_MODE mode;
    unsigned int linePointThreshold;
    const char* name;
};

const ModeCase kModes[] = {
    {HD720_60FPS, 30, "1280 x 720"},
    {HD800_30FPS, 30, "1280 x 800"},
    {SD400_90FPS, 15, "640 x 400"},
};

struct Bounds {
    float medianHeight, medianPitch, worstHeight, worstPitch;  // share, degrees
    float coverage, faceError, offShare;
    float faceQuantile;  // share of the box points whose face error is checked
};

// Errors of the runs' camera heights (share of the true height) and pitches
// (degrees) against the floor's pose: medians and worst.
struct PoseErrors {
    float medianHeight, medianPitch, worstHeight, worstPitch;
};

PoseErrors poseErrors(const Measured& m, const Pose& truth) {
    std::vector<float> heightErrors, pitchErrors;
    for (float h : m.heights) heightErrors.push_back(std::fabs(h - truth.height) / truth.height);
    for (float p : m.pitches) pitchErrors.push_back(std::fabs(p + truth.pitch) / kDegree);
    return PoseErrors{median(heightErrors), median(pitchErrors),
                      *std::max_element(heightErrors.begin(), heightErrors.end()),
                      *std::max_element(pitchErrors.begin(), pitchErrors.end())};
}

float quantile(std::vector<float> v, float q) {
    if (v.empty()) return 0.0f;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<float>(v.size())))];
}

void checkMode(const ModeCase& k, bool matcher, const Bounds& b) {
    SCOPED_TRACE(k.name);
    const SceneLayout layout = RawCameraTesting::sceneLayout();
    const Capture c = capture(k.mode, matcher);
    ASSERT_GT(c.frame.width, 0);
    Measured m;
    runDetector(c, k.linePointThreshold, m);
    const Pose truth = floorPose(capture(k.mode, false));
    EXPECT_NEAR(truth.pitch, layout.cameraPitch, 0.5f * kDegree);
    EXPECT_NEAR(truth.height, layout.cameraHeight, 5.0f);
    const PoseErrors e = poseErrors(m, truth);
    const float faceError = quantile(m.faceErrors, b.faceQuantile);
    const float worstFaceError = quantile(m.faceErrors, 1.0f);
    std::printf("%s, %s: rectified camera %.1f mm above the floor, pitched %.2f deg down\n", k.name,
                matcher ? "matcher" : "truth", truth.height, truth.pitch / kDegree);
    std::printf(
        "  height median %.1f mm (error %.2f %%, worst %.2f %%), pitch median %.2f deg (error %.2f, worst "
        "%.2f deg)\n  box coverage %.2f %.2f %.2f; face error %.2f %% (quantile %.2f), worst %.2f %%; object points "
        "%zu, off boxes "
        "and walls %zu, on the floor %zu\n  top-view points %zu (wrong %zu); box cells %zu (wrong %zu), "
        "floor cells %zu (with a stixel %zu)\n",
        median(m.heights), 100 * e.medianHeight, 100 * e.worstHeight, median(m.pitches) / kDegree, e.medianPitch,
        e.worstPitch, m.worstCoverage[0], m.worstCoverage[1], m.worstCoverage[2], 100 * faceError,
        b.faceQuantile, 100 * worstFaceError, m.objectPoints, m.offBoxesAndWalls, m.onFloor, m.topViewPoints,
        m.topViewWrong, m.boxCells, m.boxCellsWrong, m.floorCells, m.floorCellsWithStixel);
    EXPECT_LT(e.medianHeight, b.medianHeight);
    EXPECT_LT(e.medianPitch, b.medianPitch);
    EXPECT_LT(e.worstHeight, b.worstHeight);
    EXPECT_LT(e.worstPitch, b.worstPitch);
    for (int box = 0; box < 3; ++box) EXPECT_GE(m.worstCoverage[box], b.coverage) << "box " << box;
    EXPECT_LT(faceError, b.faceError);
    EXPECT_LE(static_cast<float>(m.offBoxesAndWalls), b.offShare * static_cast<float>(m.objectPoints));
    EXPECT_GT(m.topViewPoints, 100u);
    EXPECT_EQ(m.topViewWrong, 0u);
    if (!matcher) {
        EXPECT_EQ(m.onFloor, 0u);
        EXPECT_GT(m.boxCells, 50u);
        EXPECT_EQ(m.boxCellsWrong, 0u);
        EXPECT_GT(m.floorCells, 500u);
        EXPECT_EQ(m.floorCellsWithStixel, 0u);
    }
}

// The dominant row of a disparity is the lower end of its run of rows, half
// a disparity below the floor line: the horizon lies a few rows low, about
// 0.3 degrees of pitch at these sizes. The ground line is a RANSAC fit, here
// drawn from the program's seed (kav_test::kRansacSeed): medians 0.35 %,
// 0.91 %, 1.81 % in height and 0.33, 0.30, 0.40 degrees in pitch, worst
// pitch 0.51, 0.49, 1.27 degrees, no box cell off its level (1280 x 720,
// 1280 x 800, 640 x 400). Over seeds 1 to 8 the two larger sizes stay within
// these bounds too (medians up to 1.44 % and 0.38 degrees, worst pitch up to
// 0.70 degrees); at 640 x 400 the seed's 1.27 degrees is one of the lower
// draws, and the pitch spreads further (SpreadOverSeedsOnTheTrueDisparity).
TEST_F(ObstacleEndToEnd, GroundTruthDisparity) {
    for (const ModeCase& k : kModes) {
        checkMode(k, false, Bounds{0.03f, 0.5f, 0.08f, 1.5f, 0.8f, 0.02f, 0.0f, 1.0f});
    }
}

// The matcher's depth: its points on a box's edge columns may take the
// background's disparity, so the face check takes 95 % of the box points.
// From the program's seed the worst frames are off by 3.71 %, 3.24 %, 5.33 %
// in height and 0.58, 0.76, 1.68 degrees in pitch; over seeds 1 to 8,
// 1280 x 720 stays within 5.50 % and 0.94 degrees, and 640 x 400 spreads
// further (SpreadOverSeedsOnTheMatcherDisparity).
TEST_F(ObstacleEndToEnd, MatcherDisparity) {
    for (const ModeCase& k : kModes) {
        checkMode(k, true, Bounds{0.05f, 1.0f, 0.10f, 2.0f, 0.5f, 0.04f, 0.05f, 0.95f});
    }
}

// The fits over seeds 1 to 8 at 640 x 400, where they spread most, so that
// the bounds hold for the method and not for one draw; each seed's 20 runs
// are measured as above.
void checkSpreadOverSeeds(bool matcher, const PoseErrors& bound) {
    const ModeCase& k = kModes[2];
    ASSERT_EQ(k.mode, SD400_90FPS);
    const Capture c = capture(k.mode, matcher);
    ASSERT_GT(c.frame.width, 0);
    const Pose truth = floorPose(matcher ? capture(k.mode, false) : c);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        RansacTesting::seed(seed);
        Measured m;
        runDetector(c, k.linePointThreshold, m);
        const PoseErrors e = poseErrors(m, truth);
        std::printf("seed %u: height error median %.2f %%, worst %.2f %%; pitch error median %.2f, worst %.2f deg; "
                    "box cells %zu (wrong %zu)\n",
                    seed, 100 * e.medianHeight, 100 * e.worstHeight, e.medianPitch, e.worstPitch, m.boxCells,
                    m.boxCellsWrong);
        EXPECT_LT(e.medianHeight, bound.medianHeight);
        EXPECT_LT(e.medianPitch, bound.medianPitch);
        EXPECT_LT(e.worstHeight, bound.worstHeight);
        EXPECT_LT(e.worstPitch, bound.worstPitch);
        if (!matcher) {
            EXPECT_EQ(m.boxCellsWrong, 0u);
        }
    }
}

// Measured over the seeds: medians 1.33 % to 2.59 % in height, 0.30 to 0.52
// degrees in pitch; worst frames 4.73 % to 7.62 % and 1.05 to 1.92 degrees;
// no box cell off its level. The median pitch passes 0.5 degrees by up to
// 0.02 (seeds 2, 6 and 8) and the worst pitch 1.5 degrees by up to 0.42 (7
// of the 8 seeds): the fit keeps the line through two drawn line points without
// a refit, and at 640 x 400 the floor spans half the disparities of the
// larger sizes, so a pair a few disparities apart, each on its whole
// dominant row, tilts the line further.
TEST_F(ObstacleEndToEnd, SpreadOverSeedsOnTheTrueDisparity) {
    checkSpreadOverSeeds(false, PoseErrors{0.03f, 0.6f, 0.08f, 2.0f});
}

// Measured over the seeds: medians 1.33 % to 2.45 % in height, 0.16 to 0.59
// degrees in pitch; worst frames 3.54 % to 12.30 % and 1.02 to 2.30
// degrees. Seed 5 passes the 10 % and 2 degrees of MatcherDisparity by 2.3 %
// and 0.3 degrees: the same two-point fit without a refit, on line points
// that lie less exactly on the floor's line than the truth's.
TEST_F(ObstacleEndToEnd, SpreadOverSeedsOnTheMatcherDisparity) {
    checkSpreadOverSeeds(true, PoseErrors{0.05f, 1.0f, 0.13f, 2.5f});
}

}  // namespace
}  // namespace tovi
}  // namespace kav
