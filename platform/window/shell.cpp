#include "platform/window/shell.h"

#include <cstdint>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<platform::ShellExecution> g_calls;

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

namespace platform {

std::vector<ShellExecution> TakeShellExecutions() {
    std::lock_guard lock(g_mutex);
    std::vector<ShellExecution> out;
    out.swap(g_calls);
    return out;
}

}  // namespace platform
