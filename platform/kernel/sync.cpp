#include "platform/kernel/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "platform/base/root.h"
#include "platform/kernel/filelock.h"
#include "platform/kernel/sysio.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> DeadlineAfter(DWORD milliseconds) {
    if (milliseconds == INFINITE) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits on `cv` until `ready()` or the deadline; true when ready.
template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               const std::optional<Clock::time_point>& deadline, Ready ready) {
    if (!deadline) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_until(lock, *deadline, ready);
}

// ---- lock file of a named mutex ------------------------------------------
//
// Byte 0: the ownership lock, and the marker (1 while some thread holds the
// mutex; still 1 after its holder died). Byte 1: every process that has the
// mutex open holds a read lock there, so a creator can tell whether the
// mutex already exists elsewhere. Byte 2: serialises those two steps.
constexpr off_t kOwnerByte = 0;
constexpr off_t kOpenByte = 1;
constexpr off_t kCreateByte = 2;

class LockFile {
  public:
    explicit LockFile(int fd) : fd_(fd) {}
    ~LockFile() { ::close(fd_); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Opens the file and registers this process as a user; `existed` tells
    // whether another process had it open already.
    static std::unique_ptr<LockFile> Open(const std::string& path, bool& existed) {
        int fd = sysio::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return nullptr;
        std::unique_ptr<LockFile> file(new (std::nothrow) LockFile(fd));
        if (!file) {
            ::close(fd);
            return nullptr;
        }
        return RegisterUser(fd, kOpenByte, kCreateByte, existed) ? std::move(file) : nullptr;
    }

    enum class Result { kAcquired, kAbandoned, kTimeout, kFailed };

    // Out of line, as AwaitTurn: a mutex of a process alone, not waited
    // for, takes its word and no more.
    [[gnu::noinline]] Result Acquire(const std::optional<Clock::time_point>& deadline) {
        if (!deadline) {
            if (RangeLock(fd_, F_OFD_SETLKW, F_WRLCK, kOwnerByte) != 0) return Result::kFailed;
        } else {
            // Polled, since a blocking file lock cannot time out.
            auto step = std::chrono::milliseconds(1);
            while (RangeLock(fd_, F_OFD_SETLK, F_WRLCK, kOwnerByte) != 0) {
                if (errno != EAGAIN && errno != EACCES) return Result::kFailed;
                auto now = Clock::now();
                if (now >= *deadline) return Result::kTimeout;
                std::this_thread::sleep_for(std::min<Clock::duration>(step, *deadline - now));
                step = std::min(step * 2, std::chrono::milliseconds(16));
            }
        }
        char marker = 0;
        bool abandoned = sysio::PRead(fd_, &marker, 1, kOwnerByte) == 1 && marker != 0;
        marker = 1;
        if (sysio::PWrite(fd_, &marker, 1, kOwnerByte) != 1) {
            RangeLock(fd_, F_OFD_SETLK, F_UNLCK, kOwnerByte);
            return Result::kFailed;
        }
        return abandoned ? Result::kAbandoned : Result::kAcquired;
    }

    // `clean` clears the marker first; an abandoning release leaves it set.
    void Release(bool clean) {
        if (clean) {
            char marker = 0;
            (void)!sysio::PWrite(fd_, &marker, 1, kOwnerByte);
        }
        RangeLock(fd_, F_OFD_SETLK, F_UNLCK, kOwnerByte);
    }

  private:
    int fd_;
};

// ---- mutex ----------------------------------------------------------------

class MutexCore;

// Every mutex core of this process, so that a thread's end can give back what
// it still holds: taking and releasing a mutex then keep no list of their own.
// Cores are made and destroyed far less often than they are taken.
struct CoreRegistry {
    std::mutex lock;
    MutexCore* first = nullptr;
};

CoreRegistry& Cores() {
    static CoreRegistry* cores = new CoreRegistry;  // outlives static destructors
    return *cores;
}

void AbandonHeldBy(DWORD tid);

// Whether the calling thread's end will abandon what it holds: 0 not yet
// arranged, 1 arranged, 2 the thread is ending (its thread-local objects are
// being destroyed; a late one that locks takes the mutex untracked).
thread_local constinit unsigned char t_endWatch = 0;

void WatchThreadEnd() {
    struct Watch {
        ~Watch() {
            t_endWatch = 2;
            AbandonHeldBy(GetCurrentThreadId());
        }
    };
    thread_local Watch watch;
    t_endWatch = 1;
}

// One per mutex in this process, shared by all its handles. Threads of this
// process take turns here; the winner then takes the lock file, if any.
//
// Who holds the mutex is one word, so that taking a free mutex and giving
// back one nobody waits for are each one atomic operation: bits 0-31 the
// holding thread (0: free), bit 32 set while free after an abandonment,
// bits 33-63 the threads sleeping in the slow path, which a release wakes.
class MutexCore {
  public:
    explicit MutexCore(std::unique_ptr<LockFile> file) : file_(std::move(file)) {
        CoreRegistry& cores = Cores();
        const std::lock_guard guard(cores.lock);
        next_ = cores.first;
        if (next_) next_->previous_ = this;
        cores.first = this;
    }
    ~MutexCore() {
        CoreRegistry& cores = Cores();
        const std::lock_guard guard(cores.lock);
        (previous_ ? previous_->next_ : cores.first) = next_;
        if (next_) next_->previous_ = previous_;
    }
    MutexCore(const MutexCore&) = delete;
    MutexCore& operator=(const MutexCore&) = delete;

