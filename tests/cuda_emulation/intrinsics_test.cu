// Kernel-side intrinsics against scalar host code: per-byte and per-halfword
// SIMD, bit operations, and the float-to-integer conversions (also offered to
// host code through kav/gpu/float_conversions.h).
#include <gtest/gtest.h>

#include <cuda_runtime.h>
#include <kav/gpu/float_conversions.h>
#include <kav/gpu/launch.cuh>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// ---- SIMD ----------------------------------------------------------------------

enum SimdOp { ADD4, SUB4, ADDUS4, SUBUS4, MINU4, MAXU4, MINS4, ABSDIFFU4, CMPEQ4, CMPGEU4, CMPLTU4, SETGTU4,
              ADD2, SUB2, MINU2, MAXU2, CMPEQ2, CMPGTU2, OP_COUNT };

__global__ void simd_kernel(const unsigned* a, const unsigned* b, unsigned* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const unsigned x = a[i], y = b[i];
  unsigned* o = out + size_t(i) * OP_COUNT;
  o[ADD4] = __vadd4(x, y);
  o[SUB4] = __vsub4(x, y);
  o[ADDUS4] = __vaddus4(x, y);
  o[SUBUS4] = __vsubus4(x, y);
  o[MINU4] = __vminu4(x, y);
  o[MAXU4] = __vmaxu4(x, y);
  o[MINS4] = __vmins4(x, y);
  o[ABSDIFFU4] = __vabsdiffu4(x, y);
  o[CMPEQ4] = __vcmpeq4(x, y);
  o[CMPGEU4] = __vcmpgeu4(x, y);
  o[CMPLTU4] = __vcmpltu4(x, y);
  o[SETGTU4] = __vsetgtu4(x, y);
  o[ADD2] = __vadd2(x, y);
  o[SUB2] = __vsub2(x, y);
  o[MINU2] = __vminu2(x, y);
  o[MAXU2] = __vmaxu2(x, y);
  o[CMPEQ2] = __vcmpeq2(x, y);
  o[CMPGTU2] = __vcmpgtu2(x, y);
}

// Scalar reference: lane by lane with plain integer arithmetic.
template <int Bits, class F>
unsigned lanes(unsigned a, unsigned b, F f) {
  const unsigned mask = (1u << Bits) - 1;
  unsigned r = 0;
  for (int s = 0; s < 32; s += Bits) r |= (unsigned(f(int((a >> s) & mask), int((b >> s) & mask))) & mask) << s;
  return r;
}

unsigned reference(int op, unsigned a, unsigned b) {
  switch (op) {
    case ADD4: return lanes<8>(a, b, [](int x, int y) { return x + y; });
    case SUB4: return lanes<8>(a, b, [](int x, int y) { return x - y; });
    case ADDUS4: return lanes<8>(a, b, [](int x, int y) { return std::min(x + y, 255); });
    case SUBUS4: return lanes<8>(a, b, [](int x, int y) { return std::max(x - y, 0); });
    case MINU4: return lanes<8>(a, b, [](int x, int y) { return std::min(x, y); });
    case MAXU4: return lanes<8>(a, b, [](int x, int y) { return std::max(x, y); });
    case MINS4: return lanes<8>(a, b, [](int x, int y) { return std::min(int8_t(x), int8_t(y)); });
    case ABSDIFFU4: return lanes<8>(a, b, [](int x, int y) { return std::abs(x - y); });
    case CMPEQ4: return lanes<8>(a, b, [](int x, int y) { return x == y ? 0xff : 0; });
    case CMPGEU4: return lanes<8>(a, b, [](int x, int y) { return x >= y ? 0xff : 0; });
    case CMPLTU4: return lanes<8>(a, b, [](int x, int y) { return x < y ? 0xff : 0; });
    case SETGTU4: return lanes<8>(a, b, [](int x, int y) { return x > y ? 1 : 0; });
    case ADD2: return lanes<16>(a, b, [](int x, int y) { return x + y; });
    case SUB2: return lanes<16>(a, b, [](int x, int y) { return x - y; });
    case MINU2: return lanes<16>(a, b, [](int x, int y) { return std::min(x, y); });
    case MAXU2: return lanes<16>(a, b, [](int x, int y) { return std::max(x, y); });
    case CMPEQ2: return lanes<16>(a, b, [](int x, int y) { return x == y ? 0xffff : 0; });
    case CMPGTU2: return lanes<16>(a, b, [](int x, int y) { return x > y ? 0xffff : 0; });
  }
  return 0;
}

