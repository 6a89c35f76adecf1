/*
 * Implements a single-selection list box control as a window procedure over per-window ListState
 * kept in g_lists, created at WM_NCCREATE and dropped at WM_NCDESTROY. Items live in an ItemList;
 * the state adds the selection, the first visible item and item heights, either one shared height
 * or, for LBS_OWNERDRAWVARIABLE, a height per item taken from MeasureItem. LB_ messages edit and
 * query the items, mouse and arrow keys move the selection through ListSelect, and every change
 * invalidates the window so WM_PAINT redraws it with PaintList, either drawing plain text or
 * handing each item to its owner.
 */
#include <algorithm>
#include <string>

#include "platform/window/controlbase.h"

namespace platform::controls {
namespace {

struct ListState {
    ItemList list;
    // Selected item index, -1 for none.
    std::intptr_t cur = -1;
    // Index of the first item drawn at the top of the client area.
    std::size_t top = 0;
    // Height of every item in fixed lists, and the fallback for variable items whose own height is
    // zero.
    UINT itemHeight = 0;
    bool focused = false;
    bool ownerDraw = false;
    bool variable = false;
    HFONT font = nullptr;
};

StateTable<ListState> g_lists;

// Variable lists use the item's own height when it is set; otherwise, and for an out-of-range
// index, the shared height.
UINT ListItemHeight(const ListState& s, std::size_t i) {
    if (s.variable && i < s.list.items.size() && s.list.items[i].height)
        return s.list.items[i].height;
    return s.itemHeight;
}

// Maps a client y to an item by stacking heights down from item top; y above the client area or
// below the last item gives -1.
std::intptr_t ListItemAt(const ListState& s, LONG y) {
    LONG top = 0;
    for (std::size_t i = s.top; i < s.list.items.size(); ++i) {
        LONG h = static_cast<LONG>(ListItemHeight(s, i));
        if (y >= top && y < top + h) return static_cast<std::intptr_t>(i);
        top += h;
    }
    return -1;
}

// Setting the same index again does nothing, with no repaint or notification; LBN_SELCHANGE is
// sent only when notify is set and the window has LBS_NOTIFY.
void ListSelect(HWND hwnd, ListState& s, std::intptr_t index, bool notify) {
    if (index == s.cur) return;
    s.cur = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify && (StyleOf(hwnd) & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
}

void PaintList(HWND hwnd, HDC dc, ListState& s) {
    RECT client = ClientOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORLISTBOX);
    // WM_ERASEBKGND is skipped, so the background is filled here with the brush ControlBrush
    // returns, if any.
    if (brush) FillRect(dc, &client, brush);
    LONG y = 0;
    // Items start at top and stop once the next one would begin at or below the client bottom.
    for (std::size_t i = s.top; i < s.list.items.size() && y < client.bottom; ++i) {
        LONG h = static_cast<LONG>(ListItemHeight(s, i));
        RECT r{0, y, client.right, y + h};
        bool selected = static_cast<std::intptr_t>(i) == s.cur;
        if (s.ownerDraw) {
            // Owner-drawn items get the selected, focus and disabled states; focus is only
            // reported for the selected item while the list has focus.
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

}  // namespace

LRESULT CALLBACK_ListBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        ListState* s = g_lists.Create(hwnd);
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The creation style decides owner drawing, variable heights, strings and sorting for the
        // window's lifetime; owner-drawn lists keep strings only with LBS_HASSTRINGS.
        UINT style = cs ? static_cast<UINT>(cs->style) : 0;
        s->ownerDraw = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
        s->variable = (style & LBS_OWNERDRAWVARIABLE) != 0;
        s->list.hasStrings = !s->ownerDraw || (style & LBS_HASSTRINGS);
        s->list.sorted = (style & LBS_SORT) != 0;
        // Starts at the height of the default font until a font is set or the owner measures
        // items.
        s->itemHeight = static_cast<UINT>(FontHeight(nullptr));
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    ListState* s = g_lists.Get(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            // Fixed owner-drawn lists ask the owner once, for item 0, with the current height as
            // default.
            if (s->ownerDraw && !s->variable)
                s->itemHeight = MeasureItem(hwnd, ODT_LISTBOX, 0, 0, s->itemHeight);
            return 0;
        case WM_NCDESTROY:
            g_lists.Drop(hwnd);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            // Owner-drawn lists keep the owner's height when the font changes; a nonzero lParam
            // asks for a redraw.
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
            // Reports the background as erased because PaintList fills it itself.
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
            // SetFocus can run focus handlers, so the state is looked up again in case it was
            // dropped meanwhile.
            if (!(s = g_lists.Get(hwnd))) return 0;
            std::intptr_t index = ListItemAt(*s, GET_Y_LPARAM(lParam));
            // A click below the last item leaves the selection alone; LBN_DBLCLK is sent only for
            // a double click on an item.
            if (index >= 0) ListSelect(hwnd, *s, index, true);
            if (message == WM_LBUTTONDBLCLK && index >= 0 && (StyleOf(hwnd) & LBS_NOTIFY))
                Notify(hwnd, LBN_DBLCLK);
            return 0;
        }
        case WM_KEYDOWN: {
            auto n = static_cast<std::intptr_t>(s->list.items.size());
            if (n == 0) return 0;
            // With no selection, Down goes to 0 (-1 + 1) and Up to max(0, -2) = 0; other keys
            // leave next at cur, which ListSelect ignores.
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
            // An item inserted at or before the selection pushes the selected item down one place,
            // so the selection follows it.
            if (s->cur >= at) ++s->cur;
            if (s->variable) {
                // A variable list measures each new item with the shared height as default.
                s->list.items[static_cast<std::size_t>(at)].height =
                    MeasureItem(hwnd, ODT_LISTBOX, static_cast<UINT>(at),
                                s->list.items[static_cast<std::size_t>(at)].data, s->itemHeight);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return at;
        }
        case LB_DELETESTRING: {
            const LRESULT left = s->list.Erase(wParam, s->cur);
            // A negative result from Erase becomes LB_ERR; otherwise its result is returned.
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
            // wParam is read as an int, so -1 clears the selection; that case still returns
            // LB_ERR, as does an invalid index.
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
            LRESULT at = s->list.Find(wParam, lParam, false);
            if (at >= 0) ListSelect(hwnd, *s, at, false);
            return at;
        }
        case LB_GETTOPINDEX:
            return static_cast<LRESULT>(s->top);
        case LB_SETTOPINDEX:
            if (!s->list.Valid(wParam)) return LB_ERR;
            // The top index must name an existing item.
            s->top = wParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case LB_GETITEMHEIGHT:
            // Fixed lists return the shared height for any index.
            return static_cast<LRESULT>(ListItemHeight(*s, wParam));
        case LB_SETITEMHEIGHT:
            // The height is the low word of lParam; variable lists set one item's height, fixed
            // lists the shared height for all items.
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
            // The rectangle's top is the sum of heights from the top item to the requested one,
            // and it spans the client width.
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

}  // namespace platform::controls
