// Replay of a .kav recording and its optional <name>.imu sidecar.
#pragma once

#include <string>
#include <vector>

#include "kav/imu_reader.h"
#include "kav/kav_reader.h"

namespace kav {
namespace tovi {

class ReplaySource {
public:
    // 0, 9 (unreadable) or 11 (refused by the reader, side other than both
    // eyes, channels other than 1, 3, 4).
    int open(const char* path);
    // 0 with *frame the decoded frame, 8 at the end, 11 for a damaged frame
    // (the position moves past it). The IMU groups up to the delivered
    // frame go to *imu.
    int grab(Mat<unsigned char>* frame, std::vector<imu::IMUData>* imu);
    // Repositions frames and IMU; the reader's results.
    int setTargetKavPosition(int index);
    int setCurrentKavPosition(int index);

    KavReader reader;
    bool hasImu = false;
    imu::IMUReader imuReader;

private:
    void seekImu(int nextFrame);

    std::vector<imu::IMUData> pendingGroup;  // read ahead, belongs to pendingFrame
    int pendingFrame = -1;
    bool imuEnded = false;
};

// <name>.imu for <name>.kav; the path plus ".imu" for other names.
std::string imuSidecarPath(const std::string& kavPath);

}  // namespace tovi
}  // namespace kav
