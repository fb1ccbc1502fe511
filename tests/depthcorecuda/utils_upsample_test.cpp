// Plain and edge-mask upsampling of DepthCoreCUDAUtils against the CPU twin
// and a host reference.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "kav/depth_core_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_floats_near;
using test::idx;
using test::kInf;

// A value that no input or blend produces, so unwritten pixels show.
constexpr float kMarker = -3.0f;

// Whole-numbered disparities: the CPU twin's truncated jump equals the
// plain one, so both forms must agree exactly.
TEST(DepthCoreCUDAUtilsUpsample, DisparityMatchesCpuTwin) {
    const int w = 40, h = 35;
    // Disparities from 20 to 24, with 15 in 100 holes of value 0.
    const std::vector<float> src = test::random_integer_map(w, h, 71, 20, 24, 0.15f, 0.0f);
    for (int scale : {2, 4}) {
        for (float maxJump : {0.0f, 1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", max jump " << maxJump);
            const int dw = w * scale, dh = h * scale;
            std::vector<float> expected(dw * dh, kMarker);
            DepthCoreUtils::upsampleDisparity_32fc1(src.data(), expected.data(), w, h, scale, maxJump);
            DeviceBuffer<float> dSrc(src), out(dw * dh);
            out.fill(kMarker);
            DepthCoreCUDAUtils::upsampleDisparity_32fc1(dSrc.get(), out.get(), w, h, scale, maxJump);
            expect_floats_near(out.download(), expected, 0.0f, "upsampled", dw);
        }
    }
}

TEST(DepthCoreCUDAUtilsUpsample, DistanceMatchesCpuTwinWithInfinityAsHole) {
    const int w = 36, h = 33, scale = 4;
    const std::vector<float> src = test::random_integer_map(w, h, 72, 500, 503, 0.15f, kInf);
    // The CPU twin has only the disparity form. So holes are mapped to 0 for it, and its 0 results
    // back to infinity; values from 500 to 503 never blend to 0.
    std::vector<float> asDisparity = src;
    for (float& v : asDisparity)
        if (v == kInf) v = 0.0f;
    const int dw = w * scale, dh = h * scale;
    std::vector<float> expected(dw * dh, kMarker);
    DepthCoreUtils::upsampleDisparity_32fc1(asDisparity.data(), expected.data(), w, h, scale, 1.0f);
    for (float& v : expected)
        if (v == 0.0f) v = kInf;
    DeviceBuffer<float> dSrc(src), out(dw * dh);
    out.fill(kMarker);
    DepthCoreCUDAUtils::upsampleDistance_32fc1(dSrc.get(), out.get(), w, h, scale, 1.0f);
    expect_floats_near(out.download(), expected, 0.0f, "upsampled", dw);
}

TEST(DepthCoreCUDAUtilsUpsample, JumpIsNotTruncated) {
    // 10.0 next to 11.9: within 1.0 for the CPU form (truncated to 1), not on
    // the GPU. Top edge of the cell at scale 4: i = 1 copies p00, i = 2 and 3
    // copy p01.
    const std::vector<float> src = {10.0f, 11.9f, 10.0f, 11.9f};
    DeviceBuffer<float> dSrc(src), out(64);  // 8 x 8
    out.fill(kMarker);
    DepthCoreCUDAUtils::upsampleDisparity_32fc1(dSrc.get(), out.get(), 2, 2, 4, 1.0f);
    const std::vector<float> r = out.download();
    EXPECT_EQ(r[0], 10.0f);
    EXPECT_EQ(r[1], 10.0f);
    EXPECT_EQ(r[2], 11.9f);
    EXPECT_EQ(r[3], 11.9f);
    // r[8] is pixel (0, 1). p00 and p10 are both 10, so the blend gives 10.
    EXPECT_EQ(r[8], 10.0f) << "left edge is blended (no jump)";
    EXPECT_EQ(r[4], kMarker) << "the last scale columns are not written";
    EXPECT_EQ(r[8 * 4], kMarker) << "the last scale rows are not written";
}

TEST(DepthCoreCUDAUtilsUpsample, UnsupportedScaleAndNullMaskWriteNothing) {
    const std::vector<float> src = test::random_integer_map(8, 8, 73, 5, 9, 0.0f, 0.0f);
    // 24 x 24 fits a scale-3 output, so any write would land inside the buffer.
    DeviceBuffer<float> dSrc(src), out(24 * 24);
    out.fill(kMarker);
    DepthCoreCUDAUtils::upsampleDisparity_32fc1(dSrc.get(), out.get(), 8, 8, 3, 100.0f);
    DepthCoreCUDAUtils::upsampleDistance_32fc1(dSrc.get(), out.get(), 8, 8, 3, 100.0f);
    DepthCoreCUDAUtils::upsampleDisparity_32fc1(dSrc.get(), out.get(), 8, 8, 3, static_cast<const unsigned char*>(nullptr));
    // Even at the supported scale 2, a null mask writes nothing.
    DepthCoreCUDAUtils::upsampleDisparity_32fc1(dSrc.get(), out.get(), 8, 8, 2, static_cast<const unsigned char*>(nullptr));
    EXPECT_EQ(out.download(), std::vector<float>(24 * 24, kMarker));
}

