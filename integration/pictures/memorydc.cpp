/*
 * Implements the memory surface. The constructor makes a screen-compatible context and selects a
 * new DIB section into it, recording what each selection replaced. Release puts those originals
 * back, deletes the section, the derived font and the context, and zeroes every field, so it
 * serves both a failed construction and the destructor. DetachBitmap and SelectDerivedFont keep
 * the same records current, so that Release never deletes what the surface no longer owns.
 */
#include "integration/pictures/memorydc.h"

CMemoryDC::CMemoryDC(int bitsPerPixel, const SIZE* size) {
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_) return;
    width_ = size ? size->cx : GetDeviceCaps(dc_, HORZSIZE);
    height_ = size ? size->cy : GetDeviceCaps(dc_, VERTSIZE);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width_;
    // A positive height makes the rows bottom-up.
    info.bmiHeader.biHeight = height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    previousBitmap_ = bitmap_ ? SelectObject(dc_, bitmap_) : nullptr;
    // If the section cannot be made or selected, the surface is left empty.
    if (!bitmap_ || !previousBitmap_) Release();
}

CMemoryDC::~CMemoryDC() {
    Release();
}

void CMemoryDC::Release() {
    if (dc_) {
        // The originals go back in first, so that the section and the derived font are no longer
        // selected when they are deleted below.
        if (previousBitmap_) SelectObject(dc_, previousBitmap_);
        if (previousFont_) SelectObject(dc_, previousFont_);
    }
    if (bitmap_) DeleteObject(bitmap_);
    if (derivedFont_) DeleteObject(derivedFont_);
    if (dc_) DeleteDC(dc_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    derivedFont_ = nullptr;
    previousBitmap_ = nullptr;
    previousFont_ = nullptr;
    width_ = height_ = 0;
}

HBITMAP CMemoryDC::DetachBitmap() {
    if (!dc_ || !bitmap_) return nullptr;
    // Putting the old bitmap back means the handed-over section is no longer selected here. With
    // previousBitmap_ cleared, Release neither reselects nor deletes anything for it, while width_
    // and height_ keep their values.
    SelectObject(dc_, previousBitmap_);
    previousBitmap_ = nullptr;
    HBITMAP bitmap = bitmap_;
    bitmap_ = nullptr;
    return bitmap;
}

int CMemoryDC::BlitBitmap(HBITMAP bitmap) {
    BITMAP bm{};
    BITMAP own{};
    if (!dc_ || !bitmap || !bitmap_ || !GetObjectW(bitmap, sizeof bm, &bm) ||
        !GetObjectW(bitmap_, sizeof own, &own)) {
        return 0;
    }
    HDC source = CreateCompatibleDC(dc_);
    if (!source) return 0;
    HGDIOBJ old = SelectObject(source, bitmap);
    // A top-down source reports a negative height, and its magnitude is the row count.
    BOOL ok = BitBlt(dc_, 0, 0, bm.bmWidth, bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight, source, 0,
                     0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    return ok ? 1 : 0;
}

int CMemoryDC::FillBackground(HBRUSH brush) {
    BITMAP bm{};
    if (!dc_ || !bitmap_ || !GetObjectW(bitmap_, sizeof bm, &bm)) return 0;
    RECT r{0, 0, bm.bmWidth, bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight};
    return FillRect(dc_, &r, brush) ? 1 : 0;
}

void CMemoryDC::SelectDerivedFont(HFONT font, LONG* weight, int* underline) {
    LOGFONTW lf{};
    if (!dc_ || !font || !GetObjectW(font, sizeof lf, &lf)) return;
    // Example: the font has weight 400 and *weight is 700. The copy is bold and *weight becomes
    // 400, so passing that 400 back restores the normal look.
    if (weight && *weight != 0) {
        LONG old = lf.lfWeight;
        lf.lfWeight = *weight;
        *weight = old;
    }
    if (underline) {
        int old = lf.lfUnderline;
        lf.lfUnderline = static_cast<BYTE>(*underline & 0xFF);
        *underline = old;
    }
    HFONT derived = CreateFontIndirectW(&lf);
    if (!derived) return;
    HGDIOBJ replaced = SelectObject(dc_, derived);
    if (!replaced) {
        DeleteObject(derived);
        return;
    }
    // Only the first derivation records the context's original font. Later calls delete the
    // previous derived font, which SelectObject has just returned as the replaced object.
    if (derivedFont_) {
        DeleteObject(derivedFont_);
    } else {
        previousFont_ = replaced;
    }
    derivedFont_ = derived;
}
