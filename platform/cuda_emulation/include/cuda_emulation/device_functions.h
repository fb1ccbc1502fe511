// Kernel-side functions of CUDA C++ for the host compiler: barriers, warp
// shuffles and votes, atomics, bit and per-byte SIMD intrinsics, fast math,
// float conversions and cache-hinted loads and stores.
#pragma once

#include <math.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../vector_types.h"
#include "execution.h"
#include "kav/gpu/float_conversions.h"

// ---- barriers and warp operations -----------------------------------------

inline void __syncthreads() { kav::emu::blockBarrier(); }
// Completes once every lane of mask that has not returned has arrived at a warp operation; the
// deposited value 0 and width 32 are placeholders, since Sync moves no data.
inline void __syncwarp(unsigned mask = 0xffffffffu) {
  kav::emu::warpExchange(kav::emu::WarpOp::Sync, mask, 0, 0, 32);
}
// Both fences are full sequentially consistent fences, because blocks run in parallel on separate
// host threads and a weaker block-scoped fence has no host counterpart.
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// Threads of one block run on one host thread, so this is stronger than the block scope needs.
inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

namespace kav::emu::detail {
// Carries any value of at most 8 bytes through the single 64-bit warpExchange entry, so int,
// float, double and 64-bit integers share one path.
template <class T>
inline T shuffle(WarpOp op, unsigned mask, T var, int arg, int width) {
  // Wider or non-trivially-copyable types would not survive the byte copy into and out of a
  // uint64_t, so they are rejected at compile time.
  static_assert(sizeof(T) <= 8 && std::is_trivially_copyable<T>::value, "shuffles move 32- and 64-bit values");
  // Zeroing first means a 4-byte value travels with defined upper bytes rather than stack garbage.
  uint64_t bits = 0;
  // memcpy rather than a pointer cast avoids aliasing violations; the same bytes are copied back
  // out below, so the round trip keeps the value's bits.
  std::memcpy(&bits, &var, sizeof(T));
  bits = warpExchange(op, mask, bits, arg, width);
  T result;
  std::memcpy(&result, &bits, sizeof(T));
  return result;
}
}  // namespace kav::emu::detail

// Reads var from lane srcLane within the width-wide group; width defaults to the full warp.
template <class T>
inline T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize) {
  return kav::emu::detail::shuffle(kav::emu::WarpOp::ShflIdx, mask, var, srcLane, width);
}
// delta is unsigned in the CUDA signature but is passed to warpExchange as an int argument.
template <class T>
inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
  return kav::emu::detail::shuffle(kav::emu::WarpOp::ShflUp, mask, var, int(delta), width);
}
template <class T>
inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
  return kav::emu::detail::shuffle(kav::emu::WarpOp::ShflDown, mask, var, int(delta), width);
}
// Each lane reads from its own lane index XOR laneMask, e.g. laneMask 1 swaps lanes 0 and 1, 2 and
// 3, and so on.
template <class T>
inline T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize) {
  return kav::emu::detail::shuffle(kav::emu::WarpOp::ShflXor, mask, var, laneMask, width);
}
// The predicate is narrowed to 0 or 1 before depositing, so any nonzero int counts as true; the
// 64-bit result is cut to the 32-bit lane mask.
inline unsigned __ballot_sync(unsigned mask, int predicate) {
  return unsigned(kav::emu::warpExchange(kav::emu::WarpOp::Ballot, mask, predicate != 0, 0, 32));
}
// Same narrowing of the predicate as __ballot_sync; the exchange result is returned as an int.
inline int __any_sync(unsigned mask, int predicate) {
  return int(kav::emu::warpExchange(kav::emu::WarpOp::Any, mask, predicate != 0, 0, 32));
}
inline int __all_sync(unsigned mask, int predicate) {
  return int(kav::emu::warpExchange(kav::emu::WarpOp::All, mask, predicate != 0, 0, 32));
}

// ---- atomics: real atomics, since blocks run in parallel ------------------

