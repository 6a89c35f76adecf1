/*
 * Implements an owner-drawable drop-down-list combo box whose window is shrunk to the selection
 * field, while the open list is painted below it in the parent's area. Each window's ComboState
 * lives in g_combos from WM_NCCREATE to WM_NCDESTROY. The window procedure handles painting,
 * focus, mouse and keys, and the CB_ messages, and delegates item storage to ItemList. Any call
 * that sends a message to the parent (notifications, WM_MEASUREITEM, SetFocus) may destroy the
 * combo, so the state pointer is fetched again from g_combos after such calls. PaintDroppedList
 * draws the open list separately from WM_PAINT.
 */
#include <algorithm>
#include <string>

#include "platform/window/controlbase.h"

namespace platform::controls {
namespace {

// One combo's state. Heights are in pixels; fieldHeight is the whole window height, the item area
// plus 6 pixels of edge and inset.
struct ComboState {
    ItemList list;
    // Index of the selected item, or -1 for none; it is shifted by inserts and erases so it keeps
    // pointing at the same item.
    std::intptr_t cur = -1;
    bool dropped = false;
    bool focused = false;
    bool ownerDraw = false;
    bool variable = false;
    UINT itemHeight = 0;
    UINT fieldHeight = 0;
    LONG droppedHeight = 0;  // the height given at creation: field and list
    HFONT font = nullptr;
};

// Shared by every combo window; the table's lock guards only the lookup, not the returned state.
StateTable<ComboState> g_combos;

// Width of the arrow button at the right of the field, inside the sunken edge.
constexpr LONG kComboButton = 16;

// Per-item heights apply only to CBS_OWNERDRAWVARIABLE; a height of 0 or an out-of-range index
// falls back to the common itemHeight.
UINT ComboItemHeight(const ComboState& s, std::size_t i) {
    if (s.variable && i < s.list.items.size() && s.list.items[i].height)
        return s.list.items[i].height;
    return s.itemHeight;
}

// Outer height of the open list: the items' total clamped between one item and the room left by
// the creation height, plus 2 for the one-pixel border. With itemHeight 13, fieldHeight 19 and
// droppedHeight 100, room is 79, so 5 items give 65+2 = 67 and 10 items give 79+2 = 81; an empty
// list still gets 13+2 = 15.
LONG ComboListHeight(const ComboState& s) {
    LONG total = 0;
    for (std::size_t i = 0; i < s.list.items.size(); ++i)
        total += static_cast<LONG>(ComboItemHeight(s, i));
    LONG room = std::max<LONG>(static_cast<LONG>(s.itemHeight),
                               s.droppedHeight - static_cast<LONG>(s.fieldHeight) - 2);
    return std::min(std::max<LONG>(total, static_cast<LONG>(s.itemHeight)), room) + 2;
}

// Keeps the width and sets the window height to the field alone, so the list is never part of the
// combo's own window.
void ComboResize(HWND hwnd, ComboState& s) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, static_cast<int>(s.fieldHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The list's rectangle in the combo's client coordinates.
RECT ComboListRect(HWND hwnd, const ComboState& s) {
    RECT c = ClientOf(hwnd);
    // The list starts at the client bottom, so it lies outside the shrunk window.
    return RECT{0, c.bottom, c.right, c.bottom + ComboListHeight(s)};
}

// The list area belongs to the parent, so it is mapped into parent coordinates and invalidated
// there, which erases a closed list or repaints an open one.
void ComboInvalidateList(HWND hwnd, const ComboState& s) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    RECT r = ComboListRect(hwnd, s);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(hwnd, parent, corners, 2);
    RECT inParent{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    InvalidateRect(parent, &inParent, TRUE);
}

// Closes the list; ok chooses between CBN_SELENDOK and CBN_SELENDCANCEL, and CBN_CLOSEUP always
// follows. Does nothing if the list is not open.
void ComboCloseUp(HWND hwnd, ComboState& s, bool ok) {
    if (!s.dropped) return;
    // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED that the release sends does not send
    // the notifications a second time.
    s.dropped = false;
    if (GetCapture() == hwnd) ReleaseCapture();
    ComboInvalidateList(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    Notify(hwnd, CBN_CLOSEUP);
}

void ComboDrop(HWND hwnd, ComboState& s) {
    if (s.dropped) return;
    // The parent gets CBN_DROPDOWN before the list opens and may fill the list or destroy the
    // combo meanwhile, so the state is looked up again and s is not used after this.
    Notify(hwnd, CBN_DROPDOWN);
    ComboState* again = g_combos.Get(hwnd);
    if (!again) return;
    again->dropped = true;
    // With capture, clicks anywhere reach the combo, so a click outside the list can close it.
    SetCapture(hwnd);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A no-op when the index is already selected, so nothing is repainted or notified again. The list
// is repainted only while it is open, since it is drawn in the parent.
void ComboSelect(HWND hwnd, ComboState& s, std::intptr_t index, bool notify) {
    if (index == s.cur) return;
    s.cur = index;
    if (!s.list.hasStrings || !s.ownerDraw) {
        // The selection field shows the selected item's text.
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    if (s.dropped) ComboInvalidateList(hwnd, s);
    if (notify) Notify(hwnd, CBN_SELCHANGE);
}

// Draws the sunken frame, the arrow button, and then the selected item, either through the owner
// (WM_DRAWITEM with ODS_COMBOBOXEDIT) or as plain text.
void PaintComboField(HWND hwnd, HDC dc, ComboState& s) {
    RECT client = ClientOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    RECT r = client;
    // BF_ADJUST shrinks r by the edge width, so button and field sit inside the frame.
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
    // A 7-pixel arrow centred in the 16-pixel button, (16-7)/2 = 4 from its left, drawn as four
    // rows of 7, 5, 3 and 1 pixels.
    LONG ax = button.left + (kComboButton - 7) / 2;
    LONG ay = button.top + (button.bottom - button.top - 4) / 2;
    for (LONG i = 0; i < 4; ++i)
        Line(dc, ax + i, ay + i, ax + 7 - i, ay + i + 1, disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    RECT item{field.left + 1, field.top + 1, field.right - 1, field.bottom - 1};
    // The field shows as highlighted and focused only while the list is closed.
    bool selected = s.focused && !s.dropped;
    if (s.ownerDraw) {
        // With no selection the owner gets item id (UINT)-1 and data -1.
        std::uintptr_t data = s.list.Valid(static_cast<WPARAM>(s.cur))
                                  ? s.list.items[static_cast<std::size_t>(s.cur)].data
                                  : static_cast<std::uintptr_t>(-1);
        UINT state = ODS_COMBOBOXEDIT | (selected ? (ODS_SELECTED | ODS_FOCUS) : 0u) |
                     (disabled ? ODS_DISABLED : 0u);
        DrawItem(hwnd, dc, ODT_COMBOBOX, static_cast<UINT>(s.cur), ODA_DRAWENTIRE, state, item,
                 data);
        return;
    }
    // With no valid selection the field shows the window's own text.
    std::u16string text = s.list.Valid(static_cast<WPARAM>(s.cur))
                              ? s.list.items[static_cast<std::size_t>(s.cur)].text
                              : TextOf(hwnd);
    DrawPlainItem(dc, s.font, text, item, selected, disabled);
    if (selected) DrawFocusRect(dc, &item);
}

// Fills the one-pixel frame and background, then stacks items top down, stopping at the first item
// that starts below the visible room.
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

// Returns an item index, -1 for a point inside the frame but below the last item, or -2 for any
// point outside the list or on its border.
std::intptr_t ComboItemAt(HWND hwnd, const ComboState& s, POINT p) {
    RECT list = ComboListRect(hwnd, s);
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

}  // namespace

// Window procedure of the combo class. Messages that arrive before WM_NCCREATE, or that have no
// state, go to DefWindowProcW.
LRESULT CALLBACK_ComboBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        ComboState* s = g_combos.Create(hwnd);
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The creation style fixes owner-draw, variable heights, string storage and sorting for
        // the window's lifetime.
        UINT style = cs ? static_cast<UINT>(cs->style) : 0;
        s->ownerDraw = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
        s->variable = (style & CBS_OWNERDRAWVARIABLE) != 0;
        // A non-owner-drawn combo always stores strings; an owner-drawn one stores strings only
        // with CBS_HASSTRINGS, otherwise it stores item data.
        s->list.hasStrings = !s->ownerDraw || (style & CBS_HASSTRINGS);
        s->list.sorted = (style & CBS_SORT) != 0;
        // The created height covers field and list; it bounds the open list's height
        // (ComboListHeight) and the dropped rectangle.
        s->droppedHeight = cs ? cs->cy : 0;
        s->itemHeight = static_cast<UINT>(FontHeight(nullptr));
        // 6 = 2 pixels of sunken edge plus 1 pixel of item inset, on both top and bottom.
        s->fieldHeight = s->itemHeight + 6;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    ComboState* s = g_combos.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            // The owner measures the field with item id (UINT)-1; a fixed-height style also asks
            // once for item 0, whose answer sets the height of every item.
            if (s->ownerDraw) {
                UINT field =
                    MeasureItem(hwnd, ODT_COMBOBOX, static_cast<UINT>(-1), 0, s->itemHeight);
                // The owner's WM_MEASUREITEM handler may have destroyed the window.
                if (!(s = g_combos.Get(hwnd))) return 0;
                s->fieldHeight = field + 6;
                if (!s->variable)
                    s->itemHeight = MeasureItem(hwnd, ODT_COMBOBOX, 0, 0, s->itemHeight);
            }
            if ((s = g_combos.Get(hwnd)) != nullptr) ComboResize(hwnd, *s);
            return 0;
        // Frees the state last, after all other messages; later lookups find nothing.
        case WM_NCDESTROY:
            g_combos.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (!s->ownerDraw) {
                s->itemHeight = static_cast<UINT>(FontHeight(s->font));
                s->fieldHeight = s->itemHeight + 6;
                ComboResize(hwnd, *s);
            }
            // lParam set asks for a redraw, as with WM_SETFONT elsewhere.
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        // Arrows and characters always reach the combo. Enter and Escape are taken from the dialog
        // manager only while the list is open, so they close the list instead of pressing a dialog
        // button.
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            auto* msg = reinterpret_cast<const MSG*>(lParam);
            if (s->dropped && msg && msg->message == WM_KEYDOWN &&
                (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
                code |= DLGC_WANTMESSAGE;
            }
            return code;
        }
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        // Returns 1 without erasing, because WM_PAINT fills the whole client area itself.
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
            // Losing focus closes an open list as cancelled; the notifications may destroy the
            // window, hence the lookup again.
            ComboCloseUp(hwnd, *s, false);
            if ((s = g_combos.Get(hwnd)) == nullptr) return 0;
            s->focused = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // When the list is closed, a click only focuses and opens it; SetFocus sends
            // WM_SETFOCUS, which notifies the parent.
            if (!s->dropped) {
                if (GetFocus() != hwnd) SetFocus(hwnd);
                if ((s = g_combos.Get(hwnd)) != nullptr) ComboDrop(hwnd, *s);
                return 0;
            }
            std::intptr_t index = ComboItemAt(hwnd, *s, p);
            // A click on an item selects it with CBN_SELCHANGE and closes with OK; a click below
            // the last item (-1) keeps the list open.
            if (index >= 0) {
                ComboSelect(hwnd, *s, index, true);
                if ((s = g_combos.Get(hwnd)) != nullptr) ComboCloseUp(hwnd, *s, true);
            } else if (index == -2) {
                ComboCloseUp(hwnd, *s, false);
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // lParam names the window taking capture. Losing it to another window closes the list
            // as cancelled without calling ReleaseCapture again.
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
                    // Example with 3 items: from no selection (-1) both Down and Up give 0, and
                    // Down at 2 stays 2, which ComboSelect treats as no change.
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
            // wParam is read as an int so that -1 in CB_INSERTSTRING appends. CB_ADDSTRING
            // appends, or takes the sorted position among strings.
            LRESULT at =
                s->list.Insert(message == CB_ADDSTRING ? -1 : static_cast<int>(wParam), lParam);
            if (at < 0) return CB_ERR;
            // An item inserted at or before the selection moves the selection down by one, so it
            // stays on the same item.
            if (s->cur >= at) ++s->cur;
            if (s->variable) {
                UINT h =
                    MeasureItem(hwnd, ODT_COMBOBOX, static_cast<UINT>(at),
                                s->list.items[static_cast<std::size_t>(at)].data, s->itemHeight);
                // The owner ran during WM_MEASUREITEM and may have destroyed the combo or changed
                // the list, so the index is checked again. A height the owner already set for this
                // item is kept.
                if ((s = g_combos.Get(hwnd)) == nullptr) return CB_ERR;
                if (s->list.Valid(static_cast<WPARAM>(at)) &&
                    !s->list.items[static_cast<std::size_t>(at)].height) {
                    s->list.items[static_cast<std::size_t>(at)].height = h;
                }
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return at;
        }
        case CB_DELETESTRING: {
            // Returns the number of items left; Erase also moves or clears the selection.
            const LRESULT left = s->list.Erase(wParam, s->cur);
            if (left < 0) return CB_ERR;
            InvalidateRect(hwnd, nullptr, TRUE);
            return left;
        }
        case CB_RESETCONTENT:
            s->list.items.clear();
            s->cur = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            // CB_ERR is -1, so this returns 0.
            return CB_ERR + 1;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(s->list.items.size());
        case CB_GETCURSEL:
            return s->cur;
        case CB_SETCURSEL: {
            // -1 clears the selection and still returns CB_ERR; an out-of-range index also clears
            // it. No CBN_SELCHANGE is sent.
            std::intptr_t index = static_cast<int>(wParam);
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
            // Selects the first item after wParam, wrapping, whose text starts with the string; if
            // nothing matches, the selection is unchanged.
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
        // Screen rectangle of the window, with its height extended to at least the creation
        // height.
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lParam) return CB_ERR;
            RECT r{};
            GetWindowRect(hwnd, &r);
            r.bottom = r.top + std::max<LONG>(s->droppedHeight, r.bottom - r.top);
            *reinterpret_cast<RECT*>(lParam) = r;
            return TRUE;
        }
        case CB_GETITEMHEIGHT: {
            std::intptr_t index = static_cast<int>(wParam);
            // -1 gives the field's item height; a fixed-height style returns the common height for
            // any index.
            if (index == -1) return static_cast<LRESULT>(s->fieldHeight - 6);
            if (s->variable && !s->list.Valid(wParam)) return CB_ERR;
            return static_cast<LRESULT>(ComboItemHeight(*s, wParam));
        }
        case CB_SETITEMHEIGHT: {
            std::intptr_t index = static_cast<int>(wParam);
            // Only the low word of lParam counts, and it must be 1 to 255. -1 resizes the field, a
            // variable style sets one item's height, and a fixed style sets the common height.
            UINT h = static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            if (h == 0 || h > 255) return CB_ERR;
            if (index == -1) {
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

}  // namespace platform::controls

namespace platform {

// Draws an open combo's list on the DC that GetPopupDC gives for the combo, apart from WM_PAINT,
// and does nothing while the list is closed.
void PaintDroppedList(HWND combo) {
    controls::ComboState* s = controls::g_combos.Get(combo);
    if (!s || !s->dropped) return;
    HDC dc = GetPopupDC(combo);
    if (!dc) return;
    controls::PaintComboList(combo, dc, *s);
    ReleaseDC(combo, dc);
}

}  // namespace platform
