/*
 * Keeps every kernel object the process gives out in one locked table of shared pointers, and
 * turns a slot index into a HANDLE and back. RegisterHandle fills a freed slot first, else
 * appends. LookupHandle hands back a shared reference that stays valid even if CloseHandle runs at
 * the same time. CloseHandle empties the slot and queues its index for reuse, so a closed handle's
 * number may later name a new object.
 */
#include "platform/handle.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

// Handle values are (index + 1) * 4, like the kernel's, so null is never one.
struct HandleTable {
    std::mutex lock;
    // An empty slot holds null, and LookupHandle hands that null back, so a closed handle reads as
    // not found.
    std::vector<std::shared_ptr<KernelObject>> slots;
    std::vector<std::size_t> free;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors
    return *table;
}

bool IndexOf(HANDLE handle, std::size_t& index) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Example: 0x0C maps to index 2, while 0x06 is refused as not a multiple of four.
    if (value == 0 || value % 4 != 0 || handle == INVALID_HANDLE_VALUE) return false;
    index = value / 4 - 1;
    return true;
}

}  // namespace

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    auto& t = Table();
    std::lock_guard guard(t.lock);
    std::size_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
        t.slots[index] = std::move(object);
    } else {
        index = t.slots.size();
        t.slots.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>((index + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    std::size_t index;
    if (!IndexOf(handle, index)) return nullptr;
    auto& t = Table();
    std::lock_guard guard(t.lock);
    if (index >= t.slots.size()) return nullptr;
    return t.slots[index];
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
    using namespace platform;
    std::size_t index;
    std::shared_ptr<KernelObject> object;  // released outside the table lock
    if (IndexOf(handle, index)) {
        auto& t = Table();
        std::lock_guard guard(t.lock);
        if (index < t.slots.size() && t.slots[index]) {
            // Moving out leaves the slot null, so a second close of the same value fails with
            // ERROR_INVALID_HANDLE.
            object = std::move(t.slots[index]);
            t.free.push_back(index);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = platform::LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}
