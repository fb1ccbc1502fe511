// The exported RANSAC fits: they build the point objects, run the engine and
// hand out the best model's sample points as floats.
#include "kav/ransac_fits.h"

#include <algorithm>

#include "ransac_models.h"

namespace kav {

// The engine's three instantiations live here, once.
template class GRANSAC::RANSAC<Line2DModel, 2>;
// The 3-D line draws two points per sample (N = 2) although its model class has three sample
// slots; bestModelOf<2, 3> reads only the first two.
template class GRANSAC::RANSAC<Line3DModel, 2>;
// The plane draws three points per sample, the fewest that fix a plane.
template class GRANSAC::RANSAC<PlaneModel, 3>;

namespace {

// State shared by the three fits: the point objects of the last estimate,
// the engine, and the buffer get_best_model returns (Samples points of Dims
// coordinates).
template <class Model, int N, int Samples, int Dims>
struct FitState {
    // Rebuilt on every estimate from the caller's points; the engine is handed this list, so it
    // stays here until the next estimate.
    GRANSAC::ParameterList points;
    GRANSAC::RANSAC<Model, N> engine;
    // get_best_model returns a pointer into this array, so its contents change on the next call
    // and it lives only as long as the fit object; the plane's holds 3 × 3 = 9 floats.
    float model_buffer[Samples * Dims] = {};
};

std::shared_ptr<GRANSAC::AbstractParameter> makePoint(const Size2_<float>& p) {
    return std::make_shared<Point2D>(p.x, p.y);
}
std::shared_ptr<GRANSAC::AbstractParameter> makePoint(const Size3_<float>& p) {
    return std::make_shared<Point3D>(p.x, p.y, p.z);
}

// dims must match the point class the fit's makePoint built: 2 reads a Point2D, any other value
// reads a Point3D, and neither cast is checked.
void writePoint(const GRANSAC::AbstractParameter& p, float* out, int dims) {
    if (dims == 2) {
        const auto& q = static_cast<const Point2D&>(p);
        out[0] = static_cast<float>(q.x);
        out[1] = static_cast<float>(q.y);
    } else {
        const auto& q = static_cast<const Point3D&>(p);
        out[0] = static_cast<float>(q.x);
        out[1] = static_cast<float>(q.y);
        out[2] = static_cast<float>(q.z);
    }
}

template <class State>
void initFit(State& s, double threshold, int iterations) {
    s.engine.Configure(threshold, iterations);
}

// Each call drops the previous points and result before estimating; catch(...) also turns any
// exception thrown by Estimate itself, such as a model's runtime_error, into false.
template <class State, class In>
bool estimateFit(State& s, const std::vector<In>& input) {
    try {
        s.points.clear();
        s.points.reserve(input.size());
        for (const auto& p : input) s.points.push_back(makePoint(p));
        s.engine.Clear();
        return s.engine.Estimate(s.points);
    } catch (...) {
        // Out of memory while building the list: no model.
        s.engine.Clear();
        return false;
    }
}

// Returns null when there is no best model or any of its first Samples sample slots is empty;
// otherwise writes sample k at offset k × Dims, so a 2-D line fills x0, y0, x1, y1.
template <int Samples, int Dims, class State>
float* bestModelOf(State& s) {
    const auto model = s.engine.BestModel();
    if (!model) return nullptr;
    const auto samples = model->SampleParameters();
    for (int k = 0; k < Samples; ++k) {
        if (!samples[static_cast<std::size_t>(k)]) return nullptr;
    }
    for (int k = 0; k < Samples; ++k) writePoint(*samples[static_cast<std::size_t>(k)], s.model_buffer + k * Dims, Dims);
    return s.model_buffer;
}

}  // namespace

struct RANSAC_Line2DFitVars : FitState<Line2DModel, 2, 2, 2> {};
// Draws two points but hands out two points of three coordinates each, six floats.
struct RANSAC_Line3DFitVars : FitState<Line3DModel, 2, 2, 3> {};
struct RANSAC_PlaneFitVars : FitState<PlaneModel, 3, 3, 3> {};

RANSAC_Line2DFit::RANSAC_Line2DFit() : vars(new RANSAC_Line2DFitVars) {}
RANSAC_Line2DFit::~RANSAC_Line2DFit() { delete vars; }
void RANSAC_Line2DFit::init(double threshold, int iterations) { initFit(*vars, threshold, iterations); }
// The vector is taken by value and converted to double-precision point objects; the result is the
// engine's, or false after any exception.
bool RANSAC_Line2DFit::estimate(std::vector<Size2_<float>> points) { return estimateFit(*vars, points); }
float* RANSAC_Line2DFit::get_best_model() { return bestModelOf<2, 2>(*vars); }
// Only the engine is cleared; the point list and the model buffer keep their contents until the
// next estimate or get_best_model.
void RANSAC_Line2DFit::reset() { vars->engine.Clear(); }

RANSAC_Line3DFit::RANSAC_Line3DFit() : vars(new RANSAC_Line3DFitVars) {}
RANSAC_Line3DFit::~RANSAC_Line3DFit() { delete vars; }
void RANSAC_Line3DFit::init(double threshold, int iterations) { initFit(*vars, threshold, iterations); }
bool RANSAC_Line3DFit::estimate(std::vector<Size3_<float>> points) { return estimateFit(*vars, points); }
float* RANSAC_Line3DFit::get_best_model() { return bestModelOf<2, 3>(*vars); }
void RANSAC_Line3DFit::reset() { vars->engine.Clear(); }

RANSAC_PlaneFit::RANSAC_PlaneFit() : vars(new RANSAC_PlaneFitVars) {}
RANSAC_PlaneFit::~RANSAC_PlaneFit() { delete vars; }
void RANSAC_PlaneFit::init(double threshold, int iterations) { initFit(*vars, threshold, iterations); }
bool RANSAC_PlaneFit::estimate(std::vector<Size3_<float>> points) { return estimateFit(*vars, points); }
float* RANSAC_PlaneFit::get_best_model() { return bestModelOf<3, 3>(*vars); }
void RANSAC_PlaneFit::reset() { vars->engine.Clear(); }

}  // namespace kav
