/*
 * Keeps a list of pointer slots owned by callers, each paired with a byte size worked out when the
 * slot is registered, and mallocs or frees all of them together. add_pointer must come before any
 * allocation, because it sets the slot to null without freeing it. allocate_all gives every slot a
 * fresh block of its size, and deallocate_all frees them and sets them back to null. The
 * destructor frees every block, then forgets the slots.
 */
#include "kav/mat_pointer_vector.h"

#include <cstdlib>
#include <limits>

namespace kav {

MatPointerVector_CPU::MatPointerVector_CPU()
    : pointers(new std::vector<void**>()), sizes(new std::vector<int64_t>()) {}

MatPointerVector_CPU::~MatPointerVector_CPU() {
    deallocate_all();
    clear_vector();
    delete pointers;
    delete sizes;
}

// Returns -1 for any negative factor or on int64 overflow. For example, 1920 x 1080 x 3 x 4 gives
// 24,883,200 bytes.
int64_t MatPointerVector_CPU::buffer_size(int32_t width, int32_t height, int32_t channels, int32_t elementSize) {
    if (width < 0 || height < 0 || channels < 0 || elementSize < 0) return -1;
    int64_t size = 0;
    if (__builtin_mul_overflow(int64_t{width}, int64_t{height}, &size) ||
        __builtin_mul_overflow(size, int64_t{channels}, &size) ||
        __builtin_mul_overflow(size, int64_t{elementSize}, &size))
        return -1;
    return size;
}

void MatPointerVector_CPU::add_pointer(void** slot, int32_t width, int32_t height, int32_t channels,
                                       int32_t elementSize) {
    *slot = nullptr;  // registration comes before any allocation: nothing to free
    pointers->push_back(slot);
    // An invalid size is stored as -1. allocate then fails for that slot, and the total reports
    // the maximum.
    sizes->push_back(buffer_size(width, height, channels, elementSize));
}

bool MatPointerVector_CPU::allocate(void** slot, int64_t size) {
    // The old block is freed first, so a failed allocation leaves the slot null rather than
    // pointing at a stale block.
    deallocate(slot);
    if (size < 0) return false;
    // A zero-byte buffer leaves the slot null and counts as success.
    if (size == 0) return true;
    if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) return false;
    *slot = std::malloc(static_cast<size_t>(size));
    return *slot != nullptr;
}

void MatPointerVector_CPU::deallocate(void** slot) {
    if (*slot == nullptr) return;
    std::free(*slot);
    *slot = nullptr;
}

bool MatPointerVector_CPU::allocate_all() {
    bool ok = true;
    // allocate sits left of && so every slot is tried, even after one fails.
    for (size_t i = 0; i < pointers->size(); ++i) ok = allocate((*pointers)[i], (*sizes)[i]) && ok;
    return ok;
}

void MatPointerVector_CPU::deallocate_all() {
    for (void** slot : *pointers) deallocate(slot);
}

int64_t MatPointerVector_CPU::get_total_memory_size() const {
    int64_t total = 0;
    for (int64_t size : *sizes) {
        // One invalid size or an overflowing sum makes the total int64_t's maximum instead of a
        // wrong small number.
        if (size < 0 || __builtin_add_overflow(total, size, &total)) return std::numeric_limits<int64_t>::max();
    }
    return total;
}

void MatPointerVector_CPU::clear_vector() {
    // Only forgets the slots. The blocks stay allocated unless deallocate_all ran first, as the
    // destructor does.
    pointers->clear();
    sizes->clear();
}

}  // namespace kav
