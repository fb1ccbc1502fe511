// DepthGeneratorCUDA end to end on a synthetic pair of known disparity: the
// work modes and matchers, regions, agreement with the CPU generator, every
// output as host copy and device view, compaction, the memory total and the
// failure paths.
#include "kav/depth_generator_cuda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../depthcore/depth_generator_test_support.h"
#include "device_buffer.h"
#include "kav/ba_sgm_cuda.h"
#include "kav/cuda_functions.h"
#include "kav/depth_generator.h"
#include "test_images.h"

namespace kav {
namespace tovi {
namespace {

using depth::test::DeviceBuffer;
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr int kW = 192, kH = 96;
constexpr int kBgShift = 12, kFgShift = 24;  // multiples of 4: whole small-image disparities at every scale
const depth::test::Rect kFg{64, 32, 144, 72};
constexpr int kMargin = 12;

template <typename T>
std::vector<T> hostCopy(const Mat<T>& m) {
    return std::vector<T>(m.data, m.data + static_cast<size_t>(m.width) * m.height * m.channels);
}

template <typename T>
std::vector<T> deviceCopy(const Mat<T>& m) {
    std::vector<T> out(static_cast<size_t>(m.width) * m.height * m.channels);
    CudaFunctions::download(m.data, out.data(), out.size() * sizeof(T));
    return out;
}

// Bitwise, so that +inf and NaN compare as stored.
template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// A background at disparity 12 with a nearer rectangle at 24; a colour left
// image whose channels differ (B = g, G = 255 - g, R = g / 2, A = 200).
class DepthGeneratorCUDATest : public ::testing::Test {
protected:
    void SetUp() override { makeScene(kW, kH); }

    void makeScene(int width, int height) {
        w = width;
        h = height;
        pair = depth::test::textured_pair<uint8_t>(w, h, kBgShift, kFgShift, kFg, 5, 255);
        std::vector<uint8_t> bgr, bgra;
        depthtest::colourImages(pair.left, bgr, bgra);
        Q = depthtest::sceneQ(w, h);
        left = std::make_unique<DeviceBuffer<uint8_t>>(pair.left);
        right = std::make_unique<DeviceBuffer<uint8_t>>(pair.right);
        colour3 = std::make_unique<DeviceBuffer<uint8_t>>(bgr);
        colour4 = std::make_unique<DeviceBuffer<uint8_t>>(bgra);
        deviceQ = std::make_unique<DeviceBuffer<float>>(Q);
    }

    // Pixels far from the borders, the unmatched left band and the edges of
    // the rectangle, where the disparity is the scene's.
    bool interior(int x, int y) const {
        if (x < kFgShift + kMargin || x >= w - kMargin || y < kMargin || y >= h - kMargin) return false;
        const bool nearFg = x >= kFg.x0 - kMargin && x < kFg.x1 + kMargin && y >= kFg.y0 - kMargin &&
                            y < kFg.y1 + kMargin;
        return !nearFg || (kFg.contains(x - kMargin, y - kMargin) && kFg.contains(x + kMargin, y + kMargin));
    }

    // Share of the interior pixels whose disparity is within one pixel of the
    // scene's.
    double goodShare(const std::vector<float>& d) const {
        int good = 0, total = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!interior(x, y)) continue;
                ++total;
                const size_t i = static_cast<size_t>(y) * w + x;
                good += std::fabs(d[i] - static_cast<float>(pair.truthL[i])) <= 1.0f;
            }
        return total == 0 ? 0.0 : static_cast<double>(good) / total;
    }

    void run(DepthGeneratorCUDA& gen, DEPTH_MODE mode = DEPTH_MODE_STANDARD, bool calcXYZ = true, int x = 0,
             int y = 0, int width = 0, int height = 0, const void* colour = nullptr) {
        gen.execute(left->get(), right->get(), colour, nullptr, mode, calcXYZ, x, y, width, height);
    }

