// Windows and their tree: classes, creation and destruction, the default
// window procedure, window fields and text, focus and activation, showing,
// placing and hit-testing windows, the cursor and the keyboard state.
#include "platform/window/window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/wstr.h"
#include "platform/window/winstate.h"

using namespace platform::wm;

namespace platform::wm {

// Recursive lock over the window table, the class list and the fields of every Window. It must be
// recursive because helpers such as Get, FindClass and GetClientRect lock it again while their
// callers already hold it.
std::recursive_mutex g_mutex;
// Maps each handle's integer value to its Window. A window counts as live exactly while it has an
// entry here, which is all that IsWindow tests.
std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> g_windows;
std::uintptr_t g_nextHook = 0x20000;
// Cursor position in screen coordinates. SetCursorPos writes it and GetCursorPos and GetMessagePos
// read it, all without a lock.
POINT g_cursorPos{};

}  // namespace platform::wm

namespace {

// SetWindowPos bits the manager adds for itself: the client area kept its
// size / place, so no WM_SIZE / WM_MOVE follows.
constexpr UINT SWP_NOCLIENTSIZE = 0x0800;
// Both bits are set inside SetWindowPos by comparing the old and new rectangles. DefWindowProcW
// reads them on WM_WINDOWPOSCHANGED to decide which of WM_SIZE and WM_MOVE to send.
constexpr UINT SWP_NOCLIENTMOVE = 0x1000;

// Each creation takes the current value and adds 2, so handles only grow: the first window gets
// 0x10010 and the next 0x10012. WindowFromPoint relies on this growth to rank top-level windows by
// handle.
std::uintptr_t g_nextHandle = 0x10010;
// Registered classes in registration order. RegisterClassExW derives each atom from this list's
// size.
std::vector<std::shared_ptr<WindowClass>> g_classes;
// Set once, under g_mutex, by EnsureSystemClasses, so the built-in classes are registered a single
// time.
bool g_systemClasses = false;

std::mutex g_threadsMutex;
// Per-thread state keyed by thread id. It is guarded by g_threadsMutex rather than g_mutex, so
// ThreadOf and Wake never need the window lock.
std::map<DWORD, std::shared_ptr<ThreadState>> g_threads;

// Cursor handle shared by all threads. SetCursor and GetCursor touch it without a lock.
HCURSOR g_cursor = nullptr;

void Activate(HWND hwnd, WORD how);

// Moves keyboard focus without touching activation. The new focus is recorded first, then the old
// window (if it still exists) gets WM_KILLFOCUS naming the new one, then the new window gets
// WM_SETFOCUS naming the old one.
void ChangeFocus(HWND hwnd) {
    ThreadState& self = Self();
    HWND old = self.focus;
    if (old == hwnd) return;
    self.focus = hwnd;
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The recheck matters because a WM_KILLFOCUS handler may itself call SetFocus. In that case
    // the newer focus stands and this window gets no WM_SETFOCUS.
    if (hwnd && self.focus == hwnd)
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// The old active window is told first, with WM_NCACTIVATE FALSE and then WM_ACTIVATE WA_INACTIVE.
// Then the new window gets WM_NCACTIVATE TRUE and WM_ACTIVATE with `how`. DefWindowProcW answers
// WM_ACTIVATE by focusing the window, so activation normally carries focus along with it.
void Activate(HWND hwnd, WORD how) {
    ThreadState& self = Self();
    HWND old = self.active;
    if (old == hwnd) return;
    if (old && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(hwnd));
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    }
    // The active window changes only after the old window's handlers have run, so during those
    // handlers GetActiveWindow still returns the old window.
    self.active = hwnd;
    if (!hwnd) {
        if (old && IsWindow(old)) SendMessageW(old, WM_ACTIVATEAPP, FALSE, 0);
        return;
    }
    // WM_ACTIVATEAPP TRUE is sent only when the thread goes from no active window to one.
    // Switching between two of the thread's windows sends none.
    if (!old) SendMessageW(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    SendMessageW(hwnd, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
    SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
}

void DestroyTree(HWND hwnd);

}  // namespace

namespace platform::wm {

// Creates the calling thread's state on first use and registers it under its thread id. The
// thread_local pointer and the g_threads entry share ownership, so other threads can still reach
// the state through ThreadOf.
ThreadState& Self() {
    thread_local std::shared_ptr<ThreadState> self = [] {
        auto state = std::make_shared<ThreadState>();
        state->id = GetCurrentThreadId();
        std::lock_guard lock(g_threadsMutex);
        g_threads[state->id] = state;
        return state;
    }();
    return *self;
}

// Returns null for a thread that has never called Self.
std::shared_ptr<ThreadState> ThreadOf(DWORD id) {
    std::lock_guard lock(g_threadsMutex);
    auto it = g_threads.find(id);
    return it == g_threads.end() ? nullptr : it->second;
}

// The flag is set under the thread's own mutex before the notify, so a waiter that tests the flag
// under that mutex cannot miss the wake-up. Unknown thread ids are ignored.
void Wake(DWORD threadId) {
    if (auto t = ThreadOf(threadId)) {
        std::lock_guard lock(t->m);
        t->wake = true;
        t->cv.notify_all();
    }
}

// Returns a shared_ptr, so the Window stays usable by the caller even if it is removed from
// g_windows meanwhile. Null, the desktop handle and freed handles all give null.
std::shared_ptr<Window> Get(HWND hwnd) {
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == g_windows.end()) return nullptr;
    return it->second;
}

// Same lookup as Get, but a miss also sets ERROR_INVALID_WINDOW_HANDLE, so callers can just return
// failure.
std::shared_ptr<Window> GetOrFail(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Class names compare without regard to case, so "Button" and "BUTTON" name the same class.
bool SameName(const std::u16string& a, LPCWSTR b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

// Integer-resource names never match any class. Otherwise the first class in registration order
// with an equal name is returned.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    std::lock_guard lock(g_mutex);
    for (auto& c : g_classes) {
        if (SameName(c->name, name)) return c;
    }
    return nullptr;
}

// Only WS_CHILD makes a window a child. Every other window, owned or not, is top-level and keeps
// its rectangle in screen coordinates.
bool IsTopLevel(const Window& w) {
    return !(w.style & WS_CHILD);
}

// Frame widths between a window's rectangle and its client area.
RECT FrameInsets(DWORD style, DWORD exStyle) {
    RECT r{};
    int edge = 0;
    // A full caption (both WS_BORDER and WS_DLGFRAME bits), a lone dialog frame or a modal frame
    // gives 3 per side. A plain border gives 1.
    if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) ||
        (exStyle & WS_EX_DLGMODALFRAME)) {
        edge = 3;
    } else if (style & WS_BORDER) {
        edge = 1;
    }
    // Edge styles add to the frame rather than replace it. For example, WS_BORDER plus
    // WS_EX_CLIENTEDGE plus WS_EX_STATICEDGE gives 1 + 2 + 1 = 4 per side.
    if (exStyle & WS_EX_CLIENTEDGE) edge += 2;
    if (exStyle & WS_EX_STATICEDGE) edge += 1;
    r.left = r.top = r.right = r.bottom = edge;
    // Only the top grows by the caption height. For example, WS_CAPTION with WS_EX_CLIENTEDGE
    // gives 5 on three sides and 5 plus kCaptionHeight on top.
    if ((style & WS_CAPTION) == WS_CAPTION) r.top += platform::kCaptionHeight;
    return r;
}

// The client rectangle in the window's own window coordinates.
RECT ClientInWindow(const Window& w) {
    RECT in = FrameInsets(w.style, w.exStyle);
    LONG width = w.rect.right - w.rect.left;
    LONG height = w.rect.bottom - w.rect.top;
    // Clamping keeps a window smaller than its frame from getting a negative client area. For
    // example, width 4 with insets of 3 gives left 3 and right max(3, 1) = 3, an empty client.
    RECT c{in.left, in.top, std::max(in.left, width - in.right),
           std::max(in.top, height - in.bottom)};
    return c;
}

// The screen position of the window's top-left corner.
POINT WindowOrigin(HWND hwnd) {
    POINT p{};
    std::lock_guard lock(g_mutex);
    auto w = Get(hwnd);
    while (w) {
        p.x += w->rect.left;
        p.y += w->rect.top;
        // Stops at a top-level window because its rect is already in screen coordinates. A child
        // whose parent is gone also stops, with a partial sum.
        if (IsTopLevel(*w) || !w->parent) break;
        auto parent = Get(w->parent);
        if (!parent) break;
        RECT c = ClientInWindow(*parent);
        p.x += c.left;
        p.y += c.top;
        w = parent;
    }
    return p;
}

// Adds the window's own client inset to its window origin. ClientToScreen, ScreenToClient and
// MapWindowPoints all build on this; an unknown handle gives (0,0).
POINT ClientOrigin(HWND hwnd) {
    POINT p = WindowOrigin(hwnd);
    if (auto w = Get(hwnd)) {
        std::lock_guard lock(g_mutex);
        RECT c = ClientInWindow(*w);
        p.x += c.left;
        p.y += c.top;
    }
    return p;
}

// Clips `a` to `b` in place. Right and bottom edges are exclusive, so rectangles that only touch,
// such as {0,0,10,10} and {10,0,20,10}, count as not overlapping: `a` is zeroed and false is
// returned.
bool Intersect(RECT& a, const RECT& b) {
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    if (a.left >= a.right || a.top >= a.bottom) {
        a = RECT{};
        return false;
    }
    return true;
}

bool IsEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Empty rectangles are ignored on either side, so a union into a zeroed RECT adopts `b`. For
// example, {} with {5,5,8,8} gives {5,5,8,8}, not {0,0,8,8}.
void Union(RECT& a, const RECT& b) {
    if (IsEmpty(b)) return;
    if (IsEmpty(a)) {
        a = b;
        return;
    }
    a.left = std::min(a.left, b.left);
    a.top = std::min(a.top, b.top);
    a.right = std::max(a.right, b.right);
    a.bottom = std::max(a.bottom, b.bottom);
}

}  // namespace platform::wm

