// The view generator's vectorised remap and grey rows against the plain
// host references whose rules they follow: equal bytes for 1, 3 and 4
// channels, positions off the source, on replicated edges, at the last
// pixel of the source, and saturated blends. Runs on every architecture's
// vector unit (SSE on x86, NEON on ARM), and the AVX2 rows where the CPU
// has AVX2.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "remap_rows.h"

namespace {

using namespace kav::tovi::rows;

class RemapRows : public testing::TestWithParam<int> {};

TEST_P(RemapRows, EqualTheReferenceRows) {
    const int C = GetParam(), w = 37, h = 9;
    std::mt19937 rng(static_cast<unsigned>(C));
    std::vector<unsigned char> src(static_cast<size_t>(w) * h * C);
    for (auto& b : src) b = static_cast<unsigned char>(rng());
    for (int i = 0; i < 3 * w * C; ++i) src[i] = 255;  // blends of 255 that round above it
    std::uniform_real_distribution<float> across(-1.0f, static_cast<float>(w)), down(-1.0f, static_cast<float>(h));
    for (int y = 0; y < 3 * h; ++y) {
        std::vector<npp_reference::RemapTap> taps(w);
        std::vector<PackedTap> packed(w);
        for (int x = 0; x < w; ++x) {
            float sx = across(rng), sy = down(rng);
            if (y < 3) sy = y * 0.5f;                                          // the saturated rows
            if (x == w - 1) sx = w - 1.0f, sy = h - 1.0f;                      // the source's last pixel
            if (x == 0) sx = -0.5f;                                            // on the left edge
            taps[x] = npp_reference::remapTap(sx, sy, w, h, static_cast<size_t>(w) * C, C,
                                              npp_reference::kInterLinear);
            packed[x] = packTap(taps[x]);
        }
        std::vector<unsigned char> want(static_cast<size_t>(w) * C, 0), got(want.size(), 7);
        npp_reference::remapRow(src.data(), taps.data(), w, C, npp_reference::kInterLinear, want.data());
        const size_t stride = static_cast<size_t>(w) * C;
        const unsigned char* end = src.data() + src.size();
        if (C == 1) remapRow<1>(src.data(), stride, end, packed.data(), w, got.data());
        if (C == 3) remapRow<3>(src.data(), stride, end, packed.data(), w, got.data());
        if (C == 4) remapRow<4>(src.data(), stride, end, packed.data(), w, got.data());
        ASSERT_EQ(got, want) << "row " << y;  // off-source pixels 0, as a cleared target
#if KAV_REMAP_ROWS_AVX2
        if (haveAvx2()) {
            std::vector<unsigned char> wide(want.size(), 7);
            if (C == 1) remapRowGreyAvx2(src.data(), stride, end, packed.data(), w, wide.data());
            if (C == 3) remapRowAvx2<3>(src.data(), stride, end, packed.data(), w, wide.data());
            if (C == 4) remapRowAvx2<4>(src.data(), stride, end, packed.data(), w, wide.data());
            ASSERT_EQ(wide, want) << "AVX2 row " << y;
        }
#endif
        if (C == 1) continue;
        const float weights[4] = {0.114f, 0.587f, 0.299f, 0.0f};
        const unsigned char* row = src.data() + static_cast<size_t>(y % h) * stride;
        std::vector<unsigned char> grey(w), greyWant(w);
        npp_reference::colorToGrayRow(row, w, weights, C, greyWant.data());
        if (C == 3) grayRow<3>(row, w, weights, grey.data());
        if (C == 4) grayRow<4>(row, w, weights, grey.data());
        ASSERT_EQ(grey, greyWant) << "grey row " << y;
#if KAV_REMAP_ROWS_AVX2
        if (haveAvx2()) {
            std::vector<unsigned char> wide(w);
            if (C == 3) grayRowAvx2<3>(row, w, weights, wide.data());
            if (C == 4) grayRowAvx2<4>(row, w, weights, wide.data());
            ASSERT_EQ(wide, greyWant) << "AVX2 grey row " << y;
        }
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, RemapRows, testing::Values(1, 3, 4));

}  // namespace
