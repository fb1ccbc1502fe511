// Writer and reader: round trips, positioning, getters and damaged files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <random>

#include "kav/compress_algorithm.h"
#include "kav/kav_reader.h"
#include "kav/kav_writer.h"
#include "kav_test_support.h"

using namespace kav;
using namespace kav::tovi;
using namespace kavtest;

namespace {

// Mean absolute difference per byte, used as the tolerance for lossy JPEG frames. For example,
// bytes {10, 20} against {13, 18} give (3 + 2) / 2 = 2.5.
double mean_diff(const unsigned char* a, const unsigned char* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(n);
}

// Builds deterministic pseudo-random bytes; the cast keeps the low byte of each mt19937 output.
// The same seed always gives the same bytes, so the write-failure test can rebuild in the parent
// the frames that the child recorded.
Bytes noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

}  // namespace

// ------------------------------------------------------------ round trips

struct RoundTripCase {
    // One codec, channel count and side combination for the parameterised round trip.
    COMPRESS_ALGORITHM algorithm;
    int channels;
    SIDE side;
};

// TempDir supplies path() for the files, and WithParamInterface supplies GetParam().
class KavRoundTrip : public TempDir, public ::testing::WithParamInterface<RoundTripCase> {};

// Each parameter set writes a three-frame recording and checks that the reader reports the header
// and per-frame values back. JPEG uses quality 100 so that the mean error stays under 4, and ZSTD
// passes -1. The fixed expectations are the values this test requires write_recording to store: 30
// fps, serial 4711, a fisheye lens, a time code of 0.5 x index and an exposure of 2 + index.
TEST_P(KavRoundTrip, EveryFrameReadsBackWithItsHeaderValues) {
    const RoundTripCase c = GetParam();
    RecordingSpec s;
    s.algorithm = c.algorithm, s.channels = c.channels, s.side = c.side, s.frames = 3;
    s.width = 40, s.height = 24, s.quality = c.algorithm == COMPRESS_ALGORITHM_JPEG ? 100 : -1;
    const auto frames = write_recording(path("r.kav"), s);

    KavReader reader;
    ASSERT_EQ(0, reader.init(path("r.kav").c_str()));
    EXPECT_EQ(3, reader.getKavNumberOfFrames());
    EXPECT_EQ(c.channels, reader.getImageChannel());
    const ImageSizeFPS size = reader.getImageSizeFPS();
    EXPECT_EQ(40, size.width);
    EXPECT_EQ(24, size.height);
    EXPECT_EQ(30.0f, size.fps);
    EXPECT_EQ(4711u, reader.getSerialNumber());
    EXPECT_EQ(LENS_TYPE_FISHEYE, reader.getLensType());
    // An opened reader that has not read yet reports a time code of 0. A never-opened reader
    // reports -1, as the closed-reader test shows.
    EXPECT_EQ(0.0f, reader.getCurrentFrameTimeCode());

    for (int i = 0; i < 3; ++i) {
        const Mat<unsigned char> m = reader.read();
        ASSERT_NE(nullptr, m.data) << "frame " << i;
        EXPECT_EQ(MAT_TYPE_CPU, m.type);
        // The stored width can differ from s.width: for SIDE_BOTH the getters test gets frames
        // twice as wide (20 becomes 40).
        EXPECT_EQ(stored_width(s), m.width);
        EXPECT_EQ(24, m.height);
        EXPECT_EQ(c.channels, m.channels);
        // After each read the position equals the index of the frame just returned, counting from
        // 0.
        EXPECT_EQ(i, reader.getCurrentKavPosition());
        EXPECT_EQ(0.5f * float(i), reader.getCurrentFrameTimeCode());
        EXPECT_EQ(2.0f + float(i), reader.getCurrentFrameExposureTime());
        const size_t n = frames[i].size();
        // ZSTD must give back the exact bytes. JPEG is only compared within the mean-difference
        // tolerance.
        if (c.algorithm == COMPRESS_ALGORITHM_ZSTD) {
            EXPECT_EQ(0, std::memcmp(frames[i].data(), m.data, n)) << "zstd is lossless";
        } else if (c.channels == 4) {
            // Alpha is not stored in a JPEG: the colour comes back, alpha opaque.
            Bytes bgr, got;
            // n / 4 pixels of four bytes each: the first three bytes are gathered from both images
            // for the comparison, and the fourth must read back as 255.
            for (size_t p = 0; p < n / 4; ++p) {
                for (int k = 0; k < 3; ++k) bgr.push_back(frames[i][p * 4 + k]), got.push_back(m.data[p * 4 + k]);
                EXPECT_EQ(255, m.data[p * 4 + 3]);
            }
            EXPECT_LT(mean_diff(bgr.data(), got.data(), bgr.size()), 4.0);
        } else {
            EXPECT_LT(mean_diff(frames[i].data(), m.data, n), 4.0);
        }
    }
    // Reading past the last frame returns an empty Mat and leaves the position at the last frame
    // that was read (2).
    EXPECT_EQ(nullptr, reader.read().data) << "no fourth frame";
    EXPECT_EQ(MAT_TYPE_EMPTY, reader.read().type);
    EXPECT_EQ(2, reader.getCurrentKavPosition());
}

