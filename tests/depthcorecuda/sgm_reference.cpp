/*
 * Host versions of two census-based semi-global matchers, kept simple so the CUDA results can be
 * checked against them. Both run the same pipeline: a census word per pixel, a per-disparity cost
 * that counts differing census bits, path-wise aggregation through the shared aggregate and
 * PathWalk, then a winner pass with sub-pixel refinement and confidence. The ba variant uses kBaD
 * disparities, four 8-bit path volumes and packed keys for its right map. The sgm variant uses D
 * disparities and sums four paths into 16 bits; its right map reads the same summed volume
 * diagonally. sgm_match is the reference the SGM_CUDA tests compare against.
 */
#include "sgm_reference.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>

namespace kav {
namespace depth {
namespace ref {

namespace {

constexpr int kBaP1 = 20;
constexpr int kBaP2 = 120;
constexpr int kSgmP1 = 20;
constexpr int kSgmP2 = 140;

// Number of differing bits once two census words are xored, i.e. their Hamming distance.
int popcount(uint64_t v) { return static_cast<int>(std::bitset<64>(v).count()); }

// Pixels of path `line` in the order the direction visits them.
struct PathWalk {
    int w, h;
    bool horizontal, forward;
    int lines() const { return horizontal ? h : w; }
    int length() const { return horizontal ? w : h; }
    int pixel(int line, int i) const {
        const int s = forward ? i : length() - 1 - i;
        return horizontal ? line * w + s : s * w + line;
    }
};

// L(d) = C(d) + min(Lp(d), Lp(d - 1) + P1, Lp(d + 1) + P1, min Lp + P2) -
// min Lp along every path; the first pixel of a path takes L = C.
std::vector<int> aggregate(const std::vector<uint8_t>& cost, const PathWalk& walk, int D, int p1, int p2) {
    std::vector<int> out(cost.size());
    std::vector<int> lp(D), l(D);
    for (int line = 0; line < walk.lines(); ++line) {
        for (int i = 0; i < walk.length(); ++i) {
            const size_t base = static_cast<size_t>(walk.pixel(line, i)) * D;
            // Taken before the d loop because lp is only replaced once the whole pixel is done.
            const int m = i == 0 ? 0 : *std::min_element(lp.begin(), lp.end());
            for (int d = 0; d < D; ++d) {
                const int c = cost[base + d];
                if (i == 0) {
                    l[d] = c;
                    continue;
                }
                int best = std::min(lp[d], m + p2);
                if (d > 0) best = std::min(best, lp[d - 1] + p1);
                if (d < D - 1) best = std::min(best, lp[d + 1] + p1);
                l[d] = c + best - m;
            }
            for (int d = 0; d < D; ++d) out[base + d] = l[d];
            lp = l;
        }
    }
    return out;
}

// Directions 0 and 1 run along rows, 2 and 3 along columns; 0 and 2 start at index 0, 1 and 3 at
// the far end.
PathWalk ba_walk(int w, int h, int direction) {
    return PathWalk{w, h, direction == 0 || direction == 1, direction == 0 || direction == 2};
}

// Direction 0 is rows forward, 4 rows backward, 2 columns forward and 6 columns backward;
// sgm_match uses exactly these four.
PathWalk sgm_walk(int w, int h, int direction) {
    return PathWalk{w, h, direction == 0 || direction == 4, direction == 0 || direction == 2};
}

// Lowest cost wins and ties go to the smaller disparity; with no offer, d stays -1 and cost 32767.
struct Best {
    int cost = 32767;
    int d = -1;
    bool found = false;
    void offer(int c, int disparity) {
        if (!found || c < cost || (c == cost && disparity < d)) {
            cost = c;
            d = disparity;
            found = true;
        }
    }
};

// Returns 0 when the best is not clearly ahead (s1 above 95% of s2) and the runner-up is not
// adjacent. Example d1 10, s1 100, sm 130, sp 110: k = max(2700, 1100) = 2700, u = 10/99 - 20/5400
// ≈ 0.09731, result ≈ 10.28, pulled towards the cheaper side.
float sgm_refine(int d1, int s1, int d2, int s2, int sm, int sp, int D) {
    if (static_cast<float>(s1) > 0.95f * static_cast<float>(s2) && std::abs(d1 - d2) > 1) return 0.0f;
    if (d1 < 2 || d1 == D - 1 || (sm == s1 && s1 == sp)) return static_cast<float>(d1);
    const int k = std::max((d1 - 1) * d1 * (sm - s1), (d1 + 1) * d1 * (sp - s1));
    const float u = static_cast<float>(d1) / static_cast<float>((d1 + 1) * (d1 - 1)) +
                    static_cast<float>(sp - sm) / static_cast<float>(2 * k);
    return 1.0f / u;
}

// Curvature above 60, capped at 200, scaled by how far s lies below 600; the maximum is 600 * 200
// / 120000 = 1. Example s 300, t 160: v 100 gives 0.25.
float sgm_confidence(int s, int sm, int sp) {
    const int t = sm - 2 * s + sp;
    const int v = std::min(t > 60 ? t - 60 : 0, 200);
    return s <= 600 ? static_cast<float>((600 - s) * v) / 120000.0f : 0.0f;
}

}  // namespace

// Borders are clamped. Each bit compares a pixel of the upper half-window with its mirror through
// the centre: 27 bits from three full rows plus 4 left of the centre, 31 in all.
std::vector<uint32_t> ba_census(const std::vector<uint8_t>& img, int w, int h) {
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return img[static_cast<size_t>(y) * w + x];
    };
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t word = 0;
            int k = 0;
            for (int dy = -3; dy <= 0; ++dy) {
                for (int dx = -4; dx <= 4; ++dx) {
                    if (dy == 0 && dx == 0) break;
                    if (at(x + dx, y + dy) >= at(x - dx, y - dy)) word |= 1u << k;
                    ++k;
                }
            }
            out[static_cast<size_t>(y) * w + x] = word;
        }
    }
    return out;
}

