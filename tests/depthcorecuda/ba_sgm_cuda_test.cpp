// Ba_SGM_CUDA as a whole: against the host reference on a textured pair,
// the known shifts, refused sizes and the buffer lifecycle.
#include "kav/ba_sgm_cuda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "sgm_reference.h"
#include "test_images.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::expect_maps_equal;

constexpr int kW = 160;
constexpr int kH = 48;
// FindsTheKnownShifts skips the first kFgShift + 8 columns of both maps.
constexpr int kBgShift = 6;
constexpr int kFgShift = 18;

// Host copies of the three output maps after one execute call.
struct Outputs {
    std::vector<float> dispL, conf, dispR;
};

class BaSgmCudaTest : public testing::Test {
protected:
    void SetUp() override {
        // Each fixture test gets a fresh 160 x 48 pair and a matcher already initialised at that
        // size; tests at other sizes build their own.
        pair = test::textured_pair<uint8_t>(kW, kH, kBgShift, kFgShift, test::Rect{60, 12, 120, 36}, 11, 255);
        matcher = std::make_unique<Ba_SGM_CUDA>(kW, kH);
        matcher->init();
    }

    // Matches left/right of size w x h with every output prefilled with a
    // marker, so untouched outputs show.
    Outputs match(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, int w, int h,
                  bool withConf = true, int callW = -1, int callH = -1) {
        const size_t n = static_cast<size_t>(w) * h;
        DeviceBuffer<uint8_t> dl(left), dr(right);
        DeviceBuffer<float> dispL(n), conf(n), dispR(n);
        dispL.fill(kMarker);
        conf.fill(kMarker);
        dispR.fill(kMarker);
        // A callW or callH of -1 passes w or h through, so tests can send sizes that differ from
        // the buffers. With withConf false, conf is passed as nullptr while its buffer stays
        // allocated and marked, and confR is always nullptr.
        matcher->execute(dl.get(), dr.get(), dispL.get(), withConf ? conf.get() : nullptr, dispR.get(), nullptr,
                         callW < 0 ? w : callW, callH < 0 ? h : callH);
        // conf is downloaded even when it was not passed, so a test can check that it still holds
        // kMarker.
        return Outputs{dispL.download(), conf.download(), dispR.download()};
    }

    // -7 lies outside the 0-to-1 confidence range checked below, so a marker left in conf cannot
    // pass for a written value.
    static constexpr float kMarker = -7.0f;
    test::StereoPair<uint8_t> pair;
    std::unique_ptr<Ba_SGM_CUDA> matcher;
};

TEST_F(BaSgmCudaTest, MatchesReferenceOnTexturedPair) {
    const Outputs out = match(pair.left, pair.right, kW, kH);
    // All three outputs are compared against the host reference on the same pair.
    const ref::Disparities expected = ref::ba_match(pair.left, pair.right, kW, kH);
    expect_maps_equal(out.dispL, expected.dispL, kW, "dispL");
    expect_maps_equal(out.conf, expected.conf, kW, "conf");
    expect_maps_equal(out.dispR, expected.dispR, kW, "dispR");
}

TEST_F(BaSgmCudaTest, FindsTheKnownShifts) {
    const Outputs out = match(pair.left, pair.right, kW, kH);
    int goodL = 0, countL = 0, goodR = 0, countR = 0;
    // Rows 4 to 43 and columns 26 to 151 give 40 x 126 = 5040 pixels per map, so more than 4536
    // must lie within one pixel of truth.
    for (int y = 4; y < kH - 4; ++y) {
        for (int x = kFgShift + 8; x < kW - 8; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            ++countL;
            goodL += std::fabs(out.dispL[i] - static_cast<float>(pair.truthL[i])) <= 1.0f;
            ++countR;
            goodR += std::fabs(out.dispR[i] - static_cast<float>(pair.truthR[i])) <= 1.0f;
        }
    }
    EXPECT_GT(goodL, countL * 9 / 10);
    EXPECT_GT(goodR, countR * 9 / 10);
    // Column 0 must hold exactly 0 in both maps on every row.
    for (int y = 0; y < kH; ++y) {
        EXPECT_EQ(out.dispL[static_cast<size_t>(y) * kW], 0.0f) << "left column 0, row " << y;
        EXPECT_EQ(out.dispR[static_cast<size_t>(y) * kW], 0.0f) << "right column 0, row " << y;
    }
    // Confidence must stay within 0 to 1 at every pixel.
    for (float c : out.conf) {
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f);
    }
}

