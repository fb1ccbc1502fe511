// Confidence filters, confidence weighting, the brightness curve and the
// colour ramps of DepthCoreCUDAUtils, against the CPU twin or a host
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "kav/depth_core_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_equal;
using test::expect_floats_near;
using test::random_map;

// 40 x 35 gives 1400 pixels per map.
constexpr int W = 40, H = 35;

// The GPU filter runs in place, with source and destination the same buffer, and must match the
// CPU twin writing to a separate one. Pixel 0 sits exactly on the threshold 0.5 and must pass
// unchanged. Pixel 1 has a NaN confidence and must receive the fill value -1.
TEST(DepthCoreCUDAUtilsConfidence, FloatFilterMatchesCpuTwinInPlace) {
    const std::vector<float> src = random_map(W, H, 11, 1.0f, 90.0f, 0.0f, 0.0f);
    std::vector<float> conf = random_map(W, H, 12, 0.0f, 1.0f, 0.0f, 0.0f);
    conf[0] = 0.5f;  // equal to the threshold: kept
    conf[1] = std::nanf("");
    std::vector<float> expected(src.size());
    DepthCoreUtils::confidenceFilter_32fc1(src.data(), expected.data(), conf.data(), 0.5f, W, H, -1.0f);
    DeviceBuffer<float> dSrc(src), dConf(conf);
    DepthCoreCUDAUtils::confidenceFilter_32fc1(dSrc.get(), dSrc.get(), dConf.get(), 0.5f, W, H, -1.0f);
    const std::vector<float> out = dSrc.download();
    expect_floats_near(out, expected, 0.0f, "in place", W);
    EXPECT_EQ(out[0], src[0]);
    EXPECT_EQ(out[1], -1.0f) << "NaN confidence gives the fill value";
}

// The byte filter must treat confidences as unsigned: 200 passes a threshold of 128. The host
// expectation keeps values at or above the threshold, so 128 passes too, and writes the fill value
// 0 below it.
TEST(DepthCoreCUDAUtilsConfidence, ByteFilterComparesUnsigned) {
    const std::vector<float> src = random_map(W, H, 13, 1.0f, 90.0f, 0.0f, 0.0f);
    std::vector<unsigned char> conf = test::random_values<unsigned char>(W * H, 14, 255);
    conf[0] = 200;  // above a threshold of 128 as unsigned, below as signed
    conf[1] = 128;
    std::vector<float> expected(src.size());
    for (size_t i = 0; i < src.size(); ++i) expected[i] = conf[i] >= 128 ? src[i] : 0.0f;
    DeviceBuffer<float> dSrc(src), dDst(W * H);
    DeviceBuffer<unsigned char> dConf(conf);
    DepthCoreCUDAUtils::confidenceFilter_32fc1_8uc1(dSrc.get(), dDst.get(), dConf.get(), 128, W, H, 0.0f);
    expect_floats_near(dDst.download(), expected, 0.0f, "byte confidence", W);
}

// One single-pixel case: the input confidence and weight, and the confidence expected after
// weighting. The name labels it in test output.
struct WeightCase {
    const char* name;
    float confidence, weight, expected;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class WeightConfidence : public testing::TestWithParam<WeightCase> {};

// The confidence buffer is passed as both input and output, so this checks that weighting works in
// place on a 1 x 1 map.
TEST_P(WeightConfidence, InPlace) {
    const WeightCase& c = GetParam();
    DeviceBuffer<float> conf(std::vector<float>{c.confidence}), weight(std::vector<float>{c.weight});
    DepthCoreCUDAUtils::weightConfidence_32fc1(conf.get(), weight.get(), conf.get(), 1, 1);
    EXPECT_FLOAT_EQ(conf.download()[0], c.expected);
}

// Worked values: 0.5 with weight 0.9 gives the product 0.45, and 0.5 with weight 0.8 gives 0.5 /
// 0.8 = 0.625. With weight 0.9, 0.09 becomes 0, while 0.1 with weight 1.0 stays 0.1. Zero, a
// negative confidence and a NaN weight leave the confidence unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeightConfidence,
    testing::Values(WeightCase{"StrongEdgeWeighs", 0.5f, 0.9f, 0.45f},
                    WeightCase{"StrongEdgeLowConfidenceDropped", 0.09f, 0.9f, 0.0f},
                    WeightCase{"StrongEdgeAtConfidenceTenth", 0.1f, 1.0f, 0.1f},
                    WeightCase{"WeightExactlyPointEightLifts", 0.5f, 0.8f, 0.625f},
                    WeightCase{"WeakEdgeZeroStays", 0.0f, 0.8f, 0.0f},
                    WeightCase{"WeakEdgeNegativeStays", -0.5f, 0.1f, -0.5f},
                    WeightCase{"NaNWeightLifts", 1.0f, std::nanf(""), 1.0f}),
    [](const testing::TestParamInfo<WeightCase>& info) { return std::string(info.param.name); });