namespace kav::emu::detail {
// Generic read-modify-write: update computes the new value from the old one, and the
// compare-exchange loop retries until no other thread changed the value in between.
template <class T, class F>
inline T atomicUpdate(T* address, F update) {
  // A relaxed first read is enough because the compare-exchange checks it and replaces it on
  // failure.
  T old = __atomic_load_n(address, __ATOMIC_RELAXED);
  // Weak compare-exchange may fail spuriously; on any failure old is overwritten with the current
  // contents and update(old) is recomputed on the next pass.
  while (!__atomic_compare_exchange_n(address, &old, update(old), true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
  }
  // Returns the value seen just before the successful update, matching CUDA's return-the-old-value
  // convention.
  return old;
}
// Floating-point add through the integer bit pattern of the same size, since the compare-exchange
// works on integers: 4-byte floats use uint32_t, 8-byte doubles uint64_t.
template <class T>
inline T atomicUpdateFloat(T* address, T value) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  Bits* bits = reinterpret_cast<Bits*>(address);
  // old holds raw bits, so the comparison in the exchange is bitwise: +0 and -0 differ, and a NaN
  // compares equal to its own bit pattern, so the loop ends even when the stored value is NaN.
  Bits old = __atomic_load_n(bits, __ATOMIC_RELAXED);
  for (;;) {
    T current;
    std::memcpy(&current, &old, sizeof(T));
    // The sum is recomputed on every retry from the freshly reloaded old bits.
    const T sum = current + value;
    Bits next;
    std::memcpy(&next, &sum, sizeof(T));
    // current is the value the addition was applied to, i.e. the value before this thread's add.
    if (__atomic_compare_exchange_n(bits, &old, next, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return current;
  }
}
}  // namespace kav::emu::detail

// Defines the integer atomic family for one type; the fetch builtins return the prior value, and
// min/max go through the compare-exchange loop because there is no fetch-min builtin.
#define KAV_EMU_INT_ATOMICS(T)                                                                             \
  inline T atomicAdd(T* a, T v) { return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST); }                    \
  inline T atomicSub(T* a, T v) { return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST); }                    \
  inline T atomicExch(T* a, T v) { return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST); }                  \
  inline T atomicMin(T* a, T v) {                                                                          \
    return kav::emu::detail::atomicUpdate(a, [v](T o) { return v < o ? v : o; });                          \
  }                                                                                                        \
  inline T atomicMax(T* a, T v) {                                                                          \
    return kav::emu::detail::atomicUpdate(a, [v](T o) { return v > o ? v : o; });                          \
  }                                                                                                        \
  inline T atomicCAS(T* a, T compare, T v) {                                                               \
    __atomic_compare_exchange_n(a, &compare, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                \
    return compare;                                                                                        \
  }                                                                                                        \
  inline T atomicAnd(T* a, T v) { return __atomic_fetch_and(a, v, __ATOMIC_SEQ_CST); }                    \
  inline T atomicOr(T* a, T v) { return __atomic_fetch_or(a, v, __ATOMIC_SEQ_CST); }                      \
  inline T atomicXor(T* a, T v) { return __atomic_fetch_xor(a, v, __ATOMIC_SEQ_CST); }

// Instantiated for four integer types, so atomicMin/Max on the unsigned types compare as unsigned,
// e.g. atomicMax on 0xffffffffu against 1u leaves 0xffffffffu.
KAV_EMU_INT_ATOMICS(int)
KAV_EMU_INT_ATOMICS(unsigned int)
KAV_EMU_INT_ATOMICS(unsigned long long)
KAV_EMU_INT_ATOMICS(long long)
#undef KAV_EMU_INT_ATOMICS

inline float atomicAdd(float* a, float v) { return kav::emu::detail::atomicUpdateFloat(a, v); }
// Uses the 8-byte branch of atomicUpdateFloat.
inline double atomicAdd(double* a, double v) { return kav::emu::detail::atomicUpdateFloat(a, v); }
// Exchange on the 32-bit pattern, because the exchange builtin works on integers; the old float
// comes back bit for bit, NaN payloads included.
inline float atomicExch(float* a, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  bits = __atomic_exchange_n(reinterpret_cast<uint32_t*>(a), bits, __ATOMIC_SEQ_CST);
  float old;
  std::memcpy(&old, &bits, 4);
  return old;
}
// Wrapping increment and decrement, as on the device.
inline unsigned atomicInc(unsigned* a, unsigned limit) {
  // Counts 0..limit and wraps to 0: with limit 3 successive calls store 1, 2, 3, 0, 1; values
  // already above limit also reset to 0.
  return kav::emu::detail::atomicUpdate(a, [limit](unsigned o) { return o >= limit ? 0u : o + 1; });
}
inline unsigned atomicDec(unsigned* a, unsigned limit) {
  // Counts down and wraps to limit: with limit 3 from 0 it stores 3, 2, 1, 0, 3; a value above
  // limit is reset to limit.
  return kav::emu::detail::atomicUpdate(a, [limit](unsigned o) { return (o == 0 || o > limit) ? limit : o - 1; });
}

// ---- integer and bit intrinsics ------------------------------------------

inline int __popc(unsigned x) { return __builtin_popcount(x); }
// Counts set bits of the full 64-bit value.
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
// __builtin_clz is undefined for zero, so zero is handled first and gives 32; the cast makes
// negative inputs count from the sign bit, giving 0.
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(unsigned(x)); }
// Same zero guard for the 64-bit count, which returns 64.
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll((unsigned long long)x); }
// 1-based index of the lowest set bit, 0 when x is 0, e.g. __ffs(8) is 4.
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
// Reverses bit order: swaps adjacent bits, then bit pairs, then nibbles, and the byte swap
// finishes the reversal, e.g. 1 becomes 0x80000000.
inline unsigned __brev(unsigned x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  return __builtin_bswap32(x);
}
// x supplies bytes 0..3 and y bytes 4..7 of an 8-byte pool; each selector nibble picks one pool
// byte by its low three bits, so s = 0x3210 returns x and 0x7654 returns y.
inline unsigned __byte_perm(unsigned x, unsigned y, unsigned s) {
  const uint64_t bytes = (uint64_t(y) << 32) | x;
  unsigned r = 0;
  // Result byte i comes from selector nibble i, e.g. s = 0x0123 reverses the bytes of x.
  for (int i = 0; i < 4; ++i) r |= unsigned((bytes >> (((s >> (4 * i)) & 7) * 8)) & 0xff) << (8 * i);
  return r;
}
// Shifts the 64-bit pair hi:lo left and keeps the upper word; the shift wraps modulo 32, e.g. hi
// 1, lo 0x80000000, shift 1 gives 3.
inline unsigned __funnelshift_l(unsigned lo, unsigned hi, unsigned shift) {
  return unsigned(((uint64_t(hi) << 32 | lo) << (shift & 31)) >> 32);
}
// Clamping variant: shifts of 32 or more act as 32 and return lo.
inline unsigned __funnelshift_lc(unsigned lo, unsigned hi, unsigned shift) {
  return unsigned(((uint64_t(hi) << 32 | lo) << (shift > 32 ? 32 : shift)) >> 32);
}
// Shifts hi:lo right with the shift taken modulo 32; the cast keeps the low word.
inline unsigned __funnelshift_r(unsigned lo, unsigned hi, unsigned shift) {
  return unsigned((uint64_t(hi) << 32 | lo) >> (shift & 31));
}
// Clamping variant: shifts of 32 or more act as 32 and return hi.
inline unsigned __funnelshift_rc(unsigned lo, unsigned hi, unsigned shift) {
  return unsigned((uint64_t(hi) << 32 | lo) >> (shift > 32 ? 32 : shift));
}
// Upper 32 bits of the full 64-bit product, e.g. 0x80000000 times 4 gives 2.
inline unsigned __umulhi(unsigned a, unsigned b) { return unsigned((uint64_t(a) * b) >> 32); }
// Signed high word, computed in 64 bits so the product cannot overflow.
inline int __mulhi(int a, int b) { return int((int64_t(a) * b) >> 32); }
// The shift pair sign-extends each operand from its low 24 bits; the 64-bit product is then cut to
// its low 32 bits.
inline int __mul24(int a, int b) { return int(int64_t((a << 8) >> 8) * ((b << 8) >> 8)); }
// Only the low 24 bits of each operand count; the product wraps modulo 2^32.
inline unsigned __umul24(unsigned a, unsigned b) { return (a & 0xffffffu) * (b & 0xffffffu); }
// Adds |a - b| to c, e.g. a -3, b 4, c 10 gives 17.
inline unsigned __sad(int a, int b, unsigned c) { return c + unsigned(a > b ? a - b : b - a); }
inline unsigned __usad(unsigned a, unsigned b, unsigned c) { return c + (a > b ? a - b : b - a); }

