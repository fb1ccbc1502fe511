/*
 * Computes disparity maps from an 8-bit stereo pair by semi-global matching with plain integer
 * loops. match drives the whole path. It builds census words for both images, storing the right
 * one column-mirrored, then a Hamming cost volume laid out as (y, x, d). It aggregates four scan
 * directions in aggregate and picks winners with a sub-pixel step and confidence in winners. It
 * then applies OpenCV median filtering, left-right consistency checks and a bilateral filter on
 * the left map. Disparities stay in sixteenths of a pixel, with -16 marking invalid pixels, until
 * the float conversion turns invalid into 0.
 */
#include "sgm_reference.h"

#include <algorithm>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace sgmref {

// Each word holds 31 bits, from bit 30 down to bit 0, comparing point-symmetric pixel pairs of a 9
// x 7 window: 27 pairs from the three rows around the centre and 4 pairs on its own row. Pixels
// whose window would leave the image keep word 0: rows 0-2 and the last 3, and columns 0-3 and the
// last 4.
std::vector<uint32_t> census(const std::vector<uint8_t>& image, int width, int height, bool mirrored) {
    std::vector<uint32_t> words(static_cast<size_t>(width) * height, 0);
    // With width 8 or less no column has a full window, so every word stays 0.
    if (width <= 8) return words;
    auto at = [&](int y, int x) { return static_cast<int>(image[static_cast<size_t>(y) * width + x]); };
    for (int y = 3; y <= height - 4; ++y) {
        for (int x = 4; x <= width - 5; ++x) {
            uint32_t w = 0;
            int k = 0;
            for (int dy = -3; dy <= 0; ++dy) {
                for (int dx = -4; dx <= 4; ++dx) {
                    if (dy == 0 && dx >= 0) break;
                    // Compares the lower or right pixel with its mirror through the centre; k runs
                    // 0..30, so the pair (dy = -3, dx = -4) lands in bit 30 and (dy = 0, dx = -1)
                    // in bit 0.
                    if (at(y - dy, x - dx) < at(y + dy, x + dx)) w |= 1u << (30 - k);
                    ++k;
                }
            }
            // A mirrored image stores the word for column x at width - 1 - x, reversing each row;
            // match undoes this when it reads the right words.
            const int column = mirrored ? width - 1 - x : x;
            words[static_cast<size_t>(y) * width + column] = w;
        }
    }
    return words;
}

