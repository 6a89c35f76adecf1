/*
 * Wraps malloc, calloc, realloc, free and the aligned allocators so each forwards to the C
 * library's __libc_ entry point and, while counting is on, adds or subtracts the block's usable
 * size from a running total, raising the peak whenever the total passes it. StartHeapCount turns
 * counting off, zeroes both numbers and turns it back on; PeakHeap reads the peak. Without
 * QZX_COUNT_HEAP the three functions count nothing.
 */
#include "bench/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if QZX_COUNT_HEAP

// The C library's own allocator, under the names it exports for programs
// that replace the public ones.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

// fetch_add returns the old total, so adding change gives the new one; a failed compare reloads
// seen, so the loop stops once another thread's peak is at least now.
void Count(std::int64_t change) {
    const std::int64_t now = held.fetch_add(change, std::memory_order_relaxed) + change;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

std::int64_t Usable(void* block) {
    return static_cast<std::int64_t>(malloc_usable_size(block));
}

void* Taken(void* block) {
    if (block != nullptr && counting.load(std::memory_order_relaxed)) Count(Usable(block));
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    return Taken(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    return Taken(__libc_calloc(count, size));
}

void free(void* block) noexcept {
    if (block != nullptr && counting.load(std::memory_order_relaxed)) Count(-Usable(block));
    __libc_free(block);
}

void* realloc(void* block, std::size_t size) noexcept {
    const bool count = counting.load(std::memory_order_relaxed);
    // On success the change is new usable size minus old, e.g. 24 growing to 40 counts +16; a null
    // result for size 0 counts as freed, and any other null result leaves the old block and counts
    // nothing.
    const std::int64_t before = count && block != nullptr ? Usable(block) : 0;
    void* moved = __libc_realloc(block, size);
    if (count) {
        if (moved != nullptr)
            Count(Usable(moved) - before);
        else if (size == 0)
            Count(-before);  // freed
    }
    return moved;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return Taken(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return Taken(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // Alignment must be a power of two and a multiple of sizeof(void*): on 64-bit, 16 passes and
    // 12 fails with EINVAL before anything is allocated.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = Taken(__libc_memalign(alignment, size));
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

namespace bench {

bool HeapCounting() {
    return true;
}

void StartHeapCount() {
    counting.store(false);
    held.store(0);
    peak.store(0);
    counting.store(true);
}

std::int64_t PeakHeap() {
    return peak.load();
}

}  // namespace bench

#else

namespace bench {

bool HeapCounting() {
    return false;
}
void StartHeapCount() {}
std::int64_t PeakHeap() {
    return 0;
}

}  // namespace bench

#endif
