// The watermarks the properties library shows and edits: the store of the
// driver state (entry name, a decimal number, to watermark text) becomes a
// numbered pair list before the dialog, and the returned list replaces the
// store after it; the job's choice travels as its 1-based place in the list
// (*QZ_WATERMARK) and its text (*QZ_WatermarkStr).
#pragma once

#include "integration/kw/kwabi.h"
#include "integration/kw/kwpairs.h"
#include "model/kvcache.h"
#include "platform/base/win32.h"
#include "settings/stores.h"

namespace integration {

// The list offered to the library, keys "0", "1", ... in the order of the
// names' numbers, from a copy of the store (the printer's "Watermark" store
// when the given one is empty) with the job's current text added when it is
// missing; *QZ_WATERMARK of the copy is set to the place of the job's
// watermark. Null when there is nothing to offer.
KWPairList* PrepareWatermarkList(CBaseSoup* soup, model::KVCache* settings,
                                 const settings::CBaseStore* store, HANDLE printer);

// The returned list into the store: one entry per pair and "WMInitialized".
// A null list leaves the store: 0.
int StoreWatermarkList(const KWPairList* list, settings::CBaseStore* store);

// The returned list's selected pair into *QZ_WatermarkStr and *QZ_WATERMARK
// of current. 1 when every argument was given.
int ApplyWatermarkSelection(CBaseSoup* soup, model::KVCache* current, model::KVCache* defaults,
                            const KWPairList* list);

}  // namespace integration