std::vector<uint8_t> ba_costs(const std::vector<uint32_t>& censusL, const std::vector<uint32_t>& censusR, int w,
                              int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * kBaD);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int d = 0; d < kBaD; ++d) {
                const uint32_t l = censusL[static_cast<size_t>(y) * w + x];
                // Disparities that would leave the image reuse column 0 of the right census.
                const uint32_t r = censusR[static_cast<size_t>(y) * w + std::max(x - d, 0)];
                out[(static_cast<size_t>(y) * w + x) * kBaD + d] = static_cast<uint8_t>(popcount(l ^ r));
            }
    return out;
}

std::vector<uint8_t> ba_path(const std::vector<uint8_t>& cost, int w, int h, int direction) {
    const std::vector<int> l = aggregate(cost, ba_walk(w, h, direction), kBaD, kBaP1, kBaP2);
    return std::vector<uint8_t>(l.begin(), l.end());
}

// Searches only d up to x, so the matched right pixel stays inside the row. Confidence caps
// curvature - 10 at 120, maximum 300 * 120 / 36000 = 1. rightKeys hold cost << 16 plus disparity,
// so the minimum keeps the cheapest and then smallest disparity; cost 37 at d 5 gives 37 * 65536 +
// 5.
BaWinner ba_winner(const std::vector<uint8_t>& lr, const std::vector<uint8_t>& rl, const std::vector<uint8_t>& tb,
                   const std::vector<uint8_t>& bt, int w, int h) {
    BaWinner out;
    const size_t n = static_cast<size_t>(w) * h;
    out.dispL.assign(n, 0.0f);
    out.conf.assign(n, 0.0f);
    out.rightKeys.assign(n, 0xFFFFFFFFu);
    std::vector<int> s(kBaD);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * w + x;
            for (int d = 0; d < kBaD; ++d) {
                const size_t e = p * kBaD + d;
                s[d] = lr[e] + rl[e] + tb[e] + bt[e];
            }
            Best best;
            for (int d = 0; d <= std::min(x, kBaD - 1); ++d) best.offer(s[d], d);
            const int d1 = best.d;
            const int s1 = best.cost;
            const int sm = s[std::max(d1 - 1, 0)];
            const int sp = s[std::min(d1 + 1, kBaD - 1)];
            const int curvature = sm + sp - 2 * s1;
            float disparity = static_cast<float>(d1);
            // Parabola fit only when both neighbours exist inside the search range and the cost
            // curve bends upward.
            if (d1 >= 2 && d1 <= 126 && d1 + 1 <= x && curvature > 0)
                disparity += static_cast<float>(sm - sp) / static_cast<float>(2 * curvature);
            out.dispL[p] = disparity;
            const int v = (d1 >= 1 && d1 <= 126 && curvature > 10) ? std::min(curvature - 10, 120) : 0;
            out.conf[p] = s1 <= 300 ? static_cast<float>((300 - s1) * v) / 36000.0f : 0.0f;
            for (int d = 0; d < kBaD; ++d) {
                // Right column 0 never receives a key and so maps to 0 in ba_right_map.
                if (x - d < 1) break;
                uint32_t& key = out.rightKeys[p - d];
                key = std::min(key, (static_cast<uint32_t>(s[d]) << 16) + static_cast<uint32_t>(d));
            }
        }
    }
    return out;
}

