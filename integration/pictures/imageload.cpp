/*
 * Turns image resources into GDI bitmaps and manages the activation context of the module.
 * DecodePngBitmap drives libpng over an in-memory PngResource. ReadHeader sets transforms so that
 * every image comes out as 4-byte BGRA, a top-down DIB section is made to match, and ReadRows
 * decodes straight into its rows. A libpng error jumps back into whichever of those two steps set
 * the jump buffer. LoadPngBitmap and LoadImageResource feed resources to the decoder, and the
 * activation context is created once and handed out under a lock.
 */
#include "integration/pictures/imageload.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/kernel/actctx.h"

namespace {

// The bytes of the resource being decoded and how far the decoder has read.
struct PngResource {
    const BYTE* data = nullptr;
    std::size_t size = 0;
    std::size_t read = 0;
};

// libpng reports errors by calling this, which must not return: it jumps
// back to the decoding step that set the jump buffer. (Its default handler
// would end the process.)
[[noreturn]] void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromResource(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngResource*>(png_get_io_ptr(png));
    // read never goes past size, so left cannot wrap. A request longer than what remains ends in
    // png_error, which jumps out instead of returning.
    std::size_t left = source->size - source->read;
    if (length > left) png_error(png, "read past the end of the image");
    std::memcpy(out, source->data + source->read, length);
    source->read += length;
}

// Owns libpng's two structures.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // info is passed only when it was made, so a reader whose info structure failed still frees
    // the png structure.
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Reads the header and sets the transforms that make every image 8-bit BGRA.
// The frames between setjmp and the error callback hold only plain data, so
// the jump skips no destructor. False on a libpng error.
bool ReadHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height,
                png_size_t* rowBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, width, height, &depth, &colorType, nullptr, nullptr, nullptr);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Grey below 8 bits is scaled to 8 (unpacking alone would leave values 0-1).
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Packing gives one byte per sample for depths below 8, palette indices included; 16-bit
    // samples are cut to 8.
    if (depth < 8) png_set_packing(png);
    if (depth > 8) png_set_strip_16(png);
    // Grey becomes RGB, and a missing alpha is added as 0xFF after the colours. Every colour type
    // thus ends with 4 bytes per pixel, and png_set_bgr then orders them B, G, R, A.
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // The transforms must be applied before this call, so that rowbytes describes the transformed
    // rows.
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Decodes the image into the rows; false on a libpng error (rows decoded so
// far stay).
bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// Releases a device context from GetDC.
struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

}  // namespace

HBITMAP CreateTopDownDIB(HDC dc, int width, int height, BITMAPINFO* info, void** bits,
                         WORD bitsPerPixel) {
    if (!info) return nullptr;
    std::memset(info, 0, sizeof(BITMAPINFOHEADER));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    // A negative height asks for a top-down section, where row 0 is the top of the image.
    info->bmiHeader.biHeight = -height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bitsPerPixel;
    info->bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, info, DIB_RGB_COLORS, bits, nullptr, 0);
}

HBITMAP DecodePngBitmap(const BYTE* data, std::size_t size) {
    if (!data || size == 0) return nullptr;
    // A buffer shorter than 8 bytes is compared only as far as it goes. A short prefix of the
    // signature still passes here and then fails in ReadHeader.
    if (png_sig_cmp(data, 0, size < 8 ? size : 8) != 0) return nullptr;
    ScreenDc screen;
    PngResource source{data, size, 0};
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!reader.png) return nullptr;
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return nullptr;
    png_set_read_fn(reader.png, &source, ReadFromResource);
    png_uint_32 width = 0, height = 0;
    png_size_t rowBytes = 0;
    if (!ReadHeader(reader.png, reader.info, &width, &height, &rowBytes)) return nullptr;
    // The 0x7FFF cap keeps the casts to int exact and keeps stride * height well inside size_t.
    if (width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF) return nullptr;
    // Each 32-bit row is rounded up to a whole DWORD. For width 10 this is (320 + 31) / 32 * 4 =
    // 40 bytes, which here always equals width * 4.
    std::size_t stride = (static_cast<std::size_t>(width) * 32 + 31) / 32 * 4;
    // Every transform above ends in 4 bytes per pixel; anything else would
    // write past the DIB's rows.
    if (rowBytes != stride) return nullptr;
    BITMAPINFO info{};
    void* bits = nullptr;
    HBITMAP bitmap = CreateTopDownDIB(screen.dc, static_cast<int>(width), static_cast<int>(height),
                                      &info, &bits, 32);
    // A section that exists but gave no bits is returned as it is, with nothing drawn.
    if (!bitmap || !bits) return bitmap;
    // Zeroing first is what leaves the undecoded rows of a broken image at zero.
    std::memset(bits, 0, stride * height);
    std::vector<png_bytep> rows(height);
    // The row pointers aim into the DIB itself, so libpng writes the pixels in place.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = static_cast<png_bytep>(bits) + stride * y;
    // The result is not checked: after a failure part-way, the rows already written are kept.
    ReadRows(reader.png, reader.info, rows.data());
    return bitmap;
}

