// Ellipsoid calibration of accelerometer and magnetometer point sets: the
// least-squares ellipsoid-specific fit (Li and Griffiths) and the radius
// noise filter around it.
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "dense_matrix.h"
#include "imu_utils_vars.h"

namespace kav {
namespace imu {
namespace {

using math::MyMathLib;

// Inverse of the ellipsoid constraint [[-1, 1, 1], [1, -1, 1], [1, 1, -1]]
// (+) (-4 I3).
constexpr double kConstraintInverse[36] = {
    0,   0.5, 0.5, 0,     0,     0,      //
    0.5, 0,   0.5, 0,     0,     0,      //
    0.5, 0.5, 0,   0,     0,     0,      //
    0,   0,   0,   -0.25, 0,     0,      //
    0,   0,   0,   0,     -0.25, 0,      //
    0,   0,   0,   0,     0,     -0.25,  //
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct EllipsoidFit {
    double offset[3];
    double matrix[9];
    const char* failure;  // null on success
};

// Makes the columns of a 3 x 3 matrix orthonormal. The eigenvectors of a
// symmetric matrix are orthogonal where the eigenvalues differ; a repeated
// eigenvalue can leave two columns parallel. A column that adds nothing new
// is completed from the others: the cross product of two, or any vector
// orthogonal to one (then all three eigenvalues are equal).
bool orthonormalizeColumns(double* t) {
    double col[3][3];
    bool accepted[3] = {false, false, false};
    for (int j = 0; j < 3; ++j) {
        double v[3] = {t[j], t[3 + j], t[6 + j]};
        for (int a = 0; a < j; ++a) {
            if (!accepted[a]) continue;
            const double d = v[0] * col[a][0] + v[1] * col[a][1] + v[2] * col[a][2];
            for (int i = 0; i < 3; ++i) v[i] -= d * col[a][i];
        }
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!std::isfinite(len)) return false;
        if (len > 1e-3) {
            for (int i = 0; i < 3; ++i) col[j][i] = v[i] / len;
            accepted[j] = true;
        }
    }
    for (int j = 0; j < 3; ++j) {
        if (accepted[j]) continue;
        int others[2], count = 0;
        for (int a = 0; a < 3; ++a)
            if (a != j && accepted[a]) others[count++] = a;
        double v[3];
        if (count == 0) {
            v[0] = j == 0;
            v[1] = j == 1;
            v[2] = j == 2;
        } else {
            const double* u = col[others[0]];
            double w[3];
            if (count == 2) {
                const double* b = col[others[1]];
                w[0] = b[0], w[1] = b[1], w[2] = b[2];
            } else {
                // The axis least aligned with u.
                int axis = 0;
                for (int i = 1; i < 3; ++i)
                    if (std::fabs(u[i]) < std::fabs(u[axis])) axis = i;
                w[0] = axis == 0, w[1] = axis == 1, w[2] = axis == 2;
            }
            v[0] = u[1] * w[2] - u[2] * w[1];
            v[1] = u[2] * w[0] - u[0] * w[2];
            v[2] = u[0] * w[1] - u[1] * w[0];
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (double& e : v) e /= len;
        }
        for (int i = 0; i < 3; ++i) col[j][i] = v[i];
        accepted[j] = true;
    }
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) t[i * 3 + j] = col[j][i];
    return true;
}

// Each stage either hands its result to the next or returns early with failure set. The fields
// still hold whatever was computed so far, starting from the zeroes of fit{}. The stages are: the
// scatter of the design matrix, elimination of the linear terms, the constrained eigenproblem, the
// centre and scale, and the square root of the shape matrix.
EllipsoidFit fitEllipsoid(const std::vector<Size3_<float>>& points, double divisor) {
    EllipsoidFit fit{};
    const int n = static_cast<int>(points.size());
    // There are ten coefficients. With n < 10 points, S = D Dt has rank at most n, so the system
    // could not be solved.
    if (points.size() < 10) {
        fit.failure = "fewer than ten points";
        return fit;
    }

    // Design matrix, one column per point: x^2, y^2, z^2, 2yz, 2xz, 2xy, 2x, 2y, 2z, 1.
    std::vector<double> d(static_cast<std::size_t>(10) * points.size());
    for (int i = 0; i < n; ++i) {
        const double x = points[static_cast<std::size_t>(i)].x;
        const double y = points[static_cast<std::size_t>(i)].y;
        const double z = points[static_cast<std::size_t>(i)].z;
        const double row[10] = {x * x, y * y, z * z, 2 * y * z, 2 * x * z, 2 * x * y, 2 * x, 2 * y, 2 * z, 1.0};
        // D is stored 10 x n row-major, one row per term and one column per point, so
        // Matrix_x_Its_Transpose yields the 10 x 10 scatter S = D Dt.
        for (int r = 0; r < 10; ++r) d[static_cast<std::size_t>(r) * points.size() + static_cast<std::size_t>(i)] = row[r];
    }
    double s[100] = {};
    MyMathLib::Matrix_x_Its_Transpose(s, d.data(), 10, n);

    double s11[36] = {}, s12[24] = {}, s21[24] = {}, s22[16] = {};
    MyMathLib::Get_Submatrix(s11, 6, 6, s, 10, 0, 0);
    MyMathLib::Get_Submatrix(s12, 6, 4, s, 10, 0, 6);
    MyMathLib::Get_Submatrix(s21, 4, 6, s, 10, 6, 0);
    MyMathLib::Get_Submatrix(s22, 4, 4, s, 10, 6, 6);
    // Checking s22 alone is enough. Its diagonal holds the sums of 4x^2, 4y^2 and 4z^2, so any NaN
    // or infinite coordinate shows up there.
    for (double v : s22) {
        if (!std::isfinite(v)) {
            fit.failure = "points are not finite";
            return fit;
        }
    }

    // s22 is the scatter of (2x, 2y, 2z, 1). It is singular, and some Cholesky pivot stops being
    // positive, when one linear relation holds for every point. On success s22 holds S22^-1.
    if (MyMathLib::Choleski_LU_Decomposition(s22, 4) != 0 || MyMathLib::Choleski_LU_Inverse(s22, 4) != 0) {
        fit.failure = "the points lie on a plane or a line";
        return fit;
    }
    double u[24] = {}, v[36] = {}, w[36] = {}, m[36] = {};
    // u = S22^-1 S21 is kept because the linear coefficients are later recovered as -u alpha.
    MyMathLib::Multiply_Matrices(u, s22, 4, 4, s21, 6);
    MyMathLib::Multiply_Matrices(v, s12, 6, 4, u, 6);
    // w = S11 - S12 S22^-1 S21 is the scatter of the six quadratic coefficients once the four
    // linear ones are eliminated.
    for (int i = 0; i < 36; ++i) w[i] = s11[i] - v[i];
    // Multiplying by the constraint's inverse turns w alpha = lambda C alpha into the ordinary
    // eigenproblem m alpha = lambda alpha.
    MyMathLib::Multiply_Matrices(m, kConstraintInverse, 6, 6, w, 6);

    double e[36] = {}, re[6] = {}, im[6] = {};
    // e first receives the Hessenberg transformation, then the eigenvectors as columns.
    if (MyMathLib::Hessenberg_Form_Elementary(m, e, 6) != 0 ||
        MyMathLib::QR_Hessenberg_Matrix(m, e, re, im, 6, 100) != 0) {
        fit.failure = "no eigenvalues of the constrained system";
        return fit;
    }
    // The strict comparison keeps the lowest index among equal real parts.
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (re[i] > re[best]) best = i;
    // The constrained solution is a real eigenvector (0 for exact data);
    // whether it is an ellipsoid is checked below.
    if (im[best] != 0.0 || !std::isfinite(re[best])) {
        fit.failure = "no ellipsoid solution";
        return fit;
    }
    double alpha[6];
    double norm = 0.0;
    for (int i = 0; i < 6; ++i) {
        // This read is valid only because a complex best was refused above. For a complex pair,
        // the column would hold a real or imaginary part, not an eigenvector.
        alpha[i] = e[i * 6 + best];
        norm += alpha[i] * alpha[i];
    }
    norm = std::sqrt(norm);
    if (!(norm > 0.0) || !std::isfinite(norm)) {
        fit.failure = "no ellipsoid solution";
        return fit;
    }
    for (double& a : alpha) a /= norm;
    // An eigenvector's sign is arbitrary. Making the x^2 coefficient non-negative lets A pass the
    // positive-definiteness test below.
    if (alpha[0] < 0.0)
        for (double& a : alpha) a = -a;

    double beta[4] = {};
    // beta = -u alpha gives (p, q, r, d), the coefficients of the 2x, 2y, 2z and 1 columns.
    MyMathLib::Multiply_Matrices(beta, u, 4, 6, alpha, 1);
    for (double& b : beta) b = -b;

    // A = [[a, h, g], [h, b, f], [g, f, c]], centre o = -A^-1 (p, q, r).
    const double a3[9] = {alpha[0], alpha[5], alpha[4], alpha[5], alpha[1], alpha[3], alpha[4], alpha[3], alpha[2]};
    double ainv[9];
    MyMathLib::Copy_Vector(ainv, a3, 9);
    // Cholesky succeeds only for a positive definite A. The same call also yields A^-1 for the
    // centre.
    if (MyMathLib::Choleski_LU_Decomposition(ainv, 3) != 0 || MyMathLib::Choleski_LU_Inverse(ainv, 3) != 0) {
        fit.failure = "the fitted quadric is not an ellipsoid";
        return fit;
    }
    double o[3] = {};
    // Only beta[0..2] is read here, as the 3 x 3 by 3 x 1 product needs.
    MyMathLib::Multiply_Matrices(o, ainv, 3, 3, beta, 1);
    for (double& c : o) c = -c;

    double ao[3] = {};
    MyMathLib::Multiply_Matrices(ao, a3, 3, 3, o, 1);
    // The quadric xt A x + 2 (p, q, r) x + d = 0 becomes (x - o)t A (x - o) = ot A o - d. For a
    // real ellipsoid that value must be positive, and a NaN fails the test too.
    const double g2 = o[0] * ao[0] + o[1] * ao[1] + o[2] * ao[2] - beta[3];
    if (!(g2 > 0.0)) {
        fit.failure = "the fitted ellipsoid is empty";
        return fit;
    }
    const double g = std::sqrt(g2);

    double a[9], t[9] = {}, lambda[3] = {}, lambdaIm[3] = {};
    MyMathLib::Copy_Vector(a, a3, 9);
    // A is symmetric, so its eigenvectors, in the columns of t, can be made orthonormal.
    if (MyMathLib::Hessenberg_Form_Elementary(a, t, 3) != 0 ||
        MyMathLib::QR_Hessenberg_Matrix(a, t, lambda, lambdaIm, 3, 100) != 0) {
        fit.failure = "no eigenvalues of the ellipsoid matrix";
        return fit;
    }
    for (int i = 0; i < 3; ++i) {
        if (!(lambda[i] > 0.0) || lambdaIm[i] != 0.0) {
            fit.failure = "the fitted quadric is not an ellipsoid";
            return fit;
        }
    }
    // With T orthonormal, T diag(sqrt lambda) Tt squares to A.
    if (!orthonormalizeColumns(t)) {
        fit.failure = "no eigenvectors of the ellipsoid matrix";
        return fit;
    }

    // A^(1/2) = T diag(sqrt lambda) Tt, scaled by 0.569 / G.
    double td[9], tt[9], half[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) td[i * 3 + j] = t[i * 3 + j] * std::sqrt(lambda[j]);
    MyMathLib::Copy_Vector(tt, t, 9);
    MyMathLib::Transpose_Square_Matrix(tt, 3);
    MyMathLib::Multiply_Matrices(half, td, 3, 3, tt, 3);
    double wm[9];
    for (int i = 0; i < 9; ++i) wm[i] = half[i] * 0.569 / g;

    const double det = wm[0] * wm[4] * wm[8] + wm[1] * wm[5] * wm[6] + wm[2] * wm[3] * wm[7] -
                       wm[2] * wm[4] * wm[6] - wm[0] * wm[5] * wm[7] - wm[1] * wm[3] * wm[8];
    const double k = std::pow(det, 0.3333333333333333);
    for (int i = 0; i < 3; ++i) fit.offset[i] = o[i];
    for (int i = 0; i < 9; ++i) fit.matrix[i] = (wm[i] / k) / divisor;
    // A non-finite value only sets failure here; fitOrReport then replaces every output with NaN.
    for (double x : fit.offset)
        if (!std::isfinite(x)) fit.failure = "the fit is not finite";
    for (double x : fit.matrix)
        if (!std::isfinite(x)) fit.failure = "the fit is not finite";
    return fit;
}

// A failed fit leaves NaN in every output, so that no caller can mistake it
// for a calibration.
EllipsoidFit fitOrReport(const std::vector<Size3_<float>>& points, double divisor) {
    EllipsoidFit fit{};
    // The vectors can throw on allocation; catch (...) turns any exception into a reported
    // failure.
    try {
        fit = fitEllipsoid(points, divisor);
    } catch (...) {
        fit.failure = "out of memory";
    }
    if (fit.failure) {
        std::cerr << "ellipsoid fit failed: " << fit.failure << std::endl;
        for (double& x : fit.offset) x = kNaN;
        for (double& x : fit.matrix) x = kNaN;
    }
    return fit;
}

// A null output pointer is skipped.
void writeFit(const EllipsoidFit& fit, float* offset, float* matrix) {
    if (offset)
        for (int i = 0; i < 3; ++i) offset[i] = static_cast<float>(fit.offset[i]);
    if (matrix)
        for (int i = 0; i < 9; ++i) matrix[i] = static_cast<float>(fit.matrix[i]);
}

}  // namespace

// This is a single fit without noise filtering. A failed fit writes NaN and prints the reason on
// standard error.
void IMUUtils::calibrate_ellipsoid(std::vector<Size3_<float>> points, float* offset, float* matrix, float divisor) {
    writeFit(fitOrReport(points, divisor), offset, matrix);
}

// Each pass fits the kept points and measures every point's radius under that fit. It fits a
// RANSAC line to (index, radius) and drops the points whose radius is threshold or more from the
// line's middle value. The loop stops once a pass drops nothing.
std::vector<Size3_<float>> IMUUtils::calibrate_ellipsoid_remove_error(std::vector<Size3_<float>> points,
                                                                      float* offset, float* matrix, float threshold,
                                                                      float* radius, bool divideByRadius) {
    std::vector<Size3_<float>> kept = points;
    // r = 1 leaves the first fit undivided. Later passes divide by the previous fitted radius,
    // which scales every measured radius by 1 / r.
    float r = 1.f;
    float o[3], m[9];
    for (;;) {
        const EllipsoidFit fit = fitOrReport(kept, divideByRadius ? r : 1.f);
        // After a failed fit, o and m hold NaN, and those are what the failure branch writes out.
        writeFit(fit, o, m);
        bool failed = fit.failure != nullptr;

        std::vector<float> radii;
        float fitted = 0.f;
        if (!failed) {
            const std::size_t count = kept.size();
            std::vector<Size2_<float>> pairs;
            pairs.reserve(count);
            radii.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                const float d[3] = {kept[i].x - o[0], kept[i].y - o[1], kept[i].z - o[2]};
                float c[3];
                for (int j = 0; j < 3; ++j) c[j] = m[3 * j] * d[0] + m[3 * j + 1] * d[1] + m[3 * j + 2] * d[2];
                const float ri = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                radii.push_back(ri);
                // The x of each pair is the point's index, so the line follows the radius across
                // the order of the points.
                pairs.push_back({static_cast<float>(i), ri});
            }
            // vars->line_fit is shared, so it is reset and initialised again on every pass.
            RANSAC_Line2DFit& line = vars->line_fit;
            line.reset();
            line.init(static_cast<double>(threshold), 400);
            const float* model = nullptr;
            if (!line.estimate(pairs)) {
                std::cout << "ransac failed" << std::endl;
                failed = true;
            } else if (!(model = line.get_best_model())) {
                std::cout << "ransac no result" << std::endl;
                failed = true;
            } else {
                // The line's radius at the middle index N / 2.
                const float x1 = model[0], y1 = model[1], x2 = model[2], y2 = model[3];
                // The model is two points. For (0, 1.0) and (10, 1.2), slope = 0.02 and intercept
                // = 1.0, so 100 points give fitted = 0.02 * 50 + 1.0 = 2.0. Equal x values divide
                // by zero and are caught by the finiteness check.
                const float slope = (y1 - y2) / (x1 - x2);
                const float intercept = (x1 * y2 - y1 * x2) / (x1 - x2);
                fitted = slope * static_cast<float>(count) * 0.5f + intercept;
                if (!std::isfinite(fitted)) {
                    std::cout << "ransac no result" << std::endl;
                    failed = true;
                }
            }
        }

        // On failure, radius is 0 and the points of this pass are returned with this pass's offset
        // and matrix.
        if (failed) {
            for (int i = 0; i < 3; ++i) offset[i] = o[i];
            for (int i = 0; i < 9; ++i) matrix[i] = m[i];
            if (radius) *radius = 0.f;
            return kept;
        }

        std::vector<Size3_<float>> next;
        next.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // The comparison is strict, so a point exactly threshold away is dropped. If every
            // point goes, the next fit fails for having fewer than ten points and the empty set is
            // returned.
            if (threshold > std::fabs(radii[i] - fitted)) next.push_back(kept[i]);
        }
        r = fitted;
        // Every pass that does not end here strictly shrinks kept, so the loop ends, at the latest
        // through that fit failure.
        if (next.size() == kept.size()) {
            for (int i = 0; i < 3; ++i) offset[i] = o[i];
            for (int i = 0; i < 9; ++i) matrix[i] = m[i];
            if (radius) *radius = r;
            std::cout << "after noise check, size: " << kept.size() << ", radius: " << static_cast<double>(r)
                      << std::endl;
            return kept;
        }
        kept.swap(next);
    }
}

}  // namespace imu
}  // namespace kav
