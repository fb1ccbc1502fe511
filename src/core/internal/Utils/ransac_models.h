// Point and model classes of the RANSAC line and plane fits. Internal to
// libkav_utils64.
#pragma once

#include "ransac_engine.h"

namespace kav {

class Point2D : public GRANSAC::AbstractParameter {
public:
    Point2D(double x_, double y_) : x(x_), y(y_) {}
    double x, y;
};

class Point3D : public GRANSAC::AbstractParameter {
public:
    Point3D() : x(0.0), y(0.0), z(0.0) {}
    Point3D(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    double x, y, z;
};

// The line a*x + b*y + c = 0 through two samples, with b = -1. Two samples of
// equal x (a vertical line) make a degenerate model: every distance is NaN.
class Line2DModel : public GRANSAC::AbstractModel<2> {
public:
    explicit Line2DModel(const GRANSAC::ParameterList& params) { Initialize(params); }

    double ComputeDistanceMeasure(const std::shared_ptr<GRANSAC::AbstractParameter>& param) override;
    void Initialize(const GRANSAC::ParameterList& params) override;
    std::pair<double, GRANSAC::ParameterList> Evaluate(const GRANSAC::ParameterList& params,
                                                       double threshold) override;

    double a = 0.0, b = 0.0, c = 0.0;
    double denominator = 0.0;
    double slope = 0.0, intercept = 0.0;
};

// The line through anchor along direction. Drawn with two samples; the third
// sample slot stays empty. Two equal samples make a degenerate model.
class Line3DModel : public GRANSAC::AbstractModel<3> {
public:
    explicit Line3DModel(const GRANSAC::ParameterList& params) { Initialize(params); }

    double ComputeDistanceMeasure(const std::shared_ptr<GRANSAC::AbstractParameter>& param) override;
    void Initialize(const GRANSAC::ParameterList& params) override;
    std::pair<double, GRANSAC::ParameterList> Evaluate(const GRANSAC::ParameterList& params,
                                                       double threshold) override;

    Point3D anchor;
    Point3D direction;
    double length = 0.0;
};

// The plane a*x + b*y + c*z + d = 0 through three samples; collinear or equal
// samples give a zero normal and a degenerate model.
class PlaneModel : public GRANSAC::AbstractModel<3> {
public:
    explicit PlaneModel(const GRANSAC::ParameterList& params) { Initialize(params); }

    double ComputeDistanceMeasure(const std::shared_ptr<GRANSAC::AbstractParameter>& param) override;
    void Initialize(const GRANSAC::ParameterList& params) override;
    std::pair<double, GRANSAC::ParameterList> Evaluate(const GRANSAC::ParameterList& params,
                                                       double threshold) override;

    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    double denominator = 0.0;
};

}  // namespace kav
