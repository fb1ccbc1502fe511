// Host references of our NPP layer's functions, written from NPP's
// documented rules (and the choices our headers write down) rather than
// from the kernels: one reference per function, shared by the NPP tests and
// by the tests of the kav::CudaFunctions members that wrap NPP.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nppdefs.h"

namespace npp_reference {

// Round half away from zero, written out.
inline double roundAway(double v) {
    const double f = std::floor(std::fabs(v));
    const double frac = std::fabs(v) - f;
    const double r = frac >= 0.5 ? f + 1.0 : f;
    return v < 0 ? -r : r;
}

// Round half to even, written out.
inline double roundEven(double v) {
    const double f = std::floor(v);
    const double frac = v - f;
    if (frac > 0.5) return f + 1.0;
    if (frac < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

template <class T>
T saturate(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    const double max = static_cast<double>(std::numeric_limits<T>::max());
    return v >= max ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

// Integer result scaling: r x 2^-scale, ties away from zero, saturated.
template <class T>
T scaled(double r, int scale) {
    return saturate<T>(roundAway(r * std::pow(2.0, -scale)));
}

enum class Arith { Add, Sub, Mul, Div };

template <class T>
T arithSfs(Arith op, T v, T c, int scale) {
    const double a = v, b = c;
    switch (op) {
        case Arith::Add: return scaled<T>(a + b, scale);
        case Arith::Sub: return scaled<T>(a - b, scale);
        case Arith::Mul: return scaled<T>(a * b, scale);
        default: return scaled<T>(a / b, scale);
    }
}

inline float arithFloat(Arith op, float v, float c) {
    switch (op) {
        case Arith::Add: return v + c;
        case Arith::Sub: return v - c;
        case Arith::Mul: return v * c;
        default: return v / c;
    }
}

template <class T>
T lnSfs(T v, int scale) {
    return v == 0 ? T(0) : scaled<T>(std::log(static_cast<double>(v)), scale);
}

template <class T>
T threshold(T v, T t, NppCmpOp op) {
    const bool hit = op == NPP_CMP_GREATER ? v > t : v < t;
    return hit ? t : v;
}

template <class T>
T convertFloat(float v, NppRoundMode mode) {
    if (std::isnan(v)) return 0;
    double r = v;
    if (mode == NPP_RND_NEAR) r = roundEven(v);
    if (mode == NPP_RND_FINANCIAL) r = roundAway(v);
    if (mode == NPP_RND_ZERO) r = std::trunc(v);
    return saturate<T>(r);
}

// Weighted sum in channel order in single precision, rounded, saturated.
inline Npp8u colorToGray(const Npp8u* pixel, const float* weights, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += weights[c] * static_cast<float>(pixel[c]);
    return saturate<Npp8u>(roundAway(sum));
}

// Constant-alpha composition of one value: the operator's weights of A and
// B from the two alphas, then kA x A + kB x B.
inline Npp8u alphaComp(Npp8u A8, Npp8u B8, Npp8u alpha1, Npp8u alpha2, NppiAlphaOp op) {
    const float a = alpha1 / 255.0f, b = alpha2 / 255.0f;
    float kA = 0.0f, kB = 0.0f;
    switch (op) {
        case NPPI_OP_ALPHA_OVER: kA = a; kB = (1.0f - a) * b; break;
        case NPPI_OP_ALPHA_IN: kA = a * b; break;
        case NPPI_OP_ALPHA_OUT: kA = a * (1.0f - b); break;
        case NPPI_OP_ALPHA_ATOP: kA = a * b; kB = (1.0f - a) * b; break;
        case NPPI_OP_ALPHA_XOR: kA = a * (1.0f - b); kB = (1.0f - a) * b; break;
        case NPPI_OP_ALPHA_PLUS: kA = a; kB = b; break;
        case NPPI_OP_ALPHA_OVER_PREMUL: kA = 1.0f; kB = 1.0f - a; break;
        case NPPI_OP_ALPHA_IN_PREMUL: kA = b; break;
        case NPPI_OP_ALPHA_OUT_PREMUL: kA = 1.0f - b; break;
        case NPPI_OP_ALPHA_ATOP_PREMUL: kA = b; kB = 1.0f - a; break;
        case NPPI_OP_ALPHA_XOR_PREMUL: kA = 1.0f - b; kB = 1.0f - a; break;
        case NPPI_OP_ALPHA_PLUS_PREMUL: kA = 1.0f; kB = 1.0f; break;
        case NPPI_OP_ALPHA_PREMUL: kA = a; break;
    }
    return saturate<Npp8u>(roundAway(kA * static_cast<float>(A8) + kB * static_cast<float>(B8)));
}

inline std::vector<int> evenLevels(int nLevels, int lower, int upper) {
    std::vector<int> levels(nLevels);
    for (int k = 0; k < nLevels; ++k)
        levels[k] = static_cast<int>(lower + static_cast<long long>(upper - lower) * k / (nLevels - 1));
    return levels;
}

// Counts per bin by a linear scan of the levels.
inline std::vector<int> histogramEven(const std::vector<Npp8u>& values, int nLevels, int lower, int upper) {
    const std::vector<int> levels = evenLevels(nLevels, lower, upper);
    std::vector<int> counts(nLevels - 1, 0);
    for (Npp8u v : values)
        for (int k = 0; k + 1 < nLevels; ++k)
            if (levels[k] <= v && v < levels[k + 1]) {
                ++counts[k];
                break;
            }
    return counts;
}

}  // namespace npp_reference