    int w = 0, h = 0;
    depth::test::StereoPair<uint8_t> pair;
    std::vector<float> Q;
    std::unique_ptr<DeviceBuffer<uint8_t>> left, right, colour3, colour4;
    std::unique_ptr<DeviceBuffer<float>> deviceQ;
};

struct ModeCase {
    const char* name;
    int algorithm;
    int mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DepthGeneratorCUDAModes : public DepthGeneratorCUDATest, public ::testing::WithParamInterface<ModeCase> {};

// The scene's disparity in the interior; Z and XYZ follow from Q; invalid
// points are +inf; the CPU generator agrees where both find a disparity.
TEST_P(DepthGeneratorCUDAModes, MatchesTheSceneAndTheCpuGenerator) {
    const ModeCase c = GetParam();
    DepthGeneratorCUDA gen(w, h, 3, static_cast<depth::DepthCoreCUDAAlgorithm>(c.algorithm),
                           static_cast<WORK_MODE>(c.mode), 3);
    gen.init();
    gen.setMatrixQ(deviceQ->get(), 1.0f);
    run(gen, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0, colour3->get());

    const Mat<float> dm = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU);
    ASSERT_EQ(dm.type, MAT_TYPE_CPU);
    ASSERT_EQ(dm.width, w);
    ASSERT_EQ(dm.height, h);
    const std::vector<float> d = hostCopy(dm);
    EXPECT_GT(goodShare(d), 0.97);

    const std::vector<float> z = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_CPU));
    const std::vector<float> xyz = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_CPU));
    int valid = 0;
    for (int i = 0; i < w * h; ++i) {
        const float k = 1.0f / (d[i] * Q[14]);
        const float Z = Q[11] * k;
        if (d[i] == 0.0f || Z < gen.getDistanceMinValue() || Z > gen.getDistanceMaxValue()) {
            ASSERT_EQ(z[i], kInf) << i;
            ASSERT_EQ(xyz[3 * i], kInf) << i;
            continue;
        }
        ++valid;
        ASSERT_NEAR(z[i], Z, 1e-4f * Z) << i;
        ASSERT_NEAR(xyz[3 * i], (i % w + Q[3]) * k, 1e-3f * k) << i;
        ASSERT_NEAR(xyz[3 * i + 1], (i / w + Q[7]) * k, 1e-3f * k) << i;
    }
    EXPECT_GT(valid, w * h * 7 / 10);

    // The CPU generator on the same pair (its pipeline has no median,
    // bilateral or edge-guided steps): where both give a disparity in the
    // interior, they agree within one pixel on at least 97 % of them.
    DepthGenerator cpu(w, h, 3, depth::DEPTH_CORE_ALGORITHM_GS_SGM, static_cast<WORK_MODE>(c.mode));
    cpu.init();
    cpu.execute(pair.left.data(), pair.right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    const Mat<float> cd = cpu.retrieveDepth(DEPTH_TYPE_DISPARITY);
    int both = 0, agree = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (!interior(x, y) || d[i] == 0.0f || cd.data[i] == 0.0f) continue;
            ++both;
            agree += std::fabs(d[i] - cd.data[i]) <= 1.0f;
        }
    ASSERT_GT(both, 0);
    EXPECT_GT(static_cast<double>(agree) / both, 0.97);
}

