/*
 * Tests `MatPointerVector_CPU`, a registry of pointer slots owned by another object. `add_pointer`
 * records a slot's address and its width, height, channels and element size, and nulls the slot.
 * `allocate_all` fills every registered slot, `deallocate_all` frees and nulls them, and
 * `get_total_memory_size` sums the registered byte sizes. The tests cover totals, 64-bit sizes,
 * refused dimensions, repeated cycles, forgetting registrations and the destructor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "kav/mat_pointer_vector.h"

namespace kav {
namespace {

// An owner the way engine objects use the registry: slots as members.
struct Owner {
    unsigned char* colour = nullptr;
    float* depth = nullptr;
    unsigned char* unused = nullptr;
};

TEST(MatPointerVectorCPU, RegistrationNullsTheSlotWithoutFreeingIt) {
    MatPointerVector_CPU registry;
    unsigned char notHeap[4];
    unsigned char* slot = notHeap;  // freeing this would be caught by the sanitizer build
    // The slot points at stack memory. Registration must null it, not free it.
    registry.add_pointer(reinterpret_cast<void**>(&slot), 2, 2, 1, 1);
    EXPECT_EQ(slot, nullptr);
}

TEST(MatPointerVectorCPU, TotalsAreTheSumOfRegisteredSizes) {
    MatPointerVector_CPU registry;
    Owner o;
    EXPECT_EQ(registry.get_total_memory_size(), 0);
    registry.add_pointer(reinterpret_cast<void**>(&o.depth), 640, 400, 4, 4);
    // 640 * 400 * 4 * 4 = 4096000 bytes.
    EXPECT_EQ(registry.get_total_memory_size(), 4096000);
    registry.add_pointer(reinterpret_cast<void**>(&o.colour), 640, 400, 1, 1);
    // Adding 640 * 400 * 1 * 1 = 256000 gives 4352000.
    EXPECT_EQ(registry.get_total_memory_size(), 4352000);
}

TEST(MatPointerVectorCPU, SizesBeyond32BitsAreCountedExactly) {
    MatPointerVector_CPU registry;
    Owner o;
    // 65536 * 65536 * 4 * 4 = 2^36, which is past 32 bits.
    registry.add_pointer(reinterpret_cast<void**>(&o.depth), 65536, 65536, 4, 4);  // 2^36 bytes
    EXPECT_EQ(registry.get_total_memory_size(), int64_t{1} << 36);
    EXPECT_EQ(MatPointerVector_CPU::buffer_size(65536, 65536, 4, 4), int64_t{1} << 36);
}

TEST(MatPointerVectorCPU, AllocateFreeCycleReusesRegistrations) {
    MatPointerVector_CPU registry;
    Owner o;
    registry.add_pointer(reinterpret_cast<void**>(&o.colour), 64, 32, 4, 1);
    registry.add_pointer(reinterpret_cast<void**>(&o.depth), 64, 32, 1, 4);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(registry.allocate_all());
        ASSERT_TRUE(registry.allocate_all());  // a second allocation frees the first buffers
        ASSERT_NE(o.colour, nullptr);
        ASSERT_NE(o.depth, nullptr);
        // Each buffer is 64 * 32 * 4 = 8192 bytes, from 4 one-byte channels and from 1 four-byte
        // channel.
        std::memset(o.colour, 1, 64 * 32 * 4);  // the whole buffer is usable
        std::memset(o.depth, 0, 64 * 32 * 4);
        registry.deallocate_all();
        EXPECT_EQ(o.colour, nullptr);
        EXPECT_EQ(o.depth, nullptr);
    }
    registry.deallocate_all();  // freeing null slots does nothing
}

TEST(MatPointerVectorCPU, ZeroSizedSlotStaysNullAndCountsAsSuccess) {
    MatPointerVector_CPU registry;
    Owner o;
    // Width 0 gives a zero-byte slot. It stays null, yet `allocate_all` still reports success.
    registry.add_pointer(reinterpret_cast<void**>(&o.unused), 0, 400, 4, 1);
    registry.add_pointer(reinterpret_cast<void**>(&o.depth), 4, 4, 1, 4);
    EXPECT_TRUE(registry.allocate_all());
    EXPECT_EQ(o.unused, nullptr);
    EXPECT_NE(o.depth, nullptr);
}

TEST(MatPointerVectorCPU, RefusedRegistrationsFailAllocationAndTheMemoryCheck) {
    const struct {
        int32_t width, height, channels, elementSize;
    } refused[] = {
        {-640, 400, 4, 4},  // negative
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
         std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},  // overflows 64 bits
    };
    for (const auto& r : refused) {
        MatPointerVector_CPU registry;
        Owner o;
        registry.add_pointer(reinterpret_cast<void**>(&o.depth), 4, 4, 1, 4);
        registry.add_pointer(reinterpret_cast<void**>(&o.colour), r.width, r.height, r.channels, r.elementSize);
        // A refused registration turns the total into the `int64_t` maximum.
        EXPECT_EQ(registry.get_total_memory_size(), std::numeric_limits<int64_t>::max());
        // Allocation fails as a whole, but valid slots are still filled.
        EXPECT_FALSE(registry.allocate_all());
        EXPECT_EQ(o.colour, nullptr);
        EXPECT_NE(o.depth, nullptr);  // the valid slot is still allocated
    }
}

TEST(MatPointerVectorCPU, ClearVectorForgetsRegistrationsButKeepsBuffers) {
    MatPointerVector_CPU registry;
    Owner o;
    registry.add_pointer(reinterpret_cast<void**>(&o.depth), 8, 8, 1, 4);
    ASSERT_TRUE(registry.allocate_all());
    float* kept = o.depth;
    // `clear_vector` drops the registrations, so the total returns to 0.
    registry.clear_vector();
    EXPECT_EQ(registry.get_total_memory_size(), 0);
    // With nothing registered, `deallocate_all` leaves the buffer alone.
    registry.deallocate_all();
    EXPECT_EQ(o.depth, kept);  // no longer registered: untouched
    // `deallocate` frees and nulls one slot given directly, registered or not.
    registry.deallocate(reinterpret_cast<void**>(&o.depth));
    EXPECT_EQ(o.depth, nullptr);
}

TEST(MatPointerVectorCPU, DestructorFreesEverySlot) {
    Owner o;
    {
        // When the registry leaves scope, its destructor frees and nulls the registered slot.
        MatPointerVector_CPU registry;
        registry.add_pointer(reinterpret_cast<void**>(&o.colour), 16, 16, 3, 1);
        ASSERT_TRUE(registry.allocate_all());
        ASSERT_NE(o.colour, nullptr);
    }
    EXPECT_EQ(o.colour, nullptr);  // and the leak checker of the sanitizer build sees no leak
}

}  // namespace
}  // namespace kav
