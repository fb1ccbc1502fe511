// Host buffer registry: an engine object registers the pointer members that
// hold its working images, then allocates and frees all of them at once.
#pragma once

#include "kav/export.h"

#include <cstdint>
#include <vector>

namespace kav {

class KAV_EXPORT MatPointerVector_CPU {
public:
    MatPointerVector_CPU();
    ~MatPointerVector_CPU();
    MatPointerVector_CPU(const MatPointerVector_CPU&) = delete;
    MatPointerVector_CPU& operator=(const MatPointerVector_CPU&) = delete;

    // Records the slot with the byte size width x height x channels x
    // elementSize and sets the slot to null (without freeing it).
    void add_pointer(void** slot, int32_t width, int32_t height, int32_t channels, int32_t elementSize);

    // Allocates every registered slot, in registration order. Returns false
    // when an allocation failed or a registered size was refused; such slots
    // stay null. Sizes of 0 leave their slot null and count as success.
    bool allocate_all();
    // Frees every registered slot and sets it to null.
    void deallocate_all();

    // Frees the slot, then allocates size bytes into it when size > 0.
    bool allocate(void** slot, int64_t size);
    // Frees a non-null slot and sets it to null.
    void deallocate(void** slot);

    // Sum of the registered byte sizes; INT64_MAX when a registration was
    // refused, so that a memory check against it fails.
    int64_t get_total_memory_size() const;

    // Forgets all registrations; buffers are not freed and slots not touched.
    void clear_vector();

    // Byte size of a width x height x channels x elementSize buffer, computed
    // in 64 bits; -1 when a factor is negative or the product overflows.
    static int64_t buffer_size(int32_t width, int32_t height, int32_t channels, int32_t elementSize);

private:
    std::vector<void**>* pointers;
    std::vector<int64_t>* sizes;  // -1 marks a refused registration
};

}  // namespace kav
