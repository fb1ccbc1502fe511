// Vector types of the CUDA runtime (dim3, uint3, float4, uchar4, ...) for
// code built against the CPU emulation.
#pragma once

// Token pasting builds the names, e.g. KAV_EMU_VECS(float, float, 8, 16) yields float1 to float4
// and make_float1 to make_float4.
#define KAV_EMU_VEC1(T, N) struct N##1 { T x; };
// Only the two- and four-lane types get an explicit alignment; three-lane types keep T's
// alignment, so float3 is 12 bytes with 4-byte alignment.
#define KAV_EMU_VEC2(T, N, A) struct alignas(A) N##2 { T x, y; };
#define KAV_EMU_VEC3(T, N) struct N##3 { T x, y, z; };
#define KAV_EMU_VEC4(T, N, A) struct alignas(A) N##4 { T x, y, z, w; };
#define KAV_EMU_VECS(T, N, A2, A4) \
  KAV_EMU_VEC1(T, N) KAV_EMU_VEC2(T, N, A2) KAV_EMU_VEC3(T, N) KAV_EMU_VEC4(T, N, A4) \
  inline N##1 make_##N##1(T x) { return N##1{x}; } \
  inline N##2 make_##N##2(T x, T y) { return N##2{x, y}; } \
  inline N##3 make_##N##3(T x, T y, T z) { return N##3{x, y, z}; } \
  inline N##4 make_##N##4(T x, T y, T z, T w) { return N##4{x, y, z, w}; }

// The char lanes are signed char, so char1 to char4 are signed whatever the signedness of the
// platform's plain char.
KAV_EMU_VECS(signed char, char, 2, 4)
KAV_EMU_VECS(unsigned char, uchar, 2, 4)
KAV_EMU_VECS(short, short, 4, 8)
KAV_EMU_VECS(unsigned short, ushort, 4, 8)
KAV_EMU_VECS(int, int, 8, 16)
KAV_EMU_VECS(unsigned int, uint, 8, 16)
KAV_EMU_VECS(long long, longlong, 16, 16)
KAV_EMU_VECS(unsigned long long, ulonglong, 16, 16)
KAV_EMU_VECS(long, long, 16, 16)
KAV_EMU_VECS(unsigned long, ulong, 16, 16)
KAV_EMU_VECS(float, float, 8, 16)
KAV_EMU_VECS(double, double, 16, 16)

// Four 64-bit lanes with explicit alignment.
#define KAV_EMU_VEC4_ALIGNED(T, N)                        \
  struct alignas(16) N##4_16a { T x, y, z, w; };          \
  struct alignas(32) N##4_32a { T x, y, z, w; };          \
  inline N##4_16a make_##N##4_16a(T x, T y, T z, T w) { return N##4_16a{x, y, z, w}; } \
  inline N##4_32a make_##N##4_32a(T x, T y, T z, T w) { return N##4_32a{x, y, z, w}; }
KAV_EMU_VEC4_ALIGNED(long, long)
KAV_EMU_VEC4_ALIGNED(unsigned long, ulong)
KAV_EMU_VEC4_ALIGNED(long long, longlong)
KAV_EMU_VEC4_ALIGNED(unsigned long long, ulonglong)
KAV_EMU_VEC4_ALIGNED(double, double)
#undef KAV_EMU_VEC4_ALIGNED
#undef KAV_EMU_VECS
#undef KAV_EMU_VEC1
#undef KAV_EMU_VEC2
#undef KAV_EMU_VEC3
#undef KAV_EMU_VEC4

struct dim3 {
  unsigned int x, y, z;
  // Omitted sizes default to 1, so dim3(n) is n by 1 by 1.
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
  // The conversions to and from uint3 let the uint3 index variables and the dim3 launch sizes
  // stand in for one another.
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const { return uint3{x, y, z}; }
};
