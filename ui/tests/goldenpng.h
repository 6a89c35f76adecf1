// Golden images of what the user sees: a window's whole top-level tree is
// rendered, written beside the test output, and compared with its golden PNG
// in ui/tests/golden (QZX_UPDATE_GOLDEN=1 rewrites the golden). The drawing
// is deterministic (the same fonts through the same renderer), so every
// pixel must match: a share of pixels allowed to differ would let a whole
// label or control go missing unnoticed.
#pragma once

#include <string>
#include <vector>

#include "platform/window/window.h"

namespace uitest {

// Whether the window's tree draws its golden pixel for pixel, windows in
// masked left out (text that moves by itself); *why says what differs.
bool MatchesGolden(HWND window, const std::string& name, const std::vector<HWND>& masked,
                   std::string* why);

// Windows in masked are left out of the comparison.
void ExpectMatchesGolden(HWND window, const std::string& name,
                         const std::vector<HWND>& masked = {});

}  // namespace uitest
