// Checks and endings shared by the PCD and PLY writers.
#pragma once

#include <cstring>
#include <string>

#include "file_streams.h"
#include "kav/types.h"

namespace kav {
namespace files {

// A writable cloud: 3 or 4 channels, no negative size, data for its points.
inline bool checkCloud(const Mat<float>& cloud) {
    if (cloud.channels != 3 && cloud.channels != 4) {
        printError("data channels: ", cloud.channels, " is not correct.\n");
        return false;
    }
    if (cloud.width < 0 || cloud.height < 0 || (cloud.data == nullptr && cloud.width > 0 && cloud.height > 0)) {
        printError("point cloud not correct: ", cloud.width, " x ", cloud.height, "\n");
        return false;
    }
    return true;
}

// Checks the cloud and opens the file for it; a failure is printed and
// returned as the result code.
inline RESULT_CODE openCloudOutput(OutputFile& out, const char* path, const Mat<float>& cloud) {
    if (!checkCloud(cloud)) return RESULT_CODE_INVALID_POINT_CLOUD_TYPE;
    if (!out.open(path)) {
        printError("can not open file: ", (path ? path : ""), "\n");
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    return RESULT_CODE_OK;
}

// Writes the points after the header: the floats as they are when binary,
// otherwise one "x y z" line per point (six decimals, "C" format, CR LF),
// followed by what appendColour(row, fourth float's address) adds for a
// four-channel cloud.
template <class AppendColour>
void writePoints(OutputFile& out, const Mat<float>& cloud, bool binary, AppendColour appendColour) {
    const size_t count = size_t(cloud.width) * size_t(cloud.height);
    if (binary) {
        out.write(cloud.data, count * size_t(cloud.channels) * sizeof(float));
        return;
    }
    std::string row;
    for (int32_t y = 0; y < cloud.height; ++y) {
        row.clear();
        const float* p = cloud.data + size_t(y) * size_t(cloud.width) * size_t(cloud.channels);
        for (int32_t x = 0; x < cloud.width; ++x, p += cloud.channels) {
            appendFixed6(row, p[0]);
            row += ' ';
            appendFixed6(row, p[1]);
            row += ' ';
            appendFixed6(row, p[2]);
            if (cloud.channels == 4) appendColour(row, p + 3);
            row += "\r\n";
        }
        out.write(row);
    }
}

// Flushes and closes; a write that did not reach the file (disk full) is
// a failure, not success.
inline RESULT_CODE finishWrite(OutputFile& out, const char* path) {
    if (out.finish()) return RESULT_CODE_OK;
    printError("write file failed: ", path, "\n");
    return RESULT_CODE_FILE_WRITE_FAILED;
}

}  // namespace files
}  // namespace kav
