/*
 * Implements the static control's window procedure. Each window's font and image live in a table
 * entry created at WM_NCCREATE and dropped at WM_NCDESTROY; messages set or read that entry and
 * invalidate the window, and WM_PAINT hands it to PaintStatic. PaintStatic picks a drawing path
 * from the style's kind bits: solid rectangles, one-pixel frames, etched lines, an owner-draw
 * request, a bitmap, or text.
 */
#include <algorithm>
#include <string>

#include "platform/window/controlbase.h"

namespace platform::controls {
namespace {

// image holds whatever STM_SETIMAGE or STM_SETICON stored last; imageType records its kind, so
// STM_GETIMAGE answers only for a matching type.
struct StaticState {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = 0;
};

StateTable<StaticState> g_statics;

// The low five style bits name the control's kind; bits above them, such as SS_CENTERIMAGE and
// SS_NOTIFY, modify it.
constexpr UINT SS_TYPEMASK = 0x1F;
constexpr UINT SS_REALSIZECONTROL = 0x40;

void PaintStatic(HWND hwnd, HDC dc, StaticState& s) {
    RECT client = ClientOf(hwnd);
    UINT style = StyleOf(hwnd);
    UINT kind = style & SS_TYPEMASK;
    bool disabled = !IsWindowEnabled(hwnd);
    switch (kind) {
        case SS_BLACKRECT:
            FillColor(dc, client, COLOR_WINDOWTEXT);
            return;
        case SS_GRAYRECT:
            FillColor(dc, client, COLOR_BTNSHADOW);
            return;
        case SS_WHITERECT:
            FillColor(dc, client, COLOR_WINDOW);
            return;
        case SS_BLACKFRAME:
        case SS_GRAYFRAME:
        case SS_WHITEFRAME: {
            int color = kind == SS_BLACKFRAME  ? COLOR_WINDOWTEXT
                        : kind == SS_GRAYFRAME ? COLOR_BTNSHADOW
                                               : COLOR_WINDOW;
            // Draws four one-pixel strips, each given as left, top, right, bottom; a 100 by 20
            // client gives a top strip of 0..100 by 0..1 and a right strip of 99..100 by 0..20.
            Line(dc, client.left, client.top, client.right, client.top + 1, color);
            Line(dc, client.left, client.bottom - 1, client.right, client.bottom, color);
            Line(dc, client.left, client.top, client.left + 1, client.bottom, color);
            Line(dc, client.right - 1, client.top, client.right, client.bottom, color);
            return;
        }
        case SS_ETCHEDHORZ: {
            RECT r{client.left, client.top, client.right, client.top + 2};
            DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
            return;
        }
        case SS_ETCHEDVERT: {
            RECT r{client.left, client.top, client.left + 2, client.bottom};
            DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT);
            return;
        }
        case SS_ETCHEDFRAME: {
            RECT r = client;
            DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
            return;
        }
        case SS_OWNERDRAW: {
            DrawItem(hwnd, dc, ODT_STATIC, 0, ODA_DRAWENTIRE, disabled ? ODS_DISABLED : 0u, client,
                     0);
            return;
        }
        default:
            break;
    }
    // Text and bitmap kinds first let the parent choose a brush through WM_CTLCOLORSTATIC and fill
    // the whole client with it; with no brush nothing is filled.
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    if (brush) FillRect(dc, &client, brush);
    if (kind == SS_BITMAP) {
        BITMAP bm{};
        if (!s.image || !GetObjectW(s.image, sizeof bm, &bm)) return;
        HDC src = CreateCompatibleDC(dc);
        if (!src) return;
        HGDIOBJ old = SelectObject(src, s.image);
        LONG x = 0;
        LONG y = 0;
        // Without SS_CENTERIMAGE the bitmap sits at the top left at its own size; with it, a
        // 40-pixel-wide bitmap in a 100-pixel client starts at x = 30.
        if (style & SS_CENTERIMAGE) {
            x = (client.right - bm.bmWidth) / 2;
            y = (client.bottom - bm.bmHeight) / 2;
        }
        BitBlt(dc, x, y, bm.bmWidth, std::abs(bm.bmHeight), src, 0, 0, SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
        return;
    }
    if (kind == SS_ICON) return;  // icons are not drawn
    UINT format = DT_WORDBREAK;
    if (kind == SS_CENTER) format |= DT_CENTER;
    if (kind == SS_RIGHT) format |= DT_RIGHT;
    if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP) format = DT_SINGLELINE;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // SS_LEFT, SS_CENTER and SS_RIGHT are kinds 0 to 2, so only these aligned text kinds centre
    // vertically, which needs a single line, so word breaking is removed.
    if ((style & SS_CENTERIMAGE) && (kind <= SS_RIGHT))
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    DrawLabel(dc, hwnd, s.font, client, format, disabled);
}

}  // namespace

LRESULT CALLBACK_Static(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // State exists from WM_NCCREATE on; a message that arrives before it, or after WM_NCDESTROY
    // has dropped it, gets default handling.
    if (message == WM_NCCREATE) {
        g_statics.Create(hwnd);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    StaticState* s = g_statics.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    UINT kind = StyleOf(hwnd) & SS_TYPEMASK;
    switch (message) {
        case WM_NCDESTROY:
            g_statics.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_SETTEXT:
        case WM_ENABLE: {
            // Only WM_SETTEXT needs the default handling, which stores the text; both messages
            // repaint because text and enabled state change how the label is drawn.
            LRESULT r = message == WM_SETTEXT ? DefWindowProcW(hwnd, message, wParam, lParam) : 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        // PaintStatic fills its own background, so erasing is reported as done and no second fill
        // happens.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) PaintStatic(hwnd, dc, *s);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            if (StyleOf(hwnd) & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
            return 0;
        case STM_SETIMAGE:
        case STM_SETICON: {
            UINT type = message == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wParam);
            HANDLE image = reinterpret_cast<HANDLE>(
                message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
            // A bitmap is accepted only by an SS_BITMAP control, and any other image type only by
            // other kinds; a mismatch returns 0 and keeps the current image.
            if ((type == IMAGE_BITMAP) != (kind == SS_BITMAP)) return 0;
            HANDLE old = s->image;
            s->image = image;
            s->imageType = type;
            BITMAP bm{};
            // The control takes the bitmap's size unless SS_CENTERIMAGE or SS_REALSIZECONTROL
            // keeps its own; the height is made absolute because a top-down bitmap reports it as
            // negative.
            if (type == IMAGE_BITMAP && image &&
                !(StyleOf(hwnd) & (SS_CENTERIMAGE | SS_REALSIZECONTROL)) &&
                GetObjectW(image, sizeof bm, &bm)) {
                SetWindowPos(hwnd, nullptr, 0, 0, bm.bmWidth, std::abs(bm.bmHeight),
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE:
            // Answers only when the type asked for matches the stored one, so asking for
            // IMAGE_ICON on a bitmap static returns 0.
            return static_cast<UINT>(wParam) == s->imageType ? reinterpret_cast<LRESULT>(s->image)
                                                             : 0;
        case STM_GETICON:
            return s->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(s->image) : 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace platform::controls