// Runs the path recurrence once per direction into its own int volume L and adds each L into sum.
// Each step subtracts the predecessor's minimum m, so L stays at most c + P2. With match's costs
// (at most 64) and P2 = 120, one path is at most 184 and the four-path sum at most 736, which fits
// uint16.
std::vector<uint16_t> aggregate(const std::vector<uint8_t>& cost, int width, int height, int D, int P1, int P2) {
    const size_t n = static_cast<size_t>(width) * height * D;
    std::vector<uint16_t> sum(n, 0);
    const int steps[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    auto idx = [&](int y, int x, int d) { return (static_cast<size_t>(y) * width + x) * D + d; };
    for (const auto& step : steps) {
        const int dx = step[0], dy = step[1];
        std::vector<int> L(n, 0);
        // Right and downward steps scan from the start, the other two from the end, so the
        // predecessor (y - dy, x - dx) is already computed when it is read.
        const bool forward = dy > 0 || (dy == 0 && dx > 0);
        for (int i = 0; i < height; ++i) {
            const int y = forward ? i : height - 1 - i;
            for (int j = 0; j < width; ++j) {
                const int x = forward ? j : width - 1 - j;
                const int py = y - dy, px = x - dx;
                // A pixel whose predecessor lies outside the image starts the path with its raw
                // cost.
                const bool first = py < 0 || py >= height || px < 0 || px >= width;
                int m = 255;
                if (!first)
                    for (int d = 0; d < D; ++d) m = std::min(m, L[idx(py, px, d)]);
                for (int d = 0; d < D; ++d) {
                    const int c = cost[idx(y, x, d)];
                    if (first) {
                        L[idx(y, x, d)] = c;
                        continue;
                    }
                    const int lp = L[idx(py, px, d)];
                    // Neighbours d - 1 below 0 or d + 1 past D - 1 read as 255.
                    const int lm = d > 0 ? L[idx(py, px, d - 1)] : 255;
                    const int lq = d < D - 1 ? L[idx(py, px, d + 1)] : 255;
                    // Example: c = 10, m = 30, lp = 40, lm = 32, lq = 70, P1 = 20, P2 = 120 gives
                    // 10 + min(10, 22, 60, 120) = 20.
                    L[idx(y, x, d)] = c + std::min({lp - m, lm + P1 - m, lq + P1 - m, P2});
                }
            }
        }
        for (size_t e = 0; e < n; ++e) {
            sum[e] = static_cast<uint16_t>(sum[e] + L[e]);
        }
    }
    return sum;
}

// The left map takes the lowest-sum disparity and refines it to sixteenths by a parabola through
// the neighbouring sums. The right map reads the same volume diagonally: for right pixel x it
// compares left pixel x + d at disparity d, in whole pixels only. Both maps are then set to -16 on
// the frame where census words are 0.
void winners(const std::vector<uint16_t>& sum, int width, int height, int D, std::vector<int16_t>& dispL,
             std::vector<int16_t>& dispR, std::vector<float>& conf) {
    dispL.assign(static_cast<size_t>(width) * height, 0);
    dispR.assign(static_cast<size_t>(width) * height, 0);
    conf.assign(static_cast<size_t>(width) * height, 0.0f);
    auto S = [&](int y, int x, int d) { return static_cast<int>(sum[(static_cast<size_t>(y) * width + x) * D + d]); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int best = 0;
            for (int d = 1; d < D; ++d)
                if (S(y, x, d) < S(y, x, best)) best = d;
            const int C = S(y, x, best);
            int v = 0;
            if (best > 0 && best < D - 1) {
                const int t = S(y, x, best - 1) + S(y, x, best + 1) - 2 * C;
                // Curvature above 10 maps to v in 1..120, and 300 x 120 = 36000, so conf spans 0
                // to 1. Example: C = 100, t = 70 gives v = 60 and conf = 200 x 60 / 36000 ≈ 0.333.
                // Winners at 0 or D - 1 get conf 0.
                v = t > 10 ? std::min(t - 10, 120) : 0;
            }
            conf[static_cast<size_t>(y) * width + x] = static_cast<float>((300 - std::min(C, 300)) * v) / 36000.0f;
            int value = 16 * best;
            if (best > 0 && best < D - 1) {
                const int a = S(y, x, best - 1), b = S(y, x, best + 1);
                // b equals C when a later d ties the minimum, and then no offset is added;
                // otherwise both sides exceed C, so den is at least 2.
                if (a != C && b != C) {
                    const int den = a - 2 * C + b;
                    // Integer division truncates toward zero. Example: a = 120, C = 100, b = 140
                    // gives den = 60 and (-320 + 60) / 120 = -2, so value = 16 x best - 2.
                    value += ((a - b) * 16 + den) / (2 * den);
                }
            }
            dispL[static_cast<size_t>(y) * width + x] = static_cast<int16_t>(value);
        }
        for (int x = 0; x < width; ++x) {
            int best = 0;
            // Limits d so that x + d stays inside the row.
            const int n = std::min(D, width - x);
            for (int d = 1; d < n; ++d)
                if (S(y, x + d, d) < S(y, x + best, best)) best = d;
            dispR[static_cast<size_t>(y) * width + x] = static_cast<int16_t>(16 * best);
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // This frame is exactly where census left words at 0; confidence there is kept as
            // computed.
            if (y < 3 || y >= height - 3 || x < 4 || x >= width - 4) {
                dispL[static_cast<size_t>(y) * width + x] = -16;
                dispR[static_cast<size_t>(y) * width + x] = -16;
            }
        }
    }
}

