/*
 * Keeps a graphics object model over in-memory bitmaps: every bitmap, brush, pen, font and device
 * context is a shared object stored in one locked table under a handle value that is never reused.
 * A device context's state points at its selected bitmap, font, brush and pen, and each object
 * counts how many states hold it, so DeleteObject can refuse an object still in use and Dc's
 * destructor gives the holds back. Drawing calls add the context's viewport origin to logical
 * coordinates, clip to the bitmap bounds and any clip rectangle, and write pixels through
 * Bitmap::Set. Blits go through StretchRop or ForEachMapped with ternary raster operations. Stock
 * objects and the screen bitmap are made lazily on first use, and window contexts come from hooks
 * that another part installs.
 */
#include "platform/window/gdi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/window/gdiobj.h"

namespace platform::gdi {
namespace {

// Handles are never reused, so a stale handle stays refused.
struct Table {
    // Guards objects, next and stockCount; every table access takes it.
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
    // Handles step by 0x10 from here, so a deleted handle's value is never handed out again.
    std::uintptr_t next = 0x10000;
    // Counts stock objects so GdiObjectCount can leave them out.
    std::size_t stockCount = 0;
};

Table& TheTable() {
    static Table* table = new Table;  // outlives static destructors
    return *table;
}

// The fixed size of the screen bitmap and the sizes GetDeviceCaps reports.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kLargestSide = 32768;
// 256 MiB, the largest pixel storage Allocate accepts.
constexpr std::size_t kLargestBitmap = std::size_t{256} << 20;  // bytes

}  // namespace

// Sizes and zero-fills pixel storage; on any failure the bitmap's previous fields are left as they
// were.
bool Bitmap::Allocate(int w, int h, int bitsPerPixel, bool topDownRows, bool wordAlignedRows) {
    if (w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide) return false;
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    int align = wordAlignedRows ? 16 : 32;
    // Rows are padded to 32 bits, or to 16 for word-aligned rows; the product is taken in 64 bits
    // so large widths cannot overflow. For example 10 pixels at 24 bits gives (240 + 31) / 32 * 4
    // = 32 bytes, and 10 pixels at 1 bit word-aligned gives (10 + 15) / 16 * 2 = 2 bytes.
    int rowBytes = static_cast<int>((static_cast<std::int64_t>(w) * bitsPerPixel + align - 1) /
                                    align * (align / 8));
    std::size_t total = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(h);
    if (total > kLargestBitmap) return false;
    std::unique_ptr<BYTE[]> storage(new (std::nothrow) BYTE[total]);
    if (!storage) return false;
    std::memset(storage.get(), 0, total);
    width = w;
    height = h;
    bpp = bitsPerPixel;
    stride = rowBytes;
    topDown = topDownRows;
    bits = std::move(storage);
    return true;
}

// Reads one pixel; 24-bit pixels put the first stored byte in the low byte, and 1-bit pixels are
// read most significant bit first, a set bit giving kWhite and a clear bit 0.
Pixel Bitmap::Get(int x, int y) const {
    const BYTE* row = Row(y);
    switch (bpp) {
        case 32: {
            Pixel p;
            std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, 4);
            return p;
        }
        case 24: {
            const BYTE* q = row + static_cast<std::size_t>(x) * 3;
            return static_cast<Pixel>(q[0]) | (static_cast<Pixel>(q[1]) << 8) |
                   (static_cast<Pixel>(q[2]) << 16);
        }
        default:
            return (row[x >> 3] & (0x80 >> (x & 7))) ? kWhite : 0;
    }
}

void Bitmap::Set(int x, int y, Pixel p) {
    BYTE* row = Row(y);
    switch (bpp) {
        case 32:
            std::memcpy(row + static_cast<std::size_t>(x) * 4, &p, 4);
            break;
        case 24: {
            BYTE* q = row + static_cast<std::size_t>(x) * 3;
            q[0] = static_cast<BYTE>(p);
            q[1] = static_cast<BYTE>(p >> 8);
            q[2] = static_cast<BYTE>(p >> 16);
            break;
        }
        default: {
            // Nearer to white than to black sets the bit.
            unsigned sum = (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF);
            BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
            if (sum >= 383)
                row[x >> 3] |= bit;
            else
                row[x >> 3] &= static_cast<BYTE>(~bit);
        }
    }
}

// Gives the object its handle and keeps it alive in the table; a null object gets no handle.
HGDIOBJ Register(std::shared_ptr<Object> object) {
    if (!object) return nullptr;
    auto& t = TheTable();
    std::lock_guard guard(t.lock);
    std::uintptr_t value = t.next;
    t.next += 0x10;
    if (object->stock) ++t.stockCount;
    object->handle = reinterpret_cast<HGDIOBJ>(value);
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HGDIOBJ>(value);
}