INSTANTIATE_TEST_SUITE_P(Modes, DepthGeneratorCUDAModes,
                         ::testing::Values(ModeCase{"BaSgmFast", 1, 0}, ModeCase{"BaSgmMedium", 1, 1},
                                           ModeCase{"BaSgmSlow", 1, 2}, ModeCase{"BaSgmOtherModeIsFast", 1, 7},
                                           ModeCase{"SgmCudaMedium", 0, 1}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(DepthGeneratorCUDATest, DistanceLimitsFollowTheDeviceQ) {
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_FAST, 3);
    const auto setQ = [&](float unit) { gen.setMatrixQ(deviceQ->get(), unit); };
    depthtest::expectBoundsFromQ(gen, setQ);  // the bounds read from the device Q
    EXPECT_FALSE(gen.setDistanceMaxValue(175.0f));
    EXPECT_TRUE(gen.setDistanceMinValue(500.0f));
    EXPECT_TRUE(gen.setDistanceMaxValue(9000.0f));
    depthtest::expectMetresAndNullQ(gen, setQ);
    depthtest::expectThresholdClamped(gen);
}

// Device bytes of the working images for a w x h generator with c colour
// channels, median size k and box size b, counted from the image table.
int64_t registryBytes(int w, int h, int c, int scale, int k, int b) {
    const int64_t sw = w / scale, sh = h / scale, full = int64_t{w} * h, small = sw * sh;
    const int64_t greyAndSmall = 2 * full + 2 * small;
    const int64_t scratch = CudaFunctions::getMedianFilterBufferSize_32fc1(static_cast<int>(sw), static_cast<int>(sh), k) +
                            CudaFunctions::getCannyBufferSize_8uc1(static_cast<int>(sw), static_cast<int>(sh));
    const int64_t smallMaps = 5 * small * 4 + small + 2 * small * 4 + int64_t{b} * b * 4;
    const int64_t fullMaps = 3 * full * 4 + full * 12 + 16 * 4;
    const int64_t outputs = full * 4 + 4 * full * 16 + full * c + 3 * full + 2 * full * 4;
    const int64_t spares = full * c + small * 4 + small + full + full * 4;
    return greyAndSmall + scratch + smallMaps + fullMaps + outputs + spares;
}

TEST_F(DepthGeneratorCUDATest, MemoryTotalIsKnownBeforeInit) {
    size_t freeBefore = 0, total = 0;
    cudaMemGetInfo(&freeBefore, &total);
    DepthGeneratorCUDA gen(w, h, 3, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_MEDIUM, 5);
    size_t freeAfter = 0;
    cudaMemGetInfo(&freeAfter, &total);
    EXPECT_EQ(freeAfter, freeBefore);  // nothing allocated yet
    depth::Ba_SGM_CUDA matcher(w / 2, h / 2);
    const int64_t expected = static_cast<int64_t>(matcher.get_total_memory_size()) + registryBytes(w, h, 3, 2, 5, 15);
    EXPECT_EQ(static_cast<int64_t>(gen.get_total_memory_size()), expected);
    // init allocates exactly that much.
    gen.init();
    size_t freeInit = 0;
    cudaMemGetInfo(&freeInit, &total);
    EXPECT_EQ(freeBefore - freeInit, gen.get_total_memory_size());
    gen.uninit();

    // A generator without a matcher counts its own images only.
    testing::internal::CaptureStderr();
    DepthGeneratorCUDA none(w, h, 1, static_cast<depth::DepthCoreCUDAAlgorithm>(5), WORK_MODE_SLOW, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no such depth core algorithm\n");
    EXPECT_EQ(static_cast<int64_t>(none.get_total_memory_size()), registryBytes(w, h, 1, 1, 3, 20));
    none.init();
    run(none);  // nothing to match with: no work, no failure
    none.uninit();
}

// Every output as a host copy and as a device view: the same values, the
// region's shape, the type as asked.
TEST_F(DepthGeneratorCUDATest, HostCopiesEqualDeviceViews) {
    DepthGeneratorCUDA gen(w, h, 4, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_MEDIUM, 3);
    gen.init();
    gen.setMatrixQ(deviceQ->get(), 1.0f);
    run(gen, DEPTH_MODE_STANDARD, true, 16, 8, 160, 80, colour4->get());
    const struct {
        DEPTH_TYPE type;
        int channels;
    } floats[] = {{DEPTH_TYPE_DISTANCE_Z, 1},
                  {DEPTH_TYPE_DISTANCE_Z_COLOR, 4},
                  {DEPTH_TYPE_CONFIDENCE, 1},
                  {DEPTH_TYPE_DISPARITY, 1},
                  {DEPTH_TYPE_DISPARITY_COLOR, 4},
                  {DEPTH_TYPE_DISTANCE_XYZ, 3},
                  {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ, 4},
                  {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, 4},
                  {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA, 4},
                  {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR, 4},
                  {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB, 4},
                  {DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ, 4},
                  {DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA, 4},
                  {DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA, 4},
                  {DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZABGR, 4},
                  {DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZARGB, 4}};
    for (const auto& s : floats) {
        const Mat<float> device = gen.retrieveDepth(s.type, MAT_TYPE_GPU);
        const std::vector<float> fromDevice = deviceCopy(device);
        const Mat<float> host = gen.retrieveDepth(s.type, MAT_TYPE_CPU);
        EXPECT_EQ(device.type, MAT_TYPE_GPU) << s.type;
        EXPECT_EQ(host.type, MAT_TYPE_CPU) << s.type;
        EXPECT_EQ(host.channels, s.channels) << s.type;
        EXPECT_EQ(device.channels, s.channels) << s.type;
        EXPECT_EQ(host.width, device.width) << s.type;
        EXPECT_EQ(host.height, device.height) << s.type;
        if (s.type < DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ) {
            EXPECT_EQ(host.width, 160) << s.type;
            EXPECT_EQ(host.height, 80) << s.type;
        } else {
            EXPECT_GT(host.width, 0) << s.type;
            EXPECT_EQ(host.height, 1) << s.type;
        }
        EXPECT_TRUE(sameBytes(hostCopy(host), fromDevice)) << s.type;
    }
    const DEPTH_TYPE bytes[] = {DEPTH_TYPE_DISTANCE_Z, DEPTH_TYPE_DISTANCE_Z_COLOR, DEPTH_TYPE_CONFIDENCE,
                                DEPTH_TYPE_DISPARITY, DEPTH_TYPE_DISPARITY_COLOR};
    for (DEPTH_TYPE t : bytes) {
        const Mat<unsigned char> device = gen.retrieveNormalizedDepth(t, MAT_TYPE_GPU, 0, 255);
        const std::vector<unsigned char> fromDevice = deviceCopy(device);
        const Mat<unsigned char> host = gen.retrieveNormalizedDepth(t, MAT_TYPE_CPU, 0, 255);
        const int channels = (t == DEPTH_TYPE_DISTANCE_Z_COLOR || t == DEPTH_TYPE_DISPARITY_COLOR) ? 4 : 1;
        EXPECT_EQ(device.type, MAT_TYPE_GPU) << t;
        EXPECT_EQ(host.type, MAT_TYPE_CPU) << t;
        EXPECT_EQ(host.channels, channels) << t;
        EXPECT_EQ(host.width, 160) << t;
        EXPECT_EQ(host.height, 80) << t;
        EXPECT_TRUE(sameBytes(hostCopy(host), fromDevice)) << t;
    }

    // Any other MAT_TYPE value gives the device view carrying that value.
    const Mat<float> one = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_GPU);
    const Mat<float> two = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, static_cast<MAT_TYPE>(2));
    EXPECT_EQ(two.type, 2);
    EXPECT_EQ(two.data, one.data);

    // The 8-bit views follow the float outputs: disparity over the mode's
    // largest disparity, confidence over [0, 1].
    const std::vector<float> d = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    const std::vector<unsigned char> d8 =
        hostCopy(gen.retrieveNormalizedDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU, 0, 255));
    for (size_t i = 0; i < d.size(); ++i) ASSERT_NEAR(d8[i], d[i], 1.0f) << i;  // largest disparity 255
    const std::vector<float> conf = hostCopy(gen.retrieveDepth(DEPTH_TYPE_CONFIDENCE, MAT_TYPE_CPU));
    const std::vector<unsigned char> c8 =
        hostCopy(gen.retrieveNormalizedDepth(DEPTH_TYPE_CONFIDENCE, MAT_TYPE_CPU, 0, 255));
    for (size_t i = 0; i < conf.size(); ++i) {
        ASSERT_GE(conf[i], 0.0f);
        ASSERT_LE(conf[i], 1.0f);
        ASSERT_NEAR(c8[i], conf[i] * 255.0f, 1.0f) << i;
    }
}

