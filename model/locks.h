// The locks the model and the plug-ins are built on: a kernel mutex with an
// owner record (AutoMutex) and its scope guard (AutoLock), a fair queue lock
// for one-time construction (QueueLock), the holder of a process-wide object
// with its own mutex (Syncher<T>), and the sites that build such holders on
// first use and destroy them at unload (HolderSite<H>).
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "platform/base/win32.h"

namespace model {

// A kernel mutex (named ones are shared with other processes) that records
// the thread holding it. Holds are not counted: Lock by the recorded owner
// returns at once and the first Unlock releases.
class AutoMutex {
  public:
    explicit AutoMutex(const char16_t* name = nullptr);
    virtual ~AutoMutex();
    AutoMutex(const AutoMutex&) = delete;
    AutoMutex& operator=(const AutoMutex&) = delete;

    // True when the calling thread holds the mutex (also when its previous
    // holder died holding it); false when the mutex could not be created or
    // the wait failed, and then nothing is held.
    bool Lock();
    // Releases the mutex when the calling thread is its recorded owner.
    void Unlock();

    bool IsValid() const { return handle_ != nullptr; }
    // False when a name was given and the mutex already existed.
    bool CreatedNew() const { return createdNew_ != 0; }
    // The holding thread's id, 0 when free.
    DWORD Owner() const { return owner_.load(); }

  private:
    HANDLE handle_;
    std::atomic<DWORD> owner_{0};
    DWORD createdNew_ = 1;
};

// Holds an AutoMutex for its scope.
class AutoLock {
  public:
    explicit AutoLock(AutoMutex* mutex);
    virtual ~AutoLock();
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

    // Whether the lock was obtained; when not, the scope is unguarded.
    bool Held() const { return held_; }

  private:
    AutoMutex* mutex_;
    bool held_;
};

// A queue lock on a site's static tail pointer: waiters are granted the lock
// in arrival order and each sleeps on its own event. The node lives on the
// waiting thread's stack for the block it guards.
class QueueLock {
  public:
    explicit QueueLock(std::atomic<QueueLock*>* tail);
    ~QueueLock();
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

  private:
    static void HandOff(std::atomic<HANDLE>* signal, std::atomic<HANDLE>* wait);

    std::atomic<QueueLock*>* tail_;
    std::atomic<QueueLock*> successor_{nullptr};
    std::atomic<HANDLE> go_{nullptr};
    std::atomic<HANDLE> linked_{nullptr};
};

// Owns one object and serialises its users across the threads of the
// process: Lock returns the object held for the caller, Unlock gives it back.
template <class T>
class Syncher {
  public:
    explicit Syncher(std::unique_ptr<T> object)
        : object_(std::move(object)), mutexPtr_(object_ ? &mutex_ : nullptr) {}
    virtual ~Syncher() = default;
    Syncher(const Syncher&) = delete;
    Syncher& operator=(const Syncher&) = delete;

    // Null when there is no object or the mutex could not be taken.
    T* Lock() {
        if (!object_ || !mutexPtr_ || !mutexPtr_->Lock()) return nullptr;
        return object_.get();
    }
    // Gives back what Lock returned; null does nothing.
    void Unlock(T* object) {
        if (object && mutexPtr_) mutexPtr_->Unlock();
    }
    // The object, without locking.
    T* Peek() const { return object_.get(); }
    // False when there is no object or its mutex could not be made: such a
    // holder can never be locked.
    bool Usable() const { return object_ && mutex_.IsValid(); }

  private:
    std::unique_ptr<T> object_;
    AutoMutex mutex_;
    AutoMutex* mutexPtr_;
};

// A new Syncher around a new T(args...); null when either allocation fails
// or its mutex cannot be made, so that a site never keeps a holder that can
// never be locked and builds again at its next call.
template <class T, class... Args>
std::unique_ptr<Syncher<T>> NewSyncher(Args&&... args) {
    std::unique_ptr<T> object(new (std::nothrow) T(std::forward<Args>(args)...));
    if (!object) return nullptr;
    std::unique_ptr<Syncher<T>> holder(new (std::nothrow) Syncher<T>(std::move(object)));
    if (!holder || !holder->Usable()) return nullptr;
    return holder;
}

// A registered holder, destroyed at unload.
class UnloadEntry {
  public:
    using Destroy = void (*)(UnloadEntry*);
    constexpr explicit UnloadEntry(Destroy destroy) : destroy_(destroy) {}

  private:
    friend void RegisterForUnload(UnloadEntry* entry);
    friend void DestroyProcessHolders();
    Destroy destroy_;
    UnloadEntry* next_ = nullptr;
};

void RegisterForUnload(UnloadEntry* entry);

// Destroys every holder built so far, the newest first. Runs by itself when
// the program ends or the library is unloaded; a site used again afterwards
// builds a new holder.
void DestroyProcessHolders();

// The site of one process-wide holder: a function-static object whose getter
// calls Get. Constant-initialised, so it needs no construction guard of its
// own; its queue lock makes the first construction happen once.
//
//   Syncher<Thing>* GetThing(const char16_t* path) {
//       static constinit HolderSite<Syncher<Thing>> site;
//       return site.Get([&] { return NewSyncher<Thing>(path); });
//   }
template <class H>
class HolderSite : private UnloadEntry {
  public:
    constexpr HolderSite() : UnloadEntry(&DestroyHolder) {}

    // The holder, built by `build()` (a std::unique_ptr<H>) on the first call;
    // later calls ignore `build`. Null when building failed: the next call
    // tries again.
    template <class Build>
    H* Get(Build&& build) {
        QueueLock lock(&tail_);
        if (!built_) {
            std::unique_ptr<H> holder = build();
            if (!holder) return nullptr;
            holder_ = holder.release();  // owned by this site until unload
            built_ = true;
            RegisterForUnload(this);
        }
        return holder_;
    }

  private:
    static void DestroyHolder(UnloadEntry* entry) {
        auto* site = static_cast<HolderSite*>(entry);
        QueueLock lock(&site->tail_);
        std::unique_ptr<H> holder(std::exchange(site->holder_, nullptr));
        site->built_ = false;
    }

    std::atomic<QueueLock*> tail_{nullptr};
    bool built_ = false;
    H* holder_ = nullptr;
};

}  // namespace model
