// The process's table of kernel-object handles.
//
// Every HANDLE the platform layer gives out (mutexes, events, files, ...) is a
// small number in this table, so a stale or foreign handle is refused with
// ERROR_INVALID_HANDLE instead of being dereferenced.
//
// A call that works on a handle's object holds it in use (HandleUse) for its
// length: the object outlives a CloseHandle made meanwhile by another thread,
// as a kernel object outlives its handle while a wait is on it. Taking and
// ending a use touches no lock: a handle is looked up on every wait and every
// release of a mutex, so the lookup is most of what an uncontended lock costs.
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/base/win32.h"

namespace platform {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Waits for the object to be signalled; returns a WAIT_* code.
    virtual DWORD Wait(DWORD milliseconds);
};

struct HandleSlot;

// The object of an open handle, its slot counted as in use; null (and no
// use) for anything else.
KernelObject* BeginHandleUse(HANDLE handle, HandleSlot*& slot);
void EndHandleUse(HandleSlot* slot);

// A handle's object in use by the calling code until this is destroyed.
template <class T>
class HandleUse {
  public:
    HandleUse() = default;
    ~HandleUse() {
        if (slot_) EndHandleUse(slot_);
    }
    HandleUse(HandleUse&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)),
          object_(std::exchange(other.object_, nullptr)) {}
    HandleUse& operator=(HandleUse&&) = delete;
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

  private:
    template <class U>
    friend HandleUse<U> UseHandleAs(HANDLE handle);

    HandleSlot* slot_ = nullptr;
    T* object_ = nullptr;
};

// The handle's object when it is a T; empty for a stale handle or another kind.
template <class T>
HandleUse<T> UseHandleAs(HANDLE handle) {
    HandleUse<T> use;
    KernelObject* object = BeginHandleUse(handle, use.slot_);
    if (!object) return use;
    if constexpr (std::is_same_v<T, KernelObject>) {
        use.object_ = object;
    } else if (typeid(*object) == typeid(T)) {  // the usual case, without a walk of the classes
        use.object_ = static_cast<T*>(object);
    } else {
        use.object_ = dynamic_cast<T*>(object);
    }
    if (!use.object_) EndHandleUse(std::exchange(use.slot_, nullptr));
    return use;
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// A share of the handle's object, for holders that keep it past one call.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