    DWORD Acquire(DWORD milliseconds) {
        const DWORD me = GetCurrentThreadId();
        std::uint64_t state = state_.load(std::memory_order_relaxed);
        if (HolderOf(state) == me) {
            // Only the holder touches the count.
            if (count_ == 0x7FFFFFFFu) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return WAIT_FAILED;
            }
            ++count_;
            return WAIT_OBJECT_0;
        }
        bool abandoned = false;
        std::optional<Clock::time_point> deadline;
        if (!TryTake(state, me, abandoned)) {
            deadline = DeadlineAfter(milliseconds);
            if (!AwaitTurn(me, deadline, abandoned)) return WAIT_TIMEOUT;
        } else if (file_) {
            deadline = DeadlineAfter(milliseconds);
        }
        if (file_) {
            // Other threads of this process wait here while this one waits
            // for other processes.
            auto result = file_->Acquire(deadline);
            if (result == LockFile::Result::kTimeout || result == LockFile::Result::kFailed) {
                GiveBack(abandoned);
                if (result == LockFile::Result::kTimeout) return WAIT_TIMEOUT;
                SetLastError(ERROR_LOCK_VIOLATION);
                return WAIT_FAILED;
            }
            abandoned = abandoned || result == LockFile::Result::kAbandoned;
        }
        count_ = 1;
        if (t_endWatch == 0) WatchThreadEnd();
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    bool Release() {
        if (HolderOf(state_.load(std::memory_order_relaxed)) != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--count_ == 0) Free(false);
        return true;
    }

    // The owning thread `tid` (the calling thread, as it ends) has ended.
    void Abandon(DWORD tid) {
        if (HolderOf(state_.load(std::memory_order_relaxed)) == tid) Free(true);
    }

    MutexCore* Next() const { return next_; }

  private:
    static constexpr std::uint64_t kHolder = 0xFFFFFFFFu;
    static constexpr std::uint64_t kAbandoned = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kSleeper = std::uint64_t{1} << 33;

    static DWORD HolderOf(std::uint64_t state) { return static_cast<DWORD>(state & kHolder); }

    // Takes the mutex when `state` (updated on failure) shows it free.
    bool TryTake(std::uint64_t& state, DWORD me, bool& abandoned) {
        while (HolderOf(state) == 0) {
            if (state_.compare_exchange_weak(state, (state & ~(kHolder | kAbandoned)) | me,
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                abandoned = (state & kAbandoned) != 0;
                return true;
            }
        }
        return false;
    }

    // Sleeps until the mutex is taken or the deadline passes. A sleeper is
    // counted before it looks at the word, under `mutex_`, so a release that
    // sees no sleeper happened before that look.
    [[gnu::noinline]] bool AwaitTurn(DWORD me, const std::optional<Clock::time_point>& deadline,
                                     bool& abandoned) {
        std::unique_lock lock(mutex_);
        state_.fetch_add(kSleeper, std::memory_order_relaxed);
        bool taken = WaitUntil(cv_, lock, deadline, [&] {
            std::uint64_t state = state_.load(std::memory_order_relaxed);
            return TryTake(state, me, abandoned);
        });
        state_.fetch_sub(kSleeper, std::memory_order_relaxed);
        return taken;
    }

    // Lets the next thread in, leaving the abandonment mark as given.
    void GiveBack(bool abandoned) {
        std::uint64_t state = state_.load(std::memory_order_relaxed);
        while (!state_.compare_exchange_weak(
            state, (state & ~(kHolder | kAbandoned)) | (abandoned ? kAbandoned : 0),
            std::memory_order_release, std::memory_order_relaxed)) {
        }
        if (state >= kSleeper) {
            // A sleeper between its look and its sleep holds `mutex_`.
            { std::lock_guard lock(mutex_); }
            cv_.notify_all();
        }
    }

    void Free(bool abandoned) {
        if (file_) file_->Release(!abandoned);
        count_ = 0;
        GiveBack(abandoned);
    }

    std::unique_ptr<LockFile> file_;
    std::atomic<std::uint64_t> state_{0};
    DWORD count_ = 0;  // holds of the holder, touched only by it
    std::mutex mutex_;
    std::condition_variable cv_;
    // Neighbours in the registry, under its lock.
    MutexCore* previous_ = nullptr;
    MutexCore* next_ = nullptr;
};

// A core whose last handle is closed meanwhile waits in its destructor for the
// registry's lock, alive until the walk has passed it.
void AbandonHeldBy(DWORD tid) {
    CoreRegistry& cores = Cores();
    const std::lock_guard guard(cores.lock);
    for (MutexCore* core = cores.first; core; core = core->Next()) core->Abandon(tid);
}

class MutexObject : public KernelObject {
  public:
    explicit MutexObject(std::shared_ptr<MutexCore> core) : core_(std::move(core)) {}
    DWORD Wait(DWORD milliseconds) override { return core_->Acquire(milliseconds); }
    bool Release() { return core_->Release(); }

