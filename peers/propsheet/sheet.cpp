/*
 * Implements a tabbed property sheet whose pages are added through the ComPropSheet callback
 * before the window opens. Open builds one dialog holding a hand-drawn tab strip, the page area
 * and the button row, and each page's dialog is created only when first activated. Page changes,
 * Apply, OK and Cancel run through KillActive, Activate and ApplyPages, which send the pages their
 * PSN notifications and obey their answers. A process-wide set of live sheets is checked before a
 * raw handle or window pointer is turned back into an object, and Close or WM_NCDESTROY clears
 * every window handle so IsOpen turns false.
 */
#include "peers/propsheet/sheet.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"

namespace peers {

namespace {

// Guards g_sheets, which the constructor, destructor, ComPropSheet and FromWindow all reach.
std::mutex g_sheetsMutex;
// Holds every PropertySheet still alive, so a handle or DWLP_USER pointer from a destroyed sheet
// is rejected instead of dereferenced.
std::set<const PropertySheet*> g_sheets;

// Layout sizes in the sheet window's client coordinates, used by Open for placement and by
// PaintTabs and TabProc for the strip's height.
constexpr int kMargin = 7;
constexpr int kTabHeight = 21;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr const char16_t* kTabClass = u"SysTabControl32";

// Registers the tab class once per process with DefWindowProcW; Open then swaps in TabProc on each
// tab window it creates.
void RegisterTabClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = kTabClass;
        RegisterClassExW(&wc);
    });
}

}  // namespace

// One added page. psp is the sheet's own copy of the caller's structure, window is created lazily
// by CreatePage and cleared on close, changed follows PSM_CHANGED/PSM_UNCHANGED, and
// tabLeft/tabRight give a half-open x range in the tab's client area.
struct PropertySheet::PageEntry {
    PROPSHEETPAGEW psp{};
    platform::DialogTemplate tmpl;
    std::u16string title;
    HWND window = nullptr;
    bool changed = false;
    int tabLeft = 0;
    int tabRight = 0;
};

// The handle given to page providers is the object's own address; ComPropSheet casts it back and
// checks it against g_sheets.
PropertySheet::PropertySheet(std::u16string caption)
    : handle_(static_cast<HANDLE>(this)), caption_(std::move(caption)) {
    std::lock_guard lock(g_sheetsMutex);
    g_sheets.insert(this);
}

// Unregistering before DestroyWindow makes FromWindow return nullptr, so SheetProc and TabProc
// ignore the messages sent while the window is torn down.
PropertySheet::~PropertySheet() {
    {
        std::lock_guard lock(g_sheetsMutex);
        g_sheets.erase(this);
    }
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

// Only page adding and result setting are handled; every other function code, or an unknown
// handle, yields 0.
LONG_PTR PropertySheet::ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
    auto* self = static_cast<PropertySheet*>(sheet);
    {
        std::lock_guard lock(g_sheetsMutex);
        if (!g_sheets.count(self)) return 0;  // a stale or foreign handle
    }
    switch (function) {
        case CPSFUNC_ADD_PROPSHEETPAGEW:
            return self->AddPage(reinterpret_cast<const PROPSHEETPAGEW*>(lParam1));
        case CPSFUNC_SET_RESULT:
            self->result_ = lParam2;
            ++self->resultCalls_;
            return 1;
        default:
            return 0;
    }
}