// Low 16 bits are the disparity; the initial all-ones key marks a right pixel no left pixel
// claimed.
std::vector<float> ba_right_map(const std::vector<uint32_t>& rightKeys) {
    std::vector<float> out(rightKeys.size());
    for (size_t i = 0; i < rightKeys.size(); ++i) {
        const uint32_t d = rightKeys[i] & 0xFFFFu;
        out[i] = d == 0xFFFFu ? 0.0f : static_cast<float>(d);
    }
    return out;
}

Disparities ba_match(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right, int w, int h) {
    const std::vector<uint8_t> cost = ba_costs(ba_census(left, w, h), ba_census(right, w, h), w, h);
    BaWinner win = ba_winner(ba_path(cost, w, h, 0), ba_path(cost, w, h, 1), ba_path(cost, w, h, 2),
                             ba_path(cost, w, h, 3), w, h);
    Disparities out;
    out.dispL = std::move(win.dispL);
    out.conf = std::move(win.conf);
    out.dispR = ba_right_map(win.rightKeys);
    return out;
}

// 7 x 9 window, 62 neighbours written from bit 61 down to bit 0, set when the centre is strictly
// brighter. The outer 3 rows and 4 columns keep a zero word.
template <typename T>
std::vector<uint64_t> sgm_census(const std::vector<T>& img, int w, int h) {
    std::vector<uint64_t> out(static_cast<size_t>(w) * h, 0);
    for (int y = 3; y < h - 3; ++y) {
        for (int x = 4; x < w - 4; ++x) {
            const T centre = img[static_cast<size_t>(y) * w + x];
            uint64_t word = 0;
            int bit = 61;
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -4; dx <= 4; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    if (centre > img[static_cast<size_t>(y + dy) * w + x + dx]) word |= uint64_t{1} << bit;
                    --bit;
                }
            }
            out[static_cast<size_t>(y) * w + x] = word;
        }
    }
    return out;
}

// Instantiated for the 8- and 16-bit sample types the tests use.
template std::vector<uint64_t> sgm_census<uint8_t>(const std::vector<uint8_t>&, int, int);
template std::vector<uint64_t> sgm_census<uint16_t>(const std::vector<uint16_t>&, int, int);

