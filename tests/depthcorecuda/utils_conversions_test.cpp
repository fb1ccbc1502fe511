// Reprojection matrix, reprojection, distance/disparity conversions and the
// point-cloud transform of DepthCoreCUDAUtils, against the CPU twin or a
// host reference.
#include <gtest/gtest.h>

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
using test::idx;
using test::kInf;
using test::random_map;

constexpr int W = 45, H = 37;  // two by two blocks, the last ones partial

// Q with cx 20, cy 15, fx 500 and a baseline of 50: Z = 25000 / d.
std::vector<float> test_q() {
    // Q is a row-major 4 x 4 matrix: q[3] and q[7] hold minus cx and minus cy, q[11] holds fx and
    // q[14] holds one over the baseline. So Z = q[11] / (d * q[14]) = 500 / (d / 50) = 25000 / d,
    // and d 10 gives 2500.
    std::vector<float> q(16, 0.0f);
    q[0] = q[5] = 1.0f;
    q[3] = -20.0f;
    q[7] = -15.0f;
    q[11] = 500.0f;
    q[14] = 1.0f / 50.0f;
    return q;
}

// The buffer is preset to -7, so each of the 16 coefficients must be written. For tx -60 and unit
// 1, the expected Q has minus cx and minus cy in q[3] and q[7], fx in q[11] and a positive 1 / 60
// in q[14].
TEST(DepthCoreCUDAUtilsQ, CoefficientsFromStereoParameters) {
    kav::tovi::StereoParameters sp{};
    sp.left_fx = 600.0f;
    sp.left_cx = 320.5f;
    sp.left_cy = 240.25f;
    sp.tx = -60.0f;
    sp.unit = 1.0f;
    DeviceBuffer<float> q(16);
    q.fill(-7.0f);
    DepthCoreCUDAUtils::getReprojectImageTo3DCoefficients(q.get(), sp);
    std::vector<float> expected(16, 0.0f);
    expected[0] = expected[5] = 1.0f;
    expected[3] = -320.5f;
    expected[7] = -240.25f;
    expected[11] = 600.0f;
    expected[14] = 1.0f / 60.0f;
    EXPECT_EQ(q.download(), expected);

    // With this Q a disparity of 30 lies 1200 away.
    DeviceBuffer<float> d(std::vector<float>{30.0f}), z(1);
    // With q[11] 600 and q[14] 1 / 60, d 30 gives 600 / (30 / 60) = 1200.
    DepthCoreCUDAUtils::disparityToDistance_32fc1_32fc1(d.get(), z.get(), 1, 1, q.get(), 0.0f, 1e6f);
    EXPECT_NEAR(z.download()[0], 1200.0f, 1e-3f);
}

// Disparities in [-2, 80) with holes; Z from 312 up, some outside the range.
std::vector<float> test_disparity(uint32_t seed) {
    std::vector<float> d = random_map(W, H, seed, -2.0f, 80.0f, 0.15f, 0.0f);
    d[idx(1, 0, W)] = 10.0f;  // Z 2500
    return d;
}

// Compares both float reprojection forms with the CPU twin for the same distance bounds, with zero
// tolerance. The 4-channel output is split into XYZ triples, which must equal the 3-channel
// result, and fourth floats, which must all be 0.
void expect_float_reprojection_matches_twin(const std::vector<float>& disp, float minD, float maxD) {
    const std::vector<float> q = test_q();
    DeviceBuffer<float> dDisp(disp), dQ(q);
    std::vector<float> expected(3 * W * H);
    DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(disp.data(), expected.data(), W, H, q.data(), minD, maxD);
    DeviceBuffer<float> xyz3(3 * W * H), xyz4(4 * W * H);
    DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc3(dDisp.get(), xyz3.get(), W, H, dQ.get(), minD, maxD);
    DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc4(dDisp.get(), xyz4.get(), W, H, dQ.get(), minD, maxD);
    expect_floats_near(xyz3.download(), expected, 0.0f, "3 channels");
    const std::vector<float> four = xyz4.download();
    std::vector<float> firstThree, fourth;
    for (size_t i = 0; i < four.size(); i += 4) {
        firstThree.insert(firstThree.end(), four.begin() + i, four.begin() + i + 3);
        fourth.push_back(four[i + 3]);
    }
    expect_floats_near(firstThree, expected, 0.0f, "4 channels, XYZ");
    EXPECT_EQ(fourth, std::vector<float>(W * H, 0.0f)) << "fourth float is 0 for valid and invalid points";
}

