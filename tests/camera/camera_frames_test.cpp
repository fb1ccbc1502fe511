// Both camera objects: what grab produces and what the retrievals hand out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera_test_support.h"
#include "kav/pre_calibration.h"

namespace cameratest {
namespace {

template <typename P>
class CameraFrames : public testing::Test {
protected:
    // An ASSERT failing in SetUp stops the test before its body runs, so every test starts with
    // the fixture recording open in fast mode.
    void SetUp() override { ASSERT_EQ(RESULT_CODE_OK, p.open(fixtureRecording().c_str(), WORK_MODE_FAST)); }
    void grabFirstFrame(GrabParameters g = viewerGrab()) {
        // Each grab goes back to position 0, so tests that grab twice, such as the flip test,
        // compare the same recorded frame.
        p.cam.setTargetKavPosition(0);
        ASSERT_EQ(RESULT_CODE_OK, p.cam.grab(g));
    }
    P p;
    // The eye size and colour channel count the fixture recording is expected to give; every size
    // check below compares against these.
    const int w = 320, h = 192, channels = 3;
};

using Pipelines = testing::Types<Cpu, Gpu>;
// Every TYPED_TEST below runs twice, once with Cpu and once with Gpu as P, against the same
// expectations.
TYPED_TEST_SUITE(CameraFrames, Pipelines);

// One expected output per requested type: the type number, a width code read by expectShape, and
// the channel count.
struct Shape {
    int type;
    int width, height, channels;  // 0 width: empty Mat expected; -1 width: any (unorganised)
};

// w and h stand for the eye size; 2 for twice the width.
template <typename T>
void expectShape(const Mat<T>& m, const Shape& s, int w, int h, MAT_TYPE kind) {
    // The type number is attached to every failure inside, because the callers loop over many
    // types with one call site.
    SCOPED_TRACE(testing::Message() << "type " << s.type);
    if (s.width == 0) {
        EXPECT_TRUE(isEmpty(m));
        return;
    }
    // This ASSERT returns only from expectShape; the caller's loop goes on with the next type.
    ASSERT_NE(nullptr, m.data);
    EXPECT_EQ(kind, m.type);
    EXPECT_EQ(s.channels, m.channels);
    if (s.width > 0) {
        // Width code 2 means twice the eye width, as for side 2 among the sides; for w = 320 that
        // is 640.
        EXPECT_EQ(s.width == 2 ? 2 * w : w, m.width);
        EXPECT_EQ(h, m.height);
    } else {
        // An unorganised cloud is one row of points, so it can never be wider than the w * h =
        // 61440 pixels of an eye.
        EXPECT_EQ(1, m.height);
        EXPECT_LE(m.width, w * h);
    }
}

TYPED_TEST(CameraFrames, RetrievalsHaveTheirSizesChannelsAndMemoryKind) {
    this->grabFirstFrame();
    const int c = this->channels;
    // Types 3 and -1 fall outside the sides and must come back empty; views 5 and 6 are
    // single-channel, the others four-channel.
    const Shape sides[] = {{0, 1, 0, c}, {1, 1, 0, c}, {2, 2, 0, c}, {3, 0, 0, 0}, {-1, 0, 0, 0}};
    const Shape views[] = {{0, 1, 0, 4}, {1, 1, 0, 4}, {2, 2, 0, 4}, {3, 1, 0, 4}, {4, 1, 0, 4},
                           {5, 1, 0, 1}, {6, 1, 0, 1}, {7, 0, 0, 0}, {-1, 0, 0, 0}};
    std::vector<Shape> depths = {{0, 1, 0, 1},  {1, 1, 0, 4},  {2, 1, 0, 1},  {8, 1, 0, 1}, {9, 1, 0, 4},
                                 {10, 1, 0, 3}, {21, 0, 0, 0}, {-1, 0, 0, 0}, {-5, 0, 0, 0}};
    // Depth types 3 to 7 must be refused, 11 to 15 are organised four-channel clouds and 16 to 20
    // their unorganised forms.
    for (int t = 3; t <= 7; ++t) depths.push_back({t, 0, 0, 0});
    for (int t = 11; t <= 15; ++t) depths.push_back({t, 1, 0, 4});
    for (int t = 16; t <= 20; ++t) depths.push_back({t, -1, 0, 4});
    // Normalization accepts fewer types than depth: 10 and 12 have depth outputs but must come
    // back empty here.
    const Shape normalized[] = {{0, 1, 0, 1},  {1, 1, 0, 4},  {2, 1, 0, 1},  {8, 1, 0, 1}, {9, 1, 0, 4},
                                {10, 0, 0, 0}, {12, 0, 0, 0}, {3, 0, 0, 0},  {-1, 0, 0, 0}};
    StderrCapture quiet;  // the engines name the types they refuse
    for (const Shape& s : sides)
        expectShape(this->p.image(static_cast<SIDE>(s.type)), s, this->w, this->h, MAT_TYPE_CPU);
    for (const Shape& s : views)
        expectShape(this->p.view(static_cast<VIEW_TYPE>(s.type)), s, this->w, this->h, MAT_TYPE_CPU);
    for (const Shape& s : depths)
        expectShape(this->p.depth(static_cast<DEPTH_TYPE>(s.type)), s, this->w, this->h, MAT_TYPE_CPU);
    for (const Shape& s : normalized)
        expectShape(this->p.normalized(static_cast<DEPTH_TYPE>(s.type), 0, 255), s, this->w, this->h, MAT_TYPE_CPU);
}

// An unorganised cloud holds exactly the organised cloud's finite points,
// in row order.
TYPED_TEST(CameraFrames, UnorganisedCloudsAreTheFiniteOrganisedPoints) {
    this->grabFirstFrame();
    for (int t = 11; t <= 15; ++t) {
        SCOPED_TRACE(t);
        const std::vector<float> organised = copyOf(this->p.depth(static_cast<DEPTH_TYPE>(t)));
        // Each organised type t has its unorganised form at t + 5, so 11 pairs with 16 and 15 with
        // 20.
        const Mat<float> unorganised = this->p.depth(static_cast<DEPTH_TYPE>(t + 5));
        std::vector<float> expected;
        // Points are four floats; a point counts as finite when its Z, at offset 2, is finite, and
        // then all four floats are kept.
        for (size_t i = 0; i + 3 < organised.size(); i += 4)
            if (std::isfinite(organised[i + 2])) expected.insert(expected.end(), &organised[i], &organised[i + 4]);
        // Floats compare to floats, so this requires more than one eighth of the points to be
        // finite: for 320 by 192 that is more than 7680 of 61440 points.
        ASSERT_GT(expected.size(), organised.size() / 8);
        ASSERT_EQ(expected.size(), static_cast<size_t>(unorganised.width) * 4);
        // The bytes are compared, so both the order and the exact values of the kept points must
        // match.
        EXPECT_EQ(0, std::memcmp(expected.data(), unorganised.data, expected.size() * sizeof(float)));
    }
}

// Z of XYZ equals the distance output; X and Y follow from Q and the pixel's
// position in the whole image, also for a region of interest.
TYPED_TEST(CameraFrames, XyzFollowsQAndThePixelPosition) {
    float Q[16];
    // Zero from the calibration call means Q was filled; X and Y are checked against this Q, not
    // against the camera's.
    ASSERT_EQ(0, PreCalibration::getReprojectImageTo3DCoefficients(Q, this->p.cam.getStereoParameters(true)));
    struct Region {
        int x, y, width, height;
    };
    for (const Region r : {Region{0, 0, 0, 0}, Region{32, 16, 128, 96}}) {
        SCOPED_TRACE(testing::Message() << "region " << r.x << "," << r.y << " " << r.width << "x" << r.height);
        this->grabFirstFrame(viewerGrab(r.x, r.y, r.width, r.height));
        const std::vector<float> z = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
        const Mat<float> xyz = this->p.depth(DEPTH_TYPE_DISTANCE_XYZ);
        const int rw = r.width ? r.width : this->w, rh = r.height ? r.height : this->h;
        ASSERT_EQ(rw, xyz.width);
        ASSERT_EQ(rh, xyz.height);
        ASSERT_EQ(z.size(), static_cast<size_t>(rw) * rh);
        size_t finite = 0;
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x) {
                const size_t i = static_cast<size_t>(y) * rw + x;
                const float* p = xyz.data + 3 * i;
                // A pixel with no valid XYZ must read as positive infinity in the distance output.
                if (!std::isfinite(p[2])) {
                    EXPECT_EQ(std::numeric_limits<float>::infinity(), z[i]);
                    continue;
                }
                ++finite;
                ASSERT_EQ(p[2], z[i]);
                // The region's offset is added back, so X uses the pixel's column in the whole
                // image; for region x 32, column 0 becomes 32.
                const float X = (static_cast<float>(x + r.x) + Q[3]) * p[2] / Q[11];
                const float Y = (static_cast<float>(y + r.y) + Q[7]) * p[2] / Q[11];
                // The allowed error grows with distance: at Z = 2000 it is 2.
                ASSERT_NEAR(X, p[0], 1e-3f * std::fabs(p[2])) << x << "," << y;
                ASSERT_NEAR(Y, p[1], 1e-3f * std::fabs(p[2])) << x << "," << y;
            }
        // More than half of the region's pixels must have a finite point, so an output that is
        // nearly all invalid fails.
        EXPECT_GT(finite, z.size() / 2);
    }
}

// With flip the views are the unflipped ones turned by 180 degrees with the
// eyes swapped, byte for byte.
TYPED_TEST(CameraFrames, FlipTurnsAndSwapsTheViews) {
    this->grabFirstFrame();
    const std::vector<unsigned char> left = copyOf(this->p.view(VIEW_TYPE_LEFT));
    const std::vector<unsigned char> right = copyOf(this->p.view(VIEW_TYPE_RIGHT));
    const std::vector<unsigned char> leftGrey = copyOf(this->p.view(VIEW_TYPE_LEFT_GRAY));
    const std::vector<unsigned char> rightGrey = copyOf(this->p.view(VIEW_TYPE_RIGHT_GRAY));
    // Flip is set between the two grabs; both grabs go back to position 0, so only the flip
    // differs.
    this->p.cam.setFlip(true);
    this->grabFirstFrame();
    const std::vector<unsigned char> flippedLeft = copyOf(this->p.view(VIEW_TYPE_LEFT));
    const std::vector<unsigned char> flippedRight = copyOf(this->p.view(VIEW_TYPE_RIGHT));
    const std::vector<unsigned char> flippedLeftGrey = copyOf(this->p.view(VIEW_TYPE_LEFT_GRAY));
    const std::vector<unsigned char> flippedRightGrey = copyOf(this->p.view(VIEW_TYPE_RIGHT_GRAY));
    const int n = this->w * this->h;
    auto turned = [n](const std::vector<unsigned char>& a, int c) {
        std::vector<unsigned char> out(a.size());
        // Pixel i goes to n - 1 - i, which reverses both rows and columns; for 61440 pixels, pixel
        // 0 lands at 61439.
        for (int i = 0; i < n; ++i) std::memcpy(&out[static_cast<size_t>(n - 1 - i) * c], &a[static_cast<size_t>(i) * c], c);
        return out;
    };
    // The flipped left view must equal the unflipped right view turned, and the reverse for the
    // right view.
    EXPECT_EQ(turned(right, 4), flippedLeft);
    EXPECT_EQ(turned(left, 4), flippedRight);
    EXPECT_EQ(turned(rightGrey, 1), flippedLeftGrey);
    EXPECT_EQ(turned(leftGrey, 1), flippedRightGrey);
}

// Without rectify no depth is computed: the depth outputs keep the last
// frame's values.
TYPED_TEST(CameraFrames, NoRectifyMeansNoDepth) {
    this->grabFirstFrame();
    const std::vector<float> before = copyOf(this->p.depth(DEPTH_TYPE_DISPARITY));
    GrabParameters g = viewerGrab();
    g.rectify = false;
    // Flipping makes the views differ from the first grab, so unchanged disparity shows it was not
    // recomputed.
    this->p.cam.setFlip(true);  // the views change, depth must not
    this->grabFirstFrame(g);
    EXPECT_EQ(before, copyOf(this->p.depth(DEPTH_TYPE_DISPARITY)));
}

// End of the recording: 8, and the last results stay retrievable.
TYPED_TEST(CameraFrames, EndOfRecordingKeepsTheLastResults) {
    const int frames = this->p.cam.getKavNumberOfFrames();
    // The fixture recording holds 8 frames, so the last position is 7.
    ASSERT_EQ(8, frames);
    this->p.cam.setTargetKavPosition(frames - 1);
    ASSERT_EQ(RESULT_CODE_OK, this->p.cam.grab(viewerGrab()));
    EXPECT_EQ(frames - 1, this->p.cam.getCurrentKavPosition());
    const std::vector<unsigned char> view = copyOf(this->p.view(VIEW_TYPE_LEFT));
    const std::vector<float> z = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    // Grabbing past the last frame returns the end code instead of OK and must leave the last
    // frame's outputs in place.
    EXPECT_EQ(RESULT_CODE_END_OF_KAV_FILE, this->p.cam.grab(viewerGrab()));
    EXPECT_EQ(view, copyOf(this->p.view(VIEW_TYPE_LEFT)));
    const std::vector<float> after = copyOf(this->p.depth(DEPTH_TYPE_DISTANCE_Z));
    // Compared bitwise, so infinite distances match whenever their bits are identical.
    EXPECT_EQ(0, std::memcmp(after.data(), z.data(), z.size() * sizeof(float)));
}

}  // namespace
}  // namespace cameratest

