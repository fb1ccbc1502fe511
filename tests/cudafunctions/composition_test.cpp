// Display composition members of kav::CudaFunctions against host
// references: anaglyphs, alpha composition, overlay, chroma keys, alpha
// from disparity, the four-view interleave, lines, edges and holes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "kav/cuda_functions.h"
#include "npp_reference/alpha_composition.h"
#include "npp_reference/geometry.h"

namespace {

using kav::CudaFunctions;
using testing_gpu::DeviceBuffer;

// Adds no members, so setup and teardown come from testing_gpu::EmulatedGpu.
class Composition : public testing_gpu::EmulatedGpu {};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes the low byte of each mt19937 output, so a seed always gives the same bytes.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (unsigned char& b : v) b = static_cast<unsigned char>(rng() & 0xFF);
    return v;
}

using Anaglyph = void (*)(const unsigned char*, const unsigned char*, unsigned char*, int, int);
// The layout names are kept as strings so the test can find each colour letter's byte position and
// take bytes per pixel from the string length.
struct AnaglyphCase {
    const char* in;
    const char* out;
    Anaglyph fn;
};
// Stringises both layouts and pastes them into the member name: ANA(bgr, rgba) becomes {"bgr",
// "rgba", CudaFunctions::createAnaglyph_bgr_rgba_8u}.
#define ANA(I, O) AnaglyphCase{#I, #O, CudaFunctions::createAnaglyph_##I##_##O##_8u}
#define ANAS(I) ANA(I, rgb), ANA(I, bgr), ANA(I, rgba), ANA(I, bgra)
// Four inputs times four outputs gives 16 cases, one for every layout pair.
const AnaglyphCase kAnaglyphs[] = {ANAS(rgb), ANAS(bgr), ANAS(rgba), ANAS(bgra)};
#undef ANAS
#undef ANA

// Each output colour byte takes the input byte of the same colour letter:
// byte 0 from the left eye, bytes 1 and 2 from the right eye, alpha 255.
// For RGB and RGBA outputs that is red from the left eye (red-cyan).
TEST_F(Composition, EveryAnaglyphTakesByteZeroFromTheLeftEyeAndTheRestFromTheRight) {
    const int w = 5, h = 3;
    for (const AnaglyphCase& c : kAnaglyphs) {
        const std::string in = c.in, out = c.out;
        // Every case uses seeds 1 and 2, so the two eyes always differ.
        const std::vector<unsigned char> left = randomBytes(w * h * in.size(), 1), right = randomBytes(w * h * in.size(), 2);
        DeviceBuffer<unsigned char> dl(left), dr(right), dst(w * h * out.size());
        c.fn(dl, dr, dst, w, h);
        const std::vector<unsigned char> got = dst.download();
        for (int i = 0; i < w * h; ++i)
            for (size_t k = 0; k < out.size(); ++k) {
                const std::vector<unsigned char>& eye = k == 0 ? left : right;
                // For input bgr and output rgba, k = 0 is 'r', in.find('r') is 2, so byte 2 of the
                // left pixel is used; an output 'a' is always 255.
                const unsigned char want = out[k] == 'a' ? 255 : eye[i * in.size() + in.find(out[k])];
                ASSERT_EQ(got[i * out.size() + k], want) << in << " -> " << out << " pixel " << i << " byte " << k;
            }
    }
    // Worked examples.
    DeviceBuffer<unsigned char> l(std::vector<unsigned char>{10, 20, 30}), r(std::vector<unsigned char>{40, 50, 60});
    DeviceBuffer<unsigned char> d(4);
    // The left pixel's red byte 30 goes to byte 0, and the right pixel's green 50 and blue 40
    // follow.
    CudaFunctions::createAnaglyph_bgr_rgba_8u(l, r, d, 1, 1);
    EXPECT_EQ(d.download(), (std::vector<unsigned char>{30, 50, 40, 255}));
    DeviceBuffer<unsigned char> l2(std::vector<unsigned char>{30, 20, 10}), r2(std::vector<unsigned char>{60, 50, 40});
    DeviceBuffer<unsigned char> d3(3);
    // Same layout both ways: red from the left (30), and green and blue from the right (50, 40).
    CudaFunctions::createAnaglyph_rgb_rgb_8u(l2, r2, d3, 1, 1);
    EXPECT_EQ(d3.download(), (std::vector<unsigned char>{30, 50, 40}));
}