// Returns a shared pointer, so the object stays alive for the caller even if it is unregistered
// meanwhile.
std::shared_ptr<Object> Lookup(HGDIOBJ handle) {
    auto& t = TheTable();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool Unregister(HGDIOBJ handle) {
    auto& t = TheTable();
    // Being declared before the guard, doomed is destroyed after the lock is released, so the
    // object's destructor, such as Dc's release of its holds, runs with the table unlocked.
    std::shared_ptr<Object> doomed;  // destroyed outside the lock
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    doomed = std::move(it->second);
    t.objects.erase(it);
    return true;
}

namespace {

HGDIOBJ HandleOf(const Object* object) {
    return object ? object->handle : nullptr;
}

template <class T>
void Hold(std::shared_ptr<T>& slot, std::shared_ptr<T> object) {
    if (object) ++object->selected;
    if (slot) --slot->selected;
    slot = std::move(object);
}

// Adds delta to the hold count of each object a state has selected; used when a state is copied
// onto or dropped from the saved stack.
void HoldAll(DcState& s, int delta) {
    for (Object* o : {static_cast<Object*>(s.bitmap.get()), static_cast<Object*>(s.font.get()),
                      static_cast<Object*>(s.brush.get()), static_cast<Object*>(s.pen.get())})
        if (o) o->selected += delta;
}

struct Stock {
    // Indexed by the stock object constants; entries for indices that are never filled stay null.
    std::array<HGDIOBJ, 18> objects{};
    std::shared_ptr<Bitmap> monoBitmap;
    // Only the first 31 entries are filled, one per system colour.
    std::array<HBRUSH, 32> sysBrushes{};
};

std::shared_ptr<Object> MakeStock(std::shared_ptr<Object> o) {
    o->stock = true;
    return o;
}

HGDIOBJ StockBrush(COLORREF color, bool null = false) {
    auto b = std::make_shared<Brush>();
    b->color = color;
    b->null = null;
    return Register(MakeStock(b));
}

HGDIOBJ StockPen(COLORREF color, int style) {
    auto p = std::make_shared<Pen>();
    p->color = color;
    p->style = style;
    return Register(MakeStock(p));
}

HGDIOBJ StockFont(const char16_t* face, LONG height, LONG weight) {
    auto f = std::make_shared<Font>();
    f->logfont.lfHeight = height;
    f->logfont.lfWeight = weight;
    std::u16string_view name(face);
    std::copy(name.begin(), name.end(), f->logfont.lfFaceName);
    return Register(MakeStock(f));
}

// Indexed by the COLOR_ constants; GetSysColor, GetSysColorBrush and BrushOf all bound their
// indices by this size.
const std::array<COLORREF, 31>& SysColors() {
    static const std::array<COLORREF, 31> colors = {
        RGB(200, 200, 200),  // COLOR_SCROLLBAR
        RGB(0, 0, 0),        // COLOR_BACKGROUND
        RGB(153, 180, 209),  // COLOR_ACTIVECAPTION
        RGB(191, 205, 219),  // COLOR_INACTIVECAPTION
        RGB(240, 240, 240),  // COLOR_MENU
        RGB(255, 255, 255),  // COLOR_WINDOW
        RGB(100, 100, 100),  // COLOR_WINDOWFRAME
        RGB(0, 0, 0),        // COLOR_MENUTEXT
        RGB(0, 0, 0),        // COLOR_WINDOWTEXT
        RGB(0, 0, 0),        // COLOR_CAPTIONTEXT
        RGB(180, 180, 180),  // COLOR_ACTIVEBORDER
        RGB(244, 247, 252),  // COLOR_INACTIVEBORDER
        RGB(171, 171, 171),  // COLOR_APPWORKSPACE
        RGB(0, 120, 215),    // COLOR_HIGHLIGHT
        RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
        RGB(240, 240, 240),  // COLOR_BTNFACE
        RGB(160, 160, 160),  // COLOR_BTNSHADOW
        RGB(109, 109, 109),  // COLOR_GRAYTEXT
        RGB(0, 0, 0),        // COLOR_BTNTEXT
        RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
        RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
        RGB(105, 105, 105),  // COLOR_3DDKSHADOW
        RGB(227, 227, 227),  // COLOR_3DLIGHT
        RGB(0, 0, 0),        // COLOR_INFOTEXT
        RGB(255, 255, 225),  // COLOR_INFOBK
        RGB(180, 180, 180),  // 25: unused
        RGB(0, 102, 204),    // COLOR_HOTLIGHT
        RGB(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
        RGB(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
        RGB(51, 153, 255),   // COLOR_MENUHILIGHT
        RGB(240, 240, 240),  // COLOR_MENUBAR
    };
    return colors;
}

Stock& TheStock() {
    // Built once, on the first call, and never freed.
    static Stock* stock = [] {
        auto* s = new Stock;
        s->objects[WHITE_BRUSH] = StockBrush(RGB(255, 255, 255));
        s->objects[LTGRAY_BRUSH] = StockBrush(RGB(192, 192, 192));
        s->objects[GRAY_BRUSH] = StockBrush(RGB(128, 128, 128));
        s->objects[DKGRAY_BRUSH] = StockBrush(RGB(64, 64, 64));
        s->objects[BLACK_BRUSH] = StockBrush(RGB(0, 0, 0));
        s->objects[NULL_BRUSH] = StockBrush(0, true);
        s->objects[WHITE_PEN] = StockPen(RGB(255, 255, 255), PS_SOLID);
        s->objects[BLACK_PEN] = StockPen(RGB(0, 0, 0), PS_SOLID);
        s->objects[NULL_PEN] = StockPen(0, PS_NULL);
        s->objects[SYSTEM_FONT] = StockFont(u"System", -13, FW_BOLD);
        s->objects[DEFAULT_GUI_FONT] = StockFont(u"MS Shell Dlg", -11, FW_NORMAL);
        // A 1x1 monochrome bitmap shared as the initial selection of every memory context; being
        // stock, SelectObject lets it sit in many contexts at once.
        s->monoBitmap = std::make_shared<Bitmap>();
        s->monoBitmap->Allocate(1, 1, 1, true, true);
        s->monoBitmap->stock = true;
        Register(s->monoBitmap);
        for (std::size_t i = 0; i < SysColors().size(); ++i)
            s->sysBrushes[i] = static_cast<HBRUSH>(StockBrush(SysColors()[i]));
        return s;
    }();
    return *stock;
}

template <class T>
std::shared_ptr<T> StockAs(int index, Kind kind) {
    return LookupAs<T>(TheStock().objects[static_cast<std::size_t>(index)], kind);
}

// A new context starts with the system font, the white brush and the black pen, and each selection
// raises that object's hold count.
HDC MakeDc(std::shared_ptr<Bitmap> bitmap, bool screen) {
    auto dc = std::make_shared<Dc>();
    dc->screen = screen;
    Hold(dc->state.bitmap, std::move(bitmap));
    Hold(dc->state.font, StockAs<Font>(SYSTEM_FONT, Kind::Font));
    Hold(dc->state.brush, StockAs<Brush>(WHITE_BRUSH, Kind::Brush));
    Hold(dc->state.pen, StockAs<Pen>(BLACK_PEN, Kind::Pen));
    return static_cast<HDC>(Register(dc));
}

std::shared_ptr<Bitmap> Screen() {
    static std::shared_ptr<Bitmap>* screen = [] {
        // A 1024x768 32-bit bitmap filled with COLOR_BACKGROUND, shared by every screen context.
        auto* s = new std::shared_ptr<Bitmap>(std::make_shared<Bitmap>());
        (*s)->Allocate(kScreenWidth, kScreenHeight, 32, true);
        (*s)->stock = true;
        FillDevice(**s, RECT{0, 0, kScreenWidth, kScreenHeight},
                   ToPixel(SysColors()[COLOR_BACKGROUND]));
        return s;
    }();
    return *screen;
}

// Hooks that GetDC and ReleaseDC call for a non-null window; while unset those calls return null
// and 0.
struct WindowDc {
    WindowDCProvider get = nullptr;
    WindowDCRelease release = nullptr;
};
WindowDc& TheWindowDc() {
    static WindowDc hooks;
    return hooks;
}

RECT ToDevice(const DcState& s, int left, int top, int right, int bottom) {
    return RECT{left + s.origin.x, top + s.origin.y, right + s.origin.x, bottom + s.origin.y};
}

// Brushes given as a system colour index + 1.
std::shared_ptr<Brush> BrushOf(HBRUSH brush) {
    // Small values count as a system colour index plus one, so (HBRUSH)(COLOR_WINDOW + 1), which
    // is 6, gives the brush of entry 5, white.
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    if (value >= 1 && value <= SysColors().size())
        return LookupAs<Brush>(TheStock().sysBrushes[value - 1], Kind::Brush);
    return LookupAs<Brush>(brush, Kind::Brush);
}

// Moves the rectangle into device space and fills only the part Intersect leaves inside the
// drawable box.
void FillLogical(Dc& dc, RECT r, Pixel p) {
    RECT box = DrawableBox(dc.state);
    RECT d = ToDevice(dc.state, r.left, r.top, r.right, r.bottom);
    if (Intersect(d, box)) FillDevice(*dc.state.bitmap, d, p);
}

// Takes logical coordinates and the drawable box in device coordinates, dropping pixels outside
// the box.
void PutPixel(Dc& dc, const RECT& box, int x, int y, Pixel p) {
    x += dc.state.origin.x;
    y += dc.state.origin.y;
    if (x >= box.left && x < box.right && y >= box.top && y < box.bottom)
        dc.state.bitmap->Set(x, y, p);
}

// The eight minterms of a ternary raster operation: bit i of the index is the
// result for pattern (i & 4), source (i & 2) and destination (i & 1).
Pixel Rop3(BYTE index, Pixel pat, Pixel src, Pixel dst) {
    // Common codes return directly; any other code builds the result bit by bit. For 0x5A the set
    // bits are 1, 3, 4 and 6, which combine to (~pat & dst) | (pat & ~dst), that is pat ^ dst.
    switch (index) {
        case 0xCC:
            return src;
        case 0xF0:
            return pat;
        case 0x88:
            return src & dst;
        case 0xEE:
            return src | dst;
        case 0x66:
            return src ^ dst;
        case 0x00:
            return 0;
        case 0xFF:
            return 0xFFFFFFFFu;
        default:
            break;
    }
    Pixel r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!(index & (1 << i))) continue;
        r |= ((i & 4) ? pat : ~pat) & ((i & 2) ? src : ~src) & ((i & 1) ? dst : ~dst);
    }
    return r;
}

bool RopUsesSource(BYTE index) {
    // Compares the minterms with the source bit set (bits 2, 3, 6, 7 shifted down) against those
    // with it clear (bits 0, 1, 4, 5). For 0xF0 both give 0x30, so no source is needed; for 0xCC
    // they give 0x33 and 0x00, so one is.
    return ((index >> 2) & 0x33) != (index & 0x33);
}

// Converts a source pixel for the destination: monochrome sources become the
// destination's text (0) and background (1) colours; colour sources going to a
// monochrome destination become white where they equal the source's
// background colour, else black.
Pixel Convert(const Dc& src, const Dc& dst, Pixel p) {
    const Bitmap& s = *src.state.bitmap;
    const Bitmap& d = *dst.state.bitmap;
    if (s.bpp == 1 && d.bpp != 1) return ToPixel(p ? dst.state.background : dst.state.text);
    if (s.bpp != 1 && d.bpp == 1) return (p & kWhite) == ToPixel(src.state.background) ? kWhite : 0;
    return p;
}

// Walks the destination rectangle (width x height at x, y, logical) clipped
// to what the destination may draw, mapping each pixel to a source pixel by
// nearest neighbour; calls put(destX, destY, srcX, srcY) in device pixels of
// each bitmap. Negative extents mirror.
template <class Put>
void ForEachMapped(Dc& dst, int x, int y, int width, int height, const Dc* src, int sx, int sy,
                   int swidth, int sheight, Put put) {
    // Mirroring happens when exactly one of the two extents is negative; after that both
    // rectangles are normalised to positive sizes.
    bool mirrorX = (width < 0) != (swidth < 0);
    bool mirrorY = (height < 0) != (sheight < 0);
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    if (swidth < 0) {
        sx += swidth;
        swidth = -swidth;
    }
    if (sheight < 0) {
        sy += sheight;
        sheight = -sheight;
    }
    if (width == 0 || height == 0) return;
    RECT box = DrawableBox(dst.state);
    RECT d = ToDevice(dst.state, x, y, x + width, y + height);
    RECT area = d;
    if (!Intersect(area, box)) return;
    int srcOx = src ? src->state.origin.x : 0;
    int srcOy = src ? src->state.origin.y : 0;
    const Bitmap* sb = src ? src->state.bitmap.get() : nullptr;
    for (int dy = area.top; dy < area.bottom; ++dy) {
        std::int64_t ry = dy - d.top;
        if (mirrorY) ry = height - 1 - ry;
        // Nearest-neighbour scaling in 64 bits: a 4-pixel destination over a 2-pixel source maps
        // rows 0, 1, 2, 3 to 0, 0, 1, 1, and when mirrored to 1, 1, 0, 0.
        int py = sy + srcOy + static_cast<int>(ry * sheight / height);
        // Destination pixels that map outside the source bitmap are skipped; with no source there
        // is nothing to check.
        if (sb && (py < 0 || py >= sb->height)) continue;
        for (int dx = area.left; dx < area.right; ++dx) {
            std::int64_t rx = dx - d.left;
            if (mirrorX) rx = width - 1 - rx;
            int px = sx + srcOx + static_cast<int>(rx * swidth / width);
            if (sb && (px < 0 || px >= sb->width)) continue;
            put(dx, dy, px, py);
        }
    }
}

// Runs a ternary raster operation from the code's third byte over the mapped rectangle, with the
// selected brush's colour as the pattern (0 for a null brush).
bool StretchRop(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                int swidth, int sheight, DWORD rop) {
    auto dst = LookupDc(dest);
    if (!dst || !dst->state.bitmap) return false;
    BYTE index = static_cast<BYTE>(rop >> 16);
    std::shared_ptr<Dc> src;
    // A source context is looked up and required only when the operation reads the source, so
    // PatBlt can pass no source at all.
    if (RopUsesSource(index)) {
        src = LookupDc(source);
        if (!src || !src->state.bitmap) return false;
    }
    Pixel pat = 0;
    if (dst->state.brush && !dst->state.brush->null) pat = ToPixel(dst->state.brush->color);
    Bitmap& db = *dst->state.bitmap;
    // A copy keeps a blit within one bitmap from reading pixels it already wrote.
    std::shared_ptr<Bitmap> copy;
    if (src && src->state.bitmap == dst->state.bitmap) {
        copy = std::make_shared<Bitmap>();
        if (!copy->Allocate(db.width, db.height, db.bpp, db.topDown)) return false;
        std::memcpy(copy->bits.get(), db.bits.get(),
                    static_cast<std::size_t>(db.stride) * db.height);
    }
    const Bitmap* sb = copy ? copy.get() : (src ? src->state.bitmap.get() : nullptr);
    ForEachMapped(*dst, x, y, width, height, src.get(), sx, sy, src ? swidth : width,
                  src ? sheight : height, [&](int dx, int dy, int px, int py) {
                      Pixel s = sb ? Convert(*src, *dst, sb->Get(px, py)) : 0;
                      db.Set(dx, dy, Rop3(index, pat, s, db.Get(dx, dy)));
                  });
    return true;
}

// Draws with Bresenham's algorithm, stamping a square pen-width block at each point, centred so a
// width of 3 covers offsets -1 to 1.
void Line(Dc& dc, int x0, int y0, int x1, int y1) {
    auto& pen = dc.state.pen;
    if (!pen || pen->style == PS_NULL || !dc.state.bitmap) return;
    RECT box = DrawableBox(dc.state);
    Pixel p = ToPixel(pen->color);
    int w = std::max(1, pen->width);
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int step = 0;
    // The end point is not drawn, as on the platform.
    while (x0 != x1 || y0 != y1) {
        // PS_DOT draws every other step; any other non-solid style draws 4 steps of every 6.
        bool on = pen->style == PS_SOLID || (pen->style == PS_DOT ? step % 2 == 0 : step % 6 < 4);
        if (on)
            for (int i = 0; i < w; ++i)
                for (int j = 0; j < w; ++j) PutPixel(dc, box, x0 + i - w / 2, y0 + j - w / 2, p);
        ++step;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

}  // namespace

// Gives back the holds of the current state and of every saved state, so objects selected only
// here can be deleted again.
Dc::~Dc() {
    HoldAll(state, -1);
    for (auto& s : saved) HoldAll(s, -1);
}

// Returns the bitmap bounds, narrowed to the clip rectangle when there is one, in device
// coordinates; the result is empty with no bitmap or an empty intersection.
RECT DrawableBox(const DcState& state) {
    if (!state.bitmap) return RECT{};
    RECT box{0, 0, state.bitmap->width, state.bitmap->height};
    if (state.clipped && !Intersect(box, state.clip)) return RECT{};
    return box;
}

// The box must already lie inside the bitmap; 32-bit bitmaps are filled a row at a time, other
// depths through Set.
void FillDevice(Bitmap& bitmap, const RECT& box, Pixel p) {
    if (bitmap.bpp == 32) {
        for (int y = box.top; y < box.bottom; ++y) {
            auto* row =
                reinterpret_cast<BYTE*>(bitmap.Row(y)) + static_cast<std::size_t>(box.left) * 4;
            for (int x = box.left; x < box.right; ++x, row += 4) std::memcpy(row, &p, 4);
        }
        return;
    }
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) bitmap.Set(x, y, p);
}

}  // namespace platform::gdi

using namespace platform::gdi;

// The given context is only checked for validity; the new one always starts with the stock
// monochrome bitmap, so CreateCompatibleBitmap on it yields 1-bit bitmaps until a colour bitmap is
// selected.
HDC CreateCompatibleDC(HDC dc) {
    if (dc && !LookupDc(dc)) return nullptr;
    return MakeDc(TheStock().monoBitmap, false);
}

// Only removes the handle; the Dc destructor gives back its holds once the last shared pointer to
// it goes.
BOOL DeleteDC(HDC dc) {
    auto object = LookupDc(dc);
    if (!object) return FALSE;
    return Unregister(dc) ? TRUE : FALSE;
}

// With no window this makes a new screen context over the shared screen bitmap, which ReleaseDC
// with no window must free.
HDC GetDC(HWND window) {
    if (window) {
        auto get = TheWindowDc().get;
        return get ? get(window) : nullptr;
    }
    return MakeDc(Screen(), true);
}

int ReleaseDC(HWND window, HDC dc) {
    if (window) {
        auto release = TheWindowDc().release;
        return release ? release(window, dc) : 0;
    }
    auto object = LookupDc(dc);
    // Only screen contexts are released this way; memory contexts go through DeleteDC.
    if (!object || !object->screen) return 0;
    return Unregister(dc) ? 1 : 0;
}

// Returns the handle of the object previously selected of the same kind, or null when the context
// or object is unknown or the selection is refused.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
    auto d = LookupDc(dc);
    auto object = Lookup(handle);
    if (!d || !object) return nullptr;
    DcState& s = d->state;
    Object* previous = nullptr;
    switch (object->kind) {
        case Kind::Bitmap: {
            auto bitmap = std::static_pointer_cast<Bitmap>(object);
            // Only memory contexts take bitmaps, and a bitmap sits in one context at a time.
            if (d->screen) return nullptr;
            // A non-stock bitmap already held by another context is refused; reselecting the
            // bitmap this context already holds is allowed.
            if (bitmap != s.bitmap && bitmap->selected > 0 && !bitmap->stock) return nullptr;
            previous = s.bitmap.get();
            HGDIOBJ answer = HandleOf(previous);
            Hold(s.bitmap, bitmap);
            return answer;
        }
        case Kind::Font:
            previous = s.font.get();
            {
                HGDIOBJ answer = HandleOf(previous);
                Hold(s.font, std::static_pointer_cast<Font>(object));
                return answer;
            }
        case Kind::Brush: {
            HGDIOBJ answer = HandleOf(s.brush.get());
            Hold(s.brush, std::static_pointer_cast<Brush>(object));
            return answer;
        }
        case Kind::Pen: {
            HGDIOBJ answer = HandleOf(s.pen.get());
            Hold(s.pen, std::static_pointer_cast<Pen>(object));
            return answer;
        }
        default:
            return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    auto d = LookupDc(dc);
    if (!d) return nullptr;
    switch (type) {
        case OBJ_BITMAP:
            return HandleOf(d->state.bitmap.get());
        case OBJ_FONT:
            return HandleOf(d->state.font.get());
        case OBJ_BRUSH:
            return HandleOf(d->state.brush.get());
        case OBJ_PEN:
            return HandleOf(d->state.pen.get());
        default:
            return nullptr;
    }
}

// Contexts are refused here; stock objects report success but stay registered, and selected
// objects are refused until every holding context lets go.
BOOL DeleteObject(HGDIOBJ handle) {
    auto object = Lookup(handle);
    if (!object || object->kind == Kind::Dc || object->kind == Kind::ImageList) return FALSE;
    if (object->stock) return TRUE;
    if (object->selected > 0) return FALSE;
    return Unregister(handle) ? TRUE : FALSE;
}

// Entries never filled in the stock array give null.
HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= static_cast<int>(TheStock().objects.size())) return nullptr;
    return TheStock().objects[static_cast<std::size_t>(index)];
}

