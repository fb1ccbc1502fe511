// Matrix helpers on cuBLAS: the instance members of kav::CudaFunctions.
// Matrices are row-major; cuBLAS is column-major, so each call passes
// dimensions and operands such that the row-major result comes out directly
// (a row-major matrix is its column-major transpose).
#include <cublas_v2.h>

#include "kav/cuda_functions.h"

namespace kav {

struct CudaFunctionsVars {
    int32_t status = 0;
    cublasHandle_t handle = nullptr;
};

CudaFunctions::CudaFunctions() : vars(new CudaFunctionsVars()) {}

CudaFunctions::~CudaFunctions() {
    if (vars->handle != nullptr) uninit();
    delete vars;
}

bool CudaFunctions::init() {
    if (vars->handle != nullptr) uninit();  // a second init does not leak the first handle
    vars->status = cublasCreate(&vars->handle);
    if (vars->status != CUBLAS_STATUS_SUCCESS) vars->handle = nullptr;
    return vars->status == CUBLAS_STATUS_SUCCESS;
}

bool CudaFunctions::uninit() {
    vars->status = cublasDestroy(vars->handle);
    vars->handle = nullptr;
    return vars->status == CUBLAS_STATUS_SUCCESS;
}

bool CudaFunctions::transpose_32f(const float* src, float* dst, int rows, int cols) {
    const float one = 1.0f;
    const float zero = 0.0f;
    vars->status = cublasSgeam(vars->handle, CUBLAS_OP_T, CUBLAS_OP_T, rows, cols, &one, src, cols, &zero, src, cols,
                               dst, rows);
    return vars->status == CUBLAS_STATUS_SUCCESS;
}

bool CudaFunctions::add_32f(const float* a, const float* b, float* dst, int rows, int cols, float alpha,
                            float beta) {
    vars->status =
        cublasSgeam(vars->handle, CUBLAS_OP_N, CUBLAS_OP_N, cols, rows, &alpha, a, cols, &beta, b, cols, dst, cols);
    return vars->status == CUBLAS_STATUS_SUCCESS;
}

bool CudaFunctions::multiplication_32f(const float* a, const float* b, float* dst, int rowsA, int colsA, int colsB,
                                       float alpha, float beta) {
    vars->status = cublasSgemm(vars->handle, CUBLAS_OP_N, CUBLAS_OP_N, colsB, rowsA, colsA, &alpha, b, colsB, a,
                               colsA, &beta, dst, colsB);
    return vars->status == CUBLAS_STATUS_SUCCESS;
}

bool CudaFunctions::inverse_32f(const float** matrices, float** inverses, int n, int* pivots, int* info,
                                int batch) {
    // The factorisation works in place on the input matrices.
    float* const* factors = const_cast<float* const*>(matrices);
    vars->status = cublasSgetrfBatched(vars->handle, n, factors, n, pivots, info, batch);
    if (vars->status != CUBLAS_STATUS_SUCCESS) return false;
    vars->status = cublasSgetriBatched(vars->handle, n, matrices, n, pivots, inverses, n, info, batch);
    return vars->status == CUBLAS_STATUS_SUCCESS;
}

}  // namespace kav
