// RANSAC fits of a 2-D line, a 3-D line and a plane to point sets.
//
// Each fit draws `iterations` random minimal samples (two points for a line,
// three for a plane), counts the points strictly closer than `threshold` to
// the model through each sample, and keeps the sample with the largest share
// of inliers (the first one drawn on ties). The iterations run in parallel
// with OpenMP on the calling thread; an estimate leaves that thread's OpenMP
// settings with dynamic adjustment off and the thread count at its maximum.
//
// Degenerate samples never win: two points of equal x for the 2-D line, two
// equal points for the 3-D line, collinear points for the plane.
//
// A fit serves one caller at a time. init, estimate, get_best_model and
// reset never throw.
#pragma once

#include <vector>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {

struct RANSAC_Line2DFitVars;
struct RANSAC_Line3DFitVars;
struct RANSAC_PlaneFitVars;

class KAV_EXPORT RANSAC_Line2DFit {
public:
    RANSAC_Line2DFit();
    ~RANSAC_Line2DFit();
    RANSAC_Line2DFit(const RANSAC_Line2DFit&) = delete;
    RANSAC_Line2DFit& operator=(const RANSAC_Line2DFit&) = delete;

    // Inlier distance (in the points' unit) and number of hypotheses; must
    // precede the first estimate.
    void init(double threshold, int iterations);
    // False, with a warning on standard error, for fewer than three points.
    bool estimate(std::vector<Size2_<float>> points);
    // x1, y1, x2, y2: the two points through which the best line runs; null
    // when there is no best model. The buffer belongs to the fit and is
    // rewritten by the next call that finds a model.
    float* get_best_model();
    // Forgets the best model of the last estimate.
    void reset();

private:
    RANSAC_Line2DFitVars* vars;
};

class KAV_EXPORT RANSAC_Line3DFit {
public:
    RANSAC_Line3DFit();
    ~RANSAC_Line3DFit();
    RANSAC_Line3DFit(const RANSAC_Line3DFit&) = delete;
    RANSAC_Line3DFit& operator=(const RANSAC_Line3DFit&) = delete;

    void init(double threshold, int iterations);
    // False, with a warning on standard error, for fewer than three points.
    bool estimate(std::vector<Size3_<float>> points);
    // x1, y1, z1, x2, y2, z2: the two sample points of the best line, or null.
    float* get_best_model();
    void reset();

private:
    RANSAC_Line3DFitVars* vars;
};

class KAV_EXPORT RANSAC_PlaneFit {
public:
    RANSAC_PlaneFit();
    ~RANSAC_PlaneFit();
    RANSAC_PlaneFit(const RANSAC_PlaneFit&) = delete;
    RANSAC_PlaneFit& operator=(const RANSAC_PlaneFit&) = delete;

    void init(double threshold, int iterations);
    // False, with a warning on standard error, for fewer than four points.
    bool estimate(std::vector<Size3_<float>> points);
    // x1, y1, z1, x2, y2, z2, x3, y3, z3: the three sample points of the best
    // plane, or null.
    float* get_best_model();
    void reset();

private:
    RANSAC_PlaneFitVars* vars;
};

}  // namespace kav