TEST_F(DepthGeneratorCUDATest, TypesWithoutOutputReportAndReturnEmpty) {
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_FAST, 3);
    gen.init();
    run(gen, DEPTH_MODE_STANDARD, false);
    for (MAT_TYPE m : {MAT_TYPE_CPU, MAT_TYPE_GPU}) {
        for (int t : {3, 4, 5, 7, -1, 21}) {
            testing::internal::CaptureStderr();
            const Mat<float> v = gen.retrieveDepth(static_cast<DEPTH_TYPE>(t), m);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "no implement of this DEPTH_TYPE: \n");
            EXPECT_EQ(v.data, nullptr);
            EXPECT_EQ(v.width, 0);
            EXPECT_EQ(v.type, MAT_TYPE_EMPTY);
        }
        testing::internal::CaptureStderr();
        const Mat<unsigned char> v = gen.retrieveNormalizedDepth(DEPTH_TYPE_DISTANCE_XYZ, m, 0, 255);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no implement of this DEPTH_TYPE: Distance (XYZ)\n");
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.type, MAT_TYPE_EMPTY);
    }
    // Before init nothing exists to hand out.
    DepthGeneratorCUDA idle(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_FAST, 3);
    run(idle);
    EXPECT_EQ(idle.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU).type, MAT_TYPE_EMPTY);
    EXPECT_EQ(idle.retrieveNormalizedDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_GPU, 0, 255).type, MAT_TYPE_EMPTY);
}

