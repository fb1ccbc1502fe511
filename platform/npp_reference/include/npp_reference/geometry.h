// Host implementations of the geometry rules of our NPP layer (resize,
// remap, affine and perspective warps, mirror) on packed host images: the
// references of the layer's tests, and the rules that CPU twins of these
// operations follow, so that CPU and GPU results compare exactly.
// Images are packed rows of ch values a pixel; whole images are the ROIs.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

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

// Samples the w x h image at (sx, sy) into out (ch values); false and out
// untouched when the position is not on a pixel of the image.
template <class T>
bool samplePixel(const T* src, int w, int h, int ch, double sx, double sy, int interpolation, T* out) {
    if (!(sx >= -0.5 && sx < w - 0.5 && sy >= -0.5 && sy < h - 0.5)) return false;
    auto at = [&](int x, int y, int c) {
        x = x < 0 ? 0 : (x > w - 1 ? w - 1 : x);
        y = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
        return src[(static_cast<size_t>(y) * w + x) * ch + c];
    };
    if (interpolation == kInterNearest) {
        const int x = static_cast<int>(std::floor(sx + 0.5)), y = static_cast<int>(std::floor(sy + 0.5));
        for (int c = 0; c < ch; ++c) out[c] = at(x, y, c);
        return true;
    }
    const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
    const float fx = static_cast<float>(sx - std::floor(sx)), fy = static_cast<float>(sy - std::floor(sy));
    for (int c = 0; c < ch; ++c) {
        const float top = (1.0f - fx) * static_cast<float>(at(x0, y0, c)) + fx * static_cast<float>(at(x0 + 1, y0, c));
        const float bottom =
            (1.0f - fx) * static_cast<float>(at(x0, y0 + 1, c)) + fx * static_cast<float>(at(x0 + 1, y0 + 1, c));
        out[c] = fromBlend<T>(top * (1.0f - fy) + bottom * fy);
    }
    return true;
}

// Row y of the resize of the whole image into the whole dw x dh
// destination, factors dw / sw and dh / sh, pixel centres lined up: nearest
// takes the source pixel under the destination pixel's centre. Every pixel
// of the row is written (each centre falls on the source image).
template <class T>
void resizeRow(const T* src, int sw, int sh, int ch, T* dstRow, int dw, int dh, int y, int interpolation) {
    const double fx = static_cast<double>(dw) / sw, fy = static_cast<double>(dh) / sh;
    for (int x = 0; x < dw; ++x)
        samplePixel(src, sw, sh, ch, (x + 0.5) / fx - 0.5, (y + 0.5) / fy - 0.5, interpolation,
                    dstRow + static_cast<size_t>(x) * ch);
}

template <class T>
void resize(const T* src, int sw, int sh, int ch, T* dst, int dw, int dh, int interpolation) {
    for (int y = 0; y < dh; ++y)
        resizeRow(src, sw, sh, ch, dst + static_cast<size_t>(y) * dw * ch, dw, dh, y, interpolation);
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
