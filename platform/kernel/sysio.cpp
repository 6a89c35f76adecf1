/*
 * Wraps the file, lock, map and directory system calls used by the kernel layer so that a test can
 * make one of them fail. Each wrapper first asks Judge about its call kind; while a fault is
 * armed, Judge counts the matching calls and makes the nth one fail with the chosen errno, or for
 * writes, go through cut short. ArmIoFault resets the count, DisarmIoFault stops it, and
 * SeenIoFault reads it. A fault can also come from the environment at startup, with the count
 * written to a report file at exit.
 */
#include "platform/kernel/sysio.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/root.h"
#include "platform/base/win32.h"
#include "platform/kernel/iofault.h"

namespace platform {
namespace {

// Indexed by IoCall's value; ParseIoFault and IoCallName both depend on this order.
constexpr const char* kCallNames[kIoCallKinds] = {"open",   "read", "write", "sync", "rename",
                                                  "unlink", "lock", "map",   "dir"};

// The armed fault. `armed` is the only thing an unarmed call reads; the rest
// changes under `lock`, which every armed call takes.
struct Armed {
    std::atomic<bool> armed{false};
    std::mutex lock;
    IoFault fault;
    // The thread that armed the fault; only its calls are counted unless the fault applies to all
    // threads.
    DWORD thread = 0;
    IoFaultSeen seen;
};

Armed& State() {
    static Armed* state = new Armed;  // outlives static destructors: calls come late
    return *state;
}

enum class Verdict { kPass, kFail, kShort };

// Example: armed with call kWrite and nth 3 on this thread, the first two writes pass, the third
// fails, and later writes pass again, since the count has moved beyond nth.
Verdict Judge(IoCall call) {
    Armed& state = State();
    if (!state.armed.load(std::memory_order_relaxed)) return Verdict::kPass;
    std::lock_guard guard(state.lock);
    // Checks armed again under the lock, because a disarm can land between the relaxed load and
    // taking the lock.
    if (!state.armed.load(std::memory_order_relaxed) || state.fault.call != call ||
        (!state.fault.allThreads && GetCurrentThreadId() != state.thread))
        return Verdict::kPass;
    if (++state.seen.calls != state.fault.nth) return Verdict::kPass;
    state.seen.fired = true;
    // Sets errno before returning so that the wrapper can return -1 (or MAP_FAILED) just as a real
    // failing call would.
    errno = state.fault.error;
    return state.fault.shortWrite && call == IoCall::kWrite ? Verdict::kShort : Verdict::kFail;
}

// A write that the fault cuts short: half the bytes, at least one; a write
// of one byte or none fails instead.
bool ShortCount(std::size_t& count) {
    if (count < 2) return false;
    // Example: 5 bytes become 2, and 2 become 1.
    count /= 2;
    return true;
}

// The fault the process was started with, and its report at exit.
struct FromEnvironment {
    FromEnvironment() {
        IoFault fault;
        const char* text = std::getenv(kIoFaultVariable);
        if (!text || !ParseIoFault(text, fault)) return;
        // Forced to all threads, because the thread running static initialisation need not be the
        // one that does the I/O.
        fault.allThreads = true;
        ArmIoFault(fault);
        if (const char* report = std::getenv(kIoFaultReportVariable); report && *report)
            reportPath = report;
    }
    ~FromEnvironment() {
        // No report was asked for, or no valid fault was found.
        if (reportPath == nullptr) return;
        const IoFaultSeen seen = SeenIoFault();
        char line[32];
        // The report is the count of matching calls and whether the fault fired, for example "3
        // 1".
        const int n = std::snprintf(line, sizeof line, "%u %d\n", seen.calls, seen.fired ? 1 : 0);
        // Straight to the system: this write is no part of what is tested.
        const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A report that cannot be opened is dropped, since the process is already ending.
        if (fd < 0) return;
        (void)!::write(fd, line, static_cast<std::size_t>(n));
        ::close(fd);
    }
    const char* reportPath = nullptr;
};
FromEnvironment g_fromEnvironment;

}  // namespace

const char* IoCallName(IoCall call) {
    const int index = static_cast<int>(call);
    return index >= 0 && index < kIoCallKinds ? kCallNames[index] : nullptr;
}

void ArmIoFault(const IoFault& fault) {
    Armed& state = State();
    std::lock_guard guard(state.lock);
    state.fault = fault;
    state.thread = GetCurrentThreadId();
    state.seen = IoFaultSeen{};
    state.armed.store(true, std::memory_order_relaxed);
}

void DisarmIoFault() {
    Armed& state = State();
    std::lock_guard guard(state.lock);
    state.armed.store(false, std::memory_order_relaxed);
}

IoFaultSeen SeenIoFault() {
    Armed& state = State();
    std::lock_guard guard(state.lock);
    return state.seen;
}

std::string IoFaultText(const IoFault& fault) {
    const char* name = IoCallName(fault.call);
    // Empty for a call kind outside the table; otherwise the result is text that ParseIoFault
    // accepts.
    if (!name) return {};
    return std::string(name) + ":" + std::to_string(fault.nth) + ":" + std::to_string(fault.error) +
           (fault.shortWrite ? ":short" : "");
}

bool ParseIoFault(const char* text, IoFault& fault) {
    char name[16];
    unsigned nth = 0;
    int error = 0;
    char tail[8] = {};
    // Example: "write:3:5:short" gives four fields, with call kWrite, nth 3, error 5 and
    // shortWrite set; "write:3:5" gives three fields, which makes a plain failure.
    const int fields = std::sscanf(text, "%15[a-z]:%u:%d:%7s", name, &nth, &error, tail);
    // A missing field or a zero or negative error is rejected, so a fault that fires always sets
    // errno.
    if (fields < 3 || error <= 0) return false;
    // A fourth field is only accepted as "short".
    if (fields == 4 && std::strcmp(tail, "short") != 0) return false;
    for (int i = 0; i < kIoCallKinds; ++i) {
        if (std::strcmp(name, kCallNames[i]) != 0) continue;
        fault = IoFault{};
        fault.call = static_cast<IoCall>(i);
        fault.nth = nth;
        fault.error = error;
        fault.shortWrite = fields == 4;
        return true;
    }
    return false;
}

namespace sysio {

int Open(const char* path, int flags, mode_t mode) {
    // An open with O_DIRECTORY counts as a directory call, not an open.
    if (Judge((flags & O_DIRECTORY) ? IoCall::kDir : IoCall::kOpen) != Verdict::kPass) return -1;
    return ::open(path, flags, mode);
}

int OpenAt(int dir, const char* path, int flags, mode_t mode) {
    if (Judge((flags & O_DIRECTORY) ? IoCall::kDir : IoCall::kOpen) != Verdict::kPass) return -1;
    return ::openat(dir, path, flags, mode);
}

int MemFd(const char* name, unsigned flags) {
    if (Judge(IoCall::kOpen) != Verdict::kPass) return -1;
    return ::memfd_create(name, flags);
}

ssize_t Read(int fd, void* data, std::size_t count) {
    if (Judge(IoCall::kRead) != Verdict::kPass) return -1;
    return ::read(fd, data, count);
}

ssize_t PRead(int fd, void* data, std::size_t count, off_t offset) {
    if (Judge(IoCall::kRead) != Verdict::kPass) return -1;
    return ::pread(fd, data, count, offset);
}

ssize_t Write(int fd, const void* data, std::size_t count) {
    const Verdict verdict = Judge(IoCall::kWrite);
    // When the write is short, count is halved before the real call, so the caller sees fewer
    // bytes written than it asked for; a write of 0 or 1 byte fails instead.
    if (verdict == Verdict::kFail || (verdict == Verdict::kShort && !ShortCount(count))) return -1;
    return ::write(fd, data, count);
}

ssize_t PWrite(int fd, const void* data, std::size_t count, off_t offset) {
    const Verdict verdict = Judge(IoCall::kWrite);
    if (verdict == Verdict::kFail || (verdict == Verdict::kShort && !ShortCount(count))) return -1;
    return ::pwrite(fd, data, count, offset);
}

ssize_t WriteV(int fd, const struct iovec* pieces, int count) {
    const Verdict verdict = Judge(IoCall::kWrite);
    if (verdict == Verdict::kFail) return -1;
    if (verdict == Verdict::kPass) return ::writev(fd, pieces, count);
    // Short: the first half of the bytes of all pieces, as one write.
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    // Example: pieces of 4 and 6 bytes give 10 in total, so 5 are kept: all 4 of the first piece
    // and 1 of the second.
    if (!ShortCount(total)) return -1;
    std::size_t left = total;
    int used = 0;
    struct iovec cut[IOV_MAX];
    // Stops once the kept bytes are used up, so later pieces are left out and used counts only the
    // pieces that were sent.
    for (int i = 0; i < count && i < IOV_MAX && left > 0; ++i, ++used) {
        cut[i] = pieces[i];
        cut[i].iov_len = std::min(cut[i].iov_len, left);
        left -= cut[i].iov_len;
    }
    return ::writev(fd, cut, used);
}

int Truncate(int fd, off_t size) {
    // Truncation is judged as a write.
    if (Judge(IoCall::kWrite) != Verdict::kPass) return -1;
    return ::ftruncate(fd, size);
}

int Sync(int fd) {
    if (Judge(IoCall::kSync) != Verdict::kPass) return -1;
    return ::fsync(fd);
}

int Rename(const char* from, const char* to) {
    if (Judge(IoCall::kRename) != Verdict::kPass) return -1;
    return ::rename(from, to);
}

int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (Judge(IoCall::kRename) != Verdict::kPass) return -1;
    return ::renameat2(fromDir, from, toDir, to, flags);
}

int Link(const char* from, const char* to) {
    if (Judge(IoCall::kRename) != Verdict::kPass) return -1;
    // A hard link is judged as a rename.
    return ::link(from, to);
}

int Unlink(const char* path) {
    if (Judge(IoCall::kUnlink) != Verdict::kPass) return -1;
    return ::unlink(path);
}

int UnlinkAt(int dir, const char* name, int flags) {
    if (Judge(IoCall::kUnlink) != Verdict::kPass) return -1;
    return ::unlinkat(dir, name, flags);
}

int Lock(int fd, int cmd, struct flock* lock) {
    if (Judge(IoCall::kLock) != Verdict::kPass) return -1;
    return ::fcntl(fd, cmd, lock);
}

void* Map(void* at, std::size_t length, int protection, int flags, int fd, off_t offset) {
    // MAP_FAILED, not null, matches what mmap returns on failure.
    if (Judge(IoCall::kMap) != Verdict::kPass) return MAP_FAILED;
    return ::mmap(at, length, protection, flags, fd, offset);
}

int MakeDir(const char* path, mode_t mode) {
    if (Judge(IoCall::kDir) != Verdict::kPass) return -1;
    return ::mkdir(path, mode);
}

namespace {

// The root's folders are made here too, from the library's load on.
[[maybe_unused]] const bool kRootFolders = (SetRootMakeDir([](const char* path, unsigned mode) {
                                                // Running this during static initialisation routes
                                                // the root's folder creation through MakeDir, so a
                                                // directory fault also reaches those folders.
                                                return MakeDir(path, static_cast<mode_t>(mode));
                                            }),
                                            true);

}  // namespace

ssize_t ReadDirEntries(int dir, void* buffer, std::size_t size) {
    if (Judge(IoCall::kDir) != Verdict::kPass) return -1;
    return ::getdents64(dir, buffer, size);
}

}  // namespace sysio
}  // namespace platform
