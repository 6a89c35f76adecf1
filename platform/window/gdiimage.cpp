// Image lists, bitmap resources and PNG files of surfaces.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/window/gdi.h"
#include "platform/window/gdiobj.h"

namespace platform::gdi {
namespace {

// Reads a little-endian 32-bit value byte by byte, so the result does not depend on the host's
// byte order or on the alignment of p.
std::uint32_t Le32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const BYTE* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A handle of any other kind, or a stale one, gives null, which every image-list function treats
// as failure.
std::shared_ptr<ImageList> LookupList(HIMAGELIST list) {
    return LookupAs<ImageList>(reinterpret_cast<HGDIOBJ>(list), Kind::ImageList);
}

// The pixels of the image's area at column x0 of a bitmap, cx x cy; parts
// outside the bitmap stay 0.
std::vector<Pixel> Cut(const Bitmap& b, int x0, int cx, int cy) {
    // Rows past b.height and columns past b.width are skipped, so a bitmap narrower or shorter
    // than the image leaves those pixels 0.
    std::vector<Pixel> out(static_cast<std::size_t>(cx) * cy, 0);
    for (int y = 0; y < cy && y < b.height; ++y)
        for (int x = 0; x < cx && x0 + x < b.width; ++x)
            out[static_cast<std::size_t>(y) * cx + x] = b.Get(x0 + x, y);
    return out;
}

// Splits image into list.cx-wide strips and appends each one with its transparency mask; images
// and masks always grow together, so index k of one matches index k of the other.
int AddImages(ImageList& list, const Bitmap& image, const Bitmap* mask, const Pixel* maskColor) {
    // A 48-pixel-wide bitmap in a 16-wide list gives 3 images at columns 0, 16 and 32; a bitmap
    // narrower than cx still gives 1 image, padded with zero pixels.
    int count = std::max(1, image.width / list.cx);
    int first = static_cast<int>(list.images.size());
    // Masking out bit 0 (ILC_MASK) compares only the colour depth: ILC_COLOR32 | ILC_MASK (0x21)
    // still keeps alpha.
    bool keepAlpha = (list.flags & 0xFE) == ILC_COLOR32;
    for (int i = 0; i < count; ++i) {
        auto pixels = Cut(image, i * list.cx, list.cx, list.cy);
        std::vector<BYTE> transparent(pixels.size(), 0);
        // Without ILC_MASK every mask entry stays 0, so the image draws fully opaque whatever mask
        // was passed.
        if (list.flags & ILC_MASK) {
            if (mask) {
                // A colour mask turns monochrome as a blit would: white (the
                // default background colour) is 1, transparent.
                auto m = Cut(*mask, i * list.cx, list.cx, list.cy);
                for (std::size_t k = 0; k < m.size(); ++k)
                    transparent[k] = (m[k] & kWhite) == kWhite ? 1 : 0;
            } else if (maskColor) {
                // Only RGB is compared, so the key matches whatever alpha a pixel stores; matched
                // pixels also become 0 so they carry no colour.
                for (std::size_t k = 0; k < pixels.size(); ++k)
                    if ((pixels[k] & kWhite) == *maskColor) {
                        transparent[k] = 1;
                        pixels[k] = 0;
                    }
            }
        }
        // Lists below 32 bits drop alpha, leaving pixels 0x00RRGGBB.
        if (!keepAlpha)
            for (auto& p : pixels) p &= kWhite;
        list.images.push_back(std::move(pixels));
        list.masks.push_back(std::move(transparent));
    }
    return first;
}

}  // namespace

// A packed DIB (BITMAPINFOHEADER or a later header, colour table, pixels) as
// a 32-bit bitmap; every field is checked against size.
std::shared_ptr<Bitmap> DecodeDib(const BYTE* data, std::size_t size) {
    // 40 bytes is the smallest header this accepts (BITMAPINFOHEADER); the later offsets 4 to 32
    // all fall inside it.
    if (!data || size < 40) return nullptr;
    std::uint32_t headerSize = Le32(data);
    if (headerSize < 40 || headerSize > size) return nullptr;
    auto width = static_cast<std::int32_t>(Le32(data + 4));
    auto height = static_cast<std::int32_t>(Le32(data + 8));
    std::uint16_t planes = Le16(data + 12);
    std::uint16_t bpp = Le16(data + 14);
    std::uint32_t compression = Le32(data + 16);
    std::uint32_t colorsUsed = Le32(data + 32);
    // INT32_MIN is rejected because negating it for a top-down row count would overflow.
    if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    bool topDown = height < 0;
    int rows = topDown ? -height : height;
    std::size_t offset = headerSize;
    std::uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    // With a 40-byte header the three masks follow it as 12 extra bytes and the palette starts
    // after them; later headers hold the masks at bytes 40 to 51, and the palette starts right
    // after the header.
    if (compression == BI_BITFIELDS && bpp == 32) {
        if (headerSize == 40) {
            if (size - offset < 12) return nullptr;
            for (int i = 0; i < 3; ++i) masks[i] = Le32(data + offset + 4 * i);
            offset += 12;
        } else {
            // Later headers carry the masks inside themselves; one too short to
            // hold all three is no header of any version.
            if (headerSize < 52) return nullptr;
            for (int i = 0; i < 3; ++i) masks[i] = Le32(data + 40 + 4 * i);
        }
        // Only the standard 8-8-8 layout is taken, so 32-bit pixels can be copied without
        // shifting.
        if (masks[0] != 0x00FF0000u || masks[1] != 0x0000FF00u || masks[2] != 0x000000FFu)
            return nullptr;
    } else if (compression != BI_RGB) {
        return nullptr;
    }
    std::size_t paletteCount = 0;
    if (bpp <= 8) {
        // colorsUsed 0 means a full table: 16 entries for 4 bits, 256 for 8 bits.
        paletteCount = colorsUsed == 0 ? (std::size_t{1} << bpp) : colorsUsed;
        if (paletteCount > (std::size_t{1} << bpp)) return nullptr;
    }
    // Dividing instead of multiplying keeps the check from overflowing on a huge paletteCount.
    if ((size - offset) / 4 < paletteCount) return nullptr;
    const BYTE* palette = data + offset;
    offset += paletteCount * 4;
    auto bitmap = std::make_shared<Bitmap>();
    if (!bitmap->Allocate(width, rows, 32, true)) return nullptr;
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
    std::size_t stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
    // stride is never 0 because width is positive; the division again avoids overflowing rows *
    // stride.
    if ((size - offset) / stride < static_cast<std::size_t>(rows)) return nullptr;
    for (int y = 0; y < rows; ++y) {
        // Bottom-up DIBs store the last row first, so output row y reads stored row rows - 1 - y.
        const BYTE* row =
            data + offset + stride * static_cast<std::size_t>(topDown ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) {
            Pixel p = 0;
            if (bpp == 32) {
                p = Le32(row + static_cast<std::size_t>(x) * 4);
            } else if (bpp == 24) {
                const BYTE* q = row + static_cast<std::size_t>(x) * 3;
                // 24-bit pixels get alpha 0; 32-bit ones above keep the stored alpha byte.
                p = q[0] | (q[1] << 8) | (q[2] << 16);
            } else {
                // Pixels are packed from the high bits: at 4 bits, x = 3 gives bitOffset 12, byte
                // 1, shift 8 - 4 - 4 = 0, so the low nibble.
                unsigned bitOffset = static_cast<unsigned>(x) * bpp;
                unsigned index =
                    (row[bitOffset / 8] >> (8 - bpp - bitOffset % 8)) & ((1u << bpp) - 1);
                // An index past a short colour table falls back to entry 0 rather than reading
                // outside it.
                if (index >= paletteCount) index = 0;
                // Each palette entry is B, G, R, reserved, so reading it little-endian and
                // dropping the top byte gives 0x00RRGGBB.
                p = Le32(palette + index * 4) & kWhite;
            }
            bitmap->Set(x, y, p);
        }
    }
    return bitmap;
}

}  // namespace platform::gdi

