// The row form of the constant-alpha composition that the CPU stixel views
// use gives alphaBlend's bytes for every pair of values.
#include <gtest/gtest.h>

#include <vector>

#include "npp_reference/alpha_composition.h"

namespace {

// The 65536 indices cover every pair of byte values: the low byte of i is A and the high byte is
// B, so i = 0x1203 tests A 3 with B 18.
TEST(AlphaCompositionRow, EveryPairOfValuesAsTheBlendRule) {
    std::vector<unsigned char> a(65536), b(65536), out(65536);
    for (int i = 0; i < 65536; ++i) {
        a[i] = static_cast<unsigned char>(i & 0xff);
        b[i] = static_cast<unsigned char>(i >> 8);
    }
    // Alpha pairs take in zero, full and uneven mixes, and each is run with all four operators.
    const unsigned char alphas[][2] = {{150, 255}, {0, 0}, {255, 255}, {1, 254}, {128, 77}, {255, 0}};
    for (const auto& al : alphas)
        for (npp_reference::AlphaOp op : {npp_reference::AlphaOp::Over, npp_reference::AlphaOp::Plus,
                                          npp_reference::AlphaOp::OverPremul, npp_reference::AlphaOp::Xor}) {
            // Weights are built once per alpha pair and operator, and the row call and alphaBlend
            // both take the same k, so only the row loop is compared with the single-pixel rule.
            const npp_reference::AlphaWeights k = npp_reference::alphaWeights(al[0], al[1], op);
            npp_reference::alphaCompRow(a.data(), b.data(), a.size(), k, out.data());
            for (int i = 0; i < 65536; ++i)
                ASSERT_EQ(out[i], npp_reference::alphaBlend(a[i], b[i], k))
                    << "A " << (i & 0xff) << ", B " << (i >> 8) << ", alphas " << int(al[0]) << " " << int(al[1]);
        }
}

}  // namespace
