// The DDI functions the rendering plug-in hooks: all but two pass the call on
// to the driver's own function; DrvStartDoc gathers the user's identity and
// starts the job monitor first, DrvRealizeBrush is answered here.
#pragma once

#include "platform/print/ddi.h"

namespace psrender {

// The plug-in's hook table as EnableDriver hands it out.
inline constexpr ULONG kHookCount = 27;
const DRVFN* HookTable();

// Whether a job may start on this device: its secure-print and identity texts
// can be formed. Without driver state, only a job that brought no private
// block of ours.
bool JobTextsComplete(PDEVOBJ devobj);

}  // namespace psrender
