/*
 * Starts child programs with posix_spawn from a UTF-16 argument vector and follows each one
 * through a ProcessObject registered in the handle table. Start converts the program, arguments
 * and folder to UTF-8, prepares spawn attributes in a SpawnSetup, spawns, then hands the object to
 * a detached reaper thread and to a new handle, which share it. The reaper records the exit status
 * and wakes waiters; GetExitCodeProcess, TerminateProcess and waits read the same object under its
 * mutex. SplitCommandLine and QuoteArgument convert between a command line and an argument vector,
 * and CreateProcessW uses the first to feed Start.
 */
#include "platform/kernel/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/file.h"

// The child gets this process's environment: it is passed as posix_spawn's environment vector.
extern char** environ;

namespace platform {
namespace {

// One started child, shared by its handle and its reaper thread.
class ProcessObject : public KernelObject {
  public:
    explicit ProcessObject(pid_t pid) : pid_(pid) {}

    // Blocks on the condition variable until the reaper sets ended_; the predicate form also
    // covers spurious wake-ups. A finite wait that runs out with the child still running gives
    // WAIT_TIMEOUT.
    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        auto ended = [&] { return ended_; };
        if (milliseconds == INFINITE) {
            cv_.wait(lock, ended);
        } else if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
            return WAIT_TIMEOUT;
        }
        return WAIT_OBJECT_0;
    }

    // ended_ and exitCode_ are read under the lock the reaper writes them under, so a caller never
    // sees one without the other.
    DWORD ExitCode() {
        std::lock_guard lock(mutex_);
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }

    void Kill() {
        // Under the lock the child is not reaped yet, so its pid is still
        // its own and cannot name a newer process.
        std::lock_guard lock(mutex_);
        if (!ended_) ::kill(pid_, SIGKILL);
    }

    // The reaper: waits for the end without reaping, then reaps under the
    // lock.
    static void Reap(std::shared_ptr<ProcessObject> self) {
        // WNOWAIT leaves the child unreaped, so its pid stays reserved while Kill may still signal
        // it; EINTR only retries the wait.
        siginfo_t info{};
        int r;
        do {
            r = ::waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOWAIT);
        } while (r != 0 && errno == EINTR);
        std::lock_guard lock(self->mutex_);
        int status = 0;
        pid_t reaped;
        do {
            // Reaping happens under the lock, and ended_ is set before the lock is let go, so Kill
            // never signals a pid that may already belong to another process.
            reaped = ::waitpid(self->pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == self->pid_ && WIFEXITED(status)) {
            self->exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
        } else if (reaped == self->pid_ && WIFSIGNALED(status)) {
            // A child ended by a signal reads 128 + its number: SIGKILL (9) gives 137.
            self->exitCode_ = 128 + static_cast<DWORD>(WTERMSIG(status));
        } else {
            self->exitCode_ = 0xFFFFFFFFu;  // reaped elsewhere: the status is lost
        }
        self->ended_ = true;
        self->cv_.notify_all();
    }

  private:
    // Fixed at the start; ended_ and exitCode_ below change only under mutex_, and only in Reap.
    const pid_t pid_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

// Maps posix_spawn's error number; every number not listed, such as EACCES or EPERM, becomes
// ERROR_ACCESS_DENIED.
DWORD SpawnError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case E2BIG:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// Spawn attributes and file actions, destroyed with the scope.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // False when any init or setting failed; Start reads it after construction and may clear it
    // further.
    bool ok;

