/*
 * Records shell-open and help-viewer calls instead of running them. Each call with a non-empty
 * file name is appended to its own list under one mutex, and the Take functions hand that list
 * over and leave it empty.
 */
#include "platform/window/shell.h"

#include <cstdint>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<platform::ShellExecution> g_calls;
std::vector<platform::HtmlHelpCall> g_helpCalls;

// Swaps the list out under the lock, so a call recorded while a test reads its copy lands in the
// next batch instead of being lost.
template <class Call>
std::vector<Call> Take(std::vector<Call>& calls) {
    std::lock_guard lock(g_mutex);
    std::vector<Call> out;
    out.swap(calls);
    return out;
}

std::u16string Text(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show) {
    if (!file || !*file) return reinterpret_cast<HINSTANCE>(std::uintptr_t{2});
    std::lock_guard lock(g_mutex);
    g_calls.push_back({owner, Text(verb), Text(file), Text(parameters), Text(directory), show});
    return reinterpret_cast<HINSTANCE>(std::uintptr_t{42});
}

HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data) {
    if (!file || !*file) return nullptr;
    std::lock_guard lock(g_mutex);
    g_helpCalls.push_back({caller, file, command, data});
    // The viewer's window is never one of ours: a handle no call accepts.
    return reinterpret_cast<HWND>(std::uintptr_t{0x4848});
}

namespace platform {

std::vector<ShellExecution> TakeShellExecutions() {
    return Take(g_calls);
}

std::vector<HtmlHelpCall> TakeHtmlHelpCalls() {
    return Take(g_helpCalls);
}

}  // namespace platform