DWORD GetObjectType(HGDIOBJ handle) {
    auto object = Lookup(handle);
    if (!object) return 0;
    switch (object->kind) {
        case Kind::Dc:
            return std::static_pointer_cast<Dc>(object)->screen ? OBJ_DC : OBJ_MEMDC;
        case Kind::Bitmap:
            return OBJ_BITMAP;
        case Kind::Font:
            return OBJ_FONT;
        case Kind::Brush:
            return OBJ_BRUSH;
        case Kind::Pen:
            return OBJ_PEN;
        default:
            return 0;
    }
}

int GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
    auto object = Lookup(handle);
    if (!object) return 0;
    auto give = [&](const void* data, int need) {
        // With no buffer the call reports the size needed; a buffer smaller than that gets nothing
        // and the call returns 0.
        if (!buffer) return need;
        if (size < need) return 0;
        std::memcpy(buffer, data, static_cast<std::size_t>(need));
        return need;
    };
    switch (object->kind) {
        case Kind::Bitmap: {
            auto& b = static_cast<Bitmap&>(*object);
            BITMAP info{};
            info.bmWidth = b.width;
            info.bmHeight = b.height;
            // Non-DIB bitmaps report word-aligned rows, so 10 pixels at 32 bits gives (320 + 15) /
            // 16 * 2 = 40 bytes.
            info.bmWidthBytes = b.dibSection ? b.stride : ((b.width * b.bpp + 15) / 16) * 2;
            info.bmPlanes = 1;
            info.bmBitsPixel = static_cast<WORD>(b.bpp);
            info.bmBits = b.dibSection ? b.bits.get() : nullptr;
            return give(&info, sizeof info);
        }
        case Kind::Font:
            return give(&static_cast<Font&>(*object).logfont, sizeof(LOGFONTW));
        case Kind::Brush: {
            auto& b = static_cast<Brush&>(*object);
            LOGBRUSH info{b.null ? BS_NULL : BS_SOLID, b.color, 0};
            return give(&info, sizeof info);
        }
        default:
            return 0;
    }
}