using namespace platform::gdi;

// A missing resource or one DecodeDib rejects (including null data) returns null; only a decoded
// bitmap gets a handle.
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
    HRSRC resource = FindResourceW(module, name, RT_BITMAP);
    if (!resource) return nullptr;
    DWORD size = SizeofResource(module, resource);
    auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    auto bitmap = DecodeDib(data, size);
    return bitmap ? static_cast<HBITMAP>(Register(bitmap)) : nullptr;
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    // initial and grow are only validated; the lists grow as images are added.
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096 || initial < 0 || grow < 0) return nullptr;
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    return reinterpret_cast<HIMAGELIST>(Register(list));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    auto object = LookupList(list);
    if (!object) return FALSE;
    // This function's own reference is dropped before the handle table releases its entry.
    object.reset();
    return Unregister(reinterpret_cast<HGDIOBJ>(list)) ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    auto l = LookupList(list);
    auto b = LookupBitmap(image);
    if (!l || !b) return -1;
    std::shared_ptr<Bitmap> m;
    // A null mask is allowed; a mask handle that is not a live bitmap fails the whole add.
    if (mask && !(m = LookupBitmap(mask))) return -1;
    return AddImages(*l, *b, m.get(), nullptr);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
    auto l = LookupList(list);
    auto b = LookupBitmap(image);
    if (!l || !b) return -1;
    // ToPixel turns COLORREF 0x00BBGGRR into 0x00RRGGBB, the form AddImages compares against pixel
    // RGB.
    Pixel key = ToPixel(mask);
    return AddImages(*l, *b, nullptr, &key);
}

