#include "ground_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kav/gpu/normalize_map.h"
#include "kav/gpu/obstacle_rules.h"
#include "npp_reference/arithmetic.h"
#include "npp_reference/filtering.h"

namespace kav {
namespace tovi {

namespace rules = obstacle_rules;
namespace pixel = gpu::obstacle;

namespace {

constexpr int kGauss7x7 = 400;  // NPP's mask code of the 7 x 7 Gauss

// npp_reference::fromFilterSum<unsigned char> without the library call:
// round half away from zero of a sum, saturated to a byte.
inline unsigned char roundToByte(float v) {
    if (!(v >= 0.5f)) return 0;
    if (v >= 254.5f) return 255;
    const int t = static_cast<int>(v);
    return static_cast<unsigned char>(v - static_cast<float>(t) >= 0.5f ? t + 1 : t);
}

// Row y of a filter over a w x h byte plane with the mw x mh window anchored
// at (ax, ay): taps (i, j) weighted weight[j * mw + i], added in
// npp_reference::windowSum's order for each pixel, so the sums are its sums.
// Pixels whose window leaves the plane take border(x) (the reference with
// the replicated border); the others are summed from values, the plane's
// bytes as floats.
template <class Border>
void filterRow(const float* values, int w, int h, unsigned char* dst, const float* weight, int mw, int mh, int ax,
               int ay, int y, Border border) {
    unsigned char* out = dst + static_cast<size_t>(y) * w;
    const int y0 = y - ay;
    const int xBegin = ax, xEnd = w - (mw - 1 - ax);  // windows inside the plane
    if (y0 < 0 || y0 + mh > h || xEnd <= xBegin) {
        for (int x = 0; x < w; ++x) out[x] = border(x);
        return;
    }
    for (int x = 0; x < xBegin; ++x) out[x] = border(x);
    const int n = xEnd - xBegin;
    const float* top = values + static_cast<size_t>(y0) * w;  // column xBegin - ax + i for pixel xBegin
    // Eight pixels at a time with their sums in registers where the CPU has
    // vectors of four floats, then the rest.
    int k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= n; k += 8) {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
        for (int j = 0; j < mh; ++j) {
            const float* row = top + static_cast<size_t>(j) * w + k;
            for (int i = 0; i < mw; ++i) {
                const __m128 t = _mm_set1_ps(weight[j * mw + i]);
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(row + i), t));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(row + i + 4), t));
            }
        }
        float acc[8];
        _mm_storeu_ps(acc, a0);
        _mm_storeu_ps(acc + 4, a1);
        for (int q = 0; q < 8; ++q) out[xBegin + k + q] = roundToByte(acc[q]);
    }
#endif
    for (; k < n; ++k) {
        float acc = 0.0f;
        for (int j = 0; j < mh; ++j)
            for (int i = 0; i < mw; ++i) acc += top[static_cast<size_t>(j) * w + k + i] * weight[j * mw + i];
        out[xBegin + k] = roundToByte(acc);
    }
    for (int x = xEnd; x < w; ++x) out[x] = border(x);
}

// A W x H byte map set to value, rows over threads.
void fillMap(unsigned char* map, int W, int H, unsigned char value) {
#pragma omp parallel for schedule(static)
    for (int r = 0; r < H; ++r) std::memset(map + static_cast<size_t>(r) * W, value, static_cast<size_t>(W));
}

// The 3 x 3 filter weights of filterBorderRow: the flipped integer kernel.
void flippedWeights(const int* kernel, float* weight) {
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) weight[j * 3 + i] = static_cast<float>(kernel[(2 - j) * 3 + (2 - i)]);
}

}  // namespace

GroundModel::GroundModel(int width, int height, int disparityRange)
    : bufferWidth_(width), bufferHeight_(height), range_(disparityRange) {
    fit_.init(rules::kRansacThreshold, rules::kRansacIterations);
    gaussMask_ = npp_reference::gaussMask(kGauss7x7, &gaussWidth_, &gaussHeight_);
}

void GroundModel::init() {
    uninit();
    const size_t plane = static_cast<size_t>(std::max(range_, 0)) * static_cast<size_t>(std::max(bufferHeight_, 0));
    const size_t map = static_cast<size_t>(std::max(bufferWidth_, 0)) * static_cast<size_t>(std::max(bufferHeight_, 0));
    histogram_.assign(plane, 0);
    for (std::vector<unsigned char>* p : {&V_, &G_, &E1_, &E2_, &R_, &kept_}) p->assign(plane, 0);
    classified_.assign(map, 0);
    groundMap_.assign(std::max<size_t>(map, 1), 0);
    expected_.assign(std::max(bufferHeight_, 0), 0.0f);
    tolerance_.assign(std::max(bufferHeight_, 0), 0.0f);
    levels_.assign(static_cast<size_t>(std::max(bufferWidth_, 0)) + 1, 0);
    valuesV_.assign(plane, 0.0f);
    valuesG_.assign(plane, 0.0f);
    columnMaxima_.assign(static_cast<size_t>(omp_get_max_threads()),
                         std::vector<unsigned char>(static_cast<size_t>(std::max(bufferWidth_, 0))));
    line_ = rules::initialLine(height_);
}