namespace platform {

// The flag is set under the lock before any registration runs, so a call made while the
// registrations are in progress returns at once instead of registering twice.
void EnsureSystemClasses() {
    {
        std::lock_guard lock(g_mutex);
        if (g_systemClasses) return;
        g_systemClasses = true;
    }
    SetWindowDCProvider(WindowDC, ReleaseWindowDC);
    RegisterDialogClass();
    RegisterControlClasses();
}

}  // namespace platform

// cbWndExtra sizes each window's extra-byte vector, so a negative value is rejected. The lock is
// held across both the duplicate check and the insert, so two threads cannot register the same
// name.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName ||
        IS_INTRESOURCE(wc->lpszClassName) || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(g_mutex);
    if (FindClass(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->wndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    g_classes.push_back(c);
    // The atom is 0xC000 plus the list size after the insert, so the first class registered gets
    // 0xC001.
    return static_cast<ATOM>(0xC000 + g_classes.size());
}

// The instance argument is ignored. A class is refused while any window still in the table uses
// it, including one that is mid-destruction; windows are matched by class pointer identity.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    std::lock_guard lock(g_mutex);
    auto c = FindClass(className);
    if (!c) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    for (auto& [k, w] : g_windows) {
        if (w->cls == c) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    }
    // This find cannot miss, because FindClass returned the element under the same lock.
    g_classes.erase(std::find(g_classes.begin(), g_classes.end(), c));
    return TRUE;
}