int ImageList_GetImageCount(HIMAGELIST list) {
    auto l = LookupList(list);
    return l ? static_cast<int>(l->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    auto l = LookupList(list);
    if (!l || !cx || !cy) return FALSE;
    *cx = l->cx;
    *cy = l->cy;
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    auto l = LookupList(list);
    if (!l) return CLR_NONE;
    // Returns the previous colour; a new list starts with CLR_NONE, so default draws are
    // transparent.
    return std::exchange(l->background, color);
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
    return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy,
                      COLORREF background, COLORREF foreground, UINT style) {
    auto l = LookupList(list);
    auto d = LookupDc(dc);
    if (!l || !d || index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
    // A context with no bitmap selected succeeds without drawing.
    if (!d->state.bitmap) return TRUE;
    // A smaller extent shows the image's top-left part; 0 the whole image.
    int w = dx > 0 ? std::min(dx, l->cx) : l->cx;
    int h = dy > 0 ? std::min(dy, l->cy) : l->cy;
    if (background == CLR_DEFAULT) background = l->background;
    bool masked = (l->flags & ILC_MASK) != 0;
    // Masked pixels are left alone when ILD_TRANSPARENT is given or the background resolves to
    // CLR_NONE; otherwise they get the background colour.
    bool transparent = masked && ((style & ILD_TRANSPARENT) || background == CLR_NONE);
    // Alpha blending applies only to 32-bit lists without a mask; masked lists draw their pixels
    // opaquely.
    bool alpha = (l->flags & 0xFE) == ILC_COLOR32 && !masked;
    if (foreground == CLR_DEFAULT || foreground == CLR_NONE)
        foreground = GetSysColor(COLOR_HIGHLIGHT);
    // ILD_BLEND50 is checked first, so giving both flags blends at 128.
    unsigned blend = (style & ILD_BLEND50) ? 128 : (style & ILD_BLEND25) ? 64 : 0;
    const auto& pixels = l->images[static_cast<std::size_t>(index)];
    const auto& mask = l->masks[static_cast<std::size_t>(index)];
    Bitmap& target = *d->state.bitmap;
    RECT box = DrawableBox(d->state);
    Pixel fg = ToPixel(foreground);
    for (int row = 0; row < h; ++row) {
        // Logical coordinates become device pixels by adding the viewport origin, then are tested
        // against the clip box.
        int py = y + row + d->state.origin.y;
        if (py < box.top || py >= box.bottom) continue;
        for (int col = 0; col < w; ++col) {
            int px = x + col + d->state.origin.x;
            if (px < box.left || px >= box.right) continue;
            // The row stride is always cx, even when a smaller w shows only part of each row.
            std::size_t k = static_cast<std::size_t>(row) * l->cx + col;
            bool clear = masked && mask[k];
            // ILD_MASK draws the mask itself, white where transparent and black elsewhere,
            // skipping all colour work.
            if (style & ILD_MASK) {
                target.Set(px, py, clear ? kWhite : 0);
                continue;
            }
            if (clear) {
                if (!transparent) target.Set(px, py, ToPixel(background));
                continue;
            }
            Pixel p = pixels[k];
            // Each channel mixes toward the highlight colour: channel 200 with foreground 0 at
            // blend 128 gives (200 * 127 + 127) / 255 = 100; alpha is kept.
            if (blend) {
                Pixel out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    unsigned a = (p >> shift) & 0xFF, b = (fg >> shift) & 0xFF;
                    out |= ((a * (255 - blend) + b * blend + 127) / 255) << shift;
                }
                p = out | (p & 0xFF000000u);
            }
            if (alpha) {
                // 32-bit images without a mask carry straight alpha.
                unsigned a = p >> 24;
                Pixel dst = target.Get(px, py);
                Pixel out = dst & 0xFF000000u;
                // Source over destination per channel with rounding: s = 255, a = 128, t = 0 gives
                // 128; the destination's alpha byte is kept.
                for (int shift = 0; shift < 24; shift += 8) {
                    unsigned s = (p >> shift) & 0xFF, t = (dst >> shift) & 0xFF;
                    out |= ((s * a + t * (255 - a) + 127) / 255) << shift;
                }
                p = out;
            }
            target.Set(px, py, p);
        }
    }
    return TRUE;
}

namespace platform {

HBITMAP CreateBitmapFromDib(const void* data, std::size_t size) {
    auto bitmap = gdi::DecodeDib(static_cast<const BYTE*>(data), size);
    return bitmap ? static_cast<HBITMAP>(gdi::Register(bitmap)) : nullptr;
}

bool SaveBitmapPng(HBITMAP handle, const std::string& path, bool withAlpha) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (!ReadBitmapPixels(handle, width, height, pixels)) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // 0xAARRGGBB values lie in memory as B, G, R, A, the byte order PNG_FORMAT_BGRA reads.
    image.format = PNG_FORMAT_BGRA;
    // Without alpha every pixel is forced opaque, so 32-bit surfaces that store alpha 0 do not
    // come out invisible.
    if (!withAlpha)
        for (auto& p : pixels) p |= 0xFF000000u;
    // A row stride of 0 lets libpng use the packed width * 4 bytes per row.
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool SaveDCPng(HDC dc, const std::string& path) {
    // Saves the bitmap currently selected into the context, without alpha.
    return SaveBitmapPng(static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP)), path);
}

bool ReadPngFile(const std::string& path, int& width, int& height,
                 std::vector<std::uint32_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Setting the format after the header is read makes libpng convert any PNG into 8-bit BGRA,
    // matching the Pixel layout.
    image.format = PNG_FORMAT_BGRA;
    pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    // On failure width and height are left unchanged, though pixels may already have been resized.
    if (!ok) return false;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

}  // namespace platform
