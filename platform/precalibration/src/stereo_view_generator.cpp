// The CPU stereo view generator: the GPU generator's sequence of image
// operations, with the rules of the shared host references, fused per row
// and run over rows in parallel. Every buffer is allocated by init; the
// remap taps of the fixed maps are worked out there too.
#include "kav/stereo_view_generator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kav/mat_pointer_vector.h"
#include "kav/pre_calibration.h"
#include "npp_reference/color_conversion.h"
#include "npp_reference/geometry.h"
#include "remap_rows.h"

namespace kav {
namespace tovi {

namespace {

using Image = Mat<unsigned char>;
using rows::PackedTap;

constexpr int kViews = 7;

// The GPU generator's grey weights (CudaFunctions::bgr2gray_8uc3_8uc1,
// bgra2gray_8uc4_8uc1): the camera's BGR(A) byte order.
using npp_reference::kGrayWeightsBgr;

// The overlay: left with alpha 127 over right with alpha 255.
constexpr unsigned char kOverlayAlphaLeft = 127;
constexpr unsigned char kOverlayAlphaRight = 255;

// Rows handed to a thread at a time: small enough that a busy machine's
// stalled thread does not hold up the frame.
constexpr int kRowChunk = 8;

bool usableChannels(int channels) { return channels == 1 || channels == 3 || channels == 4; }

}  // namespace

struct StereoViewGeneratorVars {
    int32_t width;
    int32_t height;
    int32_t channels;
    MatPointerVector_CPU* buffers;
    const float* leftMapX = nullptr;
    const float* leftMapY = nullptr;
    const float* rightMapX = nullptr;
    const float* rightMapY = nullptr;

    unsigned char* left = nullptr;
    unsigned char* right = nullptr;
    unsigned char* sideBySide = nullptr;
    unsigned char* leftRGBA = nullptr;
    unsigned char* rightRGBA = nullptr;
    unsigned char* sideBySideRGBA = nullptr;
    unsigned char* overlayRGBA = nullptr;
    unsigned char* anaglyphRGBA = nullptr;
    unsigned char* leftGray = nullptr;
    unsigned char* rightGray = nullptr;
    // Remap taps of every rectified pixel, left eye then right eye, on the
    // side-by-side frame (the eyes are read where the frame holds them).
    PackedTap* taps = nullptr;

    bool usable;
    // The CPU runs the 256-bit remap rows.
    const bool avx2 = rows::haveAvx2();
    // Set by a successful init, cleared by uninit: the buffers exist.
    bool ready = false;
    // init was given all four maps: execute can rectify.
    bool haveMaps = false;

    StereoViewGeneratorVars(int w, int h, int ch)
        : width(w), height(h), channels(ch), buffers(new MatPointerVector_CPU()),
          usable(w > 0 && h > 0 && usableChannels(ch) &&
                 2 * static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(ch) <
                     rows::kMaxPackedSource) {
        if (usable) add_pointers();
    }
    ~StereoViewGeneratorVars() { delete buffers; }

    size_t eyePixels() const { return static_cast<size_t>(width) * height; }
    size_t eyeRow() const { return static_cast<size_t>(width) * channels; }

    void add_pointers() {
        const int w = width, h = height, ch = channels;
        auto add = [&](unsigned char** slot, int sw, int c) {
            buffers->add_pointer(reinterpret_cast<void**>(slot), sw, h, c, 1);
        };
        add(&left, w, ch);
        add(&right, w, ch);
        add(&sideBySide, 2 * w, ch);
        add(&leftRGBA, w, 4);
        add(&rightRGBA, w, 4);
        add(&sideBySideRGBA, 2 * w, 4);
        add(&overlayRGBA, w, 4);
        add(&anaglyphRGBA, w, 4);
        add(&leftGray, w, 1);
        add(&rightGray, w, 1);
        buffers->add_pointer(reinterpret_cast<void**>(&taps), 2 * w, h, 1, static_cast<int32_t>(sizeof(PackedTap)));
    }