// Built-in classes are registered first so their names resolve. lpszClassName echoes the caller's
// pointer, not the stored name, and fields the class does not store come back zero.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc) {
    platform::EnsureSystemClasses();
    auto c = FindClass(className);
    if (!c || !wc) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    *wc = WNDCLASSEXW{};
    wc->cbSize = sizeof(WNDCLASSEXW);
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbWndExtra = c->wndExtra;
    wc->hInstance = c->instance;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszClassName = className;
    return TRUE;
}

// Copies at most size - 1 characters and always terminates the buffer. For example, a 4-character
// buffer for "Button" receives "But" and the call returns 3.
int GetClassNameW(HWND window, LPWSTR buffer, int size) {
    auto w = GetOrFail(window);
    if (!w || !buffer || size <= 0) return 0;
    const std::u16string& name = w->cls->name;
    int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

namespace platform {

// Returns an empty string for an unknown handle and sets no error.
std::u16string ClassNameOf(HWND window) {
    auto w = Get(window);
    return w ? w->cls->name : std::u16string();
}

}  // namespace platform

// First validates the class and parent, then enters the window into the table hidden. Then it
// sends, in order: WM_GETMINMAXINFO (top-level windows only), WM_NCCREATE, WM_NCCALCSIZE,
// WM_CREATE, WM_SIZE, WM_MOVE and WM_PARENTNOTIFY. Finally it shows the window if WS_VISIBLE was
// requested.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    platform::EnsureSystemClasses();
    auto cls = FindClass(className);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A non-null parent must exist even for a top-level window, where it becomes the owner.
    auto parentWindow = parent ? Get(parent) : nullptr;
    if (parent && !parentWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if ((style & WS_CHILD) && !parentWindow) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // CW_USEDEFAULT in x resets both coordinates to 0, whatever y was. CW_USEDEFAULT in width
    // gives 400 by 300, whatever height was.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = 400;
        height = 300;
    }
    Self();  // the thread's queue exists from its first window on
    auto w = std::make_shared<Window>();
    HWND hwnd;
    {
        std::lock_guard lock(g_mutex);
        hwnd = reinterpret_cast<HWND>(g_nextHandle);
        g_nextHandle += 2;
        w->handle = hwnd;
        w->cls = cls;
        // WS_VISIBLE is stripped here and applied at the end through ShowWindow. The creation
        // messages therefore arrive while the window is hidden, and the show path runs only once.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->proc = cls->proc;
        // The extra bytes are zero-filled and sized by the class's cbWndExtra. GetWindowLongPtrW
        // and SetWindowLongPtrW index into them with non-negative indices.
        w->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
        // Negative sizes clamp to 0. The rect is relative to the parent's client area for a child
        // and in screen coordinates otherwise.
        w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        w->thread = GetCurrentThreadId();
        w->instance = instance;
        if (style & WS_CHILD) {
            w->parent = parent;
            // For a child, the menu argument carries the control id. GetDlgCtrlID returns it and
            // WM_PARENTNOTIFY sends it.
            w->id = reinterpret_cast<LONG_PTR>(menu);
            parentWindow->children.push_back(hwnd);  // new children go to the bottom of the z-order
        } else if (parentWindow) {
            // A top-level window's "parent" is its owner (a top-level window itself).
            HWND owner = parent;
            // Climbs from the given window to its top-level ancestor. For example, passing a
            // button inside dialog D as the parent makes D the owner.
            while (auto o = Get(owner)) {
                if (IsTopLevel(*o) || !o->parent) break;
                owner = o->parent;
            }
            w->owner = owner;
        }
        // The window enters the table before any message is sent, so handlers can use the handle
        // from WM_GETMINMAXINFO onward.
        g_windows[reinterpret_cast<std::uintptr_t>(hwnd)] = w;
    }
    // Both WM_NCCREATE and WM_CREATE receive this structure. It holds the position after the
    // CW_USEDEFAULT substitution and the style with WS_VISIBLE still present.
    CREATESTRUCTW cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    if (!(style & WS_CHILD)) {
        MINMAXINFO mmi{{},
                       {platform::kDesktopWidth, platform::kDesktopHeight},
                       {},
                       {0, 0},
                       {platform::kDesktopWidth, platform::kDesktopHeight}};
        SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    // A FALSE answer tears the window down with WM_DESTROY and WM_NCDESTROY and returns null.
    // DefWindowProcW stores the window text at this step, so a procedure that never passes
    // WM_NCCREATE on leaves the text empty.
    if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyTree(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT calc = w->rect;
    SendMessageW(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
    // A -1 answer goes through DestroyWindow. The parent therefore gets a WM_PARENTNOTIFY for
    // WM_DESTROY even though none was sent for WM_CREATE.
    if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A WM_CREATE handler may destroy the window and still return 0; this check catches that case.
    if (!IsWindow(hwnd)) return nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    // Width and height are truncated to 16 bits each to fit the lParam.
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    {
        // For a child, the client origin is reported in the parent's client coordinates. For
        // example, a frameless child at (10,20) reports (10,20).
        POINT origin = ClientOrigin(hwnd);
        if (parent && (style & WS_CHILD)) ScreenToClient(parent, &origin);
        SendMessageW(hwnd, WM_MOVE, 0,
                     MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    }
    if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY)) {
        SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(w->id)),
                     reinterpret_cast<LPARAM>(hwnd));
    }
    // The parent's WM_PARENTNOTIFY handler may have destroyed the new window.
    if (!IsWindow(hwnd)) return nullptr;
    // The show goes through ShowWindow with SW_SHOW, so a top-level window created visible is also
    // activated.
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

namespace {

// Marks the window as destroying and drops its pending paint, then sends WM_DESTROY to the parent
// before its children. The child list is read only after WM_DESTROY returns, so children the
// handler created or destroyed are taken into account.
void SendDestroy(HWND hwnd) {
    std::vector<HWND> children;
    {
        std::lock_guard lock(g_mutex);
        auto w = Get(hwnd);
        if (!w) return;
        w->destroying = true;
        w->needPaint = false;
    }
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard lock(g_mutex);
        if (auto w = Get(hwnd)) children = w->children;
    }
    for (HWND c : children) SendDestroy(c);
}

// Works bottom-up: children first, then WM_NCDESTROY for this window. Then it clears the calling
// thread's focus, active and capture if they name this window, drops its timers, unlinks it from
// its parent and from the table, frees its surface and purges its posted messages.
void FreeTree(HWND hwnd) {
    std::vector<HWND> children;
    {
        std::lock_guard lock(g_mutex);
        auto w = Get(hwnd);
        if (!w) return;
        children = w->children;
    }
    for (HWND c : children) FreeTree(c);
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    // Only the calling thread's state is cleared. DestroyWindow refuses other threads, and
    // CreateWindowExW tears down on the creating thread.
    ThreadState& self = Self();
    if (self.focus == hwnd) self.focus = nullptr;
    if (self.active == hwnd) self.active = nullptr;
    if (self.capture == hwnd) self.capture = nullptr;
    RemoveTimersOf(hwnd);
    std::shared_ptr<Window> w;
    {
        std::lock_guard lock(g_mutex);
        w = Get(hwnd);
        if (!w) return;
        if (auto p = w->parent ? Get(w->parent) : nullptr) {
            auto& sib = p->children;
            sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
        }
        g_windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    }
    // The surface is freed after the lock is released, while the local shared_ptr still keeps the
    // Window alive.
    if (w->surface) DeleteObject(w->surface);
    {
        // Posted messages for this handle are removed from the caller's queue, so none is
        // delivered to a handle that no longer exists.
        std::lock_guard lock(Self().m);
        auto& posted = Self().posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [&](const MSG& m) { return m.hwnd == hwnd; }),
                     posted.end());
    }
}

