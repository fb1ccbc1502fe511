// GS_SGM: the matching chain around the kernels of sgm_kernels.cpp, with
// OpenCV for the working images and the median and bilateral filters.
#include "kav/gs_sgm.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sgm_kernels.h"

namespace kav {
namespace depth {

namespace {

// One block of memory for the cost volumes, re-made only when its size
// changes. (Asking for huge pages made them about a tenth faster, but the
// first frame then waited up to seconds for the kernel to compact memory.)
class VolumeBuffer {
public:
    VolumeBuffer() = default;
    VolumeBuffer(const VolumeBuffer&) = delete;
    VolumeBuffer& operator=(const VolumeBuffer&) = delete;
    ~VolumeBuffer() { std::free(data_); }

    // Throws std::bad_alloc when the memory cannot be had.
    uint8_t* ensure(size_t bytes) {
        if (data_ != nullptr && bytes == size_) return data_;
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        void* p = nullptr;
        if (bytes == 0 || posix_memalign(&p, 64, bytes) != 0) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
        size_ = bytes;
        return data_;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

struct GS_SGMVars {
    cv::Mat censusLeft;   // height x width, 32-bit words
    cv::Mat censusRight;  // the same, mirrored in x
    // height x width x D each, in one block: matching costs (bytes), the
    // sum of the two horizontal path directions (16-bit) and the downward
    // path (bytes); the other paths and the total are formed on the fly.
    VolumeBuffer volumes;
    cv::Mat rightKeys;  // right-map candidates of each column group
    cv::Mat scratch;    // per-thread path buffers
    int D = 128;
    int P1 = 20;
    int P2 = 120;
    int filterDiameter = 5;
    float filterColorSigma = 0.1f;
    float filterSpaceSigma = 20.0f;

    // Working maps of one execute (the winners, then their medians).
    cv::Mat dispL16, dispR16, medianL16, medianR16;
    cv::Mat dispLf, dispRf, dispLSmooth;

    void compute_disparity(const cv::Mat& left, const cv::Mat& right, float* conf);
};

namespace {

// Disparities are kept in sixteenths of a pixel in 16 bits.
constexpr int kMaxDisparities = 2048;

void clearOutput(void* p, int width, int height) {
    if (p != nullptr) std::memset(p, 0, static_cast<size_t>(width) * height * sizeof(float));
}

}  // namespace

void GS_SGMVars::compute_disparity(const cv::Mat& left, const cv::Mat& right, float* conf) {
    const int height = left.rows;
    const int width = left.cols;
    const int threads = std::max(1, omp_get_max_threads());

    censusLeft.create(height, width, CV_32SC1);
    censusRight.create(height, width, CV_32SC1);
    sgm::censusPair(left.ptr<uint8_t>(), right.ptr<uint8_t>(), reinterpret_cast<uint32_t*>(censusLeft.data),
                    reinterpret_cast<uint32_t*>(censusRight.data), width, height);

    const size_t elements = static_cast<size_t>(height) * width * D;
    uint8_t* block = volumes.ensure(4 * elements);
    rightKeys.create(1, static_cast<int>(sgm::rightKeysSize(width, height, D, threads)), CV_32SC1);
    scratch.create(1, static_cast<int>(sgm::scratchSize(width, D, threads)), CV_8UC1);
    dispL16.create(height, width, CV_16SC1);
    dispR16.create(height, width, CV_16SC1);
    medianL16.create(height, width, CV_16SC1);
    medianR16.create(height, width, CV_16SC1);
    dispLf.create(height, width, CV_32FC1);
    dispRf.create(height, width, CV_32FC1);

    sgm::Workspace ws;
    ws.censusLeft = reinterpret_cast<const uint32_t*>(censusLeft.data);
    ws.censusRightMirrored = reinterpret_cast<const uint32_t*>(censusRight.data);
    ws.horizontal = reinterpret_cast<uint16_t*>(block);
    ws.cost = block + 2 * elements;
    ws.down = block + 3 * elements;
    ws.rightKeys = reinterpret_cast<uint32_t*>(rightKeys.data);
    ws.scratch = scratch.data;
    if (conf != nullptr) clearOutput(conf, width, height);
    sgm::aggregateAndSelect(ws, width, height, D, P1, P2, dispL16.ptr<int16_t>(), dispR16.ptr<int16_t>(), conf,
                            threads);

    // Into maps of their own: a median in place would copy its source first.
    cv::medianBlur(dispL16, medianL16, 3);
    cv::medianBlur(dispR16, medianR16, 3);
    sgm::consistencyChecks(medianL16.ptr<int16_t>(), medianR16.ptr<int16_t>(), width, height);
}

namespace {

// Sixteenths to pixels, the invalid -16 to 0 (one pass instead of a mask
// and a conversion; the values are the same).
inline float toPixel(int16_t v) { return v == sgm::kInvalid ? 0.0f : static_cast<float>(v) * 0.0625f; }

void toPixels(const cv::Mat& left16, cv::Mat& left, const cv::Mat& right16, cv::Mat& right) {
    const size_t n = left16.total();
    const int16_t* l16 = left16.ptr<int16_t>();
    const int16_t* r16 = right16.ptr<int16_t>();
    float* l = left.ptr<float>();
    float* r = right.ptr<float>();
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) {
        l[i] = toPixel(l16[i]);
        r[i] = toPixel(r16[i]);
    }
}

}  // namespace

GS_SGM::GS_SGM(int, int, int maxDisparity) : vars(new GS_SGMVars()) {
    vars->D = std::min(std::max(maxDisparity, 1), kMaxDisparities);
}

GS_SGM::~GS_SGM() {
    uninit();
    delete vars;
}

void GS_SGM::init() {}

void GS_SGM::uninit() {}

void GS_SGM::execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) {
    execute(left, right, dispL, nullptr, dispR, nullptr, width, height);
}

void GS_SGM::execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void*, int width,
                     int height) {
    if (width <= 0 || height <= 0) return;
    if (left == nullptr || right == nullptr) {
        std::fprintf(stderr, "GS_SGM: null input image\n");
        clearOutput(dispL, width, height);
        clearOutput(dispR, width, height);
        clearOutput(conf, width, height);
        return;
    }
    try {
        const cv::Mat leftMat(height, width, CV_8UC1, const_cast<void*>(left));
        const cv::Mat rightMat(height, width, CV_8UC1, const_cast<void*>(right));
        GS_SGMVars& v = *vars;
        v.compute_disparity(leftMat, rightMat, static_cast<float*>(conf));

        toPixels(v.medianL16, v.dispLf, v.medianR16, v.dispRf);
        cv::bilateralFilter(v.dispLf, v.dispLSmooth, v.filterDiameter, v.filterColorSigma, v.filterSpaceSigma,
                            cv::BORDER_REPLICATE);

        const size_t bytes = static_cast<size_t>(width) * height * sizeof(float);
        if (dispL != nullptr) std::memcpy(dispL, v.dispLSmooth.data, bytes);
        if (dispR != nullptr) std::memcpy(dispR, v.dispRf.data, bytes);
    } catch (const std::exception& e) {
        // Most likely the volumes could not be allocated for this size.
        std::fprintf(stderr, "GS_SGM: cannot match a %d x %d pair: %s\n", width, height, e.what());
        clearOutput(dispL, width, height);
        clearOutput(dispR, width, height);
        clearOutput(conf, width, height);
    }
}

}  // namespace depth
}  // namespace kav
