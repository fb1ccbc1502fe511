// The emulated cuBLAS calls, computed on the host thread that makes them.
#include <math.h>

#include <mutex>
#include <set>
#include <vector>

#include "cublas_v2.h"
#include "runtime_state.h"

struct cublasContext {
  int device;
};

namespace {

std::mutex g_handlesMutex;
// Allocated on first use and never destroyed, so the set stays usable during static destruction;
// callers hold g_handlesMutex.
std::set<cublasContext*>& handles() {
  static std::set<cublasContext*>* live = new std::set<cublasContext*>;
  return *live;
}

// Every call checks this first, so a destroyed or unknown handle yields
// CUBLAS_STATUS_NOT_INITIALIZED instead of being dereferenced.
bool isLive(cublasHandle_t handle) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  return handles().count(handle) != 0;
}

bool validOp(cublasOperation_t op) { return op == CUBLAS_OP_N || op == CUBLAS_OP_T || op == CUBLAS_OP_C; }

// A leading dimension must be at least max(1, rows), so even m = 0 needs ld >= 1.
int atLeastOne(int v) { return v > 1 ? v : 1; }

// Element (i, j) of op(X) for a column-major X with leading dimension ld.
float element(const float* x, int ld, cublasOperation_t op, int i, int j) {
  // Any op other than CUBLAS_OP_N reads the transpose, since for real data CUBLAS_OP_C equals
  // CUBLAS_OP_T; the size_t cast keeps j * ld from overflowing int.
  return op == CUBLAS_OP_N ? x[i + size_t(j) * ld] : x[j + size_t(i) * ld];
}

}  // namespace

