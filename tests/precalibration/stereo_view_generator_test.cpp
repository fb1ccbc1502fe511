// The CPU stereo view generator's lifecycle and the views of a grey camera:
// refused frames keep the previous one, the empty Mat where nothing can be
// served, black views before the first frame, init again and uninit.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kav/stereo_view_generator.h"

namespace {

using kav::Mat;
using kav::MAT_TYPE_CPU;
using kav::tovi::SIDE;
using kav::tovi::StereoViewGenerator;
using kav::tovi::VIEW_TYPE;
using Bytes = std::vector<unsigned char>;

// Unlike its GPU twin, this does not check the Mat's type. The byte count is taken in size_t.
Bytes bytesOf(const Mat<unsigned char>& m) {
    return Bytes(m.data, m.data + static_cast<size_t>(m.width) * m.height * m.channels);
}

// Only a Mat with no data, all three sizes 0 and MAT_TYPE_EMPTY counts as empty. A zero-sized Mat
// of another type does not.
bool isEmpty(const Mat<unsigned char>& m) {
    return m.data == nullptr && m.width == 0 && m.height == 0 && m.channels == 0 && m.type == kav::MAT_TYPE_EMPTY;
}

// A frame whose left half counts up from start and right half down.
Bytes countingFrame(int w, int h, int ch, int start) {
    // Example with w=4, h=2, ch=1, start=10: row 0 is 10,11,12,13 | 255,254,253,252 and row 1 is
    // 14..17 | 251..248. Values past 255 wrap in the cast.
    Bytes f(2 * static_cast<size_t>(w) * h * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w * ch; ++x)
            f[static_cast<size_t>(y) * 2 * w * ch + x] =
                static_cast<unsigned char>(x < w * ch ? start + y * w * ch + x : 255 - (y * w * ch + x - w * ch));
    return f;
}

// Checks sides 0 to 2 and views 0 to 6, plus the out-of-range 3, 7 and -1.
void expectAllEmpty(StereoViewGenerator& g) {
    for (int side : {0, 1, 2, 3, -1}) EXPECT_TRUE(isEmpty(g.retrieveImage(static_cast<SIDE>(side)))) << side;
    for (int view : {0, 1, 2, 3, 4, 5, 6, 7, -1})
        EXPECT_TRUE(isEmpty(g.retrieveView(static_cast<VIEW_TYPE>(view)))) << view;
}

TEST(CpuViewGenerator, EmptyBeforeInitAfterUninitAndForUnknownSidesAndViews) {
    StereoViewGenerator g(8, 4, 3);
    expectAllEmpty(g);
    Bytes frame = countingFrame(8, 4, 3, 0);
    // Before init, execute refuses a frame that would otherwise be well formed.
    EXPECT_FALSE(g.execute(Mat<unsigned char>{frame.data(), 16, 4, 3, MAT_TYPE_CPU}, false, false));
    // Null maps are accepted; the generator then does not rectify.
    ASSERT_TRUE(g.init(nullptr, nullptr, nullptr, nullptr));
    // Even after a successful init, out-of-range sides and views return the empty Mat.
    EXPECT_TRUE(isEmpty(g.retrieveImage(static_cast<SIDE>(3))));
    EXPECT_TRUE(isEmpty(g.retrieveView(static_cast<VIEW_TYPE>(7))));
    EXPECT_TRUE(isEmpty(g.retrieveView(static_cast<VIEW_TYPE>(-1))));
    // uninit brings the generator back to its state before init.
    g.uninit();
    expectAllEmpty(g);
}

TEST(CpuViewGenerator, UnusableSizesRefuseInit) {
    // The last: a 512 MiB side-by-side frame (refused before anything is allocated).
    for (auto s : {std::vector<int>{8, 4, 2}, {8, 4, 5}, {8, 4, 0}, {0, 4, 3}, {8, -1, 1}, {16384, 16384, 1}}) {
        StereoViewGenerator g(s[0], s[1], s[2]);
        EXPECT_FALSE(g.init(nullptr, nullptr, nullptr, nullptr)) << s[0] << "x" << s[1] << "x" << s[2];
        // A refused init leaves every side and view empty.
        expectAllEmpty(g);
    }
}

TEST(CpuViewGenerator, ViewsBeforeTheFirstFrameAreBlack) {
    StereoViewGenerator g(6, 5, 4);
    ASSERT_TRUE(g.init(nullptr, nullptr, nullptr, nullptr));
    // Sides 0 to 2 are all zeros.
    for (int side = 0; side < 3; ++side) {
        const Bytes b = bytesOf(g.retrieveImage(static_cast<SIDE>(side)));
        EXPECT_EQ(b, Bytes(b.size(), 0)) << side;
    }
    // Grey images and the anaglyph's colours are 0 (alpha 255 where the view sets it).
    for (int view : {5, 6}) {
        // The whole buffer is compared, so any fourth channel must be 0 as well.
        const Bytes b = bytesOf(g.retrieveView(static_cast<VIEW_TYPE>(view)));
        EXPECT_EQ(b, Bytes(b.size(), 0)) << view;
    }
    const Bytes left = bytesOf(g.retrieveView(kav::tovi::VIEW_TYPE_LEFT));
    EXPECT_EQ(left, Bytes(left.size(), 0));  // a BGRA camera's alpha is its own
}

TEST(CpuViewGenerator, RefusedFramesKeepThePreviousOne) {
    const int w = 8, h = 4, ch = 3;
    StereoViewGenerator g(w, h, ch);
    ASSERT_TRUE(g.init(nullptr, nullptr, nullptr, nullptr));
    // With neither rectification nor flip, SIDE_BOTH equals the input frame byte for byte.
    Bytes frame = countingFrame(w, h, ch, 0);
    ASSERT_TRUE(g.execute(Mat<unsigned char>{frame.data(), 2 * w, h, ch, MAT_TYPE_CPU}, false, false));
    const Bytes before = bytesOf(g.retrieveImage(kav::tovi::SIDE_BOTH));
    EXPECT_EQ(before, frame);
    Bytes other = countingFrame(w, h, ch, 9);
    // Each refused Mat differs from the accepted one in a single field.
    const Mat<unsigned char> refused[] = {
        {other.data(), w, h, ch, MAT_TYPE_CPU},           // one eye's width
        {other.data(), 2 * w, h - 1, ch, MAT_TYPE_CPU},   // short
        {other.data(), 2 * w, h, 4, MAT_TYPE_CPU},        // other channels
        {nullptr, 2 * w, h, ch, MAT_TYPE_CPU},            // no data
        {other.data(), 2 * w, h, ch, kav::MAT_TYPE_GPU},  // device memory
        {other.data(), 2 * w, h, ch, kav::MAT_TYPE_EMPTY},
    };
    // After each refusal SIDE_BOTH still holds the first frame: it is neither cleared nor partly
    // overwritten.
    for (const auto& m : refused) {
        EXPECT_FALSE(g.execute(m, false, false));
        EXPECT_EQ(bytesOf(g.retrieveImage(kav::tovi::SIDE_BOTH)), before);
    }
}

TEST(CpuViewGenerator, SplitsFlipsAndInitsAgain) {
    // Odd sizes, so the split and the 180-degree turn have a middle pixel.
    const int w = 5, h = 3, ch = 3;
    StereoViewGenerator g(w, h, ch);
    ASSERT_TRUE(g.init(nullptr, nullptr, nullptr, nullptr));
    Bytes frame = countingFrame(w, h, ch, 0);
    const Mat<unsigned char> m{frame.data(), 2 * w, h, ch, MAT_TYPE_CPU};
    // Rectification asked for without maps: the halves as they are.
    ASSERT_TRUE(g.execute(m, true, false));
    const Bytes left = bytesOf(g.retrieveImage(kav::tovi::SIDE_LEFT));
    const Bytes right = bytesOf(g.retrieveImage(kav::tovi::SIDE_RIGHT));
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * ch; ++i) {
            // Row y of the left eye is the first w*ch bytes of frame row y, and the right eye
            // takes the following w*ch bytes.
            EXPECT_EQ(left[y * w * ch + i], frame[y * 2 * w * ch + i]);
            EXPECT_EQ(right[y * w * ch + i], frame[y * 2 * w * ch + w * ch + i]);
        }
    // Turned: the left eye is the right half turned by 180 degrees.
    ASSERT_TRUE(g.execute(m, false, true));
    const Bytes turned = bytesOf(g.retrieveImage(kav::tovi::SIDE_LEFT));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                EXPECT_EQ(turned[(y * w + x) * ch + c], right[((h - 1 - y) * w + (w - 1 - x)) * ch + c]);

