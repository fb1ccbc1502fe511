// Host implementations of the neighbourhood filters of our NPP layer on
// packed host images: convolution, Gauss, bilateral Gauss, median, 3 x 3
// dilation and erosion, Canny. The border filters work on the whole image
// with the replicated border; median, dilation and erosion on a ROI of the
// image (x0, y0, rw, rh), reading the pixels around it, writing only it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace npp_reference {

template <class T>
T fromFilterSum(float v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const float r = std::round(v);
        return r <= 0.0f ? T(0) : (r >= 255.0f ? T(255) : static_cast<T>(r));
    }
}

template <class T>
T replicatedAt(const T* src, int w, int h, int x, int y) {
    return src[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
}

// Value of one output pixel of a convolution-like filter: the taps of the
// mw x mh window whose top-left corner is (x0, y0), in row order, each
// times weight(i, j). Windows inside the image read without clamping.
template <class T, class Weight>
float windowSum(const T* src, int w, int h, int x0, int y0, int mw, int mh, Weight weight) {
    float sum = 0.0f;
    if (x0 >= 0 && y0 >= 0 && x0 + mw <= w && y0 + mh <= h) {
        for (int j = 0; j < mh; ++j) {
            const T* row = src + static_cast<size_t>(y0 + j) * w + x0;
            for (int i = 0; i < mw; ++i) sum += static_cast<float>(row[i]) * weight(i, j);
        }
    } else {
        for (int j = 0; j < mh; ++j)
            for (int i = 0; i < mw; ++i) sum += static_cast<float>(replicatedAt(src, w, h, x0 + i, y0 + j)) * weight(i, j);
    }
    return sum;
}

// One output row y of filterBorder (below), for callers that spread the
// rows over threads.
template <class T, class K>
void filterBorderRow(const T* src, int w, int h, T* dst, const K* kernel, int kw, int kh, int ax, int ay, int divisor,
                     int y) {
    auto weight = [&](int i, int j) { return static_cast<float>(kernel[(kh - 1 - j) * kw + (kw - 1 - i)]); };
    for (int x = 0; x < w; ++x)
        dst[static_cast<size_t>(y) * w + x] =
            fromFilterSum<T>(windowSum(src, w, h, x - ax, y - ay, kw, kh, weight) / static_cast<float>(divisor));
}

// Convolution with the flipped kernel, anchor (ax, ay), divided by divisor.
template <class T, class K>
void filterBorder(const T* src, int w, int h, T* dst, const K* kernel, int kw, int kh, int ax, int ay,
                  int divisor = 1) {
    for (int y = 0; y < h; ++y) filterBorderRow(src, w, h, dst, kernel, kw, kh, ax, ay, divisor, y);
}

// The Gauss masks, row-major, for NPP's mask codes; empty for other codes.
inline std::vector<float> gaussMask(int code, int* mw, int* mh) {
    auto binomial = [](int n) {
        return n == 3 ? std::vector<double>{1, 2, 1} : std::vector<double>{1, 4, 6, 4, 1};
    };
    std::vector<double> col{1}, row{1};
    switch (code) {
        case 0: col = binomial(3); break;    // 1 x 3
        case 1: col = binomial(5); break;    // 1 x 5
        case 100: row = binomial(3); break;  // 3 x 1
        case 101: row = binomial(5); break;  // 5 x 1
        case 200: col = row = binomial(3); break;
        case 201: {
            *mw = *mh = 5;
            const int m[25] = {2, 7, 12, 7, 2, 7, 31, 52, 31, 7, 12, 52, 127, 52, 12, 7, 31, 52, 31, 7, 2, 7, 12, 7, 2};
            std::vector<float> out(25);
            for (int k = 0; k < 25; ++k) out[k] = m[k] / 571.0f;
            return out;
        }
        case 400: case 500: case 600: case 700: case 800: {
            const int n = code / 100 * 2 - 1;  // 7, 9, 11, 13, 15
            const double sigma = 0.4 + (n / 2) * 0.6;
            std::vector<double> g(n);
            for (int i = 0; i < n; ++i) g[i] = std::exp(-(i - n / 2) * (i - n / 2) / (2 * sigma * sigma));
            col = row = g;
            break;
        }
        default: *mw = *mh = 0; return {};
    }
    double cs = 0, rs = 0;
    for (double v : col) cs += v;
    for (double v : row) rs += v;
    *mw = static_cast<int>(row.size());
    *mh = static_cast<int>(col.size());
    std::vector<float> out(row.size() * col.size());
    for (size_t j = 0; j < col.size(); ++j)
        for (size_t i = 0; i < row.size(); ++i)
            out[j * row.size() + i] = static_cast<float>(col[j] / cs) * static_cast<float>(row[i] / rs);
    return out;
}

// One output row y of the Gauss smoothing with a mask from gaussMask.
template <class T>
void gaussBorderRow(const T* src, int w, int h, T* dst, const float* mask, int mw, int mh, int y) {
    auto weight = [&](int i, int j) { return mask[j * mw + i]; };
    for (int x = 0; x < w; ++x)
        dst[static_cast<size_t>(y) * w + x] = fromFilterSum<T>(windowSum(src, w, h, x - mw / 2, y - mh / 2, mw, mh, weight));
}

// Gauss smoothing with a mask code (the mask is symmetric, so the flip of
// the convolution does not matter).
template <class T>
void gaussBorder(const T* src, int w, int h, T* dst, int maskCode) {
    int mw = 0, mh = 0;
    const std::vector<float> mask = gaussMask(maskCode, &mw, &mh);
    for (int y = 0; y < h; ++y) gaussBorderRow(src, w, h, dst, mask.data(), mw, mh, y);
}

template <class T>
void bilateralGaussBorder(const T* src, int w, int h, T* dst, int radius, int tapStep, float valSquareSigma,
                          float posSquareSigma) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float centre = static_cast<float>(replicatedAt(src, w, h, x, y));
            float sum = 0.0f, weights = 0.0f;
            for (int j = -radius; j <= radius; ++j)
                for (int i = -radius; i <= radius; ++i) {
                    const float v = static_cast<float>(replicatedAt(src, w, h, x + i * tapStep, y + j * tapStep));
                    const float d2 = static_cast<float>((i * tapStep) * (i * tapStep) + (j * tapStep) * (j * tapStep));
                    const float wt = std::exp(-d2 / (2.0f * posSquareSigma) -
                                              (v - centre) * (v - centre) / (2.0f * valSquareSigma));
                    sum += wt * v;
                    weights += wt;
                }
            dst[static_cast<size_t>(y) * w + x] = fromFilterSum<T>(sum / weights);
        }
}

