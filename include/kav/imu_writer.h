// Records IMU samples to .imu files, grouped by the .kav frame they were
// recorded with, and converts .imu files to CSV.
#pragma once

#include <vector>

#include "kav/export.h"
#include "kav/types.h"

namespace kav {
namespace imu {

struct IMUWriterVars;

// Results are RESULT_CODE values: 0 OK, 9 open failed, 10 write failed,
// 16 invalid .imu file (CSV export).
class KAV_EXPORT IMUWriter {
public:
    // Keeps the identity written into every file's header; three bytes are
    // read from hardwareVersion (null gives zeros).
    IMUWriter(unsigned int serial, tovi::PRODUCT_NAME product, const unsigned char* hardwareVersion,
              IMUParameters parameters);
    // Ends an open file (its header gets the final counts).
    ~IMUWriter();
    IMUWriter(const IMUWriter&) = delete;
    IMUWriter& operator=(const IMUWriter&) = delete;

    // Creates or truncates path and writes the magic block and a header with
    // zero counts. A file still open is ended first.
    int init(const char* path);
    // Appends one sample record with the given prefix. The sample count
    // rises only once the record is completely written.
    int record(const IMUData& sample, int kavFrameIndex, int groupSize);
    // Appends all samples of one .kav frame as one group; counts one .kav
    // frame. An empty vector writes and counts nothing.
    int record(const std::vector<IMUData>& samples, int kavFrameIndex);
    // Rewrites the header with the final counts and closes the file. Returns
    // 0, or 10 when the header could not be rewritten or the file closed.
    int end();

    // Writes <path without extension>.csv: one line per sample with a
    // nanosecond timestamp, gyroscope x, y, z (less the mean of the first 20
    // samples when removeGyroBias is set and the file holds more than 20),
    // accelerometer x, y, z. Uses no state of this writer.
    int imuToCSV(const char* path, bool removeGyroBias) const;

private:
    IMUWriterVars* vars;
};

}  // namespace imu
}  // namespace kav