// With bounds 500 to 5000, only disparities from 5 to 50 survive, since Z = 25000 / d. The d 10
// pixel gives 2500 and is kept.
TEST(DepthCoreCUDAUtilsReprojection, FloatFormsMatchCpuTwin) {
    const std::vector<float> disp = test_disparity(1);
    expect_float_reprojection_matches_twin(disp, 500.0f, 5000.0f);
}

// First reads the exact float Z of the d 10 pixel with wide bounds, then uses it as both minimum
// and maximum. The pixel must keep its Z, showing both bounds are inclusive, and the whole map
// must still match the twin.
TEST(DepthCoreCUDAUtilsReprojection, DistanceEqualToBothBoundsIsKept) {
    const std::vector<float> disp = test_disparity(1);
    const std::vector<float> q = test_q();
    DeviceBuffer<float> dDisp(disp), dQ(q), xyz(3 * W * H);
    DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc3(dDisp.get(), xyz.get(), W, H, dQ.get(), 0.0f, 1e9f);
    const float z = xyz.download()[3 * idx(1, 0, W) + 2];  // about 2500
    // ASSERT stops the test here, since a z far from 2500 would make the bound checks that follow
    // meaningless.
    ASSERT_NEAR(z, 2500.0f, 0.01f);
    DepthCoreCUDAUtils::reprojectImageTo3D_32fc1_32fc3(dDisp.get(), xyz.get(), W, H, dQ.get(), z, z);
    EXPECT_EQ(xyz.download()[3 * idx(1, 0, W) + 2], z);
    expect_float_reprojection_matches_twin(disp, z, z);
}

// Byte disparities 0 to 255 must reproject like their float values do in the CPU twin. Bounds 200
// to 4000 keep d from 7 (about 3571) to 125 (200). Per pixel, only Z and the fourth float of the
// 4-channel form are checked.
TEST(DepthCoreCUDAUtilsReprojection, ByteFormsMatchCpuTwinOnConvertedInput) {
    const std::vector<unsigned char> disp = test::random_values<unsigned char>(W * H, 2, 255);
    const std::vector<float> asFloat(disp.begin(), disp.end());
    const std::vector<float> q = test_q();
    std::vector<float> expected(3 * W * H);
    DepthCoreUtils::reprojectImageTo3D_32fc1_32fc3(asFloat.data(), expected.data(), W, H, q.data(), 200.0f, 4000.0f);
    DeviceBuffer<unsigned char> dDisp(disp);
    DeviceBuffer<float> dQ(q), xyz3(3 * W * H), xyz4(4 * W * H);
    DepthCoreCUDAUtils::reprojectImageTo3D_8uc1_32fc3(dDisp.get(), xyz3.get(), W, H, dQ.get(), 200.0f, 4000.0f);
    DepthCoreCUDAUtils::reprojectImageTo3D_8uc1_32fc4(dDisp.get(), xyz4.get(), W, H, dQ.get(), 200.0f, 4000.0f);
    expect_floats_near(xyz3.download(), expected, 0.0f, "3 channels");
    const std::vector<float> four = xyz4.download();
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
        ASSERT_EQ(four[4 * i + 2], expected[3 * i + 2]) << "pixel " << i;
        ASSERT_EQ(four[4 * i + 3], 0.0f) << "pixel " << i;
    }
}

// d 0 gives infinity, and any other d gives Z = q[11] / (d * q[14]). A Z outside [minD, maxD] also
// becomes infinity: with the test Q, d 4 gives 6250, above 5000, and a negative d gives a negative
// Z, below any positive minimum.
float ref_distance(float d, const std::vector<float>& q, float minD, float maxD) {
    if (d == 0.0f) return kInf;
    const float z = q[11] / (d * q[14]);
    return (z > maxD || z < minD) ? kInf : z;
}

