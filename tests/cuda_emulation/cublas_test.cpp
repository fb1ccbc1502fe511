// The emulated cuBLAS calls against naive host products and inverses, in
// the column-major BLAS convention.
#include <gtest/gtest.h>

#include <cublas_v2.h>
#include <cuda_runtime_api.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Each test gets a fresh handle from SetUp, and every buffer made by upload is recorded so that
// TearDown can free it after the handle is destroyed.
class Cublas : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cublasCreate(&handle), CUBLAS_STATUS_SUCCESS); }
  void TearDown() override {
    EXPECT_EQ(cublasDestroy(handle), CUBLAS_STATUS_SUCCESS);
    for (void* p : buffers) cudaFree(p);
  }

  template <class T>
  T* upload(const std::vector<T>& host) {
    void* p = nullptr;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. The extra byte keeps the request nonzero when host is empty.
    EXPECT_EQ(cudaMalloc(&p, host.size() * sizeof(T) + 1), cudaSuccess);
    cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
    // Recorded so TearDown frees it; callers never free device buffers themselves.
    buffers.push_back(p);
    return static_cast<T*>(p);
  }
  template <class T>
  std::vector<T> download(const T* p, size_t n) {
    std::vector<T> host(n);
    cudaMemcpy(host.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost);
    return host;
  }

  cublasHandle_t handle = nullptr;
  std::vector<void*> buffers;
};

// Deterministic for a given seed, with values in [-2, 2), so a failing case can be repeated
// exactly.
std::vector<float> randomMatrix(int elements, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  std::vector<float> m(static_cast<size_t>(elements));
  for (float& v : m) v = dist(rng);
  return m;
}

// Column-major element (i, j) of op(X).
float at(const std::vector<float>& x, int ld, bool transposed, int i, int j) {
  // For a transposed operand, element (i, j) of X^T is X(j, i), so the row and column roles swap:
  // with ld = 3, (1, 2) reads x[2 + 1*3] = x[5].
  return transposed ? x[size_t(j) + size_t(i) * ld] : x[size_t(i) + size_t(j) * ld];
}

TEST_F(Cublas, GemmMatchesANaiveProductForEveryTransposition) {
  const int m = 5, n = 7, k = 3;
  for (const bool ta : {false, true}) {
    for (const bool tb : {false, true}) {
      // Each leading dimension is larger than the stored row count (for example lda = 7 for m = 5
      // untransposed), so a result that ignores ld is caught.
      const int lda = (ta ? k : m) + 2, ldb = (tb ? n : k) + 1, ldc = m + 3;  // padded leading dimensions
      // The stored A is k x m when transposed and m x k otherwise, so its column count is m or k;
      // B is sized the same way from n and k.
      const std::vector<float> a = randomMatrix(lda * (ta ? m : k), 1), b = randomMatrix(ldb * (tb ? k : n), 2);
      const std::vector<float> c0 = randomMatrix(ldc * n, 3);
      float* dA = upload(a);
      float* dB = upload(b);
      float* dC = upload(c0);
      const float alpha = 1.5f, beta = -0.5f;
      ASSERT_EQ(cublasSgemm(handle, ta ? CUBLAS_OP_T : CUBLAS_OP_N, tb ? CUBLAS_OP_T : CUBLAS_OP_N, m, n, k, &alpha,
                            dA, lda, dB, ldb, &beta, dC, ldc),
                CUBLAS_STATUS_SUCCESS);
      const std::vector<float> c = download(dC, c0.size());
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
          double sum = 0;
          for (int p = 0; p < k; ++p) sum += double(at(a, lda, ta, i, p)) * at(b, ldb, tb, p, j);
          const double expected = alpha * sum + beta * c0[size_t(i) + size_t(j) * ldc];
          EXPECT_NEAR(c[size_t(i) + size_t(j) * ldc], expected, 1e-4) << ta << tb << " " << i << "," << j;
        }
        // Rows m to ldc-1 are padding and must keep their initial values.
        for (int i = m; i < ldc; ++i) EXPECT_EQ(c[size_t(i) + size_t(j) * ldc], c0[size_t(i) + size_t(j) * ldc]);
      }
    }
  }
}

