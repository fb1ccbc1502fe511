// Semi-global matcher on the CPU: census costs, four path directions,
// winner-takes-all in sixteenth-pixel steps, confidence, the right image's
// disparity from the same costs, median, left-right checks and an
// edge-preserving smoothing of the left map.
#pragma once

#include "kav/export.h"
#include "kav/depth_core_interface.h"

namespace kav {
namespace depth {

struct GS_SGMVars;

class KAV_EXPORT GS_SGM : public DepthCoreInterface {
public:
    // maxDisparity: number of disparities searched (0 .. maxDisparity - 1).
    // width and height are not used; the working volumes follow the size of
    // each execute.
    GS_SGM(int width, int height, int maxDisparity);
    ~GS_SGM() override;
    GS_SGM(const GS_SGM&) = delete;
    GS_SGM& operator=(const GS_SGM&) = delete;

    // Nothing to do: the volumes are made by the first execute and again
    // when the size changes.
    void init() override;
    void uninit() override;

    void execute(const void* left, const void* right, void* dispL, void* dispR, int width, int height) override;
    // confR is ignored. When the working memory cannot be allocated, or the
    // inputs are null, a line goes to standard error and every requested
    // output is filled with 0 (invalid).
    void execute(const void* left, const void* right, void* dispL, void* conf, void* dispR, void* confR,
                 int width, int height) override;

private:
    GS_SGMVars* vars;
};

}  // namespace depth
}  // namespace kav