// Median of mw x mh (anchor ax, ay) per channel over the ROI.
template <class T>
void median(const T* src, int w, int ch, T* dst, int x0, int y0, int rw, int rh, int mw, int mh, int ax, int ay) {
    std::vector<T> window;
    for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x)
            for (int c = 0; c < ch; ++c) {
                window.clear();
                for (int j = 0; j < mh; ++j)
                    for (int i = 0; i < mw; ++i)
                        window.push_back(src[(static_cast<size_t>(y - ay + j) * w + (x - ax + i)) * ch + c]);
                std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
                dst[(static_cast<size_t>(y) * w + x) * ch + c] = window[window.size() / 2];
            }
}

// 3 x 3 maximum (dilate) or minimum over the ROI.
template <class T>
void morph3x3(const T* src, int w, int ch, T* dst, int x0, int y0, int rw, int rh, bool dilate) {
    for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x)
            for (int c = 0; c < ch; ++c) {
                T v = src[(static_cast<size_t>(y) * w + x) * ch + c];
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const T n = src[(static_cast<size_t>(y + j) * w + x + i) * ch + c];
                        if constexpr (std::is_floating_point_v<T>)
                            v = dilate ? std::fmax(v, n) : std::fmin(v, n);
                        else
                            v = dilate ? std::max(v, n) : std::min(v, n);
                    }
                dst[(static_cast<size_t>(y) * w + x) * ch + c] = v;
            }
}

// Canny on the whole image: Sobel (scharr false) or Scharr gradients,
// norm 0 Inf, 1 L1, 2 L2; 255 on edges.
inline void canny(const unsigned char* src, int w, int h, unsigned char* dst, int low, int high, bool scharr,
                  int norm) {
    const int side = scharr ? 3 : 1, centre = scharr ? 10 : 2;
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<float> mag(n);
    std::vector<int> gxs(n), gys(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto I = [&](int xx, int yy) { return static_cast<int>(replicatedAt(src, w, h, xx, yy)); };
            const int gx = side * (I(x + 1, y - 1) - I(x - 1, y - 1)) + centre * (I(x + 1, y) - I(x - 1, y)) +
                           side * (I(x + 1, y + 1) - I(x - 1, y + 1));
            const int gy = side * (I(x - 1, y + 1) - I(x - 1, y - 1)) + centre * (I(x, y + 1) - I(x, y - 1)) +
                           side * (I(x + 1, y + 1) - I(x + 1, y - 1));
            const float ax = static_cast<float>(std::abs(gx)), ay = static_cast<float>(std::abs(gy));
            const size_t i = static_cast<size_t>(y) * w + x;
            mag[i] = norm == 1 ? ax + ay : norm == 0 ? std::max(ax, ay) : std::sqrt(ax * ax + ay * ay);
            gxs[i] = gx;
            gys[i] = gy;
        }
    auto magAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : mag[static_cast<size_t>(y) * w + x];
    };
    std::vector<int> state(n, 0);
    std::vector<size_t> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double angle = std::atan2(std::abs(gys[i]), std::abs(gxs[i])) * 180.0 / 3.14159265358979323846;
            int dx = -1, dy = 0;  // the neighbour before the pixel along the gradient
            if (angle >= 67.5) {
                dx = 0;
                dy = -1;
            } else if (angle > 22.5) {
                dy = -1;
                dx = (gxs[i] < 0) == (gys[i] < 0) ? -1 : 1;
            }
            const float m = mag[i];
            if (m > magAt(x + dx, y + dy) && m >= magAt(x - dx, y - dy) && m > low) {
                state[i] = m > high ? 2 : 1;
                if (state[i] == 2) stack.push_back(i);
            }
        }
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
                const int nx = x + k, ny = y + j;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                const size_t ni = static_cast<size_t>(ny) * w + nx;
                if (state[ni] == 1) {
                    state[ni] = 2;
                    stack.push_back(ni);
                }
            }
    }
    for (size_t i = 0; i < n; ++i) dst[i] = state[i] == 2 ? 255 : 0;
}

}  // namespace npp_reference
