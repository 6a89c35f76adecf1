// Painting: invalidation, the paint cycle, the device contexts of windows
// over the surface each top-level window owns, and whole-tree repaints.
#include "platform/window/window.h"

#include <chrono>
#include <vector>

#include "platform/window/winstate.h"

using namespace platform::wm;

namespace platform::wm {

// Clips area, given in the window's client coordinates, to the client in place; a miss stops here
// unless frame is set, which still marks the frame for repainting. Children are reached only
// without WS_CLIPCHILDREN, each visible child whose window rect meets the clipped area, with that
// area moved into its client coordinates: a child at left 10 with a client inset of 2 gives dx 12,
// so area left 20 becomes 8. A child also gets a frame repaint when its left frame inset is above
// zero.
void InvalidateTree(const std::shared_ptr<Window>& w, RECT area, bool erase, bool frame) {
    // area is in the window's client coordinates.
    RECT client = ClientInWindow(*w);
    RECT bounds{0, 0, client.right - client.left, client.bottom - client.top};
    if (!Intersect(area, bounds)) {
        if (!frame) return;
    } else {
        Union(w->update, area);
        w->needPaint = true;
        if (erase) w->needErase = true;
    }
    if (frame) {
        w->needFrame = true;
        w->needPaint = true;
    }
    if (w->style & WS_CLIPCHILDREN) return;
    for (HWND c : w->children) {
        auto child = Get(c);
        if (!child || !(child->style & WS_VISIBLE)) continue;
        RECT inChild = area;
        RECT cc = ClientInWindow(*child);
        LONG dx = child->rect.left + cc.left;
        LONG dy = child->rect.top + cc.top;
        inChild.left -= dx;
        inChild.right -= dx;
        inChild.top -= dy;
        inChild.bottom -= dy;
        RECT childWindow{child->rect.left, child->rect.top, child->rect.right, child->rect.bottom};
        RECT hit = area;
        bool frameHit = Intersect(hit, childWindow);
        if (!frameHit) continue;
        InvalidateTree(child, inChild, erase, FrameInsets(child->style, child->exStyle).left > 0);
    }
}

// A null rect invalidates the whole client. Windows being destroyed are left alone. The owning
// thread is read under g_mutex and woken only after the lock is released, and only when it is not
// the calling thread.
void InvalidateInternal(HWND hwnd, const RECT* rect, bool erase, bool frame) {
    DWORD thread = 0;
    {
        std::lock_guard lock(g_mutex);
        auto w = Get(hwnd);
        if (!w || w->destroying) return;
        RECT c = ClientInWindow(*w);
        RECT area = rect ? *rect : RECT{0, 0, c.right - c.left, c.bottom - c.top};
        InvalidateTree(w, area, erase, frame);
        thread = w->thread;
    }
    if (thread != GetCurrentThreadId()) Wake(thread);
}

// Invalidates what a window covers in its parent (after it moved or hid).
void InvalidateUnder(const Window& w) {
    // Top-level windows and windows without a parent have nothing under them to invalidate; for
    // the others w.rect is passed as the area in the parent's client coordinates, with erasing.
    if (IsTopLevel(w) || !w.parent) return;
    RECT r = w.rect;
    InvalidateInternal(w.parent, &r, true, false);
}

}  // namespace platform::wm

// A null window does nothing and still reports success; a stale handle fails with
// ERROR_INVALID_WINDOW_HANDLE.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    if (!window) return TRUE;
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateInternal(window, rect, erase != 0, false);
    return TRUE;
}

// The rect is ignored: the whole pending update, erase and frame state is dropped.
BOOL ValidateRect(HWND window, const RECT*) {
    std::lock_guard lock(g_mutex);
    auto w = Get(window);
    if (!w) return FALSE;
    w->needPaint = w->needErase = w->needFrame = false;
    w->update = RECT{};
    return TRUE;
}

// A frame-only invalidation sets needPaint with an empty update, so this returns FALSE for it.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
    std::lock_guard lock(g_mutex);
    auto w = Get(window);
    if (!w) return FALSE;
    if (rect) *rect = w->needPaint ? w->update : RECT{};
    return w->needPaint && !IsEmpty(w->update);
}

// WM_PAINT is dispatched at once on the calling thread, not posted, and only when a paint is
// pending.
BOOL UpdateWindow(HWND window) {
    if (!IsWindow(window)) return FALSE;
    bool need;
    {
        std::lock_guard lock(g_mutex);
        need = Get(window)->needPaint;
    }
    if (need) {
        MSG msg{window, WM_PAINT, 0, 0, GetTickCount(), {}};
        DispatchMessageW(&msg);
    }
    return TRUE;
}

