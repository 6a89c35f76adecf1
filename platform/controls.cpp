/*
 * Implements the Button, Static, Edit, ListBox and ComboBox window classes, each with its own
 * window procedure that keeps its state and paints itself with GDI calls. Each class keeps
 * per-window state in a mutex-guarded table keyed by window handle. The state is created at
 * WM_NCCREATE and dropped at WM_NCDESTROY, and any message that arrives without state goes to
 * DefWindowProcW. Controls report to their parent through WM_COMMAND notifications, and they ask
 * the parent for colour brushes and for owner-draw measuring and drawing. List boxes and combo
 * boxes share ItemList for their items. RegisterControlClasses must run before any of these
 * controls is created; a dropped combo list is painted through PaintDroppedList and window frames
 * through PaintFrame.
 */
#include "platform/controls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dialog.h"
#include "platform/wininternal.h"
#include "platform/wstr.h"

namespace {

// The per-window state of one control class, owned here and dropped at
// WM_NCDESTROY.
template <class S>
class StateTable {
  public:
    // Returns null when no state exists, for example before WM_NCCREATE or after Drop. The pointer
    // stays valid only until Drop for that handle, so callers fetch it again after any call that
    // might destroy the window.
    S* Get(HWND hwnd) {
        std::lock_guard lock(m_);
        auto it = table_.find(hwnd);
        return it == table_.end() ? nullptr : it->second.get();
    }
    // Assigning into the slot replaces any state already stored under the same handle, so a reused
    // handle starts from fresh defaults.
    S* Create(HWND hwnd) {
        std::lock_guard lock(m_);
        auto& slot = table_[hwnd];
        slot = std::make_unique<S>();
        return slot.get();
    }
    void Drop(HWND hwnd) {
        // Declared before the lock so that it is destroyed after the lock (locals die in reverse
        // order); the state's destructor therefore runs with the mutex released.
        std::unique_ptr<S> gone;
        std::lock_guard lock(m_);
        auto it = table_.find(hwnd);
        if (it == table_.end()) return;
        gone = std::move(it->second);
        table_.erase(it);
    }

  private:
    // Guards only the map itself; callers use the returned pointers without holding it.
    std::mutex m_;
    std::unordered_map<HWND, std::unique_ptr<S>> table_;
};

UINT StyleOf(HWND hwnd) {
    return static_cast<UINT>(GetWindowLongW(hwnd, GWL_STYLE));
}

// The control ID goes in the low word and the code in the high word, with the control's handle in
// lParam; a window without a parent sends nothing. The send is synchronous, so the parent's
// handler runs before this returns and can change or destroy the control.
void Notify(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

// The brush (and the text colours set on the context) the parent wants for
// a control; its default answer when it gives none.
HBRUSH ControlBrush(HWND hwnd, HDC dc, UINT message) {
    HWND parent = GetParent(hwnd);
    HBRUSH brush = nullptr;
    if (parent) {
        // The parent may set text and background colours on dc while answering; a null answer
        // falls through to the default handler for the same message.
        brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(hwnd)));
    }
    if (!brush) {
        // Without a parent the control itself asks DefWindowProcW, so a brush may still come back
        // null to callers that check for it.
        brush = reinterpret_cast<HBRUSH>(DefWindowProcW(parent ? parent : hwnd, message,
                                                        reinterpret_cast<WPARAM>(dc),
                                                        reinterpret_cast<LPARAM>(hwnd)));
    }
    return brush;
}

// The brush comes from GetSysColorBrush, so it is system-owned and never deleted here.
void FillColor(HDC dc, const RECT& r, int sysColor) {
    FillRect(dc, &r, GetSysColorBrush(sysColor));
}

void Line(HDC dc, LONG x0, LONG y0, LONG x1, LONG y1, int sysColor) {
    // Far edges are exclusive and a zero or inverted extent is widened to one pixel: Line(dc, 5,
    // 2, 5, 9, c) fills columns 5 to 6 and rows 2 to 9.
    RECT r{x0, y0, std::max(x1, x0 + 1), std::max(y1, y0 + 1)};
    FillColor(dc, r, sysColor);
}