// Both codecs are tried with 1, 3 and 4 channels, and every side appears at least once.
INSTANTIATE_TEST_SUITE_P(CodecsAndChannels, KavRoundTrip,
                         ::testing::Values(RoundTripCase{COMPRESS_ALGORITHM_ZSTD, 1, SIDE_LEFT},
                                           RoundTripCase{COMPRESS_ALGORITHM_ZSTD, 3, SIDE_BOTH},
                                           RoundTripCase{COMPRESS_ALGORITHM_ZSTD, 4, SIDE_RIGHT},
                                           RoundTripCase{COMPRESS_ALGORITHM_JPEG, 1, SIDE_BOTH},
                                           RoundTripCase{COMPRESS_ALGORITHM_JPEG, 3, SIDE_LEFT},
                                           RoundTripCase{COMPRESS_ALGORITHM_JPEG, 4, SIDE_BOTH}));

class KavWriterFile : public TempDir {};

// Checks the raw layout. The frame count sits at file offset 64 + 20, and frames start at 320.
// Each frame has a 64-byte header with the compressed size at +0, followed by the data. Quality -1
// must resolve to 1 for ZSTD and 80 for JPEG, and explicit qualities are kept. Re-compressing each
// frame at `used` with a fresh codec must reproduce the stored bytes, and that is how the resolved
// quality is checked.
TEST_F(KavWriterFile, FileHoldsHeadersAndTheCodecOutputAtTheResolvedQuality) {
    struct Case {
        COMPRESS_ALGORITHM algorithm;
        int quality, used;
    };
    const Case cases[] = {{COMPRESS_ALGORITHM_ZSTD, -1, 1},
                          {COMPRESS_ALGORITHM_ZSTD, 5, 5},
                          {COMPRESS_ALGORITHM_JPEG, -1, 80},
                          {COMPRESS_ALGORITHM_JPEG, 95, 95}};
    for (const Case& c : cases) {
        RecordingSpec s;
        s.algorithm = c.algorithm, s.quality = c.quality, s.frames = 3;
        const auto frames = write_recording(path("q.kav"), s);
        const Bytes file = read_file(path("q.kav"));
        EXPECT_EQ(3, get_at<int32_t>(file, 64 + 20));

        std::unique_ptr<CompressAlgorithmInterface> codec;
        if (c.algorithm == COMPRESS_ALGORITHM_ZSTD) codec.reset(new CompressAlgorithm_ZSTD);
        else codec.reset(new CompressAlgorithm_JPEG);
        size_t at = 320;
        for (int i = 0; i < 3; ++i) {
            // 64 KiB is taken as enough for one compressed frame of the default small image.
            Bytes expected(1 << 16);
            const size_t n = codec->compress(frames[i].data(), s.width, s.height, s.channels, 1, expected.data(),
                                             expected.size(), c.used);
            ASSERT_GT(n, 0u);
            EXPECT_EQ(int32_t(n), get_at<int32_t>(file, at));
            // The second int of each frame header must read 100 + i for frame i.
            EXPECT_EQ(100 + i, get_at<int32_t>(file, at + 4));
            EXPECT_EQ(0, std::memcmp(expected.data(), file.data() + at + 64, n)) << "quality " << c.used;
            // Moves to the next frame header. For example, a first frame of 500 compressed bytes
            // puts the second header at 320 + 64 + 500 = 884.
            at += 64 + n;
        }
        EXPECT_EQ(at, file.size()) << "320 + 3 x 64 + the compressed sizes";
    }
}

