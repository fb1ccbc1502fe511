// Host implementations of the geometry rules of our NPP layer (resize,
// remap, affine and perspective warps, mirror) on packed host images: the
// references of the layer's tests, and the rules that CPU twins of these
// operations follow, so that CPU and GPU results compare exactly.
// Images are packed rows of ch values a pixel; whole images are the ROIs.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace npp_reference {

// Interpolation codes (NPP's values).
enum { kInterNearest = 1, kInterLinear = 2 };

// A blended value back to the image type: to nearest for integers.
template <class T>
T fromBlend(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const float r = std::floor(v + 0.5f);
        const float max = static_cast<float>(static_cast<T>(~T(0)));
        return r <= 0.0f ? T(0) : (r >= max ? static_cast<T>(~T(0)) : static_cast<T>(r));
    }
}

// One axis of a sampling position s on an image side of size pixels:
// whether it falls on the image, and the pixels it reads (clamped, so edges
// replicate) with the weight of the second. Nearest reads the pixel under s
// (halves go up); linear blends floor(s) and the next pixel.
struct AxisTap {
    bool inside;
    int i0, i1;
    float w;
};

inline AxisTap axisTap(double s, int size, int interpolation) {
    AxisTap t{s >= -0.5 && s < size - 0.5, 0, 0, 0.0f};
    if (!t.inside) return t;
    auto clampIndex = [size](int i) { return i < 0 ? 0 : (i > size - 1 ? size - 1 : i); };
    if (interpolation == kInterNearest) {
        t.i0 = t.i1 = clampIndex(static_cast<int>(std::floor(s + 0.5)));
    } else {
        const double f = std::floor(s);
        t.i0 = clampIndex(static_cast<int>(f));
        t.i1 = clampIndex(static_cast<int>(f) + 1);
        t.w = static_cast<float>(s - f);
    }
    return t;
}

// The pixel of the w-wide image at the taps (both on the image) into out
// (ch values): a copy for nearest, else the blend along x, then along y.
template <class T>
void sampleTaps(const T* src, int w, int ch, const AxisTap& tx, const AxisTap& ty, int interpolation, T* out) {
    const T* r0 = src + static_cast<size_t>(ty.i0) * w * ch;
    if (interpolation == kInterNearest) {
        for (int c = 0; c < ch; ++c) out[c] = r0[static_cast<size_t>(tx.i0) * ch + c];
        return;
    }
    const T* r1 = src + static_cast<size_t>(ty.i1) * w * ch;
    const size_t a = static_cast<size_t>(tx.i0) * ch, b = static_cast<size_t>(tx.i1) * ch;
    for (int c = 0; c < ch; ++c) {
        const float top = (1.0f - tx.w) * static_cast<float>(r0[a + c]) + tx.w * static_cast<float>(r0[b + c]);
        const float bottom = (1.0f - tx.w) * static_cast<float>(r1[a + c]) + tx.w * static_cast<float>(r1[b + c]);
        out[c] = fromBlend<T>(top * (1.0f - ty.w) + bottom * ty.w);
    }
}

// Samples the w x h image at (sx, sy) into out (ch values); false and out
// untouched when the position is not on a pixel of the image.
template <class T>
bool samplePixel(const T* src, int w, int h, int ch, double sx, double sy, int interpolation, T* out) {
    const AxisTap tx = axisTap(sx, w, interpolation), ty = axisTap(sy, h, interpolation);
    if (!tx.inside || !ty.inside) return false;
    sampleTaps(src, w, ch, tx, ty, interpolation, out);
    return true;
}

// Resize of the whole image into the whole destination, factors dw / sw and
// dh / sh, pixel centres lined up: destination pixel x reads source position
// (x + 0.5) / factor - 0.5, so nearest takes the source pixel under the
// destination pixel's centre. Each centre falls on the source image, so every
// destination pixel is written. The taps of one axis, for srcSize pixels
// resized to dstSize:
inline std::vector<AxisTap> resizeTaps(int srcSize, int dstSize, int interpolation) {
    const double factor = static_cast<double>(dstSize) / srcSize;
    std::vector<AxisTap> taps(static_cast<size_t>(dstSize));
    for (int i = 0; i < dstSize; ++i) taps[i] = axisTap((i + 0.5) / factor - 0.5, srcSize, interpolation);
    return taps;
}

// One destination row (taps tx across, ty of the row) from the sw-wide source.
template <class T>
void resizeRow(const T* src, int sw, int ch, T* dstRow, const std::vector<AxisTap>& tx, const AxisTap& ty,
               int interpolation) {
    if (!ty.inside) return;
    for (size_t x = 0; x < tx.size(); ++x)
        if (tx[x].inside) sampleTaps(src, sw, ch, tx[x], ty, interpolation, dstRow + x * ch);
}

template <class T>
void resize(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, int interpolation) {
    const std::vector<AxisTap> tx = resizeTaps(sw, dw, interpolation), ty = resizeTaps(sh, dh, interpolation);
    for (int y = 0; y < dh; ++y)
        resizeRow(src, sw, ch, dst + static_cast<size_t>(y) * dw * ch, tx, ty[y], interpolation);
}

// Remap: destination pixel i reads source position (mapX[i], mapY[i]).
template <class T>
void remap(const T* src, int sw, int sh, int ch, const float* mapX, const float* mapY, T* dst, int dw, int dh,
           int interpolation) {
    for (size_t i = 0; i < static_cast<size_t>(dw) * dh; ++i)
        samplePixel(src, sw, sh, ch, mapX[i], mapY[i], interpolation, dst + i * ch);
}

// Perspective (or affine, last row 0 0 1) warp with coefficients that map
// source to destination; each destination pixel samples its inverse image.
template <class T>
void warpPerspective(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, const double m[3][3],
                     int interpolation) {
    // Inverse by the adjugate.
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
        }
    const double det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            double sx = (inv[0][0] * x + inv[0][1] * y + inv[0][2]) / det;
            double sy = (inv[1][0] * x + inv[1][1] * y + inv[1][2]) / det;
            const double w = (inv[2][0] * x + inv[2][1] * y + inv[2][2]) / det;
            if (w == 0.0) continue;
            samplePixel(src, sw, sh, ch, sx / w, sy / w, interpolation, dst + (static_cast<size_t>(y) * dw + x) * ch);
        }
}

template <class T>
void warpAffine(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, const double c[2][3],
                int interpolation) {
    const double m[3][3] = {{c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {0.0, 0.0, 1.0}};
    warpPerspective(src, sw, sh, ch, dst, dw, dh, m, interpolation);
}

// axis 0: upside down, 1: left-right, 2: both.
template <class T>
void mirror(const T* src, int w, int h, int ch, T* dst, int axis) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = axis == 0 ? x : w - 1 - x;
            const int sy = axis == 1 ? y : h - 1 - y;
            for (int c = 0; c < ch; ++c)
                dst[(static_cast<size_t>(y) * w + x) * ch + c] = src[(static_cast<size_t>(sy) * w + sx) * ch + c];
        }
}

}  // namespace npp_reference
