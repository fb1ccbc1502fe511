// Reads .kav recordings of versions 0.4, 0.5 and 0.6 frame by frame.
#pragma once

#include "kav/export.h"
#include "kav/kav_format.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct KavReaderVars;

class KAV_EXPORT KavReader {
public:
    KavReader();
    ~KavReader();
    KavReader(const KavReader&) = delete;
    KavReader& operator=(const KavReader&) = delete;

    // Returns 0, 9 (cannot open) or 11 (not a recording, unknown version,
    // header values out of range). Any file still open is ended first.
    int init(const char* path);
    // The next frame, borrowed until the next read, end or destruction; the
    // empty Mat after the last frame or on a failure. A frame that was read
    // completely but does not decode still counts as read, so the frames
    // after it keep their positions.
    Mat<unsigned char> read();
    // Positions so that the next read returns frame index: 0, 8 (index
    // outside 0 to frame count - 1), 9 (not open) or 11 (the file ends
    // before that frame).
    int setTargetKavPosition(int index);
    // The next read returns the frame after index.
    int setCurrentKavPosition(int index);
    int getCurrentKavPosition();
    int getTargetKavPosition();
    int getKavNumberOfFrames();
    ImageSizeFPS getImageSizeFPS();
    int getImageChannel();
    float getCurrentFrameTimeCode();
    float getCurrentFrameExposureTime();
    StereoParameters getStereoParameters();
    package::CalibrationData getCalibrationData();
    unsigned int getSerialNumber();
    LENS_TYPE getLensType();
    PRODUCT_NAME getProductName();
    unsigned char* getHardwareVersionArray();
    int end();

private:
    KavReaderVars* vars;
};

}  // namespace tovi
}  // namespace kav