    // Every image buffer to 0, so views retrieved before the first frame
    // are black.
    void clearImages() {
        const size_t n = eyePixels();
        std::memset(left, 0, n * channels);
        std::memset(right, 0, n * channels);
        std::memset(sideBySide, 0, 2 * n * channels);
        std::memset(leftRGBA, 0, 4 * n);
        std::memset(rightRGBA, 0, 4 * n);
        std::memset(sideBySideRGBA, 0, 8 * n);
        std::memset(overlayRGBA, 0, 4 * n);
        std::memset(anaglyphRGBA, 0, 4 * n);
        std::memset(leftGray, 0, n);
        std::memset(rightGray, 0, n);
    }

    // Taps of both eyes' maps on the side-by-side frame, whose rows are two
    // eye rows long; the right eye's offsets include its half.
    void computeTaps() {
        const int w = width, h = height, ch = channels;
        const size_t frameRow = 2 * eyeRow(), n = eyePixels();
#pragma omp parallel for schedule(dynamic, kRowChunk)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                taps[i] = rows::packTap(npp_reference::remapTap(leftMapX[i], leftMapY[i], w, h, frameRow, ch,
                                                                npp_reference::kInterLinear));
                npp_reference::RemapTap r = npp_reference::remapTap(rightMapX[i], rightMapY[i], w, h, frameRow, ch,
                                                                    npp_reference::kInterLinear);
                if (r.top >= 0) r.top += static_cast<int64_t>(eyeRow());
                taps[n + i] = rows::packTap(r);
            }
    }

    // Row y of one processed eye. Rectified: the source eye's row remapped
    // from the frame, pixels off the eye 0; otherwise the eye's half of frame
    // row y. flip reverses the pixel order (the caller picks the mirrored
    // row and eye).
    void eyeRowOf(const unsigned char* frame, int eye, int y, bool rectify, bool flip, unsigned char* out,
                  unsigned char* scratch) const {
        const size_t rowBytes = eyeRow();
        unsigned char* target = flip ? scratch : out;
        if (rectify) {
            const PackedTap* t = taps + static_cast<size_t>(eye) * eyePixels() + static_cast<size_t>(y) * width;
            const size_t frameRow = 2 * rowBytes;
            const unsigned char* end = frame + frameRow * height;
#if KAV_REMAP_ROWS_AVX2
            if (avx2 && channels == 1)
                rows::remapRowGreyAvx2(frame, frameRow, end, t, width, target);
            else if (channels == 1)
                rows::remapRow<1>(frame, frameRow, end, t, width, target);
            else if (avx2 && channels == 3)
                rows::remapRowAvx2<3>(frame, frameRow, end, t, width, target);
            else if (avx2)
                rows::remapRowAvx2<4>(frame, frameRow, end, t, width, target);
#else
            if (channels == 1)
                rows::remapRow<1>(frame, frameRow, end, t, width, target);
#endif
            else if (channels == 3)
                rows::remapRow<3>(frame, frameRow, end, t, width, target);
            else
                rows::remapRow<4>(frame, frameRow, end, t, width, target);
        } else {
            std::memcpy(target, frame + static_cast<size_t>(y) * 2 * rowBytes + eye * rowBytes, rowBytes);
        }
        if (flip) npp_reference::reversedRow(scratch, width, channels, out);
    }

    // One eye row's grey row: a copy for a grey camera.
    void greyRow(const unsigned char* eye, unsigned char* grey) const {
        if (channels == 1) {
            std::memcpy(grey, eye, width);
            return;
        }
#if KAV_REMAP_ROWS_AVX2
        if (avx2) {
            if (channels == 3)
                rows::grayRowAvx2<3>(eye, width, kGrayWeightsBgr, grey);
            else
                rows::grayRowAvx2<4>(eye, width, kGrayWeightsBgr, grey);
            return;
        }
#endif
        if (channels == 3)
            rows::grayRow<3>(eye, width, kGrayWeightsBgr, grey);
        else
            rows::grayRow<4>(eye, width, kGrayWeightsBgr, grey);
    }

    // The frame into rectified (when asked) and flipped (when asked) eyes,
    // their grey images and the processed pair side by side, row by row.
    void process(const unsigned char* frame, bool rectify, bool flip) {
        const int w = width, h = height;
        const size_t rowBytes = eyeRow();
#pragma omp parallel for schedule(dynamic, kRowChunk)
        for (int y = 0; y < h; ++y) {
            const size_t o = static_cast<size_t>(y) * rowBytes;
            // Row y of the side-by-side RGBA view holds two eye rows; it is
            // the reversal's scratch (every view is composed when retrieved).
            unsigned char* scratchLeft = sideBySideRGBA + static_cast<size_t>(y) * 8 * w;
            unsigned char* scratchRight = scratchLeft + rowBytes;
            if (flip) {
                // A turned camera: each eye turns by 180 degrees and the eye
                // it delivered on the right becomes the left one.
                eyeRowOf(frame, 1, h - 1 - y, rectify, true, left + o, scratchLeft);
                eyeRowOf(frame, 0, h - 1 - y, rectify, true, right + o, scratchRight);
            } else {
                eyeRowOf(frame, 0, y, rectify, false, left + o, scratchLeft);
                eyeRowOf(frame, 1, y, rectify, false, right + o, scratchRight);
            }
            const size_t g = static_cast<size_t>(y) * w;
            greyRow(left + o, leftGray + g);
            greyRow(right + o, rightGray + g);
            unsigned char* pair = sideBySide + 2 * o;
            std::memcpy(pair, left + o, rowBytes);
            std::memcpy(pair + rowBytes, right + o, rowBytes);
        }
    }

    // One eye as RGBA (view 0 or 1): BGR(A) turned to RGB(A), alpha 255 for
    // three channels and the camera's fourth byte for four; grey repeated.
    template <int C>
    static void eyeRowToRgba(const unsigned char* s, int n, unsigned char* d) {
        for (int i = 0; i < n; ++i, s += C, d += 4) {
            uint32_t v;  // little-endian: byte 0 is the lowest
            if (C == 1) {
                v = s[0] * 0x010101u | 0xFF000000u;
            } else if (C == 3) {
                v = s[2] | s[1] << 8 | static_cast<uint32_t>(s[0]) << 16 | 0xFF000000u;
            } else {
                uint32_t bgra;
                std::memcpy(&bgra, s, 4);
                v = (bgra & 0xFF00FF00u) | (bgra >> 16 & 0xFFu) | (bgra & 0xFFu) << 16;
            }
            std::memcpy(d, &v, 4);
        }
    }

    void composeEye(const unsigned char* eye, unsigned char* rgba) const {
        const int ch = channels, w = width;
#pragma omp parallel for schedule(dynamic, kRowChunk)
        for (int y = 0; y < height; ++y) {
            const unsigned char* s = eye + static_cast<size_t>(y) * w * ch;
            unsigned char* d = rgba + static_cast<size_t>(y) * w * 4;
            if (ch == 1)
                eyeRowToRgba<1>(s, w, d);
            else if (ch == 3)
                eyeRowToRgba<3>(s, w, d);
            else
                eyeRowToRgba<4>(s, w, d);
        }
    }

    // The RGBA eyes side by side.
    void composeSideBySide() {
        const size_t row = static_cast<size_t>(width) * 4;
#pragma omp parallel for schedule(dynamic, kRowChunk)
        for (int y = 0; y < height; ++y) {
            unsigned char* d = sideBySideRGBA + static_cast<size_t>(y) * 2 * row;
            std::memcpy(d, leftRGBA + y * row, row);
            std::memcpy(d + row, rightRGBA + y * row, row);
        }
    }

    // Red from the left eye, green and blue from the right, alpha 255.
    void composeAnaglyph() {
        const int ch = channels;
#pragma omp parallel for schedule(dynamic, kRowChunk)
        for (int y = 0; y < height; ++y) {
            const size_t begin = static_cast<size_t>(y) * width, end = begin + width;
            for (size_t i = begin; i < end; ++i) {
                const unsigned char* L = left + i * ch;
                const unsigned char* R = right + i * ch;
                unsigned char* d = anaglyphRGBA + 4 * i;
                if (ch == 1) {
                    d[0] = L[0];
                    d[1] = 0;
                    d[2] = R[0];
                } else {
                    d[0] = L[2];
                    d[1] = R[1];
                    d[2] = R[0];
                }
                d[3] = 255;
            }
        }
    }

    void composeOverlay() {
        PreCalibration::alphaCompC_8uc4(leftRGBA, rightRGBA, overlayRGBA, width, height, kOverlayAlphaLeft,
                                        kOverlayAlphaRight);
    }

    Image composeView(VIEW_TYPE v) {
        const int w = width, h = height;
        switch (v) {
            case VIEW_TYPE_LEFT: composeEye(left, leftRGBA); return Image{leftRGBA, w, h, 4, MAT_TYPE_CPU};
            case VIEW_TYPE_RIGHT: composeEye(right, rightRGBA); return Image{rightRGBA, w, h, 4, MAT_TYPE_CPU};
            case VIEW_TYPE_SBS:
                composeEye(left, leftRGBA);
                composeEye(right, rightRGBA);
                composeSideBySide();
                return Image{sideBySideRGBA, 2 * w, h, 4, MAT_TYPE_CPU};
            case VIEW_TYPE_ANAGLYPH: composeAnaglyph(); return Image{anaglyphRGBA, w, h, 4, MAT_TYPE_CPU};
            case VIEW_TYPE_OVERLAY:
                composeEye(left, leftRGBA);
                composeEye(right, rightRGBA);
                composeOverlay();
                return Image{overlayRGBA, w, h, 4, MAT_TYPE_CPU};
            case VIEW_TYPE_LEFT_GRAY: return Image{leftGray, w, h, 1, MAT_TYPE_CPU};
            case VIEW_TYPE_RIGHT_GRAY: return Image{rightGray, w, h, 1, MAT_TYPE_CPU};
            default: return emptyMat<unsigned char>();
        }
    }
};

