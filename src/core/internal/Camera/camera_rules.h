// What the GPU camera object (DepthCamera) and the CPU one (StereoCamera)
// share: the six stereo parameter blocks and their flipped forms, the
// disparity range of a work mode, the measure unit's block updates, the
// distance and confidence settings, waiting for work in flight, and the
// point-cloud saves with their thread and messages. Header only: the two
// libraries do not link each other; each passes in its own engines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "kav/camera_types.h"
#include "kav/mat_pointer_vector.h"
#include "kav/point_cloud_file.h"
#include "kav/types.h"

namespace kav {
namespace tovi {
namespace camera {

// The six blocks, in the order the records keep them.
struct StereoBlocks {
    StereoParameters raw;
    StereoParameters rawFlipped;
    StereoParameters rectified;
    StereoParameters rectifiedFlipped;
    StereoParameters canvas;
    StereoParameters canvasFlipped;
};

// Zero blocks with the unit divisor 1 (millimetres).
inline StereoBlocks initialBlocks() {
    StereoBlocks b;
    std::memset(&b, 0, sizeof(b));
    b.raw.unit = b.rawFlipped.unit = b.rectified.unit = b.rectifiedFlipped.unit = 1.0f;
    b.canvas.unit = b.canvasFlipped.unit = 1.0f;
    return b;
}

// The camera turned by 180 degrees: the eyes exchange, principal points are
// mirrored in the image (width - cx, not width - 1 - cx), the z components
// of translation and rotation change sign. Distortion is not carried over.
inline StereoParameters flippedBlock(const StereoParameters& s, int width, int height) {
    StereoParameters f;
    std::memset(&f, 0, sizeof(f));
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    f.left_fx = s.right_fx;
    f.left_fy = s.right_fy;
    f.left_cx = w - s.right_cx;
    f.left_cy = h - s.right_cy;
    f.right_fx = s.left_fx;
    f.right_fy = s.left_fy;
    f.right_cx = w - s.left_cx;
    f.right_cy = h - s.left_cy;
    f.tx = s.tx;
    f.ty = s.ty;
    f.tz = -s.tz;
    f.rx = s.rx;
    f.ry = s.ry;
    f.rz = -s.rz;
    f.unit = s.unit;
    return f;
}

inline void setFlippedBlocks(StereoBlocks& b, int width, int height) {
    b.rawFlipped = flippedBlock(b.raw, width, height);
    b.rectifiedFlipped = flippedBlock(b.rectified, width, height);
}

// What getStereoParameters hands out.
inline StereoParameters stereoParameters(const StereoBlocks& b, bool rectified, bool flip) {
    if (rectified) return flip ? b.rectifiedFlipped : b.rectified;
    return flip ? b.rawFlipped : b.raw;
}

// Unit divisor of a measure unit: 1 metres, anything else millimetres.
inline float unitDivisor(MEASURE_UNIT unit) { return static_cast<int>(unit) == 1 ? 1000.0f : 1.0f; }

// The unit into the raw, rectified and canvas blocks; the flipped raw and
// rectified blocks are rebuilt from them by the caller once Q is new.
inline void writeUnit(StereoBlocks& b, float divisor) {
    b.raw.unit = b.rectified.unit = b.canvas.unit = b.canvasFlipped.unit = divisor;
}

// setMeasureUnit of both camera objects: the unit into the blocks, Q
// recomputed for the rectified block by recomputeQ() (the back end's own
// copy of Q, when it holds one), handed to the depth generator with the
// unit, and the flipped blocks rebuilt.
template <typename Generator, typename RecomputeQ>
void applyMeasureUnit(StereoBlocks& b, int width, int height, MEASURE_UNIT unit, Generator* generator, float* Q,
                      RecomputeQ recomputeQ) {
    const float divisor = unitDivisor(unit);
    writeUnit(b, divisor);
    recomputeQ();
    if (generator != nullptr) generator->setMatrixQ(Q, divisor);
    setFlippedBlocks(b, width, height);
}

// Full-resolution disparity range of a work mode.
inline int disparityRange(WORK_MODE mode) {
    if (mode == WORK_MODE_MEDIUM) return 256;
    if (mode == WORK_MODE_SLOW) return 128;
    return 512;
}

// uninit, then delete: how the camera objects drop an engine.
template <typename Engine>
void deleteEngine(Engine*& engine) {
    if (engine == nullptr) return;
    engine->uninit();
    delete engine;
    engine = nullptr;
}

// Sleeps 1 ms between looks until the flag is clear.
inline void waitWhileSet(const std::atomic<bool>& flag) {
    while (flag.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets the flag for the life of a scope and clears it on every way out of
// it, a thrown exception too, so that waitWhileSet never waits for a grab
// that has already left.
class ScopedFlag {
public:
    explicit ScopedFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true, std::memory_order_release); }
    ~ScopedFlag() { flag_.store(false, std::memory_order_release); }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

inline void reportNotOpened() {
    std::fprintf(stderr, "camera is not opened...\n");
    std::fflush(stderr);
}

template <typename T>
Mat<T> notOpened() {
    reportNotOpened();
    return emptyMat<T>();
}

// Distance and confidence settings: the depth generator's when one exists.
template <typename Generator>
bool setDistanceMax(Generator* g, float value) {
    return g != nullptr && g->setDistanceMaxValue(value);
}
template <typename Generator>
bool setDistanceMin(Generator* g, float value) {
    return g != nullptr && g->setDistanceMinValue(value);
}
template <typename Generator>
float distanceMax(Generator* g) {
    return g != nullptr ? g->getDistanceMaxValue() : -1.0f;
}
template <typename Generator>
float distanceMin(Generator* g) {
    return g != nullptr ? g->getDistanceMinValue() : -1.0f;
}
template <typename Generator>
void setConfidence(Generator* g, float value) {
    if (g != nullptr) g->setConfidenceThreshold(value);
}
template <typename Generator>
float confidence(Generator* g) {
    return g != nullptr ? g->getConfidenceThreshold() : -1.0f;
}

// Point-cloud saves.

// The save fields of a record, and the copy the save thread writes from:
// allocated at open for the largest cloud (width x height points of four
// floats), so the caller may grab, retrieve and change the work mode while
// the thread writes.
struct PointCloudSave {
    data::PointCloudFileInterface* writer = nullptr;
    std::atomic<bool> running{false};
    Mat<float> points = emptyMat<float>();
    POINT_CLOUD_FILE_FORMAT format = static_cast<POINT_CLOUD_FILE_FORMAT>(8);

    float* copy = nullptr;  // slot of `buffers`
    int64_t copyFloats = 0;
    MatPointerVector_CPU buffers;
};

// Allocates the copy for one eye image of width x height; false when it
// cannot be had.
inline bool allocateSaveCopy(PointCloudSave& s, int width, int height) {
    s.buffers.deallocate_all();
    s.buffers.clear_vector();
    s.buffers.add_pointer(reinterpret_cast<void**>(&s.copy), width, height, 4, static_cast<int>(sizeof(float)));
    const bool ok = s.buffers.allocate_all() && s.copy != nullptr;
    s.copyFloats = ok ? int64_t{width} * height * 4 : 0;
    return ok;
}

// What close does: the caller has waited for the thread.
inline void releaseSave(PointCloudSave& s) {
    delete s.writer;
    s.writer = nullptr;
    s.points = emptyMat<float>();
    s.format = static_cast<POINT_CLOUD_FILE_FORMAT>(8);
    s.buffers.deallocate_all();
    s.buffers.clear_vector();
    s.copy = nullptr;
    s.copyFloats = 0;
}

// Depth output of a file format: 12, 13, 17, 18 for formats 0-1, 2-3, 4-5, 6-7.
inline DEPTH_TYPE formatDepthType(int format) {
    static const DEPTH_TYPE types[4] = {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA,
                                        DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA,
                                        DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA,
                                        DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA};
    return types[format / 2];
}

inline bool knownFormat(int format) { return format >= 0 && format <= 7; }

inline void reportUnknownFormat(int format) {
    std::fprintf(stderr, "no implement of this POINT_CLOUD_FILE_FORMAT: %d\n", format);
    std::fflush(stderr);
}

inline RESULT_CODE writeCloud(data::PointCloudFileInterface* writer, int format, const char* path,
                              Mat<float> points) {
    return format % 2 == 0 ? writer->save_binary(path, points) : writer->save_ascii(path, points);
}

// Steps both saves share up to the points: refuses while a thread writes
// (22), on a closed camera (3), for unknown formats (23) and a null path
// (9); else replaces the writer and takes the points with
// retrieve(DEPTH_TYPE), the camera's host retrieval. Result 0 with
// s.writer and s.points set, or the code to return.
template <typename Retrieve>
RESULT_CODE prepareSave(PointCloudSave& s, bool opened, POINT_CLOUD_FILE_FORMAT format, const char* path,
                        Retrieve retrieve) {
    if (s.running.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "saving point cloud thread is running\n");
        std::fflush(stderr);
        return RESULT_CODE_POINT_CLOUD_SAVING;
    }
    if (!opened) {
        reportNotOpened();
        return RESULT_CODE_CAMERA_NOT_OPEN;
    }
    delete s.writer;
    s.writer = nullptr;
    s.points = emptyMat<float>();
    s.format = format;
    const int f = static_cast<int>(format);
    if (!knownFormat(f)) {
        reportUnknownFormat(f);
        return RESULT_CODE_INVALID_POINT_CLOUD_TYPE;
    }
    if (path == nullptr) {
        std::fprintf(stderr, "can not open file: no path given\n");
        std::fflush(stderr);
        return RESULT_CODE_OPEN_FILE_FAILED;
    }
    const Mat<float> points = retrieve(formatDepthType(f));
    if (points.data == nullptr) return RESULT_CODE_CAMERA_NOT_OPEN;  // the retrieval said why
    if (f == 0 || f == 1 || f == 4 || f == 5)
        s.writer = new data::PointCloudFile_PCD();
    else
        s.writer = new data::ModelFile_PLY();
    s.points = points;
    return RESULT_CODE_OK;
}

template <typename Retrieve>
RESULT_CODE savePointCloudFile(PointCloudSave& s, bool opened, POINT_CLOUD_FILE_FORMAT format, const char* path,
                               Retrieve retrieve) {
    const RESULT_CODE prepared = prepareSave(s, opened, format, path, retrieve);
    if (prepared != RESULT_CODE_OK) return prepared;
    return writeCloud(s.writer, static_cast<int>(format), path, s.points);
}

// Body of the save thread: writes from the copy, then clears the flag; the
// caller's thread touches the save fields again only after that.
inline void thread_save_point_cloud(PointCloudSave* s, std::string path) {
    const int f = static_cast<int>(s->format);
    if (knownFormat(f))
        writeCloud(s->writer, f, path.c_str(), s->points);  // the writer prints its own failure
    else
        reportUnknownFormat(f);
    s->running.store(false, std::memory_order_release);
    std::printf("save point cloud finished\n");
    std::fflush(stdout);
}

// Sets the flag and starts the detached save thread on its own copy of the
// path; false (flag clear) when no thread can be started.
inline bool start_save_point_cloud_thread(PointCloudSave& s, const char* path) {
    s.running.store(true, std::memory_order_release);
    try {
        std::thread(thread_save_point_cloud, &s, std::string(path)).detach();
    } catch (const std::system_error&) {
        s.running.store(false, std::memory_order_release);
        return false;
    } catch (const std::bad_alloc&) {
        s.running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

template <typename Retrieve>
RESULT_CODE savePointCloudFileAsync(PointCloudSave& s, bool opened, POINT_CLOUD_FILE_FORMAT format,
                                    const char* path, Retrieve retrieve) {
    const RESULT_CODE prepared = prepareSave(s, opened, format, path, retrieve);
    if (prepared != RESULT_CODE_OK) return prepared;
    // The thread writes from the record's copy, never from the engine.
    const int64_t floats = int64_t{s.points.width} * s.points.height * s.points.channels;
    if (s.copy == nullptr || floats > s.copyFloats || floats < 0) return RESULT_CODE_INVALID_POINT_CLOUD_TYPE;
    std::memcpy(s.copy, s.points.data, static_cast<size_t>(floats) * sizeof(float));
    s.points.data = s.copy;
    if (!start_save_point_cloud_thread(s, path)) {
        std::fprintf(stderr, "can not start the point cloud saving thread\n");
        std::fflush(stderr);
        return RESULT_CODE_FILE_WRITE_FAILED;
    }
    return RESULT_CODE_OK;
}

}  // namespace camera
}  // namespace tovi
}  // namespace kav
