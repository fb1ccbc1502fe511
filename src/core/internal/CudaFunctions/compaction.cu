// Compaction of the finite values of a device float array with Thrust.
#include <cuda_runtime.h>

#include <thrust/copy.h>
#include <thrust/count.h>
#include <thrust/execution_policy.h>

#include <math.h>

#include "kav/cuda_functions.h"

namespace kav {
namespace {

struct IsFinite {
    __host__ __device__ bool operator()(float v) const { return fabsf(v) < INFINITY; }
};

}  // namespace

// Thrust reports device failures as exceptions; they stop here and the
// result is 0 (nothing reliably copied).
int CudaFunctions::remove_infinity_32f(const float* src, float* dst, int count) {
    if (count <= 0) return 0;
    try {
        const int kept = static_cast<int>(thrust::count_if(thrust::device, src, src + count, IsFinite()));
        if (kept > 0) thrust::copy_if(thrust::device, src, src + count, dst, IsFinite());
        return kept;
    } catch (...) {
        return 0;
    }
}

}  // namespace kav
