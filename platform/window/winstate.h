// The window manager's own state, shared by its files (not for the rest of
// the system): classes, windows in their table, each thread's queue, timers
// and hooks, and the geometry and invalidation helpers that windows, messages
// and painting all use. Every window field is guarded by g_mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window/wininternal.h"

namespace platform::wm {

using Clock = std::chrono::steady_clock;

// Error codes of the window manager.
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;

struct WindowClass {
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;       // children only
    HWND owner = nullptr;        // top-level windows only
    std::vector<HWND> children;  // z-order, topmost first
    LONG_PTR id = 0;
    std::u16string text;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    RECT rect{};  // in the parent's client coordinates (screen for top-level)
    DWORD thread = 0;
    HINSTANCE instance = nullptr;
    bool destroying = false;
    bool needPaint = false;
    bool needErase = false;
    bool needFrame = false;
    RECT update{};
    HBITMAP surface = nullptr;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
};

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    Clock::time_point due;
};

struct Hook {
    HHOOK handle;
    int kind;
    HOOKPROC proc;
};

struct ThreadState {
    DWORD id = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    bool wake = false;  // set by another thread's invalidation
    // Owned by the thread itself (no lock needed).
    std::vector<Timer> timers;
    std::vector<Hook> hooks;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    UINT_PTR nextTimerId = 1;
};

extern std::recursive_mutex g_mutex;  // the window table, classes and window fields
extern std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> g_windows;
extern std::uintptr_t g_nextHook;
extern POINT g_cursorPos;

// The calling thread's queue, created with the thread's first window or message.
ThreadState& Self();
std::shared_ptr<ThreadState> ThreadOf(DWORD id);
// Wakes a thread that waits for messages (after an invalidation from another thread).
void Wake(DWORD threadId);
std::shared_ptr<Window> Get(HWND hwnd);
// As Get, setting ERROR_INVALID_WINDOW_HANDLE when there is no such window.
std::shared_ptr<Window> GetOrFail(HWND hwnd);
bool SameName(const std::u16string& a, LPCWSTR b);
std::shared_ptr<WindowClass> FindClass(LPCWSTR name);
bool IsTopLevel(const Window& w);
// Frame widths between a window's rectangle and its client area.
RECT FrameInsets(DWORD style, DWORD exStyle);
// The client rectangle in the window's own window coordinates.
RECT ClientInWindow(const Window& w);
// The screen position of the window's top-left corner, and of its client area.
POINT WindowOrigin(HWND hwnd);
POINT ClientOrigin(HWND hwnd);
bool Intersect(RECT& a, const RECT& b);
bool IsEmpty(const RECT& r);
void Union(RECT& a, const RECT& b);

// Drops the calling thread's timers of a window (the window is going).
void RemoveTimersOf(HWND hwnd);

// Marks an area of a window's client (and its children's) as needing paint.
void InvalidateTree(const std::shared_ptr<Window>& w, RECT area, bool erase, bool frame);
void InvalidateInternal(HWND hwnd, const RECT* rect, bool erase, bool frame);
// Invalidates what a window covers in its parent (after it moved or hid).
void InvalidateUnder(const Window& w);

// The device contexts the drawing layer asks for a window's client.
HDC WindowDC(HWND window);
int ReleaseWindowDC(HWND window, HDC dc);

}  // namespace platform::wm
