// Recording tools: merge two .kav recordings, split out a frame range,
// transcode to another codec. Each job runs one frame per call:
// setMaxSize, init, process_one_frame until getPercentage() reaches 1.0,
// end. Every job reaches 1.0, also when its input turns out to be short
// or damaged (a message says so); the output then holds the frames that
// were really copied. end may be called at any time and leaves a valid,
// possibly shorter recording.
#pragma once

#include "kav/export.h"
#include "kav/kav_format.h"
#include "kav/types.h"

namespace kav {
namespace tovi {

struct KavMergerVars;
struct KavSplitterVars;
struct KavTranscoderVars;

class KAV_EXPORT KavMerger {
public:
    KavMerger();
    ~KavMerger();
    KavMerger(const KavMerger&) = delete;
    KavMerger& operator=(const KavMerger&) = delete;

    // Free space of the destination in megabytes, checked by the next init.
    void setMaxSize(int megabytes);
    // Returns 0, 9, 10 or 11. The output must not be one of the inputs.
    int init(const char* first, const char* second, const char* output);
    void process_one_frame();
    float getPercentage();
    int end();

private:
    KavMergerVars* vars;
};

class KAV_EXPORT KavSplitter {
public:
    KavSplitter();
    ~KavSplitter();
    KavSplitter(const KavSplitter&) = delete;
    KavSplitter& operator=(const KavSplitter&) = delete;

    void setMaxSize(int megabytes);
    // Copies frames first to last (inclusive; swapped when first > last).
    // A range outside the recording is refused with 11.
    int init(const char* input, const char* output, int first, int last);
    void process_one_frame();
    float getPercentage();
    int end();

private:
    KavSplitterVars* vars;
};

class KAV_EXPORT KavTranscoder {
public:
    KavTranscoder();
    ~KavTranscoder();
    KavTranscoder(const KavTranscoder&) = delete;
    KavTranscoder& operator=(const KavTranscoder&) = delete;

    void setMaxSize(int megabytes);
    // quality -1 selects the target codec's default. A null parameters
    // pointer or LENS_TYPE_KEEP keeps the recording's calibration and lens.
    int init(const char* input, const char* output, COMPRESS_ALGORITHM algorithm, int quality,
             StereoParameters* parameters, LENS_TYPE lensType);
    void process_one_frame();
    float getPercentage();
    int end();

private:
    KavTranscoderVars* vars;
};

}  // namespace tovi
}  // namespace kav