// Calling record before init returns 9, and end on a writer that was never opened returns 0.
TEST_F(KavWriterFile, RefusesWhatItCannotRecord) {
    unsigned char hw[3] = {3, 0, 0};
    KavWriter writer(16, PRODUCT_NAME_VISTREL_Q1, hw, 1);
    const Bytes img = make_image(8, 8, 3, 0);
    EXPECT_EQ(9, writer.record(img.data(), 0, 0, 0)) << "record before init";
    EXPECT_EQ(0, writer.end()) << "end of a writer never opened";

    const auto cal = make_calibration();
    struct Case {
        int width, height, channels, side, algorithm, result;
    };
    // Each case must make init return 11. The cases cover an unknown codec value, a zero or
    // negative size, 0 or 5 channels, side value 3, and sizes whose stored width or byte count
    // grows too large. With SIDE_BOTH, a width of 40000 is stored as 80000, and 65535 x 65535 x 4
    // does not fit in 32 bits.
    const Case cases[] = {
        {8, 8, 3, SIDE_LEFT, 7, 11},           // no such codec: no call through a missing codec
        {0, 8, 3, SIDE_LEFT, 0, 11},           {8, -1, 3, SIDE_LEFT, 0, 11},
        {8, 8, 0, SIDE_LEFT, 0, 11},           {8, 8, 5, SIDE_LEFT, 0, 11},
        {8, 8, 3, 3, 0, 11},                   {40000, 8, 3, SIDE_BOTH, 0, 11},  // stored width 80000
        {INT_MAX, 8, 3, SIDE_BOTH, 0, 11},     {65535, 65535, 4, SIDE_LEFT, 0, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, writer.init(path("bad.kav").c_str(), c.width, c.height, c.channels, SIDE(c.side), 30,
                                        LENS_TYPE_NORMAL, cal, COMPRESS_ALGORITHM(c.algorithm), -1))
            << c.width << " x " << c.height << " x " << c.channels;
        // A refused init must not create the output file.
        EXPECT_FALSE(std::filesystem::exists(path("bad.kav")));
        // A failed init leaves the writer unopened, so record keeps returning 9.
        EXPECT_EQ(9, writer.record(img.data(), 0, 0, 0));
    }
    // A directory that does not exist makes init return 9, not the 11 returned for bad parameters.
    EXPECT_EQ(9, writer.init(path("no/such/dir.kav").c_str(), 8, 8, 3, SIDE_LEFT, 30, LENS_TYPE_NORMAL, cal,
                             COMPRESS_ALGORITHM_ZSTD, -1));
}

TEST_F(KavWriterFile, SmallBufferIsEnlargedSoNoisyFramesFit) {
    // Noise does not compress; a 16-byte buffer from the creator must not
    // make the recording fail.
    unsigned char hw[3] = {3, 0, 0};
    KavWriter writer(16, PRODUCT_NAME_VISTREL_Q1, hw, 1);
    // Noise at JPEG quality 100 compresses to far more than the 16 bytes passed to the
    // constructor, so record succeeds only if the writer grows its buffer.
    ASSERT_EQ(0, writer.init(path("n.kav").c_str(), 64, 32, 3, SIDE_LEFT, 30, LENS_TYPE_NORMAL, make_calibration(),
                             COMPRESS_ALGORITHM_JPEG, 100));
    const Bytes img = noise(64 * 32 * 3, 1);
    EXPECT_EQ(0, writer.record(img.data(), 0, 0, 0));
    EXPECT_EQ(0, writer.end());
    KavReader reader;
    ASSERT_EQ(0, reader.init(path("n.kav").c_str()));
    EXPECT_NE(nullptr, reader.read().data);
}

