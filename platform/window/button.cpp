/*
 * Implements the Button window class: push, default-push, owner-drawn, check, three-state, radio
 * and group-box buttons, chosen by the low four style bits. Each window's ButtonState lives in
 * g_buttons, created on WM_NCCREATE and dropped on WM_NCDESTROY; messages for a window without
 * state go to DefWindowProcW. Mouse and space-key input set pushed, and a release while still
 * pushed runs ButtonClicked, which advances auto check states through BM_SETCHECK and then sends
 * BN_CLICKED. Painting reads only this state and the style, so each state change invalidates the
 * window.
 */
#include <algorithm>
#include <string>

#include "platform/window/controlbase.h"

namespace platform::controls {
namespace {

// check holds a BST_ value and matters only for checkable types. pushed is the pressed look,
// tracking marks a mouse press under capture, and focused mirrors keyboard focus. font and image
// are stored as given; this code never frees them.
struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    bool tracking = false;
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

StateTable<ButtonState> g_buttons;

UINT ButtonType(HWND hwnd) {
    // BM_SETSTYLE replaces only these four bits.
    return StyleOf(hwnd) & 0xF;
}

bool IsCheckable(UINT type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
           type == BS_3STATE || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

// Walks the dialog group forward with wrap-around until it returns to hwnd, unchecking only other
// BS_AUTORADIOBUTTON buttons; plain radio buttons keep their state. An uncheck never starts
// another walk, because only a checked auto radio does.
void UncheckOtherAutoRadios(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    for (HWND w = GetNextDlgGroupItem(parent, hwnd, FALSE); w && w != hwnd;
         w = GetNextDlgGroupItem(parent, w, FALSE)) {
        if (platform::ClassNameOf(w) == u"Button" && ButtonType(w) == BS_AUTORADIOBUTTON) {
            SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
}

void ButtonClicked(HWND hwnd) {
    switch (ButtonType(hwnd)) {
        case BS_AUTOCHECKBOX:
            // Any non-zero state, including indeterminate, becomes unchecked.
            SendMessageW(hwnd, BM_SETCHECK,
                         SendMessageW(hwnd, BM_GETCHECK, 0, 0) ? BST_UNCHECKED : BST_CHECKED, 0);
            break;
        case BS_AUTO3STATE:
            // Cycles the state 0, 1, 2, 0: unchecked, checked, indeterminate.
            SendMessageW(hwnd, BM_SETCHECK, (SendMessageW(hwnd, BM_GETCHECK, 0, 0) + 1) % 3, 0);
            break;
        case BS_AUTORADIOBUTTON:
            // Checking through BM_SETCHECK also unchecks the rest of the group.
            SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
            break;
        default:
            break;
    }
    // BN_CLICKED is sent for every type, and only after the check state has changed, so the parent
    // reads the new state.
    Notify(hwnd, BN_CLICKED);
}

void PaintCheckMark(HDC dc, const RECT& box, UINT check, bool disabled) {
    int color = disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
    // An indeterminate tick is always gray, enabled or not.
    if (check == BST_INDETERMINATE) color = COLOR_GRAYTEXT;
    // A tick of 7 columns, 3 pixels high each.
    static const int kTick[7] = {2, 3, 4, 3, 2, 1, 0};
    // The tick is drawn 3 pixels inside the box's top-left corner.
    LONG x = box.left + 3;
    LONG y = box.top + 3;
    for (int i = 0; i < 7; ++i) Line(dc, x + i, y + kTick[i], x + i + 1, y + kTick[i] + 3, color);
}

void PaintButton(HWND hwnd, HDC dc, ButtonState& s) {
    RECT client = ClientOf(hwnd);
    UINT type = ButtonType(hwnd);
    UINT style = StyleOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    if (type == BS_OWNERDRAW) {
        // The parent paints owner-drawn buttons; pushed, focused and disabled become the ODS_
        // flags.
        DrawItem(hwnd, dc, ODT_BUTTON, 0, ODA_DRAWENTIRE,
                 (s.pushed ? ODS_SELECTED : 0u) | (s.focused ? ODS_FOCUS : 0u) |
                     (disabled ? ODS_DISABLED : 0u),
                 client, 0);
        return;
    }
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_USERBUTTON) {
        // Uses the parent's WM_CTLCOLORBTN brush when it gives one, otherwise the button-face
        // colour.
        HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORBTN);
        FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        RECT r = client;
        // A default or focused push button gets a one-pixel outer frame, and the 3D edge is drawn
        // inside it.
        if (type == BS_DEFPUSHBUTTON || s.focused) {
            Line(dc, r.left, r.top, r.right, r.top + 1, COLOR_WINDOWTEXT);
            Line(dc, r.left, r.bottom - 1, r.right, r.bottom, COLOR_WINDOWTEXT);
            Line(dc, r.left, r.top, r.left + 1, r.bottom, COLOR_WINDOWTEXT);
            Line(dc, r.right - 1, r.top, r.right, r.bottom, COLOR_WINDOWTEXT);
            r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        // BF_ADJUST shrinks r to inside the edge, so the label and the focus rectangle are placed
        // within it.
        DrawEdge(dc, &r, s.pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
        RECT text = r;
        // A pushed button's label moves one pixel right and down.
        if (s.pushed) text = RECT{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawLabel(dc, hwnd, s.font, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, disabled);
        if (s.focused) {
            RECT f{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            DrawFocusRect(dc, &f);
        }
        return;
    }
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    if (type == BS_GROUPBOX) {
        // The font is selected only long enough to measure its height, then the previous one is
        // restored.
        HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        if (old) SelectObject(dc, old);
        // The frame starts half a text line down, so its top edge runs through the middle of the
        // caption; a 16-pixel font starts it 8 pixels below the top.
        LONG mid = tm.tmHeight / 2;
        RECT frame{client.left, client.top + mid, client.right, client.bottom};
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (GetWindowTextLengthW(hwnd) > 0) {
            RECT label{client.left + 8, client.top, client.right - 8, client.top + tm.tmHeight};
            RECT measured = label;
            // DT_CALCRECT only measures. The background behind the caption spans the text plus 2
            // pixels each side, capped at the label's right edge, to hide the etched line under
            // the text.
            DrawLabel(dc, hwnd, s.font, measured, DT_LEFT | DT_SINGLELINE | DT_CALCRECT, false);
            RECT back{label.left - 2, label.top, std::min(label.right, measured.right + 2),
                      label.bottom};
            FillRect(dc, &back, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
            DrawLabel(dc, hwnd, s.font, label, DT_LEFT | DT_SINGLELINE, disabled);
        }
        return;
    }
    FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    constexpr LONG kBox = 13;
    bool leftText = (style & BS_LEFTTEXT) != 0;
    // Centres the 13-pixel box vertically: a 20-pixel-high client puts it at top 3.
    LONG top = client.top + (client.bottom - client.top - kBox) / 2;
    // With BS_LEFTTEXT the box sits at the right edge and the label is right-aligned to its left.
    RECT box = leftText ? RECT{client.right - kBox, top, client.right, top + kBox}
                        : RECT{client.left, top, client.left + kBox, top + kBox};
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (radio) {
        LONG cx = box.left + kBox / 2;
        LONG cy = box.top + kBox / 2 + 1;
        // A radio button is a shadow disc of radius 6, filled to radius 5, with a dot of radius 2
        // when checked.
        Disc(dc, cx, cy, 6, COLOR_BTNSHADOW);
        Disc(dc, cx, cy, 5, (s.pushed || disabled) ? COLOR_BTNFACE : COLOR_WINDOW);
        if (s.check == BST_CHECKED)
            Disc(dc, cx, cy, 2, disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
    } else {
        RECT edge = box;
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        FillColor(dc, edge, (s.pushed || disabled) ? COLOR_BTNFACE : COLOR_WINDOW);
        // Both checked and indeterminate draw the tick; PaintCheckMark grays the indeterminate
        // one.
        if (s.check != BST_UNCHECKED) PaintCheckMark(dc, box, s.check, disabled);
    }
    RECT text = leftText ? RECT{client.left, client.top, box.left - 4, client.bottom}
                         : RECT{box.right + 4, client.top, client.right, client.bottom};
    UINT format = DT_VCENTER | DT_SINGLELINE | (leftText ? DT_RIGHT : DT_LEFT);
    DrawLabel(dc, hwnd, s.font, text, format, disabled);
    // The focus rectangle hugs the measured text, one pixel out, and is centred vertically the
    // same way as DT_VCENTER.
    if (s.focused && GetWindowTextLengthW(hwnd) > 0) {
        RECT measured = text;
        DrawLabel(dc, hwnd, s.font, measured, format | DT_CALCRECT, disabled);
        LONG h = measured.bottom - measured.top;
        LONG y = text.top + (text.bottom - text.top - h) / 2;
        RECT f{measured.left - 1, y - 1, measured.right + 1, y + h + 1};
        DrawFocusRect(dc, &f);
    }
}

}  // namespace

LRESULT CALLBACK_Button(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // On WM_NCCREATE the state is created before default processing; messages for a window without
    // state, whether they arrive before that or after WM_NCDESTROY, go to DefWindowProcW.
    ButtonState* s = g_buttons.Get(hwnd);
    if (message == WM_NCCREATE) {
        g_buttons.Create(hwnd);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    UINT type = ButtonType(hwnd);
    switch (message) {
        case WM_NCDESTROY:
            // The state is dropped here, and s is not used after this.
            g_buttons.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            // A non-zero lParam asks for a repaint.
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_GETDLGCODE:
            // These codes tell the dialog manager about default push buttons, radio groups and
            // group boxes.
            switch (type) {
                case BS_DEFPUSHBUTTON:
                    return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_PUSHBUTTON:
                case BS_OWNERDRAW:
                    return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON:
                    return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX:
                    return DLGC_STATIC;
                default:
                    return DLGC_BUTTON;
            }
        case WM_SETTEXT:
        case WM_ENABLE: {
            // WM_SETTEXT needs default processing to store the text; WM_ENABLE needs only a
            // repaint.
            LRESULT r = message == WM_SETTEXT ? DefWindowProcW(hwnd, message, wParam, lParam) : 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_ERASEBKGND:
            // Claims the erase as done; WM_PAINT fills the whole client area itself.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // EndPaint still runs when no DC was obtained, so BeginPaint and EndPaint stay paired.
            if (dc) PaintButton(hwnd, dc, *s);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (type == BS_GROUPBOX) return 0;
            if (GetFocus() != hwnd) SetFocus(hwnd);
            SetCapture(hwnd);
            // SetFocus and SetCapture can send messages to this window, so the state is looked up
            // again in case it was dropped meanwhile.
            s = g_buttons.Get(hwnd);
            if (!s) return 0;
            s->tracking = true;
            s->pushed = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_MOUSEMOVE:
            if (s->tracking) {
                RECT c = ClientOf(hwnd);
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // The client rectangle is tested half-open. pushed follows the pointer while it is
                // captured, and the window repaints only when that changes.
                bool inside = p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom;
                if (inside != s->pushed) {
                    s->pushed = inside;
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s->tracking) {
                s->tracking = false;
                // A click happens only if the pointer was inside at release. Capture is released
                // and the repaint queued before ButtonClicked, so handlers of the notification see
                // the button released.
                bool inside = s->pushed;
                s->pushed = false;
                if (GetCapture() == hwnd) ReleaseCapture();
                InvalidateRect(hwnd, nullptr, TRUE);
                if (inside) ButtonClicked(hwnd);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // lParam is the window gaining capture; losing it to another window cancels the press
            // without a click.
            if (s->tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
                s->tracking = false;
                s->pushed = false;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE && type != BS_GROUPBOX) {
                s->pushed = true;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_KEYUP:
            // Only a keyboard press clicks here. If focus was lost after the key went down,
            // WM_KILLFOCUS already cleared pushed, and no click follows.
            if (wParam == VK_SPACE && s->pushed && !s->tracking) {
                s->pushed = false;
                InvalidateRect(hwnd, nullptr, TRUE);
                ButtonClicked(hwnd);
            }
            return 0;
        case WM_CHAR:
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (StyleOf(hwnd) & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            // A keyboard press is cancelled on focus loss; a mouse press is left to the capture
            // handling.
            if (s->pushed && !s->tracking) s->pushed = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (StyleOf(hwnd) & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
            return 0;
        case BM_GETCHECK:
            // Types that are not checkable always report unchecked.
            return IsCheckable(type) ? s->check : BST_UNCHECKED;
        case BM_SETCHECK: {
            if (!IsCheckable(type)) return 0;
            // Only the low two bits count, and indeterminate becomes checked on two-state types:
            // wParam 2 on a check box stores 1.
            UINT check = static_cast<UINT>(wParam) & 3;
            if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE)
                check = BST_CHECKED;
            if (check != s->check) {
                s->check = check;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            // Runs even when the button was already checked, so the group stays consistent.
            if (type == BS_AUTORADIOBUTTON && check == BST_CHECKED) UncheckOtherAutoRadios(hwnd);
            return 0;
        }
        case BM_GETSTATE:
            return (IsCheckable(type) ? s->check : 0u) | (s->pushed ? BST_PUSHED : 0u) |
                   (s->focused ? BST_FOCUS : 0u);
        case BM_SETSTATE:
            if (s->pushed != (wParam != 0)) {
                s->pushed = wParam != 0;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case BM_SETSTYLE:
            SetWindowLongW(hwnd, GWL_STYLE,
                           static_cast<LONG>((StyleOf(hwnd) & ~0xFu) | (wParam & 0xF)));
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case BM_CLICK:
            // The down message sets pushed wherever it lands, so the up message always clicks,
            // except on a group box, where the down is ignored.
            if (!IsWindowEnabled(hwnd)) return 0;
            SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
            return 0;
        case BM_GETIMAGE:
            return reinterpret_cast<LRESULT>(s->image);
        case BM_SETIMAGE: {
            // Returns the previous image; the caller keeps ownership of both.
            HANDLE old = s->image;
            s->image = reinterpret_cast<HANDLE>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace platform::controls

namespace platform {

// The class name is checked first, because the type bits mean a button type only for Button
// windows.
bool IsGroupBox(HWND window) {
    return ClassNameOf(window) == u"Button" && controls::ButtonType(window) == BS_GROUPBOX;
}

}  // namespace platform
