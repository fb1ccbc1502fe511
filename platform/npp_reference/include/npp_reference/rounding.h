// Rounding and saturation of our NPP layer's integer results, written out.
#pragma once

#include <cmath>
#include <limits>

namespace npp_reference {

// Round half away from zero.
inline double roundAway(double v) {
    const double f = std::floor(std::fabs(v));
    const double frac = std::fabs(v) - f;
    const double r = frac >= 0.5 ? f + 1.0 : f;
    return v < 0 ? -r : r;
}

// Round half to even.
inline double roundEven(double v) {
    const double f = std::floor(v);
    const double frac = v - f;
    if (frac > 0.5) return f + 1.0;
    if (frac < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// To the unsigned type T: NaN and negatives 0, beyond the maximum the
// maximum, otherwise truncated.
template <class T>
T saturate(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    const double max = static_cast<double>(std::numeric_limits<T>::max());
    return v >= max ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

// A single-precision value rounded half away from zero and saturated to a
// byte: saturate<unsigned char>(roundAway(v)). For v in [0, 256) the sum
// v + 0.5 is exact in double, so truncating it rounds the same way.
inline unsigned char roundAwayToByte(float v) {
    const double d = v;
    if (d >= 0.0 && d < 256.0) {
        const int r = static_cast<int>(d + 0.5);
        return static_cast<unsigned char>(r > 255 ? 255 : r);
    }
    return saturate<unsigned char>(roundAway(d));
}

// Integer result scaling: r x 2^-scale, ties away from zero, saturated.
template <class T>
T scaled(double r, int scale) {
    return saturate<T>(roundAway(r * std::pow(2.0, -scale)));
}

}  // namespace npp_reference
