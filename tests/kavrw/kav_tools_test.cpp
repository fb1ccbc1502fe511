// Merger, splitter and transcoder: outputs read back frame for frame, and
// jobs on damaged or unsuitable inputs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <climits>
#include <csignal>
#include <functional>
#include <random>

#include "kav/kav_tools.h"
#include "kav_test_support.h"
#include "kav_tools_internal.h"
#include "package_generator.h"

using namespace kav;
using namespace kav::tovi;
using namespace kavtest;

namespace {

struct ReadFrame {
    Bytes image;
    int32_t index;
    float timeCode, exposure;
};

struct Recording {
    // The raw 256 header bytes from the file, so the field shows stored values rather than what
    // the reader converts.
    KavFileHeader header;
    package::CalibrationData calibration;
    std::vector<ReadFrame> frames;
};

// Reads a recording through KavReader; frame indexes come from the file.
Recording read_back(const std::string& file) {
    // Reads frames until the frame count is reached and stops at the first null image so that a
    // short output fails once; afterwards, one more read must return nothing.
    Recording r{};
    KavReader reader;
    EXPECT_EQ(0, reader.init(file.c_str()));
    const Bytes bytes = read_file(file);
    // The header is copied from the file bytes, so it shows the stored identity and frame count
    // without conversion.
    std::memcpy(&r.header, bytes.data() + 64, 256);
    r.calibration = reader.getCalibrationData();
    for (int i = 0; i < reader.getKavNumberOfFrames(); ++i) {
        const Mat<unsigned char> m = reader.read();
        EXPECT_NE(nullptr, m.data) << file << " frame " << i;
        if (m.data == nullptr) break;
        ReadFrame f;
        f.image.assign(m.data, m.data + size_t(m.width) * m.height * m.channels);
        // The index is taken at offset 4 of the frame's header in the raw bytes, found by walking
        // from the start with frame_offset.
        f.index = get_at<int32_t>(bytes, frame_offset(bytes, i) + 4);
        f.timeCode = reader.getCurrentFrameTimeCode();
        f.exposure = reader.getCurrentFrameExposureTime();
        r.frames.push_back(f);
    }
    EXPECT_EQ(nullptr, reader.read().data);
    return r;
}

// Runs process_one_frame until the job reports 1.0; returns the calls made,
// or -1 if the job never finished.
template <typename Tool>
int run_job(Tool& tool, int limit = 1000) {
    // Counts are 1-based: a job finished by its first call returns 1, and a job that never reaches
    // 1.0 within limit returns -1.
    for (int calls = 1; calls <= limit; ++calls) {
        tool.process_one_frame();
        if (tool.getPercentage() >= 1.0f) return calls;
    }
    return -1;
}

// The entries include the dot entries and the descriptor opendir holds, but these add the same
// amount to every call, so two counts can be compared.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

void set_minor(const std::string& file, int minor) {
    Bytes b = read_file(file);
    // Offset 16 of the magic header holds the minor version.
    put_at<int32_t>(b, 16, minor);
    write_file(file, b);
}

}  // namespace

class KavTools : public TempDir {
protected:
    // Writes a recording in the scratch directory with the default spec except for the frame
    // count, and returns the frames for comparison.
    std::vector<Bytes> record(const std::string& name, int frames, RecordingSpec s = RecordingSpec()) {
        s.frames = frames;
        return write_recording(path(name), s);
    }
    std::string p(const std::string& name) const { return path(name); }
};

// ------------------------------------------------------------------ merger