StereoViewGenerator::StereoViewGenerator(int width, int height, int channels)
    : vars(new StereoViewGeneratorVars(width, height, channels)) {}

StereoViewGenerator::~StereoViewGenerator() {
    uninit();
    delete vars;
}

bool StereoViewGenerator::init(const float* leftMapX, const float* leftMapY, const float* rightMapX,
                               const float* rightMapY) {
    uninit();
    StereoViewGeneratorVars& v = *vars;
    if (!v.usable) return false;
    if (!v.buffers->allocate_all()) {
        uninit();  // no half-allocated generator
        return false;
    }
    v.leftMapX = leftMapX;
    v.leftMapY = leftMapY;
    v.rightMapX = rightMapX;
    v.rightMapY = rightMapY;
    v.haveMaps = leftMapX != nullptr && leftMapY != nullptr && rightMapX != nullptr && rightMapY != nullptr;
    if (v.haveMaps) v.computeTaps();
    v.clearImages();
    v.ready = true;
    return true;
}

void StereoViewGenerator::uninit() {
    StereoViewGeneratorVars& v = *vars;
    v.ready = false;
    v.haveMaps = false;
    v.leftMapX = v.leftMapY = v.rightMapX = v.rightMapY = nullptr;
    v.buffers->deallocate_all();
}

