/*
 * Helpers shared by the control window procedures. Notifications, colours and owner drawing all go
 * to the parent as WM_COMMAND, WM_CTLCOLOR*, WM_DRAWITEM and WM_MEASUREITEM. The drawing
 * primitives fill rectangles with system colour brushes, and the text helpers read window text and
 * font metrics.
 */
#include "platform/window/controlbase.h"

#include <algorithm>

namespace platform::controls {

UINT StyleOf(HWND hwnd) {
    return static_cast<UINT>(GetWindowLongW(hwnd, GWL_STYLE));
}

// Sends WM_COMMAND with the control id in the low word and the code in the high word; a control
// without a parent sends nothing.
void Notify(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

// If the parent returns no brush, DefWindowProcW supplies the default for that WM_CTLCOLOR
// message.
HBRUSH ControlBrush(HWND hwnd, HDC dc, UINT message) {
    HWND parent = GetParent(hwnd);
    HBRUSH brush = nullptr;
    if (parent) {
        brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(hwnd)));
    }
    if (!brush) {
        brush = reinterpret_cast<HBRUSH>(DefWindowProcW(parent ? parent : hwnd, message,
                                                        reinterpret_cast<WPARAM>(dc),
                                                        reinterpret_cast<LPARAM>(hwnd)));
    }
    return brush;
}

void FillColor(HDC dc, const RECT& r, int sysColor) {
    FillRect(dc, &r, GetSysColorBrush(sysColor));
}

// Right and bottom are exclusive, and a line is at least one pixel thick: Line(dc, 0, 5, 10, 5)
// fills 0,5 to 10,6.
void Line(HDC dc, LONG x0, LONG y0, LONG x1, LONG y1, int sysColor) {
    RECT r{x0, y0, std::max(x1, x0 + 1), std::max(y1, y0 + 1)};
    FillColor(dc, r, sysColor);
}

RECT ClientOf(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

int DrawLabel(HDC dc, HWND hwnd, HFONT font, RECT r, UINT format, bool disabled) {
    // One extra character holds the terminator; n is the length actually read.
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
    int n = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    int h = DrawTextW(dc, text.c_str(), n, &r, format);
    if (old) SelectObject(dc, old);
    return h;
}

// With no font, the metrics are those of the memory DC's default font; 13 is used if the DC or the
// metrics fail.
int FontHeight(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return 13;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW tm{};
    int h = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 13;
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
    return h;
}

void Disc(HDC dc, LONG cx, LONG cy, LONG radius, int sysColor) {
    // Each row fills the pixels whose centres lie inside the circle. For radius 2 the rows are 2,
    // 4, 4 and 2 pixels wide.
    for (LONG dy = -radius; dy < radius; ++dy) {
        double fy = dy + 0.5;
        LONG half = 0;
        while ((half + 0.5) * (half + 0.5) + fy * fy <= static_cast<double>(radius) * radius)
            ++half;
        if (half > 0) Line(dc, cx - half, cy + dy, cx + half, cy + dy + 1, sysColor);
    }
}

HWND OwnerOf(HWND hwnd) {
    return GetParent(hwnd);
}

void DrawItem(HWND hwnd, HDC dc, UINT type, UINT itemId, UINT action, UINT state, RECT r,
              std::uintptr_t data) {
    // The owner draws with the control's font selected and gets the control id both in the struct
    // and in wParam.
    DRAWITEMSTRUCT dis{
        type, static_cast<UINT>(GetDlgCtrlID(hwnd)), itemId, action, state, hwnd, dc, r, data};
    auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    if (HWND owner = OwnerOf(hwnd)) {
        SendMessageW(owner, WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                     reinterpret_cast<LPARAM>(&dis));
    }
    if (old) SelectObject(dc, old);
}

std::u16string TextOf(HWND hwnd) {
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
    int n = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

UINT MeasureItem(HWND hwnd, UINT type, UINT itemId, std::uintptr_t data, UINT defaultHeight) {
    // The owner writes itemHeight in place; defaultHeight is returned unchanged if there is no
    // owner or it leaves the field alone.
    MEASUREITEMSTRUCT mis{type, static_cast<UINT>(GetDlgCtrlID(hwnd)), itemId, 0, defaultHeight,
                          data};
    if (HWND owner = OwnerOf(hwnd)) {
        SendMessageW(owner, WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                     reinterpret_cast<LPARAM>(&mis));
    }
    return mis.itemHeight;
}

void DrawPlainItem(HDC dc, HFONT font, const std::u16string& text, RECT r, bool selected,
                   bool disabled) {
    // Only a selected item gets a background; otherwise the caller's fill shows through. Text is
    // inset 2 pixels, on one line, vertically centred, with & shown literally.
    if (selected) FillColor(dc, r, COLOR_HIGHLIGHT);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    COLORREF prev = SetTextColor(dc, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                                 : selected ? COLOR_HIGHLIGHTTEXT
                                                            : COLOR_WINDOWTEXT));
    RECT t{r.left + 2, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetTextColor(dc, prev);
    if (old) SelectObject(dc, old);
}

}  // namespace platform::controls
