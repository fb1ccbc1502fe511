// kav::tovi::StereoCamera: a stereo camera or a .kav recording, processed on
// the CPU; the twin of DepthCamera (kav/depth_camera.h) without memory-kind
// and GPU arguments. Every grab takes the camera library's side-by-side
// frame through the CPU stereo view generator (split, rectify, flip, grey
// views) and the CPU depth generator (matcher GS_SGM); the retrievals hand
// out host views of the engines' buffers.
//
// Threads: the camera object takes no lock.
// - Calls on one object must not overlap; the caller serialises them (a
//   mutex held around every call, as the viewers hold their frame mutex).
//   Any thread may make a call: a mutex passed between threads gives all the
//   ordering needed.
// - A returned Mat may be read on another thread until a call invalidates
//   it; it is complete on return.
// - The asynchronous point-cloud save runs on the library's only thread and
//   writes from its own copy of the points, so it is safe against every
//   other call; close waits for it.
#pragma once

#include <string>
#include <vector>

#include "kav/camera_types.h"
#include "kav/export.h"
#include "kav/obstacle_types.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct StereoCameraVars;

class KAV_EXPORT StereoCamera {
public:
    StereoCamera();
    // close(), then frees everything the object holds.
    ~StereoCamera();
    StereoCamera(const StereoCamera&) = delete;
    StereoCamera& operator=(const StereoCamera&) = delete;

    // Opens live camera cameraIndex in a resolution mode, or a recording,
    // after closing whatever was open. Results: 0 ready for frames; the
    // camera library's code, silently, when it cannot open; 2 the camera
    // library gave no rectification maps or Q, 1 Q could not be copied, 6 no
    // memory for the view generator or the point-cloud copy (each with one
    // line on standard error; the object is closed again).
    RESULT_CODE open(RESOLUTION_FPS_MODE mode, int cameraIndex, WORK_MODE workMode, bool flag);
    RESULT_CODE open(const char* path, WORK_MODE workMode);
    // Waits for a grab and a point-cloud save in flight, then releases the
    // camera library, engines and buffers. Harmless when nothing is open.
    void close();
    // Rebuilds the depth generator for another work mode, keeping the
    // maximum distance (minimum and confidence threshold return to their
    // defaults). 0, or 2 not opened. Invalidates every depth Mat handed out.
    // A running obstacle detection then starts again with its settings and
    // the new disparity range; the result is that start's.
    RESULT_CODE changeWorkMode(WORK_MODE workMode);

    // Takes the next frame and processes it. 0 a new frame; the camera
    // library's code when it has none (7 no new frame, 8 end of recording;
    // also on a closed object). Invalidates every Mat handed out.
    RESULT_CODE grab(GrabParameters parameters);

    // Results of the last frame as host views of the engines' buffers, valid
    // until the next grab, close, changeWorkMode (depth) or retrieval of the
    // same output. All point-cloud types (11 to 20) share one buffer; views
    // 2 and 4 rewrite views 0 and 1. Not opened: "camera is not opened..."
    // and the empty Mat; an unsupported side, view or type: the engine's
    // empty Mat.
    Mat<unsigned char> retrieveImage(SIDE side);
    Mat<unsigned char> retrieveView(VIEW_TYPE view);
    Mat<float> retrieveDepth(DEPTH_TYPE type);
    Mat<unsigned char> retrieveNormalizedDepth(DEPTH_TYPE type, unsigned char outMin, unsigned char outMax);
    // Channels of one eye image as the camera library reports them, also
    // when nothing is open.
    int getImageChannel();

