// SGM_CUDA as a whole: against the host reference on textured pairs of 8-
// and 16-bit samples, the known shifts, construction checks, refused sizes
// and repeated calls.
#include "kav/sgm_cuda.h"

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

// Prefilled into every output; a cell that still holds it after execute was never written by the
// matcher.
constexpr float kMarker = -7.0f;

// The four maps of one execute in the long form's order; conf and confR stay at kMarker when
// confidence is not requested.
struct Outputs {
    std::vector<float> dispL, conf, dispR, confR;
};

// Runs one execute with every output prefilled with kMarker.
template <typename T>
Outputs match(DepthCoreCUDAInterface& matcher, const std::vector<T>& left, const std::vector<T>& right, int w, int h,
              bool withConf, int callW, int callH) {
    // Buffers are sized from the images' w and h, while callW and callH go to execute unchanged,
    // so a test can request a size that differs from the buffers it passes. Each download waits
    // for the device first.
    const size_t n = static_cast<size_t>(w) * h;
    DeviceBuffer<T> dl(left), dr(right);
    DeviceBuffer<float> dispL(n), conf(n), dispR(n), confR(n);
    for (auto* b : {&dispL, &conf, &dispR, &confR}) b->fill(kMarker);
    matcher.execute(dl.get(), dr.get(), dispL.get(), withConf ? conf.get() : nullptr, dispR.get(),
                    withConf ? confR.get() : nullptr, callW, callH);
    return Outputs{dispL.download(), conf.download(), dispR.download(), confR.download()};
}

// Call size equals image size; confidence is requested unless withConf is false.
template <typename T>
Outputs match(DepthCoreCUDAInterface& matcher, const test::StereoPair<T>& p, bool withConf = true) {
    return match(matcher, p.left, p.right, p.w, p.h, withConf, p.w, p.h);
}

// Compares all four outputs with the host reference map by map; the label names the map in a
// failure.
void expect_matches_reference(const Outputs& out, const ref::Disparities& expected, int w) {
    expect_maps_equal(out.dispL, expected.dispL, w, "dispL");
    expect_maps_equal(out.conf, expected.conf, w, "conf");
    expect_maps_equal(out.dispR, expected.dispR, w, "dispR");
    expect_maps_equal(out.confR, expected.confR, w, "confR");
}

// Share of interior pixels whose disparity is within one pixel of the truth,
// among those the matcher did not refuse (0), and the share refused.
void expect_known_shifts(const std::vector<float>& disp, const std::vector<int>& truth, int w, int h, int margin) {
    // Four rows at top and bottom and margin columns at each side are skipped. Example 100 x 30,
    // margin 20: rows 4..25 and columns 20..79 give count 1320, so more than 990 must be non-zero
    // and more than nine tenths of those within one of the truth.
    int good = 0, valid = 0, count = 0;
    for (int y = 4; y < h - 4; ++y) {
        for (int x = margin; x < w - margin; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            ++count;
            // 0 is the refused value, so such pixels count as neither valid nor good.
            if (disp[i] == 0.0f) continue;
            ++valid;
            good += std::fabs(disp[i] - static_cast<float>(truth[i])) <= 1.0f;
        }
    }
    EXPECT_GT(valid, count * 3 / 4);
    EXPECT_GT(good, valid * 9 / 10);
}

TEST(SgmCuda, MatchesReferenceAndKnownShifts) {
    // Two 8-bit cases at D 64 and 128 and one 16-bit case with samples up to 4095; the 16-bit case
    // checks known shifts on the left map only.
    const struct {
        int w, h, D, bits;
    } cases[] = {{100, 30, 64, 8}, {150, 22, 128, 8}, {96, 24, 64, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", D " << c.D << ", " << c.bits << " bits");
        SGM_CUDA matcher(c.w, c.h, c.D, c.bits);
        matcher.init();
        // Foreground over the middle third of the width, six rows in from top and bottom.
        const test::Rect fg{c.w / 3, 6, 2 * c.w / 3, c.h - 6};
        if (c.bits == 8) {
            const auto p = test::textured_pair<uint8_t>(c.w, c.h, 5, 14, fg, 41, 255);
            const Outputs out = match(matcher, p);
            expect_matches_reference(out, ref::sgm_match(p.left, p.right, c.w, c.h, c.D), c.w);
            expect_known_shifts(out.dispL, p.truthL, c.w, c.h, 14 + 6);
            expect_known_shifts(out.dispR, p.truthR, c.w, c.h, 14 + 6);
        } else {
            const auto p = test::textured_pair<uint16_t>(c.w, c.h, 5, 14, fg, 42, 4095);
            const Outputs out = match(matcher, p);
            expect_matches_reference(out, ref::sgm_match(p.left, p.right, c.w, c.h, c.D), c.w);
            expect_known_shifts(out.dispL, p.truthL, c.w, c.h, 14 + 6);
        }
    }
}

