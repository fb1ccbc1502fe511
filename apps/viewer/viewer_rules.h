// The live viewer's small rules, kept apart from the window so the tests can
// check them as tables: camera model captions, mouse-to-image pixels, the
// confidence and exposure slider mappings, and the obstacle viewer's spin-box
// mappings and top-view size.
#pragma once

#include <kav/camera_types.h>
#include <kav/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kav::viewer {

// The caption of a camera model code in the camera list ("" for others).
inline const char* cameraModelText(int model) {
    switch (model) {
    case 0: return "Vistrel P0";
    case 1: return "Vistrel P1";
    case 51: return "Vistrel R1";
    case 100: return "Vistrel Q0";
    case 101: return "Vistrel Q1";
    default: return "";
    }
}

// Ratios are usable once an image size and a view size are known.
inline bool ratiosUsable(float ratioX, float ratioY) {
    return std::isfinite(ratioX) && std::isfinite(ratioY) && ratioX > 0.0f && ratioY > 0.0f;
}

// The image pixel under view pixel p: x = (int)((p.x + 1) / ratio_x - 1),
// likewise y, truncated toward zero, then clamped into the image so that a
// drag leaving the view marks and reads the edge pixel. (-1, -1) is "none"
// and stays so.
inline Size2_<int> viewToImagePixel(Size2_<int> p, float ratioX, float ratioY, int width, int height) {
    if (p.x == -1 && p.y == -1) return {-1, -1};
    int x = (int)((float)(p.x + 1) / ratioX - 1.0f);
    int y = (int)((float)(p.y + 1) / ratioY - 1.0f);
    x = std::clamp(x, 0, std::max(width - 1, 0));
    y = std::clamp(y, 0, std::max(height - 1, 0));
    return {x, y};
}

// Confidence slider 1..100 to the camera's threshold: 100 gives 0, 1 gives 0.99.
inline float confidenceThreshold(int sliderValue) {
    return (float)(100 - sliderValue) / 100.0f;
}

// Exposure slider position to milliseconds.
inline float sliderToExposure(int value, float maxExposure, int sliderMaximum) {
    return (float)value * maxExposure / (float)sliderMaximum;
}

// Exposure in milliseconds to a slider position: truncated, or rounded to the
// nearest when `round`. A maximum exposure of 0 or below gives the slider's
// minimum instead of dividing by it.
inline int exposureToSlider(float exposure, float maxExposure, int sliderMinimum, int sliderMaximum, bool round) {
    if (!(maxExposure > 0.0f)) return sliderMinimum;
    const float position = (float)sliderMaximum * exposure / maxExposure + (round ? 0.5f : 0.0f);
    return (int)position;
}

// The resolution row text of a recording: the mode with its eye size and
// rate (compared exactly), else "".
inline const char* recordingModeName(int width, int height, float fps) {
    tovi::RESOLUTION_FPS_MODE mode;
    return tovi::resolutionFpsModeFromSize(width, height, fps, &mode) ? tovi::resolutionFpsModeName(mode) : "";
}

// "Obstacle Min Height" v: the ground-map pair 0.002 + 0.0008 v and
// 0.0005 + 0.00045 v, computed in double and then rounded to float.
inline void applyObstacleMinHeight(int v, tovi::ObstacleDetectionParameters* parameters) {
    parameters->groundmap_a = (float)(0.002 + 0.0008 * v);
    parameters->groundmap_b = (float)(0.0005 + 0.00045 * v);
}

// "Ground Min Area" v: line-point threshold 5 (v + 1), v-disparity threshold
// 8 v + 5 kept to its low 8 bits.
inline void applyGroundMinArea(int v, tovi::ObstacleDetectionParameters* parameters) {
    parameters->line_point_number_threshold = (uint32_t)(5 * (v + 1));
    parameters->v_disparity_threshold = (uint8_t)((8 * v + 5) & 0xff);
}

// The top view's size as the obstacle detector makes it: 2 half width x scale
// by (maximum - minimum) x scale, in single precision, rounded to the nearest.
inline Size2_<int> topViewSize(const tovi::ObstacleDetectionTopViewParameters& t) {
    return {(int)(2.0f * t.top_view_half_width * t.top_view_scale + 0.5f),
            (int)((t.top_view_max_distance - t.top_view_min_distance) * t.top_view_scale + 0.5f)};
}

}  // namespace kav::viewer