// Feeds every byte value 0 to 255 through the brightness curve as one 16 x 16 image. Each output
// is checked against a double-precision host formula, truncated to a whole number: 2.7 v below 31,
// and a logarithmic curve from 31 on.
TEST(DepthCoreCUDAUtilsBrightness, EveryByteFollowsTheCurve) {
    std::vector<unsigned char> src(256);
    for (int v = 0; v < 256; ++v) src[v] = static_cast<unsigned char>(v);
    DeviceBuffer<unsigned char> dSrc(src), dDst(256);
    DepthCoreCUDAUtils::brightness_8uc1(dSrc.get(), dDst.get(), 16, 16);
    const std::vector<unsigned char> out = dDst.download();
    for (int v = 0; v < 256; ++v) {
        // For v 31 the curve gives 81.2 ln 31 - 194.9, about 83.94, so 83. At 255 it gives about
        // 255.05, so 255.
        const double r = v < 31 ? v * 2.7 : 81.2 * std::log(static_cast<double>(v)) - 194.9;
        // Exact except where single precision may land on the other side of
        // a whole number.
        if (std::fabs(r - std::round(r)) > 1e-3)
            EXPECT_EQ(out[v], std::floor(r)) << "value " << v;
        else
            EXPECT_NEAR(out[v], std::round(r), 1.0) << "value " << v;
    }
    // The fixed points pin the curve: 0 stays 0, 30 gives 2.7 x 30 = 81 exactly, and the step to
    // 83 at 31 is where the logarithmic part takes over.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[30], 81);
    EXPECT_EQ(out[31], 83);
    EXPECT_EQ(out[255], 255);
}

// Float maps in [0, 100] with zeros and values outside [10, 90]; the middle
// value 50 is present.
std::vector<float> ramp_input() {
    std::vector<float> v = random_map(W, H, 21, 0.0f, 100.0f, 0.1f, 0.0f);
    // Pixels 0 to 3 get the middle value 50, the two bounds 10 and 90, and a NaN.
    v[0] = 50.0f;
    v[1] = 10.0f;
    v[2] = 90.0f;
    v[3] = std::nanf("");
    return v;
}

// Each colour pair (rising, falling and narrower) must give the same bytes and floats as the CPU
// twins over [10, 90]. The byte output has 4 channels per pixel, so outB[1] is channel 1 of pixel
// 0, the middle value. outB[12] to outB[14] are the first three channels of pixel 3, the NaN.
TEST(DepthCoreCUDAUtilsColourRamp, FloatInputMatchesCpuTwin) {
    const std::vector<float> src = ramp_input();
    DeviceBuffer<float> dSrc(src), dF(4 * W * H);
    DeviceBuffer<unsigned char> dB(4 * W * H);
    for (auto colours : {std::pair<int, int>{0, 255}, {255, 0}, {40, 200}}) {
        SCOPED_TRACE(testing::Message() << "colours " << colours.first << ", " << colours.second);
        const float a = static_cast<float>(colours.first), b = static_cast<float>(colours.second);
        std::vector<unsigned char> expB(4 * W * H);
        std::vector<float> expF(4 * W * H);
        DepthCoreUtils::depthColorDisplay_32fc1_8uc4(src.data(), expB.data(), W, H, 10.0f, 90.0f, a, b);
        DepthCoreUtils::depthColorDisplay_32fc1_32fc4(src.data(), expF.data(), W, H, 10.0f, 90.0f, a, b);
        DepthCoreCUDAUtils::depthColorDisplay_32fc1_8uc4(dSrc.get(), dB.get(), W, H, 10.0f, 90.0f,
                                                         static_cast<unsigned char>(colours.first),
                                                         static_cast<unsigned char>(colours.second));
        DepthCoreCUDAUtils::depthColorDisplay_32fc1_32fc4(dSrc.get(), dF.get(), W, H, 10.0f, 90.0f, a, b);
        const std::vector<unsigned char> outB = dB.download();
        expect_equal(outB, expB, "byte output");
        expect_floats_near(dF.download(), expF, 0.0f, "float output");
        EXPECT_EQ(outB[1], std::max(colours.first, colours.second)) << "the middle value is hi in channel 1";
        EXPECT_EQ(outB[12] + outB[13] + outB[14], 0) << "NaN is black";
    }
}

