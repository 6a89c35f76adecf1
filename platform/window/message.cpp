// The message queue of each thread: sent and posted messages, the message
// loop's calls, timers, hooks and the idle pump.
#include "platform/window/window.h"

#include <algorithm>
#include <chrono>

#include "platform/window/winstate.h"

using namespace platform::wm;

namespace {

// The procedure is read under g_mutex but called after the lock is released, so it can call back
// into window functions; an unknown window or null procedure yields 0.
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto w = Get(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Drains messages sent from other threads one at a time: each is popped under the thread's lock,
// delivered without it, then its result is stored and waiting senders are woken through the same
// condition variable they wait on.
void ProcessSentMessages(ThreadState& self) {
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard lock(self.m);
            if (self.sent.empty()) return;
            s = self.sent.front();
            self.sent.pop_front();
        }
        LRESULT r = Deliver(s->hwnd, s->message, s->wParam, s->lParam);
        std::lock_guard lock(self.m);
        s->result = r;
        s->done = true;
        self.cv.notify_all();
    }
}

// A filter window matches itself and its descendants; min and max both 0 mean any message.
bool MatchesFilter(HWND msgWindow, HWND filter, UINT message, UINT min, UINT max) {
    if (filter && msgWindow != filter && !IsChild(filter, msgWindow)) return false;
    if (min == 0 && max == 0) return true;
    return message >= min && message <= max;
}

// A window of this thread that needs painting and whose ancestors do not.
HWND FindPaintWindow(DWORD thread, HWND filter) {
    std::lock_guard lock(g_mutex);
    for (auto& [key, w] : g_windows) {
        // Only visible windows of this thread that need painting and are not being destroyed
        // qualify; the first match in g_windows order is returned.
        if (w->thread != thread || !w->needPaint || w->destroying || !(w->style & WS_VISIBLE))
            continue;
        if (filter && w->handle != filter && !IsChild(filter, w->handle)) continue;
        bool ancestorPending = false;
        for (auto p = w->parent ? Get(w->parent) : nullptr; p;
             p = p->parent ? Get(p->parent) : nullptr) {
            // A window waits while any ancestor still needs painting or is hidden, so parents are
            // painted before their children.
            if (p->needPaint || !(p->style & WS_VISIBLE)) {
                ancestorPending = true;
                break;
            }
        }
        if (!ancestorPending) return w->handle;
    }
    return nullptr;
}

// Order of service: sent messages, then the oldest matching posted message, then WM_QUIT once no
// posted message matches, then WM_PAINT, then the first due timer.
bool PeekInternal(MSG* msg, HWND filter, UINT min, UINT max, UINT remove) {
    ThreadState& self = Self();
    ProcessSentMessages(self);
    {
        std::lock_guard lock(self.m);
        for (auto it = self.posted.begin(); it != self.posted.end(); ++it) {
            if (!MatchesFilter(it->hwnd, filter, it->message, min, max)) continue;
            *msg = *it;
            if (remove & PM_REMOVE) self.posted.erase(it);
            return true;
        }
        if (self.quit) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quitCode), 0, GetTickCount(), {}};
            if (remove & PM_REMOVE) self.quit = false;
            return true;
        }
        // Clears the wake flag after the posted queue was found empty, so a later wake is not
        // lost.
        self.wake = false;
    }
    if (min == 0 || (WM_PAINT >= min && WM_PAINT <= max)) {
        if (HWND p = FindPaintWindow(self.id, filter)) {
            *msg = MSG{p, WM_PAINT, 0, 0, GetTickCount(), g_cursorPos};
            return true;
        }
    }
    if (min == 0 || (WM_TIMER >= min && WM_TIMER <= max)) {
        auto now = Clock::now();
        for (auto& t : self.timers) {
            if (t.due > now) continue;
            if (filter && t.hwnd != filter && !IsChild(filter, t.hwnd)) continue;
            *msg = MSG{t.hwnd,         WM_TIMER,   t.id, reinterpret_cast<LPARAM>(t.proc),
                       GetTickCount(), g_cursorPos};
            // PM_REMOVE reschedules the timer one period from now; without it the same timer stays
            // due and is returned again.
            if (remove & PM_REMOVE) t.due = now + std::chrono::milliseconds(t.elapse);
            return true;
        }
    }
    return false;
}

// Waits until something arrives for the thread or its next timer is due.
void WaitForWork(ThreadState& self) {
    // Without timers the wait has no deadline; otherwise it ends at the earliest due time even if
    // nothing arrives.
    Clock::time_point until = Clock::time_point::max();
    for (auto& t : self.timers) until = std::min(until, t.due);
    std::unique_lock lock(self.m);
    auto ready = [&] {
        return !self.posted.empty() || !self.sent.empty() || self.quit || self.wake;
    };
    if (until == Clock::time_point::max()) {
        self.cv.wait(lock, ready);
    } else {
        self.cv.wait_until(lock, until, ready);
    }
    self.wake = false;
}

}  // namespace

