// Helpers of the CPU and GPU depth generator tests: the scene's matrix Q and
// colour images, the expected colour bytes of a cloud point, and the checks
// of the settings both generators share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace depthtest {

// Q of a camera with focal length 1, the principal point at the image
// centre and Q[11] / Q[14] = 700 * 128: disparity 16 lies at distance 5600.
inline std::vector<float> sceneQ(int width, int height) {
    std::vector<float> Q(16, 0.0f);
    Q[0] = Q[5] = 1.0f;
    Q[3] = -width / 2.0f;
    Q[7] = -height / 2.0f;
    Q[11] = 700.0f;
    Q[14] = 0.0078125f;
    return Q;
}

// Colour images of a grey image whose channels differ: B = g, G = 255 - g,
// R = g / 2, A = 200.
inline void colourImages(const std::vector<uint8_t>& grey, std::vector<uint8_t>& bgr, std::vector<uint8_t>& bgra) {
    bgr.resize(grey.size() * 3);
    bgra.resize(grey.size() * 4);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t g = grey[i];
        const uint8_t c[4] = {g, static_cast<uint8_t>(255 - g), static_cast<uint8_t>(g / 2), 200};
        std::memcpy(&bgr[3 * i], c, 3);
        std::memcpy(&bgra[4 * i], c, 4);
    }
}

// Expected fourth-float bytes of a valid point; 'b', 'g', 'r' and 'y' (the
// grey value) stand for the pixel's values, 0 for the alpha byte.
inline std::vector<uint8_t> colourBytes(const char* layout, uint8_t grey) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) {
        switch (layout[i]) {
            case 'b': case 'y': out.push_back(grey); break;
            case 'g': out.push_back(static_cast<uint8_t>(255 - grey)); break;
            case 'r': out.push_back(static_cast<uint8_t>(grey / 2)); break;
            default: out.push_back(0); break;
        }
    }
    return out;
}

// A new work-mode-0 generator, then setQ(1) with the scene's Q: the bounds
// follow Q (175 = 700 * 128 / 128 / 4) and the minimum refuses values
// below that limit or at the maximum.
template <typename Generator, typename SetQ>
void expectBoundsFromQ(Generator& gen, SetQ setQ) {
    EXPECT_EQ(gen.getDistanceMaxValue(), 15000.0f);
    EXPECT_EQ(gen.getDistanceMinValue(), 0.0f);
    setQ(1.0f);
    EXPECT_EQ(gen.getDistanceMinValue(), 175.0f);
    EXPECT_EQ(gen.getDistanceMaxValue(), 15000.0f);
    EXPECT_FALSE(gen.setDistanceMinValue(100.0f));
    EXPECT_EQ(gen.getDistanceMinValue(), 175.0f);
    EXPECT_FALSE(gen.setDistanceMinValue(15000.0f));
}

// setQ(1000) resets the bounds for metres; a null Q is reported and leaves
// them alone.
template <typename Generator, typename SetQ>
void expectMetresAndNullQ(Generator& gen, SetQ setQ) {
    setQ(1000.0f);
    EXPECT_EQ(gen.getDistanceMaxValue(), 15.0f);
    EXPECT_EQ(gen.getDistanceMinValue(), 175.0f);
    testing::internal::CaptureStdout();
    gen.setMatrixQ(nullptr, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set Q NULL, do not calculate distance\n");
    EXPECT_EQ(gen.getDistanceMaxValue(), 15.0f);
}

// The confidence threshold is clamped to [0, 1].
template <typename Generator>
void expectThresholdClamped(Generator& gen) {
    gen.setConfidenceThreshold(1.5f);
    EXPECT_EQ(gen.getConfidenceThreshold(), 1.0f);
    gen.setConfidenceThreshold(-2.0f);
    EXPECT_EQ(gen.getConfidenceThreshold(), 0.0f);
}

}  // namespace depthtest