// ---- per-byte (4) and per-halfword (2) SIMD --------------------------------

namespace kav::emu::detail {
// Applies op to each of the N lanes (8 or 16 bits) of a and b.
template <int Bits, class Op>
inline unsigned simd(unsigned a, unsigned b, Op op) {
  // 0xff for bytes and 0xffff for halfwords; with 32-bit unsigned both widths are below 32, so
  // this shift is defined.
  constexpr unsigned laneMask = (1u << Bits) - 1;
  unsigned r = 0;
  // Four iterations for 8-bit lanes, two for 16-bit lanes.
  for (int shift = 0; shift < 32; shift += Bits) {
    // Masking op's result keeps each lane independent: a carry or borrow never crosses into the
    // next lane, so __vadd4(0xff, 0x01) is 0, not 0x100.
    r |= (unsigned(op((a >> shift) & laneMask, (b >> shift) & laneMask)) & laneMask) << shift;
  }
  return r;
}
// Sign-extends the low Bits bits of v, e.g. sext<8>(0x80) is -128 and sext<8>(0x7f) is 127.
template <int Bits>
inline int sext(unsigned v) {
  return int(v << (32 - Bits)) >> (32 - Bits);
}
}  // namespace kav::emu::detail

// Generates the unsigned, saturating and signed per-lane operations for one lane width; the signed
// min and max reinterpret lanes through sext but return the original lane bits.
#define KAV_EMU_SIMD_FAMILY(SUFFIX, BITS)                                                                  \
  inline unsigned __vadd##SUFFIX(unsigned a, unsigned b) {                                                 \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return x + y; });               \
  }                                                                                                        \
  inline unsigned __vsub##SUFFIX(unsigned a, unsigned b) {                                                 \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return x - y; });               \
  }                                                                                                        \
  inline unsigned __vaddus##SUFFIX(unsigned a, unsigned b) {                                               \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) {                                 \
      return x + y > (1u << BITS) - 1 ? (1u << BITS) - 1 : x + y;                                          \
    });                                                                                                    \
  }                                                                                                        \
  inline unsigned __vsubus##SUFFIX(unsigned a, unsigned b) {                                               \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return x > y ? x - y : 0u; }); \
  }                                                                                                        \
  inline unsigned __vminu##SUFFIX(unsigned a, unsigned b) {                                                \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return x < y ? x : y; });       \
  }                                                                                                        \
  inline unsigned __vmaxu##SUFFIX(unsigned a, unsigned b) {                                                \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return x > y ? x : y; });       \
  }                                                                                                        \
  inline unsigned __vmins##SUFFIX(unsigned a, unsigned b) {                                                \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) {                                 \
      return kav::emu::detail::sext<BITS>(x) < kav::emu::detail::sext<BITS>(y) ? x : y;                    \
    });                                                                                                    \
  }                                                                                                        \
  inline unsigned __vmaxs##SUFFIX(unsigned a, unsigned b) {                                                \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) {                                 \
      return kav::emu::detail::sext<BITS>(x) > kav::emu::detail::sext<BITS>(y) ? x : y;                    \
    });                                                                                                    \
  }                                                                                                        \
  inline unsigned __vabsdiffu##SUFFIX(unsigned a, unsigned b) {                                            \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return x > y ? x - y : y - x; }); \
  }                                                                                                        \
  inline unsigned __vavgu##SUFFIX(unsigned a, unsigned b) {                                                \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return (x + y + 1) >> 1; });    \
  }                                                                                                        \
  KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, eq, x == y)                                                           \
  KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, ne, x != y)                                                           \
  KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, geu, x >= y)                                                          \
  KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, gtu, x > y)                                                           \
  KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, leu, x <= y)                                                          \
  KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, ltu, x < y)