// Every window in the tree receives WM_DESTROY before any receives WM_NCDESTROY. Each WM_DESTROY
// handler therefore runs while its whole subtree still exists.
void DestroyTree(HWND hwnd) {
    SendDestroy(hwnd);
    FreeTree(hwnd);
}

}  // namespace

// Only the creating thread may destroy a window. Owned windows go first, then the window is
// hidden, deactivated and loses focus, the parent is notified, and finally the tree is destroyed.
BOOL DestroyWindow(HWND hwnd) {
    auto w = GetOrFail(hwnd);
    if (!w) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Once SendDestroy has marked the window, repeated calls, such as one made from a WM_DESTROY
    // handler, return TRUE and do nothing.
    if (w->destroying) return TRUE;
    // Owned windows go first.
    std::vector<HWND> owned;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [k, o] : g_windows) {
            // Only directly owned windows are collected here; each recursive DestroyWindow call
            // takes care of the windows its target owns.
            if (o->owner == hwnd) owned.push_back(o->handle);
        }
    }
    for (HWND o : owned) DestroyWindow(o);
    if (w->style & WS_VISIBLE) {
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ThreadState& self = Self();
    if (self.active == hwnd) Activate(nullptr, WA_INACTIVE);
    // Focus inside the dying subtree moves to the parent for a child, or nowhere for a top-level
    // window. This happens before WM_DESTROY, so WM_KILLFOCUS reaches a tree that is still intact.
    if (self.focus && (self.focus == hwnd || IsChild(hwnd, self.focus))) {
        HWND parent = IsTopLevel(*w) ? nullptr : w->parent;
        ChangeFocus(parent);
    }
    if (!IsTopLevel(*w) && !(w->exStyle & WS_EX_NOPARENTNOTIFY) && w->parent) {
        SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)),
                     reinterpret_cast<LPARAM>(hwnd));
    }
    // The parent's WM_PARENTNOTIFY handler may already have destroyed this window.
    if (!IsWindow(hwnd)) return TRUE;
    DestroyTree(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return Get(window) != nullptr;
}

