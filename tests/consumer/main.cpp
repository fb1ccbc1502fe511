// A small application of the installed SDK: records a synthetic stereo pair
// (a textured plane with a nearer block) into a .kav file, reads it back,
// computes depth with the CPU depth generator and writes the point cloud as
// a PLY file, then checks what came out. Usage: kav_consumer <work directory>.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <kav/depth_generator.h>
#include <kav/kav_reader.h>
#include <kav/kav_writer.h>
#include <kav/point_cloud_file.h>

namespace {

constexpr int kWidth = 160, kHeight = 96;           // one eye
constexpr int kFar = 8, kNear = 16;                 // disparities in pixels
constexpr int kX0 = 60, kX1 = 110, kY0 = 30, kY1 = 70;  // the nearer block, in the left image

int fail(const std::string& what) {
    std::fprintf(stderr, "kav_consumer: %s\n", what.c_str());
    return 1;
}

// Side-by-side grey frame: a random texture on the left, the same scene seen
// from the right (shifted by each pixel's disparity).
std::vector<unsigned char> stereoFrame() {
    std::vector<unsigned char> texture(static_cast<size_t>(kWidth + kNear) * kHeight);
    uint32_t state = 12345;
    for (unsigned char& t : texture) {
        state = state * 1664525u + 1013904223u;
        t = static_cast<unsigned char>(state >> 24);
    }
    std::vector<unsigned char> frame(static_cast<size_t>(2 * kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t row = static_cast<size_t>(y) * 2 * kWidth;
            frame[row + x] = texture[static_cast<size_t>(y) * (kWidth + kNear) + x + kNear];
            // Right pixel x shows the left pixel x + d.
            const bool near = x + kNear >= kX0 && x + kNear < kX1 && y >= kY0 && y < kY1;
            const int d = near ? kNear : kFar;
            const int lx = x + d;
            frame[row + kWidth + x] =
                lx < kWidth ? texture[static_cast<size_t>(y) * (kWidth + kNear) + lx + kNear] : 0;
        }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: kav_consumer <work directory>");
    const std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0755);
    const std::string kavPath = dir + "/scene.kav", plyPath = dir + "/scene.ply";

    // Record two frames.
    unsigned char hardware[3] = {3, 0, 0};
    kav::tovi::KavWriter writer(0, kav::tovi::PRODUCT_NAME_VISTREL_Q1, hardware, 1234);
    kav::tovi::StereoParameters parameters{};
    parameters.left_fx = parameters.right_fx = 700.0f;
    parameters.tx = -128.0f;
    parameters.unit = 1.0f;
    kav::tovi::package::CalibrationData calibration{};
    kav::tovi::stereoParametersToCalibrationData(&calibration, parameters, 1, 26, 1, 1, 0.0f);
    if (writer.init(kavPath.c_str(), kWidth, kHeight, 1, kav::tovi::SIDE_BOTH, 30.0f, kav::tovi::LENS_TYPE_NORMAL,
                    calibration, kav::COMPRESS_ALGORITHM_ZSTD, -1) != 0)
        return fail("cannot create " + kavPath);
    const std::vector<unsigned char> frame = stereoFrame();
    for (int i = 0; i < 2; ++i)
        if (writer.record(frame.data(), i, i / 30.0f, 0.01f) != 0) return fail("cannot record");
    if (writer.end() != 0) return fail("cannot finish " + kavPath);

    // Read the second frame back.
    kav::tovi::KavReader reader;
    if (reader.init(kavPath.c_str()) != 0) return fail("cannot open " + kavPath);
    if (reader.getKavNumberOfFrames() != 2) return fail("frame count");
    if (reader.getStereoParameters().left_fx != 700.0f) return fail("stored calibration");
    reader.read();
    const kav::Mat<unsigned char> stored = reader.read();
    if (stored.data == nullptr || stored.width != 2 * kWidth || stored.height != kHeight)
        return fail("frame geometry");
    std::vector<unsigned char> left(static_cast<size_t>(kWidth) * kHeight), right(left.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            left[static_cast<size_t>(y) * kWidth + x] = stored.data[static_cast<size_t>(y) * 2 * kWidth + x];
            right[static_cast<size_t>(y) * kWidth + x] = stored.data[static_cast<size_t>(y) * 2 * kWidth + kWidth + x];
        }

    // Depth: Z = f / (d / baseline) with f = 700 and a baseline of 128 mm.
    std::vector<float> Q(16, 0.0f);
    Q[0] = Q[5] = 1.0f;
    Q[3] = -kWidth / 2.0f;
    Q[7] = -kHeight / 2.0f;
    Q[11] = 700.0f;
    Q[14] = 1.0f / 128.0f;
    kav::tovi::DepthGenerator generator(kWidth, kHeight, 1, kav::depth::DEPTH_CORE_ALGORITHM_GS_SGM,
                                        kav::tovi::WORK_MODE_SLOW);
    generator.init();
    generator.setMatrixQ(Q.data(), 1.0f);
    generator.execute(left.data(), right.data(), left.data(), right.data(), kav::tovi::DEPTH_MODE_STANDARD, true, 0,
                      0, 0, 0);
    const kav::Mat<float> disparity = generator.retrieveDepth(kav::tovi::DEPTH_TYPE_DISPARITY);
    const kav::Mat<float> xyz = generator.retrieveDepth(kav::tovi::DEPTH_TYPE_DISTANCE_XYZ);
    if (disparity.data == nullptr || xyz.data == nullptr || xyz.channels != 3) return fail("no depth");

    // The plane and the block are where they were put.
    int good = 0, checked = 0;
    for (int y = 8; y < kHeight - 8; ++y)
        for (int x = kNear + 8; x < kWidth - 8; ++x) {
            const bool block = x >= kX0 + 4 && x < kX1 - 4 && y >= kY0 + 4 && y < kY1 - 4;
            const bool plane = (x < kX0 - 20 || x >= kX1 + 4) && (y < kY0 - 4 || y >= kY1 + 4 || x < kX0 - 20);
            if (!block && !plane) continue;
            ++checked;
            const float d = disparity.data[static_cast<size_t>(y) * kWidth + x];
            good += std::fabs(d - (block ? kNear : kFar)) <= 1.0f;
        }
    if (checked == 0 || good < checked * 9 / 10)
        return fail("disparity: " + std::to_string(good) + " of " + std::to_string(checked) + " pixels right");

    // The point cloud as PLY, read back.
    kav::data::ModelFile_PLY ply;
    if (ply.save_binary(plyPath.c_str(), xyz) != kav::RESULT_CODE_OK) return fail("cannot write " + plyPath);
    std::vector<kav::Size3_<float>> points;
    std::vector<kav::Size4_<unsigned char>> colours;
    std::vector<kav::Size3_<int>> faces;
    if (ply.read_data(plyPath.c_str(), &points, &colours, &faces) != kav::RESULT_CODE_OK)
        return fail("cannot read " + plyPath);
    int nearPoints = 0;
    for (const kav::Size3_<float>& p : points)
        nearPoints += std::isfinite(p.z) && std::fabs(p.z - 700.0f * 128.0f / kNear) < 700.0f;
    if (points.size() != static_cast<size_t>(kWidth) * kHeight || nearPoints < (kX1 - kX0 - 8) * (kY1 - kY0 - 8) / 2)
        return fail("point cloud: " + std::to_string(points.size()) + " points, " + std::to_string(nearPoints) +
                    " on the block");
    std::printf("kav_consumer: %d of %d disparities right, %zu points in %s, %d on the block\n", good, checked,
                points.size(), plyPath.c_str(), nearPoints);
    return 0;
}