// The left grey value goes into byte 0, 0 into byte 1 and the right value into byte 2, with 255
// alpha in the 4-channel form.
TEST_F(Composition, GreyAnaglyphIsRedBlue) {
    DeviceBuffer<unsigned char> l(std::vector<unsigned char>{100, 1}), r(std::vector<unsigned char>{200, 2});
    DeviceBuffer<unsigned char> d4(8), d3(6);
    CudaFunctions::createAnaglyph_gray_rgba_8u(l, r, d4, 2, 1);
    EXPECT_EQ(d4.download(), (std::vector<unsigned char>{100, 0, 200, 255, 1, 0, 2, 255}));
    CudaFunctions::createAnaglyph_gray_rgb_8u(l, r, d3, 2, 1);
    EXPECT_EQ(d3.download(), (std::vector<unsigned char>{100, 0, 200, 1, 0, 2}));
}

TEST_F(Composition, AlphaCompositionIsSourceOneOverSourceTwo) {
    const int w = 6, h = 4;
    for (int channels : {1, 3, 4}) {
        const std::vector<unsigned char> a = randomBytes(w * h * channels, 3), b = randomBytes(w * h * channels, 4);
        DeviceBuffer<unsigned char> da(a), db(b), out(w * h * channels);
        // Both branches of the conditional have the same function-pointer type, so one call checks
        // all three channel counts.
        auto fn = channels == 1 ? CudaFunctions::alphaCompC_8uc1
                                : (channels == 3 ? CudaFunctions::alphaCompC_8uc3 : CudaFunctions::alphaCompC_8uc4);
        ASSERT_EQ(fn(da, db, out, w, h, 160, 200), NPP_NO_ERROR);
        const std::vector<unsigned char> got = out.download();
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], npp_reference::alphaComp(a[i], b[i], 160, 200, npp_reference::AlphaOp::Over)) << i;
    }
    DeviceBuffer<unsigned char> a(4), out(4);
    // A zero width is reported as NPP_SIZE_ERROR.
    EXPECT_EQ(CudaFunctions::alphaCompC_8uc4(a, a, out, 0, 1, 1, 1), NPP_SIZE_ERROR);
}

TEST_F(Composition, ColourOverlayTintsOneChannelByTheMask) {
    DeviceBuffer<unsigned char> src(std::vector<unsigned char>{10, 20, 30, 1, 2, 250, 5, 6, 7});
    DeviceBuffer<unsigned char> mask(std::vector<unsigned char>{100, 100, 0});
    DeviceBuffer<unsigned char> dst(9);
    // On channel 2 with factor 0.5, the pixel adds 0.5 x mask: 30 + 50 = 80, and 250 + 50
    // saturates to 255; a zero mask leaves its pixel unchanged.
    CudaFunctions::color_overlay_8uc3_8uc3(src, mask, dst, 3, 1, 2, 0.5f, false);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{10, 20, 80, 1, 2, 255, 5, 6, 7}));
    // With the flag set the expected values match adding 255 - 0.5 x mask to channel 0: 10 + 205 =
    // 215, and 5 + 255 saturates.
    CudaFunctions::color_overlay_8uc3_8uc3(src, mask, dst, 3, 1, 0, 0.5f, true);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{215, 20, 30, 206, 2, 250, 255, 6, 7}));
    DeviceBuffer<unsigned char> src4(std::vector<unsigned char>{10, 20, 30, 40}), dst4(4);
    // Channel 3 with factor -1 gives 40 - 100, which clamps to 0; only the first mask byte is used
    // for this single pixel.
    CudaFunctions::color_overlay_8uc4_8uc4(src4, mask, dst4, 1, 1, 3, -1.0f, false);
    EXPECT_EQ(dst4.download(), (std::vector<unsigned char>{10, 20, 30, 0}));  // clamped at 0
}

TEST_F(Composition, ChromaKeyReplacesPixelsWhoseKeyIsAboveTheThreshold) {
    DeviceBuffer<unsigned char> src(std::vector<unsigned char>{1, 2, 3, 4, 5, 6});
    DeviceBuffer<unsigned char> mask(std::vector<unsigned char>{200, 100});
    DeviceBuffer<unsigned char> dst(6);
    // Key 200 is above 128, so the pixel becomes (9, 8, 7); key 100 is not, so the pixel stays.
    CudaFunctions::chroma_key_8uc3_8uc3(src, mask, dst, 2, 1, 128, 9, 8, 7, false);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{9, 8, 7, 4, 5, 6}));
    CudaFunctions::chroma_key_8uc3_8uc3(src, mask, dst, 2, 1, 128, 9, 8, 7, true);  // keys 55 and 155
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{1, 2, 3, 9, 8, 7}));
    DeviceBuffer<unsigned char> src4(std::vector<unsigned char>{1, 2, 3, 4}), dst4(4);
    CudaFunctions::chroma_key_8uc4_8uc4(src4, mask, dst4, 1, 1, 128, 9, 8, 7, false);
    // The 4-channel replacement gets alpha 255.
    EXPECT_EQ(dst4.download(), (std::vector<unsigned char>{9, 8, 7, 255}));
}

