// Member definitions that DepthCamera and StereoCamera share word for word:
// flip, stereo parameters, the depth generator's range and threshold, and
// the operations handed unchanged to the camera library. Each back end's
// settings file expands them for its class; `vars` is the class's record.
#pragma once

#include "Camera/camera_obstacle_rules.h"
#include "Camera/camera_rules.h"

// Expands the flip, stereo-parameter, distance-range and confidence members for Class, whose vars
// record holds blocks, depthGenerator and stixels. setFlip stores the flag before calling
// handObstacleBlock so the block handed out matches the new flag. Each distance setter returns the
// depth generator's answer. Only when that answer is true is the stixel map's range copied again
// from the generator's limits; a refused value leaves both unchanged. getStereoParameters builds
// its result from blocks, the rectified choice and the current flip.
#define KAV_CAMERA_SETTINGS(Class)                                                                            \
    void Class::setFlip(bool flip) {                                                                          \
        vars->flip = flip;                                                                                    \
        vars->handObstacleBlock();                                                                            \
    }                                                                                                         \
    bool Class::getFlip() { return vars->flip; }                                                              \
    StereoParameters Class::getStereoParameters(bool rectified) {                                             \
        return camera::stereoParameters(vars->blocks, rectified, vars->flip);                                 \
    }                                                                                                         \
    bool Class::setDistanceMaxValue(float value) {                                                            \
        const bool set = camera::setDistanceMax(vars->depthGenerator, value);                                 \
        if (set) camera::setStixelsRange(vars->stixels, vars->depthGenerator);                                \
        return set;                                                                                           \
    }                                                                                                         \
    bool Class::setDistanceMinValue(float value) {                                                            \
        const bool set = camera::setDistanceMin(vars->depthGenerator, value);                                 \
        if (set) camera::setStixelsRange(vars->stixels, vars->depthGenerator);                                \
        return set;                                                                                           \
    }                                                                                                         \
    float Class::getDistanceMaxValue() { return camera::distanceMax(vars->depthGenerator); }                  \
    float Class::getDistanceMinValue() { return camera::distanceMin(vars->depthGenerator); }                  \
    void Class::setConfidenceThreshold(float value) { camera::setConfidence(vars->depthGenerator, value); }   \
    float Class::getConfidenceThreshold() { return camera::confidence(vars->depthGenerator); }

// Expands members that forward each call unchanged to vars->camera and return its integer, boolean
// or value results as they are. startRetrieveIMU casts the library's result to RESULT_CODE.
// getSDKVersion calls the static RawCamera::getSDKVersion and does not use vars.
#define KAV_CAMERA_FORWARDS(Class)                                                                            \
    bool Class::isOpened() { return vars->camera.isOpened(); }                                                \
    ImageSizeFPS Class::getImageSizeFPS() { return vars->camera.getImageSizeFPS(); }                          \
    int Class::setExposureTime(float value) { return vars->camera.setExposureTime(value); }                         \
    float Class::getExposureTime() { return vars->camera.getExposureTime(); }                                 \
    float Class::getMinExposureTime() { return vars->camera.getMinExposureTime(); }                           \
    float Class::getMaxExposureTime() { return vars->camera.getMaxExposureTime(); }                           \
    int Class::useAutoExposure(bool on) { return vars->camera.useAutoExposure(on); }                                \
    int Class::setAutoExposureMode(AUTO_EXPOSURE_MODE mode) { return vars->camera.setAutoExposureMode(mode); }      \
    int Class::setAutoExposureThreshold(float low, float high) {                                              \
        return vars->camera.setAutoExposureThreshold(low, high);                                                     \
    }                                                                                                         \
    int Class::setAutoExposureROI(int x, int y, int width, int height) {                                      \
        return vars->camera.setAutoExposureROI(x, y, width, height);                                                 \
    }                                                                                                         \
    std::vector<int> Class::getAvailableCameraNames() { return vars->camera.getAvailableCameraNames(); }      \
    int Class::rescanAvailableCameraNames() { return vars->camera.rescanAvailableCameraNames(); }                   \
    unsigned int Class::getSerialNumber() { return vars->camera.getSerialNumber(); }                          \
    std::string Class::getHardwareVersion() { return vars->camera.getHardwareVersion(); }                     \
    PRODUCT_NAME Class::getProductName() { return vars->camera.getProductName(); }                            \
    std::string Class::getSDKVersion() { return RawCamera::getSDKVersion(); }                                 \
    RESULT_CODE Class::startRetrieveIMU(imu::IMU_ACCEL_RANGE accelRange, imu::IMU_GYRO_RANGE gyroRange) {     \
        return static_cast<RESULT_CODE>(vars->camera.startRetrieveIMU(accelRange, gyroRange));                \
    }                                                                                                         \
    bool Class::stopRetrieveIMU() { return vars->camera.stopRetrieveIMU(); }                                         \
    bool Class::isRetrievingIMU() { return vars->camera.isRetrievingIMU(); }                                  \
    bool Class::isIMUSupported() { return vars->camera.isIMUSupported(); }                                    \
    int Class::setIMUDataType(imu::IMU_DATA_TYPE type) { return vars->camera.setIMUDataType(type); }                \
    int Class::setIMUDataRetrieveMode(imu::IMU_DATA_RETRIEVE_MODE mode) {                                     \
        return vars->camera.setIMUDataRetrieveMode(mode);                                                            \
    }                                                                                                         \
    int Class::setIMUSamplingRate(int rate) { return vars->camera.setIMUSamplingRate(rate); }                       \
    std::vector<imu::IMUData> Class::retrieveIMUData() { return vars->camera.retrieveIMUData(); }             \
    int Class::initRecording(const char* path, bool withImu, COMPRESS_ALGORITHM algorithm, int quality) {     \
        return vars->camera.initRecording(path, withImu, algorithm, quality);                                 \
    }                                                                                                         \
    int Class::record() { return vars->camera.record(); }                                                           \
    int Class::endRecording() { return vars->camera.endRecording(); }                                               \
    int Class::setTargetKavPosition(int position) { return vars->camera.setTargetKavPosition(position); }           \
    int Class::getTargetKavPosition() { return vars->camera.getTargetKavPosition(); }                         \
    int Class::setCurrentKavPosition(int position) { return vars->camera.setCurrentKavPosition(position); }         \
    int Class::getCurrentKavPosition() { return vars->camera.getCurrentKavPosition(); }                       \
    int Class::getKavNumberOfFrames() { return vars->camera.getKavNumberOfFrames(); }                         \
    float Class::getCurrentFrameTimeCode() { return vars->camera.getCurrentFrameTimeCode(); }