// Follows parent links only, never owners, so an owned window is not a child of its owner. A
// window is also not its own child.
BOOL IsChild(HWND parent, HWND window) {
    std::lock_guard lock(g_mutex);
    auto w = Get(window);
    while (w && !IsTopLevel(*w) && w->parent) {
        if (w->parent == parent) return TRUE;
        w = Get(w->parent);
    }
    return FALSE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = Get(window);
    if (!w) return 0;
    switch (message) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // Integer-resource names are skipped, which leaves the text empty.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                std::lock_guard lock(g_mutex);
                w->text = cs->lpszName;
            }
            return TRUE;
        }
        case WM_SETTEXT: {
            std::lock_guard lock(g_mutex);
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // A null pointer clears the text. The call reports TRUE either way.
            w->text = text ? text : u"";
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            // wParam is the buffer size in characters, including the terminator. For example,
            // wParam 4 with text "Hello" copies "Hel" and returns 3.
            if (!buffer || wParam == 0) return 0;
            std::lock_guard lock(g_mutex);
            std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
            std::memcpy(buffer, w->text.data(), n * sizeof(char16_t));
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard lock(g_mutex);
            return static_cast<LRESULT>(w->text.size());
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_ACTIVATE:
            // Activation focuses the window itself. Activate has already recorded it as active, so
            // SetFocus does not activate it a second time.
            if (LOWORD(wParam) != WA_INACTIVE) SetFocus(window);
            return 0;
        case WM_NCACTIVATE:
            return TRUE;
        // Every point inside the window rectangle counts as client, frame and caption included.
        // Points outside get HTNOWHERE.
        case WM_NCHITTEST: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT r{};
            GetWindowRect(window, &r);
            if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) return HTNOWHERE;
            return HTCLIENT;
        }
        // Turns the bits SetWindowPos added into WM_SIZE and WM_MOVE. A procedure that does not
        // pass this message to DefWindowProcW gets neither.
        case WM_WINDOWPOSCHANGED: {
            auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!wp) return 0;
            if (!(wp->flags & SWP_NOCLIENTSIZE)) {
                RECT c{};
                GetClientRect(window, &c);
                SendMessageW(window, WM_SIZE, SIZE_RESTORED,
                             MAKELPARAM(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
            }
            if (!(wp->flags & SWP_NOCLIENTMOVE)) {
                POINT origin = ClientOrigin(window);
                if (HWND p = GetParent(window);
                    p && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) {
                    ScreenToClient(p, &origin);
                }
                SendMessageW(window, WM_MOVE, 0,
                             MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
            }
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = w->cls->background;
            if (!brush) return 0;
            auto index = reinterpret_cast<std::uintptr_t>(brush);
            // Values 1 to 31 are taken as a system colour index plus one, so 16 becomes
            // GetSysColorBrush(15). Larger values are used as brush handles.
            if (index <= 31) brush = GetSysColorBrush(static_cast<int>(index - 1));
            RECT c{};
            GetClientRect(window, &c);
            // wParam is the device context to draw into. The whole client rectangle is filled, and
            // 1 reports that the background was erased.
            FillRect(reinterpret_cast<HDC>(wParam), &c, brush);
            return 1;
        }
        case WM_NCPAINT:
            platform::PaintFrame(window);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        // Static controls, buttons and dialogs get the button-face background. Edit controls and
        // list boxes get the window colour. The returned brush is the matching system brush.
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_SETCURSOR:
            return FALSE;
        case WM_MOUSEACTIVATE:
            return 1;  // MA_ACTIVATE
        default:
            return 0;
    }
}

// Named indices are negative constants, and non-negative indices address the extra bytes. A read
// needs a whole LONG_PTR in range: on a 64-bit build with cbWndExtra 16, indices 0 to 8 work and 9
// fails.
LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    auto w = GetOrFail(window);
    if (!w) return 0;
    std::lock_guard lock(g_mutex);
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            // Gives the owner for a top-level window and the parent for a child, matching
            // GetParent.
            return reinterpret_cast<LONG_PTR>(IsTopLevel(*w) ? w->owner : w->parent);
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return static_cast<LONG>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA:
            return w->userData;
        default:
            if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
            }
            LONG_PTR v;
            // memcpy allows offsets that are not aligned.
            std::memcpy(&v, w->extra.data() + index, sizeof v);
            return v;
    }
}

// Every case returns the previous value. Storing a style changes only the stored bits and sends no
// message; the next FrameInsets or visibility check simply sees the new bits.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    auto w = GetOrFail(window);
    if (!w) return 0;
    std::lock_guard lock(g_mutex);
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT:
            // For a child this index is read-only: the call returns the parent and changes
            // nothing.
            if (!IsTopLevel(*w)) return reinterpret_cast<LONG_PTR>(w->parent);
            old = reinterpret_cast<LONG_PTR>(w->owner);
            w->owner = reinterpret_cast<HWND>(value);
            return old;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            return old;
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            w->style = static_cast<DWORD>(value);
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            return old;
        default:
            if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
            }
            std::memcpy(&old, w->extra.data() + index, sizeof old);
            std::memcpy(w->extra.data() + index, &value, sizeof value);
            return old;
    }
}

