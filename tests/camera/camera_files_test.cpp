// Both camera objects: point-cloud files, synchronous and asynchronous,
// read back with the SDK's readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "camera_test_support.h"
#include "kav/point_cloud_file.h"

namespace cameratest {
namespace {

// Result code and data of one file as the SDK's readers return it.
struct ReadBack {
    RESULT_CODE result = RESULT_CODE_OK;
    std::vector<Size3_<float>> points;
    std::vector<Size4_<unsigned char>> colours;
};

// Formats 0, 1, 4 and 5 are PCD and 2, 3, 6 and 7 are PLY, matching the extension table in path;
// the PLY reader's faces are read and dropped.
ReadBack readCloud(const std::string& path, int format) {
    ReadBack r;
    if (format == 0 || format == 1 || format == 4 || format == 5) {
        data::PointCloudFile_PCD pcd;
        r.result = pcd.read_data(path.c_str(), &r.points, &r.colours);
    } else {
        data::ModelFile_PLY ply;
        std::vector<Size3_<int>> faces;
        r.result = ply.read_data(path.c_str(), &r.points, &r.colours, &faces);
    }
    return r;
}

// The file holds the retrieved points: binary exactly, ASCII to six
// decimals; colours as the fourth float's bytes (the format's order).
void expectFileHolds(const std::string& path, int format, const std::vector<float>& cloud) {
    SCOPED_TRACE(testing::Message() << "format " << format << " " << path);
    const ReadBack r = readCloud(path, format);
    ASSERT_EQ(RESULT_CODE_OK, r.result);
    const size_t n = cloud.size() / 4;
    ASSERT_EQ(n, r.points.size());
    ASSERT_EQ(n, r.colours.size());
    // Even formats are binary, odd ones ASCII.
    const bool binary = format % 2 == 0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &cloud[4 * i];
        const float got[3] = {r.points[i].x, r.points[i].y, r.points[i].z};
        for (int k = 0; k < 3; ++k) {
            // Non-finite coordinates are compared bit for bit, since NaN is near nothing, not even
            // itself.
            if (binary || !std::isfinite(p[k]))
                ASSERT_EQ(0, std::memcmp(&p[k], &got[k], sizeof(float))) << i << " " << p[k] << " " << got[k];
            else
                ASSERT_NEAR(p[k], got[k], 5e-7 + 1e-6 * std::fabs(p[k])) << i;
        }
        // memcpy reads the colour float's four bytes in memory order without breaking aliasing
        // rules.
        unsigned char bytes[4];
        std::memcpy(bytes, &p[3], 4);
        ASSERT_EQ(bytes[0], r.colours[i].x) << i;
        ASSERT_EQ(bytes[1], r.colours[i].y) << i;
        ASSERT_EQ(bytes[2], r.colours[i].z) << i;
        ASSERT_EQ(bytes[3], r.colours[i].w) << i;
    }
}

template <typename P>
class CameraFiles : public testing::Test {
protected:
    void SetUp() override {
        // Each test starts on the fixture recording in fast mode with frame 0 already grabbed, so
        // cloudOf has a frame to copy.
        ASSERT_EQ(RESULT_CODE_OK, p.open(fixtureRecording().c_str(), WORK_MODE_FAST));
        grabFrame(0);
    }
    void grabFrame(int index) {
        // The frame index is set before the grab that fetches it.
        p.cam.setTargetKavPosition(index);
        ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(viewerGrab()));
    }
    // The cloud a format writes, as retrieved now.
    std::vector<float> cloudOf(int format) {
        static const DEPTH_TYPE types[4] = {DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZBGRA,
                                            DEPTH_TYPE_ORGANIZED_POINT_CLOUD_XYZRGBA,
                                            DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZBGRA,
                                            DEPTH_TYPE_UNORGANIZED_POINT_CLOUD_XYZRGBA};
        // Formats pair up: 0 and 1 are organised BGRA, 2 and 3 organised RGBA, 4 and 5 unorganised
        // BGRA, and 6 and 7 unorganised RGBA.
        return copyOf(p.depth(types[format / 2]));
    }
    // Until the asynchronous save has finished (a save then no longer
    // answers 22); its messages go to standard error, captured here unless
    // the caller captures it already.
    void waitForSave(bool capture = true) {
        std::unique_ptr<StderrCapture> quiet(capture ? new StderrCapture() : nullptr);
        // Polls once a millisecond with format NONE, which is refused as an invalid type once no
        // save runs, and so writes nothing.
        while (p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_NONE, "unused") == RESULT_CODE_POINT_CLOUD_SAVING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string path(int format, const char* tag) {
        static const char* ext[8] = {"pcd", "pcd", "ply", "ply", "pcd", "pcd", "ply", "ply"};
        // Example: format 3 with tag sync gives dir/sync3.ply.
        return dir + "/" + tag + std::to_string(format) + "." + ext[format];
    }
    P p;
    const kav_test::ScopedTempDir scratch{"kav_camera_files"};
    // Declared after scratch, since members initialise in declaration order and scratch must exist
    // first.
    const std::string dir = scratch.path();
};

using Pipelines = testing::Types<Cpu, Gpu>;
TYPED_TEST_SUITE(CameraFiles, Pipelines);

// For each format, the same frame is saved synchronously and then asynchronously, and both files
// are compared with the cloud retrieved beforehand.
TYPED_TEST(CameraFiles, EveryFormatSynchronousAndAsynchronous) {
    for (int format = 0; format <= 7; ++format) {
        const std::vector<float> cloud = this->cloudOf(format);
        // Organised formats hold one point for each cell of a 320 x 192 grid; unorganised ones
        // must hold fewer.
        const size_t organised = static_cast<size_t>(320) * 192;
        if (format < 4)
            ASSERT_EQ(organised, cloud.size() / 4);
        else
            ASSERT_LT(cloud.size() / 4, organised);
        const std::string sync = this->path(format, "sync");
        ASSERT_EQ(RESULT_CODE_OK,
                  this->p.cam.savePointCloudFile(static_cast<POINT_CLOUD_FILE_FORMAT>(format), sync.c_str()));
        expectFileHolds(sync, format, cloud);
        const std::string async = this->path(format, "async");
        StdoutFile out;
        ASSERT_EQ(RESULT_CODE_OK,
                  this->p.cam.savePointCloudFileAsync(static_cast<POINT_CLOUD_FILE_FORMAT>(format), async.c_str()));
        this->waitForSave();
        // The asynchronous save must print its finished line to standard output, and nothing else.
        EXPECT_TRUE(out.waitFor("save point cloud finished\n"));
        EXPECT_EQ("save point cloud finished\n", out.text());
        expectFileHolds(async, format, cloud);
    }
}

TYPED_TEST(CameraFiles, RefusalsAndFailures) {
    {
        StderrCapture err;
        EXPECT_EQ(RESULT_CODE_INVALID_POINT_CLOUD_TYPE,
                  this->p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_NONE, this->path(0, "x").c_str()));
        EXPECT_EQ(RESULT_CODE_INVALID_POINT_CLOUD_TYPE,
                  this->p.cam.savePointCloudFileAsync(static_cast<POINT_CLOUD_FILE_FORMAT>(-1),
                                                      this->path(0, "x").c_str()));
        // Format NONE is reported as 8 in the message.
        EXPECT_EQ(err.text(),
                  "no implement of this POINT_CLOUD_FILE_FORMAT: 8\nno implement of this POINT_CLOUD_FILE_FORMAT: -1\n");
    }
    {
        StderrCapture err;
        // A null path is refused at the call, for the synchronous and the asynchronous save alike.
        EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED,
                  this->p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, nullptr));
        EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED,
                  this->p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, nullptr));
        const std::string missing = this->dir + "/no/such/dir/cloud.pcd";
        EXPECT_EQ(RESULT_CODE_OPEN_FILE_FAILED,
                  this->p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, missing.c_str()));
        EXPECT_NE(std::string::npos, err.text().find("can not open file: " + missing));
    }
    // Asynchronous into a missing directory: the writer's line, then the
    // finished line, once (a save refused while one runs: CloseWaitsForTheSave).
    const std::string missing = this->dir + "/no/such/dir/cloud.ply";
    // Starts as a failure code, so the later assertion passes only if the call ran and returned
    // OK.
    RESULT_CODE started = RESULT_CODE_INVALID_CAMERA;
    bool finished = false;
    std::string printed, errors;
    {
        // Standard output goes to a file here: expectations come after.
        StderrCapture err;
        StdoutFile out;
        // Accepted at the call: the missing directory shows only as the writer's error line on
        // standard error.
        started = this->p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PLY_ASCII, missing.c_str());
        // Passes false because err already captures standard error here.
        this->waitForSave(false);
        finished = out.waitFor("save point cloud finished\n");
        printed = out.text();
        errors = err.text();
    }
    ASSERT_EQ(RESULT_CODE_OK, started);
    EXPECT_TRUE(finished);
    EXPECT_EQ("save point cloud finished\n", printed);
    EXPECT_NE(std::string::npos, errors.find("can not open file: " + missing)) << errors;
}