// __vcmp* sets a lane to all ones where the comparison holds, __vset* to 1.
#define KAV_EMU_SIMD_COMPARE(SUFFIX, BITS, NAME, EXPR)                                                     \
  inline unsigned __vcmp##NAME##SUFFIX(unsigned a, unsigned b) {                                           \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return (EXPR) ? ~0u : 0u; });   \
  }                                                                                                        \
  inline unsigned __vset##NAME##SUFFIX(unsigned a, unsigned b) {                                           \
    return kav::emu::detail::simd<BITS>(a, b, [](unsigned x, unsigned y) { return (EXPR) ? 1u : 0u; });    \
  }

// The nested KAV_EMU_SIMD_COMPARE is expanded only here, after both macros exist, so the order of
// the two definitions above does not matter; suffix 4 means 8-bit lanes, suffix 2 means 16-bit
// lanes.
KAV_EMU_SIMD_FAMILY(4, 8)
KAV_EMU_SIMD_FAMILY(2, 16)
#undef KAV_EMU_SIMD_FAMILY
#undef KAV_EMU_SIMD_COMPARE

// ---- float conversions and reinterpretation -------------------------------

#define KAV_EMU_CONVERSION(NAME, I, F)                                      \
  inline I __##NAME##_rn(F v) { return kav::gpu::NAME##_rn(v); }            \
  inline I __##NAME##_rz(F v) { return kav::gpu::NAME##_rz(v); }            \
  inline I __##NAME##_rd(F v) { return kav::gpu::NAME##_rd(v); }            \
  inline I __##NAME##_ru(F v) { return kav::gpu::NAME##_ru(v); }
