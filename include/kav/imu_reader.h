// Plays back .imu files (versions 0.6 and 0.5) sample by sample, group by
// group, or from a chosen sample or .kav frame.
#pragma once

#include <vector>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace imu {

struct IMUReaderVars;

// Results are RESULT_CODE values: 0 OK, 9 not opened / open failed, 15 end
// of file or position out of range, 16 invalid or damaged file.
class KAV_EXPORT IMUReader {
public:
    IMUReader();
    ~IMUReader();
    IMUReader(const IMUReader&) = delete;
    IMUReader& operator=(const IMUReader&) = delete;

    // Opens and checks path and stands before the first sample. A file
    // still open is closed first; nothing of it is kept.
    int init(const char* path);

    // The next sample: fills the first five fields of *sample (reserved,
    // timestamp, accel, gyro, magnet) and leaves the others. kavFrameIndex
    // may be null; a version 0.5 file gives 0.
    int read(IMUData* sample, int* kavFrameIndex);
    // The next group of samples (version 0.6 only); fields not stored in
    // the file are zero.
    int read(std::vector<IMUData>* samples, int* kavFrameIndex);

    // The next read returns sample index. Out of range (negative or not
    // below the sample count) gives 15 and leaves the position unchanged.
    int setTargetImuPosition(int index);
    int setCurrentImuPosition(int index);  // setTargetImuPosition(index + 1)
    // The next read returns the first sample of the first group whose .kav
    // frame index is at least frame (version 0.6 only). 15 when no group
    // qualifies or frame is negative; the position is then unchanged.
    int setTargetKavPosition(int frame);
    int setCurrentKavPosition(int frame);  // setTargetKavPosition(frame + 1)

    int getImuNumberOfFrames();     // samples in the file
    int getImuNumberOfKavFrames();  // sample groups (0 in version 0.5)
    unsigned int getSerialNumber();
    tovi::PRODUCT_NAME getProductName();
    void getHardwareVersion(unsigned char* hardwareVersion);  // three bytes
    IMUParameters getIMUParameters();
    int getCurrentImuPosition();  // index of the last sample read; -1 before the first
    int getTargetImuPosition();
    int getCurrentKavPosition();  // .kav frame of the last group entered; -1 before the first
    int getTargetKavPosition();

    int end();

private:
    IMUReaderVars* vars;
};

}  // namespace imu
}  // namespace kav
