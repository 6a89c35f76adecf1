// The two pictures the properties library asks for: the printer with its
// installed options and the logo, each an owned bitmap.
#pragma once

#include "model/kvcache.h"
#include "platform/kernel/module.h"
#include "platform/window/gdi.h"

namespace integration {

// The "IDB_BASE" bitmap of the .OEM module when the PPD's Res.xml names one;
// else the module's overlays for the settings drawn on a 260 x 160 surface
// of the button-face colour. Null without a picture.
HBITMAP ComposePrinterBitmap(model::CBaseSoup* soup, const model::KVCache* settings,
                             const char16_t* ppdPath);

// The image of the id (PNG, else bitmap) from the PPD's .OEM module, else from the
// fallback module, copied onto the button-face colour with pure green left out.
HBITMAP LoadTransparentBitmap(const char16_t* ppdPath, HMODULE fallback, int id);

}  // namespace integration