KAV_EMU_CONVERSION(float2int, int, float)
KAV_EMU_CONVERSION(float2uint, unsigned int, float)
KAV_EMU_CONVERSION(float2ll, long long, float)
KAV_EMU_CONVERSION(float2ull, unsigned long long, float)
KAV_EMU_CONVERSION(double2int, int, double)
KAV_EMU_CONVERSION(double2uint, unsigned int, double)
KAV_EMU_CONVERSION(double2ll, long long, double)
KAV_EMU_CONVERSION(double2ull, unsigned long long, double)
#undef KAV_EMU_CONVERSION

inline float __int2float_rn(int v) { return float(v); }
// Rounding follows the host's floating-point environment, round-to-nearest by default.
inline float __uint2float_rn(unsigned v) { return float(v); }
// memcpy reinterprets the bits without an aliasing violation, e.g. 1.0f gives 0x3f800000.
inline int __float_as_int(float v) { int r; std::memcpy(&r, &v, 4); return r; }
inline unsigned __float_as_uint(float v) { unsigned r; std::memcpy(&r, &v, 4); return r; }
inline float __int_as_float(int v) { float r; std::memcpy(&r, &v, 4); return r; }
inline float __uint_as_float(unsigned v) { float r; std::memcpy(&r, &v, 4); return r; }
inline long long __double_as_longlong(double v) { long long r; std::memcpy(&r, &v, 8); return r; }
inline double __longlong_as_double(long long v) { double r; std::memcpy(&r, &v, 8); return r; }

// ---- math ----------------------------------------------------------------

inline float __fdividef(float a, float b) { return a / b; }
// Plain IEEE division; no reduced-precision path is emulated for either name.
inline float fdividef(float a, float b) { return a / b; }
// v != v is true only for NaN, which saturates to 0; other values are clamped into [0, 1].
inline float __saturatef(float v) { return v != v ? 0.0f : (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)); }
inline float __expf(float v) { return expf(v); }
// Computed as 10 raised to v, since no separate base-10 exponential is called.
inline float __exp10f(float v) { return powf(10.0f, v); }
inline float __logf(float v) { return logf(v); }
inline float __log2f(float v) { return log2f(v); }
inline float __log10f(float v) { return log10f(v); }
inline float __powf(float a, float b) { return powf(a, b); }
inline float __sinf(float v) { return sinf(v); }
inline float __cosf(float v) { return cosf(v); }
inline float __tanf(float v) { return tanf(v); }
// Two separate library calls, so each result is correctly computed on its own.
inline void __sincosf(float v, float* s, float* c) { *s = sinf(v); *c = cosf(v); }
inline void sincosf(float v, float* s, float* c) { *s = sinf(v); *c = cosf(v); }
// A zero input gives +infinity (or -infinity for -0).
inline float rsqrtf(float v) { return 1.0f / sqrtf(v); }
inline float __frsqrt_rn(float v) { return 1.0f / sqrtf(v); }
inline float __fsqrt_rn(float v) { return sqrtf(v); }
inline float __frcp_rn(float v) { return 1.0f / v; }
// The host's default rounding mode is round-to-nearest, so the _rn forms are ordinary arithmetic.
inline float __fadd_rn(float a, float b) { return a + b; }
inline float __fsub_rn(float a, float b) { return a - b; }
inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fdiv_rn(float a, float b) { return a / b; }
// fmaf rounds once after the multiply-add, which a*b+c written out would not guarantee.
inline float __fmaf_rn(float a, float b, float c) { return fmaf(a, b, c); }

