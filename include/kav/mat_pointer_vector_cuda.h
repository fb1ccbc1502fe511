// GPU buffer registries: the device and page-locked host twins of
// MatPointerVector_CPU. An engine object registers the pointer members that
// hold its working images, then allocates and frees all of them at once.
//
// Sizes are computed and summed in 64 bits with MatPointerVector_CPU's size
// rule: a factor of 0 gives a slot that stays null; a negative factor or an
// overflowing product is a refused registration: allocating it fails and
// the total reports INT64_MAX, so that a memory check against it fails.
#pragma once

#include "kav/export.h"

#include <cstdint>
#include <vector>

namespace kav {

// Device or managed (unified) memory.
class KAV_EXPORT MatPointerVector_CUDA {
public:
    MatPointerVector_CUDA();
    // deallocate_all, then forgets the registrations.
    ~MatPointerVector_CUDA();
    MatPointerVector_CUDA(const MatPointerVector_CUDA&) = delete;
    MatPointerVector_CUDA& operator=(const MatPointerVector_CUDA&) = delete;

    // Records the slot with the byte size width x height x channels x
    // elementSize and sets the slot to null (without freeing it).
    void add_pointer(void** slot, int32_t width, int32_t height, int32_t channels, int32_t elementSize);

    // Frees the slot, then allocates bytes into it: managed memory when
    // unified, device memory otherwise. 0 bytes leaves the slot null and
    // succeeds; a negative size (a refused registration) fails.
    bool allocate(void** slot, int64_t bytes, bool unified);
    // Allocates every registered slot in order; every slot is attempted.
    // True only when every allocation succeeded; failed slots stay null.
    bool allocate_all(bool unified);
    // Frees a non-null slot (device or managed memory) and sets it to null.
    void deallocate(void** slot);
    void deallocate_all();

    // Sum of the registered sizes, allocated or not (INT64_MAX when a
    // registration was refused).
    int64_t get_total_memory_size() const;
    // Forgets all registrations; buffers are not freed and slots not touched.
    void clear_vector();

private:
    std::vector<void**>* pointers;
    std::vector<int64_t>* sizes;  // -1 marks a refused registration
};

// Page-locked host memory (not mapped into the device address space).
class KAV_EXPORT MatPointerVector_HOST {
public:
    MatPointerVector_HOST();
    ~MatPointerVector_HOST();
    MatPointerVector_HOST(const MatPointerVector_HOST&) = delete;
    MatPointerVector_HOST& operator=(const MatPointerVector_HOST&) = delete;

    void add_pointer(void** slot, int32_t width, int32_t height, int32_t channels, int32_t elementSize);
    bool allocate(void** slot, int64_t bytes);
    bool allocate_all();
    void deallocate(void** slot);
    void deallocate_all();
    int64_t get_total_memory_size() const;
    void clear_vector();

private:
    std::vector<void**>* pointers;
    std::vector<int64_t>* sizes;  // -1 marks a refused registration
};

}  // namespace kav