TEST_F(Composition, ChromaKeyAddChoosesBetweenScaledSources) {
    const std::vector<unsigned char> a = {200, 100, 50, 10, 20, 30};  // keys 200 and 10
    const std::vector<unsigned char> b = {7, 8, 9, 100, 110, 120};
    DeviceBuffer<unsigned char> da(a), db(b), dst(6);
    // The key is byte 0 of a. Key 200 takes a x 1.5 (300, 150, 75), and key 10 takes b x 2.5 (250,
    // 275, 300); each keeps its low byte, so 300 becomes 44.
    CudaFunctions::chroma_key_add_8uc3_8uc3_8uc3(da, db, dst, 2, 1, 128, 1.5f, 2.5f);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{44, 150, 75, 250, 275 & 0xFF, 300 & 0xFF}));
    CudaFunctions::chroma_key_add_8uc3_8uc3_8uc3(da, db, da, 2, 1, 128, 1.5f, 0.5f);  // in place
    EXPECT_EQ(da.download(), (std::vector<unsigned char>{200, 100, 50, 50, 55, 60}));
    DeviceBuffer<unsigned char> a4(std::vector<unsigned char>{1, 2, 3, 4}), b4(std::vector<unsigned char>{10, 20, 30, 40}), d4(4);
    // Threshold 0 and key 1 select a x 3, and the fourth byte is scaled like the others.
    CudaFunctions::chroma_key_add_8uc4_8uc4_8uc4(a4, b4, d4, 1, 1, 0, 3.0f, 0.0f);
    EXPECT_EQ(d4.download(), (std::vector<unsigned char>{3, 6, 9, 12}));
}

TEST_F(Composition, AlphaFromDisparity) {
    const std::vector<unsigned char> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    DeviceBuffer<unsigned char> image(rgb), dst(12);
    DeviceBuffer<float> fd(std::vector<float>{0.5f, 0.0f, kNaN});
    // Float disparity 0.5 gives alpha 255, and both 0 and NaN give 0.
    CudaFunctions::image_disparity_alpha_8uc3_8uc4(image, fd, dst, 3, 1);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 0}));
    DeviceBuffer<unsigned char> bd(std::vector<unsigned char>{0, 1, 255});
    // The grey byte is repeated into three channels; byte disparity 0 gives alpha 0, and 1 or 255
    // give 255.
    CudaFunctions::image_disparity_alpha_8uc1_8uc4(image, bd, dst, 3, 1);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{1, 1, 1, 0, 2, 2, 2, 255, 3, 3, 3, 255}));
    // A 4-channel source is read as {1, 2, 3, 4} and {5, 6, 7, 8}; the fourth source byte is
    // replaced by the alpha.
    CudaFunctions::image_disparity_alpha_8uc4_8uc4(image, fd, dst, 2, 1);
    const std::vector<unsigned char> got = dst.download();
    EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + 8), (std::vector<unsigned char>{1, 2, 3, 255, 5, 6, 7, 0}));
    // Each source layout with the other disparity type; only the last call's alpha is checked,
    // with byte disparity 0 giving 0.
    CudaFunctions::image_disparity_alpha_8uc1_8uc4(image, fd, dst, 1, 1);
    CudaFunctions::image_disparity_alpha_8uc3_8uc4(image, bd, dst, 1, 1);
    CudaFunctions::image_disparity_alpha_8uc4_8uc4(image, bd, dst, 1, 1);
    EXPECT_EQ(dst.download()[3], 0);
}

TEST_F(Composition, GlasslessInterleavesFourStrips) {
    // The output is 2w wide and made of four strips of width half: a's left view, b's left view,
    // a's right view and b's right view.
    const int w = 4, h = 2, half = 2;  // a and b: two 2-pixel views side by side
    const std::vector<unsigned char> a = randomBytes(w * h * 3, 5), b = randomBytes(w * h * 3, 6);
    DeviceBuffer<unsigned char> da(a), db(b);
    for (int outChannels : {3, 4}) {
        // Prefilled with 77 so the 4-channel case can show that the fourth byte is never written.
        DeviceBuffer<unsigned char> dst(2 * w * h * outChannels, 77);
        (outChannels == 3 ? CudaFunctions::glassless_3d_8uc3_8uc3_4x : CudaFunctions::glassless_3d_8uc3_8uc4_4x)(
            da, db, dst, w, h);
        const std::vector<unsigned char> got = dst.download();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 2 * w; ++x) {
                // For example, x = 5 is strip 2, column 1, so it comes from a at srcX = 1 + 2 = 3.
                const int strip = x / half, col = x % half;
                const std::vector<unsigned char>& from = (strip % 2 == 0) ? a : b;
                const int srcX = col + (strip >= 2 ? half : 0);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got[(y * 2 * w + x) * outChannels + c], from[(y * w + srcX) * 3 + c]) << x << "," << y;
                if (outChannels == 4) {
                    ASSERT_EQ(got[(y * 2 * w + x) * 4 + 3], 77);
                }
            }
    }
}

