// Constant-alpha composition of our NPP layer, one value at a time.
#pragma once

#include "npp_reference/rounding.h"

namespace npp_reference {

// The Porter-Duff operators, plain and on premultiplied values, and the
// premultiplication of A.
enum class AlphaOp {
    Over, In, Out, Atop, Xor, Plus,
    OverPremul, InPremul, OutPremul, AtopPremul, XorPremul, PlusPremul,
    Premul
};

// The operator's weights of A and B from the two alphas (in [0, 255]),
// then kA x A + kB x B in single precision, ties away from zero, saturated.
inline unsigned char alphaComp(unsigned char A8, unsigned char B8, unsigned char alpha1, unsigned char alpha2,
                               AlphaOp op) {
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
    return saturate<unsigned char>(roundAway(kA * static_cast<float>(A8) + kB * static_cast<float>(B8)));
}

}  // namespace npp_reference