bool StereoViewGenerator::execute(Mat<unsigned char> sideBySide, bool rectify, bool flip) {
    StereoViewGeneratorVars& v = *vars;
    if (!v.ready || sideBySide.data == nullptr || sideBySide.type != MAT_TYPE_CPU ||
        sideBySide.width != 2 * v.width || sideBySide.height != v.height || sideBySide.channels != v.channels)
        return false;
    v.process(sideBySide.data, rectify && v.haveMaps, flip);
    return true;
}

Mat<unsigned char> StereoViewGenerator::retrieveImage(SIDE side) {
    StereoViewGeneratorVars& v = *vars;
    if (!v.ready) return emptyMat<unsigned char>();
    switch (side) {
        case SIDE_LEFT: return Image{v.left, v.width, v.height, v.channels, MAT_TYPE_CPU};
        case SIDE_RIGHT: return Image{v.right, v.width, v.height, v.channels, MAT_TYPE_CPU};
        case SIDE_BOTH: return Image{v.sideBySide, 2 * v.width, v.height, v.channels, MAT_TYPE_CPU};
        default: return emptyMat<unsigned char>();
    }
}

Mat<unsigned char> StereoViewGenerator::retrieveView(VIEW_TYPE view) {
    StereoViewGeneratorVars& v = *vars;
    if (!v.ready || view < 0 || view >= kViews) return emptyMat<unsigned char>();
    return v.composeView(view);
}

}  // namespace tovi
}  // namespace kav