TEST_F(Composition, LinesDrawOnePixelPerColumn) {
    const int w = 8, h = 6;
    const std::vector<unsigned char> image = randomBytes(w * h * 3, 7);
    DeviceBuffer<unsigned char> src(image), dst(w * h * 3, 0);
    // dst starts at 0, so equality with image shows every pixel was copied and nothing drawn.
    CudaFunctions::draw_line_8uc3(src, dst, w, h, kav::Size4_<float>{0, 1, 3, 3}, 1, 2, 3);  // vertical: copy only
    EXPECT_EQ(dst.download(), image);

    // Slope 0.5 through (2, 1): row = trunc(0.5 (x - 2) + 1 + 0.5).
    CudaFunctions::draw_line_8uc3(src, dst, w, h, kav::Size4_<float>{2, 1, 2, 1}, 250, 251, 252);
    // Each column gets at most one pixel; rows outside 0..h-1 are skipped, for example x = 7 gives
    // trunc(2.5 + 1 + 0.5) = 4.
    std::vector<unsigned char> want = image;
    for (int x = 0; x < w; ++x) {
        const float r = std::trunc(0.5f * (x - 2.0f) + 1.0f + 0.5f);
        if (r < 0 || r >= h) continue;
        for (int c = 0; c < 3; ++c) want[(int(r) * w + x) * 3 + c] = static_cast<unsigned char>(250 + c);
    }
    EXPECT_EQ(dst.download(), want);

    // In place on a 4-channel image: the fourth byte stays.
    DeviceBuffer<unsigned char> four(w * h * 4, 9);
    // Source and destination are the same buffer, and the line lands on row 2 in every column.
    CudaFunctions::draw_line_8uc4(four, four, w, h, kav::Size4_<float>{1, 0, 0, 2}, 1, 2, 3);
    const std::vector<unsigned char> got = four.download();
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(got[(2 * w + x) * 4], 1);
        EXPECT_EQ(got[(2 * w + x) * 4 + 3], 9);
    }
    // Pixel (0, 1), off the line, keeps its 9.
    EXPECT_EQ(got[(1 * w) * 4], 9);
}

TEST_F(Composition, EdgesPaintWhite) {
    const std::vector<unsigned char> image = {1, 2, 3, 4, 5, 6, 7, 8};
    DeviceBuffer<unsigned char> img(image), edges(std::vector<unsigned char>{255, 254});
    DeviceBuffer<unsigned char> dst(8, 0);
    // Edge byte 255 turns the first three bytes white; 254 is not an edge, so that pixel's first
    // three bytes are copied.
    CudaFunctions::draw_edge_8uc4(img, edges, dst, 2, 1);
    EXPECT_EQ(dst.download(), (std::vector<unsigned char>{255, 255, 255, 0, 5, 6, 7, 0}));
    DeviceBuffer<unsigned char> dst3(6);
    CudaFunctions::draw_edge_8uc3(img, edges, dst3, 2, 1);
    // The same bytes read as 3-channel pixels are {1, 2, 3} and {4, 5, 6}.
    EXPECT_EQ(dst3.download(), (std::vector<unsigned char>{255, 255, 255, 4, 5, 6}));
    DeviceBuffer<unsigned char> dst1(2);
    CudaFunctions::draw_edge_8uc1(img, edges, dst1, 2, 1);
    // In one channel, the edge pixel becomes 255 and the other keeps 2.
    EXPECT_EQ(dst1.download(), (std::vector<unsigned char>{255, 2}));
}