Result match(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, int width, int height, int D) {
    const std::vector<uint32_t> cl = census(left, width, height, false);
    const std::vector<uint32_t> cr = census(right, width, height, true);
    std::vector<uint8_t> cost(static_cast<size_t>(width) * height * D);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int d = 0; d < D; ++d) {
                // Disparities reaching past the left image edge cost 64, more than any Hamming
                // distance between two 31-bit census words.
                uint8_t c = 64;
                if (x - d >= 0) {
                    const uint32_t lw = cl[static_cast<size_t>(y) * width + x];
                    // Because the right words are mirrored, this column holds the word computed at
                    // right pixel x - d.
                    const uint32_t rw = cr[static_cast<size_t>(y) * width + (width - 1 - (x - d))];
                    c = static_cast<uint8_t>(__builtin_popcount(lw ^ rw));
                }
                cost[(static_cast<size_t>(y) * width + x) * D + d] = c;
            }
        }
    }
    // P1 = 20 penalises a one-step disparity change along a path, and P2 = 120 caps the cost of
    // any larger jump.
    const std::vector<uint16_t> sum = aggregate(cost, width, height, D, 20, 120);

    Result r;
    winners(sum, width, height, D, r.dispL16, r.dispR16, r.conf);
    cv::Mat l16(height, width, CV_16SC1), r16(height, width, CV_16SC1);
    std::copy(r.dispL16.begin(), r.dispL16.end(), l16.ptr<int16_t>());
    std::copy(r.dispR16.begin(), r.dispR16.end(), r16.ptr<int16_t>());
    // The 3 x 3 median runs before the checks, on both sixteenth-pixel maps including their -16
    // frame.
    cv::medianBlur(l16, l16, 3);
    cv::medianBlur(r16, r16, 3);
    // The arithmetic shift floors to whole pixels, so -16 becomes -1 and fails the d <= 0 test.
    auto whole = [](int16_t v) { return static_cast<int>(v) >> 4; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int d = whole(l16.at<int16_t>(y, x));
            const int xr = x - d;
            // A left disparity survives only if it is positive and the right map at x - d agrees
            // within one pixel. Example: d = 10 at x = 50 needs 9, 10 or 11 at column 40.
            if (d <= 0 || xr < 0 || xr >= width || std::abs(whole(r16.at<int16_t>(y, xr)) - d) >= 2)
                l16.at<int16_t>(y, x) = -16;
        }
    }
    // This runs after the left check and reads the already-checked left map, so a rejected left
    // pixel also rejects any right pixel pointing at it.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int d = whole(r16.at<int16_t>(y, x));
            const int xl = x + d;
            if (d <= 0 || xl < 0 || xl >= width || std::abs(whole(l16.at<int16_t>(y, xl)) - d) >= 2)
                r16.at<int16_t>(y, x) = -16;
        }
    }
    r.dispL16Checked.assign(l16.ptr<int16_t>(), l16.ptr<int16_t>() + l16.total());
    r.dispR16Checked.assign(r16.ptr<int16_t>(), r16.ptr<int16_t>() + r16.total());

    cv::Mat lf(height, width, CV_32F), rf(height, width, CV_32F), smooth;
    for (int i = 0; i < width * height; ++i) {
        const int16_t a = r.dispL16Checked[i], b = r.dispR16Checked[i];
        // Invalid pixels become 0.0 and enter the bilateral weights as disparity 0.
        lf.ptr<float>()[i] = a == -16 ? 0.0f : static_cast<float>(a) / 16.0f;
        rf.ptr<float>()[i] = b == -16 ? 0.0f : static_cast<float>(b) / 16.0f;
    }
    cv::bilateralFilter(lf, smooth, 5, 0.1f, 20.0f, cv::BORDER_REPLICATE);  // the matcher keeps its sigmas as floats
    r.dispL.assign(smooth.ptr<float>(), smooth.ptr<float>() + smooth.total());
    // The right map is returned unfiltered, and conf comes straight from winners without median or
    // checks.
    r.dispR.assign(rf.ptr<float>(), rf.ptr<float>() + rf.total());
    return r;
}

}  // namespace sgmref