// Returns the new page count as the page's result, so the first page gives 1 and the second 2, and
// returns 0 on any failure. Pages cannot be added once the window exists.
LONG_PTR PropertySheet::AddPage(const PROPSHEETPAGEW* page) {
    // The smallest page structure the platform accepts ends before its
    // header texts (the first version's size).
    constexpr DWORD kMinSize = offsetof(PROPSHEETPAGEW, pcRefParent);
    if (!page || page->dwSize < kMinSize || window_) return 0;
    auto entry = std::make_unique<PageEntry>();
    // Copying at most dwSize bytes means a caller built for a smaller structure leaves the
    // remaining fields zero from psp{}.
    std::memcpy(&entry->psp, page, std::min<std::size_t>(page->dwSize, sizeof(PROPSHEETPAGEW)));
    const PROPSHEETPAGEW& p = entry->psp;
    // The template comes either straight from the caller's memory or from a dialog resource in
    // hInstance; if either cannot be parsed, the page is not added.
    if (p.dwFlags & PSP_DLGINDIRECT) {
        if (!platform::ReadDialogTemplateIndirect(p.pResource, entry->tmpl)) return 0;
    } else {
        HRSRC res = FindResourceW(p.hInstance, p.pszTemplate, RT_DIALOG);
        HGLOBAL data = res ? LoadResource(p.hInstance, res) : nullptr;
        if (!data || !platform::ReadDialogTemplate(static_cast<const BYTE*>(LockResource(data)),
                                                   SizeofResource(p.hInstance, res), entry->tmpl)) {
            return 0;
        }
    }
    // A numeric resource ID in pszTitle is not read as text; the template's own caption is used
    // instead.
    if ((p.dwFlags & PSP_USETITLE) && p.pszTitle && !IS_INTRESOURCE(p.pszTitle)) {
        entry->title = p.pszTitle;
    } else {
        entry->title = entry->tmpl.title;
    }
    // The page keeps no pointers into the caller's structure beyond the
    // strings and template the platform also borrows.
    entry->psp.pszTitle = nullptr;
    pages_.push_back(std::move(entry));
    return static_cast<LONG_PTR>(pages_.size());
}

// Fails if there are no pages or the sheet is already open. The page area is as large as the
// largest page: for a 200x150 page the tab spans {7,7,211,182} and pageArea_ is {9,29,209,179}.
HWND PropertySheet::Open(HWND owner, int start) {
    if (pages_.empty() || window_) return nullptr;
    RegisterTabClass();
    LONG pageWidth = 0;
    LONG pageHeight = 0;
    for (auto& p : pages_) {
        SIZE s = platform::DialogClientSize(p->tmpl);
        pageWidth = std::max(pageWidth, s.cx);
        pageHeight = std::max(pageHeight, s.cy);
    }
    platform::DialogTemplate sheet;
    sheet.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;
    sheet.exStyle = WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP;
    sheet.title = caption_;
    sheet.pointSize = 8;
    sheet.typeface = u"MS Shell Dlg";
    // SheetProc gets this pointer as the WM_INITDIALOG lParam and keeps it in DWLP_USER, where
    // FromWindow looks for it.
    window_ = platform::CreateDialogFromTemplate(nullptr, sheet, owner, SheetProc,
                                                 reinterpret_cast<LPARAM>(this));
    if (!window_) return nullptr;
    auto font =
        reinterpret_cast<WPARAM>(reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0)));

    RECT tab{kMargin, kMargin, kMargin + pageWidth + 4, kMargin + kTabHeight + pageHeight + 4};
    pageArea_ = RECT{tab.left + 2, tab.top + kTabHeight + 1, tab.left + 2 + pageWidth,
                     tab.top + kTabHeight + 1 + pageHeight};
    tab_ = CreateWindowExW(0, kTabClass, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, tab.left,
                           tab.top, tab.right - tab.left, tab.bottom - tab.top, window_, nullptr,
                           nullptr, nullptr);
    // Replaces the DefWindowProcW that RegisterTabClass installed, so painting and clicks go
    // through TabProc.
    SetWindowLongPtrW(tab_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TabProc));

    // The tabs' widths follow their titles.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = dc ? SelectObject(dc, reinterpret_cast<HFONT>(font)) : nullptr;
    int x = 2;
    for (auto& p : pages_) {
        // Without a DC the width is guessed at 6 per character: a 7-letter title gives 42, and the
        // tab becomes 54 wide with its padding.
        SIZE extent{static_cast<LONG>(p->title.size() * 6), 0};
        if (dc)
            GetTextExtentPoint32W(dc, p->title.c_str(), static_cast<int>(p->title.size()), &extent);
        p->tabLeft = x;
        p->tabRight = x + extent.cx + 12;
        x = p->tabRight;
    }
    if (dc) {
        SelectObject(dc, old);
        DeleteDC(dc);
    }

    // A Help button appears if any page has PSP_HASHELP; UpdateButtons enables it only while such
    // a page is current.
    bool help = std::any_of(pages_.begin(), pages_.end(),
                            [](auto& p) { return (p->psp.dwFlags & PSP_HASHELP) != 0; });
    struct ButtonSpec {
        int id;
        const char16_t* text;
        DWORD style;
    };
    std::vector<ButtonSpec> buttons{
        {IDOK, u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, u"Cancel", BS_PUSHBUTTON | WS_TABSTOP},
        {IDC_APPLY_BUTTON, u"&Apply", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED}};
    if (help) buttons.push_back({IDHELP, u"Help", BS_PUSHBUTTON | WS_TABSTOP});
    int y = tab.bottom + kMargin;
    int right = tab.right;
    // Right-aligns the row: with n buttons the first starts at right - n*81 + 6, so the last one
    // ends exactly at tab.right.
    int bx = right - static_cast<int>(buttons.size()) * (kButtonWidth + kButtonGap) + kButtonGap;
    for (auto& b : buttons) {
        HWND button = CreateWindowExW(0, u"Button", b.text, WS_CHILD | WS_VISIBLE | b.style, bx, y,
                                      kButtonWidth, kButtonHeight, window_,
                                      reinterpret_cast<HMENU>(static_cast<std::intptr_t>(b.id)),
                                      nullptr, nullptr);
        SendMessageW(button, WM_SETFONT, font, FALSE);
        bx += kButtonWidth + kButtonGap;
    }
    // This is the wanted client size; AdjustWindowRectEx widens it to the outer frame for the
    // sheet's styles.
    RECT frame{0, 0, right + kMargin, y + kButtonHeight + kMargin};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 40, 40, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window_, SW_SHOW);
    // pages_ is not empty here, so the clamp range is valid; Activate may still move forward past
    // pages that refuse.
    int first = std::clamp(start, 0, PageCount() - 1);
    if (!Activate(first)) {
        // Every page refused: the sheet shows none.
        current_ = -1;
    }
    return window_;
}

