// Golden images of what the user sees: a window's whole top-level tree is
// rendered, written beside the test output, and compared with its golden PNG
// in ui/tests/golden (QZX_UPDATE_GOLDEN=1 rewrites the golden). Glyph edges
// may differ a little between font renderers, so a small share of pixels may
// differ.
#pragma once

#include <string>
#include <vector>

#include "platform/window/window.h"

namespace uitest {

// Windows in masked are left out of the comparison (text that moves by
// itself).
void ExpectMatchesGolden(HWND window, const std::string& name,
                         const std::vector<HWND>& masked = {});

}  // namespace uitest