// Host reference of the edge-mask form.
std::vector<float> ref_edges(const std::vector<float>& src, const std::vector<unsigned char>& mask, int w, int h,
                             int s, float invalid, std::vector<float> dst) {
    // half splits a cell for the nearest-corner copy: at scale 4, offsets 0 and 1 take the near
    // corner, and 2 and 3 the far one.
    const int dw = w * s, half = s / 2;
    auto near = [&](float a, float b) {
        // A hole is never near. Valid values are near when they differ by at most 7 percent of the
        // sum of their magnitudes, so 10 and 10.5 are near (0.5 is at most 1.435).
        return a != invalid && b != invalid && std::fabs(a - b) <= 0.07f * (std::fabs(a) + std::fabs(b));
    };
    // Weighted mean in the fma form; at scale 2 and t 1, (10 · 1 + 1 · 10.5) / 2 = 10.25.
    auto blend = [&](float a, float b, int t) { return std::fma(a, float(s - t), float(t) * b) / float(s); };
    // Only cells with a right and a lower neighbour are written, so the last s columns and rows of
    // dst keep their prefill.
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const float p00 = src[idx(x, y, w)], p01 = src[idx(x + 1, y, w)];
            const float p10 = src[idx(x, y + 1, w)], p11 = src[idx(x + 1, y + 1, w)];
            // Mask byte 255 at the right, lower or lower-right source pixel marks an edge; the
            // cell's own pixel is not read.
            const bool eR = mask[idx(x + 1, y, w)] == 255, eD = mask[idx(x, y + 1, w)] == 255;
            const bool eDR = mask[idx(x + 1, y + 1, w)] == 255;
            const bool top = near(p00, p01) && !eR, left = near(p00, p10) && !eD;
            const bool inner = p11 != invalid && near(p00, p11) && near(p00, p01) && near(p00, p10) && !eR && !eD && !eDR;
            for (int j = 0; j < s; ++j)
                for (int i = 0; i < s; ++i) {
                    float v;
                    // Top edge, left edge and interior are each blended when allowed, and
                    // otherwise copied from the nearest corner by half.
                    if (i == 0 && j == 0) v = p00;
                    else if (j == 0) v = top ? blend(p00, p01, i) : (i < half ? p00 : p01);
                    else if (i == 0) v = left ? blend(p00, p10, j) : (j < half ? p00 : p10);
                    else if (inner) v = blend(blend(p00, p01, i), blend(p10, p11, i), j);
                    else v = j < half ? (i < half ? p00 : p01) : (i < half ? p10 : p11);
                    dst[idx(x * s + i, y * s + j, dw)] = v;
                }
        }
    return dst;
}

TEST(DepthCoreCUDAUtilsUpsampleEdges, BothFormsMatchReference) {
    const int w = 37, h = 34;
    // Values 20..22: neighbours 20 and 22 differ by 2 > 0.07 * 42, 20 and 21
    // are close; some holes.
    const std::vector<float> disp = test::random_integer_map(w, h, 74, 20, 22, 0.1f, 0.0f);
    std::vector<float> dist = disp;
    // Distances are the disparities times 100, with infinite holes. The near test is relative, so
    // it gives the same answers for both.
    for (float& v : dist) v = v == 0.0f ? kInf : v * 100.0f;
    std::vector<unsigned char> mask = test::random_values<unsigned char>(w * h, 75, 255);
    // Bytes above 220 become 255, bytes from 201 to 220 become 254, and the rest 0. So 254
    // appears, and it must not count as an edge.
    for (unsigned char& m : mask) m = m > 220 ? 255 : (m > 200 ? 254 : 0);
    DeviceBuffer<unsigned char> dMask(mask);
    for (int scale : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const int dw = w * scale, dh = h * scale;
        DeviceBuffer<float> dDisp(disp), dDist(dist), out(dw * dh);
        out.fill(kMarker);
        DepthCoreCUDAUtils::upsampleDisparity_32fc1(dDisp.get(), out.get(), w, h, scale, dMask.get());
        expect_floats_near(out.download(), ref_edges(disp, mask, w, h, scale, 0.0f, std::vector<float>(dw * dh, kMarker)),
                           0.0f, "disparity", dw);
        out.fill(kMarker);
        DepthCoreCUDAUtils::upsampleDistance_32fc1(dDist.get(), out.get(), w, h, scale, dMask.get());
        expect_floats_near(out.download(), ref_edges(dist, mask, w, h, scale, kInf, std::vector<float>(dw * dh, kMarker)),
                           0.0f, "distance", dw);
    }
}

TEST(DepthCoreCUDAUtilsUpsampleEdges, OnlyMaskByte255StopsBlending) {
    // Scale 2, one cell: corners 10, 10.5 / 10, 10.5. The blend on the top
    // edge is the plain mean.
    const std::vector<float> src = {10.0f, 10.5f, 10.0f, 10.5f};
    DeviceBuffer<float> dSrc(src), out(16);
    for (unsigned char right : {0, 254, 255}) {
        DeviceBuffer<unsigned char> mask(std::vector<unsigned char>{255, right, 0, 0});  // own pixel not consulted
        out.fill(kMarker);
        DepthCoreCUDAUtils::upsampleDisparity_32fc1(dSrc.get(), out.get(), 2, 2, 2, mask.get());
        const std::vector<float> r = out.download();
        // With the right byte 255, the top edge and the interior copy the nearest corner. At scale
        // 2 half is 1, so i = 1 and j = 1 take p01 and p11, both 10.5. Otherwise the blends give
        // 10.25.
        EXPECT_EQ(r[1], right == 255 ? 10.5f : 10.25f) << "mask byte " << +right;
        EXPECT_EQ(r[4 + 1], right == 255 ? 10.5f : 10.25f) << "interior, mask byte " << +right;
    }
}

}  // namespace
}  // namespace depth
}  // namespace kav