TEST(SgmCuda, IdenticalImagesGiveZeroEverywhere) {
    const int w = 64, h = 16;
    SGM_CUDA matcher(w, h, 64, 8);
    matcher.init();
    const auto p = test::textured_pair<uint8_t>(w, h, 4, 9, test::Rect{20, 4, 40, 12}, 43, 255);
    // The left image is both inputs, so 0 is expected in both maps; confidence is not requested.
    const Outputs out = match(matcher, p.left, p.left, w, h, false, w, h);
    expect_maps_equal(out.dispL, std::vector<float>(out.dispL.size(), 0.0f), w, "dispL");
    expect_maps_equal(out.dispR, std::vector<float>(out.dispR.size(), 0.0f), w, "dispR");
}

TEST(SgmCuda, OddConstructionSizeIsRaisedToEven) {
    testing::internal::CaptureStderr();
    SGM_CUDA matcher(99, 29, 64, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "width and height must be even, +1\n");
    // (16 + 3 * 64) * 100 * 30 = 624000 bytes, taken from the raised size, not the requested 99 x
    // 29.
    EXPECT_EQ(matcher.get_total_memory_size(), static_cast<size_t>(16 + 3 * 64) * 100 * 30);
    matcher.init();
    const auto p = test::textured_pair<uint8_t>(100, 30, 4, 11, test::Rect{30, 8, 70, 22}, 44, 255);
    const Outputs out = match(matcher, p);
    expect_matches_reference(out, ref::sgm_match(p.left, p.right, 100, 30, 64), 100);
    // 0 for either size means the constructor's (raised) size.
    const Outputs zero = match(matcher, p.left, p.right, 100, 30, true, 0, 0);
    expect_maps_equal(zero.dispL, out.dispL, 100, "dispL at size 0");
}

TEST(SgmCuda, MemorySizeIs16Plus3DBytesPerPixel) {
    // 16 + 3 * 128 = 400 and 16 + 3 * 64 = 208 bytes per pixel; sample depth does not change the
    // size.
    EXPECT_EQ(SGM_CUDA(640, 360, 128, 8).get_total_memory_size(), 400u * 640u * 360u);
    EXPECT_EQ(SGM_CUDA(640, 360, 64, 16).get_total_memory_size(), 208u * 640u * 360u);
}

TEST(SgmCuda, UnsupportedSettingsOnlyPrint) {
    const struct {
        int D, bits;
        const char* message;
        bool written;  // stages that do not depend on the setting still run
    } cases[] = {
        {96, 8, "disparity size must be 64 or 128\n", false},
        {64, 12, "input depth bits must be 8 or 16\n", true},
    };
    // An unsupported disparity size leaves both maps at kMarker, while 12 bits still lets the
    // later stages write 0 everywhere.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        SGM_CUDA matcher(32, 16, c.D, c.bits);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        matcher.init();
        const auto p = test::textured_pair<uint8_t>(32, 16, 2, 5, test::Rect{8, 4, 24, 12}, 48, 255);
        const Outputs out = match(matcher, p);
        // Without census words nothing matches: every disparity is 0.
        const float expected = c.written ? 0.0f : kMarker;
        expect_maps_equal(out.dispL, std::vector<float>(out.dispL.size(), expected), 32, "dispL");
        expect_maps_equal(out.dispR, std::vector<float>(out.dispR.size(), expected), 32, "dispR");
    }
}

