// StereoViewGenerator_CUDA on synthetic side-by-side frames with known
// maps: eye images, the rebuilt pair and every display view against a host
// model of the processing, for 1-, 3- and 4-channel cameras and host and
// device frames; the buffer total, the lifecycle and refused frames.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>

#include <random>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "kav/stereo_view_generator_cuda.h"
#include "npp_reference/alpha_composition.h"
#include "npp_reference/color_conversion.h"
#include "npp_reference/geometry.h"

namespace {

using kav::Mat;
using kav::tovi::SIDE;
using kav::tovi::StereoViewGenerator_CUDA;
using kav::tovi::VIEW_TYPE;
using testing_gpu::DeviceBuffer;
using Bytes = std::vector<unsigned char>;

// Adds nothing to testing_gpu::EmulatedGpu; the frame tests and the contract tests below share it.
class ViewGenerator : public testing_gpu::EmulatedGpu {};

// Returns n bytes taken from the low eight bits of a seeded Mersenne Twister, the same on every
// run.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (unsigned char& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Copies width * height * channels bytes of a Mat to the host and assumes rows have no padding. A
// failed device copy is recorded as a test failure and yields zeros.
Bytes hostCopy(const Mat<unsigned char>& m) {
    const size_t n = static_cast<size_t>(m.width) * m.height * m.channels;
    if (m.type == kav::MAT_TYPE_CPU) return Bytes(m.data, m.data + n);
    Bytes out(n);
    EXPECT_EQ(cudaMemcpy(out.data(), m.data, n, cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
}

// ---- host model of the generator --------------------------------------------------------

struct Maps {
    // Per-pixel source coordinates, w * h floats each, for the left eye (lx, ly) and the right eye
    // (rx, ry).
    std::vector<float> lx, ly, rx, ry;
};

// Known maps: the left eye is sampled half a pixel to the right and
// slightly squeezed vertically, the right eye shifted so that its first
// columns map off the image (they stay black).
Maps knownMaps(int w, int h) {
    Maps m{std::vector<float>(w * h), std::vector<float>(w * h), std::vector<float>(w * h), std::vector<float>(w * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            m.lx[y * w + x] = x + 0.5f;
            m.ly[y * w + x] = 0.9f * y + 0.3f;
            // At x = 0 the source column is -1.25, to the left of the first column.
            m.rx[y * w + x] = x - 1.25f;
            m.ry[y * w + x] = static_cast<float>(y);
        }
    return m;
}

// Joins two packed w-wide images into one 2w-wide image, each output row being a left row followed
// by a right row. With w = 2 and one channel, rows {1, 2} and {3, 4} give {1, 2, 3, 4}.
Bytes sideBySide(const Bytes& l, const Bytes& r, int w, int h, int ch) {
    Bytes out;
    for (int y = 0; y < h; ++y) {
        out.insert(out.end(), l.begin() + y * w * ch, l.begin() + (y + 1) * w * ch);
        out.insert(out.end(), r.begin() + y * w * ch, r.begin() + (y + 1) * w * ch);
    }
    return out;
}

struct Eyes {
    Bytes left, right;
};

// Models the generator on the host. Each frame row is split into its left and right halves. If
// maps are given, each eye is remapped with mode 2. If flip is set, each eye is then mirrored with
// mode 2 and the two eyes swap.
Eyes hostProcess(const Bytes& frame, int w, int h, int ch, const Maps* maps, bool flip) {
    Eyes e{Bytes(w * h * ch), Bytes(w * h * ch)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * ch; ++x) {
            // A frame row holds 2 * w * ch bytes; the left eye is its first w * ch bytes and the
            // right eye the rest.
            e.left[y * w * ch + x] = frame[y * 2 * w * ch + x];
            e.right[y * w * ch + x] = frame[y * 2 * w * ch + w * ch + x];
        }
    if (maps != nullptr) {
        // Zero-filled targets keep black any pixel that the remap does not write.
        Bytes l(e.left.size(), 0), r(e.right.size(), 0);
        npp_reference::remap(e.left.data(), w, h, ch, maps->lx.data(), maps->ly.data(), l.data(), w, h, 2);
        npp_reference::remap(e.right.data(), w, h, ch, maps->rx.data(), maps->ry.data(), r.data(), w, h, 2);
        e.left = l;
        e.right = r;
    }
    if (flip) {
        Bytes l(e.left.size()), r(e.right.size());
        npp_reference::mirror(e.left.data(), w, h, ch, l.data(), 2);
        npp_reference::mirror(e.right.data(), w, h, ch, r.data(), 2);
        e.left = r;  // the eyes swap
        e.right = l;
    }
    return e;
}

// Expands an eye to four channels. A grey value is repeated three times. Colour pixels have
// channels 0 and 2 swapped and keep their own alpha with four channels, else get 255. BGR {10, 20,
// 30} becomes {30, 20, 10, 255}.
Bytes rgba(const Bytes& eye, int ch) {
    Bytes out;
    for (size_t i = 0; i < eye.size() / ch; ++i) {
        const unsigned char* p = &eye[i * ch];
        if (ch == 1)
            out.insert(out.end(), {p[0], p[0], p[0], 255});
        else
            out.insert(out.end(), {p[2], p[1], p[0], ch == 4 ? p[3] : (unsigned char)255});
    }
    return out;
}

Bytes grey(const Bytes& eye, int ch) {
    if (ch == 1) return eye;
    // Luma weights in blue, green, red order; the fourth weight of 0 ignores alpha.
    const float bgr[4] = {0.114f, 0.587f, 0.299f, 0.0f};
    Bytes out(eye.size() / ch);
    for (size_t i = 0; i < out.size(); ++i) out[i] = npp_reference::colorToGray(&eye[i * ch], bgr, ch);
    return out;
}

// Channel 0 comes from the left eye's channel 2, and channels 1 and 2 from the right eye's
// channels 1 and 0. A grey camera gives {left, 0, right, 255}.
Bytes anaglyph(const Bytes& l, const Bytes& r, int ch) {
    Bytes out;
    for (size_t i = 0; i < l.size() / ch; ++i) {
        if (ch == 1)
            out.insert(out.end(), {l[i], 0, r[i], 255});
        else
            out.insert(out.end(), {l[i * ch + 2], r[i * ch + 1], r[i * ch], 255});
    }
    return out;
}

// Composes the two RGBA views byte by byte, alpha included, with the Over rule, giving the left
// value 127 and the right value 255.
Bytes overlay(const Bytes& l, const Bytes& r) {
    Bytes out(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        out[i] = npp_reference::alphaComp(l[i], r[i], 127, 255, npp_reference::AlphaOp::Over);
    return out;
}

// ---- every camera, frame source, rectification and flip ------------------------------------

struct FrameCase {
    int channels;
    bool deviceFrame;
    bool rectify;
    bool flip;
};
// Lets gtest print a case as, for example, 3ch device rectify flip.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.channels << "ch " << (c.deviceFrame ? "device" : "host") << (c.rectify ? " rectify" : "")
        << (c.flip ? " flip" : "");
}

class ViewGeneratorFrames : public ViewGenerator, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ViewGeneratorFrames, ImagesAndViewsMatchTheHostModel) {
    const FrameCase c = GetParam();
    const int w = 10, h = 6, ch = c.channels;
    const Maps maps = knownMaps(w, h);
    // The maps are uploaded to device memory before init receives them.
    DeviceBuffer<float> lx(maps.lx), ly(maps.ly), rx(maps.rx), ry(maps.ry);
    StereoViewGenerator_CUDA generator(w, h, ch);
    ASSERT_TRUE(generator.init(lx, ly, rx, ry));

    // The seed differs per channel count, so the channel cases do not share one frame.
    const Bytes frame = randomBytes(2 * w * h * ch, 100 + ch);
    DeviceBuffer<unsigned char> deviceFrame(frame);
    Bytes hostFrame = frame;
    const Mat<unsigned char> input = c.deviceFrame
                                         ? Mat<unsigned char>{deviceFrame, 2 * w, h, ch, kav::MAT_TYPE_GPU}
                                         : Mat<unsigned char>{hostFrame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU};
    ASSERT_TRUE(generator.execute(input, c.rectify, c.flip));

    const Eyes e = hostProcess(frame, w, h, ch, c.rectify ? &maps : nullptr, c.flip);
    const Bytes pair = sideBySide(e.left, e.right, w, h, ch);
    // Every retrieval is done once as a host Mat and once as a device Mat, and both must hold the
    // same bytes.
    for (kav::MAT_TYPE type : {kav::MAT_TYPE_CPU, kav::MAT_TYPE_GPU}) {
        SCOPED_TRACE(type == kav::MAT_TYPE_CPU ? "host" : "device");
        const Mat<unsigned char> l = generator.retrieveImage(kav::tovi::SIDE_LEFT, type);
        EXPECT_EQ(l.type, type);
        EXPECT_EQ(l.width, w);
        EXPECT_EQ(l.channels, ch);
        EXPECT_EQ(hostCopy(l), e.left);
        EXPECT_EQ(hostCopy(generator.retrieveImage(kav::tovi::SIDE_RIGHT, type)), e.right);
        const Mat<unsigned char> both = generator.retrieveImage(kav::tovi::SIDE_BOTH, type);
        EXPECT_EQ(both.width, 2 * w);
        EXPECT_EQ(hostCopy(both), pair);

        const Bytes l4 = rgba(e.left, ch), r4 = rgba(e.right, ch);
        // Expected contents by VIEW_TYPE value: 0 left, 1 right, 2 side by side, 3 anaglyph, 4
        // overlay, 5 and 6 the grey left and right. Views 0 to 4 are RGBA and 5 and 6 have one
        // channel; only view 2 is 2w wide.
        const Bytes want[7] = {l4, r4, sideBySide(l4, r4, w, h, 4), anaglyph(e.left, e.right, ch), overlay(l4, r4),
                               grey(e.left, ch), grey(e.right, ch)};
        for (int v = 0; v < 7; ++v) {
            const Mat<unsigned char> m = generator.retrieveView(static_cast<VIEW_TYPE>(v), type);
            EXPECT_EQ(m.type, type) << "view " << v;
            EXPECT_EQ(m.channels, v >= 5 ? 1 : 4) << "view " << v;
            EXPECT_EQ(m.width, v == 2 ? 2 * w : w) << "view " << v;
            EXPECT_EQ(hostCopy(m), want[v]) << "view " << v;
        }
        // Composing the views leaves the stored pair in the camera's order.
        EXPECT_EQ(hostCopy(generator.retrieveImage(kav::tovi::SIDE_BOTH, type)), pair);
    }
}

// Builds all 3 * 2 * 2 * 2 = 24 combinations of channel count, frame memory, rectification and
// flip.
std::vector<FrameCase> allFrameCases() {
    std::vector<FrameCase> cases;
    for (int ch : {1, 3, 4})
        for (bool device : {false, true})
            for (bool rectify : {false, true})
                for (bool flip : {false, true}) cases.push_back({ch, device, rectify, flip});
    return cases;
}

// Builds test names such as 3ch_device_rectify_flip, since gtest names may only hold letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cameras, ViewGeneratorFrames, ::testing::ValuesIn(allFrameCases()), [](const auto& info) {
    const FrameCase& c = info.param;
    return std::to_string(c.channels) + "ch_" + (c.deviceFrame ? "device" : "host") + (c.rectify ? "_rectify" : "") +
           (c.flip ? "_flip" : "");
});

// ---- the rest of the contract ----------------------------------------------------------------

TEST_F(ViewGenerator, DeviceTotalIsSixFramesPerChannelPlus26BytesAPixel) {
    // 640 * 400 = 256000 pixels at 6 * 4 + 26 = 50 bytes each gives 12800000. Three channels give
    // 44 bytes a pixel and one channel gives 32.
    EXPECT_EQ(StereoViewGenerator_CUDA(640, 400, 4).get_total_memory_size(), 12800000);
    EXPECT_EQ(StereoViewGenerator_CUDA(640, 400, 3).get_total_memory_size(), 640LL * 400 * 44);
    EXPECT_EQ(StereoViewGenerator_CUDA(1280, 720, 1).get_total_memory_size(), 1280LL * 720 * 32);
    // Constructing generators only computes the total; allocation waits for init.
    EXPECT_EQ(kav::emu::usedMemory(0), 0u) << "nothing is allocated before init";
    // Two channels is not a supported camera: the total is 0 and init fails.
    StereoViewGenerator_CUDA odd(16, 8, 2);
    EXPECT_EQ(odd.get_total_memory_size(), 0);
    EXPECT_FALSE(odd.init(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ViewGenerator, WithoutMapsRectificationIsSkippedAndTheFlipStillTurns) {
    const int w = 6, h = 4, ch = 3;
    StereoViewGenerator_CUDA generator(w, h, ch);
    // Null maps are accepted, and rectification requested later is skipped.
    ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
    Bytes frame = randomBytes(2 * w * h * ch, 7);
    ASSERT_TRUE(generator.execute({frame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, true, true));
    const Eyes e = hostProcess(frame, w, h, ch, nullptr, true);
    EXPECT_EQ(hostCopy(generator.retrieveImage(kav::tovi::SIDE_LEFT, kav::MAT_TYPE_CPU)), e.left);
    // The left eye is the right half of the frame turned by 180 degrees.
    const Bytes l = hostCopy(generator.retrieveImage(kav::tovi::SIDE_LEFT, kav::MAT_TYPE_CPU));
    // With w = 6, h = 4 and ch = 3, that is byte 3 * 36 + 11 * 3 = 141, the first byte of the last
    // pixel in the frame's last row.
    EXPECT_EQ(l[0], frame[(h - 1) * 2 * w * ch + (2 * w - 1) * ch]);
}

TEST_F(ViewGenerator, PairInputMatchesTheSideBySideFrame) {
    const int w = 8, h = 5, ch = 4;
    const Maps maps = knownMaps(w, h);
    DeviceBuffer<float> lx(maps.lx), ly(maps.ly), rx(maps.rx), ry(maps.ry);
    StereoViewGenerator_CUDA generator(w, h, ch);
    ASSERT_TRUE(generator.init(lx, ly, rx, ry));
    const Bytes frame = randomBytes(2 * w * h * ch, 8);
    const Eyes halves = hostProcess(frame, w, h, ch, nullptr, false);
    Bytes l = halves.left, r = halves.right;
    // Two separate w-wide eye images are passed instead of one frame, with rectification and flip.
    // They must give the same pair as the equivalent side-by-side frame.
    ASSERT_TRUE(generator.execute({l.data(), w, h, ch, kav::MAT_TYPE_CPU}, {r.data(), w, h, ch, kav::MAT_TYPE_CPU},
                                  true, true));
    const Eyes e = hostProcess(frame, w, h, ch, &maps, true);
    EXPECT_EQ(hostCopy(generator.retrieveImage(kav::tovi::SIDE_BOTH, kav::MAT_TYPE_CPU)),
              sideBySide(e.left, e.right, w, h, ch));
}

TEST_F(ViewGenerator, OutOfRangeRequestsAndAnUninitialisedGeneratorGiveTheEmptyMat) {
    const int w = 4, h = 2, ch = 1;
    StereoViewGenerator_CUDA generator(w, h, ch);
    auto isEmpty = [](const Mat<unsigned char>& m) {
        return m.data == nullptr && m.width == 0 && m.height == 0 && m.channels == 0 && m.type == kav::MAT_TYPE_EMPTY;
    };
    Bytes frame = randomBytes(2 * w * h, 9);
    const Mat<unsigned char> input{frame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU};
    // Before init no frame is accepted and every retrieval yields the empty Mat.
    EXPECT_FALSE(generator.execute(input, false, false)) << "before init";
    EXPECT_TRUE(isEmpty(generator.retrieveImage(kav::tovi::SIDE_LEFT, kav::MAT_TYPE_CPU)));
    EXPECT_TRUE(isEmpty(generator.retrieveView(kav::tovi::VIEW_TYPE_LEFT, kav::MAT_TYPE_GPU)));
    ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(generator.execute(input, false, false));
    // VIEW_TYPE 7 and -1 and SIDE 3 lie outside the valid values and give the empty Mat. View 6,
    // the grey right view, is the last valid one.
    EXPECT_TRUE(isEmpty(generator.retrieveView(static_cast<VIEW_TYPE>(7), kav::MAT_TYPE_GPU)));
    EXPECT_TRUE(isEmpty(generator.retrieveView(static_cast<VIEW_TYPE>(-1), kav::MAT_TYPE_CPU)));
    EXPECT_TRUE(isEmpty(generator.retrieveImage(static_cast<SIDE>(3), kav::MAT_TYPE_CPU)));
    EXPECT_FALSE(isEmpty(generator.retrieveView(kav::tovi::VIEW_TYPE_RIGHT_GRAY, kav::MAT_TYPE_CPU)));
    // After uninit the generator behaves as it did before init.
    generator.uninit();
    EXPECT_FALSE(generator.execute(input, false, false)) << "after uninit";
    EXPECT_TRUE(isEmpty(generator.retrieveImage(kav::tovi::SIDE_BOTH, kav::MAT_TYPE_GPU)));
    EXPECT_TRUE(isEmpty(generator.retrieveView(kav::tovi::VIEW_TYPE_OVERLAY, kav::MAT_TYPE_CPU)));
}

// A frame of another size, channel count or memory type is not read at all
// (a smaller one would be over-read); the previous frame stays.
TEST_F(ViewGenerator, FramesNotOfTheGeneratorsSizeAreRefused) {
    const int w = 6, h = 3, ch = 3;
    StereoViewGenerator_CUDA generator(w, h, ch);
    ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
    Bytes frame = randomBytes(2 * w * h * ch, 10);
    ASSERT_TRUE(generator.execute({frame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, false, false));
    Bytes small = randomBytes(2 * (w - 1) * h * ch, 11);
    // Each refused call changes one property: width, height, channel count, memory type, data
    // pointer or, for the pair form, the eye width.
    EXPECT_FALSE(generator.execute({small.data(), 2 * (w - 1), h, ch, kav::MAT_TYPE_CPU}, false, false));
    EXPECT_FALSE(generator.execute({small.data(), 2 * w, h - 1, ch, kav::MAT_TYPE_CPU}, false, false));
    EXPECT_FALSE(generator.execute({frame.data(), 2 * w, h, 4, kav::MAT_TYPE_CPU}, false, false));
    EXPECT_FALSE(generator.execute({frame.data(), 2 * w, h, ch, kav::MAT_TYPE_EMPTY}, false, false));
    EXPECT_FALSE(generator.execute({nullptr, 2 * w, h, ch, kav::MAT_TYPE_CPU}, false, false));
    EXPECT_FALSE(generator.execute({small.data(), w - 1, h, ch, kav::MAT_TYPE_CPU},
                                   {small.data(), w - 1, h, ch, kav::MAT_TYPE_CPU}, false, false));
    // The refused calls left the first frame's pair in place.
    EXPECT_EQ(hostCopy(generator.retrieveImage(kav::tovi::SIDE_BOTH, kav::MAT_TYPE_CPU)), frame);
}

TEST_F(ViewGenerator, AFailedAllocationLeavesNothingAllocatedAndRefusesFrames) {
    const int w = 8, h = 4, ch = 4;
    StereoViewGenerator_CUDA generator(w, h, ch);
    kav::emu::injectFault(kav::emu::Fault::Allocation, 5);  // the fifth device buffer
    // Standard error is captured so the failure message stays out of the test output; the captured
    // text is discarded.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(generator.init(nullptr, nullptr, nullptr, nullptr));
    testing::internal::GetCapturedStderr();
    // cudaGetLastError reads and resets the last CUDA error, so the failure does not carry over
    // into later calls.
    cudaGetLastError();
    // Whatever init allocated before the failure was released again.
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
    Bytes frame = randomBytes(2 * w * h * ch, 12);
    EXPECT_FALSE(generator.execute({frame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, true, true));
    EXPECT_EQ(generator.retrieveView(kav::tovi::VIEW_TYPE_SBS, kav::MAT_TYPE_CPU).type, kav::MAT_TYPE_EMPTY);
    // The next init succeeds and the generator works.
    ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(generator.execute({frame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, false, false));
    // Without rectification or flip, the pair equals the input frame byte for byte.
    EXPECT_EQ(hostCopy(generator.retrieveImage(kav::tovi::SIDE_BOTH, kav::MAT_TYPE_CPU)), frame);
}

TEST_F(ViewGenerator, RepeatedInitAndUninitLeakNothing) {
    const int w = 16, h = 8, ch = 3;
    Bytes frame = randomBytes(2 * w * h * ch, 13);
    {
        StereoViewGenerator_CUDA generator(w, h, ch);
        for (int round = 0; round < 4; ++round) {
            ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
            // After every init the emulated device holds exactly the generator's total. This
            // includes the odd rounds, which call init on a generator that is already initialised,
            // so a repeated init does not stack allocations.
            EXPECT_EQ(static_cast<int64_t>(kav::emu::usedMemory(0)), generator.get_total_memory_size());
            ASSERT_TRUE(generator.execute({frame.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, false, true));
            generator.retrieveView(kav::tovi::VIEW_TYPE_OVERLAY, kav::MAT_TYPE_CPU);
            if (round % 2 == 0) generator.uninit();  // init again without uninit on odd rounds
        }
        // Round 3 is odd, so the generator is still initialised when the loop ends.
        EXPECT_GT(kav::emu::usedMemory(0), 0u);
    }
    EXPECT_EQ(kav::emu::usedMemory(0), 0u) << "the destructor frees what init allocated";
}

// The overlay composes views 0 and 1 on the way: a device view of view 0
// handed out for an earlier frame shows the current frame afterwards.
TEST_F(ViewGenerator, OverlayLeavesViewsZeroAndOneUpToDate) {
    const int w = 5, h = 3, ch = 4;
    StereoViewGenerator_CUDA generator(w, h, ch);
    ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
    Bytes first = randomBytes(2 * w * h * ch, 14), second = randomBytes(2 * w * h * ch, 15);
    ASSERT_TRUE(generator.execute({first.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, false, false));
    // The device views are taken after the first frame but read only after the second.
    const Mat<unsigned char> left = generator.retrieveView(kav::tovi::VIEW_TYPE_LEFT, kav::MAT_TYPE_GPU);
    const Mat<unsigned char> right = generator.retrieveView(kav::tovi::VIEW_TYPE_RIGHT, kav::MAT_TYPE_GPU);
    ASSERT_TRUE(generator.execute({second.data(), 2 * w, h, ch, kav::MAT_TYPE_CPU}, false, false));
    // Only the overlay is requested for the second frame. Composing it refreshes views 0 and 1 as
    // well, and the earlier Mats then show those contents.
    generator.retrieveView(kav::tovi::VIEW_TYPE_OVERLAY, kav::MAT_TYPE_GPU);
    const Eyes e = hostProcess(second, w, h, ch, nullptr, false);
    EXPECT_EQ(hostCopy(left), rgba(e.left, ch));
    EXPECT_EQ(hostCopy(right), rgba(e.right, ch));
}

TEST_F(ViewGenerator, GreyCameraViews) {
    const int w = 3, h = 2;
    StereoViewGenerator_CUDA generator(w, h, 1);
    ASSERT_TRUE(generator.init(nullptr, nullptr, nullptr, nullptr));
    // The rows of the 6 x 2 frame are 10, 20, 30, 110, 120, 130 and 40, 50, 60, 140, 150, 160,
    // with the left eye's three values first.
    Bytes frame = {10, 20, 30, 110, 120, 130, 40, 50, 60, 140, 150, 160};
    ASSERT_TRUE(generator.execute({frame.data(), 2 * w, h, 1, kav::MAT_TYPE_CPU}, false, false));
    const Bytes left = hostCopy(generator.retrieveView(kav::tovi::VIEW_TYPE_LEFT, kav::MAT_TYPE_CPU));
    // The grey value 10 is repeated, with alpha 255.
    EXPECT_EQ(Bytes(left.begin(), left.begin() + 4), (Bytes{10, 10, 10, 255}));
    const Bytes ana = hostCopy(generator.retrieveView(kav::tovi::VIEW_TYPE_ANAGLYPH, kav::MAT_TYPE_CPU));
    // The anaglyph takes the left value 10 as channel 0, 0 as channel 1 and the right value 110 as
    // channel 2.
    EXPECT_EQ(Bytes(ana.begin(), ana.begin() + 4), (Bytes{10, 0, 110, 255}));
}

}  // namespace
