/*
 * Simulates user input for tests by posting mouse and keyboard messages to the window a user would
 * reach, then draining the queue with Pump after each step so the effects show at once. Pump
 * routes keyboard messages through the dialog manager of the target's top-level dialog, and it
 * runs idle hooks when the queue is empty. That idle run is where a one-shot foreground-idle hook
 * hands a waiting modal dialog to the test's player. Render paints a top-level tree and returns
 * its surface.
 */
#include "platform/window/testing/uidriver.h"

#include <cstdio>

namespace platform::testing {

namespace {

// The root ancestor counts as a dialog only when its class is the standard dialog class, so keys
// in other top-level windows skip IsDialogMessageW.
HWND DialogOf(HWND window) {
    HWND top = window ? GetAncestor(window, GA_ROOT) : nullptr;
    return top && ClassNameOf(top) == u"#32770" ? top : nullptr;
}

void PostKey(UINT message, UINT vk) {
    HWND focus = GetFocus();
    // Keys go to the window holding the focus; with no focus the key is dropped. The lParam of 1
    // is a repeat count of one.
    if (focus) PostMessageW(focus, message, vk, 1);
}

}  // namespace

namespace {

// The player of the next modal dialog and its idle hook (the modal loop runs
// the thread's idle hooks whenever it waits).
thread_local std::function<void(HWND)> t_modalPlayer;
thread_local HHOOK t_modalHook = nullptr;

LRESULT ModalIdleHook(int code, WPARAM wParam, LPARAM lParam) {
    HHOOK self = t_modalHook;
    HWND dialog = GetActiveWindow();
    if (code >= 0 && t_modalPlayer && dialog != nullptr && IsModalDialog(dialog)) {
        // The player is moved out and the hook removed before play runs, so a modal dialog that
        // the player opens itself is not handed to it again.
        std::function<void(HWND)> play = std::move(t_modalPlayer);
        t_modalPlayer = nullptr;
        DropModalPlayer();
        play(dialog);
        // The player's own pumping may have taken the message that wakes the
        // loop to see its end.
        if (IsWindow(dialog)) PostMessageW(dialog, WM_NULL, 0, 0);
        return 0;
    }
    return CallNextHookEx(self, code, wParam, lParam);
}

}  // namespace

void PlayNextModalDialog(std::function<void(HWND dialog)> play) {
    // Replacing an unused player also removes its hook, so each thread has at most one idle hook
    // installed.
    DropModalPlayer();
    t_modalPlayer = std::move(play);
    t_modalHook =
        SetWindowsHookExW(WH_FOREGROUNDIDLE, ModalIdleHook, nullptr, GetCurrentThreadId());
}

bool DropModalPlayer() {
    const bool waiting = static_cast<bool>(t_modalPlayer);
    t_modalPlayer = nullptr;
    if (t_modalHook != nullptr) UnhookWindowsHookEx(t_modalHook);
    t_modalHook = nullptr;
    return waiting;
}

namespace {

constexpr int kPumpRounds = 100000;
bool g_pumpHitCap = false;

}  // namespace

bool PumpHitCap() {
    return g_pumpHitCap;
}

int Pump() {
    int count = 0;
    int round = 0;
    g_pumpHitCap = false;
    for (; round < kPumpRounds; ++round) {
        MSG msg;
        // An empty queue runs the idle hooks, which may post new work; the pump stops only when
        // the queue is still empty after them.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            RunIdleHooks();
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) break;
            continue;
        }
        if (msg.message == WM_QUIT) {
            // WM_QUIT is posted again so that the caller's own loop still sees it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ++count;
        bool key = msg.message >= WM_KEYDOWN && msg.message <= WM_CHAR;
        HWND dialog = key ? DialogOf(msg.hwnd) : nullptr;
        if (dialog && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (round == kPumpRounds) {
        // The queue never settled: a loop that keeps posting to itself. Said
        // aloud, so a test does not mistake it for a quiet pump.
        g_pumpHitCap = true;
        std::fprintf(stderr, "uidriver: Pump stopped at its cap of %d rounds (%d messages)\n",
                     kPumpRounds, count);
    }
    return count;
}

void ClickAt(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    SetCursorPos(p.x, p.y);
    // A window holding the capture receives the press even when the point lies over another
    // window.
    HWND target = GetCapture();
    if (!target) target = WindowFromPoint(p);
    // A disabled target gets neither press nor release, and the button state is left untouched.
    if (!target || !IsWindowEnabled(target)) return;
    POINT local = p;
    ScreenToClient(target, &local);
    SetKeyDown(0x01, true);  // VK_LBUTTON
    PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)));
    Pump();
    SetKeyDown(0x01, false);
    // The target is looked up again after the press has been pumped, because handling the press
    // may have set or released the capture or moved windows.
    target = GetCapture();
    if (!target) target = WindowFromPoint(p);
    if (!target) return;
    local = p;
    ScreenToClient(target, &local);
    PostMessageW(target, WM_LBUTTONUP, 0,
                 MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)));
    Pump();
}