RECT ClientOf(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

int DrawLabel(HDC dc, HWND hwnd, HFONT font, RECT r, UINT format, bool disabled) {
    // One extra unit leaves room for the terminator that GetWindowTextW writes.
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
    // n excludes the terminator and is the length passed to DrawTextW.
    int n = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    // The font is selected only when one is set; otherwise the DC's current font draws the text,
    // and the old object is restored afterwards.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // Returns DrawTextW's text height.
    int h = DrawTextW(dc, text.c_str(), n, &r, format);
    if (old) SelectObject(dc, old);
    return h;
}

int FontHeight(HFONT font) {
    // A memory DC compatible with the screen is enough to read text metrics.
    HDC dc = CreateCompatibleDC(nullptr);
    // Falls back to 13 pixels when no DC can be made, and again when the metrics cannot be read.
    if (!dc) return 13;
    // A null font measures the DC's default font; the list and combo boxes use this for their
    // heights before any font is set.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW tm{};
    int h = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 13;
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
    return h;
}

// A filled disc (radio buttons), drawn row by row.
void Disc(HDC dc, LONG cx, LONG cy, LONG radius, int sysColor) {
    // Each row dy tests the pixel centre (dy + 0.5); half grows while the centre at half + 0.5 is
    // still inside the radius. For radius 2 the rows are 2, 4, 4 and 2 pixels wide.
    for (LONG dy = -radius; dy < radius; ++dy) {
        double fy = dy + 0.5;
        LONG half = 0;
        while ((half + 0.5) * (half + 0.5) + fy * fy <= static_cast<double>(radius) * radius)
            ++half;
        // Rows where no pixel centre falls inside are skipped.
        if (half > 0) Line(dc, cx - half, cy + dy, cx + half, cy + dy + 1, sysColor);
    }
}

HWND OwnerOf(HWND hwnd) {
    return GetParent(hwnd);
}

// The owner draws with the control's font already selected, as on the
// platform.
void DrawItem(HWND hwnd, HDC dc, UINT type, UINT itemId, UINT action, UINT state, RECT r,
              std::uintptr_t data) {
    // Fields in DRAWITEMSTRUCT order: type, control ID, item, action, state, control handle, DC,
    // rectangle and item data.
    DRAWITEMSTRUCT dis{
        type, static_cast<UINT>(GetDlgCtrlID(hwnd)), itemId, action, state, hwnd, dc, r, data};
    auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    // Sent synchronously, so dis and the selected font stay valid for the owner's whole handler;
    // with no parent nothing is drawn.
    if (HWND owner = OwnerOf(hwnd)) {
        SendMessageW(owner, WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                     reinterpret_cast<LPARAM>(&dis));
    }
    if (old) SelectObject(dc, old);
}

// ---- Buttons ---------------------------------------------------------------

struct ButtonState {
    // A BST_* value; meaningful only for checkable types, since BM_GETCHECK reports unchecked for
    // others.
    UINT check = BST_UNCHECKED;
    // Drawn as pressed; set by a mouse press, the space key or BM_SETSTATE.
    bool pushed = false;
    bool focused = false;
    // True between a mouse press and its release or loss of capture; it keeps keyboard release
    // from also clicking.
    bool tracking = false;
    // Stored and handed back, never created or deleted here.
    HFONT font = nullptr;
    // Stored and returned through the BM_ image messages only; painting does not use it.
    HANDLE image = nullptr;
};

StateTable<ButtonState> g_buttons;

UINT ButtonType(HWND hwnd) {
    // The low four style bits select the button kind, e.g. BS_GROUPBOX or BS_AUTORADIOBUTTON.
    return StyleOf(hwnd) & 0xF;
}

bool IsCheckable(UINT type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
           type == BS_3STATE || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

// Walks the parent's dialog group forward from hwnd until it wraps back to hwnd or runs out,
// unchecking only automatic radio buttons of this class; plain radio buttons are left to the
// application.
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
    // Automatic kinds update their own check before BN_CLICKED is sent, so the parent's handler
    // reads the new state.
    switch (ButtonType(hwnd)) {
        case BS_AUTOCHECKBOX:
            SendMessageW(hwnd, BM_SETCHECK,
                         SendMessageW(hwnd, BM_GETCHECK, 0, 0) ? BST_UNCHECKED : BST_CHECKED, 0);
            break;
        case BS_AUTO3STATE:
            // Cycles unchecked (0), checked (1), indeterminate (2), then back to 0.
            SendMessageW(hwnd, BM_SETCHECK, (SendMessageW(hwnd, BM_GETCHECK, 0, 0) + 1) % 3, 0);
            break;
        case BS_AUTORADIOBUTTON:
            SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
            break;
        default:
            break;
    }
    Notify(hwnd, BN_CLICKED);
}

void PaintCheckMark(HDC dc, const RECT& box, UINT check, bool disabled) {
    int color = disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT;
    // The indeterminate state is always drawn in grey, enabled or not.
    if (check == BST_INDETERMINATE) color = COLOR_GRAYTEXT;
    // A tick of 7 columns, 3 pixels high each.
    static const int kTick[7] = {2, 3, 4, 3, 2, 1, 0};
    // The tick starts 3 pixels inside the box's top-left corner.
    LONG x = box.left + 3;
    LONG y = box.top + 3;
    for (int i = 0; i < 7; ++i) Line(dc, x + i, y + kTick[i], x + i + 1, y + kTick[i] + 3, color);
}

void PaintButton(HWND hwnd, HDC dc, ButtonState& s) {
    RECT client = ClientOf(hwnd);
    UINT type = ButtonType(hwnd);
    UINT style = StyleOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    // Owner-drawn buttons paint nothing themselves; the owner gets the whole client area with
    // pushed, focus and disabled mapped to ODS_ flags.
    if (type == BS_OWNERDRAW) {
        DrawItem(hwnd, dc, ODT_BUTTON, 0, ODA_DRAWENTIRE,
                 (s.pushed ? ODS_SELECTED : 0u) | (s.focused ? ODS_FOCUS : 0u) |
                     (disabled ? ODS_DISABLED : 0u),
                 client, 0);
        return;
    }
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_USERBUTTON) {
        // Push buttons ask with WM_CTLCOLORBTN and fall back to the button face colour when no
        // brush comes back.
        HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORBTN);
        FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        RECT r = client;
        // Default or focused buttons get a one-pixel dark frame, and r shrinks by one so the bevel
        // is drawn inside it.
        if (type == BS_DEFPUSHBUTTON || s.focused) {
            Line(dc, r.left, r.top, r.right, r.top + 1, COLOR_WINDOWTEXT);
            Line(dc, r.left, r.bottom - 1, r.right, r.bottom, COLOR_WINDOWTEXT);
            Line(dc, r.left, r.top, r.left + 1, r.bottom, COLOR_WINDOWTEXT);
            Line(dc, r.right - 1, r.top, r.right, r.bottom, COLOR_WINDOWTEXT);
            r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        // BF_ADJUST shrinks r to inside the edge, so the label and focus rectangle stay within the
        // bevel.
        DrawEdge(dc, &r, s.pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
        RECT text = r;
        // A pressed label shifts one pixel right and down.
        if (s.pushed) text = RECT{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawLabel(dc, hwnd, s.font, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, disabled);
        if (s.focused) {
            RECT f{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            DrawFocusRect(dc, &f);
        }
        return;
    }
    // Group boxes, check boxes and radio buttons take the static colour message.
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    if (type == BS_GROUPBOX) {
        // The control's font is selected only long enough to read its metrics on the paint DC.
        HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        if (old) SelectObject(dc, old);
        // The frame starts half a text line down so its top edge runs through the label; with
        // tmHeight 14 the frame top is 7 pixels below the client top.
        LONG mid = tm.tmHeight / 2;
        RECT frame{client.left, client.top + mid, client.right, client.bottom};
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (GetWindowTextLengthW(hwnd) > 0) {
            // The label sits 8 pixels in from each side.
            RECT label{client.left + 8, client.top, client.right - 8, client.top + tm.tmHeight};
            RECT measured = label;
            DrawLabel(dc, hwnd, s.font, measured, DT_LEFT | DT_SINGLELINE | DT_CALCRECT, false);
            RECT back{label.left - 2, label.top, std::min(label.right, measured.right + 2),
                      label.bottom};
            // Painting the background behind the label hides the frame line under the text.
            FillRect(dc, &back, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
            DrawLabel(dc, hwnd, s.font, label, DT_LEFT | DT_SINGLELINE, disabled);
        }
        return;
    }
    FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    constexpr LONG kBox = 13;
    bool leftText = (style & BS_LEFTTEXT) != 0;
    // The 13-pixel box is centred vertically: a client height of 20 gives top = 3.
    LONG top = client.top + (client.bottom - client.top - kBox) / 2;
    // BS_LEFTTEXT puts the box at the right edge and right-aligns the label.
    RECT box = leftText ? RECT{client.right - kBox, top, client.right, top + kBox}
                        : RECT{client.left, top, client.left + kBox, top + kBox};
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (radio) {
        LONG cx = box.left + kBox / 2;
        // The disc centre sits one pixel below the box centre.
        LONG cy = box.top + kBox / 2 + 1;
        // Three concentric discs: a radius-6 shadow ring, a radius-5 well, and a radius-2 dot only
        // when checked.
        Disc(dc, cx, cy, 6, COLOR_BTNSHADOW);
        Disc(dc, cx, cy, 5, (s.pushed || disabled) ? COLOR_BTNFACE : COLOR_WINDOW);
        if (s.check == BST_CHECKED)
            Disc(dc, cx, cy, 2, disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
    } else {
        RECT edge = box;
        // BF_ADJUST leaves edge as the inside of the sunken border, which is then filled.
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        FillColor(dc, edge, (s.pushed || disabled) ? COLOR_BTNFACE : COLOR_WINDOW);
        // Both checked and indeterminate states draw the tick; PaintCheckMark chooses its colour.
        if (s.check != BST_UNCHECKED) PaintCheckMark(dc, box, s.check, disabled);
    }
    // A 4-pixel gap separates the box from the label.
    RECT text = leftText ? RECT{client.left, client.top, box.left - 4, client.bottom}
                         : RECT{box.right + 4, client.top, client.right, client.bottom};
    UINT format = DT_VCENTER | DT_SINGLELINE | (leftText ? DT_RIGHT : DT_LEFT);
    DrawLabel(dc, hwnd, s.font, text, format, disabled);
    // The focus rectangle is drawn only when focused and there is text to surround.
    if (s.focused && GetWindowTextLengthW(hwnd) > 0) {
        RECT measured = text;
        DrawLabel(dc, hwnd, s.font, measured, format | DT_CALCRECT, disabled);
        LONG h = measured.bottom - measured.top;
        LONG y = text.top + (text.bottom - text.top - h) / 2;
        RECT f{measured.left - 1, y - 1, measured.right + 1, y + h + 1};
        DrawFocusRect(dc, &f);
    }
}

LRESULT CALLBACK_Button(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Fetched before the WM_NCCREATE check; for that message it is null and unused.
    ButtonState* s = g_buttons.Get(hwnd);
    if (message == WM_NCCREATE) {
        // State exists from WM_NCCREATE on, so later creation messages such as WM_CREATE already
        // find it.
        g_buttons.Create(hwnd);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Messages before creation or after WM_NCDESTROY go to the default procedure.
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    UINT type = ButtonType(hwnd);
    switch (message) {
        case WM_NCDESTROY:
            g_buttons.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            // lParam is the redraw flag; a nonzero value repaints at once.
            s->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_GETDLGCODE:
            // Push kinds report default or non-default to the dialog manager, radio buttons report
            // so, and group boxes report as statics.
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
            // WM_SETTEXT stores the text through the default procedure; WM_ENABLE only repaints
            // and returns 0.
            LRESULT r = message == WM_SETTEXT ? DefWindowProcW(hwnd, message, wParam, lParam) : 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        // Reporting the background as erased leaves filling to the paint code, which fills the
        // client itself.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) PaintButton(hwnd, dc, *s);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Group boxes ignore clicks, so they never track, push or click.
            if (type == BS_GROUPBOX) return 0;
            if (GetFocus() != hwnd) SetFocus(hwnd);
            // Capture makes the release arrive here even when the pointer has left the button.
            SetCapture(hwnd);
            // SetFocus sends focus messages that can run code which destroys this window, so the
            // state is fetched again.
            s = g_buttons.Get(hwnd);
            if (!s) return 0;
            s->tracking = true;
            s->pushed = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_MOUSEMOVE:
            // While tracking, pushed follows whether the pointer is inside the client, repainting
            // only when that changes.
            if (s->tracking) {
                RECT c = ClientOf(hwnd);
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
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
                // The click counts only when released inside. State is cleared and capture
                // released before ButtonClicked, so the parent's handler sees a settled button.
                bool inside = s->pushed;
                s->pushed = false;
                if (GetCapture() == hwnd) ReleaseCapture();
                InvalidateRect(hwnd, nullptr, TRUE);
                if (inside) ButtonClicked(hwnd);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took capture, so the press ends without a click.
            if (s->tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
                s->tracking = false;
                s->pushed = false;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN:
            // The space key presses any kind but a group box; the release below does the click.
            if (wParam == VK_SPACE && type != BS_GROUPBOX) {
                s->pushed = true;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_KEYUP:
            // A keyboard release clicks only when the press was not made by the mouse, so one
            // press never clicks twice.
            if (wParam == VK_SPACE && s->pushed && !s->tracking) {
                s->pushed = false;
                InvalidateRect(hwnd, nullptr, TRUE);
                ButtonClicked(hwnd);
            }
            return 0;
        case WM_CHAR:
            // Characters are swallowed so the space key's character has no further effect.
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (StyleOf(hwnd) & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            // A keyboard press is dropped when focus leaves; a mouse press continues under
            // capture.
            if (s->pushed && !s->tracking) s->pushed = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (StyleOf(hwnd) & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
            return 0;
        case BM_GETCHECK:
            // Non-checkable kinds always report unchecked.
            return IsCheckable(type) ? s->check : BST_UNCHECKED;
        case BM_SETCHECK: {
            if (!IsCheckable(type)) return 0;
            // Only the low two bits are kept, and indeterminate on a two-state kind becomes
            // checked: wParam 2 on BS_CHECKBOX stores BST_CHECKED.
            UINT check = static_cast<UINT>(wParam) & 3;
            if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE)
                check = BST_CHECKED;
            if (check != s->check) {
                s->check = check;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            // Checking an automatic radio clears its group even when it was already checked.
            if (type == BS_AUTORADIOBUTTON && check == BST_CHECKED) UncheckOtherAutoRadios(hwnd);
            return 0;
        }
        case BM_GETSTATE:
            // Combines the check bits with BST_PUSHED and BST_FOCUS.
            return (IsCheckable(type) ? s->check : 0u) | (s->pushed ? BST_PUSHED : 0u) |
                   (s->focused ? BST_FOCUS : 0u);
        case BM_SETSTATE:
            if (s->pushed != (wParam != 0)) {
                s->pushed = wParam != 0;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case BM_SETSTYLE:
            // Only the four kind bits are replaced; other style bits stay.
            SetWindowLongW(hwnd, GWL_STYLE,
                           static_cast<LONG>((StyleOf(hwnd) & ~0xFu) | (wParam & 0xF)));
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case BM_CLICK:
            // Disabled buttons ignore BM_CLICK.
            if (!IsWindowEnabled(hwnd)) return 0;
            // The simulated press sets pushed, which the release reads as inside because no mouse
            // move comes between, so an enabled non-group button clicks.
            SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
            return 0;
        case BM_GETIMAGE:
            return reinterpret_cast<LRESULT>(s->image);
        case BM_SETIMAGE: {
            // Returns the previous handle; the control does not own either image.
            HANDLE old = s->image;
            s->image = reinterpret_cast<HANDLE>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Static ----------------------------------------------------------------

struct StaticState {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    // The IMAGE_* type given with the handle, so STM_GETIMAGE and STM_GETICON answer only for the
    // matching type.
    UINT imageType = 0;
};

StateTable<StaticState> g_statics;

// The low five style bits select the static kind.
constexpr UINT SS_TYPEMASK = 0x1F;
// Keeps the control's size when a bitmap is set.
constexpr UINT SS_REALSIZECONTROL = 0x40;

void PaintStatic(HWND hwnd, HDC dc, StaticState& s) {
    RECT client = ClientOf(hwnd);
    UINT style = StyleOf(hwnd);
    UINT kind = style & SS_TYPEMASK;
    bool disabled = !IsWindowEnabled(hwnd);
    switch (kind) {
        // The solid and frame kinds use fixed system colours and never ask the parent for a brush.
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
            // Frames are four one-pixel lines along the client edges.
            Line(dc, client.left, client.top, client.right, client.top + 1, color);
            Line(dc, client.left, client.bottom - 1, client.right, client.bottom, color);
            Line(dc, client.left, client.top, client.left + 1, client.bottom, color);
            Line(dc, client.right - 1, client.top, client.right, client.bottom, color);
            return;
        }
        case SS_ETCHEDHORZ: {
            // Etched separators are 2 pixels thick along the top or left edge.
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
            // Owner-drawn statics hand the whole client to the owner with only the disabled flag.
            DrawItem(hwnd, dc, ODT_STATIC, 0, ODA_DRAWENTIRE, disabled ? ODS_DISABLED : 0u, client,
                     0);
            return;
        }
        default:
            break;
    }
    // Text and image kinds fill with the parent's brush; with no brush the background is left as
    // it was, since erase is suppressed.
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    if (brush) FillRect(dc, &client, brush);
    if (kind == SS_BITMAP) {
        BITMAP bm{};
        // Draws nothing when no image is set or the handle yields no bitmap description.
        if (!s.image || !GetObjectW(s.image, sizeof bm, &bm)) return;
        HDC src = CreateCompatibleDC(dc);
        if (!src) return;
        HGDIOBJ old = SelectObject(src, s.image);
        LONG x = 0;
        LONG y = 0;
        // Centred in the client area; without SS_CENTERIMAGE the bitmap sits at the top-left
        // corner.
        if (style & SS_CENTERIMAGE) {
            x = (client.right - bm.bmWidth) / 2;
            y = (client.bottom - bm.bmHeight) / 2;
        }
        // The height's absolute value is used for the copy.
        BitBlt(dc, x, y, bm.bmWidth, std::abs(bm.bmHeight), src, 0, 0, SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
        return;
    }
    if (kind == SS_ICON) return;  // icons are not drawn
    // Text wraps by default; SS_CENTER and SS_RIGHT add alignment.
    UINT format = DT_WORDBREAK;
    if (kind == SS_CENTER) format |= DT_CENTER;
    if (kind == SS_RIGHT) format |= DT_RIGHT;
    // SS_SIMPLE and SS_LEFTNOWORDWRAP replace the format with a single left-aligned line.
    if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP) format = DT_SINGLELINE;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // SS_CENTERIMAGE on the left, centre or right kinds turns the text into one vertically centred
    // line while keeping its alignment.
    if ((style & SS_CENTERIMAGE) && (kind <= SS_RIGHT))
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    DrawLabel(dc, hwnd, s.font, client, format, disabled);
}

LRESULT CALLBACK_Static(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        g_statics.Create(hwnd);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    StaticState* s = g_statics.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    // Read from the current style on every message, so a style change takes effect on the next
    // one.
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
            LRESULT r = message == WM_SETTEXT ? DefWindowProcW(hwnd, message, wParam, lParam) : 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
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
            // Clicks notify the parent only with SS_NOTIFY.
            if (StyleOf(hwnd) & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
            return 0;
        case STM_SETIMAGE:
        case STM_SETICON: {
            // STM_SETICON carries the icon in wParam; STM_SETIMAGE carries the type in wParam and
            // the handle in lParam.
            UINT type = message == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wParam);
            HANDLE image = reinterpret_cast<HANDLE>(
                message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
            // A bitmap is accepted only by an SS_BITMAP static and any other image type only by
            // other kinds; a refusal returns 0 and changes nothing.
            if ((type == IMAGE_BITMAP) != (kind == SS_BITMAP)) return 0;
            HANDLE old = s->image;
            s->image = image;
            s->imageType = type;
            BITMAP bm{};
            // Setting a bitmap resizes the control to the bitmap unless SS_CENTERIMAGE or
            // SS_REALSIZECONTROL is set.
            if (type == IMAGE_BITMAP && image &&
                !(StyleOf(hwnd) & (SS_CENTERIMAGE | SS_REALSIZECONTROL)) &&
                GetObjectW(image, sizeof bm, &bm)) {
                SetWindowPos(hwnd, nullptr, 0, 0, bm.bmWidth, std::abs(bm.bmHeight),
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            // Returns the previous handle; neither image is owned by the control.
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE:
            // Answers only when asked for the type that was stored; otherwise returns 0.
            return static_cast<UINT>(wParam) == s->imageType ? reinterpret_cast<LRESULT>(s->image)
                                                             : 0;
        case STM_GETICON:
            return s->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(s->image) : 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Edit ------------------------------------------------------------------

struct EditState {
    // Either end may be larger; both are UTF-16 indices that may pass the text's end after outside
    // changes, so readers clamp them.
    std::size_t selStart = 0;
    std::size_t selEnd = 0;
    // Most characters the text may hold; EM_LIMITTEXT with 0 restores this default.
    std::size_t limit = 0x7FFFFFFE;
    // Set by typing and EM_REPLACESEL, cleared by WM_SETTEXT and EM_SETMODIFY.
    bool modified = false;
    bool focused = false;
    HFONT font = nullptr;
};

StateTable<EditState> g_edits;

// Trimmed to the units actually copied; a failed read yields an empty string.
std::u16string TextOf(HWND hwnd) {
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
    int n = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

// Replaces the selection; false when the limit or the style refuses it.
bool EditReplace(HWND hwnd, EditState& s, std::u16string insert, bool notify) {
    UINT style = StyleOf(hwnd);
    for (auto& c : insert) {
        // Only ASCII letters change case; with both styles set, lowercase wins because it is
        // applied second.
        if (style & ES_UPPERCASE) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        if (style & ES_LOWERCASE) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    }
    std::u16string text = TextOf(hwnd);
    // The selection is ordered and clamped to the text: selStart 5 and selEnd 2 on a 4-unit text
    // give a = 2, b = 4.
    std::size_t a = std::min(std::min(s.selStart, s.selEnd), text.size());
    std::size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    // With text "abcd", selection 1 to 3 and limit 5, inserting "wxyz" gives 4 - 2 + 4 = 6 > 5, so
    // the insert is cut to 5 - 2 = 3 units and EN_MAXTEXT is sent.
    if (text.size() - (b - a) + insert.size() > s.limit) {
        insert.resize(s.limit > text.size() - (b - a) ? s.limit - (text.size() - (b - a)) : 0);
        if (notify) Notify(hwnd, EN_MAXTEXT);
        // Refused only when nothing fits and there is no selection to delete; a cut insert still
        // replaces the selection.
        if (insert.empty() && a == b) return false;
    }
    text.replace(a, b - a, insert);
    // Goes straight to DefWindowProcW so the edit's own WM_SETTEXT handling, which resets the
    // selection and the modified flag, is skipped.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret lands after the inserted text.
    s.selStart = s.selEnd = a + insert.size();
    s.modified = true;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify) {
        Notify(hwnd, EN_UPDATE);
        Notify(hwnd, EN_CHANGE);
    }
    return true;
}

void PaintEdit(HWND hwnd, HDC dc, EditState& s) {
    RECT client = ClientOf(hwnd);
    UINT style = StyleOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    HBRUSH brush = ControlBrush(
        hwnd, dc, (disabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    if (brush) FillRect(dc, &client, brush);
    std::u16string text = TextOf(hwnd);
    // One '*' per UTF-16 unit.
    if (style & ES_PASSWORD) text.assign(text.size(), u'*');
    HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    UINT align = (style & ES_RIGHT) ? DT_RIGHT : (style & ES_CENTER) ? DT_CENTER : DT_LEFT;
    UINT format = (style & ES_MULTILINE) ? (DT_WORDBREAK | align) : (DT_SINGLELINE | align);
    // The text is inset one pixel from the left, top and right edges.
    RECT r{client.left + 1, client.top + 1, client.right - 1, client.bottom};
    std::size_t a = std::min(std::min(s.selStart, s.selEnd), text.size());
    std::size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    // A highlight is drawn only for a focused, single-line, left-aligned edit; other cases draw
    // plain text with no selection shown.
    if (s.focused && a < b && !(style & ES_MULTILINE) && align == DT_LEFT) {
        SIZE before{}, selected{};
        // Measured with the control's font already selected, so the highlight lines up with the
        // drawn runs.
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(a), &before);
        GetTextExtentPoint32W(dc, text.c_str() + a, static_cast<int>(b - a), &selected);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // The highlight is one text line high, starting at the text's top.
        RECT hl{r.left + before.cx, r.top, r.left + before.cx + selected.cx, r.top + tm.tmHeight};
        FillColor(dc, hl, COLOR_HIGHLIGHT);
        // Three runs: the text before the selection, the selection in highlight colours, then the
        // rest, each starting where the previous one ended.
        DrawTextW(dc, text.c_str(), static_cast<int>(a), &r, format | DT_NOPREFIX);
        RECT mid{hl.left, r.top, r.right, r.bottom};
        COLORREF prev = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        DrawTextW(dc, text.c_str() + a, static_cast<int>(b - a), &mid, format | DT_NOPREFIX);
        SetTextColor(dc, prev);
        RECT rest{hl.right, r.top, r.right, r.bottom};
        DrawTextW(dc, text.c_str() + b, static_cast<int>(text.size() - b), &rest,
                  format | DT_NOPREFIX);
    } else {
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_NOPREFIX);
    }
    if (old) SelectObject(dc, old);
}

LRESULT CALLBACK_Edit(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        g_edits.Create(hwnd);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    EditState* s = g_edits.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    UINT style = StyleOf(hwnd);
    switch (message) {
        case WM_NCDESTROY:
            g_edits.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_GETDLGCODE: {
            // Multi-line edits also want every key, so Enter and Tab reach them instead of the
            // dialog.
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            if (style & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT: {
            // The text is stored first; the state is fetched again before it is used.
            LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
            s = g_edits.Get(hwnd);
            if (!s) return r;
            // Setting the text puts the caret at 0 and clears the modified flag; only single-line
            // edits send the change notifications.
            s->selStart = s->selEnd = 0;
            s->modified = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (!(style & ES_MULTILINE)) {
                Notify(hwnd, EN_UPDATE);
                Notify(hwnd, EN_CHANGE);
            }
            return r;
        }
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) PaintEdit(hwnd, dc, *s);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // SetFocus can run code that destroys this window, so the state is fetched again
            // before use.
            if (GetFocus() != hwnd) SetFocus(hwnd);
            if ((s = g_edits.Get(hwnd)) != nullptr) {
                // A click places the caret at the end of the text; the click position is not used.
                s->selStart = s->selEnd = TextOf(hwnd).size();
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_CHAR: {
            auto c = static_cast<char16_t>(wParam);
            // Read-only edits ignore typed characters, including backspace.
            if (style & ES_READONLY) return 0;
            if (c == VK_BACK) {
                // Backspace with no selection first extends it one unit left: caret 3 becomes
                // selection 2 to 3, and the unit at index 2 is deleted.
                if (s->selStart == s->selEnd) {
                    if (s->selStart == 0) return 0;
                    s->selStart -= 1;
                }
                EditReplace(hwnd, *s, u"", true);
                return 0;
            }
            // Other control characters such as Enter and Tab are dropped, so typing never inserts
            // them.
            if (c < 0x20) return 0;
            // ES_NUMBER accepts only ASCII digits and beeps on anything else.
            if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
                MessageBeep(0);
                return 0;
            }
            EditReplace(hwnd, *s, std::u16string(1, c), true);
            return 0;
        }
        case WM_KEYDOWN: {
            std::size_t length = TextOf(hwnd).size();
            switch (wParam) {
                case VK_LEFT:
                    // Left moves a caret back one unit, or collapses a selection to its start:
                    // caret 3 becomes 2, selection 2 to 5 becomes caret 2, caret 0 stays.
                    s->selStart = s->selEnd =
                        std::min(s->selStart, s->selEnd) > 0 && s->selStart == s->selEnd
                            ? s->selStart - 1
                            : std::min(s->selStart, s->selEnd);
                    break;
                case VK_RIGHT:
                    // Right moves a caret forward one unit, no further than the length, or
                    // collapses a selection to its end.
                    s->selStart = s->selEnd = s->selStart == s->selEnd
                                                  ? std::min(s->selEnd + 1, length)
                                                  : std::max(s->selStart, s->selEnd);
                    break;
                case VK_HOME:
                    s->selStart = s->selEnd = 0;
                    break;
                case VK_END:
                    s->selStart = s->selEnd = length;
                    break;
                case VK_DELETE:
                    if (style & ES_READONLY) return 0;
                    // Delete with no selection extends it one unit right; at the end of the text
                    // nothing happens.
                    if (s->selStart == s->selEnd) {
                        if (s->selEnd >= length) return 0;
                        s->selEnd += 1;
                    }
                    EditReplace(hwnd, *s, u"", true);
                    return 0;
                // Other keys are ignored and cause no repaint.
                default:
                    return 0;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case EM_GETSEL: {
            auto a = static_cast<DWORD>(std::min(s->selStart, s->selEnd));
            auto b = static_cast<DWORD>(std::max(s->selStart, s->selEnd));
            // The out-pointers receive the full ordered positions.
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
            // The packed result caps each end at 0xFFFF: selection 3 to 70000 returns low word 3
            // and high word 0xFFFF.
            return MAKELONG(static_cast<WORD>(std::min<DWORD>(a, 0xFFFF)),
                            static_cast<WORD>(std::min<DWORD>(b, 0xFFFF)));
        }
        case EM_SETSEL: {
            std::size_t length = TextOf(hwnd).size();
            // Casting through int makes -1 sent as WPARAM read as negative.
            auto start = static_cast<std::intptr_t>(static_cast<int>(wParam));
            auto end = static_cast<std::intptr_t>(static_cast<int>(lParam));
            // A negative start removes the selection, leaving the caret at the old selEnd clamped
            // to the length.
            if (start < 0) {
                s->selStart = s->selEnd = std::min(s->selEnd, length);
            } else {
                s->selStart = std::min<std::size_t>(static_cast<std::size_t>(start), length);
                // A negative end selects up to the end, so EM_SETSEL with 0 and -1 selects all; a
                // start past the end is kept as given.
                s->selEnd =
                    end < 0 ? length : std::min<std::size_t>(static_cast<std::size_t>(end), length);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case EM_REPLACESEL: {
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // A null string deletes the selection.
            EditReplace(hwnd, *s, text ? text : u"", true);
            return 0;
        }
        case EM_LIMITTEXT:
            // Zero restores the default limit; a smaller limit does not shorten text already
            // present.
            s->limit = wParam ? static_cast<std::size_t>(wParam) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(s->limit);
        case EM_GETMODIFY:
            return s->modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            s->modified = wParam != 0;
            return 0;
        case EM_SETREADONLY:
            // Only the ES_READONLY bit changes, and TRUE is always returned.
            SetWindowLongW(hwnd, GWL_STYLE,
                           static_cast<LONG>(wParam ? (style | ES_READONLY)
                                                    : (style & ~static_cast<UINT>(ES_READONLY))));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Items of list boxes and combo boxes ---------------------------------

struct Item {
    // Used only when the list has strings.
    std::u16string text;
    // The application's value, which is also the item's identity when the list has no strings.
    std::uintptr_t data = 0;
    // Per-item height for variable owner-drawn lists; 0 means the common height.
    UINT height = 0;
};

// The items of a list box or a combo box's list. Without strings (owner-drawn
// without CBS_HASSTRINGS / LBS_HASSTRINGS) an item's "string" is its data.
struct ItemList {
    // Vector order is display order and indices are positions.
    std::vector<Item> items;
    bool hasStrings = true;
    bool sorted = false;

    // WPARAM is unsigned, so -1 becomes huge and fails the check.
    bool Valid(WPARAM index) const { return static_cast<std::size_t>(index) < items.size(); }

    LRESULT Insert(std::intptr_t at, LPARAM value) {
        Item item;
        if (hasStrings) {
            auto* text = reinterpret_cast<LPCWSTR>(value);
            item.text = text ? text : u"";
        } else {
            item.data = static_cast<std::uintptr_t>(value);
        }
        std::size_t pos;
        // A negative position appends, or places sorted string items in order.
        if (at < 0) {
            pos = items.size();
            // Sorted insertion goes after the last item that compares not greater, ignoring case:
            // inserting "banana" into "apple", "Banana" gives position 2. Lists without strings
            // append.
            if (sorted && hasStrings) {
                pos = 0;
                while (pos < items.size() &&
                       _wcsicmp(items[pos].text.c_str(), item.text.c_str()) <= 0)
                    ++pos;
            }
        } else {
            // A position past the end is refused with -1; a position equal to the size appends.
            if (static_cast<std::size_t>(at) > items.size()) return -1;
            pos = static_cast<std::size_t>(at);
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
        return static_cast<LRESULT>(pos);
    }

    LRESULT Text(WPARAM index, LPARAM buffer) const {
        if (!Valid(index)) return -1;
        const Item& item = items[index];
        if (!hasStrings) {
            // Without strings the item data is written as the "text" and its size returned.
            if (buffer) *reinterpret_cast<std::uintptr_t*>(buffer) = item.data;
            return sizeof(std::uintptr_t);
        }
        // The caller's buffer must hold the text plus a terminator; a null buffer gets only the
        // length.
        if (buffer) {
            auto* out = reinterpret_cast<char16_t*>(buffer);
            std::copy(item.text.begin(), item.text.end(), out);
            out[item.text.size()] = 0;
        }
        return static_cast<LRESULT>(item.text.size());
    }

    // Removes an item; the current selection follows the items after it and
    // is lost with the item itself. The items left, or -1 for no such item.
    LRESULT Erase(WPARAM index, std::intptr_t& cur) {
        if (!Valid(index)) return -1;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        // The selection shifts with later items: erasing index 2 moves cur 4 to 3, while erasing
        // the selected item leaves none.
        if (cur == static_cast<std::intptr_t>(index)) {
            cur = -1;
        } else if (cur > static_cast<std::intptr_t>(index)) {
            --cur;
        }
        return static_cast<LRESULT>(items.size());
    }

    // The item's data, or -1 (LB_ERR, CB_ERR) for no such item.
    LRESULT Data(WPARAM index) const {
        return Valid(index) ? static_cast<LRESULT>(items[index].data) : -1;
    }
    bool SetData(WPARAM index, LPARAM value) {
        if (!Valid(index)) return false;
        items[index].data = static_cast<std::uintptr_t>(value);
        return true;
    }

    LRESULT TextLength(WPARAM index) const {
        if (!Valid(index)) return -1;
        return hasStrings ? static_cast<LRESULT>(items[index].text.size())
                          : static_cast<LRESULT>(sizeof(std::uintptr_t));
    }

    // The first item after `start` (wrapping) whose text begins with (or is)
    // the given one, ignoring case.
    LRESULT Find(WPARAM start, LPARAM value, bool exact) const {
        if (items.empty()) return -1;
        std::size_t n = items.size();
        // Searching starts after from, so a negative or invalid start sets from to the last item
        // and the search begins at item 0; with four items and start 2 the order is 3, 0, 1, 2.
        std::size_t from = static_cast<std::intptr_t>(start) < 0 || !Valid(start)
                               ? n - 1
                               : static_cast<std::size_t>(start);
        for (std::size_t step = 1; step <= n; ++step) {
            std::size_t i = (from + step) % n;
            if (!hasStrings) {
                if (items[i].data == static_cast<std::uintptr_t>(value))
                    return static_cast<LRESULT>(i);
                continue;
            }
            auto* text = reinterpret_cast<LPCWSTR>(value);
            // A null search string finds nothing in a string list.
            if (!text) return -1;
            std::size_t len = platform::Wcslen(text);
            // A prefix match uses the search string's length, so an empty string matches the first
            // item checked.
            if (exact ? _wcsicmp(items[i].text.c_str(), text) == 0
                      : _wcsnicmp(items[i].text.c_str(), text, len) == 0) {
                return static_cast<LRESULT>(i);
            }
        }
        return -1;
    }
};

UINT MeasureItem(HWND hwnd, UINT type, UINT itemId, std::uintptr_t data, UINT defaultHeight) {
    // itemHeight starts at the default height, so an owner that leaves it alone keeps that height.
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
    if (selected) FillColor(dc, r, COLOR_HIGHLIGHT);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    // The text colour is restored afterwards; the background mode is left transparent.
    COLORREF prev = SetTextColor(dc, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                                 : selected ? COLOR_HIGHLIGHTTEXT
                                                            : COLOR_WINDOWTEXT));
    // Text sits 2 pixels in from the left edge.
    RECT t{r.left + 2, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetTextColor(dc, prev);
    if (old) SelectObject(dc, old);
}

// ---- List box ----------------------------------------------------------------

struct ListState {
    ItemList list;
    // Index of the selected item, -1 when none.
    std::intptr_t cur = -1;
    // First visible item: painting and hit-testing start here at y = 0.
    std::size_t top = 0;
    // Height of every item except variable items that carry their own.
    UINT itemHeight = 0;
    bool focused = false;
    bool ownerDraw = false;
    // Items carry their own heights, measured one by one on insert.
    bool variable = false;
    HFONT font = nullptr;
};

StateTable<ListState> g_lists;

UINT ListItemHeight(const ListState& s, std::size_t i) {
    // A variable item with height 0 falls back to the common height.
    if (s.variable && i < s.list.items.size() && s.list.items[i].height)
        return s.list.items[i].height;
    return s.itemHeight;
}

// y is in client coordinates. With 13-pixel items and top = 2, y = 30 falls in the third visible
// row, index 4; below the last item it returns -1.
std::intptr_t ListItemAt(const ListState& s, LONG y) {
    LONG top = 0;
    for (std::size_t i = s.top; i < s.list.items.size(); ++i) {
        LONG h = static_cast<LONG>(ListItemHeight(s, i));
        if (y >= top && y < top + h) return static_cast<std::intptr_t>(i);
        top += h;
    }
    return -1;
}

void ListSelect(HWND hwnd, ListState& s, std::intptr_t index, bool notify) {
    // Reselecting the same index does nothing, not even repaint.
    if (index == s.cur) return;
    s.cur = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    // Only user actions pass notify, and LBS_NOTIFY must also be set.
    if (notify && (StyleOf(hwnd) & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
}

void PaintList(HWND hwnd, HDC dc, ListState& s) {
    RECT client = ClientOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORLISTBOX);
    if (brush) FillRect(dc, &client, brush);
    LONG y = 0;
    // Stops at the client bottom; items below are not drawn.
    for (std::size_t i = s.top; i < s.list.items.size() && y < client.bottom; ++i) {
        LONG h = static_cast<LONG>(ListItemHeight(s, i));
        RECT r{0, y, client.right, y + h};
        bool selected = static_cast<std::intptr_t>(i) == s.cur;
        if (s.ownerDraw) {
            // The owner sees ODS_FOCUS only on the selected item while the list has focus.
            UINT state = (selected ? ODS_SELECTED : 0u) | (selected && s.focused ? ODS_FOCUS : 0u) |
                         (disabled ? ODS_DISABLED : 0u);
            DrawItem(hwnd, dc, ODT_LISTBOX, static_cast<UINT>(i), ODA_DRAWENTIRE, state, r,
                     s.list.items[i].data);
        } else {
            DrawPlainItem(dc, s.font, s.list.items[i].text, r, selected, disabled);
            if (selected && s.focused) DrawFocusRect(dc, &r);
        }
        y += h;
    }
}

LRESULT CALLBACK_ListBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        ListState* s = g_lists.Create(hwnd);
        // The behaviour flags come from the creation style and are fixed for the control's life.
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        UINT style = cs ? static_cast<UINT>(cs->style) : 0;
        s->ownerDraw = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
        s->variable = (style & LBS_OWNERDRAWVARIABLE) != 0;
        // Owner-drawn lists hold strings only with LBS_HASSTRINGS; otherwise items are their data.
        s->list.hasStrings = !s->ownerDraw || (style & LBS_HASSTRINGS);
        s->list.sorted = (style & LBS_SORT) != 0;
        s->itemHeight = static_cast<UINT>(FontHeight(nullptr));
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    ListState* s = g_lists.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            // A fixed owner-drawn list asks the owner once, for item 0, at WM_CREATE; variable
            // lists measure each item on insert.
            if (s->ownerDraw && !s->variable)
                s->itemHeight = MeasureItem(hwnd, ODT_LISTBOX, 0, 0, s->itemHeight);
            return 0;
        case WM_NCDESTROY:
            g_lists.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            // Owner-drawn lists keep their measured heights when the font changes.
            if (!s->ownerDraw) s->itemHeight = static_cast<UINT>(FontHeight(s->font));
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) PaintList(hwnd, dc, *s);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, TRUE);
            if (StyleOf(hwnd) & LBS_NOTIFY) Notify(hwnd, s->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (GetFocus() != hwnd) SetFocus(hwnd);
            // SetFocus may destroy the window, so the state is fetched again.
            if (!(s = g_lists.Get(hwnd))) return 0;
            // Clicking below the last item leaves the selection; a double click notifies only when
            // it hits an item.
            std::intptr_t index = ListItemAt(*s, GET_Y_LPARAM(lParam));
            if (index >= 0) ListSelect(hwnd, *s, index, true);
            if (message == WM_LBUTTONDBLCLK && index >= 0 && (StyleOf(hwnd) & LBS_NOTIFY))
                Notify(hwnd, LBN_DBLCLK);
            return 0;
        }
        case WM_KEYDOWN: {
            auto n = static_cast<std::intptr_t>(s->list.items.size());
            if (n == 0) return 0;
            // With no selection, Down gives min(n - 1, 0) = 0 and Up gives max(0, -2) = 0, so
            // either key selects the first item.
            std::intptr_t next = s->cur;
            if (wParam == VK_DOWN) next = std::min(n - 1, s->cur + 1);
            if (wParam == VK_UP) next = std::max<std::intptr_t>(0, s->cur - 1);
            if (wParam == VK_HOME) next = 0;
            if (wParam == VK_END) next = n - 1;
            ListSelect(hwnd, *s, next, true);
            return 0;
        }
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            LRESULT at =
                s->list.Insert(message == LB_ADDSTRING ? -1 : static_cast<int>(wParam), lParam);
            if (at < 0) return LB_ERR;
            // Keeps the selection on the same item when an item is inserted at or before it.
            if (s->cur >= at) ++s->cur;
            if (s->variable) {
                // A variable item is measured with its own data and the common height as default.
                s->list.items[static_cast<std::size_t>(at)].height =
                    MeasureItem(hwnd, ODT_LISTBOX, static_cast<UINT>(at),
                                s->list.items[static_cast<std::size_t>(at)].data, s->itemHeight);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return at;
        }
        case LB_DELETESTRING: {
            const LRESULT left = s->list.Erase(wParam, s->cur);
            if (left < 0) return LB_ERR;
            InvalidateRect(hwnd, nullptr, TRUE);
            return left;
        }
        case LB_RESETCONTENT:
            s->list.items.clear();
            s->cur = -1;
            s->top = 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case LB_GETCOUNT:
            return static_cast<LRESULT>(s->list.items.size());
        case LB_GETCURSEL:
            return s->cur;
        case LB_SETCURSEL: {
            // A negative index clears the selection and still returns LB_ERR; an out-of-range
            // index returns LB_ERR and keeps the selection. No notification is sent either way.
            std::intptr_t index = static_cast<int>(wParam);
            if (index >= 0 && !s->list.Valid(wParam)) return LB_ERR;
            ListSelect(hwnd, *s, index < 0 ? -1 : index, false);
            return index < 0 ? LB_ERR : index;
        }
        case LB_GETTEXT:
            return s->list.Text(wParam, lParam);
        case LB_GETTEXTLEN:
            return s->list.TextLength(wParam);
        case LB_GETITEMDATA:
            return s->list.Data(wParam);
        case LB_SETITEMDATA:
            return s->list.SetData(wParam, lParam) ? TRUE : LB_ERR;
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
            return s->list.Find(wParam, lParam, message == LB_FINDSTRINGEXACT);
        case LB_SELECTSTRING: {
            // Prefix search from wParam; a match is selected without notification and its index
            // returned, otherwise -1.
            LRESULT at = s->list.Find(wParam, lParam, false);
            if (at >= 0) ListSelect(hwnd, *s, at, false);
            return at;
        }
        case LB_GETTOPINDEX:
            return static_cast<LRESULT>(s->top);
        case LB_SETTOPINDEX:
            if (!s->list.Valid(wParam)) return LB_ERR;
            s->top = wParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case LB_GETITEMHEIGHT:
            // For non-variable lists any index, even an invalid one, gives the common height.
            return static_cast<LRESULT>(ListItemHeight(*s, wParam));
        case LB_SETITEMHEIGHT:
            if (s->variable) {
                if (!s->list.Valid(wParam)) return LB_ERR;
                s->list.items[wParam].height =
                    static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            } else {
                s->itemHeight = static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case LB_GETITEMRECT: {
            if (!s->list.Valid(wParam) || !lParam) return LB_ERR;
            LONG y = 0;
            // y sums the heights of the visible items above the one asked for; the rectangle is in
            // client coordinates.
            for (std::size_t i = s->top; i < wParam; ++i)
                y += static_cast<LONG>(ListItemHeight(*s, i));
            RECT c = ClientOf(hwnd);
            *reinterpret_cast<RECT*>(lParam) =
                RECT{0, y, c.right, y + static_cast<LONG>(ListItemHeight(*s, wParam))};
            return 1;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// ---- Combo box ----------------------------------------------------------------

struct ComboState {
    ItemList list;
    std::intptr_t cur = -1;
    // True while the list is shown below the field and the combo holds the mouse capture.
    bool dropped = false;
    bool focused = false;
    bool ownerDraw = false;
    bool variable = false;
    // Height of list items; the field has its own height.
    UINT itemHeight = 0;
    // The closed combo's window height: 6 pixels more than the field's content height.
    UINT fieldHeight = 0;
    LONG droppedHeight = 0;  // the height given at creation: field and list
    HFONT font = nullptr;
};

StateTable<ComboState> g_combos;

// Width in pixels of the drop-down button at the field's right edge.
constexpr LONG kComboButton = 16;

UINT ComboItemHeight(const ComboState& s, std::size_t i) {
    if (s.variable && i < s.list.items.size() && s.list.items[i].height)
        return s.list.items[i].height;
    return s.itemHeight;
}

// For 13-pixel items, a field of 19 and a created height of 100, five items give 65 + 2 = 67; ten
// items are capped at 79 + 2 = 81; an empty list still gets 13 + 2 = 15.
LONG ComboListHeight(const ComboState& s) {
    LONG total = 0;
    for (std::size_t i = 0; i < s.list.items.size(); ++i)
        total += static_cast<LONG>(ComboItemHeight(s, i));
    LONG room = std::max<LONG>(static_cast<LONG>(s.itemHeight),
                               s.droppedHeight - static_cast<LONG>(s.fieldHeight) - 2);
    return std::min(std::max<LONG>(total, static_cast<LONG>(s.itemHeight)), room) + 2;
}

// Only the height changes, to the field height; the list is drawn below the window, not inside it.
void ComboResize(HWND hwnd, ComboState& s) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, static_cast<int>(s.fieldHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The list's rectangle in the combo's client coordinates.
RECT ComboListRect(HWND hwnd, const ComboState& s) {
    RECT c = ClientOf(hwnd);
    // Starts at the client bottom, so the whole list lies outside the combo's client area.
    return RECT{0, c.bottom, c.right, c.bottom + ComboListHeight(s)};
}

void ComboInvalidateList(HWND hwnd, const ComboState& s) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    RECT r = ComboListRect(hwnd, s);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    // The list lies outside the combo, so the parent repaints the area under it, mapped into the
    // parent's coordinates.
    MapWindowPoints(hwnd, parent, corners, 2);
    RECT inParent{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    InvalidateRect(parent, &inParent, TRUE);
}

void ComboCloseUp(HWND hwnd, ComboState& s, bool ok) {
    // Does nothing when not dropped, so repeated close-ups send no extra notifications.
    if (!s.dropped) return;
    s.dropped = false;
    if (GetCapture() == hwnd) ReleaseCapture();
    ComboInvalidateList(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
    // CBN_SELENDOK or CBN_SELENDCANCEL is sent before CBN_CLOSEUP.
    Notify(hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    Notify(hwnd, CBN_CLOSEUP);
}

void ComboDrop(HWND hwnd, ComboState& s) {
    if (s.dropped) return;
    // CBN_DROPDOWN goes out before the list is marked dropped, and the parent's handler may
    // destroy the combo, hence the fresh lookup.
    Notify(hwnd, CBN_DROPDOWN);
    ComboState* again = g_combos.Get(hwnd);
    if (!again) return;
    again->dropped = true;
    // Capture sends clicks on the list, which lies outside the window, back to the combo.
    SetCapture(hwnd);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void ComboSelect(HWND hwnd, ComboState& s, std::intptr_t index, bool notify) {
    if (index == s.cur) return;
    s.cur = index;
    if (!s.list.hasStrings || !s.ownerDraw) {
        // The selection field shows the selected item's text.
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    // The list is repainted too when it is shown; only user actions notify.
    if (s.dropped) ComboInvalidateList(hwnd, s);
    if (notify) Notify(hwnd, CBN_SELCHANGE);
}

void PaintComboField(HWND hwnd, HDC dc, ComboState& s) {
    RECT client = ClientOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    RECT r = client;
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    RECT button{r.right - kComboButton, r.top, r.right, r.bottom};
    RECT field{r.left, r.top, button.left, r.bottom};
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORLISTBOX);
    FillRect(dc, &field,
             disabled ? GetSysColorBrush(COLOR_BTNFACE)
                      : (brush ? brush : GetSysColorBrush(COLOR_WINDOW)));
    FillColor(dc, button, COLOR_BTNFACE);
    RECT be = button;
    DrawEdge(dc, &be, s.dropped ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // The arrow is four rows narrowing by one pixel from each side: 7 pixels wide on row 0 down to
    // 1 on row 3, centred in the button.
    LONG ax = button.left + (kComboButton - 7) / 2;
    LONG ay = button.top + (button.bottom - button.top - 4) / 2;
    for (LONG i = 0; i < 4; ++i)
        Line(dc, ax + i, ay + i, ax + 7 - i, ay + i + 1, disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    RECT item{field.left + 1, field.top + 1, field.right - 1, field.bottom - 1};
    // The field is highlighted only while focused and closed.
    bool selected = s.focused && !s.dropped;
    if (s.ownerDraw) {
        // With no valid selection the owner gets item -1 and data -1, flagged ODS_COMBOBOXEDIT.
        std::uintptr_t data = s.list.Valid(static_cast<WPARAM>(s.cur))
                                  ? s.list.items[static_cast<std::size_t>(s.cur)].data
                                  : static_cast<std::uintptr_t>(-1);
        UINT state = ODS_COMBOBOXEDIT | (selected ? (ODS_SELECTED | ODS_FOCUS) : 0u) |
                     (disabled ? ODS_DISABLED : 0u);
        DrawItem(hwnd, dc, ODT_COMBOBOX, static_cast<UINT>(s.cur), ODA_DRAWENTIRE, state, item,
                 data);
        return;
    }
    // Shows the selected item's text, or the window text when nothing is selected.
    std::u16string text = s.list.Valid(static_cast<WPARAM>(s.cur))
                              ? s.list.items[static_cast<std::size_t>(s.cur)].text
                              : TextOf(hwnd);
    DrawPlainItem(dc, s.font, text, item, selected, disabled);
    if (selected) DrawFocusRect(dc, &item);
}

void PaintComboList(HWND hwnd, HDC dc, ComboState& s) {
    RECT list = ComboListRect(hwnd, s);
    Line(dc, list.left, list.top, list.right, list.top + 1, COLOR_WINDOWTEXT);
    Line(dc, list.left, list.bottom - 1, list.right, list.bottom, COLOR_WINDOWTEXT);
    Line(dc, list.left, list.top, list.left + 1, list.bottom, COLOR_WINDOWTEXT);
    Line(dc, list.right - 1, list.top, list.right, list.bottom, COLOR_WINDOWTEXT);
    RECT inner{list.left + 1, list.top + 1, list.right - 1, list.bottom - 1};
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORLISTBOX);
    FillRect(dc, &inner, brush ? brush : GetSysColorBrush(COLOR_WINDOW));
    LONG y = inner.top;
    // Items are drawn from the list's top with no scrolling; those past the bottom are not drawn.
    for (std::size_t i = 0; i < s.list.items.size() && y < inner.bottom; ++i) {
        LONG h = static_cast<LONG>(ComboItemHeight(s, i));
        RECT r{inner.left, y, inner.right, y + h};
        bool selected = static_cast<std::intptr_t>(i) == s.cur;
        if (s.ownerDraw) {
            DrawItem(hwnd, dc, ODT_COMBOBOX, static_cast<UINT>(i), ODA_DRAWENTIRE,
                     selected ? ODS_SELECTED : 0u, r, s.list.items[i].data);
        } else {
            DrawPlainItem(dc, s.font, s.list.items[i].text, r, selected, false);
        }
        y += h;
    }
}

std::intptr_t ComboItemAt(HWND hwnd, const ComboState& s, POINT p) {
    RECT list = ComboListRect(hwnd, s);
    // Returns -2 outside the list, including on the field itself, and -1 inside the list but below
    // the last item.
    if (p.x < list.left || p.x >= list.right || p.y < list.top + 1 || p.y >= list.bottom - 1)
        return -2;
    LONG y = list.top + 1;
    for (std::size_t i = 0; i < s.list.items.size(); ++i) {
        LONG h = static_cast<LONG>(ComboItemHeight(s, i));
        if (p.y >= y && p.y < y + h) return static_cast<std::intptr_t>(i);
        y += h;
    }
    return -1;
}

LRESULT CALLBACK_ComboBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        ComboState* s = g_combos.Create(hwnd);
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        UINT style = cs ? static_cast<UINT>(cs->style) : 0;
        s->ownerDraw = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
        s->variable = (style & CBS_OWNERDRAWVARIABLE) != 0;
        s->list.hasStrings = !s->ownerDraw || (style & CBS_HASSTRINGS);
        s->list.sorted = (style & CBS_SORT) != 0;
        // The created height covers field and list and caps how tall the list may grow.
        s->droppedHeight = cs ? cs->cy : 0;
        s->itemHeight = static_cast<UINT>(FontHeight(nullptr));
        // The field is 6 pixels taller than the default font's height.
        s->fieldHeight = s->itemHeight + 6;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    ComboState* s = g_combos.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            if (s->ownerDraw) {
                // The field is measured as item -1; the owner's handler may destroy the combo, so
                // the state is fetched again.
                UINT field =
                    MeasureItem(hwnd, ODT_COMBOBOX, static_cast<UINT>(-1), 0, s->itemHeight);
                if (!(s = g_combos.Get(hwnd))) return 0;
                s->fieldHeight = field + 6;
                // Fixed owner-drawn combos also measure their list items once, as item 0.
                if (!s->variable)
                    s->itemHeight = MeasureItem(hwnd, ODT_COMBOBOX, 0, 0, s->itemHeight);
            }
            // The window shrinks to the field height once the heights are known.
            if ((s = g_combos.Get(hwnd)) != nullptr) ComboResize(hwnd, *s);
            return 0;
        case WM_NCDESTROY:
            g_combos.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (!s->ownerDraw) {
                // Non-owner-drawn combos follow the font: item height, field height and window
                // height all change.
                s->itemHeight = static_cast<UINT>(FontHeight(s->font));
                s->fieldHeight = s->itemHeight + 6;
                ComboResize(hwnd, *s);
            }
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            auto* msg = reinterpret_cast<const MSG*>(lParam);
            // Enter and Escape are claimed only while dropped, so they close the list instead of
            // acting on the dialog.
            if (s->dropped && msg && msg->message == WM_KEYDOWN &&
                (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
                code |= DLGC_WANTMESSAGE;
            }
            return code;
        }
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) PaintComboField(hwnd, dc, *s);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            ComboCloseUp(hwnd, *s, false);
            if ((s = g_combos.Get(hwnd)) == nullptr) return 0;
            s->focused = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The first click focuses and opens; SetFocus may destroy the combo, so the state is
            // fetched again.
            if (!s->dropped) {
                if (GetFocus() != hwnd) SetFocus(hwnd);
                if ((s = g_combos.Get(hwnd)) != nullptr) ComboDrop(hwnd, *s);
                return 0;
            }
            std::intptr_t index = ComboItemAt(hwnd, *s, p);
            // While dropped, a click on an item selects it with notification and closes with OK; a
            // click outside the list, the field included, closes as cancel; a click below the last
            // item does nothing.
            if (index >= 0) {
                ComboSelect(hwnd, *s, index, true);
                if ((s = g_combos.Get(hwnd)) != nullptr) ComboCloseUp(hwnd, *s, true);
            } else if (index == -2) {
                ComboCloseUp(hwnd, *s, false);
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Losing capture to another window closes the list as a cancel.
            if (s->dropped && reinterpret_cast<HWND>(lParam) != hwnd) {
                s->dropped = false;
                ComboInvalidateList(hwnd, *s);
                InvalidateRect(hwnd, nullptr, TRUE);
                Notify(hwnd, CBN_SELENDCANCEL);
                Notify(hwnd, CBN_CLOSEUP);
            }
            return 0;
        case WM_KEYDOWN: {
            auto n = static_cast<std::intptr_t>(s->list.items.size());
            switch (wParam) {
                // F4 toggles the list; Enter and Escape close it with OK or cancel.
                case VK_F4:
                    if (s->dropped) {
                        ComboCloseUp(hwnd, *s, true);
                    } else {
                        ComboDrop(hwnd, *s);
                    }
                    return 0;
                case VK_RETURN:
                    ComboCloseUp(hwnd, *s, true);
                    return 0;
                case VK_ESCAPE:
                    ComboCloseUp(hwnd, *s, false);
                    return 0;
                case VK_DOWN:
                case VK_UP:
                case VK_HOME:
                case VK_END: {
                    // Arrow, Home and End change the selection and notify, whether or not the list
                    // is shown.
                    if (n == 0) return 0;
                    std::intptr_t next = s->cur;
                    if (wParam == VK_DOWN) next = std::min(n - 1, s->cur + 1);
                    if (wParam == VK_UP) next = std::max<std::intptr_t>(0, s->cur - 1);
                    if (wParam == VK_HOME) next = 0;
                    if (wParam == VK_END) next = n - 1;
                    ComboSelect(hwnd, *s, next, true);
                    return 0;
                }
                default:
                    return 0;
            }
        }
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            LRESULT at =
                s->list.Insert(message == CB_ADDSTRING ? -1 : static_cast<int>(wParam), lParam);
            if (at < 0) return CB_ERR;
            if (s->cur >= at) ++s->cur;
            if (s->variable) {
                // The owner's handler may destroy the combo, so the state and the item are checked
                // again.
                UINT h =
                    MeasureItem(hwnd, ODT_COMBOBOX, static_cast<UINT>(at),
                                s->list.items[static_cast<std::size_t>(at)].data, s->itemHeight);
                if ((s = g_combos.Get(hwnd)) == nullptr) return CB_ERR;
                // A nonzero height already on the item, set while the owner was measuring, is
                // kept.
                if (s->list.Valid(static_cast<WPARAM>(at)) &&
                    !s->list.items[static_cast<std::size_t>(at)].height) {
                    s->list.items[static_cast<std::size_t>(at)].height = h;
                }
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return at;
        }
        case CB_DELETESTRING: {
            const LRESULT left = s->list.Erase(wParam, s->cur);
            if (left < 0) return CB_ERR;
            InvalidateRect(hwnd, nullptr, TRUE);
            return left;
        }
        case CB_RESETCONTENT:
            s->list.items.clear();
            s->cur = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            // Returns CB_ERR + 1, which is 0 since CB_ERR is -1.
            return CB_ERR + 1;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(s->list.items.size());
        case CB_GETCURSEL:
            return s->cur;
        case CB_SETCURSEL: {
            std::intptr_t index = static_cast<int>(wParam);
            // Unlike the list box, an out-of-range index clears the selection before returning
            // CB_ERR; no notification is sent.
            if (index >= 0 && !s->list.Valid(wParam)) {
                ComboSelect(hwnd, *s, -1, false);
                return CB_ERR;
            }
            ComboSelect(hwnd, *s, index < 0 ? -1 : index, false);
            return index < 0 ? CB_ERR : index;
        }
        case CB_GETLBTEXT:
            return s->list.Text(wParam, lParam);
        case CB_GETLBTEXTLEN:
            return s->list.TextLength(wParam);
        case CB_GETITEMDATA:
            return s->list.Data(wParam);
        case CB_SETITEMDATA:
            return s->list.SetData(wParam, lParam) ? TRUE : CB_ERR;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            return s->list.Find(wParam, lParam, message == CB_FINDSTRINGEXACT);
        case CB_SELECTSTRING: {
            LRESULT at = s->list.Find(wParam, lParam, false);
            if (at >= 0) ComboSelect(hwnd, *s, at, false);
            return at;
        }
        case CB_SHOWDROPDOWN:
            if (wParam) {
                ComboDrop(hwnd, *s);
            } else {
                ComboCloseUp(hwnd, *s, false);
            }
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return s->dropped ? TRUE : FALSE;
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lParam) return CB_ERR;
            RECT r{};
            GetWindowRect(hwnd, &r);
            // The screen rectangle of the window, extended down to at least the created height.
            r.bottom = r.top + std::max<LONG>(s->droppedHeight, r.bottom - r.top);
            *reinterpret_cast<RECT*>(lParam) = r;
            return TRUE;
        }
        case CB_GETITEMHEIGHT: {
            std::intptr_t index = static_cast<int>(wParam);
            // Index -1 asks for the field's content height, undoing the 6-pixel padding.
            if (index == -1) return static_cast<LRESULT>(s->fieldHeight - 6);
            if (s->variable && !s->list.Valid(wParam)) return CB_ERR;
            return static_cast<LRESULT>(ComboItemHeight(*s, wParam));
        }
        case CB_SETITEMHEIGHT: {
            std::intptr_t index = static_cast<int>(wParam);
            UINT h = static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            // Heights outside 1 to 255 are refused.
            if (h == 0 || h > 255) return CB_ERR;
            if (index == -1) {
                // Changing the field height resizes the window.
                s->fieldHeight = h + 6;
                ComboResize(hwnd, *s);
            } else if (s->variable) {
                if (!s->list.Valid(wParam)) return CB_ERR;
                s->list.items[wParam].height = h;
            } else {
                s->itemHeight = h;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void Register(const char16_t* name, WNDPROC proc, UINT style) {
    // Only size, style, procedure and name are set; every other field stays zero, and a failed
    // registration is ignored.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

}  // namespace

namespace platform {

void RegisterControlClasses() {
    // Must run before controls of these class names are created. CS_DBLCLKS lets all but the
    // static receive WM_LBUTTONDBLCLK.
    Register(u"Button", CALLBACK_Button, CS_DBLCLKS | CS_PARENTDC);
    Register(u"Static", CALLBACK_Static, CS_PARENTDC);
    Register(u"Edit", CALLBACK_Edit, CS_DBLCLKS | CS_PARENTDC);
    Register(u"ListBox", CALLBACK_ListBox, CS_DBLCLKS | CS_PARENTDC);
    Register(u"ComboBox", CALLBACK_ComboBox, CS_DBLCLKS | CS_PARENTDC);
}

bool IsGroupBox(HWND window) {
    // Matches only windows of this Button class whose kind bits are BS_GROUPBOX.
    return ClassNameOf(window) == u"Button" && ButtonType(window) == BS_GROUPBOX;
}

void PaintDroppedList(HWND combo) {
    ComboState* s = g_combos.Get(combo);
    // Draws only while the combo's list is shown.
    if (!s || !s->dropped) return;
    // The list lies outside the combo's client area, so it is drawn through the popup DC obtained
    // for the combo.
    HDC dc = GetPopupDC(combo);
    if (!dc) return;
    PaintComboList(combo, dc, *s);
    ReleaseDC(combo, dc);
}

void PaintFrame(HWND window) {
    RECT in = FrameOf(window);
    // Zero left and top insets mean the window has no frame to paint.
    if (in.left == 0 && in.top == 0) return;
    HDC dc = GetFrameDC(window);
    if (!dc) return;
    RECT wr{};
    GetWindowRect(window, &wr);
    // Coordinates are relative to the window's own top-left corner.
    RECT r{0, 0, wr.right - wr.left, wr.bottom - wr.top};
    LONG style = GetWindowLongW(window, GWL_STYLE);
    LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    bool caption = (style & WS_CAPTION) == WS_CAPTION;
    // Dialog-style frames get a raised edge and then a one-pixel ring of face colour; a plain
    // WS_BORDER gets one dark line. Both shrink r by the ring.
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
        // The bar is kCaptionHeight - 1 tall, with a face-coloured line beneath it.
        RECT bar{r.left, r.top, r.right, r.top + kCaptionHeight - 1};
        bool active = GetActiveWindow() == window;
        FillColor(dc, bar, active ? 2 : 3);  // COLOR_ACTIVECAPTION / COLOR_INACTIVECAPTION
        Line(dc, bar.left, bar.bottom, bar.right, bar.bottom + 1, COLOR_BTNFACE);
        LOGFONTW lf{};
        lf.lfHeight = -11;
        lf.lfWeight = FW_BOLD;
        // The bold caption font is created and deleted on every paint.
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
        // Client and static edges are drawn below the caption inside what remains.
        r.top += kCaptionHeight;
    }
    if (exStyle & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    if (exStyle & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    ReleaseDC(window, dc);
}

}  // namespace platform
