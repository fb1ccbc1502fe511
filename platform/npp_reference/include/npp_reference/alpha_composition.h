// Constant-alpha composition of our NPP layer, one value at a time.
#pragma once

#include <cstddef>

#include "npp_reference/rounding.h"

namespace npp_reference {

// The Porter-Duff operators, plain and on premultiplied values, and the
// premultiplication of A.
enum class AlphaOp {
    Over, In, Out, Atop, Xor, Plus,
    OverPremul, InPremul, OutPremul, AtopPremul, XorPremul, PlusPremul,
    Premul
};

struct AlphaWeights {
    float kA, kB;
};

// The operator's weights of A and B from the two alphas (in [0, 255]).
inline AlphaWeights alphaWeights(unsigned char alpha1, unsigned char alpha2, AlphaOp op) {
    const float a = alpha1 / 255.0f, b = alpha2 / 255.0f;
    float kA = 0.0f, kB = 0.0f;
    switch (op) {
        case AlphaOp::Over: kA = a; kB = (1.0f - a) * b; break;
        case AlphaOp::In: kA = a * b; break;
        case AlphaOp::Out: kA = a * (1.0f - b); break;
        case AlphaOp::Atop: kA = a * b; kB = (1.0f - a) * b; break;
        case AlphaOp::Xor: kA = a * (1.0f - b); kB = (1.0f - a) * b; break;
        case AlphaOp::Plus: kA = a; kB = b; break;
        case AlphaOp::OverPremul: kA = 1.0f; kB = 1.0f - a; break;
        case AlphaOp::InPremul: kA = b; break;
        case AlphaOp::OutPremul: kA = 1.0f - b; break;
        case AlphaOp::AtopPremul: kA = b; kB = 1.0f - a; break;
        case AlphaOp::XorPremul: kA = 1.0f - b; kB = 1.0f - a; break;
        case AlphaOp::PlusPremul: kA = 1.0f; kB = 1.0f; break;
        case AlphaOp::Premul: kA = a; break;
    }
    return AlphaWeights{kA, kB};
}

// kA x A + kB x B in single precision, ties away from zero, saturated.
inline unsigned char alphaBlend(unsigned char A8, unsigned char B8, AlphaWeights k) {
    return roundAwayToByte(k.kA * static_cast<float>(A8) + k.kB * static_cast<float>(B8));
}

inline unsigned char alphaComp(unsigned char A8, unsigned char B8, unsigned char alpha1, unsigned char alpha2,
                               AlphaOp op) {
    return alphaBlend(A8, B8, alphaWeights(alpha1, alpha2, op));
}

// n values of A over B with the weights k.
inline void alphaCompRow(const unsigned char* A, const unsigned char* B, size_t n, AlphaWeights k,
                         unsigned char* dst) {
    if (k.kA >= 0.0f && k.kB >= 0.0f && k.kA <= 1.0f && k.kB <= 1.0f) {
        // Sums in [0, 510]: adding 0.5 in single precision is exact below
        // 256 and rounding ties away from zero is truncation of v + 0.5, so
        // this is alphaBlend in a form the compiler vectorises.
        for (size_t i = 0; i < n; ++i) {
            const float v = k.kA * static_cast<float>(A[i]) + k.kB * static_cast<float>(B[i]) + 0.5f;
            dst[i] = v >= 255.0f ? static_cast<unsigned char>(255) : static_cast<unsigned char>(static_cast<int>(v));
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) dst[i] = alphaBlend(A[i], B[i], k);
}

}  // namespace npp_reference
