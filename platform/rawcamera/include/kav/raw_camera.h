// The camera access library (libkav_rawcamera64): opens a live camera or a
// .kav recording and delivers side-by-side frames, calibration, rectification
// maps, IMU samples, exposure control and recording.
//
// This build offers synthetic cameras only (configured by the environment
// variable KAV_RAWCAMERA_SYNTHETIC, see README) and replay of recordings.
// Each object is independent; calls on one object must not overlap. Results
// are RESULT_CODE values unless said otherwise. A closed object answers
// quietly: 3 from operations that need an open source, empty views, null
// maps, zero sizes and records.
#pragma once

#include <string>
#include <vector>

#include "kav/camera_types.h"
#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct RawCameraVars;

class KAV_EXPORT RawCamera {
public:
    RawCamera();
    ~RawCamera();  // closes
    RawCamera(const RawCamera&) = delete;
    RawCamera& operator=(const RawCamera&) = delete;

    // Live camera `index` of getAvailableCameraNames() in `mode`: 0, 2 (no
    // such camera), 4 (mode not offered by the model), 6 (no managed memory
    // for Q). `flag` has no effect. Whatever is open is closed first; a
    // failed open leaves the object closed.
    int open(RESOLUTION_FPS_MODE mode, int index, bool flag);
    // A .kav recording: 0, 9 (path null, empty or unreadable), 11 (not a
    // usable recording: refused by the reader, a side other than both eyes,
    // channels other than 1, 3 or 4), 6. A valid sidecar <name>.imu gives
    // its IMU stream, running from open.
    int open(const char* path);
    void close();
    bool isOpened();

    // 0 a new frame, 3 closed, 7 no frame due yet, 8 end of recording, 11 a
    // damaged frame (the position moves past it). Never waits: a live camera
    // delivers the newest frame due (missed ones are dropped). With rectify
    // the frame is rectified with this camera's maps by the CPU view
    // generator (6 when its buffers cannot be had).
    int grab(bool rectify);
    // SIDE_BOTH: the 2w x h host frame of the last grab that returned 0
    // (blue, green, red (, alpha) or grey), valid until the next grab or
    // close. Otherwise the empty view.
    Mat<unsigned char> retrieveImage(SIDE side);

    ImageSizeFPS getImageSizeFPS();  // one eye
    int getImageChannel();
    StereoParameters getStereoParameters(bool rectified);
    LENS_TYPE getLensType();
    // Left x, left y, right x, right y maps (w x h each) and Q (4 x 4, in
    // managed memory, so a device-to-host copy reads it), owned while open;
    // maps, Q and the rectified block are the calibration library's for the
    // raw block and lens type. 0, or 3 with null pointers when closed. Null
    // arguments are skipped.
    int getRectifyMap(float** leftX, float** leftY, float** rightX, float** rightY, float** Q);

    // Model codes (PRODUCT_NAME) of the cameras, by camera index.
    std::vector<int> getAvailableCameraNames();
    // Builds the list anew (and rereads the settings); returns its length.
    int rescanAvailableCameraNames();

    // Time of the last delivered frame, on the clock of the IMU samples.
    float getCurrentFrameTimeCode();

    // Exposure in milliseconds. Setters: 0, 3 closed, 2 on a recording.
    int setExposureTime(float milliseconds);
    float getExposureTime();
    float getMinExposureTime();
    float getMaxExposureTime();
    int useAutoExposure(bool enable);
    int setAutoExposureMode(AUTO_EXPOSURE_MODE mode);
    int setAutoExposureThreshold(float low, float high);
    int setAutoExposureROI(int x, int y, int width, int height);

    // IMU. Samples stay raw (accelerometer g, gyroscope rad/s, magnetometer
    // uT, camera axes); types 2 and 3 add the six- or nine-axis attitude.
    int startRetrieveIMU(imu::IMU_ACCEL_RANGE accelRange, imu::IMU_GYRO_RANGE gyroRange);
    bool stopRetrieveIMU();
    bool isRetrievingIMU();
    bool isIMUSupported();
    int setIMUDataType(imu::IMU_DATA_TYPE type);
    int setIMUDataRetrieveMode(imu::IMU_DATA_RETRIEVE_MODE mode);
    int setIMUSamplingRate(int hertz);
    // The newest buffered samples (up to 1024), oldest first; consumes nothing.
    std::vector<imu::IMUData> retrieveIMUDataCopy();
    // The samples that arrived since the previous call.
    std::vector<imu::IMUData> retrieveIMUData();
    imu::IMUParameters getIMUParameters();
    // For this open only; false when closed, without IMU or for a record
    // with a non-finite value.
    bool setIMUParametersToTemp(imu::IMUParameters parameters);
    // Stores the current record for this camera's serial; true once stored.
    bool overrideParametersToStorage();

    // Recording of the raw frames (and, with withImu, the IMU samples into
    // <name>.imu). quality -1 is the codec's default.
    int initRecording(const char* path, bool withImu, COMPRESS_ALGORITHM algorithm, int quality);
    // The frame of the last successful grab: 0, 7 nothing new grabbed, 9 no
    // recording, 10 after a write failure.
    int record();
    int endRecording();

    // Replay positions. After setTargetKavPosition(i) the next grab delivers
    // frame i; 8 for an index outside the frames, 2 on a live camera.
    int setTargetKavPosition(int index);
    int setCurrentKavPosition(int index);
    int getTargetKavPosition();
    int getCurrentKavPosition();  // the last delivered frame; -1 before the first
    int getKavNumberOfFrames();

    unsigned int getSerialNumber();
    std::string getHardwareVersion();
    PRODUCT_NAME getProductName();
    static std::string getSDKVersion();

private:
    RawCameraVars* vars;
    friend struct RawCameraTesting;
};

}  // namespace tovi
}  // namespace kav
