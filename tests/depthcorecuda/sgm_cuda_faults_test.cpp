// SGM_CUDA when the GPU refuses its streams or the clearing of its buffers:
// the CUDA error is reported, the program goes on, the matcher writes
// nothing, and the depth generator built on it gives all-invalid frames.
// Needs the emulation's injected failures.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>

#include <limits>
#include <string>
#include <vector>

#include "../depthcore/depth_generator_test_support.h"
#include "device_buffer.h"
#include "kav/depth_generator_cuda.h"
#include "kav/sgm_cuda.h"
#include "test_images.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;

constexpr int W = 64, H = 16;
constexpr float kMarker = -7.0f;

class SgmCudaFaults : public testing::Test {
protected:
    void SetUp() override { kav::emu::reset(); }
    void TearDown() override { kav::emu::reset(); }

    // One execute on the textured pair with both disparities prefilled with
    // kMarker; returns the left disparity.
    std::vector<float> match(SGM_CUDA& matcher) {
        DeviceBuffer<uint8_t> l(pair.left), r(pair.right);
        DeviceBuffer<float> dispL(W * H), dispR(W * H);
        dispL.fill(kMarker);
        dispR.fill(kMarker);
        matcher.execute(l.get(), r.get(), dispL.get(), dispR.get(), W, H);
        return dispL.download();
    }

    const test::StereoPair<uint8_t> pair =
        test::textured_pair<uint8_t>(W, H, 4, 9, test::Rect{20, 4, 40, 12}, 45, 255);
};

// One line per failed call: "cuda error <path>sgm_cuda.cu : <line> <text>".
void expect_cuda_error_lines(const std::string& err, size_t lines) {
    size_t count = 0, start = 0;
    for (size_t end = err.find('\n'); end != std::string::npos; start = end + 1, end = err.find('\n', start)) {
        const std::string line = err.substr(start, end - start);
        ++count;
        const size_t at = line.find("sgm_cuda.cu : ");
        EXPECT_EQ(line.rfind("cuda error ", 0), 0u) << line;
        ASSERT_NE(at, std::string::npos) << line;
        const size_t number = at + 14, space = line.find(' ', number);
        ASSERT_NE(space, std::string::npos) << line;
        EXPECT_GT(space, number) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789", number), space) << line;
        EXPECT_LT(space + 1, line.size()) << "the CUDA error text: " << line;
    }
    EXPECT_EQ(start, err.size()) << "every line ends with a newline";
    EXPECT_EQ(count, lines) << err;
}

bool untouched(const std::vector<float>& d) {
    for (float v : d)
        if (v != kMarker) return false;
    return true;
}

TEST_F(SgmCudaFaults, StreamThatCannotBeCreatedLeavesAMatcherThatWritesNothing) {
    for (unsigned nth : {1u, 5u, 8u}) {  // the first, a middle and the last of the eight streams
        SCOPED_TRACE(nth);
        kav::emu::reset();
        kav::emu::injectFault(kav::emu::Fault::StreamCreate, nth);
        testing::internal::CaptureStderr();
        {
            SGM_CUDA matcher(W, H, 64, 8);
            matcher.init();
            EXPECT_TRUE(untouched(match(matcher)));
            matcher.init();  // a missing stream stays missing
            EXPECT_TRUE(untouched(match(matcher)));
        }
        expect_cuda_error_lines(testing::internal::GetCapturedStderr(), 1);
    }
}

TEST_F(SgmCudaFaults, BuffersThatCannotBeClearedRefuseFramesUntilTheNextInit) {
    SGM_CUDA healthy(W, H, 64, 8);
    healthy.init();
    const std::vector<float> expected = match(healthy);
    ASSERT_FALSE(untouched(expected));

    SGM_CUDA matcher(W, H, 64, 8);
    kav::emu::injectFault(kav::emu::Fault::Memset);
    testing::internal::CaptureStderr();
    matcher.init();
    EXPECT_TRUE(untouched(match(matcher)));
    expect_cuda_error_lines(testing::internal::GetCapturedStderr(), 1);

    matcher.init();
    EXPECT_EQ(match(matcher), expected);

    // The clearing behind a frame fails: that frame is complete, the next is refused.
    kav::emu::injectFault(kav::emu::Fault::Memset);
    testing::internal::CaptureStderr();
    EXPECT_EQ(match(matcher), expected);
    EXPECT_TRUE(untouched(match(matcher)));
    expect_cuda_error_lines(testing::internal::GetCapturedStderr(), 1);
    matcher.init();
    EXPECT_EQ(match(matcher), expected);
}

TEST_F(SgmCudaFaults, StreamThatCannotBeDestroyedIsReported) {
    testing::internal::CaptureStderr();
    {
        SGM_CUDA matcher(W, H, 64, 8);
        matcher.init();
        kav::emu::injectFault(kav::emu::Fault::StreamDestroy, 1, cudaSuccess, 2);
    }
    expect_cuda_error_lines(testing::internal::GetCapturedStderr(), 2);
}

// The depth generator's refused-frame path: no disparity, no distance.
TEST_F(SgmCudaFaults, DepthGeneratorOnAMatcherWithoutStreamsGivesAllInvalidDepth) {
    const int w = 128, h = 64;
    const auto scene = test::textured_pair<uint8_t>(w, h, 8, 16, test::Rect{40, 16, 90, 48}, 5, 255);
    DeviceBuffer<uint8_t> left(scene.left), right(scene.right);
    DeviceBuffer<float> Q(depthtest::sceneQ(w, h));

    kav::emu::injectFault(kav::emu::Fault::StreamCreate);
    testing::internal::CaptureStderr();
    tovi::DepthGeneratorCUDA gen(w, h, 1, DEPTH_CORE_CUDA_ALGORITHM_SGM, tovi::WORK_MODE_SLOW, 3);
    gen.init();
    gen.setMatrixQ(Q.get(), 1.0f);
    gen.execute(left.get(), right.get(), nullptr, nullptr, tovi::DEPTH_MODE_STANDARD, true, 0, 0, 0, 0);
    expect_cuda_error_lines(testing::internal::GetCapturedStderr(), 1);

    const Mat<float> d = gen.retrieveDepth(tovi::DEPTH_TYPE_DISPARITY, MAT_TYPE_CPU);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(d.data[i], 0.0f) << i;
    const Mat<float> z = gen.retrieveDepth(tovi::DEPTH_TYPE_DISTANCE_Z, MAT_TYPE_CPU);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(z.data[i], std::numeric_limits<float>::infinity()) << i;
}

}  // namespace
}  // namespace depth
}  // namespace kav