void MoveTo(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    SetCursorPos(p.x, p.y);
    HWND under = WindowFromPoint(p);
    // WM_NCHITTEST goes to the window under the point even when another window holds the capture;
    // its answer is ignored.
    if (under)
        SendMessageW(under, WM_NCHITTEST, 0,
                     MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    HWND target = GetCapture();
    if (!target) target = under;
    if (!target) return;
    POINT local = p;
    ScreenToClient(target, &local);
    PostMessageW(target, WM_MOUSEMOVE, 0,
                 MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)));
    Pump();
}

void Click(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    ClickAt(window, r.right / 2, r.bottom / 2);
}

void Key(UINT vk, bool shift) {
    if (shift) SetKeyDown(VK_SHIFT, true);
    PostKey(WM_KEYDOWN, vk);
    Pump();
    PostKey(WM_KEYUP, vk);
    Pump();
    if (shift) SetKeyDown(VK_SHIFT, false);
}

void Type(const std::u16string& text) {
    for (char16_t c : text) {
        PostKey(WM_CHAR, c);
        Pump();
    }
}

void Tab(bool backwards) {
    Key(VK_TAB, backwards);
}

void FocusByKeyboard(HWND control) {
    HWND parent = GetParent(control);
    if (parent != nullptr && ClassNameOf(parent) == u"#32770") {
        SendMessageW(parent, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    } else {
        // Inside a window of another class (a library's own pane) the
        // control is reached the same way, without a dialog to remember it.
        if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
            SendMessageW(control, EM_SETSEL, 0, -1);
        SetFocus(control);
    }
    Pump();
}

void SelectComboItem(HWND combo, int index) {
    if (!SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) Click(combo);
    RECT client{};
    GetClientRect(combo, &client);
    // The click point lies below the combo's client area. It is one pixel past the bottom, plus
    // the heights of the items before index, plus half the item's own height; a bottom of 20 with
    // 12-pixel items puts index 2 at 21 + 24 + 6 = 51.
    int y = client.bottom + 1;
    for (int i = 0; i < index; ++i)
        y += static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0));
    y += static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(index), 0)) / 2;
    ClickAt(combo, client.right / 2, y);
}

void SelectListItem(HWND list, int index) {
    RECT item{};
    // A negative answer means there is no such item, so nothing is clicked.
    if (SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item)) < 0)
        return;
    ClickAt(list, (item.left + item.right) / 2, (item.top + item.bottom) / 2);
}

void DoubleClickListItem(HWND list, int index) {
    RECT item{};
    if (SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item)) < 0)
        return;
    const int x = (item.left + item.right) / 2;
    const int y = (item.top + item.bottom) / 2;
    ClickAt(list, x, y);
    // The second press is sent directly as WM_LBUTTONDBLCLK, followed by its release, rather than
    // being posted through ClickAt.
    const LPARAM at = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    Pump();
}

HBITMAP Render(HWND window) {
    HWND top = GetAncestor(window, GA_ROOT);
    // Pending messages are handled first so the picture reflects them; then every window in the
    // tree, frames and children included, is invalidated and painted.
    Pump();
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    PaintWindowTree(top);
    return GetWindowSurface(top);
}

}  // namespace platform::testing