namespace platform::wm {

// Only timers of the calling thread are removed.
void RemoveTimersOf(HWND hwnd) {
    auto& timers = Self().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

}  // namespace platform::wm

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = GetOrFail(window);
    if (!w) return 0;
    // A window of the calling thread has its procedure called directly.
    if (w->thread == GetCurrentThreadId()) return Deliver(window, message, wParam, lParam);
    auto target = ThreadOf(w->thread);
    if (!target) return 0;
    auto s = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam});
    std::unique_lock lock(target->m);
    target->sent.push_back(s);
    target->cv.notify_all();
    // Blocks until the target thread has delivered the message or the window no longer exists.
    target->cv.wait(lock, [&] { return s->done || !IsWindow(window); });
    return s->result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD thread = GetCurrentThreadId();
    // A null window posts a thread message to the calling thread.
    if (window) {
        auto w = GetOrFail(window);
        if (!w) return FALSE;
        thread = w->thread;
    }
    std::shared_ptr<ThreadState> target =
        thread == GetCurrentThreadId() ? nullptr : ThreadOf(thread);
    if (thread != GetCurrentThreadId() && !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadState& t = target ? *target : Self();
    std::lock_guard lock(t.m);
    t.posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), g_cursorPos});
    t.cv.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    ThreadState& self = Self();
    std::lock_guard lock(self.m);
    // Only a flag, reported once no posted message remains to be read.
    self.quit = true;
    self.quitCode = exitCode;
    self.cv.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 is returned through the BOOL result for a null msg.
        return -1;
    }
    ThreadState& self = Self();
    for (;;) {
        if (PeekInternal(msg, window, filterMin, filterMax, PM_REMOVE))
            return msg->message != WM_QUIT;
        // Idle hooks run once between finding the queue empty and waiting, and a message they post
        // is picked up before sleeping.
        platform::RunIdleHooks();
        if (PeekInternal(msg, window, filterMin, filterMax, PM_REMOVE))
            return msg->message != WM_QUIT;
        WaitForWork(self);
    }
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    return PeekInternal(msg, window, filterMin, filterMax, remove) ? TRUE : FALSE;
}

BOOL WaitMessage() {
    ThreadState& self = Self();
    MSG m;
    if (PeekInternal(&m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
    WaitForWork(self);
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    UINT vk = static_cast<UINT>(msg->wParam);
    char16_t ch = 0;
    // Only these five keys give WM_CHAR, using the key code as the character; it is posted, so it
    // arrives after the current message.
    if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE)
        ch = static_cast<char16_t>(vk);
    if (!ch) return FALSE;
    PostMessageW(msg->hwnd, WM_CHAR, ch, msg->lParam);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    // A timer created with a procedure calls that procedure with the tick count instead of the
    // window's procedure.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    LRESULT r = Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        // A procedure that leaves its window invalid would be sent WM_PAINT
        // forever; the update region is dropped after one delivery.
        std::lock_guard lock(g_mutex);
        if (auto w = Get(msg->hwnd)) {
            w->needPaint = w->needErase = w->needFrame = false;
            w->update = RECT{};
        }
    }
    return r;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    ThreadState& self = Self();
    if (window) {
        auto w = GetOrFail(window);
        if (!w) return 0;
    } else {
        // A windowless timer always gets a new id from the thread's counter; the id passed in is
        // ignored.
        id = self.nextTimerId++;
    }
    // Periods below 10 ms are raised to 10.
    elapse = std::max<UINT>(elapse, 10);
    auto due = Clock::now() + std::chrono::milliseconds(elapse);
    for (auto& t : self.timers) {
        if (t.hwnd == window && t.id == id) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = due;
            // Resetting an existing window timer returns 1; a new one returns its id, or 1 if the
            // id is 0.
            return window ? 1 : id;
        }
    }
    self.timers.push_back(Timer{window, id, elapse, proc, due});
    return window ? (id ? id : 1) : id;
}

// Only timers of the calling thread can be killed.
BOOL KillTimer(HWND window, UINT_PTR id) {
    auto& timers = Self().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    if (it == timers.end()) return FALSE;
    timers.erase(it);
    return TRUE;
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    // Hooks can only be set for the calling thread, given as its id or 0.
    if (!proc || (threadId && threadId != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HHOOK h;
    {
        std::lock_guard lock(g_mutex);
        h = reinterpret_cast<HHOOK>(g_nextHook++);
    }
    auto& hooks = Self().hooks;
    // New hooks go to the front, so the newest hook of a kind is called first and chains to older
    // ones.
    hooks.insert(hooks.begin(), Hook{h, kind, proc});
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    auto& hooks = Self().hooks;
    auto it =
        std::find_if(hooks.begin(), hooks.end(), [&](const Hook& x) { return x.handle == hook; });
    if (it == hooks.end()) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    hooks.erase(it);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    auto hooks = Self().hooks;  // a hook may unhook itself
    auto it =
        std::find_if(hooks.begin(), hooks.end(), [&](const Hook& x) { return x.handle == hook; });
    if (it == hooks.end()) return 0;
    int kind = it->kind;
    for (++it; it != hooks.end(); ++it) {
        // Passes to the next hook of the same kind after this one; the last in the chain returns
        // 0.
        if (it->kind == kind) return it->proc(code, wParam, lParam);
    }
    return 0;
}

namespace platform {

// Calls only the newest foreground-idle hook; older ones run only if it chains with
// CallNextHookEx. The list is copied so the hook may unhook.
void RunIdleHooks() {
    auto hooks = Self().hooks;
    for (auto& h : hooks) {
        if (h.kind == WH_FOREGROUNDIDLE) {
            h.proc(HC_ACTION, 0, 0);
            return;
        }
    }
}

// Translates and dispatches every ready message, returning how many; it runs idle hooks between
// rounds and stops when they leave nothing new, or after 10000 rounds.
int PumpMessages() {
    int count = 0;
    for (int round = 0; round < 10000; ++round) {
        MSG msg;
        while (PeekInternal(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // WM_QUIT is posted again so the caller's own loop still sees it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return count;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            ++count;
        }
        RunIdleHooks();
        if (!PeekInternal(&msg, nullptr, 0, 0, PM_NOREMOVE)) break;
    }
    return count;
}

}  // namespace platform
