/*
 * Provides per-thread last-error storage, thread and process ids from the OS, and MulDiv.
 */
#include "platform/win32.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}
DWORD GetLastError() {
    return t_lastError;
}

DWORD GetCurrentThreadId() {
    // This is initialised once per thread on the first call, so gettid runs only once per thread.
    thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

// The 64-bit product cannot overflow, and the quotient rounds half away from zero: MulDiv(5,1,2)
// is (5+1)/2 = 3, and MulDiv(-5,1,2) is -3. Division by zero and results outside the int range
// give -1.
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