TEST(Intrinsics, SimdAgainstScalarLanes) {
  std::mt19937 rng(23);
  const int n = 4096;
  std::vector<unsigned> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = rng();
    // Every fourth pair shares some lanes, so equality and ties are exercised.
    b[i] = i % 4 == 0 ? (a[i] & 0x00ff00ffu) | (rng() & 0xff00ff00u) : rng();
  }
  a[0] = 0xff80007fu, b[0] = 0x017f8080u;  // carries, borrows and sign edges in every lane
  unsigned *da, *db, *dout;
  ASSERT_EQ(cudaMalloc(&da, n * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&db, n * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dout, size_t(n) * OP_COUNT * 4), cudaSuccess);
  cudaMemcpy(da, a.data(), n * 4, cudaMemcpyHostToDevice);
  cudaMemcpy(db, b.data(), n * 4, cudaMemcpyHostToDevice);
  kav::gpu::launch(simd_kernel, dim3(n / 256), dim3(256), 0, nullptr, da, db, dout, n);
  std::vector<unsigned> out(size_t(n) * OP_COUNT);
  cudaMemcpy(out.data(), dout, out.size() * 4, cudaMemcpyDeviceToHost);
  for (int i = 0; i < n; ++i) {
    for (int op = 0; op < OP_COUNT; ++op) {
      ASSERT_EQ(out[size_t(i) * OP_COUNT + op], reference(op, a[i], b[i]))
          << "op " << op << " a " << std::hex << a[i] << " b " << b[i];
    }
  }
  cudaFree(da);
  cudaFree(db);
  cudaFree(dout);
}

__global__ void bits_kernel(unsigned* out) {
  int i = 0;
  out[i++] = __popc(0u);
  out[i++] = __popc(0xf0f0f0f1u);
  out[i++] = __popcll(0xffffffffffffffffull);
  out[i++] = __clz(0);
  out[i++] = __clz(1);
  out[i++] = __clz(-1);
  out[i++] = __ffs(0);
  out[i++] = __ffs(0x80);
  out[i++] = __brev(0x00000001u);
  out[i++] = __brev(0x12345678u);
  // Selector nibbles pick bytes 0-7 of {y, x}.
  out[i++] = __byte_perm(0x33221100u, 0x77665544u, 0x7531u);
  out[i++] = __byte_perm(0x33221100u, 0x77665544u, 0x0123u);
  out[i++] = __funnelshift_l(0x80000000u, 0x00000001u, 1);
  out[i++] = __funnelshift_l(0x80000000u, 0x00000001u, 33);   // shift taken mod 32
  out[i++] = __funnelshift_lc(0x80000000u, 0x00000001u, 33);  // clamped to 32
  out[i++] = __funnelshift_r(0x00000001u, 0x00000001u, 1);
  out[i++] = __funnelshift_rc(0x00000001u, 0x00000003u, 40);
}

TEST(Intrinsics, BitOperations) {
  const std::vector<unsigned> expected = {0,           17,          64,          32,          31, 0,
                                          0,           8,           0x80000000u, 0x1e6a2c48u, 0x77553311u,
                                          0x00112233u, 0x00000003u, 0x00000003u, 0x80000000u, 0x80000000u,
                                          0x00000003u};
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, expected.size() * sizeof(unsigned)), cudaSuccess);
  kav::gpu::launch(bits_kernel, dim3(1), dim3(1), 0, nullptr, d);
  std::vector<unsigned> got(expected.size());
  cudaMemcpy(got.data(), d, got.size() * sizeof(unsigned), cudaMemcpyDeviceToHost);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "result " << i;
  cudaFree(d);
}

__global__ void minMax_kernel(unsigned long long* out, float* fout) {
  const int i = -1;
  const unsigned u = 3;
  const size_t a = 5, b = 7;
  out[0] = max(i, u);          // mixed signedness compares as unsigned
  out[1] = min(i, 4);
  out[2] = min(a, b);
  out[3] = (unsigned long long)max(-4LL, 2LL);
  const float nan = __int_as_float(0x7fc00000);
  fout[0] = min(nan, 1.0f);    // a NaN operand yields the other one
  fout[1] = max(2.0f, nan);
  fout[2] = min(-0.5f, 0.25f);
}

TEST(Intrinsics, MinMaxFollowTheDeviceOverloads) {
  unsigned long long* d = nullptr;
  float* f = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(unsigned long long)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&f, 3 * sizeof(float)), cudaSuccess);
  kav::gpu::launch(minMax_kernel, dim3(1), dim3(1), 0, nullptr, d, f);
  std::vector<unsigned long long> got(4);
  std::vector<float> fgot(3);
  cudaMemcpy(got.data(), d, 4 * sizeof(unsigned long long), cudaMemcpyDeviceToHost);
  cudaMemcpy(fgot.data(), f, 3 * sizeof(float), cudaMemcpyDeviceToHost);
  EXPECT_EQ(got[0], 4294967295ull);
  EXPECT_EQ(got[1], (unsigned long long)(-1LL));
  EXPECT_EQ(got[2], 5ull);
  EXPECT_EQ(got[3], 2ull);
  EXPECT_EQ(fgot[0], 1.0f);
  EXPECT_EQ(fgot[1], 2.0f);
  EXPECT_EQ(fgot[2], -0.5f);
  cudaFree(d);
  cudaFree(f);
}

