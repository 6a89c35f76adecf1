/*
 * Each message window subclasses a static control of the page. The constructor records the
 * control's rectangle in dialog coordinates, stores the object in GWLP_USERDATA and swaps in
 * MessageWndProc, which reaches the object only through the live set. The backdrop and text
 * surface are built at the first WM_PAINT; each paint draws the text onto a fresh copy of the
 * backdrop and copies the result to the control in one BitBlt. Scrolling runs on a worker thread
 * that raises the offset under scrollMutex_ and invalidates the control, and stopping signals that
 * thread and joins it. The scroll and link windows capture the mouse on WM_NCHITTEST and
 * WM_MOUSEMOVE to tell when the pointer leaves.
 */
#include "ui/msgwnd.h"

#include <set>

#include "model/entryguard.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"

namespace {

// The message windows alive: a control's GWLP_USERDATA is taken for one only
// when it is in this set.
std::mutex g_liveMutex;
// Guarded by g_liveMutex: objects join it in the constructor and leave it in the destructor, so a
// pointer left on a control is only used while its object is registered.
std::set<const CMessageWnd*> g_live;

// The pointer is read without the lock and checked under it; any value not in the set, including 0
// or a value set by other code, yields null.
CMessageWnd* LiveObject(HWND window) {
    auto* object = reinterpret_cast<CMessageWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    std::lock_guard lock(g_liveMutex);
    return g_live.count(object) ? object : nullptr;
}

constexpr COLORREF kLinkColour = 0xC80000;
constexpr COLORREF kDisabledLinkColour = 0xC8C8C8;
constexpr LONG kBold = 700;

}  // namespace

// With no dialog or page the object stays inert and unregistered, so its destructor only stops
// scrolling and frees surfaces. A missing control leaves it registered but with window_ null, so
// StartScrolling does nothing.
CMessageWnd::CMessageWnd(HWND dialog, int controlId, PageBackground* page, std::u16string text,
                         int flags) {
    if (!dialog || !page) return;  // inert
    {
        std::lock_guard lock(g_liveMutex);
        g_live.insert(this);
    }
    page_ = page;
    text_ = std::move(text);
    flags_ = flags;
    HWND control = GetDlgItem(dialog, controlId);
    if (!control) return;
    // The pending WM_PAINT arrives after the procedure swap below, so Paint draws it.
    InvalidateRect(control, nullptr, TRUE);
    RECT r{};
    GetWindowRect(control, &r);
    // The screen corners are mapped into the dialog's client coordinates; CreateSurfaces then uses
    // rect_ as the source position in the page's background surface.
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, dialog, corners, 2);
    rect_ = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    window_ = control;
    // User data is set before the procedure, so the first message through MessageWndProc finds the
    // object.
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MessageWndProc)));
    // A plain message window takes the control's height as its text height, so DrawText never
    // measures and the offset stays 0; CScrollWnd zeroes this to force measuring.
    textHeight_ = rect_.bottom - rect_.top;
}

// Scrolling stops first, so the worker no longer touches window_ or the offset. The procedure and
// user data are put back only while the control still carries this object; after Release, window_
// is null and the control is left alone.
CMessageWnd::~CMessageWnd() {
    StopScrolling();
    if (window_ && LiveObject(window_) == this) {
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    }
    {
        std::lock_guard lock(g_liveMutex);
        g_live.erase(this);
    }
    CMessageWnd::FreeSurfaces();
}

// Called at WM_NCDESTROY after the original procedure has run: the worker is joined, and clearing
// window_ keeps the destructor off the vanished control.
void CMessageWnd::Release() {
    StopScrolling();
    window_ = nullptr;
}

int CMessageWnd::ScrollOffset() const {
    std::lock_guard lock(scrollMutex_);
    return scrollOffset_;
}

int CMessageWnd::TextHeight() const {
    std::lock_guard lock(scrollMutex_);
    return textHeight_;
}

// True while a worker started by StartScrolling has not yet been joined.
bool CMessageWnd::IsScrolling() const {
    return scroller_.joinable();
}

LRESULT CMessageWnd::CallPrevious(UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(previous_, window_, message, wParam, lParam);
}

LRESULT CMessageWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        Paint();
        return 0;
    }
    return CallPrevious(message, wParam, lParam);
}