// A reader opened while the writer still holds the file must already see every frame recorded so
// far. This requires the frame count in the file to be current after each record, not only after
// end.
TEST_F(KavWriterFile, RecordingReadsBackBeforeEndAndAfterTheDestructor) {
    RecordingSpec s;
    unsigned char hw[3] = {3, 0, 0};
    {
        // The first constructor argument is 0 here, where other tests pass 16.
        KavWriter writer(0, PRODUCT_NAME_VISTREL_Q1, hw, 1);
        ASSERT_EQ(0, writer.init(path("c.kav").c_str(), s.width, s.height, s.channels, s.side, 30, s.lens,
                                 make_calibration(), s.algorithm, -1));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(0, writer.record(make_image(s.width, s.height, 3, i).data(), i, 0, 0));
        // As after a crash: the writer never reached end.
        KavReader reader;
        ASSERT_EQ(0, reader.init(path("c.kav").c_str()));
        EXPECT_EQ(3, reader.getKavNumberOfFrames());
        for (int i = 0; i < 3; ++i) EXPECT_NE(nullptr, reader.read().data) << i;
        // Recording goes on normally after a reader has read the same file.
        ASSERT_EQ(0, writer.record(make_image(s.width, s.height, 3, 3).data(), 3, 0, 0));
    }
    KavReader reader;
    ASSERT_EQ(0, reader.init(path("c.kav").c_str()));
    // The writer left scope without end being called, so the frame count of 4 shows that the
    // destructor finished the file.
    EXPECT_EQ(4, reader.getKavNumberOfFrames()) << "the destructor ended the recording";
}

TEST_F(KavWriterFile, WriteFailureIsStickyAndKeepsEveryCompleteFrame) {
    // The file-size limit stands in for a full disk; it is set in a child so
    // the test process keeps its own limits.
    const std::string file = path("full.kav");
    // fork keeps the file-size limit inside the child, so the gtest process and the other tests
    // are not limited.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Each 64 x 64 x 3 noise frame holds 12288 bytes and barely compresses, so only a few
        // frames fit in 40000 bytes. This makes the limit fall partway through the ten frames.
        rlimit limit{40000, 40000};
        // Exit codes 100 to 104 mark a failed setup or a check that did not hold. The loop stops
        // at the first failure, so a normal exit carries a frame count from 0 to 9.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        unsigned char hw[3] = {3, 0, 0};
        KavWriter writer(0, PRODUCT_NAME_VISTREL_Q1, hw, 1);
        if (writer.init(file.c_str(), 64, 64, 3, SIDE_LEFT, 30, LENS_TYPE_NORMAL, make_calibration(),
                        COMPRESS_ALGORITHM_ZSTD, -1) != 0)
            _exit(101);
        int written = 0, result = 0;
        for (int i = 0; i < 10 && result == 0; ++i) {
            result = writer.record(noise(64 * 64 * 3, unsigned(i)).data(), i, float(i), 0);
            if (result == 0) ++written;
        }
        // The failing record must return 10. The next record and end must also return 10, so one
        // failure keeps the writer failed.
        if (result != 10) _exit(102);
        if (writer.record(make_image(64, 64, 3, 0).data(), 99, 0, 0) != 10) _exit(103);  // sticky
        if (writer.end() != 10) _exit(104);
        _exit(written);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit status is the number of frames it recorded before the failure.
    const int written = WEXITSTATUS(status);
    ASSERT_GE(written, 1);
    ASSERT_LT(written, 10) << "the limit must cut the recording";

    KavReader reader;
    ASSERT_EQ(0, reader.init(file.c_str()));
    // The frame count in the file header must match the frames that were fully written, even
    // though a later write failed.
    EXPECT_EQ(written, reader.getKavNumberOfFrames());
    for (int i = 0; i < written; ++i) {
        const Mat<unsigned char> m = reader.read();
        ASSERT_NE(nullptr, m.data) << i;
        const Bytes expected = noise(64 * 64 * 3, unsigned(i));
        EXPECT_EQ(0, std::memcmp(expected.data(), m.data, expected.size()));
    }
    EXPECT_EQ(nullptr, reader.read().data);
    // frame_offset(file, written) is where frame `written` would start. The file must end exactly
    // there, so bytes of the failed frame are not kept.
    EXPECT_EQ(frame_offset(read_file(file), written), read_file(file).size()) << "no partial frame is left";
}