std::vector<uint8_t> sgm_costs(const std::vector<uint64_t>& censusL, const std::vector<uint64_t>& censusR, int w,
                               int h, int D) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * D);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int d = 0; d < D; ++d) {
                const size_t row = static_cast<size_t>(y) * w;
                // 255 for a right pixel left of the image, above any Hamming distance of 62-bit
                // words.
                out[(row + x) * D + d] =
                    x - d < 0 ? 255 : static_cast<uint8_t>(popcount(censusL[row + x] ^ censusR[row + x - d]));
            }
    return out;
}

std::vector<uint16_t> sgm_path(const std::vector<uint8_t>& cost, int w, int h, int D, int direction) {
    const std::vector<int> l = aggregate(cost, sgm_walk(w, h, direction), D, kSgmP1, kSgmP2);
    return std::vector<uint16_t>(l.begin(), l.end());
}

// For right pixel p, disparity d reads left pixel p + d at disparity d; beyond the row it is 65535
// and not offered. Runner-ups b2 and b4 exclude the winner and only scan d with x + d inside the
// row. Neighbour costs at the ends of the range are clamped to the winner's own side.
Disparities sgm_winner(const std::vector<uint16_t>& summed, int w, int h, int D) {
    Disparities out;
    const size_t n = static_cast<size_t>(w) * h;
    out.dispL.assign(n, 0.0f);
    out.conf.assign(n, 0.0f);
    out.dispR.assign(n, 0.0f);
    out.confR.assign(n, 0.0f);
    std::vector<int> sl(D), sr(D);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * w + x;
            for (int d = 0; d < D; ++d) {
                sl[d] = summed[p * D + d];
                sr[d] = x + d < w ? summed[(p + d) * D + d] : 65535;
            }
            Best b1, b3;
            for (int d = 0; d < D; ++d) {
                b1.offer(sl[d], d);
                if (x + d < w) b3.offer(sr[d], d);
            }
            Best b2, b4;
            for (int d = 0; d < D && x + d < w; ++d) {
                if (d != b1.d) b2.offer(sl[d], d);
                if (d != b3.d) b4.offer(sr[d], d);
            }
            const int sm = sl[std::max(b1.d - 1, 0)];
            const int sp = sl[std::min(b1.d + 1, D - 1)];
            out.dispL[p] = sgm_refine(b1.d, b1.cost, b2.d, b2.cost, sm, sp, D);
            out.conf[p] = sgm_confidence(b1.cost, sm, sp);
            const int smR = sr[std::max(b3.d - 1, 0)];
            const int spR = sr[std::min(b3.d + 1, D - 1)];
            out.dispR[p] = sgm_refine(b3.d, b3.cost, b4.d, b4.cost, smR, spR, D);
            out.confR[p] = sgm_confidence(b3.cost, smR, spR);
        }
    }
    return out;
}

template <typename T>
Disparities sgm_match(const std::vector<T>& left, const std::vector<T>& right, int w, int h, int D) {
    const std::vector<uint8_t> cost = sgm_costs(sgm_census(left, w, h), sgm_census(right, w, h), w, h, D);
    std::vector<uint16_t> summed(cost.size(), 0);
    // Left-to-right, top-down, right-to-left and bottom-up paths, added in 16 bits.
    for (int direction : {0, 2, 4, 6}) {
        const std::vector<uint16_t> l = sgm_path(cost, w, h, D, direction);
        for (size_t i = 0; i < summed.size(); ++i) summed[i] = static_cast<uint16_t>(summed[i] + l[i]);
    }
    return sgm_winner(summed, w, h, D);
}

// Instantiations matching the census ones, so sgm_match accepts both sample types.
template Disparities sgm_match<uint8_t>(const std::vector<uint8_t>&, const std::vector<uint8_t>&, int, int, int);
template Disparities sgm_match<uint16_t>(const std::vector<uint16_t>&, const std::vector<uint16_t>&, int, int, int);

}  // namespace ref
}  // namespace depth
}  // namespace kav