TEST_F(Cublas, GemmWithBetaZeroDoesNotReadC) {
  // Row-major 2x3 times 3x2 as the column-major product of the transposes.
  const std::vector<float> a = {1, 2, 3, 4, 5, 6}, b = {7, 8, 9, 10, 11, 12};
  float* dA = upload(a);
  float* dB = upload(b);
  // C starts as NaN; since NaN times zero stays NaN, the finite expected result holds only if C is
  // never read.
  float* dC = upload(std::vector<float>(4, NAN));
  const float one = 1.0f, zero = 0.0f;
  // dB read column-major with ld 2 is B^T (2x3), and dA with ld 3 is A^T (3x2). B^T A^T = (AB)^T,
  // which read row-major is AB = (58 64; 139 154).
  ASSERT_EQ(cublasSgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 3, &one, dB, 2, dA, 3, &zero, dC, 2),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(download(dC, 4), (std::vector<float>{58, 64, 139, 154}));
}

TEST_F(Cublas, GeamTransposesAndAdds) {
  // Row-major 2x3 (1 2 3; 4 5 6) transposed into 3x2.
  const std::vector<float> src = {1, 2, 3, 4, 5, 6};
  float* dSrc = upload(src);
  float* dDst = upload(std::vector<float>(6, NAN));
  const float one = 1.0f, zero = 0.0f, minusOne = -1.0f;
  // Read with ld 3, src is the 3x2 matrix (1 4; 2 5; 3 6); its transpose stored with ld 2 is {1,
  // 4, 2, 5, 3, 6}. beta is zero, so the second operand adds nothing.
  ASSERT_EQ(cublasSgeam(handle, CUBLAS_OP_T, CUBLAS_OP_T, 2, 3, &one, dSrc, 3, &zero, dSrc, 3, dDst, 2),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(download(dDst, 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));

  const std::vector<float> b = {6, 5, 4, 3, 2, 1};
  float* dB = upload(b);
  // src minus b element by element: 1-6 = -5, and so on up to 6-1 = 5.
  ASSERT_EQ(cublasSgeam(handle, CUBLAS_OP_N, CUBLAS_OP_N, 3, 2, &one, dSrc, 3, &minusOne, dB, 3, dDst, 3),
            CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(download(dDst, 6), (std::vector<float>{-5, -3, -1, 1, 3, 5}));

  // In place with a transposition is refused.
  EXPECT_EQ(cublasSgeam(handle, CUBLAS_OP_T, CUBLAS_OP_N, 3, 2, &one, dSrc, 2, &zero, dB, 3, dSrc, 3),
            CUBLAS_STATUS_INVALID_VALUE);
}

TEST_F(Cublas, BadArgumentsAndHandles) {
  const float one = 1.0f;
  float* d = upload(std::vector<float>(16, 0.0f));
  // A negative dimension (m = -1) must be rejected.
  EXPECT_EQ(cublasSgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, -1, 2, 2, &one, d, 2, d, 2, &one, d, 2),
            CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(cublasSgemm(handle, CUBLAS_OP_N, CUBLAS_OP_N, 4, 2, 2, &one, d, 3, d, 2, &one, d, 4),
            CUBLAS_STATUS_INVALID_VALUE);  // lda < m
  EXPECT_EQ(cublasSgeam(handle, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, &one, d, 2, &one, d, 2, d, 1),
            CUBLAS_STATUS_INVALID_VALUE);  // ldc < m
  // A null handle is reported as not initialised rather than invalid.
  EXPECT_EQ(cublasSgemm(nullptr, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, d, 2, d, 2, &one, d, 2),
            CUBLAS_STATUS_NOT_INITIALIZED);
  int info = 0;
  EXPECT_EQ(cublasSgetrfBatched(handle, -1, nullptr, 1, nullptr, &info, 1), CUBLAS_STATUS_INVALID_VALUE);
}

// a is taken by value, so the elimination leaves the caller's matrix unchanged. The inverse of a
// transpose is the transpose of the inverse, so feeding it column-major data as if it were
// row-major still yields the inverse in that same layout.
void naiveInverse(std::vector<double> a, int n, std::vector<double>* inv) {
  inv->assign(size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) (*inv)[size_t(i) * n + i] = 1.0;
  for (int c = 0; c < n; ++c) {  // Gauss-Jordan with partial pivoting, row-major
    int p = c;
    // Chooses the row with the largest magnitude in column c, so a zero on the diagonal is swapped
    // away.
    for (int r = c + 1; r < n; ++r) if (std::fabs(a[size_t(r) * n + c]) > std::fabs(a[size_t(p) * n + c])) p = r;
    for (int k = 0; k < n; ++k) {
      std::swap(a[size_t(c) * n + k], a[size_t(p) * n + k]);
      std::swap((*inv)[size_t(c) * n + k], (*inv)[size_t(p) * n + k]);
    }
    const double d = a[size_t(c) * n + c];
    for (int k = 0; k < n; ++k) {
      a[size_t(c) * n + k] /= d;
      (*inv)[size_t(c) * n + k] /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[size_t(r) * n + c];
      for (int k = 0; k < n; ++k) {
        a[size_t(r) * n + k] -= f * a[size_t(c) * n + k];
        (*inv)[size_t(r) * n + k] -= f * (*inv)[size_t(c) * n + k];
      }
    }
  }
}

TEST_F(Cublas, BatchedInverseMatchesANaiveInverseAndReportsSingularMatrices) {
  const int n = 4, batch = 3;
  std::vector<std::vector<float>> matrices = {randomMatrix(n * n, 10), randomMatrix(n * n, 11),
                                              randomMatrix(n * n, 12)};
  // A zero at (0, 0) forces a row exchange during the LU factorisation.
  matrices[0][0] = 0.0f;  // needs a row exchange
  // Column-major index 3 + j*n is row 3, so row 3 becomes a copy of row 1 and matrix 2 is
  // singular.
  for (int j = 0; j < n; ++j) matrices[2][size_t(3) + size_t(j) * n] = matrices[2][size_t(1) + size_t(j) * n];
  std::vector<float*> dIn, dOut;
  for (const auto& m : matrices) {
    dIn.push_back(upload(m));
    dOut.push_back(upload(std::vector<float>(n * n, 0.0f)));
  }
  // The batched calls take an array of device pointers that itself lives on the device, so the
  // pointer lists are uploaded too.
  float** dInArray = upload(dIn);
  float** dOutArray = upload(dOut);
  // Pivots and info start at -1, so any entry the factorisation leaves unwritten shows up.
  int* dPivots = upload(std::vector<int>(n * batch, -1));
  int* dInfo = upload(std::vector<int>(batch, -1));
  ASSERT_EQ(cublasSgetrfBatched(handle, n, dInArray, n, dPivots, dInfo, batch), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasSgetriBatched(handle, n, dInArray, n, dPivots, dOutArray, n, dInfo, batch),
            CUBLAS_STATUS_SUCCESS);
  const std::vector<int> info = download(dInfo, batch);
  EXPECT_EQ(info[0], 0);
  EXPECT_EQ(info[1], 0);
  EXPECT_GT(info[2], 0);  // rows 1 and 3 are equal
  // Only the two regular matrices are compared; the singular one has no inverse.
  for (int b = 0; b < 2; ++b) {
    std::vector<double> a(matrices[b].begin(), matrices[b].end()), expected;
    naiveInverse(a, n, &expected);  // the same layout in and out
    const std::vector<float> got = download(dOut[b], n * n);
    for (int i = 0; i < n * n; ++i) EXPECT_NEAR(got[i], expected[i], 1e-3 * (1 + std::fabs(expected[i]))) << b;
  }
}

}  // namespace
