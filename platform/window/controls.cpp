// The standard controls' classes, and the frames every window draws around
// its client area; each class lives in a file of its own.
#include "platform/window/controls.h"

#include <algorithm>
#include <string>

#include "platform/window/controlbase.h"

namespace {

using namespace platform::controls;

// Fills only the size, class style, window procedure and name of a zeroed WNDCLASSEXW, so the
// class has no extra window bytes, cursor or background brush; the RegisterClassExW result is
// dropped.
void Register(const char16_t* name, WNDPROC proc, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

}  // namespace

namespace platform {

// Must run before any window of these classes is created, including controls named by a dialog
// template. Every class gets CS_PARENTDC, and all but Static also get CS_DBLCLKS.
void RegisterControlClasses() {
    Register(u"Button", CALLBACK_Button, CS_DBLCLKS | CS_PARENTDC);
    Register(u"Static", CALLBACK_Static, CS_PARENTDC);
    Register(u"Edit", CALLBACK_Edit, CS_DBLCLKS | CS_PARENTDC);
    Register(u"ListBox", CALLBACK_ListBox, CS_DBLCLKS | CS_PARENTDC);
    Register(u"ComboBox", CALLBACK_ComboBox, CS_DBLCLKS | CS_PARENTDC);
}

// Paints the non-client area from the outside in, shrinking r past each part drawn: outer border,
// caption, then client edges. r has origin 0,0 and the window's size, so drawing uses window
// coordinates. A zero left and top inset from FrameOf means no frame, and nothing is drawn.
void PaintFrame(HWND window) {
    RECT in = FrameOf(window);
    if (in.left == 0 && in.top == 0) return;
    HDC dc = GetFrameDC(window);
    if (!dc) return;
    RECT wr{};
    GetWindowRect(window, &wr);
    RECT r{0, 0, wr.right - wr.left, wr.bottom - wr.top};
    LONG style = GetWindowLongW(window, GWL_STYLE);
    LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    bool caption = (style & WS_CAPTION) == WS_CAPTION;
    // BF_ADJUST moves r inside the raised edge; a one-pixel button-face ring follows, and r
    // shrinks one more pixel past it.
    if (caption || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        RECT face = r;
        for (int i = 0; i < 1; ++i) {
            Line(dc, face.left, face.top, face.right, face.top + 1, COLOR_BTNFACE);
            Line(dc, face.left, face.bottom - 1, face.right, face.bottom, COLOR_BTNFACE);
            Line(dc, face.left, face.top, face.left + 1, face.bottom, COLOR_BTNFACE);
            Line(dc, face.right - 1, face.top, face.right, face.bottom, COLOR_BTNFACE);
        }
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    } else if (style & WS_BORDER) {
        Line(dc, r.left, r.top, r.right, r.top + 1, COLOR_WINDOWTEXT);
        Line(dc, r.left, r.bottom - 1, r.right, r.bottom, COLOR_WINDOWTEXT);
        Line(dc, r.left, r.top, r.left + 1, r.bottom, COLOR_WINDOWTEXT);
        Line(dc, r.right - 1, r.top, r.right, r.bottom, COLOR_WINDOWTEXT);
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    if (caption) {
        // The bar is one pixel short of kCaptionHeight; the button-face line under it fills that
        // pixel, which is why r.top later moves by the full height.
        RECT bar{r.left, r.top, r.right, r.top + kCaptionHeight - 1};
        bool active = GetActiveWindow() == window;
        FillColor(dc, bar, active ? 2 : 3);  // COLOR_ACTIVECAPTION / COLOR_INACTIVECAPTION
        Line(dc, bar.left, bar.bottom, bar.right, bar.bottom + 1, COLOR_BTNFACE);
        LOGFONTW lf{};
        lf.lfHeight = -11;
        lf.lfWeight = FW_BOLD;
        // If the bold font cannot be made, the title uses the DC's current font and neither
        // SelectObject nor DeleteObject runs.
        HFONT bold = CreateFontIndirectW(&lf);
        HGDIOBJ old = bold ? SelectObject(dc, bold) : nullptr;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(9));  // COLOR_CAPTIONTEXT
        std::u16string title = TextOf(window);
        RECT t{bar.left + 4, bar.top, bar.right - 4, bar.bottom};
        DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &t,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (old) SelectObject(dc, old);
        if (bold) DeleteObject(bold);
        r.top += kCaptionHeight;
    }
    // Both edges may apply, each BF_ADJUST placing the next inside the previous.
    if (exStyle & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    if (exStyle & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    ReleaseDC(window, dc);
}

}  // namespace platform
