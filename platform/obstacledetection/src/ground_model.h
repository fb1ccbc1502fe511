// The v-disparity ground model on the host: the same steps, rules and
// arithmetic as ObstacleDetectionCUDA_UV (kav/gpu/obstacle_rules.h for the
// per-pixel rules, npp_reference for the filters, obstacle_detection_rules.h
// for the line), with the rows of image-sized steps spread over threads.
#pragma once

#include <vector>

#include "kav/ransac_fits.h"
#include "kav/types.h"
#include "obstacle_detection_rules.h"

namespace kav {
namespace tovi {

class GroundModel {
public:
    GroundModel(int width, int height, int disparityRange);

    void init();
    void uninit();
    bool ready() const { return !groundMap_.empty(); }
    void set_stereo_parameters(const StereoParameters& p);

    // One frame of a host disparity map of the constructor's size (checked
    // by the caller).
    void execute(const float* disparity);

    // Filtered v-disparity R (D x H) and the W x H ground map of the last
    // frame.
    const std::vector<unsigned char>& filteredVDisparity() const { return R_; }
    std::vector<unsigned char>& groundMap() { return groundMap_; }
    int width() const { return width_; }
    int height() const { return height_; }

    float horizontalPoint();  // computes and stores the horizon
    float groundSlope() const;
    float cameraPitch() const;
    float cameraHeight() const;

    obstacle_rules::GroundModelSettings settings;

private:
    friend struct GroundModelAccess;  // the tests' view of the private state
    void vDisparity(const float* disparity, int s);
    void groundMap(const float* disparity);

    int bufferWidth_, bufferHeight_, range_;
    int width_ = 0, height_ = 0;
    float horizon_ = -1.0f, fy_ = -1.0f, cy_ = -1.0f, baseline_ = -1.0f;
    obstacle_rules::GroundLine line_{0.0f, 0.0f, 0.0f, 0.0f};
    RANSAC_Line2DFit fit_;
    std::vector<float> gaussMask_;
    int gaussWidth_ = 0, gaussHeight_ = 0;
    // D x H planes.
    std::vector<int> histogram_;
    std::vector<unsigned char> V_, G_, E1_, E2_, R_, kept_;
    // W x H maps and per-row values.
    std::vector<unsigned char> classified_, groundMap_;
    std::vector<float> expected_, tolerance_;
    // Working space: the bytes of the histogram's counts; V and G as floats
    // for the filters' sums; a row of column maxima a thread (dilation).
    std::vector<unsigned char> levels_;
    std::vector<float> valuesV_, valuesG_;
    std::vector<std::vector<unsigned char>> columnMaxima_;
};

}  // namespace tovi
}  // namespace kav