// ------------------------------------------------------------ positioning

class KavPositioning : public TempDir {
protected:
    // Writes a five-frame recording and opens the reader before each test. A failed ASSERT here
    // stops the test.
    void SetUp() override {
        TempDir::SetUp();
        RecordingSpec s;
        s.frames = 5;
        frames_ = write_recording(path("p.kav"), s);
        ASSERT_EQ(0, reader_.init(path("p.kav").c_str()));
    }
    // Index of the frame read next, from its content.
    int next_frame() {
        // Returns -1 at the end of the file and -2 if the content matches no written frame. Frames
        // are identified by their pixels, so the check does not depend on the position getters
        // under test.
        const Mat<unsigned char> m = reader_.read();
        if (m.data == nullptr) return -1;
        for (size_t i = 0; i < frames_.size(); ++i)
            if (std::memcmp(frames_[i].data(), m.data, frames_[i].size()) == 0) return int(i);
        return -2;
    }
    // Pixel data of each written frame, indexed by frame number.
    std::vector<Bytes> frames_;
    KavReader reader_;
};

// setTargetKavPosition(k) makes frame k the next one read, so the current position becomes k - 1.
// setCurrentKavPosition(k) makes frame k + 1 the next one. For example, setCurrent(1) is followed
// by frame 2 and setCurrent(-1) by frame 0. Out-of-range calls return 8: target 5, -1 or INT_MIN,
// and current 4, INT_MAX or -2, all on five frames.
TEST_F(KavPositioning, TargetAndCurrentPositions) {
    struct Case {
        bool current;  // setCurrentKavPosition instead of setTargetKavPosition
        int index, result, next;
    };
    const Case cases[] = {{false, 2, 0, 2},      {false, 4, 0, 4},        {false, 5, 8, -1},
                          {false, 0, 0, 0},      {false, -1, 8, -1},      {false, INT_MIN, 8, -1},
                          {true, 1, 0, 2},       {true, -1, 0, 0},        {true, 4, 8, -1},
                          {true, 3, 0, 4},       {true, INT_MAX, 8, -1},  {true, -2, 8, -1}};
    for (const Case& c : cases) {
        // Every case starts from the same state: frame 1 has just been read and the position is 1.
        ASSERT_EQ(0, reader_.setTargetKavPosition(1));
        ASSERT_EQ(1, next_frame());
        const int result = c.current ? reader_.setCurrentKavPosition(c.index) : reader_.setTargetKavPosition(c.index);
        EXPECT_EQ(c.result, result) << (c.current ? "current " : "target ") << c.index;
        if (result == 0) {
            // Before the read, current is next - 1 and target is next. After the read, current
            // equals next.
            EXPECT_EQ(c.next - 1, reader_.getCurrentKavPosition());
            EXPECT_EQ(c.next, reader_.getTargetKavPosition());
            EXPECT_EQ(c.next, next_frame());
            EXPECT_EQ(c.next, reader_.getCurrentKavPosition());
        } else {
            EXPECT_EQ(1, reader_.getCurrentKavPosition()) << "a refused position leaves the reader where it was";
            // The next frame read is still frame 2, which confirms from the content that nothing
            // moved.
            EXPECT_EQ(2, next_frame());
        }
    }
}

// After end, seeking returns 9, read returns nothing and the position is -1, but the frame count
// from the last header is kept. A reader that was never opened reports -1 for time code and
// exposure and 0 frames.
TEST_F(KavPositioning, ClosedReaderRefusesAndReportsItsState) {
    EXPECT_EQ(0, reader_.end());
    EXPECT_EQ(9, reader_.setTargetKavPosition(0));
    EXPECT_EQ(nullptr, reader_.read().data);
    EXPECT_EQ(-1, reader_.getCurrentKavPosition());
    EXPECT_EQ(5, reader_.getKavNumberOfFrames()) << "the header of the last file stays";
    KavReader fresh;
    EXPECT_EQ(-1.0f, fresh.getCurrentFrameTimeCode());
    EXPECT_EQ(-1.0f, fresh.getCurrentFrameExposureTime());
    EXPECT_EQ(0, fresh.getKavNumberOfFrames());
}

