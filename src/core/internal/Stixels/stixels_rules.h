// What the two stixel classes share: their settings with the defaults the
// camera's stixel record carries, the checks of settings and frames, and
// the messages. Header-only, no GPU headers.
#pragma once

#include <cmath>
#include <cstdio>

#include "kav/camera_types.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {
namespace stixels_rules {

inline constexpr const char* kUnsupportedView = "Do not support this OBSTACLE_VIEW_TYPE";
inline constexpr const char* kUnsupportedChannels = "do not support this left channels now: ";
// Blend of the left image over the stixel and ground colours.
inline constexpr unsigned char kLeftAlpha = 150;
inline constexpr unsigned char kColourAlpha = 255;

inline const ObstacleDetectionStixelsParameters kDefaults{};

struct Settings {
    float minDistance = 0.0f, maxDistance = 0.0f;
    int marginX = kDefaults.margin1, marginY = kDefaults.margin2;
    int unitWidth = kDefaults.unit_width;
    int unitHeight = kDefaults.unit_min_height;
    int colourStep = kDefaults.color_step;
    float ratio = 0.5f;
};

// A cell side or level count below 1 is refused (one line on standard
// error): the cell step would divide by zero or give no levels.
inline bool acceptAtLeastOne(const char* what, int value) {
    if (value >= 1) return true;
    std::fprintf(stderr, "stixels: %s %d refused, it must be at least 1\n", what, value);
    return false;
}

inline void setUnitWidth(Settings& s, int v) {
    if (acceptAtLeastOne("unit width", v)) s.unitWidth = v;
}
inline void setUnitHeight(Settings& s, int v) {
    if (acceptAtLeastOne("unit min height", v)) s.unitHeight = v;
}
inline void setColourStep(Settings& s, int v) {
    if (acceptAtLeastOne("colour step", v)) s.colourStep = v;
}

// The view a stixel object makes, or -1 (with the message) for the others:
// 0 image with stixels, 1 colour stixels, 2 image with ground.
inline int viewIndex(OBSTACLE_VIEW_TYPE view) {
    switch (view) {
        case OBSTACLE_VIEW_TYPE_IMAGE_WITH_STIXELS: return 0;
        case OBSTACLE_VIEW_TYPE_STIXELS: return 1;
        case OBSTACLE_VIEW_TYPE_IMAGE_WITH_GROUND: return 2;
        default: std::fprintf(stderr, "%s\n", kUnsupportedView); return -1;
    }
}

// The buffers of one stixel object (host or device memory).
struct Buffers {
    float* maskedDistance;
    float* stixelMap;
    float* normalisedMap;
    unsigned char* colourStixels;
    unsigned char* imageWithStixels;
    unsigned char* imageWithGround;
    unsigned char* groundColour;
};

// One frame, the same steps for both classes; Steps holds the executor's
// functions (host twins or device functions) as static members.
template <class Steps>
void executeFrame(const Settings& s, const Mat<unsigned char>& left, const Mat<float>& distance,
                  const Mat<unsigned char>& groundMap, const Buffers& b) {
    const int W = left.width, H = left.height;
    const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    // Everything but obstacle pixels (ground map 0) becomes invalid.
    if (groundMap.data)
        Steps::setValueByMask(distance.data, groundMap.data, b.maskedDistance, W, H, INFINITY);
    else
        Steps::copy(distance.data, b.maskedDistance, pixels * sizeof(float));
    Steps::computeStixels(b.maskedDistance, b.stixelMap, s.minDistance, s.maxDistance, W, H, s.unitWidth,
                          s.unitHeight, s.colourStep, s.marginX, s.marginY, s.ratio);
    // Near bright, empty places 0; coloured red (near) to blue (far).
    Steps::normalize(b.stixelMap, b.normalisedMap, W, H, 0.0f, s.maxDistance - s.minDistance, 255.0f, 0.0f);
    Steps::colour(b.normalisedMap, b.colourStixels, W, H);
    if (left.channels != 4) {
        std::fprintf(stderr, "%s%d\n", kUnsupportedChannels, left.channels);
        return;
    }
    Steps::compose(left.data, b.colourStixels, b.imageWithStixels, W, H, kLeftAlpha, kColourAlpha);
    if (groundMap.data) {
        Steps::maskToColor(groundMap.data, b.groundColour, W, H, 0, 0, 255);
        Steps::compose(left.data, b.groundColour, b.imageWithGround, W, H, kLeftAlpha, kColourAlpha);
    } else {
        Steps::copy(left.data, b.imageWithGround, pixels * 4);
    }
}

// Refuses (one line on standard error) a frame that does not fit the
// buffers: sizes, channel counts (distance 1, ground map 1 when given, left
// 1 to 4), memory kind, or an object without buffers. The ground map's data
// may be null.
inline bool acceptFrame(bool ready, int width, int height, MAT_TYPE kind, const Mat<unsigned char>& left,
                        const Mat<float>& distance, const Mat<unsigned char>& groundMap) {
    const char* why = nullptr;
    const bool withGround = groundMap.data != nullptr;
    if (!ready)
        why = "not initialised";
    else if (left.data == nullptr || distance.data == nullptr)
        why = "missing image";
    else if (left.width != width || left.height != height || distance.width != width || distance.height != height ||
             (withGround && (groundMap.width != width || groundMap.height != height)))
        why = "size differs from the buffers'";
    else if (distance.channels != 1 || (withGround && groundMap.channels != 1) || left.channels < 1 ||
             left.channels > 4)
        why = "unsupported channel count";
    else if (left.type != kind || distance.type != kind || (withGround && groundMap.type != kind))
        why = "wrong memory kind";
    if (why == nullptr) return true;
    std::fprintf(stderr, "stixels: frame refused: %s\n", why);
    return false;
}

}  // namespace stixels_rules
}  // namespace tovi
}  // namespace kav