// ---- float conversions ---------------------------------------------------------

struct ConversionCase {
  float in;
  int rn, rz, rd, ru;
  unsigned urn, urz;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const ConversionCase kConversions[] = {
    {0.5f, 0, 0, 0, 1, 0u, 0u},
    {1.5f, 2, 1, 1, 2, 2u, 1u},
    {2.5f, 2, 2, 2, 3, 2u, 2u},  // ties to even
    {-0.5f, 0, 0, -1, 0, 0u, 0u},
    {-1.5f, -2, -1, -2, -1, 0u, 0u},
    {-2.5f, -2, -2, -3, -2, 0u, 0u},
    {2.4999998f, 2, 2, 2, 3, 2u, 2u},
    {kNaN, 0, 0, 0, 0, 0u, 0u},
    {kInf, INT_MAX, INT_MAX, INT_MAX, INT_MAX, UINT_MAX, UINT_MAX},
    {-kInf, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0u, 0u},
    {3.0e9f, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 3000000000u, 3000000000u},
    {-3.0e9f, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0u, 0u},
    {5.0e9f, INT_MAX, INT_MAX, INT_MAX, INT_MAX, UINT_MAX, UINT_MAX},
    {2147483520.0f, 2147483520, 2147483520, 2147483520, 2147483520, 2147483520u, 2147483520u},  // largest below 2^31
    {-2147483648.0f, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0u, 0u},
};

__global__ void conversions_kernel(const float* in, int* out, int n) {
  const int i = threadIdx.x;
  if (i >= n) return;
  out[6 * i + 0] = __float2int_rn(in[i]);
  out[6 * i + 1] = __float2int_rz(in[i]);
  out[6 * i + 2] = __float2int_rd(in[i]);
  out[6 * i + 3] = __float2int_ru(in[i]);
  out[6 * i + 4] = int(__float2uint_rn(in[i]));
  out[6 * i + 5] = int(__float2uint_rz(in[i]));
}

TEST(Intrinsics, FloatToIntegerConversionsOnDeviceAndHost) {
  const int n = int(std::size(kConversions));
  std::vector<float> inputs;
  for (const ConversionCase& c : kConversions) inputs.push_back(c.in);
  float* din;
  int* dout;
  ASSERT_EQ(cudaMalloc(&din, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&dout, 6 * n * sizeof(int)), cudaSuccess);
  cudaMemcpy(din, inputs.data(), n * sizeof(float), cudaMemcpyHostToDevice);
  kav::gpu::launch(conversions_kernel, dim3(1), dim3(32), 0, nullptr, din, dout, n);
  std::vector<int> out(6 * n);
  cudaMemcpy(out.data(), dout, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
  for (int i = 0; i < n; ++i) {
    const ConversionCase& c = kConversions[i];
    SCOPED_TRACE(testing::Message() << "input " << c.in);
    EXPECT_EQ(out[6 * i + 0], c.rn);
    EXPECT_EQ(out[6 * i + 1], c.rz);
    EXPECT_EQ(out[6 * i + 2], c.rd);
    EXPECT_EQ(out[6 * i + 3], c.ru);
    EXPECT_EQ(unsigned(out[6 * i + 4]), c.urn);
    EXPECT_EQ(unsigned(out[6 * i + 5]), c.urz);
    // Host code converts the same way.
    EXPECT_EQ(kav::gpu::float2int_rn(c.in), c.rn);
    EXPECT_EQ(kav::gpu::float2int_rd(c.in), c.rd);
    EXPECT_EQ(kav::gpu::float2uint_rn(c.in), c.urn);
  }
  cudaFree(din);
  cudaFree(dout);
}

TEST(Intrinsics, WideConversionsSaturateAtTheirOwnRange) {
  EXPECT_EQ(kav::gpu::float2ll_rn(1.0e19f), LLONG_MAX);
  EXPECT_EQ(kav::gpu::float2ll_rn(-1.0e19f), LLONG_MIN);
  EXPECT_EQ(kav::gpu::float2ull_rn(1.0e19f), 9999999980506447872ull);  // within 2^64
  EXPECT_EQ(kav::gpu::float2ull_ru(-0.25f), 0ull);                     // -0 rounds to 0
  EXPECT_EQ(kav::gpu::float2ull_rn(kNaN), 0ull);
  EXPECT_EQ(kav::gpu::double2int_rn(2147483647.5), INT_MAX);
  EXPECT_EQ(kav::gpu::double2int_rn(2147483646.5), 2147483646);  // tie to even
  EXPECT_EQ(kav::gpu::double2uint_rd(-1.0e-300), 0u);
  EXPECT_EQ(kav::gpu::double2ll_rz(-9.3e18), LLONG_MIN);
}

}  // namespace
