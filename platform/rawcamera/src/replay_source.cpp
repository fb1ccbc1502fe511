/*
 * ReplaySource plays a .kav recording back as a camera, with IMU groups taken from the optional
 * sidecar beside it. open() rejects files that do not hold both eyes or that have an unusable
 * channel count or size. grab() reads one frame, then moves every IMU group tagged up to that
 * frame's position into the caller's vector. A group for a later frame waits in pendingGroup until
 * its frame is reached. Seeking repositions both readers and drops any pending group.
 */
#include "replay_source.h"

#include <fstream>
#include <iostream>

#include "kav/kav_format.h"

namespace kav {
namespace tovi {

std::string imuSidecarPath(const std::string& kavPath) {
    const std::string ext = ".kav";
    // The suffix is replaced only when something comes before it, so "a.kav" becomes "a.imu",
    // while "a" and ".kav" become "a.imu" and ".kav.imu".
    if (kavPath.size() > ext.size() && kavPath.compare(kavPath.size() - ext.size(), ext.size(), ext) == 0)
        return kavPath.substr(0, kavPath.size() - ext.size()) + ".imu";
    return kavPath + ".imu";
}

namespace {

// The side field of a recording's header, which the reader does not report
// (the same place in every version the reader accepts); -1 when unreadable.
int storedSide(const char* path) {
    std::ifstream file(path, std::ios::binary);
    KavFileMagicHeader magic{};
    KavFileHeader header{};
    // The header fields are read straight from the start of the file; a file too short for both
    // structures gives -1.
    if (!file.read(reinterpret_cast<char*>(&magic), sizeof(magic)) ||
        !file.read(reinterpret_cast<char*>(&header), sizeof(header)))
        return -1;
    return header.side;
}

}  // namespace

int ReplaySource::open(const char* path) {
    const int result = reader.init(path);
    if (result != RESULT_CODE_OK) return result;
    const int channels = reader.getImageChannel();
    const ImageSizeFPS size = reader.getImageSizeFPS();
    // The reader accepts single-eye files; a camera delivers both eyes.
    if (storedSide(path) != SIDE_BOTH || (channels != 1 && channels != 3 && channels != 4) || size.width <= 0 || size.height <= 0) {
        reader.end();
        return RESULT_CODE_INVALID_KAV_FILE;
    }
    // The sidecar is optional; when it cannot be opened, the recording plays without IMU data.
    hasImu = imuReader.init(imuSidecarPath(path).c_str()) == RESULT_CODE_OK;
    if (!hasImu) imuReader.end();
    pendingGroup.clear();
    pendingFrame = -1;
    imuEnded = !hasImu;
    return RESULT_CODE_OK;
}

int ReplaySource::grab(Mat<unsigned char>* frame, std::vector<imu::IMUData>* imu) {
    const int before = reader.getCurrentKavPosition();
    const Mat<unsigned char> m = reader.read();
    const int after = reader.getCurrentKavPosition();
    // An unchanged position means the reader consumed nothing.
    if (after == before) {
        *frame = emptyMat<unsigned char>();
        // Nothing was consumed: the end, or a file that ends early.
        return after >= reader.getKavNumberOfFrames() - 1 ? RESULT_CODE_END_OF_KAV_FILE
                                                           : RESULT_CODE_INVALID_KAV_FILE;
    }
    // Groups recorded with frames up to this one, the damaged one included.
    while (hasImu && !imuEnded) {
        if (pendingFrame < 0) {
            int kavFrame = -1;
            if (imuReader.read(&pendingGroup, &kavFrame) != RESULT_CODE_OK) {
                imuEnded = true;
                break;
            }
            // Groups tagged with a negative frame are treated as belonging to frame 0.
            pendingFrame = kavFrame < 0 ? 0 : kavFrame;
        }
        // A group for a later frame stays pending; the read loop resumes it at the next grab.
        if (pendingFrame > after) break;
        imu->insert(imu->end(), pendingGroup.begin(), pendingGroup.end());
        pendingGroup.clear();
        pendingFrame = -1;
    }
    if (m.data == nullptr) {
        *frame = emptyMat<unsigned char>();
        return RESULT_CODE_INVALID_KAV_FILE;
    }
    *frame = m;
    return RESULT_CODE_OK;
}

void ReplaySource::seekImu(int nextFrame) {
    if (!hasImu) return;
    pendingGroup.clear();
    pendingFrame = -1;
    // When the seek fails, imuEnded stops further groups until the next successful seek or open.
    imuEnded = imuReader.setTargetKavPosition(nextFrame) != RESULT_CODE_OK;
}

int ReplaySource::setTargetKavPosition(int index) {
    const int result = reader.setTargetKavPosition(index);
    if (result == RESULT_CODE_OK) seekImu(index);
    return result;
}

int ReplaySource::setCurrentKavPosition(int index) {
    const int result = reader.setCurrentKavPosition(index);
    // The IMU reader goes to index + 1 here, while setTargetKavPosition passes the index
    // unchanged.
    if (result == RESULT_CODE_OK) seekImu(index + 1);
    return result;
}

}  // namespace tovi
}  // namespace kav
