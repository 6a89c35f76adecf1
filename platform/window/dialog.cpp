/*
 * Parses classic and extended dialog templates into DialogTemplate, builds the dialog window and
 * its controls from them, and runs modal loops. Each dialog's font, base units, saved focus,
 * default button id and modal state live in a DialogInfo held in a mutex-guarded map keyed by
 * window handle, added in CreateDialogFromTemplate and removed on WM_NCDESTROY. DefDlgProcW, the
 * dialog class's window procedure, calls the dialog procedure first and falls back to
 * DialogDefault when it returns zero. IsDialogMessageW turns Tab, arrows, Escape and Enter into
 * focus moves and WM_COMMAND clicks. EndDialog only marks the DialogInfo and wakes RunModal's
 * loop, which then destroys the window.
 */
#include "platform/window/dialog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/wstr.h"
#include "platform/window/wininternal.h"

namespace {

// The per-dialog state of the dialog manager.
struct DialogInfo {
    // ownsFont marks a font made by MakeTemplateFont, which DropInfo deletes when the dialog is
    // destroyed.
    HFONT font = nullptr;
    bool ownsFont = false;
    int baseX = 8;  // the system font's base units
    int baseY = 16;
    // The control to refocus when the dialog is activated again; SaveFocus and FocusControl write
    // it, RestoreFocus reads it.
    HWND focus = nullptr;
    // Answered to DM_GETDEFID; set by DM_SETDEFID or by the last BS_DEFPUSHBUTTON button created
    // from the template.
    WORD defId = IDOK;
    // modal is set by RunModal, ended and result by EndDialog; IsModalDialog, ModalResult and
    // RunModal's loop read them.
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
};

// Entries are shared_ptr so a caller still holding one from InfoOf keeps a valid object after
// DropInfo erases it.
std::mutex g_dialogsMutex;
std::map<HWND, std::shared_ptr<DialogInfo>> g_dialogs;

// With create, a window that has no entry gets a default DialogInfo, as for DM_SETDEFID or
// EndDialog on a window not made by CreateDialogFromTemplate.
std::shared_ptr<DialogInfo> InfoOf(HWND dialog, bool create = false) {
    std::lock_guard lock(g_dialogsMutex);
    auto it = g_dialogs.find(dialog);
    if (it != g_dialogs.end()) return it->second;
    if (!create) return nullptr;
    auto info = std::make_shared<DialogInfo>();
    g_dialogs[dialog] = info;
    return info;
}

// Erases under the lock, then deletes an owned font after releasing it; a window with no entry is
// left alone.
void DropInfo(HWND dialog) {
    std::shared_ptr<DialogInfo> info;
    {
        std::lock_guard lock(g_dialogsMutex);
        auto it = g_dialogs.find(dialog);
        if (it == g_dialogs.end()) return;
        info = it->second;
        g_dialogs.erase(it);
    }
    if (info->ownsFont && info->font) DeleteObject(info->font);
}

// Reads the template's bytes, never past the end.
class Reader {
  public:
    Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}

    // Once any read runs short, ok_ stays false and every later read yields zero values without
    // moving, so a run of reads can be checked with one Ok().
    bool Ok() const { return ok_; }
    std::size_t Offset() const { return pos_; }

