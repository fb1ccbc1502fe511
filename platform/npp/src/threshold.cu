// Thresholding against a constant.
#include "nppi_threshold_and_compare_operations.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

template <typename T>
struct ThresholdOp {
    T threshold;
    bool greater;  // NPP_CMP_GREATER; otherwise NPP_CMP_LESS
    __host__ __device__ T operator()(T v) const {
        const bool hit = greater ? (v > threshold) : (v < threshold);
        return hit ? threshold : v;
    }
};

template <typename T>
NppStatus threshold(const T* src, int srcStep, T* dst, int dstStep, NppiSize roi, T value, NppCmpOp op) {
    const ImageArg images[] = {{src, srcStep, sizeof(T)}, {dst, dstStep, sizeof(T)}};
    const NppStatus status = checkImages(images, roi);
    if (status != NPP_NO_ERROR) return status;
    if (op != NPP_CMP_LESS && op != NPP_CMP_GREATER) return NPP_NOT_SUPPORTED_MODE_ERROR;
    return launchMap(src, srcStep, dst, dstStep, roi, ThresholdOp<T>{value, op == NPP_CMP_GREATER});
}

}  // namespace
}  // namespace kav_npp

NppStatus nppiThreshold_8u_C1R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                               const Npp8u nThreshold, NppCmpOp eComparisonOperation) {
    return kav_npp::threshold(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, nThreshold, eComparisonOperation);
}

NppStatus nppiThreshold_32f_C1R(const Npp32f* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI,
                                const Npp32f nThreshold, NppCmpOp eComparisonOperation) {
    return kav_npp::threshold(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, nThreshold, eComparisonOperation);
}
