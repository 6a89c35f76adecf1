// Kernel synchronisation objects: mutexes (named ones shared between
// processes), events, Sleep and the interlocked operations.
//
// A named mutex is backed by a lock file under PlatformDir("mutex"): the
// process whose thread holds the mutex holds an open-file-description lock on
// it, so the kernel drops the hold when that process dies, and a marker byte
// left set in the file tells the next owner that the mutex was abandoned.
#pragma once

#include <atomic>
#include <string>

#include "platform/base/handle.h"
#include "platform/base/win32.h"

HANDLE CreateMutexW(void* attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Named events are not supported (ERROR_NOT_SUPPORTED).
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

void Sleep(DWORD milliseconds);

// The interlocked operations work on plain aligned variables, as the kernel's
// do; every access to such a variable must go through them.
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    std::atomic_ref<LONG>(*const_cast<LONG*>(destination))
        .compare_exchange_strong(comparand, exchange);
    return comparand;  // the value found, whether or not it was replaced
}

inline LONG InterlockedIncrement(LONG volatile* addend) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_add(1) + 1;
}

inline LONG InterlockedDecrement(LONG volatile* addend) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(addend)).fetch_sub(1) - 1;
}

inline void* InterlockedExchangePointer(void* volatile* target, void* value) {
    return std::atomic_ref<void*>(*const_cast<void**>(target)).exchange(value);
}

inline void* InterlockedCompareExchangePointer(void* volatile* destination, void* exchange,
                                               void* comparand) {
    std::atomic_ref<void*>(*const_cast<void**>(destination))
        .compare_exchange_strong(comparand, exchange);
    return comparand;
}

namespace platform {

// The lock file's name for a mutex name: ASCII letters, digits, '-' and '.'
// are kept (a leading '.' is escaped), every other code unit becomes "_XXXX";
// names whose encoding would be too long become a hash. Never contains '/',
// never "." or "..". Empty for an empty name.
std::string MutexFileName(const std::u16string& name);

}  // namespace platform
