// The stixel map on the host: StixelsCUDA's steps with the same arithmetic
// (the host cell rule, normalisation, colour ramp and alpha composition), so
// it gives the same bytes, fused into two passes over the image.
#include "kav/stixels.h"

#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kav/depth_core_utils.h"
#include "kav/gpu/obstacle_rules.h"
#include "kav/mat_pointer_vector.h"
#include "kav/pre_calibration.h"
#include "kav/utils.h"
#include "stixels_rules.h"

namespace kav {
namespace tovi {

namespace rules = stixels_rules;
using depth::DepthCoreUtils;

struct StixelsVars {
    MatPointerVector_CPU host;
    unsigned char* colourStixels = nullptr;
    unsigned char* imageWithStixels = nullptr;
    unsigned char* imageWithGround = nullptr;
    int width = 0, height = 0;
    int bufferWidth = 0, bufferHeight = 0;
    bool ready = false;
    rules::Settings settings;
    Mat<unsigned char> views[3] = {emptyMat<unsigned char>(), emptyMat<unsigned char>(), emptyMat<unsigned char>()};
    // Per frame: the cells' values and counts, their colours, which cells
    // of the row-margin rows lost their value, and rows of ground colour and
    // cell addends a thread; sized by init and after a change of the cell
    // size.
    std::vector<float> cellValues, normalised;
    std::vector<int32_t> cellCounts;
    std::vector<unsigned char> cellColours, cleared;
    std::vector<std::vector<uint32_t>> groundRows;  // also the row's in-range flags
    std::vector<std::vector<float>> rowAddends;
    void sizeWorkspace();
};

// Cells across n places, c places a cell.
static int cellsAcross(int n, int c) { return static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(c))); }

// Room for the buffer size and the current cell size.
void StixelsVars::sizeWorkspace() {
    const int W = std::max(bufferWidth, 0), H = std::max(bufferHeight, 0);
    const size_t cols = static_cast<size_t>(cellsAcross(W, settings.unitWidth));
    const size_t rows = static_cast<size_t>(cellsAcross(H, settings.unitHeight));
    const size_t cells = cols * rows;
    if (cellValues.size() != cells + 1) {
        cellValues.assign(cells + 1, 0.0f);
        normalised.assign(cells + 1, 0.0f);
        cellCounts.assign(cells, 0);
        cellColours.assign(4 * (cells + 1), 0);
    }
    if (cleared.size() != static_cast<size_t>(H) * cols) cleared.assign(static_cast<size_t>(H) * cols, 0);
    const size_t threads = static_cast<size_t>(omp_get_max_threads());
    if (groundRows.size() < threads) groundRows.resize(threads);
    if (rowAddends.size() < threads) rowAddends.resize(threads);
    for (std::vector<uint32_t>& row : groundRows) row.resize(static_cast<size_t>(W));
    for (std::vector<float>& row : rowAddends) row.resize(static_cast<size_t>(W));
}

Stixels::Stixels(int width, int height, float minDistance, float maxDistance) : vars(new StixelsVars) {
    StixelsVars& v = *vars;
    v.bufferWidth = width;
    v.bufferHeight = height;
    v.settings.minDistance = minDistance;
    v.settings.maxDistance = maxDistance;
    v.host.add_pointer(reinterpret_cast<void**>(&v.colourStixels), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.imageWithStixels), width, height, 4, 1);
    v.host.add_pointer(reinterpret_cast<void**>(&v.imageWithGround), width, height, 4, 1);
}

Stixels::~Stixels() {
    vars->host.deallocate_all();
    vars->host.clear_vector();
    delete vars;
}

void Stixels::init() {
    uninit();
    vars->ready = vars->host.allocate_all() && vars->bufferWidth > 0 && vars->bufferHeight > 0;
    if (vars->ready) vars->sizeWorkspace();
}

void Stixels::uninit() {
    vars->ready = false;
    vars->host.deallocate_all();
    for (Mat<unsigned char>& m : vars->views) m = emptyMat<unsigned char>();
}