int GetDeviceCaps(HDC dc, int index) {
    if (!LookupDc(dc)) return 0;
    switch (index) {
        case HORZRES:
            return kScreenWidth;
        case VERTRES:
            return kScreenHeight;
        case HORZSIZE:  // millimetres at 96 pixels per inch
            // Rounds to the nearest millimetre: 1024 pixels gives (260096 + 480) / 960 = 271, and
            // 768 gives 203.
            return (kScreenWidth * 254 + 480) / 960;
        case VERTSIZE:
            return (kScreenHeight * 254 + 480) / 960;
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        default:
            return 0;
    }
}

// Pushes a copy of the state, whose selections gain a hold, and returns the new depth counting
// from 1.
int SaveDC(HDC dc) {
    auto d = LookupDc(dc);
    if (!d) return 0;
    d->saved.push_back(d->state);
    HoldAll(d->saved.back(), 1);
    return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    int count = static_cast<int>(d->saved.size());
    // Positive values count from 1 and negative ones back from the top: with three saved states,
    // -1 restores the third and 2 the second.
    int index = saved < 0 ? count + saved : saved - 1;
    if (index < 0 || index >= count) return FALSE;
    HoldAll(d->state, -1);
    d->state = d->saved[static_cast<std::size_t>(index)];
    // The restored state keeps the saved copy's hold; later copies go.
    for (int i = index + 1; i < count; ++i) HoldAll(d->saved[static_cast<std::size_t>(i)], -1);
    // The restored entry leaves the stack too, since its hold now belongs to the current state.
    d->saved.resize(static_cast<std::size_t>(index));
    return TRUE;
}

