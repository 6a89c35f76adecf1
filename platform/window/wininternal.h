// What the window manager, the dialog manager and the standard controls share
// inside the platform layer (not for the rest of the system).
#pragma once

#include "platform/window/window.h"

namespace platform {

// The caption bar of a window with WS_CAPTION, in pixels.
inline constexpr int kCaptionHeight = 19;

// Registers the dialog class (#32770) and the standard controls' classes;
// called once, before the first class lookup.
void EnsureSystemClasses();
void RegisterDialogClass();
void RegisterControlClasses();

// The frame widths of a window (left, top, right, bottom).
RECT FrameOf(HWND window);
// A device context on the whole window (frame included).
HDC GetFrameDC(HWND window);
// Draws the frame and caption of a window (WM_NCPAINT).
void PaintFrame(HWND window);
// Invalidates the window, its frame and its children, erasing.
void InvalidateAll(HWND window);
// A device context whose origin is the window's client area but which may
// draw anywhere in its top-level window's client area (a combo box's list).
HDC GetPopupDC(HWND window);
// Paints the list of a dropped combo box over its dialog.
void PaintDroppedList(HWND combo);
// Whether the window is a group box (transparent to the mouse).
bool IsGroupBox(HWND window);

}  // namespace platform