TEST_F(BaSgmCudaTest, IdenticalImagesGiveZeroEverywhere) {
    // Matching a view with itself must give disparity 0 and confidence 0 everywhere.
    const Outputs out = match(pair.left, pair.left, kW, kH);
    expect_maps_equal(out.dispL, std::vector<float>(out.dispL.size(), 0.0f), kW, "dispL");
    expect_maps_equal(out.dispR, std::vector<float>(out.dispR.size(), 0.0f), kW, "dispR");
    expect_maps_equal(out.conf, std::vector<float>(out.conf.size(), 0.0f), kW, "conf at disparity 0");
}

TEST_F(BaSgmCudaTest, ZeroSizeMeansConstructorSize) {
    const Outputs explicitSize = match(pair.left, pair.right, kW, kH);
    // Width 0 with height 5 must give the same maps as a full-size call, so a zero width makes the
    // given height ignored as well.
    const Outputs zeroWidth = match(pair.left, pair.right, kW, kH, true, 0, 5);
    expect_maps_equal(zeroWidth.dispL, explicitSize.dispL, kW, "dispL");
    expect_maps_equal(zeroWidth.dispR, explicitSize.dispR, kW, "dispR");
}

TEST_F(BaSgmCudaTest, SmallerPairUsesTheStartOfTheBuffers) {
    const int w = 64, h = 20;
    const auto small = test::textured_pair<uint8_t>(w, h, 3, 9, test::Rect{20, 4, 50, 16}, 21, 255);
    // The 64 x 20 pair runs on the 160 x 48 matcher with w x h output buffers, so results must be
    // packed with row width w from the start of each buffer.
    const Outputs out = match(small.left, small.right, w, h);
    const ref::Disparities expected = ref::ba_match(small.left, small.right, w, h);
    expect_maps_equal(out.dispL, expected.dispL, w, "dispL");
    expect_maps_equal(out.dispR, expected.dispR, w, "dispR");
}

TEST_F(BaSgmCudaTest, ConfNullWritesNoConfidenceAndKeepsDisparities) {
    const Outputs with = match(pair.left, pair.right, kW, kH, true);
    // Without conf, the disparities must not change and every conf element must still hold
    // kMarker.
    const Outputs without = match(pair.left, pair.right, kW, kH, false);
    expect_maps_equal(without.dispL, with.dispL, kW, "dispL");
    expect_maps_equal(without.dispR, with.dispR, kW, "dispR");
    expect_maps_equal(without.conf, std::vector<float>(without.conf.size(), kMarker), kW, "conf left alone");
}

TEST_F(BaSgmCudaTest, ShortFormEqualsLongFormWithoutConfidence) {
    const Outputs longForm = match(pair.left, pair.right, kW, kH, false);
    const size_t n = static_cast<size_t>(kW) * kH;
    DeviceBuffer<uint8_t> dl(pair.left), dr(pair.right);
    DeviceBuffer<float> dispL(n), dispR(n);
    // The six-argument execute takes no confidence pointers and must equal the long form with conf
    // null.
    matcher->execute(dl.get(), dr.get(), dispL.get(), dispR.get(), kW, kH);
    expect_maps_equal(dispL.download(), longForm.dispL, kW, "dispL");
    expect_maps_equal(dispR.download(), longForm.dispR, kW, "dispR");
}

TEST_F(BaSgmCudaTest, LeavesConfRAlone) {
    const size_t n = static_cast<size_t>(kW) * kH;
    DeviceBuffer<uint8_t> dl(pair.left), dr(pair.right);
    DeviceBuffer<float> dispL(n), conf(n), dispR(n), confR(n);
    confR.fill(kMarker);
    // confR is passed non-null yet must keep kMarker, while dispL still matches the reference.
    matcher->execute(dl.get(), dr.get(), dispL.get(), conf.get(), dispR.get(), confR.get(), kW, kH);
    expect_maps_equal(confR.download(), std::vector<float>(n, kMarker), kW, "confR");
    expect_maps_equal(dispL.download(), ref::ba_match(pair.left, pair.right, kW, kH).dispL, kW, "dispL");
}

TEST_F(BaSgmCudaTest, EveryCallStartsFromCleanBuffers) {
    // A different pair in between leaves right-map proposals and costs
    // behind unless the buffers are cleared or rewritten.
    const Outputs first = match(pair.left, pair.right, kW, kH);
    const auto other = test::textured_pair<uint8_t>(kW, kH, 30, 2, test::Rect{10, 10, 40, 40}, 99, 255);
    match(other.left, other.right, kW, kH);
    const Outputs again = match(pair.left, pair.right, kW, kH);
    // The repeated call must reproduce all three maps of the first call exactly.
    expect_maps_equal(again.dispL, first.dispL, kW, "dispL");
    expect_maps_equal(again.conf, first.conf, kW, "conf");
    expect_maps_equal(again.dispR, first.dispR, kW, "dispR");
}