// The device's global min and max overloads; a signed and an unsigned
// operand of one width compare as unsigned, as on the device.
#define KAV_EMU_MINMAX(R, A, B)                                   \
  inline R min(A a, B b) {                                        \
    const R x = static_cast<R>(a), y = static_cast<R>(b);         \
    return y < x ? y : x;                                         \
  }                                                               \
  inline R max(A a, B b) {                                        \
    const R x = static_cast<R>(a), y = static_cast<R>(b);         \
    return x < y ? y : x;                                         \
  }
// Mixed pairs convert both operands to the unsigned result type first, so min(-1, 1u) treats -1 as
// 0xffffffff and returns 1u.
KAV_EMU_MINMAX(int, int, int)
KAV_EMU_MINMAX(unsigned int, unsigned int, unsigned int)
KAV_EMU_MINMAX(unsigned int, int, unsigned int)
KAV_EMU_MINMAX(unsigned int, unsigned int, int)
KAV_EMU_MINMAX(long, long, long)
KAV_EMU_MINMAX(unsigned long, unsigned long, unsigned long)
KAV_EMU_MINMAX(unsigned long, long, unsigned long)
KAV_EMU_MINMAX(unsigned long, unsigned long, long)
KAV_EMU_MINMAX(long long, long long, long long)
KAV_EMU_MINMAX(unsigned long long, unsigned long long, unsigned long long)
KAV_EMU_MINMAX(unsigned long long, long long, unsigned long long)
KAV_EMU_MINMAX(unsigned long long, unsigned long long, long long)
#undef KAV_EMU_MINMAX
// fmin/fmax semantics (a NaN operand yields the other one), inline rather
// than calls into the C library.
template <class F>
inline F kavEmuMin(F a, F b) { return a != a ? b : (b != b ? a : (b < a ? b : a)); }
// A NaN operand yields the other operand; when the operands compare equal, a is returned, so
// max(-0.0f, +0.0f) is -0.0f.
template <class F>
inline F kavEmuMax(F a, F b) { return a != a ? b : (b != b ? a : (a < b ? b : a)); }
// Exact overloads keep float arguments from converting to the integer min and max overloads above.
inline float min(float a, float b) { return kavEmuMin(a, b); }
inline float max(float a, float b) { return kavEmuMax(a, b); }
inline double min(double a, double b) { return kavEmuMin(a, b); }
inline double max(double a, double b) { return kavEmuMax(a, b); }
// A mixed float/double pair widens the float, which is exact, and returns double.
inline double min(float a, double b) { return kavEmuMin(double(a), b); }
inline double max(float a, double b) { return kavEmuMax(double(a), b); }
inline double min(double a, float b) { return kavEmuMin(a, double(b)); }
inline double max(double a, float b) { return kavEmuMax(a, double(b)); }

// ---- loads and stores with cache hints: plain accesses here ---------------

template <class T> inline T __ldg(const T* p) { return *p; }
// The cache-policy loads differ only in hint, so each is a plain read with the same result.
template <class T> inline T __ldca(const T* p) { return *p; }
template <class T> inline T __ldcg(const T* p) { return *p; }
template <class T> inline T __ldcs(const T* p) { return *p; }
template <class T> inline T __ldlu(const T* p) { return *p; }
template <class T> inline T __ldcv(const T* p) { return *p; }
// The store hints likewise reduce to plain assignments.
template <class T> inline void __stwb(T* p, T v) { *p = v; }
template <class T> inline void __stcg(T* p, T v) { *p = v; }
template <class T> inline void __stcs(T* p, T v) { *p = v; }
template <class T> inline void __stwt(T* p, T v) { *p = v; }
