#include "platform/base/handle.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

// A handle's slot. `state` holds kOpen while the handle is open and kUse for
// each call using the object; the object is dropped and the slot reused once
// both are gone. Only the table's lock hands slots out and takes them back.
struct HandleSlot {
    static constexpr std::uint32_t kOpen = 1;
    static constexpr std::uint32_t kUse = 2;

    std::atomic<std::uint32_t> state{0};
    std::uint32_t index = 0;
    std::shared_ptr<KernelObject> object;
};

namespace {

// Slots live in chunks that never move or go away, so a lookup reaches its
// slot without the lock. Chunk k holds kFirstChunk << k slots, so a process
// with a few handles (a configuration's build holds a file at a time)
// holds a few slots, and 4M handles take 20 chunks.
// Handle values are (index + 1) * 4, like the kernel's, so null is never one.
constexpr std::size_t kFirstChunk = 8;
constexpr std::size_t kChunks = 20;
constexpr std::size_t kMaxHandles = std::size_t{1} << 22;  // 4M
static_assert(kFirstChunk * ((std::size_t{1} << kChunks) - 1) >= kMaxHandles);

// The chunk of a slot index and the first index of that chunk.
constexpr std::size_t ChunkOf(std::size_t index) {
    return static_cast<std::size_t>(std::bit_width(index / kFirstChunk + 1)) - 1;
}
constexpr std::size_t ChunkStart(std::size_t chunk) {
    return kFirstChunk * ((std::size_t{1} << chunk) - 1);
}
static_assert(ChunkOf(0) == 0 && ChunkOf(kFirstChunk - 1) == 0 && ChunkOf(kFirstChunk) == 1 &&
              ChunkOf(3 * kFirstChunk - 1) == 1 && ChunkOf(3 * kFirstChunk) == 2 &&
              ChunkStart(2) == 3 * kFirstChunk && ChunkOf(kMaxHandles - 1) == kChunks - 1);

struct HandleTable {
    std::mutex lock;
    std::atomic<HandleSlot*> chunks[kChunks] = {};
    std::unique_ptr<HandleSlot[]> owned[kChunks];
    std::size_t used = 0;  // slots handed out at least once
    std::vector<std::uint32_t> free;
};

// Made before any code runs, so a process's first handle makes no table,
// and never destroyed: handles are closed from static destructors too.
union TableRoom {
    constexpr TableRoom() : table() {}
    ~TableRoom() {}
    HandleTable table;
};
constinit TableRoom g_tableRoom;

HandleTable& Table() {
    return g_tableRoom.table;
}

HandleSlot* SlotOf(HANDLE handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value % 4 != 0 || handle == INVALID_HANDLE_VALUE) return nullptr;
    std::uintptr_t index = value / 4 - 1;
    if (index >= kMaxHandles) return nullptr;
    const std::size_t chunk = ChunkOf(index);
    HandleSlot* slots = Table().chunks[chunk].load(std::memory_order_acquire);
    return slots ? &slots[index - ChunkStart(chunk)] : nullptr;
}

// The handle is closed and its last use has ended.
void Reclaim(HandleSlot* slot) {
    std::shared_ptr<KernelObject> object = std::move(slot->object);  // dropped outside the lock
    auto& t = Table();
    std::lock_guard guard(t.lock);
    t.free.push_back(slot->index);
}

}  // namespace

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

KernelObject* BeginHandleUse(HANDLE handle, HandleSlot*& slot) {
    slot = SlotOf(handle);
    if (!slot) return nullptr;
    std::uint32_t state = slot->state.load(std::memory_order_relaxed);
    do {
        if (!(state & HandleSlot::kOpen)) {
            slot = nullptr;
            return nullptr;
        }
    } while (!slot->state.compare_exchange_weak(
        state, state + HandleSlot::kUse, std::memory_order_acquire, std::memory_order_relaxed));
    return slot->object.get();
}

void EndHandleUse(HandleSlot* slot) {
    if (slot->state.fetch_sub(HandleSlot::kUse, std::memory_order_acq_rel) == HandleSlot::kUse)
        Reclaim(slot);
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    auto& t = Table();
    std::lock_guard guard(t.lock);
    std::uint32_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        if (t.used == kMaxHandles) return nullptr;
        // Room in the free list for every index handed out, so that closing
        // a handle never allocates: it runs in destructors.
        if (t.free.capacity() <= t.used) {
            try {
                t.free.reserve(2 * (t.used + 1));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        index = static_cast<std::uint32_t>(t.used);
        const std::size_t chunk = ChunkOf(index);
        if (index == ChunkStart(chunk)) {
            const std::size_t size = std::min(kFirstChunk << chunk, kMaxHandles - index);
            std::unique_ptr<HandleSlot[]> slots(new (std::nothrow) HandleSlot[size]);
            if (!slots) return nullptr;
            for (std::size_t i = 0; i < size; ++i)
                slots[i].index = static_cast<std::uint32_t>(index + i);
            t.owned[chunk] = std::move(slots);
            t.chunks[chunk].store(t.owned[chunk].get(), std::memory_order_release);
        }
        ++t.used;
    }
    const std::size_t chunk = ChunkOf(index);
    HandleSlot& slot = t.chunks[chunk].load(std::memory_order_relaxed)[index - ChunkStart(chunk)];
    slot.object = std::move(object);
    slot.state.store(HandleSlot::kOpen, std::memory_order_release);
    return reinterpret_cast<HANDLE>((std::uintptr_t{index} + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleSlot* slot;
    if (!BeginHandleUse(handle, slot)) return nullptr;
    std::shared_ptr<KernelObject> object = slot->object;
    EndHandleUse(slot);
    return object;
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
    using namespace platform;
    HandleSlot* slot = SlotOf(handle);
    std::uint32_t state = slot ? slot->state.load(std::memory_order_relaxed) : 0;
    do {
        if (!(state & HandleSlot::kOpen)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    } while (!slot->state.compare_exchange_weak(
        state, state - HandleSlot::kOpen, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (state == HandleSlot::kOpen) Reclaim(slot);  // nobody was using it
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = platform::UseHandleAs<platform::KernelObject>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}