namespace cameratest {
namespace {

// Recording a live camera with each pipeline and replaying it with the same
// pipeline gives that pipeline's live views and depth, frame by frame; the
// replay's positions follow the camera library.
template <typename P>
class CameraRecording : public testing::Test {
protected:
    // Every test in this suite runs against the synthetic camera configured here.
    void SetUp() override { RawCameraTesting::setSynthetic("clock=virtual;motion=roll;roll=10"); }
    void TearDown() override { RawCameraTesting::setSynthetic(""); }
};

using RecordingPipelines = testing::Types<Cpu, Gpu>;
TYPED_TEST_SUITE(CameraRecording, RecordingPipelines);

TYPED_TEST(CameraRecording, ReplayGivesTheLiveFrames) {
    const kav_test::ScopedTempDir dir("kav_camera_recording");
    // The pipeline's name goes into the file name, so the Cpu and Gpu runs write different
    // recordings.
    const std::string path = dir.file(std::string(TypeParam::name) + ".kav");
    constexpr int frames = 4;
    std::vector<std::vector<unsigned char>> views;
    std::vector<std::vector<float>> distances;
    {
        TypeParam live;
        ASSERT_EQ(RESULT_CODE_OK, live.open(SD400_60FPS, WORK_MODE_FAST));
        ASSERT_EQ(0, live.cam.initRecording(path.c_str(), false, COMPRESS_ALGORITHM_ZSTD, -1));
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(RESULT_CODE_OK, live.cam.grab(viewerGrab()));
            ASSERT_EQ(0, live.cam.record());
            views.push_back(copyOf(live.view(VIEW_TYPE_LEFT)));
            distances.push_back(copyOf(live.depth(DEPTH_TYPE_DISTANCE_Z)));
        }
        EXPECT_EQ(0, live.cam.endRecording());
    }
    TypeParam replay;
    ASSERT_EQ(RESULT_CODE_OK, replay.open(path.c_str(), WORK_MODE_FAST));
    ASSERT_EQ(frames, replay.cam.getKavNumberOfFrames());
    // A replayed frame must report its position and give the live left view and distances byte for
    // byte.
    auto expectFrame = [&](int f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f, replay.cam.getCurrentKavPosition());
        EXPECT_EQ(views[f], copyOf(replay.view(VIEW_TYPE_LEFT)));
        const std::vector<float> z = copyOf(replay.depth(DEPTH_TYPE_DISTANCE_Z));
        ASSERT_EQ(distances[f].size(), z.size());
        EXPECT_EQ(0, std::memcmp(z.data(), distances[f].data(), z.size() * sizeof(float)));
    };
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(RESULT_CODE_OK, replay.cam.grab(viewerGrab()));
        expectFrame(f);
    }
    // After the end code the position stays at the last frame and its results are still the
    // recorded ones.
    EXPECT_EQ(RESULT_CODE_END_OF_KAV_FILE, replay.cam.grab(viewerGrab()));
    expectFrame(frames - 1);
    // Seeking back to position 1 is reported at once by the target getter; the next grab then
    // replays frame 1.
    replay.cam.setTargetKavPosition(1);
    EXPECT_EQ(1, replay.cam.getTargetKavPosition());
    ASSERT_EQ(RESULT_CODE_OK, replay.cam.grab(viewerGrab()));
    expectFrame(1);
}