TEST(SgmCuda, RefusedSizesPrintAndWriteNothing) {
    const struct {
        int w, h;
        const char* message;
    } cases[] = {
        {34, 16, "size is out of max size\n"},
        {32, 18, "size is out of max size\n"},
        {32, -2, "size is out of max size\n"},
        {31, 16, "width and height must be even\n"},
        {32, 15, "width and height must be even\n"},
    };
    // Built for 32 x 16 while the images and buffers are 34 x 18, so the oversize call sizes stay
    // within the buffers passed.
    SGM_CUDA matcher(32, 16, 64, 8);
    matcher.init();
    const std::vector<uint8_t> img(34 * 18, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        const Outputs out = match(matcher, img, img, 34, 18, true, c.w, c.h);
        // Each refused size prints one line and leaves both maps at kMarker; -2 is reported as out
        // of size, not as odd.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        expect_maps_equal(out.dispL, std::vector<float>(out.dispL.size(), kMarker), 34, "dispL untouched");
        expect_maps_equal(out.dispR, std::vector<float>(out.dispR.size(), kMarker), 34, "dispR untouched");
    }
}

TEST(SgmCuda, ConfidenceOnlyWhenAskedAndShortFormEqualsLongForm) {
    const int w = 64, h = 16;
    SGM_CUDA matcher(w, h, 64, 8);
    matcher.init();
    const auto p = test::textured_pair<uint8_t>(w, h, 4, 9, test::Rect{20, 4, 40, 12}, 45, 255);
    const Outputs with = match(matcher, p, true);
    // Null confidence pointers must leave the disparities unchanged and the confidence buffers at
    // kMarker.
    const Outputs without = match(matcher, p, false);
    expect_maps_equal(without.dispL, with.dispL, w, "dispL");
    expect_maps_equal(without.dispR, with.dispR, w, "dispR");
    expect_maps_equal(without.conf, std::vector<float>(without.conf.size(), kMarker), w, "conf left alone");
    expect_maps_equal(without.confR, std::vector<float>(without.confR.size(), kMarker), w, "confR left alone");

    DeviceBuffer<uint8_t> dl(p.left), dr(p.right);
    DeviceBuffer<float> dispL(w * h), dispR(w * h);
    // The form without confidence pointers must give the same maps as the long form.
    matcher.execute(dl.get(), dr.get(), dispL.get(), dispR.get(), w, h);
    expect_maps_equal(dispL.download(), with.dispL, w, "short form dispL");
    expect_maps_equal(dispR.download(), with.dispR, w, "short form dispR");
}

TEST(SgmCuda, EveryCallStartsFromCleanBuffers) {
    // A larger pair first leaves census words and summed costs everywhere;
    // a smaller pair must still see zero census borders and a zero sum.
    const int w = 64, h = 16;
    SGM_CUDA matcher(w, h, 64, 8);
    matcher.init();
    const auto big = test::textured_pair<uint8_t>(w, h, 7, 12, test::Rect{20, 4, 40, 12}, 46, 255);
    const auto small = test::textured_pair<uint8_t>(38, 10, 3, 8, test::Rect{12, 2, 30, 8}, 47, 255);
    // small runs first, then big, then small again at call size 38 x 10; what big leaves outside
    // that area must not reach the second result.
    const Outputs first = match(matcher, small);
    match(matcher, big);
    const Outputs again = match(matcher, small);
    expect_maps_equal(again.dispL, first.dispL, 38, "dispL");
    expect_maps_equal(again.confR, first.confR, 38, "confR");
    // Checked against the host reference too, not only against the first run.
    expect_matches_reference(again, ref::sgm_match(small.left, small.right, 38, 10, 64), 38);
}

TEST(SgmCuda, LifecycleFreesNothingTwiceAndRefusesUnallocatedBuffers) {
    { SGM_CUDA neverInitialised(32, 16, 64, 8); }
    // Destruction without init, a second uninit and deletion through the interface pointer all run
    // here; the test only finishes if none aborts.
    std::unique_ptr<DepthCoreCUDAInterface> matcher = std::make_unique<SGM_CUDA>(32, 16, 64, 8);
    matcher->init();
    matcher->uninit();
    matcher->uninit();
    const std::vector<uint8_t> img(32 * 16, 9);
    testing::internal::CaptureStderr();
    // After uninit execute is refused with one line and writes nothing.
    const Outputs out = match(*matcher, img, img, 32, 16, true, 32, 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "matcher buffers are not allocated\n");
    expect_maps_equal(out.dispL, std::vector<float>(out.dispL.size(), kMarker), 32, "dispL untouched");
}

}  // namespace
}  // namespace depth
}  // namespace kav