// The byte-input ramps must equal the CPU float twins run on the same values converted to float,
// over [20, 220].
TEST(DepthCoreCUDAUtilsColourRamp, ByteInputMatchesCpuTwinOnConvertedInput) {
    const std::vector<unsigned char> src = test::random_values<unsigned char>(W * H, 22, 255);
    const std::vector<float> asFloat(src.begin(), src.end());
    std::vector<unsigned char> expB(4 * W * H);
    std::vector<float> expF(4 * W * H);
    DepthCoreUtils::depthColorDisplay_32fc1_8uc4(asFloat.data(), expB.data(), W, H, 20.0f, 220.0f, 0.0f, 255.0f);
    DepthCoreUtils::depthColorDisplay_32fc1_32fc4(asFloat.data(), expF.data(), W, H, 20.0f, 220.0f, 0.0f, 255.0f);
    DeviceBuffer<unsigned char> dSrc(src), dB(4 * W * H);
    DeviceBuffer<float> dF(4 * W * H);
    DepthCoreCUDAUtils::depthColorDisplay_8uc1_8uc4(dSrc.get(), dB.get(), W, H, 20, 220, 0, 255);
    DepthCoreCUDAUtils::depthColorDisplay_8uc1_32fc4(dSrc.get(), dF.get(), W, H, 20, 220, 0.0f, 255.0f);
    expect_equal(dB.download(), expB, "byte output");
    expect_floats_near(dF.download(), expF, 0.0f, "float output");
}

// With equal bounds, 50 to 50 for floats and 5 to 5 for bytes, every form must leave its output
// unwritten. The preset 9 and 3.5 must survive in all 4 x 1400 elements.
TEST(DepthCoreCUDAUtilsColourRamp, EmptyRangeLeavesDestinationUntouched) {
    const std::vector<float> src = ramp_input();
    DeviceBuffer<float> dSrc(src), dF(4 * W * H);
    DeviceBuffer<unsigned char> dB(4 * W * H), bSrc(std::vector<unsigned char>(W * H, 5));
    dF.fill(3.5f);
    dB.fill(9);
    DepthCoreCUDAUtils::depthColorDisplay_32fc1_8uc4(dSrc.get(), dB.get(), W, H, 50.0f, 50.0f, 0, 255);
    DepthCoreCUDAUtils::depthColorDisplay_32fc1_32fc4(dSrc.get(), dF.get(), W, H, 50.0f, 50.0f, 0.0f, 255.0f);
    DepthCoreCUDAUtils::depthColorDisplay_8uc1_8uc4(bSrc.get(), dB.get(), W, H, 5, 5, 0, 255);
    DepthCoreCUDAUtils::depthColorDisplay_8uc1_32fc4(bSrc.get(), dF.get(), W, H, 5, 5, 0.0f, 255.0f);
    EXPECT_EQ(dB.download(), std::vector<unsigned char>(4 * W * H, 9));
    EXPECT_EQ(dF.download(), std::vector<float>(4 * W * H, 3.5f));
}

}  // namespace
}  // namespace depth
}  // namespace kav