// Invalidation runs before validation, so RDW_INVALIDATE with RDW_VALIDATE leaves nothing pending;
// either "now" flag repaints the whole subtree.
BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags) {
    if (!IsWindow(window)) return FALSE;
    if (flags & RDW_INVALIDATE)
        InvalidateInternal(window, rect, (flags & RDW_ERASE) != 0, (flags & RDW_FRAME) != 0);
    if (flags & RDW_VALIDATE) ValidateRect(window, rect);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) platform::PaintWindowTree(window);
    return TRUE;
}

namespace {

// Creates or resizes the surface of a top-level window.
HBITMAP EnsureSurface(const std::shared_ptr<Window>& top) {
    // Callers hold g_mutex. A zero or negative size yields no surface; a failed allocation keeps
    // the old surface even at the wrong size. The negative height makes the DIB top-down, 32 bits
    // a pixel.
    int width = top->rect.right - top->rect.left;
    int height = top->rect.bottom - top->rect.top;
    if (width <= 0 || height <= 0) return nullptr;
    if (top->surface && top->surfaceWidth == width && top->surfaceHeight == height)
        return top->surface;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) return top->surface;
    if (top->surface) DeleteObject(top->surface);
    top->surface = bmp;
    top->surfaceWidth = width;
    top->surfaceHeight = height;
    return bmp;
}

// A device context on a window's surface: origin at the window's client area
// (or its window corner for `whole`), clipped to it and to its ancestors'
// client areas.
enum class DCArea { Client, Whole, Popup };

// The viewport origin is the window's client (or window) origin minus the top-level's window
// origin: top at (100,100), client at (130,150) gives (30,50), and a 200x100 client clips to
// {30,50,230,150} in surface pixels.
HDC MakeDC(HWND hwnd, DCArea area) {
    bool whole = area == DCArea::Whole;
    std::shared_ptr<Window> top;
    {
        std::lock_guard lock(g_mutex);
        HWND root = GetAncestor(hwnd, GA_ROOT);
        top = Get(root);
    }
    if (!top) return nullptr;
    HBITMAP surface;
    {
        std::lock_guard lock(g_mutex);
        surface = EnsureSurface(top);
    }
    if (!surface) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return nullptr;
    SelectObject(dc, surface);
    POINT topOrigin = WindowOrigin(top->handle);
    POINT origin = whole ? WindowOrigin(hwnd) : ClientOrigin(hwnd);
    LONG ox = origin.x - topOrigin.x;
    LONG oy = origin.y - topOrigin.y;
    SetViewportOrgEx(dc, ox, oy, nullptr);
    // The visible part: this window's area within every ancestor's client area.
    RECT clip{};
    if (whole) {
        RECT wr{};
        GetWindowRect(hwnd, &wr);
        clip = RECT{wr.left - topOrigin.x, wr.top - topOrigin.y, wr.right - topOrigin.x,
                    wr.bottom - topOrigin.y};
    } else {
        RECT c{};
        GetClientRect(hwnd, &c);
        clip = RECT{ox, oy, ox + c.right, oy + c.bottom};
    }
    if (area == DCArea::Popup) {
        RECT c{};
        GetClientRect(top->handle, &c);
        POINT to = ClientOrigin(top->handle);
        clip = RECT{to.x - topOrigin.x, to.y - topOrigin.y, to.x - topOrigin.x + c.right,
                    to.y - topOrigin.y + c.bottom};
    }
    // Popup DCs and windows with WS_POPUP skip the ancestor walk; the walk ends after intersecting
    // the top-level's client area.
    for (HWND a = area == DCArea::Popup ? nullptr : GetParent(hwnd);
         a && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_POPUP);) {
        auto aw = Get(a);
        if (!aw) break;
        POINT ao = ClientOrigin(a);
        RECT ac{};
        GetClientRect(a, &ac);
        RECT inTop{ao.x - topOrigin.x, ao.y - topOrigin.y, ao.x - topOrigin.x + ac.right,
                   ao.y - topOrigin.y + ac.bottom};
        Intersect(clip, inTop);
        if (IsTopLevel(*aw)) break;
        a = aw->parent;
    }
    // clip is in surface pixels while IntersectClipRect takes logical units, hence the origin is
    // subtracted back.
    IntersectClipRect(dc, clip.left - ox, clip.top - oy, clip.right - ox, clip.bottom - oy);
    return dc;
}

}  // namespace