// On a 64-bit build, pointer-sized values are truncated to 32 bits.
LONG GetWindowLongW(HWND window, int index) {
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

// The value is sign-extended first, and a write into the extra bytes stores a whole LONG_PTR. The
// index therefore needs room for sizeof(LONG_PTR) bytes, not just 4.
LONG SetWindowLongW(HWND window, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

// Returns the owner for a top-level window, the parent for a child, and null for an unowned
// top-level window.
HWND GetParent(HWND window) {
    auto w = GetOrFail(window);
    if (!w) return nullptr;
    return IsTopLevel(*w) ? w->owner : w->parent;
}

// GA_PARENT gives the desktop for a top-level window. Every other flag value climbs parent links,
// never owners, up to the top-level window.
HWND GetAncestor(HWND window, UINT flags) {
    std::lock_guard lock(g_mutex);
    auto w = GetOrFail(window);
    if (!w) return nullptr;
    if (flags == GA_PARENT) return IsTopLevel(*w) ? GetDesktopWindow() : w->parent;
    while (!IsTopLevel(*w) && w->parent) {
        auto p = Get(w->parent);
        if (!p) break;
        w = p;
    }
    return w->handle;
}

// Fixed handle below the first one CreateWindowExW issues. It is never in the table, so IsWindow
// is false for it.
HWND GetDesktopWindow() {
    return reinterpret_cast<HWND>(std::uintptr_t{0x10000});
}

// A child list is stored in z-order, front first, so GW_CHILD yields the topmost child. Sibling
// relations are answered only for children; a top-level window gets null.
HWND GetWindow(HWND window, UINT relation) {
    std::lock_guard lock(g_mutex);
    auto w = GetOrFail(window);
    if (!w) return nullptr;
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (relation == GW_OWNER) return IsTopLevel(*w) ? w->owner : nullptr;
    if (IsTopLevel(*w) || !w->parent) return nullptr;
    auto p = Get(w->parent);
    if (!p) return nullptr;
    auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), window);
    switch (relation) {
        case GW_HWNDFIRST:
            return sib.front();
        case GW_HWNDLAST:
            return sib.back();
        case GW_HWNDNEXT:
            // The next window is the one directly below in z-order; the last child has none.
            return (it == sib.end() || it + 1 == sib.end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return (it == sib.begin() || it == sib.end()) ? nullptr : *(it - 1);
        default:
            return nullptr;
    }
}

int GetDlgCtrlID(HWND window) {
    return static_cast<int>(GetWindowLongPtrW(window, GWLP_ID));
}

// Enumerates depth-first in pre-order, over a snapshot of each child list, so the callback may
// create or destroy windows. Children destroyed meanwhile are skipped. FALSE means the parent was
// invalid, the callback was null, or the callback stopped the walk.
BOOL EnumChildWindows(HWND parent, BOOL (*proc)(HWND, LPARAM), LPARAM lParam) {
    std::vector<HWND> children;
    {
        std::lock_guard lock(g_mutex);
        auto w = Get(parent);
        if (!w || !proc) return FALSE;
        children = w->children;
    }
    for (HWND c : children) {
        if (!IsWindow(c)) continue;
        if (!proc(c, lParam)) return FALSE;
        if (!EnumChildWindows(c, proc, lParam)) return FALSE;
    }
    return TRUE;
}

// Goes through WM_SETTEXT, so a window procedure can intercept the new text.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Terminating first leaves a valid empty string when the handle is invalid or when a procedure
    // ignores WM_GETTEXT.
    buffer[0] = 0;
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) {
    if (!IsWindow(window)) return 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

// The window must belong to the calling thread. Its top-level ancestor is activated first. A null
// window removes focus without deactivating anything. The previous focus is returned.
HWND SetFocus(HWND window) {
    ThreadState& self = Self();
    HWND old = self.focus;
    if (window) {
        auto w = GetOrFail(window);
        if (!w || w->thread != self.id) return nullptr;
        // When the window's root is inactive, activation focuses the root through DefWindowProcW's
        // WM_ACTIVATE; ChangeFocus then moves focus down to the requested child.
        HWND top = GetAncestor(window, GA_ROOT);
        if (self.active != top) {
            Activate(top, WA_ACTIVE);
            // Activation may already have put the focus where it belongs.
            if (self.focus == window) return old;
        }
    }
    ChangeFocus(window);
    return old;
}

HWND GetFocus() {
    return Self().focus;
}

// Activates the top-level ancestor of the given window, and null deactivates. The state changed is
// the calling thread's, whichever thread owns the window.
HWND SetActiveWindow(HWND window) {
    HWND old = Self().active;
    if (window && !IsWindow(window)) return nullptr;
    if (window) window = GetAncestor(window, GA_ROOT);
    Activate(window, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    return Self().active;
}

namespace {
// Shared by all threads and written only by SetForegroundWindow. GetForegroundWindow discards it
// once the window is gone.
std::atomic<HWND> g_foreground{nullptr};
}  // namespace

// The foreground is recorded for any thread's window, but activation happens only when the root
// belongs to the caller, since activation state is kept per thread.
BOOL SetForegroundWindow(HWND window) {
    if (!IsWindow(window)) return FALSE;
    HWND root = GetAncestor(window, GA_ROOT);
    bool ours = false;
    {
        std::lock_guard lock(g_mutex);
        auto w = Get(root);
        ours = w && w->thread == GetCurrentThreadId();
    }
    if (ours) SetActiveWindow(root);
    g_foreground = root;
    return TRUE;
}

HWND GetForegroundWindow() {
    HWND window = g_foreground;
    return IsWindow(window) ? window : nullptr;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    auto w = GetOrFail(window);
    if (!w) return FALSE;
    bool wasDisabled = (w->style & WS_DISABLED) != 0;
    // Returns the previous disabled state and sends nothing when the state would not change. For
    // example, enabling an enabled window returns FALSE without a WM_ENABLE.
    if (wasDisabled == !enable) return wasDisabled;
    if (!enable) {
        HWND focus = Self().focus;
        // Focus leaves the subtree before WS_DISABLED is set, so WM_KILLFOCUS reaches a window
        // that is still enabled.
        if (focus == window || IsChild(window, focus)) ChangeFocus(nullptr);
    }
    {
        std::lock_guard lock(g_mutex);
        if (enable) {
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            w->style |= WS_DISABLED;
        }
    }
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    auto w = Get(window);
    return w && !(w->style & WS_DISABLED);
}

// Any command other than SW_HIDE simply shows the window; there is no minimize or maximize. Hiding
// never activates, and neither do children or the two no-activate commands. The previous
// visibility is returned.
BOOL ShowWindow(HWND window, int command) {
    auto w = GetOrFail(window);
    if (!w) return FALSE;
    bool wasVisible = (w->style & WS_VISIBLE) != 0;
    bool show = command != SW_HIDE;
    if (show == wasVisible) return wasVisible;
    SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    if (!show || command == SW_SHOWNA || command == SW_SHOWNOACTIVATE || !IsTopLevel(*w))
        flags |= SWP_NOACTIVATE;
    SetWindowPos(window, nullptr, 0, 0, 0, 0, flags);
    // After a hide, focus in the subtree moves to the parent (or nowhere for a top-level window),
    // and activation is dropped.
    if (!show && IsWindow(window)) {
        ThreadState& self = Self();
        if (self.focus && (self.focus == window || IsChild(window, self.focus))) {
            ChangeFocus(IsTopLevel(*w) ? nullptr : w->parent);
        }
        if (self.active == window) Activate(nullptr, WA_INACTIVE);
    }
    return wasVisible;
}

// A window is visible only if it and every parent up to its top-level ancestor carry WS_VISIBLE.
// Owners are not consulted.
BOOL IsWindowVisible(HWND window) {
    std::lock_guard lock(g_mutex);
    auto w = Get(window);
    while (w) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (IsTopLevel(*w) || !w->parent) return TRUE;
        w = Get(w->parent);
    }
    return FALSE;
}

// Capture is per thread and the handle is not checked. WM_CAPTURECHANGED, naming the new holder,
// goes to the previous holder unless the same window captures again.
HWND SetCapture(HWND window) {
    ThreadState& self = Self();
    HWND old = self.capture;
    self.capture = window;
    if (old && old != window && IsWindow(old)) {
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    }
    return old;
}

// Always reports TRUE, even when nothing held the capture.
BOOL ReleaseCapture() {
    ThreadState& self = Self();
    HWND old = self.capture;
    self.capture = nullptr;
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    return Self().capture;
}

// Fills in unchanged values, sends WM_WINDOWPOSCHANGING and applies the possibly edited WINDOWPOS
// under the lock. It then invalidates what changed, activates if needed, and sends
// WM_WINDOWPOSCHANGED. A child's coordinates are relative to its parent's client area.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto w = GetOrFail(window);
    if (!w) return FALSE;
    WINDOWPOS wp{window, insertAfter, x, y, cx, cy, flags};
    {
        std::lock_guard lock(g_mutex);
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
    }
    // The handler may edit position, size and flags in wp; what gets applied is wp as it stands
    // after this message.
    SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!IsWindow(window)) return FALSE;
    bool activate = false;
    {
        std::lock_guard lock(g_mutex);
        RECT old = w->rect;
        bool wasVisible = (w->style & WS_VISIBLE) != 0;
        // Negative sizes clamp to 0, as in CreateWindowExW.
        RECT next{wp.x, wp.y, wp.x + std::max(0, wp.cx), wp.y + std::max(0, wp.cy)};
        // A window that stays where it is leaves nothing uncovered: a "move"
        // to its own place redraws nothing.
        const bool moves = next.left != old.left || next.top != old.top ||
                           next.right != old.right || next.bottom != old.bottom;
        // The area under the old position is invalidated before the rect changes, so whatever the
        // move or hide uncovers is repainted.
        if (wasVisible && !(wp.flags & SWP_NOREDRAW) && (moves || (wp.flags & SWP_HIDEWINDOW))) {
            InvalidateUnder(*w);
        }
        // For example, moving {0,0,100,50} to {10,10,110,60} keeps the size, so NOCLIENTSIZE is
        // added but not NOCLIENTMOVE, and only WM_MOVE follows.
        if (next.right - next.left == old.right - old.left &&
            next.bottom - next.top == old.bottom - old.top) {
            wp.flags |= SWP_NOCLIENTSIZE;
        }
        if (next.left == old.left && next.top == old.top) wp.flags |= SWP_NOCLIENTMOVE;
        w->rect = next;
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        if (!(wp.flags & SWP_NOZORDER) && !IsTopLevel(*w) && w->parent) {
            if (auto p = Get(w->parent)) {
                auto& sib = p->children;
                sib.erase(std::remove(sib.begin(), sib.end(), window), sib.end());
                // The front of the list is the top of the z-order. Otherwise the window goes just
                // below insertAfter, or to the bottom if insertAfter is not a sibling.
                if (insertAfter == HWND_TOP) {
                    sib.insert(sib.begin(), window);
                } else if (insertAfter == HWND_BOTTOM) {
                    sib.push_back(window);
                } else {
                    auto at = std::find(sib.begin(), sib.end(), insertAfter);
                    sib.insert(at == sib.end() ? sib.end() : at + 1, window);
                }
            }
        }
        bool visible = (w->style & WS_VISIBLE) != 0;
        if (visible && !(wp.flags & SWP_NOREDRAW) &&
            (!wasVisible || !(wp.flags & SWP_NOCLIENTSIZE) || !(wp.flags & SWP_NOCLIENTMOVE) ||
             (wp.flags & SWP_FRAMECHANGED))) {
            // The whole window rectangle, in its own coordinates, is invalidated whenever the
            // window appears, resizes, moves or has its frame changed.
            InvalidateTree(w, RECT{0, 0, next.right - next.left, next.bottom - next.top}, true,
                           FrameInsets(w->style, w->exStyle).left > 0);
            // A window shown where it stood covers what lies under it; only
            // a transparent one needs its parent painted there first.
            if (moves || (w->exStyle & WS_EX_TRANSPARENT)) InvalidateUnder(*w);
        }
        // Activation happens only when a top-level window goes from hidden to shown without
        // SWP_NOACTIVATE.
        activate = visible && !wasVisible && IsTopLevel(*w) && !(wp.flags & SWP_NOACTIVATE);
    }
    if (activate) Activate(window, WA_ACTIVE);
    if (!IsWindow(window)) return FALSE;
    // The flags sent here include the added NOCLIENTSIZE and NOCLIENTMOVE bits, which are what
    // DefWindowProcW reads.
    SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return TRUE;
}