    template <class T>
    T Read() {
        T v{};
        if (!Need(sizeof(T))) return v;
        std::memcpy(&v, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }

    // Rounds the offset up to a multiple of to, e.g. 13 with to 4 gives 16; running past the end
    // parks at the end rather than failing.
    void Align(std::size_t to) {
        std::size_t next = (pos_ + to - 1) / to * to;
        if (next > size_) {
            // The alignment padding behind the last item may be missing.
            pos_ = size_;
            return;
        }
        pos_ = next;
    }

    // Consumes the terminating NUL; at the end of data it returns what was read so far with Ok()
    // false.
    std::u16string String() {
        std::u16string s;
        for (;;) {
            char16_t c = Read<char16_t>();
            if (!ok_ || c == 0) return s;
            s.push_back(c);
        }
    }

    // A name-or-ordinal field: 0xFFFF and an ordinal, or a string.
    void NameOrOrdinal(std::u16string& name, WORD& ordinal) {
        // Peeks the first WORD without consuming it: 0xFFFF is skipped and the ordinal follows,
        // anything else is the first character of a NUL-terminated name, so a zero WORD reads as
        // an empty name. The unused output keeps the caller's value.
        if (!Need(2)) return;
        WORD first;
        std::memcpy(&first, data_ + pos_, 2);
        if (first == 0xFFFF) {
            pos_ += 2;
            ordinal = Read<WORD>();
            return;
        }
        name = String();
    }

    // All or nothing: a short read assigns nothing and fails the reader.
    void Bytes(std::vector<BYTE>& out, std::size_t n) {
        if (!Need(n)) return;
        out.assign(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
    }

  private:
    // size_ - pos_ cannot wrap because pos_ never exceeds size_, Align clamping it to size_.
    bool Need(std::size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }

    const BYTE* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Maps the predefined class ordinals of a dialog item to class names; any other ordinal gives
// nullptr, which makes ReadDialogTemplate fail.
const char16_t* OrdinalClassName(WORD ordinal) {
    switch (ordinal) {
        case 0x80:
            return u"Button";
        case 0x81:
            return u"Edit";
        case 0x82:
            return u"Static";
        case 0x83:
            return u"ListBox";
        case 0x84:
            return u"ScrollBar";
        case 0x85:
            return u"ComboBox";
        default:
            return nullptr;
    }
}

// The longest template the platform makes: 65535 items of the smallest size.
constexpr std::size_t kUnboundedTemplate = std::size_t{1} << 24;

}  // namespace

namespace platform {

// Resets out, then parses the header and each item in order. Returns false for null data, a short
// header, a short item or an item class ordinal OrdinalClassName does not know; out may then hold
// a partial parse.
bool ReadDialogTemplate(const BYTE* data, std::size_t size, DialogTemplate& out) {
    out = DialogTemplate{};
    if (!data) return false;
    Reader r(data, size);
    WORD version = r.Read<WORD>();
    WORD signature = r.Read<WORD>();
    WORD count = 0;
    // An extended template starts with WORD 1 then 0xFFFF; otherwise parsing restarts from offset
    // 0 with a fresh reader as a classic template, whose first DWORD is the style.
    if (r.Ok() && version == 1 && signature == 0xFFFF) {
        out.extended = true;
        out.helpId = r.Read<DWORD>();
        out.exStyle = r.Read<DWORD>();
        out.style = r.Read<DWORD>();
    } else {
        Reader again(data, size);
        r = again;
        out.style = r.Read<DWORD>();
        out.exStyle = r.Read<DWORD>();
    }
    // count bounds the item loop; an item running past the data fails the whole parse rather than
    // being dropped.
    count = r.Read<WORD>();
    out.x = r.Read<short>();
    out.y = r.Read<short>();
    out.cx = r.Read<short>();
    out.cy = r.Read<short>();
    r.NameOrOrdinal(out.menu, out.menuOrdinal);
    r.NameOrOrdinal(out.className, out.classOrdinal);
    out.title = r.String();
    // Font data is present only with DS_SETFONT; weight, italic and charset exist only in the
    // extended form.
    if (out.style & DS_SETFONT) {
        out.pointSize = r.Read<WORD>();
        if (out.extended) {
            out.weight = r.Read<WORD>();
            out.italic = r.Read<BYTE>();
            out.charset = r.Read<BYTE>();
        }
        out.typeface = r.String();
    }
    if (!r.Ok()) return false;
    for (WORD i = 0; i < count; ++i) {
        // Each item begins on a 4-byte boundary measured from the start of data.
        r.Align(4);
        DialogItemTemplate item;
        if (out.extended) {
            item.helpId = r.Read<DWORD>();
            item.exStyle = r.Read<DWORD>();
            item.style = r.Read<DWORD>();
        } else {
            item.style = r.Read<DWORD>();
            item.exStyle = r.Read<DWORD>();
        }
        item.x = r.Read<short>();
        item.y = r.Read<short>();
        item.cx = r.Read<short>();
        item.cy = r.Read<short>();
        // The extended form stores the id as a DWORD, the classic one as a WORD.
        item.id = out.extended ? r.Read<DWORD>() : r.Read<WORD>();
        r.NameOrOrdinal(item.className, item.classOrdinal);
        // Turning the ordinal into its name lets creation pass className for every item.
        if (item.classOrdinal) {
            const char16_t* name = OrdinalClassName(item.classOrdinal);
            if (!name) return false;
            item.className = name;
        }
        r.NameOrOrdinal(item.title, item.titleOrdinal);
        // Example: classic extra 6 reads 4 bytes of creation data, extended extra 6 reads 6; a
        // classic extra of 1 reads none.
        WORD extra = r.Read<WORD>();
        if (extra) {
            // A classic template counts the size WORD in the creation data.
            std::size_t n = out.extended ? extra : (extra >= 2 ? extra - 2 : 0);
            r.Bytes(item.creationData, n);
        }
        if (!r.Ok()) return false;
        out.items.push_back(std::move(item));
    }
    return true;
}

}  // namespace platform

namespace {

HFONT MakeTemplateFont(const platform::DialogTemplate& t) {
    LOGFONTW lf{};
    // Example: 8 points gives -MulDiv(8, 96, 72) = -11, MulDiv rounding 10.67 up. Classic
    // templates leave weight 0 for the default.
    lf.lfHeight = -MulDiv(t.pointSize, 96, 72);
    lf.lfWeight = t.extended ? t.weight : 0;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    // Copies at most 31 characters into the zeroed 32-entry face name, so it stays NUL-terminated.
    std::size_t n = std::min<std::size_t>(t.typeface.size(), 31);
    std::memcpy(lf.lfFaceName, t.typeface.data(), n * sizeof(char16_t));
    return CreateFontIndirectW(&lf);
}

// The dialog base units of a font: its height, and the average width of the
// Latin letters.
void BaseUnits(HFONT font, int& x, int& y) {
    // If the DC cannot be made or measuring fails, x and y keep their earlier values, so
    // DialogInfo's defaults stand.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    SIZE size{};
    static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kLetters, 52, &size)) {
        // Halving cx/26 with rounding averages over all 52 letters: an extent of 312 gives 312/26
        // = 12, then (12+1)/2 = 6.
        x = (size.cx / 26 + 1) / 2;
        y = tm.tmHeight;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
}

// Dialog units are quarters of baseX across and eighths of baseY down. Example with defaults 8 and
// 16: x 10, y 10, cx 50, cy 14 give the rect 20,20 to 120,48.
RECT ToPixels(const DialogInfo& info, short x, short y, short cx, short cy) {
    int px = MulDiv(x, info.baseX, 4);
    int py = MulDiv(y, info.baseY, 8);
    return RECT{px, py, px + MulDiv(cx, info.baseX, 4), py + MulDiv(cy, info.baseY, 8)};
}

// Flattens the children in z-order; a visible, enabled WS_EX_CONTROLPARENT child is replaced by
// its own children, recursively, and is not listed itself. Hidden or disabled containers are
// listed like ordinary controls.
void CollectTabOrder(HWND parent, std::vector<HWND>& out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        LONG exStyle = GetWindowLongW(c, GWL_EXSTYLE);
        if ((exStyle & WS_EX_CONTROLPARENT) && IsWindowVisible(c) && IsWindowEnabled(c)) {
            CollectTabOrder(c, out);
        } else {
            out.push_back(c);
        }
    }
}

bool IsTabStop(HWND w) {
    return (GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(w) && IsWindowEnabled(w);
}

// A control whose WM_GETDLGCODE answer has DLGC_HASSETSEL gets all its text selected before it
// takes focus, and the saved focus is updated; null does nothing.
void FocusControl(HWND dialog, HWND control) {
    if (!control) return;
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(control, EM_SETSEL, 0, -1);
    SetFocus(control);
    if (auto info = InfoOf(dialog)) info->focus = control;
}

// Prefers the saved focus if it is still a live descendant, otherwise the first tab stop; a
// disabled target is not focused.
void RestoreFocus(HWND dialog) {
    auto info = InfoOf(dialog);
    HWND target = info && info->focus && IsWindow(info->focus) && IsChild(dialog, info->focus)
                      ? info->focus
                      : nullptr;
    if (!target) target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (target && IsWindowEnabled(target)) FocusControl(dialog, target);
}

// Only focus inside the dialog is recorded, so focus elsewhere never replaces the saved control.
void SaveFocus(HWND dialog) {
    HWND focus = GetFocus();
    if (focus && IsChild(dialog, focus)) {
        if (auto info = InfoOf(dialog)) info->focus = focus;
    }
}

// For WM_INITDIALOG and the listed message numbers, DefDlgProcW returns the dialog procedure's own
// value instead of DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    return message == WM_INITDIALOG || (message >= 0x0132 && message <= 0x0138) ||
           message == 0x0039 || message == 0x002E || message == 0x002F || message == 0x0037;
}

LRESULT DialogDefault(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Asks the dialog itself for a WM_CTLCOLORDLG brush so its procedure can supply one, falls
        // back to DefWindowProcW's, and returns 1 even when no brush came back.
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            auto brush = reinterpret_cast<HBRUSH>(
                SendMessageW(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
            if (!brush)
                brush = reinterpret_cast<HBRUSH>(DefWindowProcW(dialog, WM_CTLCOLORDLG, wParam,
                                                                reinterpret_cast<LPARAM>(dialog)));
            RECT c{};
            GetClientRect(dialog, &c);
            if (brush) FillRect(dc, &c, brush);
            return 1;
        }
        // Hiding saves the focused control so a later activation can restore it.
        case WM_SHOWWINDOW:
            if (!wParam) SaveFocus(dialog);
            return DefWindowProcW(dialog, message, wParam, lParam);
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                RestoreFocus(dialog);
            } else {
                SaveFocus(dialog);
            }
            return 0;
        case WM_SETFOCUS:
            RestoreFocus(dialog);
            return 0;
        case DM_SETDEFID:
            // Creates the DialogInfo if missing, so the id sticks even on a window this code did
            // not create.
            if (auto info = InfoOf(dialog, true)) info->defId = static_cast<WORD>(wParam);
            return TRUE;
        case DM_GETDEFID: {
            // Always reports DC_HASDEFID in the high word, with IDOK when no DialogInfo exists;
            // IsDialogMessageW's Enter handling reads it.
            auto info = InfoOf(dialog);
            WORD id = info ? info->defId : IDOK;
            return MAKELONG(id, DC_HASDEFID);
        }
        case WM_NEXTDLGCTL: {
            HWND target;
            // A nonzero LOWORD(lParam) means wParam is the control to focus; otherwise a nonzero
            // wParam moves to the previous tab stop and zero to the next.
            if (LOWORD(lParam)) {
                target = reinterpret_cast<HWND>(wParam);
            } else {
                target = GetNextDlgTabItem(dialog, GetFocus(), wParam ? TRUE : FALSE);
            }
            FocusControl(dialog, target);
            return 0;
        }
        case WM_GETFONT: {
            auto info = InfoOf(dialog);
            return reinterpret_cast<LRESULT>(info ? info->font : nullptr);
        }
        case WM_CLOSE: {
            // Turns closing into a posted IDCANCEL click, skipped only when an IDCANCEL control
            // exists and is disabled; the dialog is not destroyed here.
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            if (!cancel || IsWindowEnabled(cancel)) {
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(cancel));
            }
            return 0;
        }
        case WM_NCDESTROY:
            // The last message a window gets, so its entry and owned font are released here.
            DropInfo(dialog);
            return DefWindowProcW(dialog, message, wParam, lParam);
        default:
            return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

}  // namespace