    // Writes the last frame's point cloud (formats 0-7: PCD/PLY, even binary,
    // odd ASCII). 0 written; 3 not opened; 9 no path or the file cannot be
    // opened; 22 an asynchronous save is running; 23 unknown format. The
    // asynchronous form returns 0 once its thread has started (10 when no
    // thread can be started); the thread writes from its own copy of the
    // points and prints "save point cloud finished" when done.
    RESULT_CODE savePointCloudFile(POINT_CLOUD_FILE_FORMAT format, const char* path);
    RESULT_CODE savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT format, const char* path);

    // Turns both views by 180 degrees and swaps the eyes from the next frame.
    void setFlip(bool flip);
    bool getFlip();
    // Raw or rectified calibration; the flipped camera's while flip is set.
    StereoParameters getStereoParameters(bool rectified);
    // Millimetres (0) or metres (1) for distances, XYZ and the distance
    // range; set it after open, which takes the camera's unit.
    void setMeasureUnit(MEASURE_UNIT unit);
    // The depth generator's range and threshold; without one (closed) the
    // setters refuse and the getters give -1.
    bool setDistanceMaxValue(float value);
    bool setDistanceMinValue(float value);
    float getDistanceMaxValue();
    float getDistanceMinValue();
    void setConfidenceThreshold(float value);
    float getConfidenceThreshold();

    // Forwards to the camera library (kav/raw_camera.h), whatever the
    // object's state; its results pass back unchanged.
    bool isOpened();
    ImageSizeFPS getImageSizeFPS();
    int setExposureTime(float value);
    float getExposureTime();
    float getMinExposureTime();
    float getMaxExposureTime();
    int useAutoExposure(bool on);
    int setAutoExposureMode(AUTO_EXPOSURE_MODE mode);
    int setAutoExposureThreshold(float low, float high);
    int setAutoExposureROI(int x, int y, int width, int height);
    std::vector<int> getAvailableCameraNames();
    int rescanAvailableCameraNames();
    unsigned int getSerialNumber();
    std::string getHardwareVersion();
    PRODUCT_NAME getProductName();
    std::string getSDKVersion();
    RESULT_CODE startRetrieveIMU(imu::IMU_ACCEL_RANGE accelRange, imu::IMU_GYRO_RANGE gyroRange);
    bool stopRetrieveIMU();
    bool isRetrievingIMU();
    bool isIMUSupported();
    int setIMUDataType(imu::IMU_DATA_TYPE type);
    int setIMUDataRetrieveMode(imu::IMU_DATA_RETRIEVE_MODE mode);
    int setIMUSamplingRate(int rate);
    std::vector<imu::IMUData> retrieveIMUData();
    int initRecording(const char* path, bool withImu, COMPRESS_ALGORITHM algorithm, int quality);
    int record();
    int endRecording();
    int setTargetKavPosition(int position);
    int getTargetKavPosition();
    int setCurrentKavPosition(int position);
    int getCurrentKavPosition();
    int getKavNumberOfFrames();
    float getCurrentFrameTimeCode();

    // Obstacle detection on every grab with rectify, calc_depth and
    // calc_distance: the CPU obstacle detector and the stixel map on the
    // whole image, or, with the IMU, on a square canvas onto which the frame
    // is turned level by the camera's roll (the returned views and depth
    // outputs are then the centred window of the eye-image size). Start: 0;
    // 3 not opened; 13 the IMU is asked for while IMU retrieval is off; 6
    // a buffer of detection could not be had (detection stopped). Stop
    // waits for a grab in flight. Without a running detection the
    // retrievals print "call startObstacleDetection() first".
    RESULT_CODE startObstacleDetection(bool useImu, bool nineAxis);
    void stopObstacleDetection();
    Mat<unsigned char> retrieveObstacleDetectionView(OBSTACLE_VIEW_TYPE view);
    // Depth outputs 0, 8 and 10 (levelled with the IMU, +infinity where the
    // turned image does not reach).
    Mat<float> retrieveDepthForObstacleDetection(DEPTH_TYPE type);
    // The last frame's result; its per-column pointers live until the stop.
    ObstacleDetectionResult retrieveObstacleDetectionResult();
    void setObstacleDetectionParameters(ObstacleDetectionParameters parameters);
    ObstacleDetectionParameters getObstacleDetectionParameters();
    void setObstacleDetectionTopViewParameters(ObstacleDetectionTopViewParameters parameters);
    ObstacleDetectionTopViewParameters getObstacleDetectionTopViewParameters();
    void setObstacleDetectionStixelsParameters(ObstacleDetectionStixelsParameters parameters);
    ObstacleDetectionStixelsParameters getObstacleDetectionStixelsParameters();

private:
    StereoCameraVars* vars;
};

}  // namespace tovi
}  // namespace kav