// Never changes z-order or activation. A repaint of FALSE becomes SWP_NOREDRAW.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    // The desktop is the virtual screen every top-level window lies on.
    if (window == GetDesktopWindow() && rect != nullptr) {
        *rect = RECT{0, 0, platform::kDesktopWidth, platform::kDesktopHeight};
        return TRUE;
    }
    auto w = GetOrFail(window);
    if (!w || !rect) return FALSE;
    // The size comes from the stored rect and the origin from WindowOrigin, so the result is
    // always in screen coordinates.
    POINT o = WindowOrigin(window);
    std::lock_guard lock(g_mutex);
    *rect =
        RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// Grows a client rectangle into a window rectangle using the same insets as ClientInWindow; the
// menu flag is ignored. For example, a WS_BORDER client of {0,0,100,100} becomes {-1,-1,101,101}.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle) {
    if (!rect) return FALSE;
    RECT in = FrameInsets(style, exStyle);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

// The result always starts at (0,0); only width and height come from ClientInWindow.
BOOL GetClientRect(HWND window, RECT* rect) {
    auto w = GetOrFail(window);
    if (!w || !rect) return FALSE;
    std::lock_guard lock(g_mutex);
    RECT c = ClientInWindow(*w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    if (!IsWindow(window) || !point) return FALSE;
    POINT o = ClientOrigin(window);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    if (!IsWindow(window) || !point) return FALSE;
    POINT o = ClientOrigin(window);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

// A null handle stands for the screen, with origin (0,0). Example: mapping from a frameless child
// at screen (111,71) to null adds (111,71). The return packs dx in the low word and dy in the high
// word.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    POINT a = from ? ClientOrigin(from) : POINT{};
    POINT b = to ? ClientOrigin(to) : POINT{};
    LONG dx = a.x - b.x;
    LONG dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

// The point is in the parent's client coordinates. A point outside the client area gives null; a
// point on no visible direct child gives the parent. Children are scanned front first, so the
// topmost match wins, disabled or not.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
    std::lock_guard lock(g_mutex);
    auto w = Get(parent);
    if (!w) return nullptr;
    RECT c{};
    GetClientRect(parent, &c);
    if (point.x < 0 || point.y < 0 || point.x >= c.right || point.y >= c.bottom) return nullptr;
    for (HWND h : w->children) {
        auto child = Get(h);
        if (!child || !(child->style & WS_VISIBLE)) continue;
        const RECT& r = child->rect;
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            return h;
    }
    return parent;
}

// Considers visible top-level windows that are not being destroyed, highest handle first, and
// takes the first whose rectangle holds the point. It then descends through children until no
// deeper child holds the point.
HWND WindowFromPoint(POINT point) {
    std::vector<std::shared_ptr<Window>> tops;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [k, w] : g_windows) {
            if (IsTopLevel(*w) && (w->style & WS_VISIBLE) && !w->destroying) tops.push_back(w);
        }
    }
    // The newest window is taken as the topmost.
    std::sort(tops.begin(), tops.end(), [](auto& a, auto& b) { return a->handle > b->handle; });
    for (auto& t : tops) {
        RECT r{};
        GetWindowRect(t->handle, &r);
        if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom)
            continue;
        HWND hit = t->handle;
        for (;;) {
            POINT local = point;
            ScreenToClient(hit, &local);
            HWND child = ChildWindowFromPoint(hit, local);
            // ChildWindowFromPoint gives the window itself when no child holds the point, and null
            // when the point lies on the frame. Either way the descent ends at `hit`.
            if (!child || child == hit) break;
            // Group boxes are transparent to the mouse, as on the platform.
            if (platform::IsGroupBox(child)) {
                // Searches only the siblings after the group box in the child list, that is, below
                // it in z-order. If none holds the point, the descent stops at the parent rather
                // than the group box.
                HWND below = nullptr;
                std::lock_guard lock(g_mutex);
                auto p = Get(hit);
                bool after = false;
                for (HWND h : p->children) {
                    if (h == child) {
                        after = true;
                        continue;
                    }
                    auto c = Get(h);
                    if (!after || !c || !(c->style & WS_VISIBLE)) continue;
                    const RECT& cr = c->rect;
                    if (local.x >= cr.left && local.x < cr.right && local.y >= cr.top &&
                        local.y < cr.bottom) {
                        below = h;
                        break;
                    }
                }
                if (!below) break;
                child = below;
            }
            hit = child;
        }
        return hit;
    }
    return nullptr;
}