// Clears DWLP_MSGRESULT before each call so a value set for an earlier message is not returned. A
// zero return runs DialogDefault; the IsWindow checks cover a dialog procedure that destroyed the
// window.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    INT_PTR result = 0;
    if (proc) {
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        result = CallWindowProcW(proc, dialog, message, wParam, lParam);
    }
    if (!result && IsWindow(dialog)) return DialogDefault(dialog, message, wParam, lParam);
    if (ReturnsResultDirectly(message) || !IsWindow(dialog)) return result;
    return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
}

namespace platform {

void RegisterDialogClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefDlgProcW;
    // DLGWINDOWEXTRA reserves the window bytes that hold DWLP_DLGPROC and DWLP_MSGRESULT.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = WC_DIALOG;
    RegisterClassExW(&wc);
}

// Returns nullptr if the window or, without DS_NOFAILCREATE, any control cannot be made, or if
// WM_INITDIALOG destroyed the dialog.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND parent,
                              DLGPROC proc, LPARAM param) {
    // The DialogInfo comes first because its font's base units size the dialog and every control.
    auto info = std::make_shared<DialogInfo>();
    if (t.style & DS_SETFONT) {
        info->font = MakeTemplateFont(t);
        info->ownsFont = info->font != nullptr;
        if (info->font) BaseUnits(info->font, info->baseX, info->baseY);
    }
    DWORD style = t.style;
    DWORD exStyle = t.exStyle;
    if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    if (style & DS_CONTROL) {
        style &= ~static_cast<DWORD>(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    RECT client = ToPixels(*info, t.x, t.y, t.cx, t.cy);
    RECT frame = RECT{client.left, client.top, client.right, client.bottom};
    // The template gives the client area; AdjustWindowRectEx grows it to the window size, while
    // the position still uses the client's left and top.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    int x = client.left;
    int y = client.top;
    if (!(style & WS_CHILD)) {
        // DS_CENTER centres a top-level dialog on the parent's window rect, or on the desktop
        // without a parent. Otherwise, unless DS_ABSALIGN, template coordinates are relative to
        // the parent's client area.
        if (style & DS_CENTER) {
            RECT area{0, 0, platform::kDesktopWidth, platform::kDesktopHeight};
            if (parent) GetWindowRect(parent, &area);
            x = area.left + ((area.right - area.left) - width) / 2;
            y = area.top + ((area.bottom - area.top) - height) / 2;
        } else if (parent && !(style & DS_ABSALIGN)) {
            POINT p{x, y};
            ClientToScreen(parent, &p);
            x = p.x;
            y = p.y;
        }
    }
    const char16_t* className = t.className.empty() ? WC_DIALOG : t.className.c_str();
    // WS_VISIBLE is removed so nothing shows until the controls exist and WM_INITDIALOG has run.
    HWND dialog = CreateWindowExW(exStyle, className, t.title.c_str(),
                                  style & ~static_cast<DWORD>(WS_VISIBLE), x, y, width, height,
                                  parent, nullptr, instance, nullptr);
    if (!dialog) {
        // The window never got an entry, so its font is deleted here instead of in DropInfo.
        if (info->ownsFont) DeleteObject(info->font);
        return nullptr;
    }
    {
        // Registered only after the window exists, so messages sent during CreateWindowExW find
        // neither a DialogInfo nor a dialog procedure.
        std::lock_guard lock(g_dialogsMutex);
        g_dialogs[dialog] = info;
    }
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    // The dialog procedure is installed first, so it sees this WM_SETFONT.
    if (info->font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(info->font), 0);
    for (const auto& item : t.items) {
        RECT r = ToPixels(*info, item.x, item.y, item.cx, item.cy);
        // An ordinal title is passed as no text.
        const char16_t* title = item.titleOrdinal ? nullptr : item.title.c_str();
        HWND control = CreateWindowExW(
            item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), title,
            item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
            reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), instance, nullptr);
        if (!control) {
            if (t.style & DS_NOFAILCREATE) continue;
            // DestroyWindow reaches WM_NCDESTROY, whose DropInfo deletes the owned font.
            DestroyWindow(dialog);
            return nullptr;
        }
        if (info->font)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(info->font), FALSE);
        // A Button whose low four style bits are BS_DEFPUSHBUTTON becomes the default; with
        // several, the last one created wins.
        if ((item.style & 0xF) == BS_DEFPUSHBUTTON && platform::ClassNameOf(control) == u"Button") {
            info->defId = static_cast<WORD>(item.id);
        }
    }
    // WM_INITDIALOG gets the first tab stop as wParam.
    HWND focus = GetNextDlgTabItem(dialog, nullptr, FALSE);
    info->focus = focus;
    // A nonzero answer, or no dialog procedure, lets the dialog manager pick the focus. A child
    // dialog focuses it now only if its root window is active; a top-level one gets it from
    // RestoreFocus on WM_ACTIVATE.
    if (!proc || SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param)) {
        if (IsWindow(dialog)) {
            // The control to focus may have changed during WM_INITDIALOG.
            info->focus = GetNextDlgTabItem(dialog, nullptr, FALSE);
            if (style & WS_CHILD) {
                if (GetActiveWindow() == GetAncestor(dialog, GA_ROOT))
                    FocusControl(dialog, info->focus);
            }
        }
    } else if (IsWindow(dialog)) {
        // The dialog procedure set the focus itself.
        SaveFocus(dialog);
    }
    // WM_INITDIALOG may have destroyed the dialog.
    if (!IsWindow(dialog)) return nullptr;
    if (t.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}

