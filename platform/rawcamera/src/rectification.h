// Rectification of one open source: the rectified block, the four maps and
// Q, the latter in managed memory so a device-to-host copy reads it. The
// maps are computed when first asked for: a source whose frames are never
// rectified here (the GPU pipeline makes its own maps) does not pay for them.
#pragma once

#include <vector>

#include "kav/types.h"

namespace kav {
namespace tovi {

class Rectification {
public:
    Rectification() = default;
    ~Rectification() { release(); }
    Rectification(const Rectification&) = delete;
    Rectification& operator=(const Rectification&) = delete;

    // Keeps the raw block and allocates Q: 0, or 6 when no managed memory
    // is to be had (nothing kept).
    int setUp(int width, int height, const StereoParameters& raw, LENS_TYPE lens);
    void release();

    bool ready() const { return q != nullptr; }
    // Maps, rectified block and Q come from one call of the calibration
    // library on the raw block (the call the GPU pipeline makes); identity
    // maps with a warning when it cannot rectify the block.
    float* map(int i) {
        compute();
        return maps[i].data();
    }
    float* matrixQ() {
        compute();
        return q;
    }
    const StereoParameters& rectifiedBlock() {
        compute();
        return rectified;
    }

private:
    void compute();

    int width = 0, height = 0;
    StereoParameters raw{};
    LENS_TYPE lens = LENS_TYPE_NORMAL;
    bool computed = false;
    std::vector<float> maps[4];
    float* q = nullptr;
    StereoParameters rectified{};
};

}  // namespace tovi
}  // namespace kav
