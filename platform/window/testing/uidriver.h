// Drives windows as a user would, for tests: mouse clicks at a window's
// centre (or a point in it), typed text and keys delivered through the
// dialog manager's keyboard handling, combo and list selections by clicks,
// scripted message-box answers, and rendering a window to pixels.
#pragma once

#include <functional>
#include <string>

#include "platform/window/dialog.h"
#include "platform/window/window.h"

namespace platform::testing {

// Delivers everything queued for the thread (keyboard messages for a dialog
// go through IsDialogMessageW of its top-level dialog); answers the messages
// delivered. A queue that is still busy after the pump's round cap stops it
// with a line on stderr, and PumpHitCap answers true until the next Pump.
int Pump();
bool PumpHitCap();

// A left click at a point in the window's client area (its centre by
// default): button down and up, each followed by a pump. The mouse goes to
// the window under the point, or to the window holding the capture.
void Click(HWND window);
void ClickAt(HWND window, int x, int y);

// Moves the mouse to a point in the window's client area: WM_NCHITTEST and
// WM_MOUSEMOVE to the window under it (or to the window holding the capture).
void MoveTo(HWND window, int x, int y);

// Presses and releases a key on the focused window.
void Key(UINT vk, bool shift = false);
// Types text into the focused window (one WM_CHAR per character).
void Type(const std::u16string& text);
// Moves the focus with Tab (Shift+Tab when backwards).
void Tab(bool backwards = false);
// Gives a control the focus as the dialog's keyboard does when Tab reaches
// it: an edit's whole text is selected, so what is typed next replaces it.
void FocusByKeyboard(HWND control);
// Selects a combo box's item as a user does: opens the list, clicks the item.
void SelectComboItem(HWND combo, int index);
// Clicks a list box's item.
void SelectListItem(HWND list, int index);
// Double-clicks a list box's item: a click, then the second press that the
// system reports as a double click.
void DoubleClickListItem(HWND list, int index);

// The answer the next MessageBoxW gives.
inline void AnswerNextMessageBox(int answer) {
    ScriptMessageBoxAnswer(answer);
}

// Called with each message box once it shows and its thread is idle: the
// test may render it and click a button. A box still open afterwards takes
// the scripted answer. An empty function stops watching.
inline void WatchMessageBoxes(std::function<void(HWND box)> watcher) {
    SetMessageBoxObserver(std::move(watcher));
}

// Plays the user in the next modal dialog: once a modal dialog's loop waits
// for input, play runs once with the dialog (clicks, typing, rendering; an
// EndDialog it causes ends the loop). One player at a time; a new one
// replaces a player no dialog has used yet.
void PlayNextModalDialog(std::function<void(HWND dialog)> play);
// Drops a player that no dialog used; true when there was one.
bool DropModalPlayer();

// Paints the window's whole top-level tree and returns its surface (owned by
// the window).
HBITMAP Render(HWND window);

}  // namespace platform::testing
