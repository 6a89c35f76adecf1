#include "peers/spoolss/spoolss.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex g_lock;
std::vector<SpoolssSwitch> g_switches;
std::uintptr_t g_nextToken = 1;
bool g_balanced = true;
// The tokens of the switches this thread has not undone yet, the latest last:
// a switch made while another holds is undone first, as the identity it
// restores is the spooler's own.
thread_local std::vector<std::uintptr_t> t_open;

std::uint32_t ThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* RevertToPrinterSelf() {
    std::lock_guard<std::mutex> lock(g_lock);
    const std::uintptr_t token = g_nextToken++;
    t_open.push_back(token);
    g_switches.push_back({1, ThreadId(), token});
    return reinterpret_cast<void*>(token);
}

extern "C" __attribute__((visibility("default"))) int ImpersonatePrinterClient(void* token) {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto value = reinterpret_cast<std::uintptr_t>(token);
    g_switches.push_back({0, ThreadId(), value});
    if (value == 0 || t_open.empty() || t_open.back() != value) {
        g_balanced = false;
        return 0;
    }
    t_open.pop_back();
    return 1;
}

extern "C" __attribute__((visibility("default"))) std::size_t QzxSpoolssSwitches(SpoolssSwitch* out,
                                                                                 std::size_t max) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (out) std::copy_n(g_switches.begin(), std::min(max, g_switches.size()), out);
    return g_switches.size();
}

extern "C" __attribute__((visibility("default"))) int QzxSpoolssBalanced() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_balanced) return 0;
    // Every switch to the spooler is followed by its undoing on the same thread.
    std::vector<SpoolssSwitch> open;
    for (const SpoolssSwitch& s : g_switches) {
        if (s.toSpooler) {
            open.push_back(s);
            continue;
        }
        auto it = std::find_if(open.begin(), open.end(), [&](const SpoolssSwitch& o) {
            return o.token == s.token && o.thread == s.thread;
        });
        if (it == open.end()) return 0;
        open.erase(it);
    }
    return open.empty() ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) void QzxSpoolssReset() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_switches.clear();
    g_balanced = true;
}
