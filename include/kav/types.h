// Public shared types of the SDK: image views, result codes, option enums and
// the calibration records. Plain aggregates; record layouts that files and
// device blocks store are pinned by static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The SDK's file formats and device blocks are little-endian; big-endian hosts are not supported."
#endif

namespace kav {

// Where the data of a Mat lives.
enum MAT_TYPE : int32_t {
    MAT_TYPE_CPU = 0,
    MAT_TYPE_GPU = 1,
    MAT_TYPE_EMPTY = 3,
};

// Non-owning view of a row-major, tightly packed image with interleaved
// channels. Whoever hands one out keeps the memory.
template <typename T>
struct Mat {
    T* data;
    int32_t width;
    int32_t height;
    int32_t channels;
    MAT_TYPE type;
};

// The view returned for a request that cannot be served.
template <typename T>
inline Mat<T> emptyMat() {
    return Mat<T>{nullptr, 0, 0, 0, MAT_TYPE_EMPTY};
}

template <typename T>
struct Size2_ {
    T x, y;
};
template <typename T>
struct Size3_ {
    T x, y, z;
};
template <typename T>
struct Size4_ {
    T x, y, z, w;
};

enum RESULT_CODE : int32_t {
    RESULT_CODE_OK = 0,
    RESULT_CODE_INVALID_GPU = 1,
    RESULT_CODE_INVALID_CAMERA = 2,
    RESULT_CODE_CAMERA_NOT_OPEN = 3,
    RESULT_CODE_INVALID_RESOLUTION_MODE = 4,
    RESULT_CODE_GPU_MEMORY_NOT_ENOUGH = 6,
    RESULT_CODE_NOT_A_NEW_FRAME = 7,
    RESULT_CODE_END_OF_KAV_FILE = 8,
    RESULT_CODE_OPEN_FILE_FAILED = 9,
    RESULT_CODE_FILE_WRITE_FAILED = 10,
    RESULT_CODE_INVALID_KAV_FILE = 11,
    RESULT_CODE_INVALID_IMU_DATA_TYPE = 12,
    RESULT_CODE_INVALID_IMU = 13,
    RESULT_CODE_INVALID_IMU_SAMPLING_RATE = 14,
    RESULT_CODE_END_OF_IMU_FILE = 15,
    RESULT_CODE_INVALID_IMU_FILE = 16,
    RESULT_CODE_INVALID_PCD_FILE = 17,
    RESULT_CODE_INVALID_PLY_FILE = 18,
    RESULT_CODE_INVALID_STL_FILE = 19,
    RESULT_CODE_CALIBRATION_CHECK_FAILED = 20,
    RESULT_CODE_NEED_CALIBRATION = 21,
    RESULT_CODE_POINT_CLOUD_SAVING = 22,
    RESULT_CODE_INVALID_POINT_CLOUD_TYPE = 23,
};

// Message text of a result code; empty for 5 and for codes outside the table.
// Static so that every library and program compiles its own copy.
static inline std::string result_code2str(RESULT_CODE code) {
    static const char* const texts[] = {
        "OK",
        "Invalid GPU",
        "Invalid camera",
        "Camera is not open",
        "Invalid resolution mode",
        "",
        "GPU memory is not enough",
        "Not a new frame",
        "End of .kav file",
        "Can not open file",
        "File write failed",
        ".kav file is invalid",
        "IMU data type is invalid",
        "IMU is invalid",
        "IMU sampling rate is invalid",
        "End of .imu file",
        ".imu file is invalid",
        ".pcd file is invalid",
        ".ply file is invalid",
        ".stl file is invalid",
        "Calibration check failed, try to use the camera in normal environment",
        "Need to do calibration again",
        "Point cloud is saving, cannot save another one at the same time",
        "Point cloud type is invalid",
    };
    const uint32_t index = static_cast<uint32_t>(code);  // negative codes wrap to large values
    if (index >= sizeof(texts) / sizeof(texts[0])) return std::string();
    return std::string(texts[index]);
}

enum COMPRESS_ALGORITHM : int32_t {
    COMPRESS_ALGORITHM_ZSTD = 0,
    COMPRESS_ALGORITHM_JPEG = 1,
};

namespace depth {

enum DepthCoreAlgorithm : int32_t {
    DEPTH_CORE_ALGORITHM_GS_SGM = 0,
};

enum DepthCoreCUDAAlgorithm : int32_t {
    DEPTH_CORE_CUDA_ALGORITHM_SGM = 0,
    DEPTH_CORE_CUDA_ALGORITHM_BA_SGM = 1,
};

}  // namespace depth

namespace tovi {

enum SIDE : int32_t {
    SIDE_LEFT = 0,
    SIDE_RIGHT = 1,
    SIDE_BOTH = 2,
};

enum VIEW_TYPE : int32_t {
    VIEW_TYPE_LEFT = 0,
    VIEW_TYPE_RIGHT = 1,
    VIEW_TYPE_SBS = 2,
    VIEW_TYPE_ANAGLYPH = 3,
    VIEW_TYPE_OVERLAY = 4,
    VIEW_TYPE_LEFT_GRAY = 5,
    VIEW_TYPE_RIGHT_GRAY = 6,
};

enum WORK_MODE : int32_t {
    WORK_MODE_FAST = 0,
    WORK_MODE_MEDIUM = 1,
    WORK_MODE_SLOW = 2,
};

enum DEPTH_MODE : int32_t {
    DEPTH_MODE_STANDARD = 0,
    DEPTH_MODE_FILL = 1,
};

enum DEPTH_TYPE : int32_t {
    DEPTH_TYPE_DISTANCE_Z = 0,
    DEPTH_TYPE_DISTANCE_Z_COLOR = 1,
    DEPTH_TYPE_CONFIDENCE = 2,
    DEPTH_TYPE_DISPARITY = 8,
    DEPTH_TYPE_DISPARITY_COLOR = 9,
    DEPTH_TYPE_DISTANCE_XYZ = 10,
    DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZ = 11,
    DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA = 12,
    DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA = 13,
    DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZABGR = 14,
    DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZARGB = 15,
    DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZ = 16,
    DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA = 17,
    DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA = 18,
    DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZABGR = 19,
    DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZARGB = 20,
};

enum LENS_TYPE : int32_t {
    LENS_TYPE_NORMAL = 0,
    LENS_TYPE_FISHEYE = 1,
    LENS_TYPE_KEEP = 2,
};

enum PRODUCT_NAME : int32_t {
    PRODUCT_NAME_VISTREL_P0 = 0,
    PRODUCT_NAME_VISTREL_P1 = 1,
    PRODUCT_NAME_VISTREL_R1 = 51,
    PRODUCT_NAME_VISTREL_Q0 = 100,
    PRODUCT_NAME_VISTREL_Q1 = 101,
};

// Stereo calibration of one camera: 25 floats, stored whole (100 bytes) by
// the old recording header.
struct StereoParameters {
    float left_fx, left_fy, left_cx, left_cy;
    float left_d1, left_d2, left_d3, left_d4, left_d5;
    float right_fx, right_fy, right_cx, right_cy;
    float right_d1, right_d2, right_d3, right_d4, right_d5;
    float tx, ty, tz;
    float rx, ry, rz;
    float unit;  // distance divisor: 1 gives millimetres, 1000 metres
};

// Width and height of one eye's image and the frame rate.
struct ImageSizeFPS {
    int32_t width;
    int32_t height;
    float fps;
};

namespace package {

// The calibration as stored in recordings and device blocks: 104 bytes,
// packed, little-endian, in this field order.
#pragma pack(push, 1)
struct CalibrationData {
    uint8_t valid;
    uint8_t year;  // year minus 2000
    uint8_t month;
    uint8_t day;
    float value;
    float rx, ry, rz;
    float tx, ty, tz;
    float left_d1, left_d2, left_d3, left_d4, left_d5;
    float left_fx, left_fy, left_cx, left_cy;
    float right_d1, right_d2, right_d3, right_d4, right_d5;
    float right_fx, right_fy, right_cx, right_cy;
};
#pragma pack(pop)

}  // namespace package
}  // namespace tovi

namespace imu {

// One IMU sample; the .imu files store the first 44 bytes.
struct IMUData {
    uint32_t reserved;
    float timestamp;  // seconds, on the clock of the frames' time code
    float accel[3];
    float gyro[3];
    float magnet[3];
    float reserved2[9];
    float quaternion[4];  // x, y, z, w
    float reserved3[3];
    float quaternion_9axis[4];  // x, y, z, w
    float reserved4[3];
};

// IMU calibration: 28 floats (112 bytes wherever stored).
struct IMUParameters {
    float gyro_offset[3];
    float accel_offset[3];
    float accel_matrix[9];  // row-major 3 x 3
    float magnet_offset[3];
    float magnet_matrix[9];  // row-major 3 x 3
    float magnet_radius;
};

}  // namespace imu

// Stored layouts: files and device blocks depend on these exact sizes.
static_assert(sizeof(float) == 4, "32-bit floats required");
static_assert(sizeof(tovi::StereoParameters) == 100, "StereoParameters is stored as 100 bytes");
static_assert(offsetof(tovi::StereoParameters, tx) == 72 && offsetof(tovi::StereoParameters, unit) == 96,
              "StereoParameters field order");
static_assert(sizeof(tovi::package::CalibrationData) == 104, "CalibrationData is stored as 104 bytes");
static_assert(offsetof(tovi::package::CalibrationData, value) == 4 &&
                  offsetof(tovi::package::CalibrationData, rx) == 8 &&
                  offsetof(tovi::package::CalibrationData, tx) == 20 &&
                  offsetof(tovi::package::CalibrationData, left_d1) == 32 &&
                  offsetof(tovi::package::CalibrationData, left_fx) == 52 &&
                  offsetof(tovi::package::CalibrationData, right_d1) == 68 &&
                  offsetof(tovi::package::CalibrationData, right_fx) == 88,
              "CalibrationData stored field offsets");
static_assert(sizeof(imu::IMUData) == 136, "IMUData is 136 bytes");
static_assert(offsetof(imu::IMUData, timestamp) == 4 && offsetof(imu::IMUData, magnet) == 32 &&
                  offsetof(imu::IMUData, reserved2) == 44 && offsetof(imu::IMUData, quaternion) == 80 &&
                  offsetof(imu::IMUData, quaternion_9axis) == 108,
              "IMUData field offsets (the first 44 bytes are stored in .imu files)");
static_assert(sizeof(imu::IMUParameters) == 112, "IMUParameters is stored as 112 bytes");
static_assert(offsetof(imu::IMUParameters, magnet_offset) == 60 &&
                  offsetof(imu::IMUParameters, magnet_radius) == 108,
              "IMUParameters field offsets");

}  // namespace kav