struct CloudCase {
    const char* name;
    int channels;  // 0: no colour image passed
    DEPTH_TYPE type;
    const char* layout;  // "inf": the fourth float is +inf
};

void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class DepthGeneratorCUDAClouds : public DepthGeneratorCUDATest, public ::testing::WithParamInterface<CloudCase> {};

// Organised clouds carry every pixel; unorganised ones the points with a
// finite Z in row-major order. Colours come from the region of the left
// image in the type's byte order.
TEST_P(DepthGeneratorCUDAClouds, PointsAndColourBytes) {
    const CloudCase c = GetParam();
    const int channels = c.channels == 0 ? 3 : c.channels;
    DepthGeneratorCUDA gen(w, h, channels, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_MEDIUM, 3);
    gen.init();
    gen.setMatrixQ(deviceQ->get(), 1.0f);
    const void* colour = c.channels == 0 ? nullptr : c.channels == 3 ? colour3->get() : c.channels == 4
                                                                         ? colour4->get()
                                                                         : left->get();
    const int rx = 16, ry = 8, rw = 160, rh = 80;
    run(gen, DEPTH_MODE_STANDARD, true, rx, ry, rw, rh, colour);
    const std::vector<float> xyz = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_CPU));
    const Mat<float> cloud = gen.retrieveDepth(c.type, MAT_TYPE_CPU);
    const bool unorganized = c.type >= DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ;
    ASSERT_EQ(cloud.channels, 4);
    int k = 0;
    for (int i = 0; i < rw * rh; ++i) {
        const float* p = &xyz[3 * static_cast<size_t>(i)];
        if (!std::isfinite(p[2])) {
            if (!unorganized) {
                ASSERT_EQ(cloud.data[4 * i + 3], kInf) << i;
            }
            continue;
        }
        ASSERT_LT(k, cloud.width * cloud.height);
        const float* q = unorganized ? &cloud.data[4 * k++] : &cloud.data[4 * i];
        ASSERT_EQ(q[0], p[0]) << i;
        ASSERT_EQ(q[1], p[1]) << i;
        ASSERT_EQ(q[2], p[2]) << i;
        if (std::string(c.layout) == "inf") {
            ASSERT_EQ(q[3], kInf) << i;
            continue;
        }
        uint8_t got[4];
        std::memcpy(got, &q[3], 4);
        const uint8_t grey = pair.left[static_cast<size_t>(i / rw + ry) * w + i % rw + rx];
        ASSERT_EQ(std::vector<uint8_t>(got, got + 4), depthtest::colourBytes(c.layout, grey)) << i;
    }
    ASSERT_GT(k + (unorganized ? 0 : 1), 0);
    if (unorganized) {
        EXPECT_EQ(cloud.width, k);
        EXPECT_EQ(cloud.height, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, DepthGeneratorCUDAClouds,
    ::testing::Values(CloudCase{"Organized", 3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ, "inf"},
                      CloudCase{"Unorganized", 3, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ, "inf"},
                      CloudCase{"BgrToBgra", 3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, "bgr0"},
                      CloudCase{"BgrToRgba", 3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA, "rgb0"},
                      CloudCase{"BgrToAbgr", 3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR, "0bgr"},
                      CloudCase{"BgrToArgb", 3, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB, "0rgb"},
                      CloudCase{"BgraToBgraUnorganized", 4, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA, "bgr0"},
                      CloudCase{"BgraToRgbaUnorganized", 4, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA, "rgb0"},
                      CloudCase{"BgraToAbgr", 4, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR, "0bgr"},
                      CloudCase{"BgraToArgbUnorganized", 4, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZARGB, "0rgb"},
                      CloudCase{"NoColourImageGivesGrey", 0, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA, "yyy0"},
                      CloudCase{"NoColourImageGivesGreyAbgr", 0, DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZABGR, "0yyy"},
                      CloudCase{"OneChannelGivesGrey", 1, DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB, "0yyy"}),
    [](const ::testing::TestParamInfo<CloudCase>& info) { return info.param.name; });

// Types 11 to 20 share one host buffer; device views show the device buffer.
TEST_F(DepthGeneratorCUDATest, CloudsShareOneHostBuffer) {
    DepthGeneratorCUDA gen(w, h, 3, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_MEDIUM, 3);
    gen.init();
    gen.setMatrixQ(deviceQ->get(), 1.0f);
    run(gen, DEPTH_MODE_STANDARD, true, 0, 0, 0, 0, colour3->get());
    const Mat<float> organised = gen.retrieveDepth(DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA, MAT_TYPE_CPU);
    const std::vector<float> before = hostCopy(organised);
    const Mat<float> unorganised = gen.retrieveDepth(DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA, MAT_TYPE_CPU);
    EXPECT_EQ(organised.data, unorganised.data);
    ASSERT_GT(unorganised.width, 0);
    ASSERT_LT(unorganised.width, w * h);
    // The first kept point now sits where the organised view's first pixel was.
    int first = 0;
    while (!std::isfinite(before[4 * first + 2])) ++first;
    EXPECT_EQ(organised.data[0], before[4 * first]);
    EXPECT_EQ(organised.data[2], before[4 * first + 2]);

    // A frame whose points all lie beyond the distance range (at most 15 in
    // metres) keeps none.
    gen.setMatrixQ(deviceQ->get(), 1000.0f);
    run(gen, DEPTH_MODE_STANDARD, true);
    for (MAT_TYPE m : {MAT_TYPE_CPU, MAT_TYPE_GPU}) {
        const Mat<float> none = gen.retrieveDepth(DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ, m);
        EXPECT_EQ(none.width, 0);
        EXPECT_EQ(none.height, 1);
        EXPECT_EQ(none.channels, 4);
        EXPECT_NE(none.data, nullptr);
    }
}

struct RegionCase {
    const char* name;
    int mode, x, y, width, height;
    int expectX, expectY, expectWidth, expectHeight;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class DepthGeneratorCUDARegions : public DepthGeneratorCUDATest, public ::testing::WithParamInterface<RegionCase> {
};

// Regions are clipped and rounded as the CPU generator does; XYZ keeps the
// whole image's coordinates, and both generators give the same region.
TEST_P(DepthGeneratorCUDARegions, ClipRoundAndReprojectLikeTheCpuGenerator) {
    const RegionCase c = GetParam();
    DepthGeneratorCUDA gen(w, h, 3, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, static_cast<WORK_MODE>(c.mode), 3);
    gen.init();
    gen.setMatrixQ(deviceQ->get(), 1.0f);
    run(gen, DEPTH_MODE_STANDARD, true, c.x, c.y, c.width, c.height);
    const Mat<float> dm = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU);
    ASSERT_EQ(dm.width, c.expectWidth);
    ASSERT_EQ(dm.height, c.expectHeight);
    const std::vector<float> d = hostCopy(dm);
    const std::vector<float> xyz = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISTANCE_XYZ, MAT_TYPE_CPU));
    int checked = 0;
    for (int v = 0; v < dm.height; ++v)
        for (int u = 0; u < dm.width; ++u) {
            const size_t i = static_cast<size_t>(v) * dm.width + u;
            const float k = 1.0f / (d[i] * Q[14]);
            if (d[i] == 0.0f || !std::isfinite(xyz[3 * i + 2])) continue;
            ASSERT_NEAR(xyz[3 * i], (u + c.expectX + Q[3]) * k, 1e-3f * k);
            ASSERT_NEAR(xyz[3 * i + 1], (v + c.expectY + Q[7]) * k, 1e-3f * k);
            ++checked;
        }
    EXPECT_GT(checked, dm.width * dm.height / 2);

    DepthGenerator cpu(w, h, 3, depth::DEPTH_CORE_ALGORITHM_GS_SGM, static_cast<WORK_MODE>(c.mode));
    cpu.init();
    cpu.execute(pair.left.data(), pair.right.data(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, c.x, c.y,
                c.width, c.height);
    const Mat<float> cd = cpu.retrieveDepth(DEPTH_TYPE_DISPARITY);
    EXPECT_EQ(cd.width, dm.width);
    EXPECT_EQ(cd.height, dm.height);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, DepthGeneratorCUDARegions,
    ::testing::Values(RegionCase{"ClippedAndRoundedTo8", 1, 3, 5, 1000, 1000, 3, 5, 184, 88},
                      RegionCase{"WholeImage", 1, 0, 0, kW, kH, 0, 0, kW, kH},
                      RegionCase{"WidthZeroMeansNoRegion", 0, 40, 8, 0, 30, 0, 0, kW, kH},
                      RegionCase{"NegativeOriginClippedRoundedTo4", 2, -8, -6, 150, 70, 0, 0, 140, 64},
                      RegionCase{"RoundsToNothing", 0, 0, 0, 5, 5, 0, 0, kW, kH},
                      RegionCase{"OriginOutside", 1, 300, 10, 16, 16, 0, 0, kW, kH},
                      RegionCase{"Inside", 0, 32, 16, 128, 64, 32, 16, 128, 64}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// A region the size of the image is the whole image.
TEST_F(DepthGeneratorCUDATest, WholeRegionEqualsNoRegion) {
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_MEDIUM, 3);
    gen.init();
    run(gen, DEPTH_MODE_STANDARD, false);
    const std::vector<float> none = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    run(gen, DEPTH_MODE_STANDARD, false, 0, 0, w, h);
    EXPECT_TRUE(sameBytes(hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU)), none));
}