// Pumps messages until the window is gone and returns the result Close recorded; if the window is
// destroyed some other way, closedWith_ keeps its earlier value.
LONG_PTR PropertySheet::Run(HWND owner) {
    if (!Open(owner)) return CPSUI_CANCEL;
    MSG msg;
    while (IsOpen() && GetMessageW(&msg, nullptr, 0, 0)) {
        if (!IsDialogMessageW(window_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return closedWith_;
}

bool PropertySheet::IsOpen() const {
    return window_ && IsWindow(window_);
}

HWND PropertySheet::PageWindow(int index) const {
    return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)]->window
                                             : nullptr;
}

std::u16string PropertySheet::PageTitle(int index) const {
    return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)]->title
                                             : std::u16string();
}

const PROPSHEETPAGEW* PropertySheet::Page(int index) const {
    return index >= 0 && index < PageCount() ? &pages_[static_cast<std::size_t>(index)]->psp
                                             : nullptr;
}

bool PropertySheet::ApplyEnabled() const {
    HWND apply = window_ ? GetDlgItem(window_, IDC_APPLY_BUTTON) : nullptr;
    return apply && IsWindowEnabled(apply);
}

// Pages not yet created get nothing and the call returns 0, which callers read as acceptance.
LRESULT PropertySheet::Notify(int index, UINT code, LPARAM lParam) {
    HWND page = PageWindow(index);
    if (!page) return 0;
    PSHNOTIFY n{{window_, 0, code}, lParam};
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Strips the popup and frame styles so the page dialog becomes a borderless child placed at the
// page area's top-left corner. The psp pointer stays valid because each PageEntry lives in its own
// heap allocation.
bool PropertySheet::CreatePage(int index) {
    PageEntry& p = *pages_[static_cast<std::size_t>(index)];
    if (p.window) return true;
    platform::DialogTemplate t = p.tmpl;
    t.style = (t.style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                             WS_VISIBLE | WS_DISABLED | DS_MODALFRAME)) |
              WS_CHILD | DS_CONTROL | DS_3DLOOK;
    t.exStyle |= WS_EX_CONTROLPARENT;
    t.x = t.y = 0;
    // The page's dialog procedure sees the sheet's copy of its structure.
    p.window = platform::CreateDialogFromTemplate(p.psp.hInstance, t, window_, p.psp.pfnDlgProc,
                                                  reinterpret_cast<LPARAM>(&p.psp));
    if (!p.window) return false;
    SetWindowPos(p.window, HWND_TOP, pageArea_.left, pageArea_.top, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE);
    return true;
}

