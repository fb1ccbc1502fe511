#include <cstddef>
#include <exception>
#include <vector>

#include "kav/pre_calibration.h"
#include "npp_reference/geometry.h"

namespace kav {
namespace tovi {

namespace {

// The GPU resize's rules (pixel centres lined up, edges replicated) from the
// shared reference, rows in parallel, so a CPU resize equals the GPU one.
template <typename T>
int resize(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int flag) {
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return -1;
    const int interpolation = flag == 1 ? npp_reference::kInterLinear : npp_reference::kInterNearest;
    std::vector<npp_reference::AxisTap> tx, ty;
    try {
        tx = npp_reference::resizeTaps(srcWidth, dstWidth, interpolation);
        ty = npp_reference::resizeTaps(srcHeight, dstHeight, interpolation);
    } catch (const std::exception&) {  // no memory for the taps: nothing written
        return -1;
    }
#pragma omp parallel for schedule(static)
    for (int y = 0; y < dstHeight; ++y)
        npp_reference::resizeRow(src, srcWidth, 1, dst + static_cast<size_t>(y) * dstWidth, tx, ty[y], interpolation);
    return 0;
}

}  // namespace

int PreCalibration::resize_8uc1(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight,
                                int dstWidth, int dstHeight, int flag) {
    return resize(src, dst, srcWidth, srcHeight, dstWidth, dstHeight, flag);
}

int PreCalibration::resize_32fc1(const float* src, float* dst, int srcWidth, int srcHeight, int dstWidth,
                                 int dstHeight, int flag) {
    return resize(src, dst, srcWidth, srcHeight, dstWidth, dstHeight, flag);
}

}  // namespace tovi
}  // namespace kav
