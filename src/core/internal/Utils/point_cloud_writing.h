// Checks and endings shared by the PCD and PLY writers.
#pragma once

#include <iostream>

#include "file_streams.h"
#include "kav/types.h"

namespace kav {
namespace files {

// A writable cloud: 3 or 4 channels, no negative size, data for its points.
inline bool checkCloud(const Mat<float>& cloud) {
    if (cloud.channels != 3 && cloud.channels != 4) {
        std::cerr << "data channels: " << cloud.channels << " is not correct.\n";
        return false;
    }
    if (cloud.width < 0 || cloud.height < 0 || (cloud.data == nullptr && cloud.width > 0 && cloud.height > 0)) {
        std::cerr << "point cloud not correct: " << cloud.width << " x " << cloud.height << "\n";
        return false;
    }
    return true;
}

// Flushes and closes; a write that did not reach the file (disk full) is
// a failure, not success.
inline RESULT_CODE finishWrite(OutputFile& out, const char* path) {
    if (out.finish()) return RESULT_CODE_OK;
    std::cerr << "write file failed: " << path << "\n";
    return RESULT_CODE_FILE_WRITE_FAILED;
}

}  // namespace files
}  // namespace kav
