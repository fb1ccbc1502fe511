// NPP's enums onto the enums of the shared host references (which use no
// NPP header), for tests that check NPP calls against those references.
#pragma once

#include "npp_reference/alpha_composition.h"
#include "npp_reference/arithmetic.h"
#include "nppdefs.h"

namespace npp_reference {

// Our layer's threshold supports only these two comparisons.
inline Compare fromNpp(NppCmpOp op) { return op == NPP_CMP_GREATER ? Compare::Greater : Compare::Less; }

inline RoundMode fromNpp(NppRoundMode mode) {
    switch (mode) {
        case NPP_RND_NEAR: return RoundMode::NearestEven;
        case NPP_RND_FINANCIAL: return RoundMode::NearestAway;
        default: return RoundMode::TowardZero;
    }
}

inline AlphaOp fromNpp(NppiAlphaOp op) {
    switch (op) {
        case NPPI_OP_ALPHA_OVER: return AlphaOp::Over;
        case NPPI_OP_ALPHA_IN: return AlphaOp::In;
        case NPPI_OP_ALPHA_OUT: return AlphaOp::Out;
        case NPPI_OP_ALPHA_ATOP: return AlphaOp::Atop;
        case NPPI_OP_ALPHA_XOR: return AlphaOp::Xor;
        case NPPI_OP_ALPHA_PLUS: return AlphaOp::Plus;
        case NPPI_OP_ALPHA_OVER_PREMUL: return AlphaOp::OverPremul;
        case NPPI_OP_ALPHA_IN_PREMUL: return AlphaOp::InPremul;
        case NPPI_OP_ALPHA_OUT_PREMUL: return AlphaOp::OutPremul;
        case NPPI_OP_ALPHA_ATOP_PREMUL: return AlphaOp::AtopPremul;
        case NPPI_OP_ALPHA_XOR_PREMUL: return AlphaOp::XorPremul;
        case NPPI_OP_ALPHA_PLUS_PREMUL: return AlphaOp::PlusPremul;
        default: return AlphaOp::Premul;
    }
}

}  // namespace npp_reference
