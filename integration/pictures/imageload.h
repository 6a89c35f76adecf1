// Image resources of the pages as GDI bitmaps: PNG resources decoded with
// libpng into 32-bit top-down DIB sections with alpha, ordinary bitmap
// resources as the fallback; and the activation context the pages are made
// in.
#pragma once

#include <cstddef>

#include "model/locks.h"
#include "platform/kernel/module.h"
#include "platform/window/gdi.h"

// The resource `name` of type `type` (language-neutral choice) decoded as a
// PNG: 32 bits per pixel, rows top-down, BGRA, straight alpha (255 where the
// image has none). Null when the resource is missing, empty, not a PNG or
// broken before its size was read; an image broken later is returned as far
// as it was decoded (the rest zero).
HBITMAP LoadPngBitmap(HMODULE module, LPCWSTR name, LPCWSTR type);

// The PNG decoder over bytes in memory (what LoadPngBitmap does with the
// resource's copy).
HBITMAP DecodePngBitmap(const BYTE* data, std::size_t size);

// LoadPngBitmap with type "PNG", else LoadBitmapW of the same name. With
// premultiply, a PNG result has its colours multiplied by its alpha.
HBITMAP LoadImageResource(HMODULE module, LPCWSTR name, bool premultiply);
// LoadImageResource without premultiplying: what every caller uses.
HBITMAP LoadImageResourceStraight(HMODULE module, LPCWSTR name);

// Multiplies each colour byte of a 32-bit DIB section by its pixel's alpha /
// 255; other bitmaps are left alone.
void PremultiplyAlpha(HBITMAP bitmap);

// A DIB section of width x height with rows top-down; fills info and hands
// out the bits.
HBITMAP CreateTopDownDIB(HDC dc, int width, int height, BITMAPINFO* info, void** bits,
                         WORD bitsPerPixel);

// The activation context of a module's manifest resource.
HANDLE CreateModuleActCtx(HMODULE module, WORD resourceId);

class ActivationContext {
  public:
    explicit ActivationContext(HMODULE module);
    virtual ~ActivationContext();
    ActivationContext(const ActivationContext&) = delete;
    ActivationContext& operator=(const ActivationContext&) = delete;
    // INVALID_HANDLE_VALUE when it could not be made.
    HANDLE Handle() const { return handle_; }

  private:
    HANDLE handle_;
};

// The process-wide activation context of the module that holds this code
// (its manifest resource 2), made at the first call.
model::Syncher<ActivationContext>* GetActivationContextHolder();
// The locked context (null when there is none); give it back with
// UnlockActivationContext.
ActivationContext* LockActivationContext();
void UnlockActivationContext(ActivationContext* context);
