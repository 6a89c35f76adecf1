/*
 * Replaces the global allocation and deallocation operators so that each allocation made through
 * them passes through Allocate, which counts down a per-thread allowance, fails with
 * std::bad_alloc once it reaches zero, and adds each granted size to a per-thread total. The
 * nothrow forms wrap Allocate and turn that failure into null. Every delete form hands the block
 * to std::free. SetAllocationAllowance and AllocatedBytes act on the same thread_local variables,
 * so only the calling thread is limited or counted.
 */
#include "model/testing/allocfail.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Allocations the thread may still make; negative: no limit.
thread_local long t_allowed = -1;
// Bytes the thread was given, in all.
thread_local unsigned long long t_bytes = 0;

// The allowance is checked before it is decremented, so a refused call takes nothing: with an
// allowance of 2 the first two calls succeed and the third throws. A negative allowance passes
// through untouched.
void* Allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
    if (t_allowed == 0) throw std::bad_alloc();
    if (t_allowed > 0) --t_allowed;
    // aligned_alloc needs a size that is a multiple of the alignment, so 40 bytes at 64 becomes
    // 64.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    // A zero size still gets a 1-byte block, so the result is non-null.
    void* room = alignment <= alignof(std::max_align_t) ? std::malloc(size != 0 ? size : 1)
                                                        : std::aligned_alloc(alignment, rounded);
    // A refusal by the system still uses up one allowed allocation, because the decrement has
    // already happened.
    if (room == nullptr) throw std::bad_alloc();
    // The requested size is counted, not the rounded one.
    t_bytes += size;
    return room;
}

// Serves the nothrow forms, always at the default alignment.
void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void operator delete(void* room) noexcept {
    std::free(room);
}
void operator delete[](void* room) noexcept {
    std::free(room);
}
void operator delete(void* room, std::size_t) noexcept {
    std::free(room);
}
void operator delete[](void* room, std::size_t) noexcept {
    std::free(room);
}
void operator delete(void* room, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete[](void* room, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete(void* room, std::size_t, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete[](void* room, std::size_t, std::align_val_t) noexcept {
    std::free(room);
}
void operator delete(void* room, const std::nothrow_t&) noexcept {
    std::free(room);
}
void operator delete[](void* room, const std::nothrow_t&) noexcept {
    std::free(room);
}

namespace model::testing {

// Replaces the calling thread's allowance; it does not add to it.
void SetAllocationAllowance(long allowed) {
    t_allowed = allowed;
}

unsigned long long AllocatedBytes() {
    return t_bytes;
}

}  // namespace model::testing
