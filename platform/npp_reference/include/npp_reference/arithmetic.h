// Arithmetic with a constant, logarithm, threshold and float conversion of
// our NPP layer, one value at a time.
#pragma once

#include <cmath>

#include "npp_reference/rounding.h"

namespace npp_reference {

enum class Arith { Add, Sub, Mul, Div };

// Integer forms: exact result, then scaled by 2^-scale and saturated.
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

// Natural logarithm, scaled; the logarithm of 0 gives 0.
template <class T>
T lnSfs(T v, int scale) {
    return v == 0 ? T(0) : scaled<T>(std::log(static_cast<double>(v)), scale);
}

// Threshold: a value beyond t in the direction of the comparison becomes t.
enum class Compare { Less, Greater };

template <class T>
T threshold(T v, T t, Compare op) {
    const bool hit = op == Compare::Greater ? v > t : v < t;
    return hit ? t : v;
}

// Float to an unsigned integer type: rounded as the mode says, saturated,
// NaN to 0.
enum class RoundMode { NearestEven, NearestAway, TowardZero };

template <class T>
T convertFloat(float v, RoundMode mode) {
    if (std::isnan(v)) return 0;
    double r = v;
    if (mode == RoundMode::NearestEven) r = roundEven(v);
    if (mode == RoundMode::NearestAway) r = roundAway(v);
    if (mode == RoundMode::TowardZero) r = std::trunc(v);
    return saturate<T>(r);
}

}  // namespace npp_reference
