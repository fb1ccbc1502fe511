// GPU buffer registries: sizes in 64 bits, allocation of every slot with
// injected failures, managed and page-locked memory, freeing once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "device_buffer.h"
#include "kav/mat_pointer_vector_cuda.h"

namespace {

using kav::MatPointerVector_CUDA;
using kav::MatPointerVector_HOST;
using kav::emu::Fault;

// Every test in this file runs under the EmulatedGpu fixture; the class adds nothing of its own.
class Registries : public testing_gpu::EmulatedGpu {};

TEST_F(Registries, EmptyRegistryAllocatesNothingAndSucceeds) {
    MatPointerVector_CUDA device;
    MatPointerVector_HOST host;
    EXPECT_TRUE(device.allocate_all(false));
    EXPECT_TRUE(host.allocate_all());
    EXPECT_EQ(device.get_total_memory_size(), 0);
    // usedMemory(0) reports device 0, the only device these tests check.
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
}

TEST_F(Registries, SizesAreCountedWhetherAllocatedOrNot) {
    void* a = reinterpret_cast<void*>(0x1234);  // registration nulls without freeing
    void* b = nullptr;
    MatPointerVector_CUDA registry;
    // 640 * 400 * 4 * 4 = 4096000 bytes here plus 640 * 400 * 1 * 1 = 256000 for b gives the total
    // of 4352000.
    registry.add_pointer(&a, 640, 400, 4, 4);
    EXPECT_EQ(a, nullptr);
    registry.add_pointer(&b, 640, 400, 1, 1);
    EXPECT_EQ(registry.get_total_memory_size(), 4352000);
    ASSERT_TRUE(registry.allocate_all(false));
    // The total is the registered size and does not change once the memory is really allocated.
    EXPECT_EQ(registry.get_total_memory_size(), 4352000);
    EXPECT_EQ(kav::emu::usedMemory(0), 4352000u);
    // clear_vector only drops the entries; deallocate takes the slot address directly, so it can
    // still be called afterwards.
    registry.clear_vector();
    EXPECT_EQ(registry.get_total_memory_size(), 0);
    registry.deallocate(&a);
    registry.deallocate(&b);
}

TEST_F(Registries, ZeroSizedSlotStaysNullNextToAnAllocatedOne) {
    void* empty = nullptr;
    void* used = nullptr;
    MatPointerVector_CUDA registry;
    // A width of 0 gives a size of 0, so this slot stays null and only the 16 bytes of the other
    // slot are allocated.
    registry.add_pointer(&empty, 0, 10, 1, 1);
    registry.add_pointer(&used, 16, 1, 1, 1);
    ASSERT_TRUE(registry.allocate_all(false));
    EXPECT_EQ(empty, nullptr);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(kav::emu::usedMemory(0), 16u);
}

TEST_F(Registries, OneFailedAllocationOfThreeLeavesOnlyThatSlotNull) {
    void* slots[3] = {};
    MatPointerVector_CUDA registry;
    // Each slot is 32 * 32 * 1 * 4 = 4096 bytes.
    for (void*& s : slots) registry.add_pointer(&s, 32, 32, 1, 4);
    // The expectations below show that the injected fault lands on the middle slot, slots[1].
    kav::emu::injectFault(Fault::Allocation, 2);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(registry.allocate_all(false));
    // The failure is reported on stderr with the "GPUassert: " prefix.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("GPUassert: "));
    EXPECT_NE(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_NE(slots[2], nullptr);
    // A second attempt reallocates every slot (freeing first) and succeeds.
    EXPECT_TRUE(registry.allocate_all(false));
    // 3 * 4096 = 12288 bytes in use after the retry, so nothing from the first, partly failed
    // attempt is still held.
    EXPECT_EQ(kav::emu::usedMemory(0), 3u * 32 * 32 * 4);
}

TEST_F(Registries, DeallocateAllTwiceFreesEachBufferOnce) {
    void* a = nullptr;
    void* b = nullptr;
    MatPointerVector_CUDA registry;
    registry.add_pointer(&a, 8, 8, 3, 1);
    registry.add_pointer(&b, 8, 8, 1, 4);
    // Managed allocation (true) is freed by deallocate_all the same way as plain device memory.
    ASSERT_TRUE(registry.allocate_all(true));
    ::testing::internal::CaptureStderr();
    registry.deallocate_all();
    registry.deallocate_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no second cudaFree of a freed pointer
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(kav::emu::usedMemory(0), 0u);
}

TEST_F(Registries, ManagedSlotsAreReachableFromTheHost) {
    float* data = nullptr;
    MatPointerVector_CUDA registry;
    // 4 * 4 * 1 * sizeof(float) = 64 bytes, enough for the 16 floats written below.
    registry.add_pointer(reinterpret_cast<void**>(&data), 4, 4, 1, sizeof(float));
    ASSERT_TRUE(registry.allocate_all(true));
    for (int i = 0; i < 16; ++i) data[i] = float(i);
    EXPECT_EQ(data[15], 15.0f);
}

TEST_F(Registries, NegativeOrOverflowingRegistrationsAreFailuresNotNullSlots) {
    void* negative = nullptr;
    void* fine = nullptr;
    MatPointerVector_CUDA registry;
    registry.add_pointer(&fine, 4, 4, 1, 1);
    registry.add_pointer(&negative, -4, 4, 1, 1);
    // A negative size saturates the total to INT64_MAX instead of subtracting from it.
    EXPECT_EQ(registry.get_total_memory_size(), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(registry.allocate_all(false));
    // The valid slot is still allocated even though the call as a whole reports failure.
    EXPECT_NE(fine, nullptr);
    EXPECT_EQ(negative, nullptr);

    void* huge = nullptr;
    MatPointerVector_HOST host;
    // INT32_MAX to the fourth power overflows 64 bits; the total saturates to INT64_MAX as well.
    host.add_pointer(&huge, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    EXPECT_EQ(host.get_total_memory_size(), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(host.allocate_all());
    EXPECT_EQ(huge, nullptr);
}

TEST_F(Registries, SizesBeyond32BitsAreKeptAndTooLargeForTheDeviceFails) {
    void* big = nullptr;
    MatPointerVector_CUDA registry;
    registry.add_pointer(&big, 65536, 65536, 1, 4);  // 16 GiB: past 2^31, past the 4 GiB device
    EXPECT_EQ(registry.get_total_memory_size(), int64_t(1) << 34);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(registry.allocate_all(false));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("GPUassert: "));
    EXPECT_EQ(big, nullptr);
}

TEST_F(Registries, HostRegistryAllocatesPageLockedMemory) {
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    MatPointerVector_HOST registry;
    registry.add_pointer(reinterpret_cast<void**>(&a), 10, 10, 3, 1);
    registry.add_pointer(reinterpret_cast<void**>(&b), 10, 10, 1, 1);
    // 10 * 10 * 3 + 10 * 10 * 1 = 400 bytes.
    EXPECT_EQ(registry.get_total_memory_size(), 400);
    ASSERT_TRUE(registry.allocate_all());
    std::memset(a, 1, 300);
    std::memset(b, 2, 100);
    // The fault hits the second host allocation, so only b stays null while a gets a new buffer.
    kav::emu::injectFault(Fault::HostAllocation, 2);
    EXPECT_FALSE(registry.allocate_all());  // the old buffers are freed first
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    registry.deallocate_all();
    // deallocate_all also nulls the host slots it frees.
    EXPECT_EQ(a, nullptr);
}

}  // namespace
