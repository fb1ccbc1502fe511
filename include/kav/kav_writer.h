// Records stereo frames into a .kav file (version 0.6.2).
#pragma once

#include <cstdint>

#include "kav/export.h"
#include "kav/kav_format.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct KavWriterVars;

// Calling order: init, record any number of times, end; after end the same
// writer can init a new file. The stored frame count follows every complete
// frame, so a recording that is cut short keeps all frames written so far.
class KAV_EXPORT KavWriter {
public:
    // bufferSize: bytes of the compressed-frame buffer; init enlarges it to
    // the worst case of the chosen codec when it is smaller.
    KavWriter(uint64_t bufferSize, PRODUCT_NAME product, unsigned char* hardwareVersion, unsigned int serialNumber);
    ~KavWriter();
    KavWriter(const KavWriter&) = delete;
    KavWriter& operator=(const KavWriter&) = delete;

    // width is one eye's width; SIDE_BOTH stores twice that. quality -1
    // selects the codec's default. Returns 0, 9 (cannot create the file),
    // 10 (write failed) or 11 (codec or geometry out of range).
    int init(const char* path, int width, int height, int channels, SIDE side, float fps, LENS_TYPE lensType,
             package::CalibrationData calibration, COMPRESS_ALGORITHM algorithm, int quality);
    // image: width x height x channels bytes of the stored frame. Returns 0,
    // 9 (not open) or 10 (this or an earlier frame failed; nothing more is
    // written).
    int record(const unsigned char* image, int frameIndex, float timeCode, float exposureTime);
    // Writes the final header and closes the file. Returns 0, or 10 when the
    // recording had a write failure (the file still holds every complete
    // frame).
    int end();

private:
    KavWriterVars* vars;
};

}  // namespace tovi
}  // namespace kav