// ------------------------------------------------------------ getters

TEST_F(KavWriterFile, GettersReportTheConvertedHeader) {
    // With SIDE_BOTH, the header reports the width given to the writer (20), while each frame
    // comes back 40 wide. The product name reads PRODUCT_NAME_VISTREL_Q1 and the hardware version
    // reads 3, 0, 0, even though the file was written with PRODUCT_NAME_VISTREL_P0.
    RecordingSpec s;
    s.side = SIDE_BOTH, s.width = 20;
    write_recording(path("g.kav"), s, PRODUCT_NAME_VISTREL_P0, 7);
    KavReader reader;
    ASSERT_EQ(0, reader.init(path("g.kav").c_str()));
    EXPECT_EQ(20, reader.getImageSizeFPS().width);
    EXPECT_EQ(40, reader.read().width);
    const StereoParameters p = reader.getStereoParameters();
    EXPECT_EQ(1.0f, p.unit);
    EXPECT_EQ(-60.0f, p.tx);
    EXPECT_EQ(make_calibration().left_fx, p.left_fx);
    const package::CalibrationData cal = reader.getCalibrationData();
    const package::CalibrationData expected = make_calibration();
    // The calibration must match byte for byte, padding included.
    EXPECT_EQ(0, std::memcmp(&expected, &cal, sizeof(cal)));
    EXPECT_EQ(PRODUCT_NAME_VISTREL_Q1, reader.getProductName()) << "the reader reports the fixed identity";
    const unsigned char* hw = reader.getHardwareVersionArray();
    EXPECT_EQ(3, hw[0]);
    EXPECT_EQ(0, hw[1]);
    EXPECT_EQ(0, hw[2]);
}

// ------------------------------------------------------------ damaged files

class KavDamaged : public TempDir {
protected:
    // Writes a valid three-frame file and keeps its bytes. Each test damages a copy of these
    // bytes.
    void SetUp() override {
        TempDir::SetUp();
        RecordingSpec s;
        s.frames = 3;
        frames_ = write_recording(path("ok.kav"), s);
        good_ = read_file(path("ok.kav"));
    }
    std::vector<Bytes> frames_;
    Bytes good_;
};

TEST_F(KavDamaged, TruncatedFileReadsEveryCompleteFrame) {
    // The cuts fall inside the 320-byte file header and around every frame: at its start, 1, 63,
    // 64 and 65 bytes in, and one byte before the next frame. When i is 3 the offset is the end of
    // the file, and any cut past the size is skipped.
    std::vector<size_t> cuts = {0, 1, 12, 63, 64, 65, 100, 319};
    for (int i = 0; i <= 3; ++i) {
        const size_t at = frame_offset(good_, i);
        for (size_t cut : {at, at + 1, at + 63, at + 64, at + 65}) cuts.push_back(cut);
        if (i < 3) cuts.push_back(frame_offset(good_, i + 1) - 1);
    }
    for (size_t cut : cuts) {
        if (cut > good_.size()) continue;
        write_file(path("cut.kav"), Bytes(good_.begin(), good_.begin() + cut));
        KavReader reader;
        const int result = reader.init(path("cut.kav").c_str());
        // A file cut anywhere before byte 320 cannot be opened and init returns 11.
        if (cut < 320) {
            EXPECT_EQ(11, result) << "cut at " << cut;
            continue;
        }
        ASSERT_EQ(0, result) << "cut at " << cut;
        int complete = 0;
        while (complete < 3 && frame_offset(good_, complete + 1) <= cut) ++complete;
        for (int i = 0; i < complete; ++i) {
            const Mat<unsigned char> m = reader.read();
            ASSERT_NE(nullptr, m.data) << "cut at " << cut << ", frame " << i;
            EXPECT_EQ(0, std::memcmp(frames_[i].data(), m.data, frames_[i].size()));
        }
        EXPECT_EQ(nullptr, reader.read().data) << "cut at " << cut;
        EXPECT_EQ(complete - 1, reader.getCurrentKavPosition());
        // Seeking to any target up to and including complete returns 0, and any target beyond it
        // returns 11.
        for (int target = 0; target < 3; ++target)
            EXPECT_EQ(target <= complete ? 0 : 11, reader.setTargetKavPosition(target))
                << "cut at " << cut << ", target " << target;
    }
}