// Fill mode: after the first disparity of a row every pixel has one (the row
// fill spans the whole row), and no hole is added.
TEST_F(DepthGeneratorCUDATest, FillModeClosesRowGaps) {
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_FAST, 3);
    gen.init();
    run(gen, DEPTH_MODE_STANDARD, false);
    const std::vector<float> standard = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    run(gen, DEPTH_MODE_FILL, false);
    const std::vector<float> filled = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    int holesStandard = 0, holesFilled = 0;
    for (int y = 0; y < h; ++y) {
        bool seen = false;
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            holesStandard += standard[i] == 0.0f;
            holesFilled += filled[i] == 0.0f;
            if (seen) {
                ASSERT_GT(filled[i], 0.0f) << x << "," << y;
            }
            seen = seen || filled[i] > 0.0f;
        }
    }
    EXPECT_LT(holesFilled, holesStandard);
    EXPECT_GT(goodShare(filled), 0.9);
}

TEST_F(DepthGeneratorCUDATest, ConfidenceMaskClearsWeakDisparities) {
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_SLOW, 3);
    gen.init();
    run(gen, DEPTH_MODE_STANDARD, false);
    const std::vector<float> unmasked = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    gen.setConfidenceThreshold(0.5f);
    run(gen, DEPTH_MODE_STANDARD, false);
    const std::vector<float> d = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    const std::vector<float> c = hostCopy(gen.retrieveDepth(DEPTH_TYPE_CONFIDENCE, MAT_TYPE_CPU));
    int cleared = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        ASSERT_EQ(d[i], c[i] < 0.5f ? 0.0f : unmasked[i]) << i;
        cleared += c[i] < 0.5f && unmasked[i] != 0.0f;
    }
    EXPECT_GT(cleared, 0);
}

