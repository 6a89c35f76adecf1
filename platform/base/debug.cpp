#include "platform/base/debug.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<std::u16string> g_output;
// A process that never reads its output keeps only the newest texts.
constexpr std::size_t kKept = 1024;

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    std::lock_guard lock(g_mutex);
    if (g_output.size() >= kKept) g_output.erase(g_output.begin());
    g_output.emplace_back(text);
}

namespace platform {

std::vector<std::u16string> TakeDebugOutput() {
    std::lock_guard lock(g_mutex);
    std::vector<std::u16string> out;
    out.swap(g_output);
    return out;
}

}  // namespace platform