void GroundModel::uninit() {
    for (std::vector<unsigned char>* p : {&V_, &G_, &E1_, &E2_, &R_, &kept_, &classified_, &groundMap_}) {
        p->clear();
        p->shrink_to_fit();
    }
    histogram_ = std::vector<int>();
    expected_ = std::vector<float>();
    tolerance_ = std::vector<float>();
    levels_ = std::vector<unsigned char>();
    valuesV_ = std::vector<float>();
    valuesG_ = std::vector<float>();
    columnMaxima_ = std::vector<std::vector<unsigned char>>();
}

void GroundModel::set_stereo_parameters(const StereoParameters& p) {
    fy_ = p.left_fy;
    cy_ = p.left_cy;
    baseline_ = rules::baseline(p);
}

// Histogram, its normalisation and the filter chain, as the device runs
// them (one row per thread: no atomic adds needed).
void GroundModel::vDisparity(const float* disparity, int s) {
    const int W = width_, H = height_, D = range_;
    const int maxDisparity = D - 1;
    // pixel::vDisparityBin without the conversion calls: d + 0.5 truncated
    // is counted when it lies in 1..maxDisparity (NaN is not).
    const float binEnd = static_cast<float>(maxDisparity) + 1.0f;
    // The rows' counts with their smallest and largest (of the whole plane).
    int low = INT_MAX, high = INT_MIN;
#pragma omp parallel for schedule(static) reduction(min : low) reduction(max : high)
    for (int r = 0; r < H; ++r) {
        int* counts = histogram_.data() + static_cast<size_t>(r) * D;
        std::fill(counts, counts + D, 0);
        if (r >= s) {
            const float* row = disparity + static_cast<size_t>(r) * W;
            for (int x = 0; x < W; ++x) {
                const float t = row[x] + 0.5f;
                if (t >= 1.0f && t < binEnd) ++counts[static_cast<int>(t)];
            }
        }
        for (int d = 0; d < D; ++d) {
            low = std::min(low, counts[d]);
            high = std::max(high, counts[d]);
        }
    }
    // The normalised plane V (0 when every count is the same) from a table
    // of the bytes of the counts lo..hi, made below with the filters.
    const bool flat = !(low < high);
    if (!flat) {
        const gpu::NormalizeMap map =
            gpu::normalizeMap(static_cast<float>(low), static_cast<float>(high), 0.0f, 255.0f);
        levels_.resize(static_cast<size_t>(high - low) + 1);
        for (int c = low; c <= high; ++c)
            levels_[static_cast<size_t>(c - low)] = gpu::truncateToByte(gpu::mapValue(static_cast<float>(c), map));
    }
    const int* counts = histogram_.data();
    const unsigned char* level = levels_.data();
    // Rows above the start row hold no counts, so V, G, E1 and E2 are 0
    // there and R, the product, too; R is read from the start row on. The
    // filters run on the rows that reach it: G from row s - 1, the rest from
    // row s.
    const unsigned char* V = V_.data();
    const int first = std::max(s, 0);
    std::fill(R_.begin(), R_.begin() + static_cast<size_t>(std::min(first, H)) * D, 0);
    const float* gauss = gaussMask_.data();
    const int gw = gaussWidth_, gh = gaussHeight_;
    float k1[9], k2[9];
    flippedWeights(rules::kFilterK1, k1);
    flippedWeights(rules::kFilterK2, k2);
    float* Vf = valuesV_.data();
    float* Gf = valuesG_.data();
    const size_t plane = static_cast<size_t>(D) * static_cast<size_t>(H);
#pragma omp parallel
    {
        unsigned char* normalised = V_.data();
#pragma omp for schedule(static)
        for (long long i = 0; i < static_cast<long long>(plane); ++i) {
            normalised[i] = flat ? 0 : level[counts[i] - low];
            Vf[i] = static_cast<float>(normalised[i]);
        }
#pragma omp for schedule(static)
        for (int r = std::max(first - 1, 0); r < H; ++r) {
            unsigned char* G = G_.data();
            filterRow(Vf, D, H, G, gauss, gw, gh, gw / 2, gh / 2, r, [&](int x) {
                auto weight = [&](int i, int j) { return gauss[j * gw + i]; };
                return npp_reference::fromFilterSum<unsigned char>(
                    npp_reference::windowSum(V, D, H, x - gw / 2, r - gh / 2, gw, gh, weight));
            });
            for (size_t i = static_cast<size_t>(r) * D; i < static_cast<size_t>(r + 1) * D; ++i)
                Gf[i] = static_cast<float>(G[i]);
        }
        const unsigned char* G = G_.data();
#pragma omp for schedule(static)
        for (int r = first; r < H; ++r) {
            for (int e = 0; e < 2; ++e) {
                const int* kernel = e == 0 ? rules::kFilterK1 : rules::kFilterK2;
                filterRow(Gf, D, H, e == 0 ? E1_.data() : E2_.data(), e == 0 ? k1 : k2, 3, 3, 1, 1, r, [&](int x) {
                    auto weight = [&](int i, int j) { return static_cast<float>(kernel[(2 - j) * 3 + (2 - i)]); };
                    return npp_reference::fromFilterSum<unsigned char>(
                        npp_reference::windowSum(G, D, H, x - 1, r - 1, 3, 3, weight) / 1.0f);
                });
            }
            for (size_t i = static_cast<size_t>(r) * D; i < static_cast<size_t>(r + 1) * D; ++i) {
                const unsigned char m =
                    static_cast<unsigned char>((V[i] & E1_[i]) & static_cast<unsigned char>(~E2_[i]));
                const unsigned char t = npp_reference::threshold<unsigned char>(m, 1, npp_reference::Compare::Greater);
                R_[i] = static_cast<unsigned char>((V[i] * t) & 0xff);
            }
        }
    }
}