namespace {

// Row helpers of execute, apart so that their loops vectorise.

// The addends of a row of cells: the distance minus minValue where it lies
// in minValue..maxValue, else +0, which leaves a sum of non-negative values
// as it is; masked places read +infinity. flags marks the places in range.
void addendRow(const float* __restrict row, const unsigned char* __restrict mask, int width, float minValue,
               float maxValue, float* __restrict addends, uint32_t* __restrict flags) {
    int x = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(minValue), hi = _mm_set1_ps(maxValue), inf = _mm_set1_ps(INFINITY);
    const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        __m128 d = _mm_loadu_ps(row + x);
        if (mask != nullptr) {
            int32_t bytes;
            std::memcpy(&bytes, mask + x, 4);
            const __m128i m = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
            const __m128 masked = _mm_castsi128_ps(_mm_cmpeq_epi32(m, zero));  // all ones where not masked
            d = _mm_or_ps(_mm_and_ps(masked, d), _mm_andnot_ps(masked, inf));
        }
        const __m128 in = _mm_and_ps(_mm_cmpge_ps(d, lo), _mm_cmple_ps(d, hi));
        _mm_storeu_ps(addends + x, _mm_and_ps(in, _mm_sub_ps(d, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + x), _mm_and_si128(_mm_castps_si128(in), one));
    }
#endif
    for (; x < width; ++x) {
        const float d = mask != nullptr && mask[x] != 0 ? INFINITY : row[x];
        const bool in = d >= minValue && d <= maxValue;
        addends[x] = in ? d - minValue : 0.0f;
        flags[x] = in ? 1u : 0u;
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void groundColourRow(const unsigned char* __restrict mask, int width, uint32_t on, uint32_t off,
                     uint32_t* __restrict out) {
    for (int x = 0; x < width; ++x) out[x] = mask[x] == 255 ? on : off;
}

}  // namespace

// The steps of rules::executeFrame fused into two passes over the image,
// with the same arithmetic: the cells' sums (computeStixels_32fc1 on the
// masked distance), then per row the colour stixels and the two
// compositions. The stixel map holds a cell's value or the empty value on
// every place, so normalisation and colour run once per cell; the row
// margins are decided per cell, as every place of a cell row's inner
// columns holds the same value.
void Stixels::execute(Mat<unsigned char> left, Mat<float> distance, Mat<unsigned char> groundMap) {
    StixelsVars& v = *vars;
    if (!rules::acceptFrame(v.ready, v.bufferWidth, v.bufferHeight, MAT_TYPE_CPU, left, distance, groundMap)) return;
    v.width = left.width;
    v.height = left.height;
    const rules::Settings& s = v.settings;
    const int W = left.width, H = left.height;
    const int cw = s.unitWidth, ch = s.unitHeight;
    const float minValue = s.minDistance, maxValue = s.maxDistance;
    const int cols = cellsAcross(W, cw), rows = cellsAcross(H, ch);
    const size_t cells = static_cast<size_t>(cols) * rows;
    v.sizeWorkspace();
    // Cell values, then the empty value (full) last.
    float* values = v.cellValues.data();
    int32_t* counts = v.cellCounts.data();
    unsigned char* cleared = v.cleared.data();
    const float minCount = static_cast<float>(ch * cw) * s.ratio;
    const float step = (maxValue - minValue) / static_cast<float>(s.colourStep);
    const float full = maxValue - minValue;
    const unsigned char* mask = groundMap.data;
    const unsigned char* colours = v.cellColours.data();
    const bool compose = left.channels == 4;
    const unsigned char groundOn[4] = {0, 0, 255, 255}, groundOff[4] = {0, 0, 0, 255};
    const int inner0 = std::clamp(s.marginX, 0, cw);
    const int inner1 = std::clamp(cw - s.marginX, inner0, cw);
    const size_t rowBytes = static_cast<size_t>(W) * 4;
    auto valueAt = [&](int y, int cx) {
        return cleared[static_cast<size_t>(y) * cols + cx] ? full : values[static_cast<size_t>(y / ch) * cols + cx];
    };

#pragma omp parallel
    {
        float* addends = v.rowAddends[static_cast<size_t>(omp_get_thread_num())].data();
        uint32_t* flags = v.groundRows[static_cast<size_t>(omp_get_thread_num())].data();
        // Sums in row-major order within each cell (everything but obstacle
        // places masked to +infinity first).
#pragma omp for schedule(static)
        for (int cy = 0; cy < rows; ++cy) {
            float* cellSums = values + static_cast<size_t>(cy) * cols;
            int32_t* cellCounts = counts + static_cast<size_t>(cy) * cols;
            std::fill(cellSums, cellSums + cols, 0.0f);
            std::fill(cellCounts, cellCounts + cols, 0);
            const int y1 = std::min(H, (cy + 1) * ch);
            for (int y = cy * ch; y < y1; ++y) {
                const float* row = distance.data + static_cast<size_t>(y) * W;
                const unsigned char* m = mask ? mask + static_cast<size_t>(y) * W : nullptr;
                std::memset(cleared + static_cast<size_t>(y) * cols, 0, static_cast<size_t>(cols));
                // The row's addends first, then every cell adds its places
                // from the left.
                addendRow(row, m, W, minValue, maxValue, addends, flags);
                for (int cx = 0; cx < cols; ++cx) {
                    const int x1 = std::min(W, (cx + 1) * cw);
                    float sum = cellSums[cx];
                    uint32_t count = 0;
                    for (int x = cx * cw; x < x1; ++x) {
                        sum += addends[x];
                        count += flags[x];
                    }
                    cellSums[cx] = sum;
                    cellCounts[cx] += static_cast<int32_t>(count);
                }
            }
            for (int cx = 0; cx < cols; ++cx) {
                // An empty place of the map reads full.
                cellSums[cx] = kav::gpu::obstacle::stixelCellValue(cellSums[cx], cellCounts[cx], minCount, step, full);
            }
        }

#pragma omp single
        {
            values[cells] = full;
            // Rows in a cell's top margin keep only what the row half a cell
            // plus the margin above holds, rows in its bottom margin only
            // what the row as far below holds; a margin above half a cell
            // puts a row in both, and either rule clears it. In order (a row
            // may compare with one changed before it); cleared marks the
            // cells of a row that read full.
            const int rm = s.marginY;
            if (rm > 0 && ch + rm < H - ch - rm) {
                const int c = ch / 2;
                for (int y = ch + rm; y <= H - ch - rm - 1; ++y) {
                    const int ry = y % ch;
                    const int above = ry < rm ? y - c - rm : -1;
                    const int below = ry >= ch - rm ? y + rm + c : -1;
                    for (int cx = 0; cx < cols; ++cx) {
                        const float own = valueAt(y, cx);
                        if ((above >= 0 && own != valueAt(above, cx)) ||
                            (below >= 0 && below < H && own != valueAt(below, cx)))
                            cleared[static_cast<size_t>(y) * cols + cx] = 1;
                    }
                }
            }
            // Near bright, empty places 0; coloured red (near) to blue (far):
            // the normalisation and colour steps on each value once (inside
            // this region their loops run on this thread).
            Utils::normalize_32fc1(values, v.normalised.data(), static_cast<int>(cells + 1), 1, 0.0f, full, 255.0f,
                                   0.0f);
            DepthCoreUtils::depthColorDisplay_32fc1_8uc4(v.normalised.data(), v.cellColours.data(),
                                                         static_cast<int>(cells + 1), 1, 0.0f, 255.0f, 0.0f, 255.0f);
        }

        // Rows of 4-byte pixels are written a pixel (one 32-bit word) at a
        // time.
        auto word = [](const unsigned char* pixel) {
            uint32_t w;
            std::memcpy(&w, pixel, 4);
            return w;
        };
        const uint32_t fullWord = word(colours + 4 * cells), onWord = word(groundOn), offWord = word(groundOff);
        uint32_t* groundRow = v.groundRows[static_cast<size_t>(omp_get_thread_num())].data();
        int previous = -2;  // this thread's last row
#pragma omp for schedule(static)
        for (int y = 0; y < H; ++y) {
            unsigned char* colourRow = v.colourStixels + y * rowBytes;
            uint32_t* colourWords = reinterpret_cast<uint32_t*>(colourRow);
            const unsigned char* clearedRow = cleared + static_cast<size_t>(y) * cols;
            // Rows of a cell row with the same cleared cells are the same.
            if (previous == y - 1 && previous / ch == y / ch &&
                std::memcmp(clearedRow, clearedRow - cols, static_cast<size_t>(cols)) == 0)
                std::memcpy(colourRow, colourRow - rowBytes, rowBytes);
            else
                for (int cx = 0; cx < cols; ++cx) {
                    const size_t cell = static_cast<size_t>(y / ch) * cols + cx;
                    const uint32_t inner = cleared[static_cast<size_t>(y) * cols + cx] ? fullWord : word(colours + 4 * cell);
                    const int n = std::min(W - cx * cw, cw);
                    const int a = std::min(inner0, n), b = std::min(inner1, n);
                    uint32_t* out = colourWords + static_cast<size_t>(cx) * cw;
                    std::fill(out, out + a, fullWord);
                    std::fill(out + a, out + b, inner);
                    std::fill(out + b, out + n, fullWord);
                }
            previous = y;
            if (!compose) continue;
            const unsigned char* leftRow = left.data + y * rowBytes;
            // The compositions of the calibration library, a row at a time.
            PreCalibration::alphaCompC_8uc4(leftRow, colourRow, v.imageWithStixels + y * rowBytes, W, 1,
                                            rules::kLeftAlpha, rules::kColourAlpha);
            if (mask) {
                const unsigned char* m = mask + static_cast<size_t>(y) * W;
                groundColourRow(m, W, onWord, offWord, groundRow);
                PreCalibration::alphaCompC_8uc4(leftRow, reinterpret_cast<const unsigned char*>(groundRow),
                                                v.imageWithGround + y * rowBytes, W, 1, rules::kLeftAlpha,
                                                rules::kColourAlpha);
            } else {
                std::memcpy(v.imageWithGround + y * rowBytes, leftRow, rowBytes);
            }
        }
    }
    if (!compose) std::fprintf(stderr, "%s%d\n", rules::kUnsupportedChannels, left.channels);
}

Mat<unsigned char> Stixels::retrieveStixelsView(OBSTACLE_VIEW_TYPE view) {
    const int i = rules::viewIndex(view);
    if (i < 0 || !vars->ready) return emptyMat<unsigned char>();
    unsigned char* const buffers[3] = {vars->imageWithStixels, vars->colourStixels, vars->imageWithGround};
    vars->views[i] = Mat<unsigned char>{buffers[i], vars->width, vars->height, 4, MAT_TYPE_CPU};
    return vars->views[i];
}

void Stixels::set_min_distance(float d) { vars->settings.minDistance = d; }
void Stixels::set_max_distance(float d) { vars->settings.maxDistance = d; }
void Stixels::set_unit_width(int w) { rules::setUnitWidth(vars->settings, w); }
int Stixels::get_unit_width() { return vars->settings.unitWidth; }
void Stixels::set_unit_min_height(int h) { rules::setUnitHeight(vars->settings, h); }
int Stixels::get_unit_min_height() { return vars->settings.unitHeight; }
void Stixels::set_margin(int horizontal, int vertical) {
    vars->settings.marginX = horizontal;
    vars->settings.marginY = vertical;
}
void Stixels::get_margin(int* horizontal, int* vertical) {
    *horizontal = vars->settings.marginX;
    *vertical = vars->settings.marginY;
}
void Stixels::set_color_step(int steps) { rules::setColourStep(vars->settings, steps); }
int Stixels::get_color_step() { return vars->settings.colourStep; }
void Stixels::set_disparity_available_ratio(float ratio) { vars->settings.ratio = ratio; }
float Stixels::get_disparity_available_ratio() { return vars->settings.ratio; }

}  // namespace tovi
}  // namespace kav