bool ReadDialogTemplateIndirect(const DLGTEMPLATE* tmpl, DialogTemplate& t) {
    // With only a pointer, kUnboundedTemplate is passed as the size, so the parse is bounded by
    // the template's own counts and terminators. Any failure sets ERROR_INVALID_PARAMETER.
    if (!tmpl || !ReadDialogTemplate(reinterpret_cast<const BYTE*>(tmpl), kUnboundedTemplate, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The client size in pixels, without the frame; with no font, or if it cannot be made, the default
// base units apply. Example: cx 100, cy 50 give 200 by 100.
SIZE DialogClientSize(const DialogTemplate& t) {
    DialogInfo units;
    if (t.style & DS_SETFONT) {
        HFONT font = MakeTemplateFont(t);
        if (font) {
            BaseUnits(font, units.baseX, units.baseY);
            DeleteObject(font);
        }
    }
    RECT r = ToPixels(units, 0, 0, t.cx, t.cy);
    return SIZE{r.right, r.bottom};
}

bool IsModalDialog(HWND dialog) {
    auto info = InfoOf(dialog);
    return info && info->modal && !info->ended;
}

void MarkModal(HWND dialog) {
    if (auto info = InfoOf(dialog)) info->modal = true;
}

INT_PTR ModalResult(HWND dialog) {
    auto info = InfoOf(dialog);
    // -1 until EndDialog has run for the dialog.
    return info && info->ended ? info->result : -1;
}

}  // namespace platform

namespace {

bool LoadTemplate(HINSTANCE instance, LPCWSTR name, platform::DialogTemplate& t) {
    HRSRC res = FindResourceW(instance, name, RT_DIALOG);
    if (!res) return false;
    HGLOBAL data = LoadResource(instance, res);
    DWORD size = SizeofResource(instance, res);
    // The resource's size bounds the parse; a missing resource fails without setting an error
    // here, an unreadable one with ERROR_INVALID_DATA.
    if (!data ||
        !platform::ReadDialogTemplate(static_cast<const BYTE*>(LockResource(data)), size, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

bool ReadIndirect(const DLGTEMPLATE* tmpl, platform::DialogTemplate& t) {
    if (!tmpl ||
        !platform::ReadDialogTemplate(reinterpret_cast<const BYTE*>(tmpl), kUnboundedTemplate, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Disables the owner's root window for the dialog's life, re-enabling it only if it was enabled
// before. Returns EndDialog's result, or -1 if creation failed or the dialog was destroyed without
// EndDialog.
INT_PTR RunModal(HINSTANCE instance, const platform::DialogTemplate& t, HWND owner, DLGPROC proc,
                 LPARAM param) {
    if (owner) owner = GetAncestor(owner, GA_ROOT);
    bool reenable = owner && IsWindowEnabled(owner);
    if (reenable) EnableWindow(owner, FALSE);
    HWND dialog = platform::CreateDialogFromTemplate(instance, t, owner, proc, param);
    if (!dialog) {
        if (reenable) EnableWindow(owner, TRUE);
        return -1;
    }
    auto info = InfoOf(dialog, true);
    info->modal = true;
    // EndDialog during WM_INITDIALOG leaves the dialog hidden.
    if (!info->ended && !IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
    MSG msg;
    while (!info->ended && IsWindow(dialog)) {
        // When the queue is empty, the owner gets WM_ENTERIDLE unless DS_NOIDLEMSG, then the loop
        // blocks in GetMessageW until EndDialog's posted WM_NULL or other input wakes it.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (owner && !(t.style & DS_NOIDLEMSG)) {
                SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
            }
            if (info->ended) break;
            if (!GetMessageW(&msg, nullptr, 0, 0)) {
                // WM_QUIT is posted again so the caller's message loop also sees it and ends.
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // IsDialogMessageW dispatches every message aimed at the dialog or its descendants, so
        // only other windows' messages are dispatched here.
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    INT_PTR result = info->ended ? info->result : -1;
    // The owner is re-enabled before the dialog is destroyed so it can take activation; if no
    // window ends up active, the owner is activated.
    if (reenable && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner && IsWindow(owner) && GetActiveWindow() == nullptr) SetActiveWindow(owner);
    return result;
}

}  // namespace

// Create forms return the modeless window or nullptr, DialogBox forms the modal result or -1, when
// the template cannot be read.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* tmpl, HWND parent,
                                DLGPROC proc, LPARAM param) {
    platform::DialogTemplate t;
    if (!ReadIndirect(tmpl, t)) return nullptr;
    return platform::CreateDialogFromTemplate(instance, t, parent, proc, param);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    platform::DialogTemplate t;
    if (!LoadTemplate(instance, name, t)) return nullptr;
    return platform::CreateDialogFromTemplate(instance, t, parent, proc, param);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* tmpl, HWND parent,
                                DLGPROC proc, LPARAM param) {
    platform::DialogTemplate t;
    if (!ReadIndirect(tmpl, t)) return -1;
    return RunModal(instance, t, parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    platform::DialogTemplate t;
    if (!LoadTemplate(instance, name, t)) return -1;
    return RunModal(instance, t, parent, proc, param);
}

// Records the result and marks the dialog ended without destroying it. For a modal dialog the
// owner is re-enabled, the dialog hidden without activation and activation handed to the owner.
// The posted WM_NULL wakes a RunModal loop blocked in GetMessageW.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!IsWindow(dialog)) return FALSE;
    auto info = InfoOf(dialog, true);
    info->ended = true;
    info->result = result;
    if (info->modal) {
        HWND owner = GetWindow(dialog, GW_OWNER);
        if (owner) EnableWindow(owner, TRUE);
        SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (GetActiveWindow() == dialog) SetActiveWindow(owner);
    }
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// Returns FALSE only for messages not aimed at the dialog or a descendant; every other message is
// handled or dispatched here, so the caller must not dispatch it again. Only WM_KEYDOWN gets
// dialog handling, and only when the target's WM_GETDLGCODE answer, given the message itself,
// lacks DLGC_WANTMESSAGE.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
    if (!msg || !dialog || !msg->hwnd || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        LRESULT code =
            SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (!(code & DLGC_WANTMESSAGE)) {
            switch (msg->wParam) {
                case VK_TAB:
                    // A control claiming Tab gets it through normal dispatch; otherwise Shift
                    // chooses the previous tab stop.
                    if (code & DLGC_WANTTAB) break;
                    SendMessageW(dialog, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0,
                                 0);
                    return TRUE;
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    // Left and Up move backwards within the control's group, Right and Down
                    // forwards; a radio button reached this way is clicked so the check follows
                    // focus.
                    bool previous = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                    HWND next = GetNextDlgGroupItem(dialog, msg->hwnd, previous ? TRUE : FALSE);
                    if (next && next != msg->hwnd) {
                        FocusControl(dialog, next);
                        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                            SendMessageW(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                case VK_ESCAPE:
                    // Sent even when no IDCANCEL control exists, with a null lParam then.
                    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                    return TRUE;
                case VK_RETURN: {
                    // Enter clicks the default button, IDOK if DM_GETDEFID lacks DC_HASDEFID; a
                    // disabled default button swallows the key, while a missing one still gets the
                    // command sent.
                    LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                    WORD id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID
                                  ? LOWORD(static_cast<std::uintptr_t>(def))
                                  : IDOK;
                    HWND button = GetDlgItem(dialog, id);
                    if (button && !IsWindowEnabled(button)) return TRUE;
                    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(button));
                    return TRUE;
                }
                default:
                    break;
            }
        }
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    // Searches only direct children, in z-order, returning the first with a matching id.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (static_cast<int>(GetWindowLongPtrW(c, GWLP_ID)) == id) return c;
    }
    SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
    // The buffer is emptied first so a missing control leaves an empty string.
    if (buffer && size > 0) buffer[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(GetWindowTextW(c, buffer, size)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // With isSigned the bits are read as int, e.g. 0xFFFFFFFF writes "-1". Each ASCII digit or
    // sign is widened to char16_t.
    std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    std::u16string w(s.begin(), s.end());
    return SetDlgItemTextW(dialog, id, w.c_str());
}

// Accepts leading spaces, a '-' only when signed, digits and trailing spaces, within 31
// characters; anything else returns 0 with translated FALSE. Example: " 42 " gives 42, signed "-5"
// gives 0xFFFFFFFB, and "4294967296" fails once it passes 0xFFFFFFFF.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    char16_t buffer[32];
    if (!GetDlgItem(dialog, id)) return 0;
    GetDlgItemTextW(dialog, id, buffer, 32);
    const char16_t* p = buffer;
    while (*p == u' ') ++p;
    bool negative = false;
    if (isSigned && *p == u'-') {
        negative = true;
        ++p;
    }
    if (*p < u'0' || *p > u'9') return 0;
    long long v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + (*p - u'0');
        if (v > 0xFFFFFFFFLL) return 0;
    }
    while (*p == u' ') ++p;
    if (*p) return 0;
    if (negative) v = -v;
    if (isSigned && (v > INT32_MAX || v < INT32_MIN)) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

// Checks the button with id check and unchecks every other id in first..last; ids with no control
// are skipped, and a check outside the range unchecks all.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (first > last) return FALSE;
    for (int id = first; id <= last; ++id) {
        HWND c = GetDlgItem(dialog, id);
        if (c) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

// Walks the flattened tab order with wraparound; control stays in the list even when not a tab
// stop so its place is known. With no control, or one not found, start sits just before the first
// entry going forward or just after the last going back. Example: three stops, forward, no
// control: start 2, first index (2+1)%3 = 0. Returns control itself when no stop qualifies.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> order;
    CollectTabOrder(dialog, order);
    std::vector<HWND> stops;
    for (HWND w : order) {
        if (IsTabStop(w) || w == control) stops.push_back(w);
    }
    if (stops.empty()) return nullptr;
    auto it = control ? std::find(stops.begin(), stops.end(), control) : stops.end();
    std::size_t n = stops.size();
    std::size_t start =
        it == stops.end() ? (previous ? 0 : n - 1) : static_cast<std::size_t>(it - stops.begin());
    for (std::size_t step = 1; step <= n; ++step) {
        std::size_t i = previous ? (start + n - step) % n : (start + step) % n;
        if (IsTabStop(stops[i])) return stops[i];
    }
    return control;
}

// A group runs from the nearest WS_GROUP window at or before control, or the first sibling, up to
// but not including the next WS_GROUP sibling. Cycles within it skipping hidden or disabled
// windows, returning control if none other qualifies; without a valid control it returns the first
// tab stop.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!control || !IsChild(dialog, control)) return GetNextDlgTabItem(dialog, nullptr, FALSE);
    HWND start = control;
    while (!(GetWindowLongW(start, GWL_STYLE) & WS_GROUP)) {
        HWND prev = GetWindow(start, GW_HWNDPREV);
        if (!prev) break;
        start = prev;
    }
    std::vector<HWND> group{start};
    for (HWND c = GetWindow(start, GW_HWNDNEXT); c && !(GetWindowLongW(c, GWL_STYLE) & WS_GROUP);
         c = GetWindow(c, GW_HWNDNEXT)) {
        group.push_back(c);
    }
    auto it = std::find(group.begin(), group.end(), control);
    std::size_t n = group.size();
    std::size_t at = static_cast<std::size_t>(it - group.begin());
    for (std::size_t step = 1; step < n; ++step) {
        std::size_t i = previous ? (at + n - step) % n : (at + step) % n;
        if (IsWindowVisible(group[i]) && IsWindowEnabled(group[i])) return group[i];
    }
    return control;
}

// Converts a rect in dialog units to pixels with the dialog's base units, each corner mapped on
// its own after truncation to short. FALSE for null or a window with no DialogInfo.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
    if (!rect) return FALSE;
    auto info = InfoOf(dialog);
    if (!info) return FALSE;
    RECT r = ToPixels(*info, static_cast<short>(rect->left), static_cast<short>(rect->top), 0, 0);
    RECT br =
        ToPixels(*info, static_cast<short>(rect->right), static_cast<short>(rect->bottom), 0, 0);
    *rect = RECT{r.left, r.top, br.left, br.top};
    return TRUE;
}

// Always the defaults 8 and 16, matching DialogInfo's defaults, whatever font any dialog uses.
LONG GetDialogBaseUnits() {
    return static_cast<LONG>(MAKELONG(8, 16));
}