// Classification, ground count and dilation.
void GroundModel::groundMap(const float* disparity) {
    const int W = width_, H = height_;
    const float slope = line_.dx / line_.dy;
    for (int r = 0; r < H; ++r) expected_[r] = pixel::groundLineDisparity(r, line_.y0, line_.x0, slope);
    const float top = H > 0 ? expected_[0] : 0.0f;
    for (int r = 0; r < H; ++r)
        tolerance_[r] = pixel::groundTolerance(r, W, H, top, settings.a, settings.b);
    long long ground = 0;
#pragma omp parallel for schedule(static) reduction(+ : ground)
    for (int r = 0; r < H; ++r) {
        const size_t row = static_cast<size_t>(r) * W;
        for (int x = 0; x < W; ++x) {
            const unsigned char m = pixel::groundClass(disparity[row + x], expected_[r], tolerance_[r]);
            classified_[row + x] = m;
            ground += m == pixel::kGround;
        }
    }
    if (rules::groundShareTooSmall(static_cast<int>(ground), W, H, settings.minShare)) {
        fillMap(groundMap_.data(), W, H, pixel::kNoGroundModel);
        return;
    }
    // The border keeps the classified values; the interior takes the 3 x 3
    // maximum (npp_reference::morph3x3): the maximum of the three rows, then
    // of three neighbours in it.
    const unsigned char* c = classified_.data();
    unsigned char* out = groundMap_.data();
    if (columnMaxima_.size() < static_cast<size_t>(omp_get_max_threads()))
        columnMaxima_.resize(static_cast<size_t>(omp_get_max_threads()));
#pragma omp parallel
    {
        std::vector<unsigned char>& buffer = columnMaxima_[static_cast<size_t>(omp_get_thread_num())];
        if (buffer.size() < static_cast<size_t>(W)) buffer.resize(static_cast<size_t>(W));
        unsigned char* column = buffer.data();
#pragma omp for schedule(static)
        for (int r = 0; r < H; ++r) {
            const size_t row = static_cast<size_t>(r) * W;
            if (r == 0 || r == H - 1 || W < 3) {
                std::memcpy(out + row, c + row, W);
                continue;
            }
            const unsigned char *above = c + row - W, *here = c + row, *below = c + row + W;
            for (int x = 0; x < W; ++x) column[x] = std::max(std::max(above[x], here[x]), below[x]);
            out[row] = here[0];
            for (int x = 1; x < W - 1; ++x) out[row + x] = std::max(std::max(column[x - 1], column[x]), column[x + 1]);
            out[row + W - 1] = here[W - 1];
        }
    }
}

void GroundModel::execute(const float* disparity) {
    width_ = bufferWidth_;
    height_ = bufferHeight_;
    const int W = width_, H = height_, D = range_;
    const int s = rules::startRow(H);
    vDisparity(disparity, s);
    rules::keepDominantRows(R_.data(), kept_.data(), D, H, s);
    line_ = rules::fitGroundLine(fit_, kept_.data(), D, H, settings, line_);
    if (!rules::hasDirection(line_)) {
        fillMap(groundMap_.data(), W, H, pixel::kNoGroundModel);
        return;
    }
    groundMap(disparity);
}

float GroundModel::horizontalPoint() {
    horizon_ = rules::horizonRow(line_);
    return horizon_;
}

float GroundModel::groundSlope() const { return rules::groundSlope(line_); }
float GroundModel::cameraPitch() const { return rules::cameraPitch(horizon_, cy_, fy_); }
float GroundModel::cameraHeight() const { return rules::cameraHeight(line_, cameraPitch(), baseline_); }

}  // namespace tovi
}  // namespace kav
