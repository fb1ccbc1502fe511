// Device and page-locked host buffer registries.
#include "kav/mat_pointer_vector_cuda.h"

#include <limits>

#include "kav/cuda_functions.h"
#include "kav/mat_pointer_vector.h"

namespace kav {
namespace {

// Registration, totals and the allocate-all loop, shared by both registries.
void registerSlot(std::vector<void**>& pointers, std::vector<int64_t>& sizes, void** slot, int32_t width,
                  int32_t height, int32_t channels, int32_t elementSize) {
    *slot = nullptr;  // registration comes before any allocation: nothing to free
    // The two vectors stay parallel: sizes[i] is the byte count that allocate_all later passes for
    // pointers[i], so both pushes must happen together.
    pointers.push_back(slot);
    sizes.push_back(MatPointerVector_CPU::buffer_size(width, height, channels, elementSize));
}

// Adds up the registered sizes, not what is currently allocated. A negative size, or a sum past
// the int64 range, gives the int64 maximum instead of wrapping; for example, sizes {INT64_MAX, 1}
// report INT64_MAX.
int64_t totalSize(const std::vector<int64_t>& sizes) {
    int64_t total = 0;
    for (int64_t size : sizes)
        if (size < 0 || __builtin_add_overflow(total, size, &total)) return std::numeric_limits<int64_t>::max();
    return total;
}

template <class Allocate>
bool allocateEach(const std::vector<void**>& pointers, const std::vector<int64_t>& sizes, Allocate allocate) {
    // Every slot is tried even after one fails, because ok sits on the right of &&. A false result
    // can therefore leave other slots allocated, and they must be freed by the caller.
    bool ok = true;
    for (size_t i = 0; i < pointers.size(); ++i) ok = allocate(pointers[i], sizes[i]) && ok;
    return ok;
}

// 0 bytes: nothing to allocate; negative (refused) or beyond size_t: failure.
enum class SizeCheck { Empty, Refused, Allocate };
SizeCheck checkSize(int64_t bytes) {
    if (bytes == 0) return SizeCheck::Empty;
    // Where size_t is 32 bits, a 5 GiB request is refused here instead of being cut short by the
    // cast in allocate.
    if (bytes < 0 || static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max()) return SizeCheck::Refused;
    return SizeCheck::Allocate;
}

}  // namespace

// --- MatPointerVector_CUDA ---------------------------------------------------

MatPointerVector_CUDA::MatPointerVector_CUDA()
    : pointers(new std::vector<void**>()), sizes(new std::vector<int64_t>()) {}

// Frees before clearing: in the other order deallocate_all would find no registered slots and the
// buffers would leak.
MatPointerVector_CUDA::~MatPointerVector_CUDA() {
    deallocate_all();
    clear_vector();
    delete pointers;
    delete sizes;
}

void MatPointerVector_CUDA::add_pointer(void** slot, int32_t width, int32_t height, int32_t channels,
                                        int32_t elementSize) {
    registerSlot(*pointers, *sizes, slot, width, height, channels, elementSize);
}

// Whatever the slot already holds is freed first, so allocating again replaces the buffer instead
// of leaking it. A size of 0 leaves the slot null and still counts as success. Unified requests go
// through createUnifiedBuffer, the rest through createDeviceBuffer.
bool MatPointerVector_CUDA::allocate(void** slot, int64_t bytes, bool unified) {
    deallocate(slot);
    switch (checkSize(bytes)) {
        case SizeCheck::Empty: return true;
        case SizeCheck::Refused: return false;
        case SizeCheck::Allocate: break;
    }
    const size_t n = static_cast<size_t>(bytes);
    const bool ok = unified ? CudaFunctions::createUnifiedBuffer(slot, n) : CudaFunctions::createDeviceBuffer(slot, n);
    if (!ok) *slot = nullptr;  // a failed slot is null, whatever the runtime left in it
    return ok;
}

bool MatPointerVector_CUDA::allocate_all(bool unified) {
    return allocateEach(*pointers, *sizes,
                        [this, unified](void** slot, int64_t bytes) { return allocate(slot, bytes, unified); });
}

// The null check lets deallocate_all run more than once, for example after a failed allocate_all,
// without freeing anything twice.
void MatPointerVector_CUDA::deallocate(void** slot) {
    if (*slot == nullptr) return;
    CudaFunctions::releaseBuffer(*slot);  // a failure prints the GPUassert line; the slot is dropped all the same
    *slot = nullptr;
}

void MatPointerVector_CUDA::deallocate_all() {
    for (void** slot : *pointers) deallocate(slot);
}

int64_t MatPointerVector_CUDA::get_total_memory_size() const { return totalSize(*sizes); }

// Drops the registrations without freeing. Any buffers still in the slots are no longer reached by
// deallocate_all.
void MatPointerVector_CUDA::clear_vector() {
    pointers->clear();
    sizes->clear();
}

// --- MatPointerVector_HOST ---------------------------------------------------

MatPointerVector_HOST::MatPointerVector_HOST()
    : pointers(new std::vector<void**>()), sizes(new std::vector<int64_t>()) {}

MatPointerVector_HOST::~MatPointerVector_HOST() {
    deallocate_all();
    clear_vector();
    delete pointers;
    delete sizes;
}

void MatPointerVector_HOST::add_pointer(void** slot, int32_t width, int32_t height, int32_t channels,
                                        int32_t elementSize) {
    registerSlot(*pointers, *sizes, slot, width, height, channels, elementSize);
}

// Follows the same rules as the device allocate, but with page-locked mapped host memory.
bool MatPointerVector_HOST::allocate(void** slot, int64_t bytes) {
    deallocate(slot);
    switch (checkSize(bytes)) {
        case SizeCheck::Empty: return true;
        case SizeCheck::Refused: return false;
        case SizeCheck::Allocate: break;
    }
    const bool ok = CudaFunctions::createHostMapBuffer(slot, static_cast<size_t>(bytes));
    if (!ok) *slot = nullptr;
    return ok;
}

bool MatPointerVector_HOST::allocate_all() {
    return allocateEach(*pointers, *sizes, [this](void** slot, int64_t bytes) { return allocate(slot, bytes); });
}

void MatPointerVector_HOST::deallocate(void** slot) {
    if (*slot == nullptr) return;
    CudaFunctions::releaseHostMapBuffer(*slot);
    *slot = nullptr;
}

void MatPointerVector_HOST::deallocate_all() {
    for (void** slot : *pointers) deallocate(slot);
}

int64_t MatPointerVector_HOST::get_total_memory_size() const { return totalSize(*sizes); }

void MatPointerVector_HOST::clear_vector() {
    pointers->clear();
    sizes->clear();
}

}  // namespace kav
