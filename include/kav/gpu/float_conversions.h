// Float-to-integer conversions with the GPU's semantics, for device code and
// for host references and CPU twins that must convert the way the device
// does: the rounding the name gives (rn: nearest, ties to even; rz: towards
// zero; rd: down; ru: up), results saturated to the integer type's range,
// NaN converted to 0.
#pragma once

#include <math.h>

#include <cstdint>

#if defined(__CUDACC__)
#define KAV_GPU_HD __host__ __device__ __forceinline__
#else
#define KAV_GPU_HD inline
#endif

namespace kav::gpu {
namespace detail {

KAV_GPU_HD float truncv(float v) { return ::truncf(v); }
KAV_GPU_HD double truncv(double v) { return ::trunc(v); }
KAV_GPU_HD float floorv(float v) { return ::floorf(v); }
KAV_GPU_HD double floorv(double v) { return ::floor(v); }
KAV_GPU_HD float ceilv(float v) { return ::ceilf(v); }
KAV_GPU_HD double ceilv(double v) { return ::ceil(v); }

// Nearest integral value, ties to even, whatever the host rounding mode.
template <class F>
KAV_GPU_HD F roundEven(F v) {
  const F t = truncv(v);
  const F diff = v - t;  // exact for binary floating point
  const F one = F(1);
  if (diff > F(0.5) || (diff == F(0.5) && truncv(t * F(0.5)) != t * F(0.5))) return t + one;
  if (diff < F(-0.5) || (diff == F(-0.5) && truncv(t * F(0.5)) != t * F(0.5))) return t - one;
  return t;
}

// Range of each result type, usable in device code; `upper` is the first
// value past the range (a power of two, exact in float and double).
template <class I>
struct Range;
template <>
struct Range<int> {
  static constexpr int lo = -2147483647 - 1, hi = 2147483647;
  static constexpr double upper = 2147483648.0;
};
template <>
struct Range<unsigned int> {
  static constexpr unsigned int lo = 0, hi = 4294967295u;
  static constexpr double upper = 4294967296.0;
};
template <>
struct Range<long long> {
  static constexpr long long lo = -9223372036854775807LL - 1, hi = 9223372036854775807LL;
  static constexpr double upper = 9223372036854775808.0;
};
template <>
struct Range<unsigned long long> {
  static constexpr unsigned long long lo = 0, hi = 18446744073709551615ULL;
  static constexpr double upper = 18446744073709551616.0;
};

// Converts an integral floating value, saturating; NaN gives 0.
template <class I, class F>
KAV_GPU_HD I saturate(F r) {
  if (r != r) return I(0);
  if (r >= F(Range<I>::upper)) return Range<I>::hi;
  if (r <= F(Range<I>::lo)) return Range<I>::lo;
  return I(r);
}

}  // namespace detail

#define KAV_GPU_CONVERSIONS(NAME, I, F)                                                             \
  KAV_GPU_HD I NAME##_rn(F v) { return detail::saturate<I>(detail::roundEven(v)); }                 \
  KAV_GPU_HD I NAME##_rz(F v) { return detail::saturate<I>(detail::truncv(v)); }                    \
  KAV_GPU_HD I NAME##_rd(F v) { return detail::saturate<I>(detail::floorv(v)); }                    \
  KAV_GPU_HD I NAME##_ru(F v) { return detail::saturate<I>(detail::ceilv(v)); }

KAV_GPU_CONVERSIONS(float2int, int, float)
KAV_GPU_CONVERSIONS(float2uint, unsigned int, float)
KAV_GPU_CONVERSIONS(float2ll, long long, float)
KAV_GPU_CONVERSIONS(float2ull, unsigned long long, float)
KAV_GPU_CONVERSIONS(double2int, int, double)
KAV_GPU_CONVERSIONS(double2uint, unsigned int, double)
KAV_GPU_CONVERSIONS(double2ll, long long, double)
KAV_GPU_CONVERSIONS(double2ull, unsigned long long, double)

#undef KAV_GPU_CONVERSIONS

// A float stored in a byte the way the device does it: truncated toward zero
// into an unsigned 32-bit integer (NaN and negatives give 0, values past the
// range saturate), of which the low 8 bits are kept.
KAV_GPU_HD unsigned char truncateToByte(float v) { return static_cast<unsigned char>(float2uint_rz(v) & 0xFFu); }

}  // namespace kav::gpu