// Accepts only three integer ids, and only with a null instance; the id itself serves as the
// cursor handle. Every other request gets null.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance || !IS_INTRESOURCE(name)) return nullptr;
    auto id = reinterpret_cast<std::uintptr_t>(name);
    if (id != 32512 && id != 32649 && id != 32513) return nullptr;
    return reinterpret_cast<HCURSOR>(id);
}

// Only records the handle and returns the previous one.
HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    return old;
}

HCURSOR GetCursor() {
    return g_cursor;
}

BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    *point = g_cursorPos;
    return TRUE;
}

// The position is stored as given, without clamping to the desktop.
BOOL SetCursorPos(int x, int y) {
    g_cursorPos = POINT{x, y};
    return TRUE;
}

// Packs the current cursor position with x in the low word and y in the high word, each truncated
// to 16 bits.
DWORD GetMessagePos() {
    return MAKELONG(static_cast<WORD>(g_cursorPos.x), static_cast<WORD>(g_cursorPos.y));
}

namespace {
// 256 key bits kept in eight 32-bit words: key k is bit k % 32 of word k / 32, so key 65 is bit 1
// of word 2.
std::atomic<std::uint32_t> g_keysDown[8];
}

// Only the high "down" bit is ever reported. Keys outside 0 to 255 read as up.
SHORT GetKeyState(int key) {
    if (key < 0 || key >= 256) return 0;
    bool down = (g_keysDown[key / 32].load() >> (key % 32)) & 1u;
    return down ? static_cast<SHORT>(0x8000) : 0;
}

namespace platform {

void SetKeyDown(int key, bool down) {
    if (key < 0 || key >= 256) return;
    std::uint32_t bit = 1u << (key % 32);
    if (down) {
        // The atomic OR and AND change one bit without losing concurrent updates to other keys in
        // the same word.
        g_keysDown[key / 32] |= bit;
    } else {
        g_keysDown[key / 32] &= ~bit;
    }
}

}  // namespace platform

// Does nothing and reports success.
BOOL MessageBeep(UINT) {
    return TRUE;
}
