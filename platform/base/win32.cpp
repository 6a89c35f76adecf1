#include "platform/base/win32.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Trivially destructible: threads of a plug-in that is unloaded before they
// end have nothing to run at their exit.
struct LastError {
    DWORD error = ERROR_SUCCESS;
    DWORD (*resolve)(const char* path) = nullptr;  // set while the error waits to be told
    char path[1024];                               // a UTF-8 path of MAX_PATH units fits
};
thread_local LastError t_last;

// Cached: the id is asked for names that must differ between processes, and
// asking the kernel each time costs a system call. A forked child asks anew.
std::atomic<pid_t> g_processId{0};

}  // namespace

void SetLastError(DWORD error) {
    t_last.error = error;
    t_last.resolve = nullptr;
}
DWORD GetLastError() {
    if (t_last.resolve != nullptr) {
        DWORD (*resolve)(const char*) = t_last.resolve;
        t_last.resolve = nullptr;
        t_last.error = resolve(t_last.path);
    }
    return t_last.error;
}

namespace platform {

void SetLastErrorWhenAsked(DWORD (*resolve)(const char* path), const char* path,
                           std::size_t length) {
    if (length >= sizeof t_last.path) {
        SetLastError(resolve(path));
        return;
    }
    std::memcpy(t_last.path, path, length);
    t_last.path[length] = '\0';
    t_last.resolve = resolve;
}

// Constant-initialised: a read needs no guard check and no wrapper call.
thread_local constinit DWORD t_currentThreadId = 0;

DWORD AssignCurrentThreadId() {
    return t_currentThreadId = static_cast<DWORD>(::syscall(SYS_gettid));
}

}  // namespace platform

DWORD GetCurrentProcessId() {
    pid_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const bool forgetInChild =
            ::pthread_atfork(nullptr, nullptr, [] { g_processId.store(0); }) == 0;
        id = ::getpid();
        if (forgetInChild) g_processId.store(id, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(id);
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    long long product = static_cast<long long>(a) * b;
    long long half = (c > 0 ? c : -static_cast<long long>(c)) / 2;
    bool negative = (product < 0) != (c < 0);
    long long magnitude = (product < 0 ? -product : product) + half;
    long long result = magnitude / (c > 0 ? c : -static_cast<long long>(c));
    if (negative) result = -result;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int>(result);
}