// Both float and byte disparity maps go through the distance kernels with bounds 500 to 5000 and
// must equal the reference exactly.
TEST(DepthCoreCUDAUtilsConversions, DisparityToDistanceMatchesReference) {
    const std::vector<float> q = test_q();
    const std::vector<float> disp = test_disparity(3);
    const std::vector<unsigned char> bytes = test::random_values<unsigned char>(W * H, 4, 255);
    std::vector<float> expF(W * H), expB(W * H);
    for (size_t i = 0; i < disp.size(); ++i) {
        expF[i] = ref_distance(disp[i], q, 500.0f, 5000.0f);
        expB[i] = ref_distance(static_cast<float>(bytes[i]), q, 500.0f, 5000.0f);
    }
    DeviceBuffer<float> dQ(q), dDisp(disp), zF(W * H), zB(W * H);
    DeviceBuffer<unsigned char> dBytes(bytes);
    DepthCoreCUDAUtils::disparityToDistance_32fc1_32fc1(dDisp.get(), zF.get(), W, H, dQ.get(), 500.0f, 5000.0f);
    DepthCoreCUDAUtils::disparityToDistance_8uc1_32fc1(dBytes.get(), zB.get(), W, H, dQ.get(), 500.0f, 5000.0f);
    expect_floats_near(zF.download(), expF, 0.0f, "float disparity", W);
    expect_floats_near(zB.download(), expB, 0.0f, "byte disparity", W);
}

// Z = 25000 / d with the test Q; each case gives the float and byte results.
struct ToDisparityCase {
    const char* name;
    float z;
    float maxDisparity;
    float expectedFloat;
    unsigned char expectedByte;
};

void PrintTo(const ToDisparityCase& c, std::ostream* os) { *os << c.name; }

class DistanceToDisparity : public testing::TestWithParam<ToDisparityCase> {};

// Outputs are preset to -1 and 77, so a kernel that writes nothing fails every case.
TEST_P(DistanceToDisparity, FloatAndByteForms) {
    const ToDisparityCase& c = GetParam();
    DeviceBuffer<float> dQ(test_q()), z(std::vector<float>{c.z}), dF(1);
    DeviceBuffer<unsigned char> dB(1);
    dF.fill(-1.0f);
    dB.fill(77);
    DepthCoreCUDAUtils::distanceToDisparity_32fc1_32fc1(z.get(), dF.get(), 1, 1, dQ.get(), c.maxDisparity);
    DepthCoreCUDAUtils::distanceToDisparity_32fc1_8uc1(z.get(), dB.get(), 1, 1, dQ.get(),
                                                       static_cast<unsigned char>(c.maxDisparity));
    EXPECT_FLOAT_EQ(dF.download()[0], c.expectedFloat);
    EXPECT_EQ(+dB.download()[0], +c.expectedByte);
}

// Traced with d = 25000 / z: 1000 gives 25, and about 613.5 gives 40.75, whose byte truncates to
// 40. 125 gives exactly the limit 200 and is kept, while 124 gives about 201.6 and becomes 0. A
// disparity of 300 with limit 255 gives 0 in both forms, and zero, infinite and NaN distances give
// 0. -1000 gives -25 as a float but 0 as a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistanceToDisparity,
    testing::Values(ToDisparityCase{"Plain", 1000.0f, 200.0f, 25.0f, 25},
                    ToDisparityCase{"TruncatedTowardZero", 25000.0f / 40.75f, 200.0f, 40.75f, 40},
                    ToDisparityCase{"AtTheLimit", 125.0f, 200.0f, 200.0f, 200},
                    ToDisparityCase{"AboveTheLimit", 124.0f, 200.0f, 0.0f, 0},
                    ToDisparityCase{"AboveAByteIsZero", 25000.0f / 300.0f, 255.0f, 0.0f, 0},
                    ToDisparityCase{"ZeroDistance", 0.0f, 255.0f, 0.0f, 0},
                    ToDisparityCase{"InfiniteDistance", kInf, 255.0f, 0.0f, 0},
                    ToDisparityCase{"NaNDistance", std::nanf(""), 255.0f, 0.0f, 0},
                    ToDisparityCase{"NegativeDistance", -1000.0f, 255.0f, -25.0f, 0}),
    [](const testing::TestParamInfo<ToDisparityCase>& info) { return std::string(info.param.name); });

