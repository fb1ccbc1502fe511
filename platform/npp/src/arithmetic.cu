// Arithmetic with a constant and the natural logarithm.
#include "nppi_arithmetic_and_logical_operations.h"
#include "npp_internal.h"

namespace kav_npp {
namespace {

enum class ArithOp { Add, Sub, Mul, Div };

template <ArithOp OP>
__host__ __device__ inline double exact(double a, double b) {
    if (OP == ArithOp::Add) return a + b;
    if (OP == ArithOp::Sub) return a - b;
    if (OP == ArithOp::Mul) return a * b;
    return a / b;
}

template <ArithOp OP>
__host__ __device__ inline float single(float a, float b) {
    if (OP == ArithOp::Add) return a + b;
    if (OP == ArithOp::Sub) return a - b;
    if (OP == ArithOp::Mul) return a * b;
    return a / b;
}

template <typename T, ArithOp OP>
struct ConstantSfs {
    double constant;
    int scale;
    __host__ __device__ T operator()(T v) const {
        return scaleRoundSaturate<T>(exact<OP>(static_cast<double>(v), constant), scale);
    }
};

template <ArithOp OP>
struct ConstantFloat {
    float constant;
    __host__ __device__ float operator()(float v) const { return single<OP>(v, constant); }
};

template <typename T>
struct LnSfs {
    int scale;
    __host__ __device__ T operator()(T v) const { return scaleRoundSaturate<T>(::log(static_cast<double>(v)), scale); }
};

struct LnFloat {
    __host__ __device__ float operator()(float v) const { return ::logf(v); }
};

template <typename T, ArithOp OP>
NppStatus constantSfs(const T* src, int srcStep, T constant, T* dst, int dstStep, NppiSize roi, int scale) {
    if (OP == ArithOp::Div && constant == 0) {
        const ImageArg images[] = {{src, srcStep, sizeof(T)}, {dst, dstStep, sizeof(T)}};
        const NppStatus status = checkImages(images, roi);
        return status != NPP_NO_ERROR ? status : NPP_DIVIDE_BY_ZERO_ERROR;
    }
    return launchMap(src, srcStep, dst, dstStep, roi, ConstantSfs<T, OP>{static_cast<double>(constant), scale});
}

template <ArithOp OP>
NppStatus constantFloat(const float* src, int srcStep, float constant, float* dst, int dstStep, NppiSize roi) {
    return launchMap(src, srcStep, dst, dstStep, roi, ConstantFloat<OP>{constant});
}

}  // namespace
}  // namespace kav_npp

using kav_npp::ArithOp;

#define KAV_NPP_CONSTANT_FAMILY(NAME, OP)                                                                         \
    NppStatus nppi##NAME##_8u_C1RSfs(const Npp8u* pSrc1, int nSrc1Step, const Npp8u nConstant, Npp8u* pDst,    \
                                     int nDstStep, NppiSize oSizeROI, int nScaleFactor) {                       \
        return kav_npp::constantSfs<Npp8u, OP>(pSrc1, nSrc1Step, nConstant, pDst, nDstStep, oSizeROI,           \
                                               nScaleFactor);                                                   \
    }                                                                                                           \
    NppStatus nppi##NAME##_8u_C1IRSfs(const Npp8u nConstant, Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI, \
                                      int nScaleFactor) {                                                       \
        return kav_npp::constantSfs<Npp8u, OP>(pSrcDst, nSrcDstStep, nConstant, pSrcDst, nSrcDstStep, oSizeROI, \
                                               nScaleFactor);                                                   \
    }                                                                                                           \
    NppStatus nppi##NAME##_16u_C1RSfs(const Npp16u* pSrc1, int nSrc1Step, const Npp16u nConstant, Npp16u* pDst, \
                                      int nDstStep, NppiSize oSizeROI, int nScaleFactor) {                      \
        return kav_npp::constantSfs<Npp16u, OP>(pSrc1, nSrc1Step, nConstant, pDst, nDstStep, oSizeROI,          \
                                                nScaleFactor);                                                  \
    }                                                                                                           \
    NppStatus nppi##NAME##_16u_C1IRSfs(const Npp16u nConstant, Npp16u* pSrcDst, int nSrcDstStep,                \
                                       NppiSize oSizeROI, int nScaleFactor) {                                   \
        return kav_npp::constantSfs<Npp16u, OP>(pSrcDst, nSrcDstStep, nConstant, pSrcDst, nSrcDstStep,          \
                                                oSizeROI, nScaleFactor);                                        \
    }                                                                                                           \
    NppStatus nppi##NAME##_32f_C1R(const Npp32f* pSrc1, int nSrc1Step, const Npp32f nConstant, Npp32f* pDst,   \
                                   int nDstStep, NppiSize oSizeROI) {                                           \
        return kav_npp::constantFloat<OP>(pSrc1, nSrc1Step, nConstant, pDst, nDstStep, oSizeROI);               \
    }                                                                                                           \
    NppStatus nppi##NAME##_32f_C1IR(const Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI) { \
        return kav_npp::constantFloat<OP>(pSrcDst, nSrcDstStep, nConstant, pSrcDst, nSrcDstStep, oSizeROI);     \
    }

KAV_NPP_CONSTANT_FAMILY(AddC, ArithOp::Add)
KAV_NPP_CONSTANT_FAMILY(SubC, ArithOp::Sub)
KAV_NPP_CONSTANT_FAMILY(MulC, ArithOp::Mul)
KAV_NPP_CONSTANT_FAMILY(DivC, ArithOp::Div)

#undef KAV_NPP_CONSTANT_FAMILY

NppStatus nppiLn_8u_C1RSfs(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                           int nScaleFactor) {
    return kav_npp::launchMap(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, kav_npp::LnSfs<Npp8u>{nScaleFactor});
}
NppStatus nppiLn_8u_C1IRSfs(Npp8u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI, int nScaleFactor) {
    return kav_npp::launchMap(pSrcDst, nSrcDstStep, pSrcDst, nSrcDstStep, oSizeROI,
                              kav_npp::LnSfs<Npp8u>{nScaleFactor});
}
NppStatus nppiLn_16u_C1RSfs(const Npp16u* pSrc, int nSrcStep, Npp16u* pDst, int nDstStep, NppiSize oSizeROI,
                            int nScaleFactor) {
    return kav_npp::launchMap(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, kav_npp::LnSfs<Npp16u>{nScaleFactor});
}
NppStatus nppiLn_16u_C1IRSfs(Npp16u* pSrcDst, int nSrcDstStep, NppiSize oSizeROI, int nScaleFactor) {
    return kav_npp::launchMap(pSrcDst, nSrcDstStep, pSrcDst, nSrcDstStep, oSizeROI,
                              kav_npp::LnSfs<Npp16u>{nScaleFactor});
}
NppStatus nppiLn_32f_C1R(const Npp32f* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI) {
    return kav_npp::launchMap(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, kav_npp::LnFloat{});
}
NppStatus nppiLn_32f_C1IR(Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI) {
    return kav_npp::launchMap(pSrcDst, nSrcDstStep, pSrcDst, nSrcDstStep, oSizeROI, kav_npp::LnFloat{});
}