// Fails when the page has no background surface or either memory surface has no DC; both are then
// freed, so Paint tries again at the next WM_PAINT.
bool CMessageWnd::CreateSurfaces() {
    HDC background = page_ ? page_->GetBackgroundDC() : nullptr;
    if (!background) return false;
    // One size for both surfaces and every copy: the control's rectangle.
    SIZE size{rect_.right - rect_.left, rect_.bottom - rect_.top};
    backdrop_ = std::make_unique<CMemoryDC>(24, &size);
    if (backdrop_->GetHDC()) surface_ = std::make_unique<CMemoryDC>(24, &size);
    if (!backdrop_->GetHDC() || !surface_ || !surface_->GetHDC()) {
        FreeSurfaces();
        return false;
    }
    HDC text = surface_->GetHDC();
    // The backdrop is a copy of the background behind the control, taken once; later changes to
    // the page background are not seen until the surfaces are rebuilt.
    BitBlt(backdrop_->GetHDC(), 0, 0, size.cx, size.cy, background, rect_.left, rect_.top, SRCCOPY);
    SetBkMode(text, TRANSPARENT);
    // The text surface takes its colour and font from the background surface and draws
    // transparently, so only glyphs cover the backdrop copy.
    SetTextColor(text, GetTextColor(background));
    surface_->SelectDerivedFont(static_cast<HFONT>(GetCurrentObject(background, OBJ_FONT)), nullptr,
                                nullptr);
    return backdrop_ != nullptr;
}

void CMessageWnd::FreeSurfaces() {
    surface_.reset();
    backdrop_.reset();
}

// BeginPaint and EndPaint run even when nothing is drawn, so the update region is always
// validated; empty text leaves the control unpainted.
void CMessageWnd::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    if (!backdrop_) CreateSurfaces();
    if (dc && backdrop_ && surface_ && !text_.empty()) {
        DrawText();
        BitBlt(dc, 0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top, surface_->GetHDC(), 0,
               0, SRCCOPY);
    }
    EndPaint(window_, &ps);
}

// Runs under scrollMutex_ because the worker moves the offset. A text height of 0 means measuring:
// with a box 40 high and text measuring 120, the offset starts at -40, so the text starts at 40,
// just below the box. Each step moves it up one pixel, and once the offset passes 120 the text has
// left the top and the offset returns to -40.
void CMessageWnd::DrawText() {
    std::lock_guard lock(scrollMutex_);
    HDC dc = surface_->GetHDC();
    int w = rect_.right - rect_.left;
    int h = rect_.bottom - rect_.top;
    RECT r{0, 0, w, h};
    if (textHeight_ == 0) {
        RECT measure = r;
        DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &measure,
                  DT_CALCRECT | DT_NOCLIP | DT_WORDBREAK);
        textHeight_ = measure.bottom - measure.top;
        scrollOffset_ = -h;
    }
    if (textHeight_ < scrollOffset_) scrollOffset_ = -h;
    r.top = -scrollOffset_;
    // Each draw starts from a clean copy of the backdrop, so no text from the previous offset
    // remains.
    BitBlt(dc, 0, 0, w, h, backdrop_->GetHDC(), 0, 0, SRCCOPY);
    if (!(flags_ & kBoldFirstLine)) {
        DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &r, DT_NOCLIP | DT_WORDBREAK);
        return;
    }
    // Bold mode draws the first line unwrapped in a derived bold font; this is the whole text when
    // there is no '\n'. It then moves r.top down by the height DrawTextW returns and draws the
    // rest after the '\n' wrapped below it.
    auto font = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
    LONG weight = kBold;
    surface_->SelectDerivedFont(font, &weight, nullptr);
    std::size_t newline = text_.find(u'\n');
    std::size_t first = newline == std::u16string::npos ? text_.size() : newline;
    r.top += DrawTextW(dc, text_.c_str(), static_cast<int>(first), &r, DT_NOCLIP);
    surface_->SelectDerivedFont(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)), &weight,
                                nullptr);
    if (newline != std::u16string::npos) {
        DrawTextW(dc, text_.c_str() + newline + 1, static_cast<int>(text_.size() - newline - 1), &r,
                  DT_NOCLIP | DT_WORDBREAK);
    }
}

// Any running worker is joined first, so at most one exists; nothing starts without a control or
// with a non-positive interval.
void CMessageWnd::StartScrolling() {
    StopScrolling();
    if (!window_ || interval_ <= 0) return;
    scroller_ = std::thread([this] { ScrollLoop(); });
}