TEST_F(KavTools, MergeAppendsTheSecondRecordingWithShiftedIndexes) {
    const auto a = record("a.kav", 10);
    RecordingSpec s;
    s.fps = 15.0f;  // frame rate is not compared; the output takes the first
    const auto b = record("b.kav", 5, s);
    KavMerger merger;
    ASSERT_EQ(0, merger.init(p("a.kav").c_str(), p("b.kav").c_str(), p("m.kav").c_str()));
    EXPECT_EQ(0.0f, merger.getPercentage());
    // After one of 15 frames the percentage is exactly 1/15, so progress is the frames done over
    // the total of both inputs.
    merger.process_one_frame();
    EXPECT_EQ(1.0f / 15.0f, merger.getPercentage());
    // run_job counts from here, so 14 more calls finish the 15 frames.
    EXPECT_EQ(14, run_job(merger));
    merger.process_one_frame();  // nothing more to do
    EXPECT_EQ(1.0f, merger.getPercentage());
    EXPECT_EQ(0, merger.end());
    // end resets the progress to zero.
    EXPECT_EQ(0.0f, merger.getPercentage());

    const Recording out = read_back(p("m.kav"));
    ASSERT_EQ(15u, out.frames.size());
    EXPECT_EQ(30.0f, out.header.fps);
    for (int i = 0; i < 15; ++i) {
        const bool first = i < 10;
        const int k = first ? i : i - 10;
        EXPECT_EQ(first ? a[k] : b[k], out.frames[i].image) << i;
        // The second input's indexes are shifted by 10, the first input's frame count, while its
        // time codes and exposures keep their stored values.
        EXPECT_EQ(first ? 100 + k : 110 + k, out.frames[i].index) << i;
        EXPECT_EQ(0.5f * float(k), out.frames[i].timeCode);
        EXPECT_EQ(2.0f + float(k), out.frames[i].exposure);
    }
}

TEST_F(KavTools, MergeWithItselfDoubles) {
    const auto a = record("a.kav", 3);
    KavMerger merger;
    ASSERT_EQ(0, merger.init(p("a.kav").c_str(), p("a.kav").c_str(), p("m.kav").c_str()));
    EXPECT_EQ(6, run_job(merger));
    merger.end();
    const Recording out = read_back(p("m.kav"));
    ASSERT_EQ(6u, out.frames.size());
    EXPECT_EQ(a[2], out.frames[5].image);
    // 105 is the last frame's stored index of 102 shifted by the first input's 3 frames.
    EXPECT_EQ(105, out.frames[5].index);
}

TEST_F(KavTools, MergeRefusesDifferentVersionsOrParameters) {
    record("a.kav", 2);
    struct Case {
        std::function<void(const std::string&)> change;
        int result;
        const char* message;
    };
    // Each case rewrites b.kav from a fresh recording, so changes never pile up; an offset of 64 +
    // n is offset n within the file header.
    const Case cases[] = {
        {[](const std::string& f) { set_minor(f, 5); }, 11, "2 .kav files have different sdk version"},
        {[](const std::string& f) { set_minor(f, 6); Bytes b = read_file(f); put_at<int32_t>(b, 20, 0); write_file(f, b); },
         0, nullptr},  // 0.6.0 and 0.6.2 merge
        {[](const std::string& f) { Bytes b = read_file(f); put_at<uint32_t>(b, 64 + 24, 1); write_file(f, b); }, 11,
         "2 .kav files have different parameters"},
        {[](const std::string& f) { Bytes b = read_file(f); put_at<int32_t>(b, 64 + 32, 0); write_file(f, b); }, 11,
         "2 .kav files have different parameters"},
        {[](const std::string& f) { Bytes b = read_file(f); put_at<float>(b, 64 + 64 + 20, 1.0f); write_file(f, b); },
         0, nullptr},  // calibration is not compared
    };
    for (const Case& c : cases) {
        record("b.kav", 2);
        c.change(p("b.kav"));
        KavMerger merger;
        testing::internal::CaptureStderr();
        // Refusals return 11 and print a message, which the captured stderr is searched for.
        EXPECT_EQ(c.result, merger.init(p("a.kav").c_str(), p("b.kav").c_str(), p("m.kav").c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        }
    }
    package::CalibrationData cal = make_calibration();
    KavFileHeader h{};
    h.calibration_data = cal;
    KavFileHeader other = h;
    other.fps = 99.0f;
    // check_fileheader is also called directly: a difference in frame rate passes and a difference
    // in channel count fails.
    EXPECT_TRUE(KavMergerVars::check_fileheader(kavfile::current_magic(), kavfile::current_magic(), h, other));
    other.channels = 4;
    EXPECT_FALSE(KavMergerVars::check_fileheader(kavfile::current_magic(), kavfile::current_magic(), h, other));
}

// ---------------------------------------------------------------- splitter

TEST_F(KavTools, SplitCopiesTheRangeRenumberedFromZero) {
    const auto a = record("a.kav", 10);
    struct Case {
        int first, last, from, count;
    };
    // A first index above the last is taken as a reversed range, so 7..3 copies frames 3 to 7.
    for (const Case& c : {Case{7, 3, 3, 5}, Case{0, 0, 0, 1}, Case{9, 9, 9, 1}, Case{0, 9, 0, 10}}) {
        KavSplitter splitter;
        ASSERT_EQ(0, splitter.init(p("a.kav").c_str(), p("s.kav").c_str(), c.first, c.last));
        // Each copied frame takes one call.
        EXPECT_EQ(c.count, run_job(splitter));
        EXPECT_EQ(0, splitter.end());
        const Recording out = read_back(p("s.kav"));
        ASSERT_EQ(size_t(c.count), out.frames.size()) << c.first << ".." << c.last;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(a[c.from + i], out.frames[i].image);
            // Output indexes restart at 0, but time codes keep the source frames' values.
            EXPECT_EQ(i, out.frames[i].index);
            EXPECT_EQ(0.5f * float(c.from + i), out.frames[i].timeCode);
        }
    }
}

