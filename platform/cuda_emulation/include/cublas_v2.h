// cuBLAS for code built against the CPU emulation: the handle and the
// single-precision calls the SDK makes, with BLAS semantics (column-major
// matrices, leading dimensions, scalars read from host memory).
#pragma once

#include "cuda_runtime_api.h"

typedef enum {
  CUBLAS_STATUS_SUCCESS = 0,
  CUBLAS_STATUS_NOT_INITIALIZED = 1,
  CUBLAS_STATUS_ALLOC_FAILED = 3,
  CUBLAS_STATUS_INVALID_VALUE = 7,
  CUBLAS_STATUS_ARCH_MISMATCH = 8,
  CUBLAS_STATUS_MAPPING_ERROR = 11,
  CUBLAS_STATUS_EXECUTION_FAILED = 13,
  CUBLAS_STATUS_INTERNAL_ERROR = 14,
  CUBLAS_STATUS_NOT_SUPPORTED = 15
} cublasStatus_t;

typedef enum { CUBLAS_OP_N = 0, CUBLAS_OP_T = 1, CUBLAS_OP_C = 2 } cublasOperation_t;

struct cublasContext;
typedef struct cublasContext* cublasHandle_t;

extern "C" {

KAV_EMU_API cublasStatus_t cublasCreate(cublasHandle_t* handle);
KAV_EMU_API cublasStatus_t cublasDestroy(cublasHandle_t handle);

// C (m x n) = alpha op(A) + beta op(B)
KAV_EMU_API cublasStatus_t cublasSgeam(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                       int m, int n, const float* alpha, const float* A, int lda, const float* beta,
                                       const float* B, int ldb, float* C, int ldc);

// C (m x n) = alpha op(A) (m x k) op(B) (k x n) + beta C
KAV_EMU_API cublasStatus_t cublasSgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                       int m, int n, int k, const float* alpha, const float* A, int lda,
                                       const float* B, int ldb, const float* beta, float* C, int ldc);

// LU factorisation with partial pivoting (none when P is null) in place.
// info[i] = j (1-based) for the first exactly zero pivot of matrix i, else 0.
KAV_EMU_API cublasStatus_t cublasSgetrfBatched(cublasHandle_t handle, int n, float* const A[], int lda, int* P,
                                               int* info, int batchSize);

// Inverse from the factors and pivots of cublasSgetrfBatched.
KAV_EMU_API cublasStatus_t cublasSgetriBatched(cublasHandle_t handle, int n, const float* const A[], int lda,
                                               const int* P, float* const C[], int ldc, int* info, int batchSize);

}  // extern "C"