// stop_ is set under stopMutex_ before the notify, so a worker about to wait still sees it. After
// the join it is cleared again, so the next worker does not end at once. Called with no worker
// running, it only sets and clears the flag.
void CMessageWnd::StopScrolling() {
    {
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopSignal_.notify_all();
    if (scroller_.joinable()) scroller_.join();
    std::lock_guard lock(stopMutex_);
    stop_ = false;
}

// One step per interval; the wait ends at once when the scrolling stops.
void CMessageWnd::ScrollLoop() {
    for (;;) {
        {
            std::unique_lock lock(stopMutex_);
            if (stopSignal_.wait_for(lock, std::chrono::milliseconds(interval_),
                                     [this] { return stop_; }))
                return;
        }
        {
            std::lock_guard lock(scrollMutex_);
            // Only the offset is locked; InvalidateRect runs outside the lock, so painting can
            // take scrollMutex_ meanwhile.
            scrollOffset_ += 1;
        }
        InvalidateRect(window_, nullptr, FALSE);
    }
}

// Client edges are half-open: a point on the right or bottom edge counts as outside.
bool CMessageWnd::Inside(POINT client) const {
    RECT c{};
    GetClientRect(window_, &c);
    return client.x >= c.left && client.x < c.right && client.y >= c.top && client.y < c.bottom;
}

// When the object is missing, or has released or changed its control, the answer is 1 and the
// previous procedure is not called.
LRESULT MessageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CMessageWnd* object = LiveObject(window);
    if (!object || object->window_ != window) return 1;
    if (message == WM_NCDESTROY) {
        // The control goes before its message window: let go of it.
        LRESULT result = object->CallPrevious(message, wParam, lParam);
        object->Release();
        return result;
    }
    // The guard stops an exception in WindowProc from leaving the window procedure and answers 0
    // instead.
    return model::GuardEntry<LRESULT>(0,
                                      [&] { return object->WindowProc(message, wParam, lParam); });
}

// interval_ is set after the base constructor. A zero interval keeps a still window with the
// control's height as its text height; any other value forces measuring and asks for the worker,
// which a negative interval does not start.
CScrollWnd::CScrollWnd(HWND dialog, int controlId, PageBackground* page, std::u16string text,
                       int intervalMs, int flags)
    : CMessageWnd(dialog, controlId, page, std::move(text), flags) {
    interval_ = intervalMs;
    if (interval_ != 0) {
        textHeight_ = 0;
        StartScrolling();
    }
}

// On the first hover (no window holds the capture) the control captures the mouse and pauses
// scrolling; while it holds the capture, a point outside the client area resumes scrolling and
// releases the capture. A capture held by another window changes nothing.
void CScrollWnd::Hover(POINT client) {
    HWND capture = GetCapture();
    if (!capture) {
        SetCapture(window_);
        StopScrolling();
    } else if (capture == window_ && !Inside(client)) {
        StartScrolling();
        ReleaseCapture();
    }
}

LRESULT CScrollWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // WM_NCHITTEST carries screen coordinates, converted before the check, and is still passed
        // on so the control's hit testing stands; WM_MOUSEMOVE already carries client coordinates
        // and is consumed.
        case WM_NCHITTEST: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(window_, &p);
            Hover(p);
            return CMessageWnd::WindowProc(message, wParam, lParam);
        }
        case WM_MOUSEMOVE:
            Hover(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        default:
            return CMessageWnd::WindowProc(message, wParam, lParam);
    }
}

CLinkWnd::CLinkWnd(HWND dialog, int controlId, PageBackground* page, std::u16string text,
                   std::u16string target, bool enabled, int flags)
    : CMessageWnd(dialog, controlId, page, std::move(text), flags),
      target_(std::move(target)),
      enabled_(enabled) {}

bool CLinkWnd::CreateSurfaces() {
    if (!CMessageWnd::CreateSurfaces()) return false;
    // The link colour and underline are applied only when the system hand cursor loads; otherwise
    // the text keeps the background's colour and font.
    if (LoadCursorW(nullptr, IDC_HAND)) {
        HDC dc = surface_->GetHDC();
        SetTextColor(dc, enabled_ ? kLinkColour : kDisabledLinkColour);
        int underline = 1;
        surface_->SelectDerivedFont(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)), nullptr,
                                    &underline);
    }
    return true;
}

// The capture rule matches CScrollWnd::Hover; only an enabled link switches the cursor to the hand
// and back, and the saved cursor is dropped on leaving.
void CLinkWnd::Hover(POINT client) {
    HWND capture = GetCapture();
    if (!capture) {
        if (enabled_) savedCursor_ = SetCursor(LoadCursorW(nullptr, IDC_HAND));
        SetCapture(window_);
    } else if (capture == window_ && !Inside(client)) {
        ReleaseCapture();
        if (enabled_) SetCursor(savedCursor_);
        savedCursor_ = nullptr;
    }
}

LRESULT CLinkWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCHITTEST: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(window_, &p);
            Hover(p);
            return CMessageWnd::WindowProc(message, wParam, lParam);
        }
        case WM_MOUSEMOVE:
            Hover(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_LBUTTONUP:
            // Only a web address is handed to the shell, whatever the page
            // built.
            if (enabled_ && IsWebAddress(target_)) {
                ShellExecuteW(window_, u"open", target_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            }
            return 0;
        default:
            return CMessageWnd::WindowProc(message, wParam, lParam);
    }
}

bool IsWebAddress(const std::u16string& target) {
    const auto startsWith = [&](const char16_t* scheme) {
        std::size_t i = 0;
        for (; scheme[i] != u'\0'; ++i) {
            if (i >= target.size()) return false;
            char16_t c = target[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != scheme[i]) return false;
        }
        return target.size() > i;
    };
    return startsWith(u"http://") || startsWith(u"https://");
}