  private:
    std::shared_ptr<MutexCore> core_;
};

// Named mutexes of this process, so that every handle of one name shares one
// core (and one open file description).
struct NamedMutexes {
    std::mutex lock;
    std::map<std::u16string, std::weak_ptr<MutexCore>> cores;
};

NamedMutexes& Named() {
    static NamedMutexes* named = new NamedMutexes;  // outlives static destructors
    return *named;
}

// Out of line: the mutexes of a process alone have no name, and making one
// runs few lines.
[[gnu::noinline]] std::shared_ptr<MutexCore> OpenNamedCore(const std::u16string& name,
                                                           bool& existed) {
    std::string file = MutexFileName(name);
    std::string dir = PlatformDir("mutex");
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    auto& named = Named();
    std::lock_guard guard(named.lock);
    auto& slot = named.cores[name];
    if (auto core = slot.lock()) {
        existed = true;
        return core;
    }
    auto lockFile = LockFile::Open(dir + "/" + file, existed);
    if (!lockFile) {
        SetLastError(errno == ENAMETOOLONG ? ERROR_FILENAME_EXCED_RANGE : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto core = std::make_shared<MutexCore>(std::move(lockFile));
    slot = core;
    return core;
}

// ---- event ----------------------------------------------------------------

class EventObject : public KernelObject {
  public:
    EventObject(bool manualReset, bool signalled) : manual_(manualReset), signalled_(signalled) {}

    DWORD Wait(DWORD milliseconds) override {
        auto deadline = DeadlineAfter(milliseconds);
        std::unique_lock lock(mutex_);
        if (!WaitUntil(cv_, lock, deadline, [&] { return signalled_; })) return WAIT_TIMEOUT;
        if (!manual_) signalled_ = false;
        return WAIT_OBJECT_0;
    }

    void Set(bool signalled) {
        std::lock_guard lock(mutex_);
        signalled_ = signalled;
        if (signalled) cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const bool manual_;
    bool signalled_;
};

BOOL SetEventState(HANDLE event, bool signalled) {
    auto object = UseHandleAs<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Set(signalled);
    return TRUE;
}

constexpr std::size_t kMaxFileName = 200;

bool KeptInFileName(char16_t c, bool first) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || (c == u'.' && !first);
}

}  // namespace

std::string MutexFileName(const std::u16string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (KeptInFileName(c, i == 0)) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        }
    }
    if (out.size() <= kMaxFileName) return out;
    // "_z" never starts an escape, so a hashed name cannot meet an encoded one.
    out = "_z";
    for (std::uint64_t seed : {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull}) {
        std::uint64_t h = seed;
        for (char16_t c : name) {
            h = (h ^ (c & 0xFF)) * 0x100000001b3ull;
            h = (h ^ (c >> 8)) * 0x100000001b3ull;
        }
        for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
    }
    return out;
}

}  // namespace platform

HANDLE CreateMutexW(void*, BOOL initialOwner, LPCWSTR name) {
    using namespace platform;
    try {
        bool existed = false;
        std::shared_ptr<MutexCore> core;
        if (name && *name) {
            core = OpenNamedCore(name, existed);
            if (!core) return nullptr;
        } else {
            core = std::make_shared<MutexCore>(nullptr);
        }
        HANDLE handle = RegisterHandle(std::make_shared<MutexObject>(core));
        if (!handle) {  // the handle table is full
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // An existing mutex is opened, not taken.
        if (initialOwner && !existed) core->Acquire(INFINITE);
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = platform::UseHandleAs<platform::MutexObject>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Release() ? TRUE : FALSE;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    try {
        HANDLE handle = platform::RegisterHandle(
            std::make_shared<platform::EventObject>(manualReset != FALSE, initialState != FALSE));
        SetLastError(handle ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE event) {
    return platform::SetEventState(event, true);
}

BOOL ResetEvent(HANDLE event) {
    return platform::SetEventState(event, false);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