TEST_F(KavTools, SplitRefusesARangeOutsideTheRecording) {
    record("a.kav", 10);
    // A last index of 10 lies past the 10 frames, and the INT_MIN, INT_MAX pair must be refused as
    // well.
    for (auto range : {std::pair<int, int>{0, 10}, {-1, 2}, {10, 10}, {12, 3}, {INT_MIN, INT_MAX}}) {
        KavSplitter splitter;
        EXPECT_EQ(11, splitter.init(p("a.kav").c_str(), p("s.kav").c_str(), range.first, range.second))
            << range.first << ".." << range.second;
        // A refused init creates no output file.
        EXPECT_FALSE(std::filesystem::exists(p("s.kav")));
    }
}

// -------------------------------------------------------------- transcoder

TEST_F(KavTools, TranscodeChangesTheCodecAndKeepsTimeCodesAndCalibration) {
    const auto a = record("a.kav", 4);
    KavTranscoder transcoder;
    // Without parameters the lens type argument is not applied, as the fisheye check below shows.
    ASSERT_EQ(0, transcoder.init(p("a.kav").c_str(), p("j.kav").c_str(), COMPRESS_ALGORITHM_JPEG, 100, nullptr,
                                 LENS_TYPE_NORMAL));
    EXPECT_EQ(4, run_job(transcoder));
    transcoder.end();
    const Recording jpeg = read_back(p("j.kav"));
    ASSERT_EQ(4u, jpeg.frames.size());
    EXPECT_EQ(COMPRESS_ALGORITHM_JPEG, jpeg.header.compress_algorithm);
    EXPECT_EQ(LENS_TYPE_FISHEYE, jpeg.header.lens_type) << "no parameters: the lens type stays";
    const package::CalibrationData cal = make_calibration();
    EXPECT_EQ(0, std::memcmp(&cal, &jpeg.calibration, sizeof(cal)));
    for (int i = 0; i < 4; ++i) {
        // JPEG at quality 100 is lossy, so each pixel may differ by up to 40 from the recorded
        // image.
        EXPECT_LE(max_diff(a[i].data(), jpeg.frames[i].image.data(), a[i].size()), 40);
        EXPECT_EQ(i, jpeg.frames[i].index);
        EXPECT_EQ(0.5f * float(i), jpeg.frames[i].timeCode);
        EXPECT_EQ(2.0f + float(i), jpeg.frames[i].exposure);
    }

    // Back to zstd with new parameters: lossless from the JPEG frames.
    StereoParameters params{};
    params.left_fx = 700.0f;
    params.tx = -120.0f;
    // New parameters replace the calibration with a record marked valid, with a zero date and a
    // value of -1.
    ASSERT_EQ(0, transcoder.init(p("j.kav").c_str(), p("z.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, -1, &params,
                                 LENS_TYPE_NORMAL));
    EXPECT_EQ(4, run_job(transcoder));
    transcoder.end();
    const Recording zstd = read_back(p("z.kav"));
    ASSERT_EQ(4u, zstd.frames.size());
    EXPECT_EQ(LENS_TYPE_NORMAL, zstd.header.lens_type);
    EXPECT_EQ(1, zstd.calibration.valid);
    EXPECT_EQ(0, zstd.calibration.year);
    EXPECT_EQ(-1.0f, zstd.calibration.value);
    EXPECT_EQ(700.0f, zstd.calibration.left_fx);
    EXPECT_EQ(-120.0f, zstd.calibration.tx);
    // Zstd is lossless, so the output frames equal the decoded JPEG inputs exactly.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(jpeg.frames[i].image, zstd.frames[i].image);

    // LENS_TYPE_KEEP ignores the parameters.
    ASSERT_EQ(0, transcoder.init(p("a.kav").c_str(), p("k.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, 3, &params,
                                 LENS_TYPE_KEEP));
    run_job(transcoder);
    transcoder.end();
    const Recording kept = read_back(p("k.kav"));
    EXPECT_EQ(0, std::memcmp(&cal, &kept.calibration, sizeof(cal)));
    EXPECT_EQ(LENS_TYPE_FISHEYE, kept.header.lens_type);
}

TEST_F(KavTools, TranscodedVersionFourRecordingKeepsTheReadersCalibration) {
    const auto a = record("a.kav", 2);
    // Rewrite the header in the 0.4 layout: calibration as StereoParameters.
    Bytes b = read_file(p("a.kav"));
    StereoParameters sp{};
    calibrationDataToStereoParameters(&sp, make_calibration());
    sp.tx = 60.0f;  // 0.4 stored the translation with the other sign
    // Everything from offset 32 of the file header to the end of the header is cleared, and the
    // parameters go to offset 64 of the header (file offset 128).
    std::fill(b.begin() + 64 + 32, b.begin() + 320, 0);
    std::memcpy(b.data() + 128, &sp, sizeof(sp));
    put_at<int32_t>(b, 16, 4);
    write_file(p("v4.kav"), b);

    KavReader reader;
    // The source calibration, as the reader converts it, is the reference for the output.
    ASSERT_EQ(0, reader.init(p("v4.kav").c_str()));
    const package::CalibrationData source = reader.getCalibrationData();
    // The reader negates the stored 0.4 translation back to -60.
    EXPECT_EQ(-60.0f, source.tx);
    reader.end();

    KavTranscoder transcoder;
    ASSERT_EQ(0, transcoder.init(p("v4.kav").c_str(), p("t.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                                 LENS_TYPE_KEEP));
    EXPECT_EQ(2, run_job(transcoder));
    transcoder.end();
    const Bytes out = read_file(p("t.kav"));
    // The output is written as version 0.6.2, with the minor at offset 16 and the patch at offset
    // 20, and carries the reader's converted calibration.
    EXPECT_EQ(6, get_at<int32_t>(out, 16));
    EXPECT_EQ(2, get_at<int32_t>(out, 20));
    const Recording r = read_back(p("t.kav"));
    EXPECT_EQ(0, std::memcmp(&source, &r.calibration, sizeof(source)));
    ASSERT_EQ(2u, r.frames.size());
    EXPECT_EQ(a[1], r.frames[1].image);
}

// -------------------------------------------------------- common behaviour

TEST_F(KavTools, OutputsKeepTheIdentityStoredInAVersionSixInput) {
    RecordingSpec s;
    s.frames = 2;
    write_recording(p("a.kav"), s, PRODUCT_NAME_VISTREL_R1, 9);
    // Each job reads the same version 0.6 input and writes o.kav, overwriting the previous job's
    // output.
    std::vector<std::function<int()>> jobs = {
        [&] { KavMerger t; int r = t.init(p("a.kav").c_str(), p("a.kav").c_str(), p("o.kav").c_str()); run_job(t); return r; },
        [&] { KavSplitter t; int r = t.init(p("a.kav").c_str(), p("o.kav").c_str(), 0, 1); run_job(t); return r; },
        [&] { KavTranscoder t; int r = t.init(p("a.kav").c_str(), p("o.kav").c_str(), COMPRESS_ALGORITHM_JPEG, -1,
                                              nullptr, LENS_TYPE_KEEP); run_job(t); return r; },
    };
    for (auto& job : jobs) {
        ASSERT_EQ(0, job());
        const Bytes out = read_file(p("o.kav"));
        EXPECT_EQ(51, get_at<int32_t>(out, 64 + 36));
        EXPECT_EQ(9, out[64 + 40]);
        KavReader reader;
        ASSERT_EQ(0, reader.init(p("o.kav").c_str()));
        EXPECT_EQ(PRODUCT_NAME_VISTREL_Q1, reader.getProductName()) << "the getter still reports the fixed identity";
    }
    // A 0.5 input is written with the identity the conversion reports.
    set_minor(p("a.kav"), 5);
    KavSplitter splitter;
    ASSERT_EQ(0, splitter.init(p("a.kav").c_str(), p("o.kav").c_str(), 0, 1));
    run_job(splitter);
    splitter.end();
    const Bytes out = read_file(p("o.kav"));
    // 101 and 3 are the identity the version 0.5 conversion reports, as in the header tests.
    EXPECT_EQ(101, get_at<int32_t>(out, 64 + 36));
    EXPECT_EQ(3, out[64 + 40]);
}

TEST_F(KavTools, OutputThatIsAnInputIsRefusedAndTheInputSurvives) {
    record("a.kav", 3);
    record("b.kav", 3);
    const Bytes before = read_file(p("a.kav"));
    std::filesystem::create_hard_link(p("a.kav"), p("hard.kav"));
    std::filesystem::create_symlink(p("a.kav"), p("sym.kav"));
    // A hard link, a symlink and a path with ./ all name a.kav, so each must be recognised as the
    // same file.
    for (const std::string& out : {p("a.kav"), p("hard.kav"), p("sym.kav"), dir_ + "/./a.kav"}) {
        KavMerger merger;
        // Code 9 is the refusal; the input bytes are compared after every tool, so no job that
        // started partway may have truncated the input.
        EXPECT_EQ(9, merger.init(p("b.kav").c_str(), p("a.kav").c_str(), out.c_str())) << out;
        KavSplitter splitter;
        EXPECT_EQ(9, splitter.init(p("a.kav").c_str(), out.c_str(), 0, 1)) << out;
        KavTranscoder transcoder;
        EXPECT_EQ(9, transcoder.init(p("a.kav").c_str(), out.c_str(), COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                                     LENS_TYPE_KEEP))
            << out;
        EXPECT_EQ(before, read_file(p("a.kav")));
    }
}

TEST_F(KavTools, JobsOnTruncatedInputsEndWithTheFramesReallyCopied) {
    const auto a = record("a.kav", 4);
    Bytes b = read_file(p("a.kav"));
    // 64 header bytes plus 6 data bytes keep frame 2's header whole but cut its data.
    b.resize(frame_offset(b, 2) + 70);  // frame 2 cut inside its bytes
    write_file(p("cut.kav"), b);

    KavMerger merger;
    ASSERT_EQ(0, merger.init(p("cut.kav").c_str(), p("a.kav").c_str(), p("m.kav").c_str()));
    EXPECT_EQ(3, run_job(merger)) << "two frames, then the failed read ends the job";
    merger.end();
    KavTranscoder transcoder;
    ASSERT_EQ(0, transcoder.init(p("cut.kav").c_str(), p("t.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                                 LENS_TYPE_KEEP));
    EXPECT_EQ(3, run_job(transcoder));
    transcoder.end();
    KavSplitter splitter;
    ASSERT_EQ(0, splitter.init(p("cut.kav").c_str(), p("s.kav").c_str(), 1, 3));
    // Frame 1 is copied, and the failed read of frame 2 ends the job on the second call.
    EXPECT_EQ(2, run_job(splitter));
    splitter.end();
    EXPECT_EQ(11, splitter.init(p("cut.kav").c_str(), p("s2.kav").c_str(), 3, 3)) << "frame 2 cannot be skipped";

    for (const char* name : {"m.kav", "t.kav"}) {
        const Recording out = read_back(p(name));
        // Both the merger and the transcoder outputs hold exactly frames 0 and 1.
        ASSERT_EQ(2u, out.frames.size()) << name;
        EXPECT_EQ(a[1], out.frames[1].image);
    }
    const Recording split = read_back(p("s.kav"));
    ASSERT_EQ(1u, split.frames.size());
    EXPECT_EQ(a[1], split.frames[0].image);
}

TEST_F(KavTools, TranscoderLeavesOutAnUndecodableFrame) {
    const auto a = record("a.kav", 3);
    Bytes b = read_file(p("a.kav"));
    const size_t at = frame_offset(b, 1);
    // XOR with 0x5A over all of frame 1's data leaves its header and size intact but makes the
    // data undecodable.
    for (int32_t i = 0; i < get_at<int32_t>(b, at); ++i) b[at + 64 + size_t(i)] ^= 0x5A;
    write_file(p("d.kav"), b);
    KavTranscoder transcoder;
    ASSERT_EQ(0, transcoder.init(p("d.kav").c_str(), p("t.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                                 LENS_TYPE_KEEP));
    EXPECT_EQ(3, run_job(transcoder));
    transcoder.end();
    const Recording out = read_back(p("t.kav"));
    ASSERT_EQ(2u, out.frames.size());
    EXPECT_EQ(a[0], out.frames[0].image);
    EXPECT_EQ(a[2], out.frames[1].image);
    // The transcoder renumbers the surviving frames, so frame 2 becomes index 1 while keeping its
    // time code of 1.0.
    EXPECT_EQ(1, out.frames[1].index);
    EXPECT_EQ(1.0f, out.frames[1].timeCode);
}

TEST_F(KavTools, JobWithoutFramesEnds) {
    record("empty.kav", 0);
    KavMerger merger;
    ASSERT_EQ(0, merger.init(p("empty.kav").c_str(), p("empty.kav").c_str(), p("m.kav").c_str()));
    EXPECT_EQ(0.0f, merger.getPercentage());
    // With no frames, a single call reports completion.
    EXPECT_EQ(1, run_job(merger));
    merger.end();
    KavTranscoder transcoder;
    ASSERT_EQ(0, transcoder.init(p("empty.kav").c_str(), p("t.kav").c_str(), COMPRESS_ALGORITHM_JPEG, -1, nullptr,
                                 LENS_TYPE_KEEP));
    EXPECT_EQ(1, run_job(transcoder));
    transcoder.end();
    KavReader reader;
    // The transcoder output of an empty input still opens and reports zero frames.
    ASSERT_EQ(0, reader.init(p("t.kav").c_str()));
    EXPECT_EQ(0, reader.getKavNumberOfFrames());
}

TEST_F(KavTools, EndInTheMiddleLeavesAValidShorterRecording) {
    const auto a = record("a.kav", 5);
    KavSplitter splitter;
    ASSERT_EQ(0, splitter.init(p("a.kav").c_str(), p("s.kav").c_str(), 0, 4));
    // An end after two of five frames must still leave a file that the reader opens with exactly
    // those frames.
    splitter.process_one_frame();
    splitter.process_one_frame();
    EXPECT_EQ(0, splitter.end());
    const Recording out = read_back(p("s.kav"));
    ASSERT_EQ(2u, out.frames.size());
    EXPECT_EQ(a[1], out.frames[1].image);
}

TEST_F(KavTools, InitFailuresReportCloseEverythingAndAllowReuse) {
    record("a.kav", 2);
    write_file(p("junk.kav"), Bytes(400, 7));
    // The comma operator records v7.kav first and then passes its path, whose minor version
    // becomes 7.
    set_minor((record("v7.kav", 1), p("v7.kav")), 7);
    struct Case {
        std::function<int(KavMerger&)> run;
        int result;
        const char* message;
    };
    const std::string a = p("a.kav"), junk = p("junk.kav"), v7 = p("v7.kav"), out = p("o.kav");
    // The codes seen are 9 for an open failure, 11 for a header or version mismatch and 10 for too
    // little space.
    const Case cases[] = {
        {[&](KavMerger& m) { return m.init(a.c_str(), p("missing.kav").c_str(), out.c_str()); }, 9,
         "Error opening file(read)"},
        {[&](KavMerger& m) { return m.init(a.c_str(), junk.c_str(), out.c_str()); }, 11, "file header error"},
        {[&](KavMerger& m) { return m.init(v7.c_str(), a.c_str(), out.c_str()); }, 11, "version error"},
        {[&](KavMerger& m) { return m.init(a.c_str(), v7.c_str(), out.c_str()); }, 11, "sdk version error"},
        {[&](KavMerger& m) { return m.init(a.c_str(), a.c_str(), p("no/dir/o.kav").c_str()); }, 9,
         "Error opening file(write)"},
        {[&](KavMerger& m) { m.setMaxSize(99); return m.init(a.c_str(), a.c_str(), out.c_str()); }, 10,
         "not enough disk space"},
    };
    // The count taken before the loop is the reference that every failed init must return to.
    const int fds = open_fds();
    KavMerger merger;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, c.run(merger)) << c.message;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_EQ(fds, open_fds()) << "no file stays open after a failed init: " << c.message;
        testing::internal::CaptureStderr();
        // After a failed init the object counts as uninitialised: processing only prints a notice,
        // and progress stays at 0.
        merger.process_one_frame();
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("do initialize before this"));
        EXPECT_EQ(0.0f, merger.getPercentage());
    }
    merger.setMaxSize(100000000);
    // The same object initialises after all the failures; two copies of a two-frame file take 4
    // calls.
    ASSERT_EQ(0, merger.init(a.c_str(), a.c_str(), out.c_str()));
    EXPECT_EQ(4, run_job(merger));
}

TEST_F(KavTools, SpaceCheckUsesMegabytesWithAMarginOf99) {
    RecordingSpec s;
    s.width = 512, s.height = 512, s.channels = 4, s.frames = 1;  // 1 MiB of raw frame
    write_recording(p("big.kav"), s);
    record("small.kav", 1);
    KavTranscoder transcoder;
    // With a limit of 100 the big input is refused with 10 and the small one is accepted; for the
    // splitter, lowering the limit to 99 refuses even the small input.
    transcoder.setMaxSize(100);
    EXPECT_EQ(10, transcoder.init(p("big.kav").c_str(), p("o.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                                  LENS_TYPE_KEEP));
    EXPECT_EQ(0, transcoder.init(p("small.kav").c_str(), p("o.kav").c_str(), COMPRESS_ALGORITHM_ZSTD, -1, nullptr,
                                 LENS_TYPE_KEEP));
    transcoder.end();
    KavSplitter splitter;
    splitter.setMaxSize(100);
    EXPECT_EQ(0, splitter.init(p("small.kav").c_str(), p("o.kav").c_str(), 0, 0));
    splitter.setMaxSize(99);
    EXPECT_EQ(10, splitter.init(p("small.kav").c_str(), p("o.kav").c_str(), 0, 0));
}

TEST_F(KavTools, OutputWriteFailureEndsTheJobWithTheCompleteFrames) {
    RecordingSpec s;
    s.width = 64, s.height = 64, s.frames = 8;
    // Random pixels defeat compression, so 8 frames of 12288 bytes each exceed the output size
    // limit set below.
    std::mt19937 rng(3);
    unsigned char hw[3] = {3, 0, 0};
    {
        KavWriter writer(0, PRODUCT_NAME_VISTREL_Q1, hw, 1);
        ASSERT_EQ(0, writer.init(p("a.kav").c_str(), 64, 64, 3, SIDE_LEFT, 30, LENS_TYPE_NORMAL, make_calibration(),
                                 COMPRESS_ALGORITHM_ZSTD, -1));
        Bytes img(64 * 64 * 3);
        for (int i = 0; i < 8; ++i) {
            for (auto& x : img) x = static_cast<unsigned char>(rng());
            ASSERT_EQ(0, writer.record(img.data(), i, float(i), 0));
        }
    }
    // The size limit is set in a child process so it does not affect the test runner's own files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns an over-limit write into a failed write instead of a killed
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{40000, 40000};
        // Each distinct exit code names the step that went wrong, and 0 means the job stopped
        // early and end returned 10.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        KavSplitter splitter;
        if (splitter.init(p("a.kav").c_str(), p("s.kav").c_str(), 0, 7) != 0) _exit(101);
        const int calls = run_job(splitter);
        if (calls < 1 || calls >= 8) _exit(102);
        _exit(splitter.end() == 10 ? 0 : 103);
    }
    int status = 0;
    // The parent waits for the child and requires a normal exit with status 0.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    const Recording out = read_back(p("s.kav"));
    EXPECT_GE(out.frames.size(), 1u);
    EXPECT_LT(out.frames.size(), 8u);
    // The stored frame count matches the frames that read back, so only complete frames were
    // counted.
    EXPECT_EQ(int32_t(out.frames.size()), out.header.frame_count);
}
