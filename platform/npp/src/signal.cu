// Signal functions: byte-wise logic and the integer minimum and maximum.
#include <climits>

#include "npps.h"
#include "reduction.h"

namespace kav_npp {
namespace {

__global__ void andKernel(const Npp8u* a, const Npp8u* b, Npp8u* dst, int n) {
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) dst[i] = a[i] & b[i];
}

__global__ void notKernel(const Npp8u* src, Npp8u* dst, int n) {
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) dst[i] = static_cast<Npp8u>(~src[i]);
}

struct MinMaxPair {
    Npp32s min;
    Npp32s max;
};

struct MinMaxS32 {
    __host__ __device__ MinMaxPair identity() const { return MinMaxPair{INT_MAX, INT_MIN}; }
    __host__ __device__ MinMaxPair load(Npp32s v) const { return MinMaxPair{v, v}; }
    __host__ __device__ MinMaxPair combine(MinMaxPair a, MinMaxPair b) const {
        return MinMaxPair{a.min < b.min ? a.min : b.min, a.max > b.max ? a.max : b.max};
    }
};

struct MinMaxSink {
    Npp32s* min;
    Npp32s* max;
    __host__ __device__ void store(MinMaxPair v) const {
        *min = v.min;
        *max = v.max;
    }
};

}  // namespace
}  // namespace kav_npp

using namespace kav_npp;

NppStatus nppsAnd_8u(const Npp8u* pSrc1, const Npp8u* pSrc2, Npp8u* pDst, int nLength) {
    if (pSrc1 == nullptr || pSrc2 == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    if (nLength <= 0) return NPP_SIZE_ERROR;
    kav::gpu::launch(andKernel, linearGrid(nLength), dim3(kLinearBlock), 0, cudaStream_t(0), pSrc1, pSrc2, pDst,
                     nLength);
    return NPP_NO_ERROR;
}

NppStatus nppsNot_8u(const Npp8u* pSrc, Npp8u* pDst, int nLength) {
    if (pSrc == nullptr || pDst == nullptr) return NPP_NULL_POINTER_ERROR;
    if (nLength <= 0) return NPP_SIZE_ERROR;
    kav::gpu::launch(notKernel, linearGrid(nLength), dim3(kLinearBlock), 0, cudaStream_t(0), pSrc, pDst, nLength);
    return NPP_NO_ERROR;
}

NppStatus nppsMinMaxGetBufferSize_32s(int nLength, size_t* hpBufferSize) {
    if (hpBufferSize == nullptr) return NPP_NULL_POINTER_ERROR;
    if (nLength <= 0) return NPP_SIZE_ERROR;
    *hpBufferSize = reduceBufferBytes<MinMaxPair>();
    return NPP_NO_ERROR;
}

NppStatus nppsMinMax_32s(const Npp32s* pSrc, int nLength, Npp32s* pMin, Npp32s* pMax, Npp8u* pDeviceBuffer) {
    if (pSrc == nullptr || pMin == nullptr || pMax == nullptr || pDeviceBuffer == nullptr)
        return NPP_NULL_POINTER_ERROR;
    if (nLength <= 0) return NPP_SIZE_ERROR;
    // A signal is one row of nLength values.
    launchReduction<Npp32s, MinMaxPair>(pSrc, 0, nLength, 1, pDeviceBuffer, MinMaxS32{}, MinMaxSink{pMin, pMax});
    return NPP_NO_ERROR;
}