// Tries index and then later pages, never wrapping: with 3 pages, starting at 1 where page 1
// answers -1 and page 2 fails to create, it returns false. The old page is hidden only after a new
// one accepts.
bool PropertySheet::Activate(int index) {
    for (int tries = 0; tries < PageCount(); ++tries, ++index) {
        if (index >= PageCount()) return false;
        if (!CreatePage(index)) continue;
        LRESULT answer = Notify(index, PSN_SETACTIVE, 0);
        if (answer == -1) continue;  // the page asks to be skipped
        if (current_ >= 0 && current_ != index && PageWindow(current_))
            ShowWindow(PageWindow(current_), SW_HIDE);
        current_ = index;
        ShowWindow(PageWindow(index), SW_SHOW);
        UpdateButtons();
        if (tab_) InvalidateRect(tab_, nullptr, TRUE);
        return true;
    }
    return false;
}

// A current page returns nonzero to keep the focus; with no current page, leaving is always
// allowed.
bool PropertySheet::KillActive() {
    return current_ < 0 || Notify(current_, PSN_KILLACTIVE, 0) == 0;
}

bool PropertySheet::Select(int index) {
    if (!IsOpen() || index < 0 || index >= PageCount() || index == current_) return false;
    if (!KillActive()) return false;
    return Activate(index);
}

// Only created pages are asked to apply, with lParam TRUE for OK. PSNRET_INVALID switches to the
// failing page, and PSNRET_INVALID_NOCHANGEPAGE keeps the current one. Change flags are cleared
// only after every page has accepted.
bool PropertySheet::ApplyPages(bool ok) {
    if (!KillActive()) return false;
    for (int i = 0; i < PageCount(); ++i) {
        if (!PageWindow(i)) continue;
        LRESULT answer = Notify(i, PSN_APPLY, ok ? TRUE : FALSE);
        if (answer == PSNRET_INVALID) {
            if (i != current_) Activate(i);
            return false;
        }
        if (answer == PSNRET_INVALID_NOCHANGEPAGE) return false;
    }
    for (auto& p : pages_) p->changed = false;
    UpdateButtons();
    return true;
}

// Needs an enabled Apply button; after success the current page is told PSN_SETACTIVE again.
bool PropertySheet::Apply() {
    if (!IsOpen() || !ApplyEnabled() || !ApplyPages(false)) return false;
    Notify(current_, PSN_SETACTIVE, 0);
    return true;
}

bool PropertySheet::Ok() {
    if (!IsOpen() || !ApplyPages(true)) return false;
    Close(CPSUI_OK);
    return true;
}

// A nonzero PSN_QUERYCANCEL answer keeps the sheet open; otherwise every created page gets
// PSN_RESET before closing.
bool PropertySheet::Cancel() {
    if (!IsOpen()) return false;
    if (current_ >= 0 && Notify(current_, PSN_QUERYCANCEL, 0) != 0) return false;
    for (int i = 0; i < PageCount(); ++i) {
        if (PageWindow(i)) Notify(i, PSN_RESET, FALSE);
    }
    Close(CPSUI_CANCEL);
    return true;
}

void PropertySheet::Help() {
    if (IsOpen() && current_ >= 0) Notify(current_, PSN_HELP, 0);
}

// The result is stored before DestroyWindow so Run returns it once IsOpen turns false.
void PropertySheet::Close(LONG_PTR result) {
    closedWith_ = result;
    HWND window = window_;
    if (window && IsWindow(window)) DestroyWindow(window);
    for (auto& p : pages_) p->window = nullptr;
    window_ = nullptr;
    tab_ = nullptr;
    current_ = -1;
}

// Apply is enabled exactly while some page is marked changed.
void PropertySheet::UpdateButtons() {
    if (!window_) return;
    bool changed = std::any_of(pages_.begin(), pages_.end(), [](auto& p) { return p->changed; });
    if (HWND apply = GetDlgItem(window_, IDC_APPLY_BUTTON))
        EnableWindow(apply, changed ? TRUE : FALSE);
    if (HWND help = GetDlgItem(window_, IDHELP)) {
        bool has = current_ >= 0 &&
                   (pages_[static_cast<std::size_t>(current_)]->psp.dwFlags & PSP_HASHELP);
        EnableWindow(help, has ? TRUE : FALSE);
    }
}

// Turns the DWLP_USER value back into a sheet only if it is still registered; before WM_INITDIALOG
// the value is zero and yields nullptr.
PropertySheet* PropertySheet::FromWindow(HWND window) {
    auto* self = reinterpret_cast<PropertySheet*>(GetWindowLongPtrW(window, DWLP_USER));
    std::lock_guard lock(g_sheetsMutex);
    return g_sheets.count(self) ? self : nullptr;
}