TEST_F(KavDamaged, HeaderValuesOutOfRangeAreRefused) {
    struct Case {
        size_t offset;
        int32_t value;
    };
    // Each case overwrites one 32-bit field and init must return 11. The file-layout test shows
    // that offset 64 + 20 holds the frame count, and the messages test shows that 7 at offset 16
    // is a version error. The last case writes 'K', 'A', 'V' and a zero byte at offset 0, so a
    // check of only the first three bytes would accept it.
    const Case cases[] = {
        {64 + 0, 2},      {64 + 0, -1},      {64 + 4, 0},          {64 + 4, -1280},  {64 + 4, INT_MAX},
        {64 + 8, 0},      {64 + 8, 1 << 20}, {64 + 12, 0},         {64 + 12, 5},     {64 + 12, -3},
        {64 + 16, 3},     {64 + 16, -1},     {64 + 20, -1},        {64 + 20, INT_MIN},
        {12, 1},          {16, 7},           {16, 3},              {0, 'K' | ('A' << 8) | ('V' << 16)},
    };
    for (const Case& c : cases) {
        Bytes bad = good_;
        put_at<int32_t>(bad, c.offset, c.value);
        write_file(path("bad.kav"), bad);
        KavReader reader;
        EXPECT_EQ(11, reader.init(path("bad.kav").c_str())) << "offset " << c.offset << " value " << c.value;
        EXPECT_EQ(nullptr, reader.read().data);
    }
    // A frame larger than 32 bits once multiplied: 65535 x 65535 x 4.
    Bytes big = good_;
    put_at<int32_t>(big, 64 + 4, 65535);
    put_at<int32_t>(big, 64 + 8, 65535);
    put_at<int32_t>(big, 64 + 12, 4);
    write_file(path("big.kav"), big);
    KavReader reader;
    // Each field alone is within range, but the frame size only fits in 32 bits if its product
    // does, so init must still return 11. A missing file returns 9 instead.
    EXPECT_EQ(11, reader.init(path("big.kav").c_str()));
    EXPECT_EQ(9, reader.init(path("missing.kav").c_str()));
}

// Frame 1's size field is set to an impossible value. Frame 0 still reads, but reading frame 1
// fails and the position stays 0. Seeking to 2 returns 11 because frame 2 can only be found
// through frame 1's size, while seeking to 1 succeeds.
TEST_F(KavDamaged, FrameSizeOutOfRangeIsAFailedReadThatKeepsThePosition) {
    for (int32_t size : {-1, INT_MIN, INT_MAX, 1 << 24}) {
        Bytes bad = good_;
        put_at<int32_t>(bad, frame_offset(good_, 1), size);
        write_file(path("bad.kav"), bad);
        KavReader reader;
        ASSERT_EQ(0, reader.init(path("bad.kav").c_str()));
        EXPECT_NE(nullptr, reader.read().data);
        EXPECT_EQ(nullptr, reader.read().data) << size;
        EXPECT_EQ(0, reader.getCurrentKavPosition());
        EXPECT_EQ(11, reader.setTargetKavPosition(2)) << "cannot walk past frame 1";
        EXPECT_EQ(0, reader.setTargetKavPosition(1));
    }
}