    // init again: the frame is gone (black), frames work as before.
    std::vector<float> mx(w * h), my(w * h);
    // Identity maps: entry i is (i % w, i / w), so i=7 gives (2,1). The same pair of maps is used
    // for both eyes.
    for (int i = 0; i < w * h; ++i) {
        mx[i] = static_cast<float>(i % w);
        my[i] = static_cast<float>(i / w);
    }
    ASSERT_TRUE(g.init(mx.data(), my.data(), mx.data(), my.data()));
    const Bytes cleared = bytesOf(g.retrieveImage(kav::tovi::SIDE_BOTH));
    EXPECT_EQ(cleared, Bytes(cleared.size(), 0));
    // With identity maps, sampling at whole pixels gives back the input exactly.
    ASSERT_TRUE(g.execute(m, true, false));  // identity maps
    EXPECT_EQ(bytesOf(g.retrieveImage(kav::tovi::SIDE_BOTH)), frame);
    g.uninit();
    // After uninit, execute is refused and every side and view is empty again.
    EXPECT_FALSE(g.execute(m, false, false));
    expectAllEmpty(g);
}

TEST(CpuViewGenerator, GreyCameraViews) {
    const int w = 4, h = 2;
    StereoViewGenerator g(w, h, 1);
    ASSERT_TRUE(g.init(nullptr, nullptr, nullptr, nullptr));
    // With start 10, the left eye is 10..17 and the right eye is 255..248.
    Bytes frame = countingFrame(w, h, 1, 10);
    ASSERT_TRUE(g.execute(Mat<unsigned char>{frame.data(), 2 * w, h, 1, MAT_TYPE_CPU}, false, false));
    const Bytes left = bytesOf(g.retrieveImage(kav::tovi::SIDE_LEFT));
    const Bytes right = bytesOf(g.retrieveImage(kav::tovi::SIDE_RIGHT));
    const Mat<unsigned char> view0 = g.retrieveView(kav::tovi::VIEW_TYPE_LEFT);
    // A grey camera's left view still has 4 channels.
    ASSERT_EQ(view0.channels, 4);
    const Bytes rgba = bytesOf(view0);
    const Bytes anaglyph = bytesOf(g.retrieveView(kav::tovi::VIEW_TYPE_ANAGLYPH));
    // Each left-view pixel is its grey value three times plus alpha 255. Each anaglyph pixel is
    // left, 0, right and alpha 255.
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(Bytes(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4), (Bytes{left[i], left[i], left[i], 255}));
        EXPECT_EQ(Bytes(anaglyph.begin() + 4 * i, anaglyph.begin() + 4 * i + 4), (Bytes{left[i], 0, right[i], 255}));
    }
    // The grey views are the side images themselves.
    EXPECT_EQ(bytesOf(g.retrieveView(kav::tovi::VIEW_TYPE_LEFT_GRAY)), left);
    EXPECT_EQ(bytesOf(g.retrieveView(kav::tovi::VIEW_TYPE_RIGHT_GRAY)), right);
}

}  // namespace
