#include "model/locks.h"

#include <mutex>

#include "platform/kernel/sync.h"

namespace model {

AutoMutex::AutoMutex(const char16_t* name) : handle_(CreateMutexW(nullptr, FALSE, name)) {
    if (handle_ && name && GetLastError() == ERROR_ALREADY_EXISTS) createdNew_ = 0;
}

AutoMutex::~AutoMutex() {
    if (handle_) CloseHandle(handle_);
}

bool AutoMutex::Lock() {
    DWORD me = GetCurrentThreadId();
    if (owner_.load() == me) return true;
    if (!handle_) return false;
    // An abandoned mutex is held all the same.
    DWORD result = WaitForSingleObject(handle_, INFINITE);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
    owner_.exchange(me);
    return true;
}

void AutoMutex::Unlock() {
    // Only the holder may release: clearing another thread's record would let
    // it take the mutex a second time and never give it back.
    DWORD me = GetCurrentThreadId();
    if (!owner_.compare_exchange_strong(me, 0)) return;
    ReleaseMutex(handle_);
}

AutoLock::AutoLock(AutoMutex* mutex) : mutex_(mutex), held_(mutex && mutex->Lock()) {}

AutoLock::~AutoLock() {
    if (held_) mutex_->Unlock();
}

namespace {

// The event in `slot`, created there unless another thread did so first.
HANDLE EventIn(std::atomic<HANDLE>* slot) {
    HANDLE current = slot->load();
    if (current) return current;
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (slot->compare_exchange_strong(current, created)) return created;
    if (created) CloseHandle(created);
    return current;
}

void CloseIn(std::atomic<HANDLE>* slot) {
    if (HANDLE h = slot->exchange(nullptr)) CloseHandle(h);
}

}  // namespace

void QueueLock::HandOff(std::atomic<HANDLE>* signal, std::atomic<HANDLE>* wait) {
    HANDLE toSignal = EventIn(signal);
    HANDLE toWait = EventIn(wait);
    SetEvent(toSignal);
    WaitForSingleObject(toWait, INFINITE);
}

QueueLock::QueueLock(std::atomic<QueueLock*>* tail) : tail_(tail) {
    linked_.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    QueueLock* predecessor = tail_->exchange(this);
    if (!predecessor) return;
    predecessor->successor_.store(this);
    // Tell the predecessor that the link is in place, then wait for its go.
    HandOff(&predecessor->linked_, &go_);
}

QueueLock::~QueueLock() {
    QueueLock* self = this;
    if (!tail_->compare_exchange_strong(self, nullptr)) {
        // A successor has swapped itself in; wait until it has linked itself.
        WaitForSingleObject(linked_.load(), INFINITE);
        HandOff(&successor_.load()->go_, &linked_);
    }
    CloseIn(&go_);
    CloseIn(&linked_);
}

namespace {

struct UnloadList {
    std::mutex lock;
    UnloadEntry* newest = nullptr;
};

constinit UnloadList g_unload;

// Destroys the holders when this library's static objects are destroyed.
struct UnloadAtExit {
    ~UnloadAtExit() { DestroyProcessHolders(); }
} g_unloadAtExit;

}  // namespace

void RegisterForUnload(UnloadEntry* entry) {
    std::lock_guard guard(g_unload.lock);
    entry->next_ = g_unload.newest;
    g_unload.newest = entry;
}

void DestroyProcessHolders() {
    for (;;) {
        UnloadEntry* entry;
        {
            std::lock_guard guard(g_unload.lock);
            entry = g_unload.newest;
            if (!entry) return;
            g_unload.newest = entry->next_;
            entry->next_ = nullptr;
        }
        entry->destroy_(entry);
    }
}

}  // namespace model