TEST_F(KavDamaged, UndecodableFrameIsSkippedAndLaterFramesKeepTheirPositions) {
    for (COMPRESS_ALGORITHM algorithm : {COMPRESS_ALGORITHM_ZSTD, COMPRESS_ALGORITHM_JPEG}) {
        RecordingSpec s;
        s.algorithm = algorithm, s.frames = 3;
        const auto frames = write_recording(path("d.kav"), s);
        Bytes bad = read_file(path("d.kav"));
        const size_t at = frame_offset(bad, 1) + 64;
        const int32_t size = get_at<int32_t>(bad, frame_offset(bad, 1));
        // Replaces frame 1's payload with a byte pattern but keeps its size field, so its header
        // stays valid while decoding fails.
        for (int32_t i = 0; i < size; ++i) bad[at + size_t(i)] = static_cast<unsigned char>(i * 7);
        write_file(path("d.kav"), bad);

        KavReader reader;
        ASSERT_EQ(0, reader.init(path("d.kav").c_str()));
        EXPECT_NE(nullptr, reader.read().data);
        EXPECT_EQ(nullptr, reader.read().data) << "frame 1 is damaged";
        // The failed decode still moves the position to 1 and reports frame 1's time code of 0.5,
        // so the next read returns frame 2 at its own position. Content is compared only for ZSTD
        // because JPEG is lossy.
        EXPECT_EQ(1, reader.getCurrentKavPosition());
        EXPECT_EQ(0.5f, reader.getCurrentFrameTimeCode());
        const Mat<unsigned char> m = reader.read();
        ASSERT_NE(nullptr, m.data);
        EXPECT_EQ(2, reader.getCurrentKavPosition());
        EXPECT_EQ(1.0f, reader.getCurrentFrameTimeCode());
        if (algorithm == COMPRESS_ALGORITHM_ZSTD) {
            EXPECT_EQ(0, std::memcmp(frames[2].data(), m.data, frames[2].size()));
        }
    }
}

TEST_F(KavDamaged, ReusedReaderForgetsThePreviousFile) {
    KavReader reader;
    ASSERT_EQ(0, reader.init(path("ok.kav").c_str()));
    EXPECT_NE(nullptr, reader.read().data);
    // 400 bytes is longer than the 320-byte header, so init has to reject the content rather than
    // the length.
    write_file(path("junk.kav"), Bytes(400, 0x41));
    EXPECT_EQ(11, reader.init(path("junk.kav").c_str()));
    // A failed init clears the values of the file opened before it, so the frame and channel
    // counts drop to 0 and read returns nothing. Opening a good file again starts at position -1.
    EXPECT_EQ(0, reader.getKavNumberOfFrames());
    EXPECT_EQ(0, reader.getImageChannel());
    EXPECT_EQ(nullptr, reader.read().data);
    ASSERT_EQ(0, reader.init(path("ok.kav").c_str()));
    EXPECT_EQ(-1, reader.getCurrentKavPosition());
    EXPECT_EQ(3, reader.getKavNumberOfFrames());
}

// Checks the exact text written to stderr. For a wrong version, init prints two lines. The cut
// file holds only 10 bytes of frame 1's header. In the damaged file, frame 0's payload is zeroed.
// find is used because other output may come before the decode message.
TEST_F(KavDamaged, ReaderMessages) {
    Bytes v7 = good_;
    put_at<int32_t>(v7, 16, 7);
    write_file(path("v7.kav"), v7);
    write_file(path("junk.kav"), Bytes(400, 0x41));
    Bytes cut = good_;
    cut.resize(frame_offset(good_, 1) + 10);
    write_file(path("cut.kav"), cut);
    Bytes damaged = good_;
    for (size_t i = frame_offset(good_, 0) + 64; i < frame_offset(good_, 1); ++i) damaged[i] = 0;
    write_file(path("damaged.kav"), damaged);

    KavReader reader;
    testing::internal::CaptureStderr();
    EXPECT_EQ(11, reader.init(path("v7.kav").c_str()));
    EXPECT_EQ("KAV version is invalid.\nkav version error\n", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    EXPECT_EQ(11, reader.init(path("junk.kav").c_str()));
    EXPECT_EQ("file header error\n", testing::internal::GetCapturedStderr());

    ASSERT_EQ(0, reader.init(path("cut.kav").c_str()));
    ASSERT_NE(nullptr, reader.read().data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, reader.read().data);
    EXPECT_EQ("Error reading frame header. time code: 0\n", testing::internal::GetCapturedStderr());

    ASSERT_EQ(0, reader.init(path("damaged.kav").c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, reader.read().data);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string expected = "error decoding " + path("damaged.kav") + ". actual_size:0, target source size:1536\n";
    EXPECT_NE(std::string::npos, err.find(expected)) << err;
}
