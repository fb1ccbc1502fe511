// Records and enumerations the camera objects take and return and share with
// the camera access library, and the one table of live camera modes: mode to
// printed name, eye size and rate; size and rate to mode; camera model to the
// modes it offers. Header-only, plain aggregates passed by value.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "kav/types.h"

namespace kav {
namespace tovi {

// Eye-image size and frame rate of a live camera. Values not named here
// (0, 7, 8, 15, 16, 23 and beyond) have the empty name.
enum RESOLUTION_FPS_MODE : int32_t {
    HD800_120FPS = 1,
    HD800_100FPS = 2,
    HD800_60FPS = 3,
    HD800_50FPS = 4,
    HD800_30FPS = 5,
    HD800_15FPS = 6,
    HD720_120FPS = 9,
    HD720_100FPS = 10,
    HD720_60FPS = 11,
    HD720_50FPS = 12,
    HD720_30FPS = 13,
    HD720_15FPS = 14,
    SD400_120FPS = 17,
    SD400_100FPS = 18,
    SD400_90FPS = 19,
    SD400_60FPS = 20,
    SD400_30FPS = 21,
    SD400_15FPS = 22,
};

// The per-frame request of a camera object's grab. A region with a zero
// width or height means the whole image.
struct GrabParameters {
    bool rectify;
    DEPTH_MODE depth_mode;
    bool calc_depth;
    bool calc_distance;
    int roi_x;
    int roi_y;
    int roi_width;
    int roi_height;
};

// 1 selects metres (unit divisor 1000); any other value millimetres.
enum MEASURE_UNIT : int32_t {
    MEASURE_UNIT_MILLIMETER = 0,
    MEASURE_UNIT_METER = 1,
};

// Passed unchanged to the camera access library, which stores it.
enum AUTO_EXPOSURE_MODE : int32_t {
    AUTO_EXPOSURE_MODE_AVERAGE = 0,
    AUTO_EXPOSURE_MODE_CENTER = 1,
    AUTO_EXPOSURE_MODE_ROI = 2,
};

// Even values write binary files, odd values ASCII; 8 means no file.
enum POINT_CLOUD_FILE_FORMAT : int32_t {
    POINT_CLOUD_FILE_FORMAT_PCD_BINARY = 0,
    POINT_CLOUD_FILE_FORMAT_PCD_ASCII = 1,
    POINT_CLOUD_FILE_FORMAT_PLY_BINARY = 2,
    POINT_CLOUD_FILE_FORMAT_PLY_ASCII = 3,
    POINT_CLOUD_FILE_FORMAT_PCD_UNORGANIZED_BINARY = 4,
    POINT_CLOUD_FILE_FORMAT_PCD_UNORGANIZED_ASCII = 5,
    POINT_CLOUD_FILE_FORMAT_PLY_UNORGANIZED_BINARY = 6,
    POINT_CLOUD_FILE_FORMAT_PLY_UNORGANIZED_ASCII = 7,
    POINT_CLOUD_FILE_FORMAT_NONE = 8,
};

// Tuning of the obstacle detector.
struct ObstacleDetectionParameters {
    uint32_t line_point_number_threshold = 30;
    uint8_t v_disparity_threshold = 40;
    float groundmap_a = 0.005f;
    float groundmap_b = 0.003f;
    float object_max_height_to_ground = std::numeric_limits<float>::infinity();
    float object_min_width = 20.0f;
    float object_max_step = 50.0f;
};

// The top view and its colour limits, distances in the measure unit.
struct ObstacleDetectionTopViewParameters {
    float side_range = 1000.0f;
    float top_view_half_width = 2000.0f;
    float top_view_min_distance = 0.0f;
    float top_view_max_distance = 5000.0f;
    float top_view_scale = 0.1f;
    float color_near = 500.0f;
    float color_mid = 1500.0f;
    float color_far = 3000.0f;
};

struct ObstacleDetectionStixelsParameters {
    int32_t unit_width = 10;
    int32_t unit_min_height = 10;
    int32_t margin1 = 1;
    int32_t margin2 = 1;
    int32_t color_step = 10;
};

// The vectors are copies owned by the record; the two raw pointers borrow
// the camera object's per-column buffers (width entries each).
struct ObstacleDetectionResult {
    float camera_pitch;
    float camera_height;
    float roll;
    float horizontal_point;
    std::vector<Size2_<int>> obstacle_2d;
    std::vector<Size3_<float>> obstacle_3d;
    Size2_<int>* obstacle_2d_raw;
    Size3_<float>* obstacle_3d_raw;
};

// Algorithm of the CPU obstacle detector.
enum ObstacleDetectionAlgorithm : int32_t {
    OBSTACLE_DETECTION_ALGORITHM_V_DISPARITY = 0,
};

// ---- The mode table -------------------------------------------------------

struct ResolutionFpsModeInfo {
    RESOLUTION_FPS_MODE mode;
    const char* name;
    int32_t width;
    int32_t height;
    float fps;
};

inline constexpr ResolutionFpsModeInfo kResolutionFpsModes[] = {
    {HD800_120FPS, "HD800_120FPS", 1280, 800, 120.0f}, {HD800_100FPS, "HD800_100FPS", 1280, 800, 100.0f},
    {HD800_60FPS, "HD800_60FPS", 1280, 800, 60.0f},    {HD800_50FPS, "HD800_50FPS", 1280, 800, 50.0f},
    {HD800_30FPS, "HD800_30FPS", 1280, 800, 30.0f},    {HD800_15FPS, "HD800_15FPS", 1280, 800, 15.0f},
    {HD720_120FPS, "HD720_120FPS", 1280, 720, 120.0f}, {HD720_100FPS, "HD720_100FPS", 1280, 720, 100.0f},
    {HD720_60FPS, "HD720_60FPS", 1280, 720, 60.0f},    {HD720_50FPS, "HD720_50FPS", 1280, 720, 50.0f},
    {HD720_30FPS, "HD720_30FPS", 1280, 720, 30.0f},    {HD720_15FPS, "HD720_15FPS", 1280, 720, 15.0f},
    {SD400_120FPS, "SD400_120FPS", 640, 400, 120.0f},  {SD400_100FPS, "SD400_100FPS", 640, 400, 100.0f},
    {SD400_90FPS, "SD400_90FPS", 640, 400, 90.0f},     {SD400_60FPS, "SD400_60FPS", 640, 400, 60.0f},
    {SD400_30FPS, "SD400_30FPS", 640, 400, 30.0f},     {SD400_15FPS, "SD400_15FPS", 640, 400, 15.0f},
};

// The table row of a mode; null for an unnamed value.
inline const ResolutionFpsModeInfo* resolutionFpsModeInfo(int mode) {
    for (const ResolutionFpsModeInfo& info : kResolutionFpsModes)
        if (info.mode == mode) return &info;
    return nullptr;
}

// The printed name of a mode; "" for an unnamed value.
inline const char* resolutionFpsModeName(int mode) {
    const ResolutionFpsModeInfo* info = resolutionFpsModeInfo(mode);
    return info ? info->name : "";
}

// The mode of an eye size and frame rate, the rate compared exactly; false
// when no mode has them.
inline bool resolutionFpsModeFromSize(int width, int height, float fps, RESOLUTION_FPS_MODE* mode) {
    for (const ResolutionFpsModeInfo& info : kResolutionFpsModes) {
        if (info.width == width && info.height == height && info.fps == fps) {
            if (mode) *mode = info.mode;
            return true;
        }
    }
    return false;
}

// The modes a camera model offers, in list order, and the row selected by
// default (HD800_50FPS in both lists). Models without a list give none.
struct CameraModelModes {
    std::vector<RESOLUTION_FPS_MODE> modes;
    int default_row;  // -1 without modes
};

inline CameraModelModes cameraModelModes(int model) {
    switch (model) {
    case PRODUCT_NAME_VISTREL_P0:
    case PRODUCT_NAME_VISTREL_Q0:
        return {{HD800_60FPS, HD800_50FPS, HD800_30FPS, HD800_15FPS, HD720_60FPS, HD720_50FPS, HD720_30FPS,
                 HD720_15FPS, SD400_60FPS, SD400_30FPS, SD400_15FPS},
                1};
    case PRODUCT_NAME_VISTREL_P1:
    case PRODUCT_NAME_VISTREL_R1:
    case PRODUCT_NAME_VISTREL_Q1:
        return {{HD800_120FPS, HD800_100FPS, HD800_60FPS, HD800_50FPS, HD800_30FPS, HD800_15FPS, HD720_120FPS,
                 HD720_100FPS, HD720_60FPS, HD720_50FPS, HD720_30FPS, HD720_15FPS, SD400_120FPS, SD400_100FPS,
                 SD400_90FPS, SD400_60FPS, SD400_30FPS, SD400_15FPS},
                3};
    default:
        return {{}, -1};
    }
}

}  // namespace tovi

namespace imu {

// Accelerometer range: 2, 4, 8 or 16 g.
enum IMU_ACCEL_RANGE : int32_t {
    IMU_ACCEL_RANGE_2G = 0,
    IMU_ACCEL_RANGE_4G = 1,
    IMU_ACCEL_RANGE_8G = 2,
    IMU_ACCEL_RANGE_16G = 3,
};

// Gyroscope range: 250, 500, 1000 or 2000 degrees a second.
enum IMU_GYRO_RANGE : int32_t {
    IMU_GYRO_RANGE_250DPS = 0,
    IMU_GYRO_RANGE_500DPS = 1,
    IMU_GYRO_RANGE_1000DPS = 2,
    IMU_GYRO_RANGE_2000DPS = 3,
};

// What the samples carry besides the raw axes (1 is not used).
enum IMU_DATA_TYPE : int32_t {
    IMU_DATA_TYPE_RAW = 0,
    IMU_DATA_TYPE_QUATERNION_6AXIS = 2,
    IMU_DATA_TYPE_QUATERNION_9AXIS = 3,
};

enum IMU_DATA_RETRIEVE_MODE : int32_t {
    IMU_DATA_RETRIEVE_MODE_NEW_DATA = 0,
};

}  // namespace imu
}  // namespace kav