    explicit SpawnSetup(bool detached) {
        ok = ::posix_spawnattr_init(&attr) == 0;
        if (::posix_spawn_file_actions_init(&actions) != 0) {
            if (ok) ::posix_spawnattr_destroy(&attr);
            ok = false;
            return;
        }
        if (!ok) return;
        // The child starts with no blocked signals and the default actions of
        // the ones a caller may have ignored or caught.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, sig);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // A new session detaches the child from the caller's controlling terminal.
        if (detached) flags |= POSIX_SPAWN_SETSID;
        ok = ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
             ::posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
             ::posix_spawnattr_setflags(&attr, flags) == 0;
        if (detached) {
            // Descriptors 0, 1 and 2 are reopened on /dev/null in the child: input read-only,
            // output and error write-only.
            for (int fd : {0, 1, 2}) {
                ok = ok && ::posix_spawn_file_actions_addopen(
                               &actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
            }
        }
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attr);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

BOOL Start(LPCWSTR applicationName, const LPCWSTR* argv, DWORD creationFlags,
           LPCWSTR currentDirectory, PROCESS_INFORMATION* info) {
    // Only DETACHED_PROCESS is accepted; any other bit is refused before anything is converted or
    // started.
    if (!applicationName || !info || (creationFlags & ~DETACHED_PROCESS) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *info = PROCESS_INFORMATION{};
    std::string program;
    // PosixPath sets its own error when the path cannot be converted.
    if (!PosixPath(applicationName, program)) return FALSE;
    std::vector<std::string> args;
    if (argv) {
        for (const LPCWSTR* a = argv; *a; ++a) {
            args.emplace_back();
            if (!Utf16ToUtf8(*a, args.back())) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return FALSE;
            }
        }
    } else {
        // Without argv, argv[0] is the converted program path and there are no other arguments.
        args.push_back(program);
    }
    // The pointers are taken only once args is complete: growing args could move the strings and
    // their buffers.
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    std::string folder;
    if (currentDirectory) {
        struct stat st {};
        if (!PosixPath(currentDirectory, folder)) return FALSE;
        // Checked here so a missing folder gives ERROR_DIRECTORY rather than a spawn error; the
        // change of folder itself happens only in the child.
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    SpawnSetup setup((creationFlags & DETACHED_PROCESS) != 0);
    if (setup.ok && !folder.empty())
        setup.ok = ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str()) == 0;
    // Any failure to set the spawn up is reported as ERROR_NOT_ENOUGH_MEMORY.
    if (!setup.ok) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pid_t pid = 0;
    int error =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, pointers.data(), environ);
    if (error != 0) {
        SetLastError(SpawnError(error));
        return FALSE;
    }
    // Shared by the reaper thread and the handle, so closing the handle before the child ends
    // still leaves the object alive for the reaper.
    auto process = std::make_shared<ProcessObject>(pid);
    // The reaper runs even when the thread cannot be made to wait for it.
    std::thread(&ProcessObject::Reap, process).detach();
    info->hProcess = RegisterHandle(process);
    info->dwProcessId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace
}  // namespace platform

BOOL CreateProcessArgvW(LPCWSTR applicationName, const LPCWSTR* argv, DWORD creationFlags,
                        PROCESS_INFORMATION* info) {
    try {
        return platform::Start(applicationName, argv, creationFlags, nullptr, info);
    } catch (const std::exception&) {
        // Out of memory or no thread for the reaper after the start: the
        // child runs on, unreaped until this process ends.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* info) {
    if (processAttributes || threadAttributes || environment ||
        (startupInfo && startupInfo->cb != sizeof(STARTUPINFOW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        std::vector<std::u16string> args;
        // A null command line leaves args empty, so Start gets a null argv and runs the program
        // with its path alone.
        if (commandLine) args = platform::SplitCommandLine(commandLine);
        std::vector<LPCWSTR> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // args stays alive for the whole call, since argv points into its strings.
        return platform::Start(applicationName, args.empty() ? nullptr : argv.data(), creationFlags,
                               currentDirectory, info);
    } catch (const std::exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

namespace platform {

// For `"C:\a b\x.exe" -y` the program is `C:\a b\x.exe`: backslashes in it are kept as they are
// and the quotes only toggle whether blanks end it.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [&](std::size_t k) { return line[k] == u' ' || line[k] == u'\t'; };
    // The program: no escapes, a quoted part ends at the next quote.
    std::u16string program;
    bool quoted = false;
    for (; i < n; ++i) {
        if (line[i] == u'"') {
            quoted = !quoted;
        } else if (!quoted && blank(i)) {
            break;
        } else {
            program += line[i];
        }
    }
    args.push_back(program);
    while (true) {
        while (i < n && blank(i)) ++i;
        if (i >= n) break;
        std::u16string arg;
        quoted = false;
        // A run of backslashes is counted first, because what they mean depends on whether a quote
        // follows.
        while (i < n && (quoted || !blank(i))) {
            std::size_t slashes = 0;
            while (i < n && line[i] == u'\\') {
                ++slashes;
                ++i;
            }
            // For `a\\\"b` three backslashes precede the quote: one backslash and a literal quote,
            // giving `a\"b`; with `a\\"b` two give one backslash and the quote opens a quoted
            // part.
            if (i < n && line[i] == u'"') {
                arg.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    arg += u'"';
                } else if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    // A doubled quote inside a quoted part is one quote.
                    arg += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, u'\\');
                // The character after backslashes not followed by a quote is taken only when it
                // still belongs to the argument; a blank outside quotes ends it here.
                if (i < n && (quoted || !blank(i))) arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::u16string QuoteArgument(const std::u16string& argument) {
    // An empty argument is quoted as `""` so that splitting still gives it as an argument rather
    // than dropping it.
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos)
        return argument;
    std::u16string out = u"\"";
    std::size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
        slashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled.
    out.append(slashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace platform

// An unknown handle gives ERROR_INVALID_HANDLE even when exitCode is null too.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    auto object = platform::LookupHandleAs<platform::ProcessObject>(process);
    if (!object || !exitCode) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

// The exit code asked for is not used; a child that has ended already is left alone and TRUE is
// still returned.
BOOL TerminateProcess(HANDLE process, UINT) {
    auto object = platform::LookupHandleAs<platform::ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Kill();
    return TRUE;
}