// The origin is added to every logical coordinate this file draws with and to the clip rectangle
// IntersectClipRect stores.
BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    if (previous) *previous = d->state.origin;
    d->state.origin = POINT{x, y};
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    if (previous) *previous = d->state.origin;
    d->state.origin.x += dx;
    d->state.origin.y += dy;
    return TRUE;
}

BOOL GetViewportOrgEx(HDC dc, LPPOINT origin) {
    auto d = LookupDc(dc);
    if (!d || !origin) return FALSE;
    *origin = d->state.origin;
    return TRUE;
}

// Stores the clip in device coordinates, narrowing any clip already set; returns 1 when the result
// is empty and 2 otherwise.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    auto d = LookupDc(dc);
    if (!d) return 0;
    RECT r = ToDevice(d->state, left, top, right, bottom);
    if (d->state.clipped) {
        if (!Intersect(r, d->state.clip)) r = RECT{};
    } else if (r.left >= r.right || r.top >= r.bottom) {
        r = RECT{};
    }
    d->state.clipped = true;
    d->state.clip = r;
    return IsRectEmpty(&r) ? 1 : 2;
}

int SelectClipRgn(HDC dc, HRGN region) {
    auto d = LookupDc(dc);
    // Only a null region is taken, which removes the clip; any real region returns 0.
    if (!d || region) return 0;
    d->state.clipped = false;
    return 2;
}

