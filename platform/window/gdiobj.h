// The drawing layer's own objects behind the GDI handles (internal to
// platform/gdi*.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window/gdi.h"

namespace platform::gdi {

enum class Kind { Dc, Bitmap, Font, Brush, Pen, ImageList };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    int selected = 0;  // how many context states hold it
    HGDIOBJ handle = nullptr;
};

// 0xAARRGGBB, which is B, G, R, A in memory: the byte order of a 32-bit DIB.
using Pixel = std::uint32_t;

constexpr Pixel ToPixel(COLORREF c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr COLORREF ToColor(Pixel p) {
    return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}
inline constexpr Pixel kWhite = 0x00FFFFFFu;

struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;
    int bpp = 32;  // 1, 24 or 32
    int stride = 0;
    bool topDown = true;
    bool dibSection = false;
    std::unique_ptr<BYTE[]> bits;

    // A zero-filled bitmap; false when the size is unreasonable or memory runs out.
    bool Allocate(int w, int h, int bitsPerPixel, bool topDownRows, bool wordAlignedRows = false);
    BYTE* Row(int y) const {
        return bits.get() + static_cast<std::size_t>(topDown ? y : height - 1 - y) * stride;
    }
    // Colour bitmaps give alpha as stored (0 for 24 bits); monochrome ones
    // black or white.
    Pixel Get(int x, int y) const;
    void Set(int x, int y, Pixel p);
};

struct Font : Object {
    Font() : Object(Kind::Font) {}
    LOGFONTW logfont{};
};

struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    bool null = false;
    COLORREF color = 0;
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct DcState {
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Font> font;
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Pen> pen;
    COLORREF text = 0;
    COLORREF background = 0x00FFFFFF;
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    POINT origin{0, 0};
    bool clipped = false;
    RECT clip{};  // device pixels, when clipped
    POINT position{0, 0};
};

struct Dc : Object {
    Dc() : Object(Kind::Dc) {}
    ~Dc() override;
    DcState state;
    std::vector<DcState> saved;
    bool screen = false;  // from GetDC of no window
};

struct ImageList : Object {
    ImageList() : Object(Kind::ImageList) {}
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
    COLORREF background = CLR_NONE;
    std::vector<std::vector<Pixel>> images;
    std::vector<std::vector<BYTE>> masks;  // 1 = transparent
};

// The handle table.
HGDIOBJ Register(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HGDIOBJ handle);
bool Unregister(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle, Kind kind) {
    auto object = Lookup(handle);
    if (!object || object->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
}
inline std::shared_ptr<Dc> LookupDc(HDC dc) {
    return LookupAs<Dc>(dc, Kind::Dc);
}
inline std::shared_ptr<Bitmap> LookupBitmap(HGDIOBJ b) {
    return LookupAs<Bitmap>(b, Kind::Bitmap);
}

// Narrows r to with; false when nothing is left.
inline bool Intersect(RECT& r, const RECT& with) {
    r.left = r.left > with.left ? r.left : with.left;
    r.top = r.top > with.top ? r.top : with.top;
    r.right = r.right < with.right ? r.right : with.right;
    r.bottom = r.bottom < with.bottom ? r.bottom : with.bottom;
    return r.left < r.right && r.top < r.bottom;
}

// A packed DIB (header, colour table, pixels) as a 32-bit bitmap; null when
// it is malformed or does not fit in size.
std::shared_ptr<Bitmap> DecodeDib(const BYTE* data, std::size_t size);

// The device rectangle a context may draw into: its bitmap's bounds,
// narrowed by its clip. Empty when it holds no bitmap.
RECT DrawableBox(const DcState& state);
// Fills a device rectangle (already clipped) with one pixel value.
void FillDevice(Bitmap& bitmap, const RECT& box, Pixel p);

}  // namespace platform::gdi
