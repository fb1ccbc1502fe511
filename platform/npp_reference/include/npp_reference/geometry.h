// Host implementations of the geometry rules of our NPP layer (resize,
// remap, affine and perspective warps, mirror) on packed host images: the
// references of the layer's tests, and the rules that CPU twins of these
// operations follow, so that CPU and GPU results compare exactly.
// Images are packed rows of ch values a pixel; whole images are the ROIs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace npp_reference {

// Interpolation codes (NPP's values).
enum { kInterNearest = 1, kInterLinear = 2 };

// A blended value back to the image type: to nearest for integers,
// floor(v + 0.5f) saturated (truncating a sum of at least 1 is its floor).
template <class T>
T fromBlend(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const float s = v + 0.5f;
        const float max = static_cast<float>(static_cast<T>(~T(0)));
        if (!(s >= 1.0f)) return T(0);
        return s >= max ? static_cast<T>(~T(0)) : static_cast<T>(static_cast<long long>(s));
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

// The reads of one remap position on a sw x sh source whose rows are
// rowStride elements apart (ch a pixel), worked out once: element offsets of
// the top-left pixel (-1 when the position is off the image) and from it to
// the pixel below and to the right (0 where an edge replicates), and the
// blend weights. Maps that stay fixed keep their taps.
struct RemapTap {
    int64_t top;
    int32_t down, right;
    float wx, wy;
};

inline RemapTap remapTap(double sx, double sy, int sw, int sh, size_t rowStride, int ch, int interpolation) {
    const AxisTap tx = axisTap(sx, sw, interpolation), ty = axisTap(sy, sh, interpolation);
    if (!tx.inside || !ty.inside) return RemapTap{-1, 0, 0, 0.0f, 0.0f};
    return RemapTap{static_cast<int64_t>(ty.i0 * rowStride + static_cast<size_t>(tx.i0) * ch),
                    static_cast<int32_t>((ty.i1 - ty.i0) * rowStride), (tx.i1 - tx.i0) * ch, tx.w, ty.w};
}

// n destination pixels from their taps (sampleTaps' arithmetic); pixels off
// the source keep their value. C > 0 fixes the channel count at compile
// time, C = 0 takes ch.
template <class T, int C>
void remapRowC(const T* src, const RemapTap* taps, int n, int ch, int interpolation, T* dstRow) {
    const int channels = C > 0 ? C : ch;
    for (int i = 0; i < n; ++i) {
        const RemapTap& t = taps[i];
        if (t.top < 0) continue;
        const T* p = src + t.top;
        T* d = dstRow + static_cast<size_t>(i) * channels;
        if (interpolation == kInterNearest) {
            for (int c = 0; c < channels; ++c) d[c] = p[c];
            continue;
        }
        const T* q = p + t.down;
        const float wx = t.wx, wy = t.wy, ux = 1.0f - wx, uy = 1.0f - wy;
        for (int c = 0; c < channels; ++c) {
            const float top = ux * static_cast<float>(p[c]) + wx * static_cast<float>(p[t.right + c]);
            const float bottom = ux * static_cast<float>(q[c]) + wx * static_cast<float>(q[t.right + c]);
            d[c] = fromBlend<T>(top * uy + bottom * wy);
        }
    }
}

template <class T>
void remapRow(const T* src, const RemapTap* taps, int n, int ch, int interpolation, T* dstRow) {
    switch (ch) {
        case 1: remapRowC<T, 1>(src, taps, n, ch, interpolation, dstRow); return;
        case 3: remapRowC<T, 3>(src, taps, n, ch, interpolation, dstRow); return;
        case 4: remapRowC<T, 4>(src, taps, n, ch, interpolation, dstRow); return;
        default: remapRowC<T, 0>(src, taps, n, ch, interpolation, dstRow); return;
    }
}

// Remap: destination pixel i reads source position (mapX[i], mapY[i]).
template <class T>
void remap(const T* src, int sw, int sh, int ch, const float* mapX, const float* mapY, T* dst, int dw, int dh,
           int interpolation) {
    const size_t rowStride = static_cast<size_t>(sw) * ch;
    for (size_t i = 0; i < static_cast<size_t>(dw) * dh; ++i) {
        const RemapTap t = remapTap(mapX[i], mapY[i], sw, sh, rowStride, ch, interpolation);
        remapRow(src, &t, 1, ch, interpolation, dst + i * ch);
    }
}

// The destination-to-source matrix of warp coefficients that map source to
// destination, computed as the GPU warps do: cofactors times 1 / det (not
// divided by det per pixel, which differs in the last bit and moves
// positions that fall on half pixels). False when the matrix is singular or
// not finite.
struct WarpInverse {
    double m[3][3];
};

inline bool warpInverse(const double a[3][3], WarpInverse* out) {
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (det == 0.0 || !std::isfinite(det)) return false;
    const double k = 1.0 / det;
    out->m[0][0] = c00 * k;
    out->m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
    out->m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
    out->m[1][0] = c01 * k;
    out->m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
    out->m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
    out->m[2][0] = c02 * k;
    out->m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
    out->m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
    return true;
}

// The 3 x 3 form of 2 x 3 affine coefficients.
inline void affineMatrix(const double c[2][3], double m[3][3]) {
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) m[r][k] = c[r][k];
    m[2][0] = m[2][1] = 0.0;
    m[2][2] = 1.0;
}

