// Line and plane models of the RANSAC fits: construction from a minimal
// sample and the point-to-model distance.
#include "ransac_models.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace kav {
namespace {

// Distance of any point to a degenerate model; every ordered comparison with NaN is false,
// whatever threshold it is checked against.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Checks the sample size and point class, then stores the handles.
template <class Point, int Slots>
void takeSample(std::array<std::shared_ptr<GRANSAC::AbstractParameter>, Slots>& samples,
                const GRANSAC::ParameterList& params, std::size_t expected, const char* sizeMessage,
                const char* typeMessage) {
    // The count must match exactly: the 3-D line passes Slots 3 but expected 2, so its samples[2]
    // is never written.
    if (params.size() != expected) throw std::runtime_error(sizeMessage);
    for (const auto& p : params) {
        // A null handle also fails here, because dynamic_cast of a null pointer yields null.
        if (!dynamic_cast<const Point*>(p.get())) throw std::runtime_error(typeMessage);
    }
    for (std::size_t k = 0; k < expected; ++k) samples[k] = params[k];
}

// Measuring is the engine's inner loop: the exact class is recognised by its
// type before the general cast is tried.
template <class Point>
const Point& pointOf(const std::shared_ptr<GRANSAC::AbstractParameter>& param, const char* message) {
    // A null handle skips the fast path and then fails the dynamic_cast, so it throws message; a
    // class derived from Point fails the typeid test but passes the cast.
    const GRANSAC::AbstractParameter* raw = param.get();
    if (raw && typeid(*raw) == typeid(Point)) return static_cast<const Point&>(*raw);
    const Point* p = dynamic_cast<const Point*>(raw);
    if (!p) throw std::runtime_error(message);
    return *p;
}

}  // namespace

// ---- 2-D line ----

void Line2DModel::Initialize(const GRANSAC::ParameterList& params) {
    takeSample<Point2D, 2>(samples, params, 2,
                           "Line2DModel - Number of input parameters does not match minimum number required for "
                           "this model.",
                           "Line2DModel - InputParams type mismatch. It is not a Point2D.");
    const auto& p1 = static_cast<const Point2D&>(*samples[0]);
    const auto& p2 = static_cast<const Point2D&>(*samples[1]);
    slope = (p2.y - p1.y) / (p2.x - p1.x);
    intercept = p1.y - slope * p1.x;
    a = slope;
    b = -1.0;
    c = intercept;
    // With b fixed at −1 this is sqrt(a² + b²); for the example above, sqrt(5) ≈ 2.236.
    denominator = std::sqrt(a * a + 1.0);
}

double Line2DModel::ComputeDistanceMeasure(const std::shared_ptr<GRANSAC::AbstractParameter>& param) {
    const auto& p =
        pointOf<Point2D>(param, "Line2DModel::ComputeDistanceMeasure() - Passed parameter are not of type Point2D.");
    // A vertical pair gives no finite slope: no point lies on such a model.
    if (!std::isfinite(denominator) || !std::isfinite(c)) return kNaN;
    // Point-line distance: for 2x − y + 1 = 0 and the point (1, 0), |2 − 0 + 1| / 2.236 ≈ 1.342.
    return std::fabs(a * p.x + b * p.y + c) / denominator;
}

std::pair<double, GRANSAC::ParameterList> Line2DModel::Evaluate(const GRANSAC::ParameterList& params,
                                                                double threshold) {
    return EvaluateList(params, threshold);
}

// ---- 3-D line ----

void Line3DModel::Initialize(const GRANSAC::ParameterList& params) {
    takeSample<Point3D, 3>(samples, params, 2,
                           "Line3DModel - Number of input parameters does not match minimum number required for "
                           "this model.",
                           "Line3DModel - InputParams type mismatch. It is not a Point3D.");
    const auto& p1 = static_cast<const Point3D&>(*samples[0]);
    const auto& p2 = static_cast<const Point3D&>(*samples[1]);
    anchor = Point3D(p1.x, p1.y, p1.z);
    // direction is left unnormalised; its length is kept apart and divided out in the distance.
    direction = Point3D(p2.x - p1.x, p2.y - p1.y, p2.z - p1.z);
    length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
}

