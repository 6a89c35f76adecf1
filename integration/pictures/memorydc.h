// A memory drawing surface: a device context compatible with the screen with
// its own DIB section selected, the bookkeeping to put back what it
// replaced, fonts derived from another font, and handing its bitmap over.
// An empty surface (no device context) makes every operation a no-op.
#pragma once

#include "platform/window/gdi.h"

class CMemoryDC {
  public:
    // size null: the screen context's HORZSIZE by VERTSIZE. Rows bottom-up.
    CMemoryDC(int bitsPerPixel, const SIZE* size);
    virtual ~CMemoryDC();
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;

    HDC GetHDC() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Hands the DIB section to the caller (null when there is none); the
    // surface then draws into nothing.
    HBITMAP DetachBitmap();
    // Copies a bitmap in at (0, 0) with its own size; 1 on success.
    int BlitBitmap(HBITMAP bitmap);
    // Fills the whole bitmap with the brush; 1 on success.
    int FillBackground(HBRUSH brush);
    // Selects a copy of `font` with the given weight (when not null and not
    // 0) and underline (its low byte, when not null); the old values are
    // written back, so a second call with them restores the first look. Only
    // the newest derived font stays alive.
    void SelectDerivedFont(HFONT font, LONG* weight, int* underline);

  private:
    void Release();

    HDC dc_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    HGDIOBJ previousBitmap_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previousFont_ = nullptr;
    HFONT derivedFont_ = nullptr;
};