TEST(BaSgmCuda, MatchesTheGeneratorSizedPair) {
    // 640 x 360, the reduced size of the depth camera's fast mode.
    const int w = 640, h = 360;
    const auto p = test::textured_pair<uint8_t>(w, h, 9, 40, test::Rect{200, 100, 440, 260}, 12, 255);
    Ba_SGM_CUDA matcher(w, h);
    matcher.init();
    DeviceBuffer<uint8_t> dl(p.left), dr(p.right);
    DeviceBuffer<float> dispL(w * h), dispR(w * h);
    matcher.execute(dl.get(), dr.get(), dispL.get(), dispR.get(), w, h);
    const std::vector<float> disp = dispL.download();
    int good = 0, count = 0;
    // Rows 8 to 351 and columns 48 to 631 give 344 x 584 = 200896 pixels, of which more than
    // 190851 must be within one pixel of truthL.
    for (int y = 8; y < h - 8; ++y) {
        for (int x = 48; x < w - 8; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            ++count;
            good += std::fabs(disp[i] - static_cast<float>(p.truthL[i])) <= 1.0f;
        }
    }
    EXPECT_GT(good, count * 95 / 100);
}

TEST(BaSgmCuda, RefusedSizesPrintAndWriteNothing) {
    const struct {
        int ctorW, ctorH, w, h;
        const char* message;
    } cases[] = {
        {644, 360, 642, 360, "width and height must be x4. width: 642, height: 360\n"},
        {64, 64, 64, 62, "width and height must be x4. width: 64, height: 62\n"},
        {64, 64, 68, 64, "size is out of max size\n"},
        {64, 64, 64, 68, "size is out of max size\n"},
        {64, 64, -4, 64, "size is out of max size\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Refusal comes before any buffer is used: no init needed.
        Ba_SGM_CUDA matcher(c.ctorW, c.ctorH);
        // Four elements suffice because a refused call must write nothing, and one buffer serves
        // as both images.
        const size_t n = 4;
        DeviceBuffer<uint8_t> img(n);
        DeviceBuffer<float> dispL(n), conf(n), dispR(n);
        dispL.fill(-1.0f);
        conf.fill(-1.0f);
        dispR.fill(-1.0f);
        testing::internal::CaptureStderr();
        matcher.execute(img.get(), img.get(), dispL.get(), conf.get(), dispR.get(), nullptr, c.w, c.h);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // Every output must still hold the -1 fill.
        for (const auto* out : {&dispL, &conf, &dispR}) {
            EXPECT_EQ(out->download(), std::vector<float>(n, -1.0f));
        }
    }
}

TEST(BaSgmCuda, MemorySizeIs652BytesPerPixel) {
    Ba_SGM_CUDA matcher(640, 360);
    // 652 bytes x 640 x 360 = 150220800, reported before init and the same through a
    // DepthCoreCUDAInterface reference.
    EXPECT_EQ(matcher.get_total_memory_size(), 652u * 640u * 360u);
    DepthCoreCUDAInterface& asInterface = matcher;
    EXPECT_EQ(asInterface.get_total_memory_size(), 652u * 640u * 360u);
}

TEST(BaSgmCuda, LifecycleFreesNothingTwiceAndRefusesUnallocatedBuffers) {
    { Ba_SGM_CUDA neverInitialised(32, 32); }
    {
        std::unique_ptr<DepthCoreCUDAInterface> matcher = std::make_unique<Ba_SGM_CUDA>(32, 32);
        matcher->init();
        // A second uninit in a row must not fail.
        matcher->uninit();
        matcher->uninit();

        const auto p = test::textured_pair<uint8_t>(32, 32, 2, 5, test::Rect{8, 8, 24, 24}, 5, 255);
        DeviceBuffer<uint8_t> dl(p.left), dr(p.right);
        DeviceBuffer<float> dispL(32 * 32), dispR(32 * 32);
        dispL.fill(-1.0f);
        testing::internal::CaptureStderr();
        // After uninit, execute must print the message and leave dispL at -1.
        matcher->execute(dl.get(), dr.get(), dispL.get(), dispR.get(), 32, 32);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "matcher buffers are not allocated\n");
        EXPECT_EQ(dispL.download(), std::vector<float>(32 * 32, -1.0f));

        // init after uninit must make the matcher usable again, with dispL matching the reference.
        matcher->init();
        matcher->execute(dl.get(), dr.get(), dispL.get(), dispR.get(), 32, 32);
        expect_maps_equal(dispL.download(), ref::ba_match(p.left, p.right, 32, 32).dispL, 32, "dispL after re-init");
    }
}

}  // namespace
}  // namespace depth
}  // namespace kav