INT_PTR PropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Returning FALSE tells the dialog manager not to set the default focus.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return FALSE;
    }
    PropertySheet* self = FromWindow(window);
    if (!self) return FALSE;
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    self->Ok();
                    return TRUE;
                case IDCANCEL:
                    self->Cancel();
                    return TRUE;
                case IDC_APPLY_BUTTON:
                    self->Apply();
                    return TRUE;
                case IDHELP:
                    self->Help();
                    return TRUE;
                default:
                    return FALSE;
            }
        // Marks only the page whose window is in wParam; an unknown window changes no flag, but
        // the buttons are still refreshed.
        case PSM_CHANGED:
        case PSM_UNCHANGED:
            for (auto& p : self->pages_) {
                if (p->window == reinterpret_cast<HWND>(wParam))
                    p->changed = message == PSM_CHANGED;
            }
            self->UpdateButtons();
            return TRUE;
        // The answer goes in DWLP_MSGRESULT, as a dialog procedure must return message results.
        case PSM_SETCURSEL:
            SetWindowLongPtrW(window, DWLP_MSGRESULT,
                              self->Select(static_cast<int>(wParam)) ? TRUE : FALSE);
            return TRUE;
        case PSM_GETCURRENTPAGEHWND:
            SetWindowLongPtrW(window, DWLP_MSGRESULT,
                              reinterpret_cast<LONG_PTR>(self->PageWindow(self->current_)));
            return TRUE;
        // Covers destruction that does not go through Close, such as the owner being destroyed, so
        // IsOpen reports false; current_ is left unchanged here.
        case WM_NCDESTROY:
            if (self->window_ == window) {
                self->window_ = nullptr;
                self->tab_ = nullptr;
                for (auto& p : self->pages_) p->window = nullptr;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// Returns the page whose tab covers x, or -1 for the gap past the last tab.
int PropertySheet::TabAt(int x) const {
    for (int i = 0; i < PageCount(); ++i) {
        const PageEntry& p = *pages_[static_cast<std::size_t>(i)];
        if (x >= p.tabLeft && x < p.tabRight) return i;
    }
    return -1;
}

// The selected tab is drawn 2 wider on each side and runs from y 0 to kTabHeight+1 (0 to 22),
// covering the frame's top line; the others run from 2 to 20.
void PropertySheet::PaintTabs(HWND tab) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(tab, &ps);
    if (!dc) {
        EndPaint(tab, &ps);
        return;
    }
    RECT client{};
    GetClientRect(tab, &client);
    RECT strip{client.left, client.top, client.right, client.top + kTabHeight - 1};
    FillRect(dc, &strip, GetSysColorBrush(COLOR_BTNFACE));
    // The frame around the page area; the pages paint its inside.
    RECT frame{client.left, client.top + kTabHeight - 1, client.right, client.bottom};
    DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
    auto font = reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (int i = 0; i < PageCount(); ++i) {
        const PageEntry& p = *pages_[static_cast<std::size_t>(i)];
        bool selected = i == current_;
        RECT r{p.tabLeft - (selected ? 2 : 0), client.top + (selected ? 0 : 2),
               p.tabRight + (selected ? 2 : 0), client.top + kTabHeight + (selected ? 1 : -1)};
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
        RECT text{r.left, r.top, r.right, r.top + kTabHeight - 2};
        DrawTextW(dc, p.title.c_str(), static_cast<int>(p.title.size()), &text,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (old) SelectObject(dc, old);
    EndPaint(tab, &ps);
}

// Finds its sheet through the parent window; once the sheet is gone, it behaves as the plain
// default window.
LRESULT PropertySheet::TabProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PropertySheet* self = FromWindow(GetParent(window));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_PAINT:
            self->PaintTabs(window);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN: {
            int index = self->TabAt(GET_X_LPARAM(lParam));
            // Clicks below the strip, outside every tab or on the current tab are ignored.
            if (GET_Y_LPARAM(lParam) >= kTabHeight || index < 0 || index == self->current_)
                return 0;
            // The sheet hears of the change first and may refuse it.
            NMHDR changing{window, 0, TCN_SELCHANGING};
            // A nonzero reply from the parent stops the switch before the current page is asked.
            if (SendMessageW(GetParent(window), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&changing)))
                return 0;
            if (!self->KillActive()) return 0;
            self->Activate(index);
            NMHDR change{window, 0, TCN_SELCHANGE};
            SendMessageW(GetParent(window), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace peers