HBITMAP LoadPngBitmap(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC resource = FindResourceExW(module, type, name, 0);
    if (!resource) return nullptr;
    DWORD size = SizeofResource(module, resource);
    const void* data = LockResource(LoadResource(module, resource));
    if (!data || size == 0) return nullptr;
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    return DecodePngBitmap(copy.data(), copy.size());
}

HBITMAP LoadImageResource(HMODULE module, LPCWSTR name, bool premultiply) {
    HBITMAP bitmap = LoadPngBitmap(module, name, u"PNG");
    // A name not found as a PNG resource is tried as an ordinary bitmap of the same name, and that
    // bitmap is never premultiplied.
    if (!bitmap) return LoadBitmapW(module, name);
    if (premultiply) PremultiplyAlpha(bitmap);
    return bitmap;
}

HBITMAP LoadImageResourceStraight(HMODULE module, LPCWSTR name) {
    return LoadImageResource(module, name, false);
}

void PremultiplyAlpha(HBITMAP bitmap) {
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) != static_cast<int>(sizeof info)) return;
    // Only a DIB section reports bmBits, so other bitmaps stop here untouched.
    if (info.bmBitsPixel != 32 || !info.bmBits) return;
    auto* row = static_cast<BYTE*>(info.bmBits);
    for (LONG y = 0; y < info.bmHeight; ++y, row += info.bmWidthBytes)
        for (LONG x = 0; x < info.bmWidth; ++x) {
            BYTE* p = row + static_cast<std::size_t>(x) * 4;
            // Integer arithmetic rounds down: colour 200 with alpha 128 becomes 200 * 128 / 255 =
            // 100.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>(p[c] * p[3] / 255);
        }
}

HANDLE CreateModuleActCtx(HMODULE module, WORD resourceId) {
    if (!module || resourceId == 0) return INVALID_HANDLE_VALUE;
    char16_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
    // CreateActCtxW is looked up at run time. When it is not found, the caller gets the same
    // INVALID_HANDLE_VALUE that signals any other failure.
    HMODULE kernel = GetModuleHandleW(u"KERNEL32");
    auto create = reinterpret_cast<PFN_CreateActCtxW>(
        kernel ? GetProcAddress(kernel, "CreateActCtxW") : nullptr);
    if (!create) return INVALID_HANDLE_VALUE;
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path;
    context.lpResourceName = MAKEINTRESOURCEW(resourceId);
    return create(&context);
}

ActivationContext::ActivationContext(HMODULE module) : handle_(CreateModuleActCtx(module, 2)) {}

ActivationContext::~ActivationContext() {
    // A context that was never made has nothing to release; ReleaseActCtx is found the same way as
    // CreateActCtxW.
    if (handle_ == INVALID_HANDLE_VALUE) return;
    HMODULE kernel = GetModuleHandleW(u"KERNEL32");
    auto release = reinterpret_cast<PFN_ReleaseActCtx>(
        kernel ? GetProcAddress(kernel, "ReleaseActCtx") : nullptr);
    if (release) release(handle_);
}

model::Syncher<ActivationContext>* GetActivationContextHolder() {
    static constinit model::HolderSite<model::Syncher<ActivationContext>> site;
    return site.Get([] {
        HMODULE self = nullptr;
        // The address of this function identifies the module that contains it. The
        // unchanged-refcount flag means no module reference is taken, so none has to be freed.
        GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&GetActivationContextHolder), &self);
        return model::NewSyncher<ActivationContext>(self);
    });
}

ActivationContext* LockActivationContext() {
    auto* holder = GetActivationContextHolder();
    // Without a holder there is nothing to lock, and the caller gets null.
    return holder ? holder->Lock() : nullptr;
}

void UnlockActivationContext(ActivationContext* context) {
    auto* holder = GetActivationContextHolder();
    // This must receive the pointer returned by LockActivationContext.
    if (holder) holder->Unlock(context);
}