extern "C" {

cublasStatus_t cublasCreate(cublasHandle_t* handle) {
  if (!handle) return CUBLAS_STATUS_INVALID_VALUE;
  if (!kav::emu::currentLaunchLimits().haveDevice) return CUBLAS_STATUS_NOT_INITIALIZED;
  cublasContext* context = new cublasContext{0};
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  handles().insert(context);
  *handle = context;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasDestroy(cublasHandle_t handle) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  // Erasing before deleting means a second destroy of the same handle returns
  // CUBLAS_STATUS_NOT_INITIALIZED rather than deleting twice.
  if (handles().erase(handle) == 0) return CUBLAS_STATUS_NOT_INITIALIZED;
  delete handle;
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSgeam(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m, int n,
                           const float* alpha, const float* A, int lda, const float* beta, const float* B, int ldb,
                           float* C, int ldc) {
  if (!isLive(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!validOp(transa) || !validOp(transb) || m < 0 || n < 0 || !alpha || !beta) return CUBLAS_STATUS_INVALID_VALUE;
  // op(A) is m by n, so the stored A has m rows untransposed and n rows transposed; e.g. m = 2, n
  // = 5 with CUBLAS_OP_T needs lda >= 5.
  if (lda < atLeastOne(transa == CUBLAS_OP_N ? m : n) || ldb < atLeastOne(transb == CUBLAS_OP_N ? m : n) ||
      ldc < atLeastOne(m)) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  // In place only without transposition and with the same layout.
  if ((C == A && (transa != CUBLAS_OP_N || lda != ldc)) || (C == B && (transb != CUBLAS_OP_N || ldb != ldc))) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  // Empty shapes return before the pointer checks, so null matrices are allowed for them.
  if (m == 0 || n == 0) return CUBLAS_STATUS_SUCCESS;
  const float a = *alpha, b = *beta;
  if ((a != 0.0f && !A) || (b != 0.0f && !B) || !C) return CUBLAS_STATUS_INVALID_VALUE;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      // A zero scalar does not read its matrix.
      const float x = a != 0.0f ? a * element(A, lda, transa, i, j) : 0.0f;
      const float y = b != 0.0f ? b * element(B, ldb, transb, i, j) : 0.0f;
      C[i + size_t(j) * ldc] = x + y;
    }
  }
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasSgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m, int n,
                           int k, const float* alpha, const float* A, int lda, const float* B, int ldb,
                           const float* beta, float* C, int ldc) {
  if (!isLive(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (!validOp(transa) || !validOp(transb) || m < 0 || n < 0 || k < 0 || !alpha || !beta) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  // op(A) is m by k and op(B) is k by n; e.g. m = 2, k = 3 with transa = CUBLAS_OP_T means A is
  // stored 3 by 2, so lda >= 3.
  if (lda < atLeastOne(transa == CUBLAS_OP_N ? m : k) || ldb < atLeastOne(transb == CUBLAS_OP_N ? k : n) ||
      ldc < atLeastOne(m)) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  if (m == 0 || n == 0) return CUBLAS_STATUS_SUCCESS;
  const float a = *alpha, b = *beta;
  // Without a product, A and B are never read and may be null, and each C element becomes beta
  // times itself.
  const bool product = a != 0.0f && k > 0;
  if ((product && (!A || !B)) || !C) return CUBLAS_STATUS_INVALID_VALUE;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      float sum = 0.0f;
      if (product) {
        // Products accumulate in order p = 0 to k - 1, with one rounding per fused multiply-add.
        for (int p = 0; p < k; ++p) sum = fmaf(element(A, lda, transa, i, p), element(B, ldb, transb, p, j), sum);
      }
      float& c = C[i + size_t(j) * ldc];
      // beta 0 does not read C, so NaN or garbage there does not leak in.
      c = b != 0.0f ? a * sum + b * c : a * sum;
    }
  }
  return CUBLAS_STATUS_SUCCESS;
}

// Factors each matrix in place as P A = L U, with a unit lower L stored below the diagonal; P,
// when given, receives n 1-based pivot rows per matrix, and without it no rows are swapped.
cublasStatus_t cublasSgetrfBatched(cublasHandle_t handle, int n, float* const A[], int lda, int* P, int* info,
                                   int batchSize) {
  if (!isLive(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (n < 0 || lda < atLeastOne(n) || batchSize < 0 || !info || (batchSize > 0 && !A)) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  for (int b = 0; b < batchSize; ++b) {
    float* a = A[b];
    int* pivots = P ? P + size_t(b) * n : nullptr;
    info[b] = 0;
    // A null matrix ends the call with CUBLAS_STATUS_INVALID_VALUE after the earlier matrices are
    // already factored and its own info has been reset to 0.
    if (!a && n > 0) return CUBLAS_STATUS_INVALID_VALUE;
    auto at = [a, lda](int i, int j) -> float& { return a[i + size_t(j) * lda]; };
    for (int j = 0; j < n; ++j) {
      int pivot = j;
      if (pivots) {
        for (int i = j + 1; i < n; ++i) {
          if (fabsf(at(i, j)) > fabsf(at(pivot, j))) pivot = i;
        }
        // Stored 1-based: choosing row 2 for column 0 stores pivots[0] = 3.
        pivots[j] = pivot + 1;
        if (pivot != j) {
          // Whole rows are swapped, including the multipliers already stored to the left of column
          // j.
          for (int c = 0; c < n; ++c) std::swap(at(j, c), at(pivot, c));
        }
      }
      const float d = at(j, j);
      // Only the first zero pivot is recorded in info.
      if (d == 0.0f) {
        if (info[b] == 0) info[b] = j + 1;  // singular: go on without this column's elimination
        continue;
      }
      for (int i = j + 1; i < n; ++i) {
        const float l = at(i, j) / d;
        at(i, j) = l;
        for (int c = j + 1; c < n; ++c) at(i, c) -= l * at(j, c);
      }
    }
  }
  return CUBLAS_STATUS_SUCCESS;
}

// Builds the inverse of each factored matrix into C, reading L, U and the pivots left by the
// factorization.
cublasStatus_t cublasSgetriBatched(cublasHandle_t handle, int n, const float* const A[], int lda, const int* P,
                                   float* const C[], int ldc, int* info, int batchSize) {
  if (!isLive(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  if (n < 0 || lda < atLeastOne(n) || ldc < atLeastOne(n) || batchSize < 0 || !info ||
      (batchSize > 0 && (!A || !C))) {
    return CUBLAS_STATUS_INVALID_VALUE;
  }
  std::vector<float> column(size_t(n > 0 ? n : 1));
  for (int b = 0; b < batchSize; ++b) {
    const float* a = A[b];
    float* c = C[b];
    const int* pivots = P ? P + size_t(b) * n : nullptr;
    if ((!a || !c || a == c) && n > 0) return CUBLAS_STATUS_INVALID_VALUE;  // out of place only
    auto lu = [a, lda](int i, int j) { return a[i + size_t(j) * lda]; };
    info[b] = 0;
    for (int j = 0; j < n; ++j) {
      if (lu(j, j) == 0.0f) {
        info[b] = j + 1;
        break;
      }
    }
    // A zero on U's diagonal leaves that matrix's C unwritten, with info giving the 1-based
    // column.
    if (info[b] != 0) continue;
    if (pivots) {
      for (int j = 0; j < n; ++j) {
        // Checked before any column is solved, so an out-of-range pivot cannot index outside the
        // buffer.
        if (pivots[j] < 1 || pivots[j] > n) return CUBLAS_STATUS_INVALID_VALUE;
      }
    }
    // Column e of the inverse solves L U x = P e.
    for (int e = 0; e < n; ++e) {
      for (int i = 0; i < n; ++i) column[size_t(i)] = i == e ? 1.0f : 0.0f;
      if (pivots) {
        // The swaps are applied in the order the factorization made them; e.g. n = 2 with pivots
        // {2, 2} swaps entries 0 and 1, then swaps 1 with itself.
        for (int j = 0; j < n; ++j) std::swap(column[size_t(j)], column[size_t(pivots[j] - 1)]);
      }
      for (int i = 0; i < n; ++i) {
        // Forward substitution with L's implied unit diagonal, which is never read.
        for (int j = 0; j < i; ++j) column[size_t(i)] -= lu(i, j) * column[size_t(j)];
      }
      for (int i = n - 1; i >= 0; --i) {
        for (int j = i + 1; j < n; ++j) column[size_t(i)] -= lu(i, j) * column[size_t(j)];
        // Back substitution through U, whose diagonal was checked above to be non-zero.
        column[size_t(i)] /= lu(i, i);
      }
      for (int i = 0; i < n; ++i) c[i + size_t(e) * ldc] = column[size_t(i)];
    }
  }
  return CUBLAS_STATUS_SUCCESS;
}

}  // extern "C"
