// The DepthCoreCUDAUtils functions that allocate device scratch memory (the
// left-map check and the stixel cells): they free it again, and a failed
// allocation leaves their outputs untouched. Needs the emulation's fault
// injection and memory accounting.
#include <gtest/gtest.h>

#include <cuda_emulation/control.h>

#include <vector>

#include "kav/depth_core_cuda_utils.h"
#include "utils_test_support.h"

namespace kav {
namespace depth {
namespace {

using test::DeviceBuffer;
using test::random_map;

constexpr int W = 40, H = 30;

// Resets the emulation before and after each test, so injected faults and memory counts do not
// carry over.
class ScratchMemory : public testing::Test {
protected:
    void SetUp() override { kav::emu::reset(); }
    void TearDown() override { kav::emu::reset(); }
};

TEST_F(ScratchMemory, LeftCheckFreesItsCopy) {
    // Values from 1 to 20, with a tenth of the pixels holding holes of value 0.
    const std::vector<float> left = random_map(W, H, 1, 1.0f, 20.0f, 0.1f, 0.0f);
    const std::vector<float> right = random_map(W, H, 2, 1.0f, 20.0f, 0.1f, 0.0f);
    DeviceBuffer<float> dl(left), dr(right);
    // Device 0 usage before the call, which the check must return to.
    const size_t before = kav::emu::usedMemory(0);
    DepthCoreCUDAUtils::leftRightCheck_32fc1(dl.get(), dr.get(), W, H, true);
    // Waits for queued device work before the count is read.
    cudaDeviceSynchronize();
    EXPECT_EQ(kav::emu::usedMemory(0), before);
    EXPECT_NE(dl.download(), left) << "the check ran";
}

TEST_F(ScratchMemory, LeftCheckWithoutMemoryLeavesTheMapsUnchanged) {
    const std::vector<float> left = random_map(W, H, 3, 1.0f, 20.0f, 0.1f, 0.0f);
    // Byte maps built from the same values, truncated, for the 8-bit form; both byte buffers hold
    // the left map.
    const std::vector<unsigned char> leftBytes(left.begin(), left.end());
    const std::vector<float> right = random_map(W, H, 4, 1.0f, 20.0f, 0.1f, 0.0f);
    DeviceBuffer<float> dl(left), dr(right);
    DeviceBuffer<unsigned char> bl(leftBytes), br(leftBytes);
    // The allocation fault stays in force for both calls below and is cleared before the
    // downloads.
    kav::emu::injectFault(kav::emu::Fault::Allocation, 1, cudaSuccess, 2);
    DepthCoreCUDAUtils::leftRightCheck_32fc1(dl.get(), dr.get(), W, H, true);
    DepthCoreCUDAUtils::leftRightCheck_8uc1(bl.get(), br.get(), W, H, true);
    kav::emu::clearFaults();
    EXPECT_EQ(dl.download(), left);
    EXPECT_EQ(bl.download(), leftBytes);
}

TEST_F(ScratchMemory, StixelsFreeTheirArraysAlsoWhenTheSecondAllocationFails) {
    // Distances from 500 to 3000, with infinite holes.
    const std::vector<float> src = random_map(W, H, 5, 500.0f, 3000.0f, 0.1f, test::kInf);
    DeviceBuffer<float> dSrc(src), dst(W * H);
    const size_t before = kav::emu::usedMemory(0);
    DepthCoreCUDAUtils::computeStixels_32fc1(dSrc.get(), dst.get(), 500.0f, 3000.0f, W, H, 8, 8, 10, 1, 2, 0.3f);
    cudaDeviceSynchronize();
    EXPECT_EQ(kav::emu::usedMemory(0), before);

    // -1 marks every pixel the failing call must leave untouched.
    dst.fill(-1.0f);
    kav::emu::injectFault(kav::emu::Fault::Allocation, 2);  // the count array
    DepthCoreCUDAUtils::computeStixels_32fc1(dSrc.get(), dst.get(), 500.0f, 3000.0f, W, H, 8, 8, 10, 1, 2, 0.3f);
    kav::emu::clearFaults();
    // The first array, allocated before the failing one, is freed as well.
    EXPECT_EQ(kav::emu::usedMemory(0), before);
    EXPECT_EQ(dst.download(), std::vector<float>(W * H, -1.0f));
}

}  // namespace
}  // namespace depth
}  // namespace kav