double Line3DModel::ComputeDistanceMeasure(const std::shared_ptr<GRANSAC::AbstractParameter>& param) {
    const auto& p =
        pointOf<Point3D>(param, "Line3DModel::ComputeDistanceMeasure() - Passed parameter are not of type Point3D.");
    // Two equal samples define no line; like the other degenerate models it
    // must not count every point as an inlier.
    if (!(length > 0.0) || !std::isfinite(length)) return kNaN;
    const double wx = p.x - anchor.x, wy = p.y - anchor.y, wz = p.z - anchor.z;
    const double w = std::sqrt(wx * wx + wy * wy + wz * wz);
    // A point on the anchor lies on the line, and w = 0 would divide by zero in the next line.
    if (w == 0.0) return 0.0;
    // k is the cosine of the angle between w and the line, so the distance is w · sin. Example:
    // anchor (0, 0, 0), direction (2, 0, 0), point (3, 4, 0): w = 5, k = 6 / 5 / 2 = 0.6, distance
    // 5 × 0.8 = 4.
    const double k = (wx * direction.x + wy * direction.y + wz * direction.z) / w / length;
    // Rounding can push k slightly beyond +-1 for points on the line.
    return w * std::sqrt(std::max(0.0, 1.0 - k * k));
}

std::pair<double, GRANSAC::ParameterList> Line3DModel::Evaluate(const GRANSAC::ParameterList& params,
                                                                double threshold) {
    return EvaluateList(params, threshold);
}

// ---- plane ----

void PlaneModel::Initialize(const GRANSAC::ParameterList& params) {
    takeSample<Point3D, 3>(samples, params, 3,
                           "PlaneModel - Number of input parameters does not match minimum number required for "
                           "this model.",
                           "PlaneModel - InputParams type mismatch. It is not a Point3D.");
    const auto& p1 = static_cast<const Point3D&>(*samples[0]);
    const auto& p2 = static_cast<const Point3D&>(*samples[1]);
    const auto& p3 = static_cast<const Point3D&>(*samples[2]);
    const double ux = p2.x - p1.x, uy = p2.y - p1.y, uz = p2.z - p1.z;
    const double vx = p3.x - p1.x, vy = p3.y - p1.y, vz = p3.z - p1.z;
    // (a, b, c) is the cross product u × v, a normal of the plane, and d puts p1 on it. Example:
    // (0, 0, 0), (1, 0, 0), (0, 1, 0) give a = 0, b = 0, c = 1, d = 0, the plane z = 0.
    a = uy * vz - uz * vy;
    b = uz * vx - ux * vz;
    c = ux * vy - uy * vx;
    d = -(a * p1.x + b * p1.y + c * p1.z);
    // Zero when the samples are collinear or equal, since the cross product then vanishes.
    denominator = std::sqrt(a * a + b * b + c * c);
}

double PlaneModel::ComputeDistanceMeasure(const std::shared_ptr<GRANSAC::AbstractParameter>& param) {
    const auto& p =
        pointOf<Point3D>(param, "PlaneModel::ComputeDistanceMeasure() - Passed parameter are not of type Point3D.");
    // Collinear or equal samples leave no normal.
    if (!(denominator > 0.0) || !std::isfinite(denominator)) return kNaN;
    // For the plane z = 0 above and the point (5, 5, 3): |3| / 1 = 3.
    return std::fabs(a * p.x + b * p.y + c * p.z + d) / denominator;
}

std::pair<double, GRANSAC::ParameterList> PlaneModel::Evaluate(const GRANSAC::ParameterList& params,
                                                               double threshold) {
    return EvaluateList(params, threshold);
}

}  // namespace kav