// While a save runs (held in the open of a FIFO until the FIFO is read), a
// second save, asynchronous or not, is refused with 22 and starts nothing;
// close then returns only once the writer has written the whole file.
TYPED_TEST(CameraFiles, CloseWaitsForTheSave) {
    const std::vector<float> cloud = this->cloudOf(1);
    const std::string reference = this->path(1, "reference");
    ASSERT_EQ(RESULT_CODE_OK,
              this->p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PCD_ASCII, reference.c_str()));
    // Opening the FIFO blocks the writer thread until startReading, which keeps the save running.
    FifoFile fifo("close.pcd");
    const std::string refused = this->path(0, "refused");
    RESULT_CODE refusedAsync = RESULT_CODE_OK, refusedSync = RESULT_CODE_OK;
    std::string refusals, outputWhileHeld;
    size_t readAtClose = 0;
    bool finished = false;
    std::string written;
    {
        // Standard output goes to a file here: expectations come after.
        StdoutFile out;
        ASSERT_EQ(RESULT_CODE_OK,
                  this->p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PCD_ASCII, fifo.path.c_str()));
        {
            StderrCapture err;
            // Both are refused while the save runs, and the refused path must not be created.
            refusedAsync = this->p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, refused.c_str());
            refusedSync = this->p.cam.savePointCloudFile(POINT_CLOUD_FILE_FORMAT_PCD_BINARY, refused.c_str());
            refusals = err.text();
        }
        // Read before the FIFO has a reader: the held writer has printed nothing yet.
        outputWhileHeld = out.text();
        fifo.startReading();
        this->p.cam.close();
        // Counted right after close returns. Together with the bytes still in the pipe it must
        // cover the whole file, which shows close waited for the writer.
        readAtClose = fifo.readSoFar();
        written = fifo.contents();
        finished = out.waitFor("save point cloud finished\n");
    }
    EXPECT_EQ(RESULT_CODE_POINT_CLOUD_SAVING, refusedAsync);
    EXPECT_EQ(RESULT_CODE_POINT_CLOUD_SAVING, refusedSync);
    EXPECT_EQ("saving point cloud thread is running\nsaving point cloud thread is running\n", refusals);
    EXPECT_EQ("", outputWhileHeld);
    EXPECT_GE(readAtClose + fifo.inFlight(), written.size());
    // The FIFO received the same bytes as the synchronous reference save of the same frame.
    EXPECT_TRUE(written == fileBytes(reference)) << written.size() << " bytes written";
    EXPECT_TRUE(finished);
    const std::string copy = this->path(1, "close");
    // The readers take a path, so the FIFO's bytes are copied to a file first.
    std::FILE* f = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(written.size(), std::fwrite(written.data(), 1, written.size(), f));
    std::fclose(f);
    expectFileHolds(copy, 1, cloud);
    EXPECT_NE(0, access(refused.c_str(), F_OK)) << refused;
}

// The thread writes the frame of its call, while the caller grabs other
// frames and changes the work mode at once.
TYPED_TEST(CameraFiles, AsynchronousSaveWritesTheFrameOfItsCall) {
    const std::vector<float> cloud = this->cloudOf(2);
    const std::string file = this->path(2, "busy");
    StdoutFile out;
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.savePointCloudFileAsync(POINT_CLOUD_FILE_FORMAT_PLY_BINARY, file.c_str()));
    // Grabs other frames and switches the work mode while the writer runs.
    for (int f = 3; f < 6; ++f) this->grabFrame(f);
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.changeWorkMode(WORK_MODE_MEDIUM));
    this->grabFrame(6);
    // The retrieved cloud must differ by now, or matching the file to the earlier cloud would
    // prove nothing.
    EXPECT_NE(cloud, this->cloudOf(2));
    this->waitForSave();
    // The file must hold the cloud of frame 0, retrieved before the save call.
    expectFileHolds(file, 2, cloud);
}

}  // namespace
}  // namespace cameratest