int GetClipBox(HDC dc, LPRECT rect) {
    auto d = LookupDc(dc);
    if (!d || !rect) return 0;
    RECT box = DrawableBox(d->state);
    // The box is moved back into logical coordinates by subtracting the origin.
    OffsetRect(&box, -d->state.origin.x, -d->state.origin.y);
    *rect = box;
    return IsRectEmpty(&box) ? 1 : 2;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    auto d = LookupDc(dc);
    if (!d) return CLR_INVALID;
    // Colours are stored with their top byte cleared, and the previous colour is returned.
    return std::exchange(d->state.text, color & 0xFFFFFF);
}

COLORREF GetTextColor(HDC dc) {
    auto d = LookupDc(dc);
    return d ? d->state.text : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    auto d = LookupDc(dc);
    if (!d) return CLR_INVALID;
    return std::exchange(d->state.background, color & 0xFFFFFF);
}

COLORREF GetBkColor(HDC dc) {
    auto d = LookupDc(dc);
    return d ? d->state.background : CLR_INVALID;
}

int SetBkMode(HDC dc, int mode) {
    auto d = LookupDc(dc);
    // Only TRANSPARENT and OPAQUE are accepted; anything else leaves the mode and returns 0.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    return std::exchange(d->state.bkMode, mode);
}

int GetBkMode(HDC dc) {
    auto d = LookupDc(dc);
    return d ? d->state.bkMode : 0;
}

int SetStretchBltMode(HDC dc, int mode) {
    auto d = LookupDc(dc);
    if (!d || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(d->state.stretchMode, mode);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    if (bits) *bits = nullptr;
    if (dc && !LookupDc(dc)) return nullptr;
    if (!info || usage != DIB_RGB_COLORS || section || offset) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB)
        return nullptr;
    if (h.biBitCount != 24 && h.biBitCount != 32) return nullptr;
    // Zero height is refused, and INT32_MIN because negating it would overflow.
    if (h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    // A negative height means rows are stored top to bottom.
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (!bitmap->Allocate(h.biWidth, height, h.biBitCount, h.biHeight < 0)) return nullptr;
    bitmap->dibSection = true;
    void* memory = bitmap->bits.get();
    HBITMAP handle = static_cast<HBITMAP>(Register(bitmap));
    // The bits pointer is only handed out once the bitmap is registered.
    if (handle && bits) *bits = memory;
    return handle;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    auto d = LookupDc(dc);
    if (!d) return nullptr;
    // Matches a 1-bit selected bitmap, as in a fresh memory context, and otherwise makes 32-bit
    // bitmaps.
    int bpp = d->state.bitmap && d->state.bitmap->bpp == 1 ? 1 : 32;
    auto bitmap = std::make_shared<Bitmap>();
    if (!bitmap->Allocate(width, height, bpp, true, bpp == 1)) return nullptr;
    return static_cast<HBITMAP>(Register(bitmap));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    bool mono = bitsPerPixel == 1;
    if (!bitmap->Allocate(width, height, static_cast<int>(bitsPerPixel), true, mono))
        return nullptr;
    // The caller's data must cover stride times height bytes, with monochrome rows padded to 16
    // bits.
    if (bits)
        std::memcpy(bitmap->bits.get(), bits, static_cast<std::size_t>(bitmap->stride) * height);
    return static_cast<HBITMAP>(Register(bitmap));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto b = std::make_shared<Brush>();
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Register(b));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL)
        return nullptr;
    auto p = std::make_shared<Pen>();
    p->style = style;
    // Widths below 1 become 1.
    p->width = std::max(1, width);
    p->color = color & 0xFFFFFF;
    return static_cast<HPEN>(Register(p));
}

COLORREF GetSysColor(int index) {
    if (index < 0 || index >= static_cast<int>(SysColors().size())) return 0;
    return SysColors()[static_cast<std::size_t>(index)];
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= static_cast<int>(SysColors().size())) return nullptr;
    return TheStock().sysBrushes[static_cast<std::size_t>(index)];
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    auto d = LookupDc(dc);
    auto b = BrushOf(brush);
    if (!d || !rect || !b) return 0;
    // A null brush succeeds without drawing.
    if (!b->null && d->state.bitmap) FillLogical(*d, *rect, ToPixel(b->color));
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    auto d = LookupDc(dc);
    auto b = BrushOf(brush);
    if (!d || !rect || !b) return 0;
    if (b->null || !d->state.bitmap || IsRectEmpty(rect)) return 1;
    Pixel p = ToPixel(b->color);
    const RECT& r = *rect;
    // The frame is four one-pixel strips along the rectangle's inner edges.
    FillLogical(*d, RECT{r.left, r.top, r.right, r.top + 1}, p);
    FillLogical(*d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, p);
    FillLogical(*d, RECT{r.left, r.top, r.left + 1, r.bottom}, p);
    FillLogical(*d, RECT{r.right - 1, r.top, r.right, r.bottom}, p);
    return 1;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
    auto d = LookupDc(dc);
    if (!d || !rect) return FALSE;
    if (!d->state.bitmap) return TRUE;
    RECT box = DrawableBox(d->state);
    // A dotted frame drawn by inverting every other pixel, so drawing it again
    // removes it.
    auto flip = [&](int x, int y) {
        int dx = x + d->state.origin.x, dy = y + d->state.origin.y;
        if (dx < box.left || dx >= box.right || dy < box.top || dy >= box.bottom) return;
        Pixel p = d->state.bitmap->Get(dx, dy);
        d->state.bitmap->Set(dx, dy, p ^ kWhite);
    };
    const RECT& r = *rect;
    // Top and bottom edges flip every second pixel from the left; the checks keep a one-pixel-high
    // rectangle from flipping a row twice, which would cancel it.
    for (int x = r.left; x < r.right; x += 2) {
        flip(x, r.top);
        if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
    }
    // Side edges start two pixels down and stop short of the bottom row, so the corners already
    // flipped are not flipped again.
    for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
        flip(r.left, y);
        if (r.right - 1 > r.left) flip(r.right - 1, y);
    }
    return TRUE;
}

BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
    auto d = LookupDc(dc);
    if (!d || !rect) return FALSE;
    RECT r = *rect;
    // Draws one ring, light on the top and left and dark on the bottom and right, then shrinks r
    // by one pixel on each flagged side; bottom and right are drawn last, so they own the shared
    // corners.
    auto side = [&](int light, int dark) {
        Pixel lp = ToPixel(GetSysColor(light)), dp = ToPixel(GetSysColor(dark));
        if (d->state.bitmap) {
            if (flags & BF_TOP) FillLogical(*d, RECT{r.left, r.top, r.right, r.top + 1}, lp);
            if (flags & BF_LEFT) FillLogical(*d, RECT{r.left, r.top, r.left + 1, r.bottom}, lp);
            if (flags & BF_BOTTOM)
                FillLogical(*d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, dp);
            if (flags & BF_RIGHT) FillLogical(*d, RECT{r.right - 1, r.top, r.right, r.bottom}, dp);
        }
        if (flags & BF_TOP) ++r.top;
        if (flags & BF_LEFT) ++r.left;
        if (flags & BF_BOTTOM) --r.bottom;
        if (flags & BF_RIGHT) --r.right;
    };
    // The outer ring is drawn before the inner one, then BF_MIDDLE fills what remains, and
    // BF_ADJUST hands that inner rectangle back.
    if (edge & BDR_RAISEDOUTER)
        side(COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    else if (edge & BDR_SUNKENOUTER)
        side(COLOR_3DSHADOW, COLOR_3DHILIGHT);
    if (edge & BDR_RAISEDINNER)
        side(COLOR_3DHILIGHT, COLOR_3DSHADOW);
    else if (edge & BDR_SUNKENINNER)
        side(COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    if ((flags & BF_MIDDLE) && d->state.bitmap)
        FillLogical(*d, r, ToPixel(GetSysColor(COLOR_3DFACE)));
    if (flags & BF_ADJUST) *rect = r;
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    if (!d->state.bitmap) return TRUE;
    auto& brush = d->state.brush;
    auto& pen = d->state.pen;
    // The fill is inset by the pen width, so a pen of width 1 on (0, 0, 4, 3) fills (1, 1, 3, 2).
    int inset = pen && pen->style != PS_NULL ? std::max(1, pen->width) : 0;
    if (brush && !brush->null)
        FillLogical(*d, RECT{left + inset, top + inset, right - inset, bottom - inset},
                    ToPixel(brush->color));
    if (inset) {
        // Each line leaves out its end point, and the next line starts there, so the four lines
        // close the frame with each corner drawn once.
        Line(*d, left, top, right - 1, top);
        Line(*d, right - 1, top, right - 1, bottom - 1);
        Line(*d, right - 1, bottom - 1, left, bottom - 1);
        Line(*d, left, bottom - 1, left, top);
    }
    return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    if (!d->state.bitmap || right <= left || bottom <= top) return TRUE;
    RECT box = DrawableBox(d->state);
    // A pixel belongs to the ellipse when its normalised distance from the centre is at most 1; it
    // is outline when it falls outside the ellipse one pixel smaller, so the outline is about one
    // pixel wide whatever the pen width.
    double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
    double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    bool outline = d->state.pen && d->state.pen->style != PS_NULL;
    bool fill = d->state.brush && !d->state.brush->null;
    Pixel penPixel = outline ? ToPixel(d->state.pen->color) : 0;
    Pixel brushPixel = fill ? ToPixel(d->state.brush->color) : 0;
    auto inside = [&](double x, double y, double ax, double ay) {
        if (ax <= 0 || ay <= 0) return false;
        double nx = (x - cx) / ax, ny = (y - cy) / ay;
        return nx * nx + ny * ny <= 1.0;
    };
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            if (!inside(x, y, rx, ry)) continue;
            bool edge = outline && !inside(x, y, rx - 1, ry - 1);
            if (edge)
                PutPixel(*d, box, x, y, penPixel);
            else if (fill)
                PutPixel(*d, box, x, y, brushPixel);
        }
    return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    if (previous) *previous = d->state.position;
    d->state.position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    auto d = LookupDc(dc);
    if (!d) return FALSE;
    Line(*d, d->state.position.x, d->state.position.y, x, y);
    // The current position moves to the end point even though that point itself is not drawn.
    d->state.position = POINT{x, y};
    return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    auto d = LookupDc(dc);
    if (!d || !d->state.bitmap) return CLR_INVALID;
    RECT box = DrawableBox(d->state);
    int dx = x + d->state.origin.x, dy = y + d->state.origin.y;
    if (dx < box.left || dx >= box.right || dy < box.top || dy >= box.bottom) return CLR_INVALID;
    d->state.bitmap->Set(dx, dy, ToPixel(color));
    // Returns the colour actually stored, so on a monochrome bitmap it is black or white.
    return ToColor(d->state.bitmap->Get(dx, dy));
}