// Fixture recordings of grey and BGRA frames pass through both pipelines
// with the same views and depth on most pixels.
TEST(FixtureRecordings, GreyAndBgraFramesPassThroughBothPipelines) {
    for (int channels : {1, 4}) {
        SCOPED_TRACE(channels);
        const kav_test::ScopedTempDir dir("kav_camera_channels");
        const std::string path =
            writeFixtureRecording(dir.file("c" + std::to_string(channels) + ".kav"), 160, 96, channels, 3);
        Cpu cpu;
        Gpu gpu;
        ASSERT_EQ(RESULT_CODE_OK, cpu.open(path.c_str(), WORK_MODE_FAST));
        ASSERT_EQ(RESULT_CODE_OK, gpu.open(path.c_str(), WORK_MODE_FAST));
        EXPECT_EQ(channels, cpu.cam.getImageChannel());
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(RESULT_CODE_OK, cpu.cam.grab(viewerGrab()));
            ASSERT_EQ(RESULT_CODE_OK, gpu.cam.grab(viewerGrab()));
            // Views 0 to 6 must be byte-identical between the two pipelines; depth is checked only
            // on the CPU side, and against a value.
            for (int v = 0; v <= 6; ++v)
                EXPECT_EQ(copyOf(cpu.view(static_cast<VIEW_TYPE>(v))), copyOf(gpu.view(static_cast<VIEW_TYPE>(v))));
            const Mat<float> disparity = cpu.depth(DEPTH_TYPE_DISPARITY);
            size_t near8 = 0;
            // Pixels whose disparity lies within 1.25 of 8 are counted; at 160 by 96 pixels more
            // than 7680 must qualify.
            for (int i = 0; i < disparity.width * disparity.height; ++i) near8 += std::fabs(disparity.data[i] - 8.0f) <= 1.25f;
            EXPECT_GT(near8, static_cast<size_t>(disparity.width) * disparity.height / 2);
        }
    }
}

}  // namespace
}  // namespace cameratest