// Without edges in the image every pixel keeps the lowest edge weight (0.7,
// no more than 0.8): the matcher's confidence c becomes 0.25 + 0.75 c where
// it is positive. At
// scale 1 the generator matches the images as they are, so a matcher run on
// the same pair gives c.
TEST_F(DepthGeneratorCUDATest, ConfidenceWithoutEdgesGetsTheLowestWeight) {
    // A slow, low wave: gradients far below the edge thresholds.
    std::vector<uint8_t> smooth(static_cast<size_t>(w) * h), shifted(smooth.size());
    auto wave = [](int x, int y) {
        return static_cast<uint8_t>(std::lround(128.0 + 6.0 * std::sin(x / 6.0) * std::cos(y / 7.0)));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            smooth[static_cast<size_t>(y) * w + x] = wave(x, y);
            shifted[static_cast<size_t>(y) * w + x] = wave(x + kBgShift, y);
        }
    DeviceBuffer<uint8_t> l(smooth), r(shifted);
    DeviceBuffer<float> dispL(smooth.size()), conf(smooth.size()), dispR(smooth.size());
    depth::Ba_SGM_CUDA matcher(w, h);
    matcher.init();
    matcher.execute(l.get(), r.get(), dispL.get(), conf.get(), dispR.get(), nullptr, w, h);
    const std::vector<float> c = conf.download();

    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_SLOW, 3);
    gen.init();
    gen.execute(l.get(), r.get(), nullptr, nullptr, DEPTH_MODE_STANDARD, false, 0, 0, 0, 0);
    const std::vector<float> weighted = hostCopy(gen.retrieveDepth(DEPTH_TYPE_CONFIDENCE, MAT_TYPE_CPU));
    int positive = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        positive += c[i] > 0.0f;
        ASSERT_FLOAT_EQ(weighted[i], c[i] > 0.0f ? 0.25f + 0.75f * c[i] : c[i]) << i;
    }
    EXPECT_GT(positive, w * h / 2);
}