COLORREF GetPixel(HDC dc, int x, int y) {
    auto d = LookupDc(dc);
    if (!d || !d->state.bitmap) return CLR_INVALID;
    RECT box = DrawableBox(d->state);
    int dx = x + d->state.origin.x, dy = y + d->state.origin.y;
    if (dx < box.left || dx >= box.right || dy < box.top || dy >= box.bottom) return CLR_INVALID;
    return ToColor(d->state.bitmap->Get(dx, dy)) & 0xFFFFFF;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    // Operations that need a source are refused here.
    if (RopUsesSource(static_cast<BYTE>(rop >> 16))) return FALSE;
    return StretchRop(dc, x, y, width, height, nullptr, 0, 0, width, height, rop) ? TRUE : FALSE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    return StretchRop(dest, x, y, width, height, source, sx, sy, width, height, rop) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                int swidth, int sheight, DWORD rop) {
    return StretchRop(dest, x, y, width, height, source, sx, sy, swidth, sheight, rop) ? TRUE
                                                                                       : FALSE;
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                    int swidth, int sheight, UINT transparent) {
    auto dst = LookupDc(dest);
    auto src = LookupDc(source);
    if (!dst || !src || !dst->state.bitmap || !src->state.bitmap) return FALSE;
    // Negative extents are refused, so there is no mirroring here.
    if (width <= 0 || height <= 0 || swidth <= 0 || sheight <= 0) return FALSE;
    Bitmap& db = *dst->state.bitmap;
    const Bitmap& sb = *src->state.bitmap;
    Pixel key = ToPixel(transparent);
    ForEachMapped(*dst, x, y, width, height, src.get(), sx, sy, swidth, sheight,
                  [&](int dx, int dy, int px, int py) {
                      Pixel s = sb.Get(px, py);
                      // Only the low 24 bits are compared with the key, so a source pixel's alpha
                      // byte cannot stop it from matching.
                      if ((s & kWhite) != key) db.Set(dx, dy, Convert(*src, *dst, s));
                  });
    return TRUE;
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                int swidth, int sheight, BLENDFUNCTION blend) {
    auto dst = LookupDc(dest);
    auto src = LookupDc(source);
    if (!dst || !src || !dst->state.bitmap || !src->state.bitmap) return FALSE;
    if (blend.BlendOp != AC_SRC_OVER || width < 0 || height < 0 || swidth < 0 || sheight < 0)
        return FALSE;
    const Bitmap& sb = *src->state.bitmap;
    // The source rectangle must lie inside the source bitmap.
    int left = sx + src->state.origin.x, top = sy + src->state.origin.y;
    if (left < 0 || top < 0 || left + swidth > sb.width || top + sheight > sb.height) return FALSE;
    bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) && sb.bpp == 32;
    unsigned constant = blend.SourceConstantAlpha;
    Bitmap& db = *dst->state.bitmap;
    ForEachMapped(*dst, x, y, width, height, src.get(), sx, sy, swidth, sheight,
                  [&](int dx, int dy, int px, int py) {
                      Pixel s = Convert(*src, *dst, sb.Get(px, py));
                      Pixel d = db.Get(dx, dy);
                      Pixel out = 0;
                      if (perPixel) {
                          // Premultiplied source: dst = src * k + dst * (1 - alpha * k).
                          unsigned sa = ((s >> 24) * constant + 127) / 255;
                          for (int shift = 0; shift < 32; shift += 8) {
                              unsigned sc = (((s >> shift) & 0xFF) * constant + 127) / 255;
                              unsigned dc = (d >> shift) & 0xFF;
                              unsigned v = std::min(255u, sc + (dc * (255 - sa) + 127) / 255);
                              out |= v << shift;
                          }
                      } else {
                          for (int shift = 0; shift < 32; shift += 8) {
                              unsigned sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                              // Blends each channel, alpha included, by the constant alone:
                              // constant 128 with 255 over 0 gives (255 * 128 + 127) / 255 = 128.
                              out |= ((sc * constant + dc * (255 - constant) + 127) / 255) << shift;
                          }
                      }
                      db.Set(dx, dy, out);
                  });
    return TRUE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT dest, const RECT* source) {
    if (!dest || !source) return FALSE;
    *dest = *source;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IsRectEmpty(const RECT* rect) {
    // A null rectangle counts as empty, and so does one with zero or negative width or height.
    return !rect || rect->left >= rect->right || rect->top >= rect->bottom;
}

BOOL PtInRect(const RECT* rect, POINT point) {
    // Right and bottom edges are exclusive.
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}

BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
    if (!dest || !a || !b) return FALSE;
    RECT r = *a;
    // An empty intersection zeroes the destination and returns FALSE.
    if (!Intersect(r, *b)) {
        *dest = RECT{};
        return FALSE;
    }
    *dest = r;
    return TRUE;
}

BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
    if (!dest || !a || !b) return FALSE;
    // Empty rectangles are left out of the union, so two empty inputs give an empty result and
    // FALSE.
    if (IsRectEmpty(a)) {
        *dest = IsRectEmpty(b) ? RECT{} : *b;
    } else if (IsRectEmpty(b)) {
        *dest = *a;
    } else {
        *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                     std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(dest);
}

BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

namespace platform {

void SetWindowDCProvider(WindowDCProvider get, WindowDCRelease release) {
    TheWindowDc().get = get;
    TheWindowDc().release = release;
}

std::size_t GdiObjectCount() {
    // Stock creation registers objects and takes the table lock itself, so it is forced here
    // before this call takes the lock; stock objects are then subtracted out.
    TheStock();
    auto& t = TheTable();
    std::lock_guard guard(t.lock);
    return t.objects.size() - t.stockCount;
}

bool ReadBitmapPixels(HBITMAP handle, int& width, int& height, std::vector<std::uint32_t>& pixels) {
    auto bitmap = LookupBitmap(handle);
    if (!bitmap) return false;
    width = bitmap->width;
    height = bitmap->height;
    pixels.resize(static_cast<std::size_t>(width) * height);
    // Bitmaps other than 32-bit get an opaque alpha byte, while 32-bit ones keep the alpha they
    // store.
    Pixel opaque = bitmap->bpp == 32 ? 0 : 0xFF000000u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = bitmap->Get(x, y) | opaque;
    return true;
}

}  // namespace platform