// Destination row y (dw pixels) of a warp: each pixel samples its inverse
// image; an affine warp does not divide by the third coordinate.
template <class T>
void warpRow(const T* src, int sw, int sh, int ch, const WarpInverse& inv, bool perspective, int y, T* dstRow,
             int dw, int interpolation) {
    for (int i = 0; i < dw; ++i) {
        const double x = i, yy = y;
        double sx = inv.m[0][0] * x + inv.m[0][1] * yy + inv.m[0][2];
        double sy = inv.m[1][0] * x + inv.m[1][1] * yy + inv.m[1][2];
        if (perspective) {
            const double w = inv.m[2][0] * x + inv.m[2][1] * yy + inv.m[2][2];
            if (w == 0.0) continue;
            sx /= w;
            sy /= w;
        }
        samplePixel(src, sw, sh, ch, sx, sy, interpolation, dstRow + static_cast<size_t>(i) * ch);
    }
}

template <class T>
void warp(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, const double m[3][3], bool perspective,
          int interpolation) {
    WarpInverse inv;
    if (!warpInverse(m, &inv)) return;
    for (int y = 0; y < dh; ++y)
        warpRow(src, sw, sh, ch, inv, perspective, y, dst + static_cast<size_t>(y) * dw * ch, dw, interpolation);
}

// Perspective warp with coefficients that map source to destination.
template <class T>
void warpPerspective(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, const double m[3][3],
                     int interpolation) {
    warp(src, sw, sh, ch, dst, dw, dh, m, true, interpolation);
}

template <class T>
void warpAffine(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, const double c[2][3],
                int interpolation) {
    double m[3][3];
    affineMatrix(c, m);
    warp(src, sw, sh, ch, dst, dw, dh, m, false, interpolation);
}

// A row of w pixels in reverse order.
template <class T>
void reversedRow(const T* src, int w, int ch, T* dstRow) {
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < ch; ++c)
            dstRow[static_cast<size_t>(x) * ch + c] = src[static_cast<size_t>(w - 1 - x) * ch + c];
}

// axis 0: upside down, 1: left-right, 2: both.
template <class T>
void mirror(const T* src, int w, int h, int ch, T* dst, int axis) {
    const size_t row = static_cast<size_t>(w) * ch;
    for (int y = 0; y < h; ++y) {
        const T* s = src + static_cast<size_t>(axis == 1 ? y : h - 1 - y) * row;
        T* d = dst + static_cast<size_t>(y) * row;
        if (axis == 0)
            for (size_t i = 0; i < row; ++i) d[i] = s[i];
        else
            reversedRow(s, w, ch, d);
    }
}

}  // namespace npp_reference