TEST_F(Composition, HolesAreMarkedAndCut) {
    DeviceBuffer<float> f(std::vector<float>{0.0f, -1.0f, 0.5f, kNaN});
    DeviceBuffer<unsigned char> holes(4);
    // With threshold 0, 0 and -1 are holes (255), 0.5 is not, and NaN is not either.
    CudaFunctions::getHoles_32fc1(f, holes, 4, 1, 0.0f);
    EXPECT_EQ(holes.download(), (std::vector<unsigned char>{255, 255, 0, 0}));
    DeviceBuffer<unsigned char> b(std::vector<unsigned char>{10, 11, 12, 13});
    // With threshold 11, 10 and 11 are holes and 12 and 13 are not, giving the same mask as the
    // float call.
    CudaFunctions::getHoles_8uc1(b, holes, 4, 1, 11);
    EXPECT_EQ(holes.download(), (std::vector<unsigned char>{255, 255, 0, 0}));

    DeviceBuffer<float> fo(4);
    // Hole pixels are set to 0; the NaN pixel is not a hole, so it stays NaN.
    CudaFunctions::addHoles_32fc1(f, fo, 4, 1, holes);
    const std::vector<float> gf = fo.download();
    EXPECT_EQ(gf[0], 0.0f);
    EXPECT_EQ(gf[1], 0.0f);
    EXPECT_EQ(gf[2], 0.5f);
    EXPECT_TRUE(std::isnan(gf[3]));
    DeviceBuffer<unsigned char> rgb(std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), o3(12);
    CudaFunctions::addHoles_8uc3(rgb, o3, 4, 1, holes);
    // All three bytes of each hole pixel are zeroed.
    EXPECT_EQ(o3.download(), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 7, 8, 9, 10, 11, 12}));
    DeviceBuffer<unsigned char> o1(4);
    CudaFunctions::addHoles_8uc1(b, o1, 4, 1, holes);
    EXPECT_EQ(o1.download(), (std::vector<unsigned char>{0, 0, 12, 13}));
}

// The linear resize of the shared host reference, then every non-zero byte 255.
std::vector<unsigned char> resizedHolesReference(const std::vector<unsigned char>& mask, int w, int h, int scale) {
    // Any partial blend of a hole into its neighbours becomes a full hole, so holes can only grow
    // under this reference.
    std::vector<unsigned char> out(size_t(w) * scale * h * scale);
    npp_reference::resize(mask.data(), w, h, 1, out.data(), w * scale, h * scale, npp_reference::kInterLinear);
    for (unsigned char& b : out) b = b != 0 ? 255 : 0;
    return out;
}

struct HoleCase {
    const char* name;
    int width, height;
    unsigned int scale;
    std::vector<unsigned char> mask;
};

TEST_F(Composition, ResizedHolesCoverEveryPixelAHoleTouches) {
    const HoleCase cases[] = {
        {"one hole byte, scale 2", 3, 3, 2, {0, 0, 0, 0, 255, 0, 0, 0, 0}},
        {"scale 1 keeps the layout, any non-zero byte a hole", 4, 2, 1, {0, 255, 7, 0, 0, 0, 1, 255}},
        {"no holes", 5, 3, 3, std::vector<unsigned char>(15, 0)},
        {"odd sizes, holes at the edges", 3, 5, 3, {255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255}},
    };
    for (const HoleCase& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        const int ow = c.width * int(c.scale), oh = c.height * int(c.scale);
        // Prefilled with 99, so an unwritten byte fails the 0-or-255 check.
        DeviceBuffer<unsigned char> src(c.mask), dst(size_t(ow) * oh, 99);
        CudaFunctions::resizeHoles(src, dst, c.width, c.height, c.scale);
        const std::vector<unsigned char> got = dst.download();
        EXPECT_EQ(got, resizedHolesReference(c.mask, c.width, c.height, int(c.scale)));
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                const unsigned char b = got[size_t(y) * ow + x];
                EXPECT_TRUE(b == 0 || b == 255) << x << "," << y;
                // The source pixel under this one is a hole: so is this one.
                if (c.mask[size_t(y / c.scale) * c.width + x / c.scale] != 0) {
                    EXPECT_EQ(255, b) << x << "," << y;
                }
            }
        // At scale 1 the layout is unchanged, and every non-zero byte, including 7 and 1, becomes
        // 255.
        if (c.scale == 1) {
            std::vector<unsigned char> expected = c.mask;
            for (unsigned char& b : expected) b = b != 0 ? 255 : 0;
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(Composition, ResizedHolesOfAZeroScaleWriteNothing) {
    DeviceBuffer<unsigned char> src(std::vector<unsigned char>{255, 0, 0, 255}), dst(4, 99);
    // With scale 0 the output would be 0 by 0, and the 99s must survive.
    CudaFunctions::resizeHoles(src, dst, 2, 2, 0);
    EXPECT_EQ(dst.download(), std::vector<unsigned char>(4, 99));
}

}  // namespace
