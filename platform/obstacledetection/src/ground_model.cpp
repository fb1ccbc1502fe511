#include "ground_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    std::fill(histogram_.begin(), histogram_.end(), 0);
#pragma omp parallel for schedule(static)
    for (int r = std::max(s, 0); r < H; ++r) {
        const float* row = disparity + static_cast<size_t>(r) * W;
        int* counts = histogram_.data() + static_cast<size_t>(r) * D;
        for (int x = 0; x < W; ++x) {
            const int d = pixel::vDisparityBin(row[x], maxDisparity);
            if (d >= 0) ++counts[d];
        }
    }
    const auto [lo, hi] = std::minmax_element(histogram_.begin(), histogram_.end());
    if (*lo == *hi) {
        std::fill(V_.begin(), V_.end(), 0);
    } else {
        const gpu::NormalizeMap map =
            gpu::normalizeMap(static_cast<float>(*lo), static_cast<float>(*hi), 0.0f, 255.0f);
        for (size_t i = 0; i < histogram_.size(); ++i)
            V_[i] = gpu::truncateToByte(gpu::mapValue(static_cast<float>(histogram_[i]), map));
    }
    // Rows above the start row hold no counts, so V, G, E1 and E2 are 0
    // there and R, the product, too; R is read from the start row on. The
    // filters run on the rows that reach it: G from row s - 1, the rest from
    // row s.
    const unsigned char* V = V_.data();
    const int first = std::max(s, 0);
    std::fill(R_.begin(), R_.begin() + static_cast<size_t>(std::min(first, H)) * D, 0);
#pragma omp parallel for schedule(static)
    for (int r = std::max(first - 1, 0); r < H; ++r)
        npp_reference::gaussBorderRow(V, D, H, G_.data(), gaussMask_.data(), gaussWidth_, gaussHeight_, r);
#pragma omp parallel for schedule(static)
    for (int r = first; r < H; ++r) {
        npp_reference::filterBorderRow(G_.data(), D, H, E1_.data(), rules::kFilterK1, 3, 3, 1, 1, 1, r);
        npp_reference::filterBorderRow(G_.data(), D, H, E2_.data(), rules::kFilterK2, 3, 3, 1, 1, 1, r);
        for (size_t i = static_cast<size_t>(r) * D; i < static_cast<size_t>(r + 1) * D; ++i) {
            const unsigned char m = static_cast<unsigned char>((V[i] & E1_[i]) & static_cast<unsigned char>(~E2_[i]));
            const unsigned char t = npp_reference::threshold<unsigned char>(m, 1, npp_reference::Compare::Greater);
            R_[i] = static_cast<unsigned char>((V[i] * t) & 0xff);
        }
    }
}

// Classification, ground count and dilation.
void GroundModel::groundMap(const float* disparity) {
    const int W = width_, H = height_;
    const size_t bytes = static_cast<size_t>(W) * static_cast<size_t>(H);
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
        std::memset(groundMap_.data(), pixel::kNoGroundModel, bytes);
        return;
    }
    // The border keeps the classified values; the interior takes the 3 x 3
    // maximum.
    const unsigned char* c = classified_.data();
    unsigned char* out = groundMap_.data();
#pragma omp parallel for schedule(static)
    for (int r = 0; r < H; ++r) {
        const size_t row = static_cast<size_t>(r) * W;
        if (r == 0 || r == H - 1 || W < 3) {
            std::memcpy(out + row, c + row, W);
            continue;
        }
        out[row] = c[row];
        out[row + W - 1] = c[row + W - 1];
        npp_reference::morph3x3(c, W, 1, out, 1, r, W - 2, 1, true);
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
        std::memset(groundMap_.data(), pixel::kNoGroundModel, static_cast<size_t>(W) * static_cast<size_t>(H));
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