// The pending state is taken and cleared under the lock before any message is sent, so an
// invalidation made while painting survives for the next paint. An empty update, as after a
// frame-only invalidation, leaves the whole client drawable. If no DC can be made the cleared
// state is not restored.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    auto w = GetOrFail(window);
    if (!w || !paint) return nullptr;
    *paint = PAINTSTRUCT{};
    bool erase, frame;
    RECT update;
    {
        std::lock_guard lock(g_mutex);
        erase = w->needErase;
        frame = w->needFrame;
        update = w->update;
        w->needPaint = w->needErase = w->needFrame = false;
        w->update = RECT{};
    }
    if (frame) SendMessageW(window, WM_NCPAINT, 1, 0);
    HDC dc = MakeDC(window, DCArea::Client);
    if (!dc) return nullptr;
    // As on Windows, a paint reaches only what was invalidated: a window
    // uncovered in part does not erase and redraw all of itself.
    if (!IsEmpty(update))
        IntersectClipRect(dc, update.left, update.top, update.right, update.bottom);
    paint->hdc = dc;
    paint->rcPaint = update;
    // fErase is TRUE when WM_ERASEBKGND returned zero, meaning the background still needs erasing.
    if (erase)
        paint->fErase =
            SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint && paint->hdc) DeleteDC(paint->hdc);
    return TRUE;
}

// Logical (0,0) of the source DC is the window's client or window corner, so the copy starts there
// and spans the client or window size.
BOOL PrintWindow(HWND window, HDC target, UINT flags) {
    if (!IsWindow(window) || target == nullptr) return FALSE;
    // The window draws itself anew, whatever its surface held.
    platform::InvalidateAll(window);
    platform::PaintWindowTree(window);
    const bool client = (flags & PW_CLIENTONLY) != 0;
    HDC source = MakeDC(window, client ? DCArea::Client : DCArea::Whole);
    if (source == nullptr) return FALSE;
    RECT area{};
    if (client) {
        GetClientRect(window, &area);
    } else {
        GetWindowRect(window, &area);
    }
    const BOOL copied =
        BitBlt(target, 0, 0, area.right - area.left, area.bottom - area.top, source, 0, 0, SRCCOPY);
    DeleteDC(source);
    return copied;
}

namespace platform::wm {

HDC WindowDC(HWND window) {
    return IsWindow(window) ? MakeDC(window, DCArea::Client) : nullptr;
}
// Returns 1 only when a DC was given and deleted.
int ReleaseWindowDC(HWND, HDC dc) {
    return dc && DeleteDC(dc) ? 1 : 0;
}

}  // namespace platform::wm

namespace platform {

// Clipped to the top-level's client area only, so the drawing may pass over the window's own
// parents.
HDC GetPopupDC(HWND window) {
    return IsWindow(window) ? MakeDC(window, DCArea::Popup) : nullptr;
}

HDC GetFrameDC(HWND window) {
    return IsWindow(window) ? MakeDC(window, DCArea::Whole) : nullptr;
}

// Callers treat a left inset above zero as the window having a frame.
RECT FrameOf(HWND window) {
    auto w = Get(window);
    if (!w) return RECT{};
    return FrameInsets(w->style, w->exStyle);
}

}  // namespace platform

namespace platform {

// Only top-level windows own surfaces; asking for a child's gives null.
HBITMAP GetWindowSurface(HWND window) {
    std::lock_guard lock(g_mutex);
    auto w = Get(window);
    if (!w || !IsTopLevel(*w)) return nullptr;
    return EnsureSurface(w);
}

namespace {

// Hidden windows are skipped with their whole subtree. The child list is copied under the lock so
// painting, which sends messages, runs without holding it.
void PaintTree(HWND window) {
    auto w = Get(window);
    if (!w) return;
    if (!IsWindowVisible(window)) return;
    UpdateWindow(window);
    std::vector<HWND> children;
    {
        std::lock_guard lock(g_mutex);
        children = w->children;
    }
    // Lower windows paint first so that those above them end on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) PaintTree(*it);
}

}  // namespace

void PaintWindowTree(HWND window) {
    PaintTree(window);
    // A dropped combo box list lies over its siblings: it is painted last.
    HWND capture = GetCapture();
    // The combo box holding capture must be the window itself or inside its tree.
    if (capture && (capture == window || IsChild(window, capture)) &&
        ClassNameOf(capture) == u"ComboBox") {
        PaintDroppedList(capture);
    }
}

void InvalidateAll(HWND window) {
    // The frame is included only for windows with a frame inset.
    InvalidateInternal(window, nullptr, true, FrameOf(window).left > 0);
}

}  // namespace platform