// The random XYZ map has 3 floats per pixel, so it is 3 W floats wide. The reference computes d =
// 500 / (z / 50) in double, or 0 for a zero or non-finite z. The byte form truncates it and gives
// 0 from 256 up.
TEST(DepthCoreCUDAUtilsConversions, XyzToDisparityMatchesReference) {
    const std::vector<float> q = test_q();
    std::vector<float> xyz = random_map(3 * W, H, 5, 60.0f, 3000.0f, 0.1f, kInf);
    xyz[2] = 0.0f;                // a point at the camera
    xyz[5] = 25000.0f / 300.0f;   // disparity 300: too large for a byte
    xyz[8] = std::nanf("");
    std::vector<float> expF(W * H);
    std::vector<unsigned char> expB(W * H);
    for (size_t i = 0; i < expF.size(); ++i) {
        const double z = xyz[3 * i + 2];
        const double d = std::isfinite(z) && z != 0.0 ? 500.0 / (z * (1.0 / 50.0)) : 0.0;
        expF[i] = static_cast<float>(d);
        expB[i] = d < 256.0 ? static_cast<unsigned char>(d) : 0;
    }
    DeviceBuffer<float> dQ(q), dXyz(xyz), dF(W * H);
    DeviceBuffer<unsigned char> dB(W * H);
    DepthCoreCUDAUtils::xyzToDisparity_32fc3_32fc1(dXyz.get(), dF.get(), W, H, dQ.get());
    DepthCoreCUDAUtils::xyzToDisparity_32fc3_8uc1(dXyz.get(), dB.get(), W, H, dQ.get());
    const std::vector<float> f = dF.download();
    expect_floats_near(f, expF, 1e-5f, "float disparity", W);
    EXPECT_EQ(f[0], 0.0f) << "Z = 0 has no finite disparity";
    const std::vector<unsigned char> b = dB.download();
    size_t off = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        // The float quotient may land on the other side of a whole number.
        const bool nearWhole = std::fabs(expF[i] - std::round(expF[i])) < 1e-3f;
        // Byte mismatches count only where the float quotient is more than 1e-3 from a whole
        // number. A quotient like 39.9999 may truncate to 39 on one side and 40 on the other.
        if (b[i] != expB[i] && !nearWhole) ++off;
    }
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(b[1], 0) << "a disparity of 300 does not fit a byte";
}

// Applies a row-major 3 x 4 matrix in place to every XYZ triple, with coordinates from -500 to
// 500. Each row's first three columns multiply X, Y and Z, and its fourth is added. The reference
// works in double, and each element must agree within 1e-3.
TEST(DepthCoreCUDAUtilsConversions, TransformPointCloudInPlace) {
    const std::vector<float> m = {0.0f, -1.0f, 0.0f, 10.0f,   // X' = -Y + 10
                                  0.6f, 0.0f,  0.8f, -5.0f,   // Y' = 0.6 X + 0.8 Z - 5
                                  -0.8f, 0.0f, 0.6f, 2.5f};   // Z' = -0.8 X + 0.6 Z + 2.5
    const std::vector<float> xyz = random_map(3 * W, H, 6, -500.0f, 500.0f, 0.0f, 0.0f);
    std::vector<float> expected(xyz.size());
    for (size_t i = 0; i < xyz.size(); i += 3)
        for (int r = 0; r < 3; ++r)
            expected[i + r] = static_cast<float>(double(m[4 * r]) * xyz[i] + double(m[4 * r + 1]) * xyz[i + 1] +
                                                 double(m[4 * r + 2]) * xyz[i + 2] + m[4 * r + 3]);
    DeviceBuffer<float> dM(m), dXyz(xyz);
    DepthCoreCUDAUtils::transformPointCloud_32fc3(dXyz.get(), W, H, dM.get());
    const std::vector<float> out = dXyz.download();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-3f) << "element " << i;
}

}  // namespace
}  // namespace depth
}  // namespace kav
