/*
 * Implements a single- or multi-line edit control as a window procedure over per-window state kept
 * outside the window. The text itself lives in the window's own text through DefWindowProcW, while
 * the state holds the selection, length limit, modified flag, focus flag and font. Keystrokes,
 * characters and EM_ messages move the selection or call EditReplace, which is the one path that
 * splices text, applies case styles and the limit, and sends EN_MAXTEXT, EN_UPDATE and EN_CHANGE.
 * Painting reads the same state to draw the text and, when it can, a highlighted selection.
 */
#include <algorithm>
#include <string>

#include "platform/window/controlbase.h"

namespace platform::controls {
namespace {

// Selection ends are character offsets that may be in either order; every reader takes their min
// and max and clamps them to the current text length, so a stale offset after the text shrinks is
// tolerated.
struct EditState {
    std::size_t selStart = 0;
    std::size_t selEnd = 0;
    // The default limit, which EM_LIMITTEXT with zero also restores.
    std::size_t limit = 0x7FFFFFFE;
    // Set by every successful EditReplace and cleared by WM_SETTEXT or EM_SETMODIFY with zero.
    bool modified = false;
    bool focused = false;
    HFONT font = nullptr;
};

// Holds one state per edit window from WM_NCCREATE until WM_NCDESTROY; messages for a window
// without an entry fall through to DefWindowProcW.
StateTable<EditState> g_edits;

// Replaces the selection; false when the limit or the style refuses it.
bool EditReplace(HWND hwnd, EditState& s, std::u16string insert, bool notify) {
    // Case styles fold only ASCII letters; other characters pass through unchanged.
    UINT style = StyleOf(hwnd);
    for (auto& c : insert) {
        if (style & ES_UPPERCASE) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        if (style & ES_LOWERCASE) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    }
    std::u16string text = TextOf(hwnd);
    // With text "abc" and a selection of 2..1, a is 1 and b is 2, so the character 'b' is
    // replaced.
    std::size_t a = std::min(std::min(s.selStart, s.selEnd), text.size());
    std::size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    // Example: limit 4, text "abc", selection 1..2 and insert "xyz" gives 3 - 1 + 3 = 5 > 4, so
    // the insert is cut to 4 - 2 = 2 characters and the text becomes "axyc". When the kept text
    // already fills the limit the insert becomes empty, and with no selection to delete the call
    // fails after EN_MAXTEXT.
    if (text.size() - (b - a) + insert.size() > s.limit) {
        insert.resize(s.limit > text.size() - (b - a) ? s.limit - (text.size() - (b - a)) : 0);
        if (notify) Notify(hwnd, EN_MAXTEXT);
        if (insert.empty() && a == b) return false;
    }
    text.replace(a, b - a, insert);
    // Storing through DefWindowProcW skips this procedure's own WM_SETTEXT case, which would reset
    // the selection and the modified flag and send its own notifications.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret ends up collapsed just after the inserted text.
    s.selStart = s.selEnd = a + insert.size();
    s.modified = true;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify) {
        Notify(hwnd, EN_UPDATE);
        Notify(hwnd, EN_CHANGE);
    }
    return true;
}

// Draws the background with the brush the parent returns for the control, then the text, masking
// it for ES_PASSWORD, in the selected font.
void PaintEdit(HWND hwnd, HDC dc, EditState& s) {
    RECT client = ClientOf(hwnd);
    UINT style = StyleOf(hwnd);
    bool disabled = !IsWindowEnabled(hwnd);
    // Disabled and read-only edits ask the parent as a static control would, so they can be
    // coloured differently from editable ones.
    HBRUSH brush = ControlBrush(
        hwnd, dc, (disabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    if (brush) FillRect(dc, &client, brush);
    std::u16string text = TextOf(hwnd);
    // The mask is applied before any extents are measured, so the highlight lines up with the
    // asterisks that are shown.
    if (style & ES_PASSWORD) text.assign(text.size(), u'*');
    HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    UINT align = (style & ES_RIGHT) ? DT_RIGHT : (style & ES_CENTER) ? DT_CENTER : DT_LEFT;
    UINT format = (style & ES_MULTILINE) ? (DT_WORDBREAK | align) : (DT_SINGLELINE | align);
    RECT r{client.left + 1, client.top + 1, client.right - 1, client.bottom};
    std::size_t a = std::min(std::min(s.selStart, s.selEnd), text.size());
    std::size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    // The highlight is drawn only for a focused, single-line, left-aligned edit with a non-empty
    // selection; in every other case the text is drawn in one piece with no highlight.
    if (s.focused && a < b && !(style & ES_MULTILINE) && align == DT_LEFT) {
        SIZE before{}, selected{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(a), &before);
        GetTextExtentPoint32W(dc, text.c_str() + a, static_cast<int>(b - a), &selected);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // The highlight starts at the pixel width of the text before the selection and spans the
        // selection's width, one text line tall.
        RECT hl{r.left + before.cx, r.top, r.left + before.cx + selected.cx, r.top + tm.tmHeight};
        FillColor(dc, hl, COLOR_HIGHLIGHT);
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

}  // namespace

// Dispatches edit messages; the state is created on WM_NCCREATE, before any other message can need
// it.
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
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            // A multi-line edit also claims Enter and Tab, so the dialog manager passes those keys
            // to it.
            if (style & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT: {
            // The state is fetched again after the default handling, and if it is gone only the
            // result is returned.
            LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
            s = g_edits.Get(hwnd);
            if (!s) return r;
            s->selStart = s->selEnd = 0;
            s->modified = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            // Only single-line edits report a text set through EN_UPDATE and EN_CHANGE.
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
            // SetFocus sends focus messages that reach this procedure, so the state is looked up
            // again before it is used.
            if (GetFocus() != hwnd) SetFocus(hwnd);
            if ((s = g_edits.Get(hwnd)) != nullptr) {
                // No hit test is done: a click always puts the caret at the end of the text.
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
            if (style & ES_READONLY) return 0;
            // Backspace with no selection first widens the selection one character to the left,
            // then deletes it; at offset 0 it does nothing.
            if (c == VK_BACK) {
                if (s->selStart == s->selEnd) {
                    if (s->selStart == 0) return 0;
                    s->selStart -= 1;
                }
                EditReplace(hwnd, *s, u"", true);
                return 0;
            }
            // Other control characters are ignored instead of being inserted.
            if (c < 0x20) return 0;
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
                // A collapsed caret at 3 moves to 2; a selection 2..5 collapses to 2 without
                // moving further.
                case VK_LEFT:
                    s->selStart = s->selEnd =
                        std::min(s->selStart, s->selEnd) > 0 && s->selStart == s->selEnd
                            ? s->selStart - 1
                            : std::min(s->selStart, s->selEnd);
                    break;
                // A collapsed caret moves right one place, stopping at the length; a selection
                // collapses to its upper end.
                case VK_RIGHT:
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
                    // Delete with no selection widens the selection one character to the right,
                    // unless the caret is already at the end.
                    if (s->selStart == s->selEnd) {
                        if (s->selEnd >= length) return 0;
                        s->selEnd += 1;
                    }
                    EditReplace(hwnd, *s, u"", true);
                    return 0;
                default:
                    return 0;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case EM_GETSEL: {
            auto a = static_cast<DWORD>(std::min(s->selStart, s->selEnd));
            auto b = static_cast<DWORD>(std::max(s->selStart, s->selEnd));
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
            // The packed result saturates each end at 0xFFFF; callers that need larger offsets
            // pass pointers in wParam and lParam.
            return MAKELONG(static_cast<WORD>(std::min<DWORD>(a, 0xFFFF)),
                            static_cast<WORD>(std::min<DWORD>(b, 0xFFFF)));
        }
        case EM_SETSEL: {
            std::size_t length = TextOf(hwnd).size();
            // Going through int reads the parameters as signed, so -1 passed in a WPARAM is seen
            // as negative.
            auto start = static_cast<std::intptr_t>(static_cast<int>(wParam));
            auto end = static_cast<std::intptr_t>(static_cast<int>(lParam));
            // A negative start collapses the selection onto its current end; otherwise a negative
            // end means the end of the text, so (2, -1) on "hello" selects 2..5.
            if (start < 0) {
                s->selStart = s->selEnd = std::min(s->selEnd, length);
            } else {
                s->selStart = std::min<std::size_t>(static_cast<std::size_t>(start), length);
                s->selEnd =
                    end < 0 ? length : std::min<std::size_t>(static_cast<std::size_t>(end), length);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case EM_REPLACESEL: {
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            EditReplace(hwnd, *s, text ? text : u"", true);
            return 0;
        }
        case EM_LIMITTEXT:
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
            // The read-only flag lives in the window style, so the WM_CHAR and VK_DELETE checks
            // see the change at once.
            SetWindowLongW(hwnd, GWL_STYLE,
                           static_cast<LONG>(wParam ? (style | ES_READONLY)
                                                    : (style & ~static_cast<UINT>(ES_READONLY))));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace platform::controls