// A whole image that is not a multiple of the scale: the enlarged map keeps
// the image's row layout and the uncovered columns read 0, as on the CPU.
TEST_F(DepthGeneratorCUDATest, ImageSizeNotAMultipleOfTheScale) {
    makeScene(194, 96);  // work size 48 x 24 at scale 4, enlarged to 192 x 96
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_FAST, 3);
    gen.init();
    run(gen, DEPTH_MODE_STANDARD, false);
    const Mat<float> dm = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU);
    ASSERT_EQ(dm.width, 194);
    ASSERT_EQ(dm.height, 96);
    const std::vector<float> d = hostCopy(dm);
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(d[static_cast<size_t>(y) * w + 192], 0.0f) << y;
        ASSERT_EQ(d[static_cast<size_t>(y) * w + 193], 0.0f) << y;
    }
    EXPECT_GT(goodShare(d), 0.97);
}

// A frame whose work size the matcher refuses yields no disparity, not the
// previous frame's.
TEST_F(DepthGeneratorCUDATest, RefusedFrameIsAllInvalid) {
    makeScene(130, 64);  // 130 is no multiple of 4: refused at scale 1 without a region
    DepthGeneratorCUDA gen(w, h, 1, depth::DEPTH_CORE_CUDA_ALGORITHM_BA_SGM, WORK_MODE_SLOW, 3);
    gen.init();
    gen.setMatrixQ(deviceQ->get(), 1.0f);
    run(gen, DEPTH_MODE_STANDARD, true, 0, 0, 128, 64);
    const std::vector<float> good = hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU));
    int valid = 0;
    for (float v : good) valid += v != 0.0f;
    ASSERT_GT(valid, 0);

    testing::internal::CaptureStderr();
    run(gen, DEPTH_MODE_STANDARD, true);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());  // the matcher's own message
    const Mat<float> d = gen.retrieveDepth(DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU);
    ASSERT_EQ(d.width, 130);
    for (float v : hostCopy(d)) ASSERT_EQ(v, 0.0f);
    for (float v : hostCopy(gen.retrieveDepth(DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_CPU))) ASSERT_EQ(v, kInf);
}

}  // namespace
}  // namespace tovi
}  // namespace kav
